/*
 * Sends every box through one replaceable handler. When a handler is set, ShowMessageBox passes
 * its arguments on and shows nothing. Otherwise it runs a modal QMessageBox, Critical for errors
 * and Warning for exclamations.
 */
#include "qt/message_box.h"

#include <QMessageBox>
#include <utility>

namespace ferrow::qt {
namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) {
  if (const MessageBoxHandler& handler = Handler()) {
    handler(owner, text, caption, icon);
    return;
  }
  QMessageBox box(icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                  caption, text, QMessageBox::Ok, owner);
  box.exec();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace ferrow::qt
