/*
 * Turns a DialogTemplate into Qt widgets. CreateDialogControls derives the font, then the base
 * units, then the client size. It makes each control by kind, places it, and records its id in a
 * dynamic property. GetDlgItem and ControlId read that property back, so every lookup depends on
 * controls made here or tagged through SetControlId. Group boxes are gathered during creation and
 * lowered only after all controls exist.
 */
#include "qt/dialog_template.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QWidget>

namespace ferrow::qt {
namespace {

constexpr const char* kControlIdProperty = "ferrowControlId";

// a * b / c rounded half away from zero, for the non-negative numbers of a
// layout.
int MultiplyDivide(int a, int b, int c) {
  // Example: MultiplyDivide(10, 7, 4) computes (70 + 2) / 4 = 18, so 17.5 rounds up.
  return (a * b + c / 2) / c;
}

QWidget* CreateControl(QWidget* client, const ControlTemplate& control, const QString& text) {
  switch (control.kind) {
    case ControlKind::kEdit: {
      if (control.style & kMultiLine) {
        auto* edit = new QPlainTextEdit(client);
        edit->setReadOnly(control.style & kReadOnly);
        edit->setUndoRedoEnabled(false);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy((control.style & kVerticalScroll) ? Qt::ScrollBarAlwaysOn
                                                                           : Qt::ScrollBarAsNeeded);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        edit->setPlainText(text);
        return edit;
      }
      auto* edit = new QLineEdit(text, client);
      edit->setReadOnly(control.style & kReadOnly);
      if (control.style & kPassword) edit->setEchoMode(QLineEdit::Password);
      // The validator accepts digits only, so a number field can never hold a sign; an empty text
      // still passes.
      if (control.style & kNumber) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
      }
      return edit;
    }
    case ControlKind::kButton: {
      auto* button = new QPushButton(text, client);
      if (control.style & kDefaultButton) button->setDefault(true);
      return button;
    }
    case ControlKind::kStatic: {
      auto* label = new QLabel(client);
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
      Qt::Alignment alignment = Qt::AlignLeft;
      if (control.style & kCentre) alignment = Qt::AlignHCenter;
      if (control.style & kRight) alignment = Qt::AlignRight;
      // Only the vertical part depends on kCentreImage. kRight wins over kCentre when both bits
      // are set.
      alignment |= (control.style & kCentreImage) ? Qt::AlignVCenter : Qt::AlignTop;
      label->setAlignment(alignment);
      if (control.style & kBorder) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return label;
    }
    case ControlKind::kGroupBox: {
      auto* group = new QGroupBox(text, client);
      // A group box only frames its neighbours: clicks go through it.
      group->setAttribute(Qt::WA_TransparentForMouseEvents);
      return group;
    }
    case ControlKind::kPicture: {
      auto* picture = new QLabel(client);
      picture->setPixmap(QPixmap(text));
      // The image stretches to the rectangle given by the template, whatever its own size.
      picture->setScaledContents(true);
      return picture;
    }
  }
  return nullptr;
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
  QFont font(QString::fromLatin1(dialog.font_name));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dialog.point_size);
  return font;
}

QSize DialogBaseUnits(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters_width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The letter width is divided by 26 with truncation, then halved and rounded up. Example: a
  // width of 364 pixels gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
  return QSize((letters_width / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsToPixels(const QRect& units, const QSize& base_units) {
  // Each edge is converted on its own, not the width, so controls that share an edge in dialog
  // units also share it in pixels. Example: with base width 7, x 7 and width 188 give left (49 +
  // 2) / 4 = 12 and right (1365 + 2) / 4 = 341, a width of 329.
  const int left = MultiplyDivide(units.x(), base_units.width(), 4);
  const int top = MultiplyDivide(units.y(), base_units.height(), 8);
  const int right = MultiplyDivide(units.x() + units.width(), base_units.width(), 4);
  const int bottom = MultiplyDivide(units.y() + units.height(), base_units.height(), 8);
  return QRect(left, top, right - left, bottom - top);
}

void CreateDialogControls(QWidget* client, const DialogTemplate& dialog,
                          QString (*text_for)(int id)) {
  const QFont font = DialogFont(dialog);
  client->setFont(font);
  const QSize base = DialogBaseUnits(font);
  // The client gets its fixed size from the template's width and height through the same
  // conversion.
  client->setFixedSize(DialogUnitsToPixels(QRect(0, 0, dialog.width, dialog.height), base).size());
  QList<QWidget*> group_boxes;
  for (const ControlTemplate& control : dialog.controls) {
    QString text = QString::fromUtf8(control.text);
    // Only controls with an id can be replaced. A null QString keeps the template text, while an
    // empty but non-null one clears it.
    if (text_for != nullptr && control.id != kNoControlId) {
      if (QString replaced = text_for(control.id); !replaced.isNull()) text = replaced;
    }
    QWidget* widget = CreateControl(client, control, text);
    // Controls without an id also store kNoControlId, so ControlId reads the same value for them
    // as for widgets that have no property at all.
    widget->setProperty(kControlIdProperty, control.id);
    if (control.id != kNoControlId)
      widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    widget->setGeometry(
        DialogUnitsToPixels(QRect(control.x, control.y, control.width, control.height), base));
    // Labels, group boxes and pictures never take focus. Other controls without kTabStop take it
    // only on a click, so Tab skips them.
    if (control.kind == ControlKind::kStatic || control.kind == ControlKind::kGroupBox ||
        control.kind == ControlKind::kPicture) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else if (!(control.style & kTabStop)) {
      widget->setFocusPolicy(Qt::ClickFocus);
    } else {
      widget->setFocusPolicy(Qt::StrongFocus);
    }
    if (control.kind == ControlKind::kGroupBox) group_boxes.append(widget);
  }
  // Widgets created later stack above earlier ones. Lowering each group box after the loop puts it
  // beneath its contents, whatever its place in the template.
  for (QWidget* group : group_boxes)
    group->lower();
}

int ControlId(const QWidget* control) {
  const QVariant id = control->property(kControlIdProperty);
  // Widgets that were not made or tagged here read as kNoControlId.
  return id.isValid() ? id.toInt() : kNoControlId;
}

void SetControlId(QWidget* control, int id) {
  control->setProperty(kControlIdProperty, id);
}

QWidget* GetDlgItem(const QWidget* dialog, int id) {
  // Labels, group boxes and pictures all carry kNoControlId, so without this guard a lookup of
  // that id would return one of them.
  if (id == kNoControlId) return nullptr;
  // findChildren searches all descendants, so nested controls are found. With duplicate ids, the
  // first one in findChildren's order wins.
  const auto children = dialog->findChildren<QWidget*>();
  for (QWidget* child : children) {
    if (ControlId(child) == id) return child;
  }
  return nullptr;
}

}  // namespace ferrow::qt
