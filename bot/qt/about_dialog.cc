/*
 * Builds the About box from a fixed control table. The constructor sets the window flags, the
 * title and the link's style. Create makes the controls once, fixes the size, connects OK to
 * accept, and then runs OnInitDialog. OnInitDialog's exchange attaches link_ to the control with
 * kLinkId, so it must come after the controls exist. DoModal always calls Create before exec, so
 * showing the box never needs an earlier Create.
 */
#include "qt/about_dialog.h"

#include <QPushButton>

#include "qt/ferrow_settings.h"
#include "qt/resources.h"

namespace ferrow::qt {
namespace {

constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::kStatic, "Ferrow Version 2.0", 67, 10, 66, 8, 0},
    {kNoControlId, ControlKind::kStatic, kLegalNotice, 44, 22, 114, 8, 0},
    {CAboutDialog::kOkId, ControlKind::kButton, "OK", 85, 107, 30, 12, kDefaultButton | kTabStop},
    {kNoControlId, ControlKind::kPicture, kAboutBitmapPath, 7, 45, 188, 55, 0},
    {CAboutDialog::kLinkId, ControlKind::kStatic, kHomePageUrl, 26, 33, 149, 8, 0},
};

constexpr DialogTemplate kTemplate = {CAboutDialog::kTemplateId, 202, 126,      "About Ferrow",
                                      "MS Sans Serif",           8,   kControls};

}  // namespace

const DialogTemplate& CAboutDialog::Template() {
  return kTemplate;
}

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
  InitResources();
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kTemplate.caption));
  // Not attached yet, so only the style bits change: 0x17.
  link_.SetLinkUrl(QString::fromUtf8(kHomePageUrl));
  link_.ChangeLinkStyle(0, CHyperLink::LinkUnderline, true);
  link_.ChangeLinkStyle(0, CHyperLink::LinkHoverColour, true);
}

CAboutDialog::~CAboutDialog() = default;

bool CAboutDialog::Create() {
  // A second Create or DoModal would otherwise make a second set of controls; it returns true
  // without running OnInitDialog again.
  if (created_) return true;
  created_ = true;
  CreateDialogControls(this, kTemplate);
  // Keeps the box at the pixel size that CreateDialogControls computed from the template, so the
  // user cannot resize it.
  setFixedSize(size());
  if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(this, kOkId)))
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  return OnInitDialog();
}

int CAboutDialog::DoModal() {
  Create();
  return exec();
}

bool CAboutDialog::OnInitDialog() {
  CDataExchange dx{this, false};
  DoDataExchange(dx);
  // OK takes the focus even though the picture and labels come first in the template.
  if (QWidget* ok = GetDlgItem(this, kOkId)) ok->setFocus(Qt::OtherFocusReason);
  return true;
}

void CAboutDialog::DoDataExchange(CDataExchange&) {
  link_.SubclassDlgItem(kLinkId, this);
}

}  // namespace ferrow::qt
