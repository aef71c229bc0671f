// The About box: the program's name and version, the legal notice, the
// home-page link and the program's picture.
#ifndef FERROW_QT_ABOUT_DIALOG_H
#define FERROW_QT_ABOUT_DIALOG_H

#include <QDialog>

#include "qt/data_exchange.h"
#include "qt/dialog_template.h"
#include "qt/hyper_link.h"

namespace ferrow::qt {

class CAboutDialog : public QDialog {
 public:
  static constexpr int kTemplateId = 100;
  static constexpr int kLinkId = 1015;
  static constexpr int kOkId = 1;
  static constexpr int kPictureBitmapId = 132;

  explicit CAboutDialog(QWidget* parent = nullptr);
  ~CAboutDialog() override;

  // Makes the controls and attaches the link, without showing the box.
  bool Create();
  // Shows the box modally until OK, Escape or the close button ends it.
  int DoModal();

  CHyperLink& link() { return link_; }
  static const DialogTemplate& Template();

 protected:
  virtual void DoDataExchange(CDataExchange& dx);
  virtual bool OnInitDialog();

 private:
  CHyperLink link_;
  bool created_ = false;
};

}  // namespace ferrow::qt

#endif  // FERROW_QT_ABOUT_DIALOG_H
