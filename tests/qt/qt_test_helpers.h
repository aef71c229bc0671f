// Helpers shared by the window tests: message boxes recorded instead of
// shown, and a port on which nothing listens.
#ifndef FERROW_TESTS_QT_TEST_HELPERS_H
#define FERROW_TESTS_QT_TEST_HELPERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QWidget>
#include <vector>

#include "qt/message_box.h"

namespace ferrow::qt::testing {

struct RecordedBox {
  QString text;
  QString caption;
  MessageIcon icon;
};

// While alive, message boxes are recorded and return at once.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    previous_ = SetMessageBoxHandler(
        [this](QWidget*, const QString& text, const QString& caption, MessageIcon icon) {
          boxes.push_back({text, caption, icon});
        });
  }
  ~MessageBoxRecorder() { SetMessageBoxHandler(previous_); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<RecordedBox> boxes;

 private:
  MessageBoxHandler previous_;
};

// A loopback port that refuses connections: bound once, then released.
inline int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace ferrow::qt::testing

#endif  // FERROW_TESTS_QT_TEST_HELPERS_H
