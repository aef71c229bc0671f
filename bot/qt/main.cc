// Ferrow: the seeding bot's window.
#include <QApplication>

#include "qt/ferrow_app.h"

int main(int argc, char** argv) {
  // The QApplication is built before CFerrowApp, as Qt needs it before any widget exists.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ferrow"));
  ferrow::qt::CFerrowApp ferrow;
  ferrow.InitInstance();
  return 0;
}
