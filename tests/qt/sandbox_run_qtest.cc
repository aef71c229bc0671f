// A complete build run through the main window against the real local
// server: the five status lines, and the object in the world afterwards.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "qt/dialog_template.h"
#include "qt/ferrow_dialog.h"
#include "qt/library_thread.h"
#include "support/sandbox_process.h"

using ferrow::qt::CFerrowDialog;
using ferrow::qt::GetDlgItem;
using ferrow::qt::LibraryThread;

class SandboxRunTest : public QObject {
  Q_OBJECT

 private slots:
  // Each slot is a separate test function run by QTEST_MAIN; this one needs a working sandbox
  // server, since every later step goes through it.
  void buildRunPlacesObject() {
    vq::testing::SandboxProcess sandbox;
    const int citizen = sandbox.AddCitizen("Seeder", "seed-password");
    QVERIFY(citizen > 0);
    QVERIFY(sandbox.AddWorld("garden", 20, citizen));
    QVERIFY(sandbox.Start());

    LibraryThread library;
    QCOMPARE(library.Start(), 0);
    {
      // The dialog lives in an inner scope so it is destroyed before library.Stop() runs below;
      // the library thread is stopped only once nothing in the window can still use it.
      CFerrowDialog dialog(library,
                           CFerrowDialog::DefaultBuildRun("127.0.0.1", sandbox.universe_port()));
      dialog.Create();
      dialog.show();
      // Fields are filled only after Create(); SetField fails its QVERIFY if GetDlgItem finds no
      // line edit for the id.
      SetField(&dialog, CFerrowDialog::kCitizenNumberId, QString::number(citizen));
      SetField(&dialog, CFerrowDialog::kPrivilegePasswordId, QStringLiteral("seed-password"));
      SetField(&dialog, CFerrowDialog::kWorldId, QStringLiteral("garden"));
      SetField(&dialog, CFerrowDialog::kCoordinatesId, QStringLiteral("2.5n 1.5w 0a 90"));
      SetField(&dialog, CFerrowDialog::kObjectNameId, QStringLiteral("tree01.rwx"));
      SetField(&dialog, CFerrowDialog::kDescriptionId, QStringLiteral("from the window"));
      qobject_cast<QPushButton*>(GetDlgItem(&dialog, CFerrowDialog::kBuildId))->click();
      // The run happens off the test thread, so QTRY polls run_in_progress() while processing
      // events, for up to 60 seconds.
      QTRY_VERIFY_WITH_TIMEOUT(!dialog.run_in_progress(), 60000);

      const QStringList expected{QStringLiteral("Attempting to start bot."),
                                 QStringLiteral("Ferrow has logged into the universe."),
                                 QStringLiteral("Ferrow has sucessfully entered the world."),
                                 QStringLiteral("Object successfully added."),
                                 QStringLiteral("This bot has logged out of the universe.")};
      // toPlainText() ends every status line with a newline, so the five expected lines are joined
      // with '\n' and one more '\n' is added; the Build button must also be enabled again once the
      // run is over.
      QCOMPARE(dialog.status_box()->toPlainText(), expected.join(u'\n') + u'\n');
      QVERIFY(GetDlgItem(&dialog, CFerrowDialog::kBuildId)->isEnabled());
    }
    library.Stop();

    // The object list is read after the library has stopped, so the run is over; each check prints
    // the whole list when it fails.
    const QString objects = QString::fromStdString(sandbox.ObjectList("garden"));
    // "2.5n 1.5w 0a 90": north and west positive, 1000 per unit; the
    // rotation at 10 per unit.
    QVERIFY2(objects.contains(QStringLiteral("x=1500 y=0 z=2500 yaw=900")), qPrintable(objects));
    QVERIFY2(objects.contains(QStringLiteral("\"tree01.rwx\"")), qPrintable(objects));
    QVERIFY2(objects.contains(QStringLiteral("from the window")), qPrintable(objects));
    QCOMPARE(sandbox.Stop(), 0);
  }

 private:
  // A failing QVERIFY returns only from SetField, not from the test slot, so the slot keeps
  // clicking and filling after a missing field.
  static void SetField(QWidget* dialog, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(dialog, id));
    QVERIFY(edit != nullptr);
    edit->setText(text);
  }
};

QTEST_MAIN(SandboxRunTest)
#include "sandbox_run_qtest.moc"
