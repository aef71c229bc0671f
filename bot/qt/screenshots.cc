// ferrow-screenshots: shows Ferrow's main window with its fields filled,
// presses "&Build", and saves the window after the run and the About box as
// PNG files. scripts/screenshots runs it under a virtual X server against
// the local server.
//
//   ferrow-screenshots --out DIR [--no-run] [--host HOST] [--port N]
//       [--citizen N] [--password-file FILE] [--world NAME] [--object NAME]
//       [--coords TEXT] [--description TEXT]
//
// Exit status 0 when the pictures were saved (and, unless --no-run, the run
// added its object), else 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "qt/about_dialog.h"
#include "qt/ferrow_dialog.h"
#include "qt/library_thread.h"

namespace {

using ferrow::qt::CAboutDialog;
using ferrow::qt::CFerrowDialog;
using ferrow::qt::GetDlgItem;

void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void SetField(QWidget* dialog, int id, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(dialog, id))) {
    edit->setText(text);
    edit->setCursorPosition(0);
  }
}

bool Save(QWidget* window, const QString& path) {
  if (window->grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "ferrow-screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QString out = QStringLiteral(".");
  QString host = QStringLiteral("127.0.0.1");
  int port = 0;
  bool run = true;
  QString citizen = QStringLiteral("0");
  QString password;
  QString world;
  QString object;
  QString coords = QStringLiteral("0n 0e 0a");
  QString description;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    if (name == QStringLiteral("--no-run")) {
      run = false;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "ferrow-screenshots: %s needs a value\n", qPrintable(name));
      return 1;
    }
    const QString value = args[++i];
    if (name == QStringLiteral("--out")) {
      out = value;
    } else if (name == QStringLiteral("--host")) {
      host = value;
    } else if (name == QStringLiteral("--port")) {
      port = value.toInt();
    } else if (name == QStringLiteral("--citizen")) {
      citizen = value;
    } else if (name == QStringLiteral("--password-file")) {
      QFile file(value);
      if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ferrow-screenshots: cannot read %s\n", qPrintable(value));
        return 1;
      }
      password = QString::fromUtf8(file.readLine()).trimmed();
    } else if (name == QStringLiteral("--world")) {
      world = value;
    } else if (name == QStringLiteral("--object")) {
      object = value;
    } else if (name == QStringLiteral("--coords")) {
      coords = value;
    } else if (name == QStringLiteral("--description")) {
      description = value;
    } else {
      std::fprintf(stderr, "ferrow-screenshots: unknown option %s\n", qPrintable(name));
      return 1;
    }
  }

  ferrow::qt::LibraryThread library;
  if (library.Start() != 0) {
    std::fprintf(stderr, "ferrow-screenshots: the library did not start\n");
    return 1;
  }
  bool ok = true;
  {
    CFerrowDialog dialog(library, CFerrowDialog::DefaultBuildRun(host.toStdString(), port));
    dialog.Create();
    dialog.show();
    SetField(&dialog, CFerrowDialog::kCitizenNumberId, citizen);
    SetField(&dialog, CFerrowDialog::kPrivilegePasswordId, password);
    SetField(&dialog, CFerrowDialog::kWorldId, world);
    SetField(&dialog, CFerrowDialog::kCoordinatesId, coords);
    SetField(&dialog, CFerrowDialog::kObjectNameId, object);
    SetField(&dialog, CFerrowDialog::kDescriptionId, description);
    Wait(300);
    if (run) {
      if (auto* build = qobject_cast<QPushButton*>(GetDlgItem(&dialog, CFerrowDialog::kBuildId)))
        build->click();
      QElapsedTimer waited;
      waited.start();
      Wait(50);
      while (dialog.run_in_progress() && waited.elapsed() < 60000)
        Wait(50);
      const QString status = dialog.status_box()->toPlainText();
      std::fputs(qPrintable(status), stdout);
      ok = !dialog.run_in_progress() &&
           status.contains(QStringLiteral("Object successfully added."));
    }
    // The password field shows its dots; the focus goes back where a user
    // would start.
    if (QWidget* first = GetDlgItem(&dialog, CFerrowDialog::kCitizenNumberId)) first->setFocus();
    Wait(300);
    ok = Save(&dialog, out + QStringLiteral("/ferrow-main.png")) && ok;

    CAboutDialog about(&dialog);
    about.Create();
    about.show();
    Wait(300);
    ok = Save(&about, out + QStringLiteral("/ferrow-about.png")) && ok;
  }
  library.Stop();
  return ok ? 0 : 1;
}
