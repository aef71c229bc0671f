// Ferrow's message boxes: modal, with an OK button, one icon and a caption.
// The program shows every one of them through ShowMessageBox, so a test can
// take their place and read what would have been shown.
#ifndef FERROW_QT_MESSAGE_BOX_H
#define FERROW_QT_MESSAGE_BOX_H

#include <QString>
#include <functional>

class QWidget;

namespace ferrow::qt {

enum class MessageIcon { kError, kExclamation };

using MessageBoxHandler = std::function<void(QWidget* owner, const QString& text,
                                             const QString& caption, MessageIcon icon)>;

// Shows the box and returns when the user has closed it.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon);

// Replaces the boxes by `handler` (an empty one restores the real boxes) and
// returns the handler that was in place. Only the user-interface thread shows
// boxes, so this needs no lock.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace ferrow::qt

#endif  // FERROW_QT_MESSAGE_BOX_H
