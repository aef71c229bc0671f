// Ferrow's main window: its first look, its fields and their refusals, the
// keys and commands that run a build or end the program, the status box over
// several runs, and the run on the library thread while the window stays
// responsive.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "qt/about_dialog.h"
#include "qt/data_exchange.h"
#include "qt/dialog_template.h"
#include "qt/ferrow_app.h"
#include "qt/ferrow_dialog.h"
#include "qt/library_thread.h"
#include "qt_test_helpers.h"

using ferrow::BuildInputs;
using ferrow::BuildInterface;
using ferrow::qt::CFerrowApp;
using ferrow::qt::CFerrowDialog;
using ferrow::qt::GetDlgItem;
using ferrow::qt::LibraryThread;
using ferrow::qt::MessageIcon;
using ferrow::qt::testing::ClosedLoopbackPort;
using ferrow::qt::testing::MessageBoxRecorder;

namespace {

// The six line-edit fields in the order the tab chain and the enable-recorder expectations list
// them; tests use it to build data rows and to watch or check every field.
constexpr int kFieldIds[] = {CFerrowDialog::kCitizenNumberId, CFerrowDialog::kPrivilegePasswordId,
                             CFerrowDialog::kWorldId,         CFerrowDialog::kCoordinatesId,
                             CFerrowDialog::kObjectNameId,    CFerrowDialog::kDescriptionId};

// Records every enabling and disabling of the watched controls, in order.
class EnableRecorder : public QObject {
 public:
  // Installing the filter is all the watching needs; a recorder is a local in each test, so it
  // only sees changes made while that test runs.
  void Watch(QWidget* widget) { widget->installEventFilter(this); }
  QStringList changes;

 protected:
  // EnabledChange arrives after the state has changed, so isEnabled gives the new state and each
  // entry reads "<control id> on" or "<control id> off".
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      auto* widget = static_cast<QWidget*>(object);
      changes << QStringLiteral("%1 %2")
                     .arg(ferrow::qt::ControlId(widget))
                     .arg(widget->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    }
    // Returning false lets the widget still handle every event it watches.
    return false;
  }
};

// A run that only counts and remembers its thread.
struct CountingRun {
  // Incremented on the library thread and read on the GUI thread, so it is atomic.
  std::atomic<int> runs{0};
  // Guards thread, which is written on the library thread and read by the test under the same
  // lock.
  std::mutex mutex;
  std::thread::id thread;

  // The returned run captures this, so the CountingRun must outlive every run it gives out. It
  // reads the fields through the interface, records the calling thread, then counts.
  CFerrowDialog::BuildRun Run() {
    return [this](BuildInterface& ui, BuildInputs& inputs) {
      ui.ReadFields(inputs);
      {
        std::lock_guard lock(mutex);
        thread = std::this_thread::get_id();
      }
      ++runs;
    };
  }
};

}  // namespace

// Each slot gets a fresh LibraryThread from init, whose Start must return 0, and cleanup drops the
// dialog before that thread.
class FerrowDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    library_ = std::make_unique<LibraryThread>();
    QCOMPARE(library_->Start(), 0);
  }

  void cleanup() {
    dialog_.reset();
    library_.reset();
  }

  // The first look: citizen "0" and coordinates "0n 0e 0a" with the other fields empty, a masked
  // password, focus on the citizen field, and Build as the default button so Return in a field
  // presses it.
  void firstStart() {
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    const QString expected[] = {QStringLiteral("0"),        QString(), QString(),
                                QStringLiteral("0n 0e 0a"), QString(), QString()};
    for (std::size_t i = 0; i < std::size(kFieldIds); ++i)
      QCOMPARE(Field(kFieldIds[i])->text(), expected[i]);
    QVERIFY(dialog_->status_box()->toPlainText().isEmpty());
    QCOMPARE(Field(CFerrowDialog::kPrivilegePasswordId)->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog_->focusWidget(), Field(CFerrowDialog::kCitizenNumberId));
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Ferrow"));
    QVERIFY(!dialog_->windowIcon().isNull());
    QVERIFY(Button(CFerrowDialog::kBuildId)->isDefault());
    QCOMPARE(dialog_->link().link_style(), 0x17u);
  }

  void tabOrderFollowsTemplate() {
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    const int expected[] = {CFerrowDialog::kCitizenNumberId, CFerrowDialog::kPrivilegePasswordId,
                            CFerrowDialog::kWorldId,         CFerrowDialog::kCoordinatesId,
                            CFerrowDialog::kObjectNameId,    CFerrowDialog::kDescriptionId,
                            CFerrowDialog::kBuildId,         CFerrowDialog::kCancelId};
    QWidget* widget = Field(CFerrowDialog::kCitizenNumberId);
    QList<int> order;
    // Walks the focus chain from the citizen field around to itself, keeping every widget that
    // takes Tab focus, so the list is the order Tab visits.
    do {
      if (widget->focusPolicy() & Qt::TabFocus) order << ferrow::qt::ControlId(widget);
      widget = widget->nextInFocusChain();
    } while (widget != Field(CFerrowDialog::kCitizenNumberId));
    order.removeAll(ferrow::qt::kNoControlId);  // the menu bar
    QCOMPARE(order, QList<int>(std::begin(expected), std::end(expected)));
  }

  // File holds Exit, carrying kCommandExit as its data, and Help holds About; the system menu gets
  // a separator followed by an About item carrying kSysCommandAbout.
  void menusAndSystemMenuItem() {
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    const QList<QAction*> menus = dialog_->menu_bar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
    QCOMPARE(menus[0]->menu()->actions().value(0)->text(), QStringLiteral("E&xit"));
    QCOMPARE(menus[0]->menu()->actions().value(0)->data().toInt(), CFerrowDialog::kCommandExit);
    QCOMPARE(menus[1]->text(), QStringLiteral("&Help"));
    QCOMPARE(menus[1]->menu()->actions().value(0)->text(), QStringLiteral("&About"));
    const QList<QAction*> system = dialog_->system_menu()->actions();
    QCOMPARE(system.size(), 2);
    QVERIFY(system[0]->isSeparator());
    QCOMPARE(system[1]->text(), QStringLiteral("&About Ferrow..."));
    QCOMPARE(system[1]->data().toInt(), CFerrowDialog::kSysCommandAbout);
  }

  void worldTakesEightCharacters() {
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    QLineEdit* world = Field(CFerrowDialog::kWorldId);
    // Typed keys stop at the eight-character limit, so "abcdefghij" keeps "abcdefgh".
    QTest::keyClicks(world, QStringLiteral("abcdefghij"));
    QCOMPARE(world->text(), QStringLiteral("abcdefgh"));
    // A citizen number takes digits only.
    QLineEdit* citizen = Field(CFerrowDialog::kCitizenNumberId);
    citizen->clear();
    // Letters and the minus sign are dropped as typed, so "12a-3" leaves "123".
    QTest::keyClicks(citizen, QStringLiteral("12a-3"));
    QCOMPARE(citizen->text(), QStringLiteral("123"));
  }

  // Each row gives a refused citizen or world, the message expected, and the control that must get
  // focus afterwards. 4294967296 is 2^32, one past the largest 32-bit unsigned value.
  void refusedFields_data() {
    QTest::addColumn<QString>("citizen");
    QTest::addColumn<QString>("world");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("focused");
    QTest::newRow("empty citizen")
        << QString() << QStringLiteral("garden") << QStringLiteral("Please enter an integer.")
        << CFerrowDialog::kCitizenNumberId;
    QTest::newRow("citizen beyond 32 bits")
        << QStringLiteral("4294967296") << QStringLiteral("garden")
        << QStringLiteral("Please enter an integer.") << CFerrowDialog::kCitizenNumberId;
    QTest::newRow("world of nine")
        << QStringLiteral("7") << QStringLiteral("ninechars")
        << QStringLiteral("Please enter no more than 8 characters.") << CFerrowDialog::kWorldId;
  }

  void refusedFields() {
    QFETCH(QString, citizen);
    QFETCH(QString, world);
    QFETCH(QString, message);
    QFETCH(int, focused);
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    MessageBoxRecorder boxes;
    Field(CFerrowDialog::kCitizenNumberId)->setText(citizen);
    Field(CFerrowDialog::kWorldId)->setMaxLength(32767);  // as a paste past the limit would
    Field(CFerrowDialog::kWorldId)->setText(world);
    Field(CFerrowDialog::kCoordinatesId)->setText(QStringLiteral("5n"));
    // Reads the controls into the inputs and returns false because one field is refused.
    QVERIFY(!dialog_->UpdateData(true));
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text, message);
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Ferrow"));
    QVERIFY(boxes.boxes[0].icon == MessageIcon::kExclamation);
    QCOMPARE(ferrow::qt::ControlId(dialog_->focusWidget()), focused);
    // The exchange stopped at the refused field: the coordinates, read last,
    // keep their value.
    QCOMPARE(dialog_->inputs().coordinates, std::string("0n 0e 0a"));
  }

  // Blanks and tabs around the number and one leading sign are allowed; anything else, a missing
  // digit, or a value outside 32-bit int is refused, so -2147483648 passes and 2147483648 does
  // not.
  void integerFieldText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << QStringLiteral("1234") << true << 1234;
    QTest::newRow("blanks, tabs and a sign") << QStringLiteral(" \t-56\t ") << true << -56;
    QTest::newRow("plus sign") << QStringLiteral("+7") << true << 7;
    QTest::newRow("lowest") << QStringLiteral("-2147483648") << true << INT32_MIN;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("blanks only") << QStringLiteral("  ") << false << 0;
    QTest::newRow("sign only") << QStringLiteral("-") << false << 0;
    QTest::newRow("blank inside") << QStringLiteral("1 2") << false << 0;
    QTest::newRow("letter after") << QStringLiteral("12a") << false << 0;
    QTest::newRow("above 32 bits") << QStringLiteral("2147483648") << false << 0;
  }

  void integerFieldText() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    // An empty optional marks a refused text.
    const auto read = ferrow::qt::ParseIntegerField(text.toStdString());
    QCOMPARE(read.has_value(), accepted);
    if (accepted) QCOMPARE(*read, value);
  }

  // The refusal comes from a run already under way: the status line is written first, then the box
  // appears, and Build ends up enabled again.
  void emptyCitizenRefusedWhenBuilding() {
    MakeDialog(CFerrowDialog::DefaultBuildRun("127.0.0.1", ClosedLoopbackPort()));
    MessageBoxRecorder boxes;
    Field(CFerrowDialog::kCitizenNumberId)->clear();
    Field(CFerrowDialog::kWorldId)->setText(QStringLiteral("garden"));
    Button(CFerrowDialog::kBuildId)->click();
    // The run happens on the library thread, so the check polls while the event loop spins until
    // the run has ended.
    QTRY_VERIFY(!dialog_->run_in_progress());
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Please enter an integer."));
    QCOMPARE(StatusLines(), QStringList{QStringLiteral("Attempting to start bot.")});
    QVERIFY(Button(CFerrowDialog::kBuildId)->isEnabled());
  }

  // With the world left empty the run stops after its status line with an error box, and no
  // watched control is ever disabled or enabled.
  void emptyWorldShowsErrorBox() {
    MakeDialog(CFerrowDialog::DefaultBuildRun("127.0.0.1", ClosedLoopbackPort()));
    MessageBoxRecorder boxes;
    EnableRecorder enabling;
    WatchControls(enabling);
    Button(CFerrowDialog::kBuildId)->click();
    QTRY_VERIFY(!dialog_->run_in_progress());
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("You must input a world."));
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Ferrow"));
    QVERIFY(boxes.boxes[0].icon == MessageIcon::kError);
    QCOMPARE(StatusLines(), QStringList{QStringLiteral("Attempting to start bot.")});
    QVERIFY(enabling.changes.isEmpty());
  }

  void enterInAnyFieldRunsBuild_data() {
    QTest::addColumn<int>("field");
    // One row per field, named after its id.
    for (int id : kFieldIds)
      QTest::addRow("field %d", id) << id;
  }

  void enterInAnyFieldRunsBuild() {
    QFETCH(int, field);
    CountingRun counting;
    MakeDialog(counting.Run());
    // Key presses and focus reach the field only in a shown, active window.
    ShowActive();
    Field(field)->setFocus();
    QTest::keyClick(Field(field), Qt::Key_Return);
    QTRY_COMPARE(counting.runs.load(), 1);
    QTRY_VERIFY(!dialog_->run_in_progress());
    std::lock_guard lock(counting.mutex);
    // The run went to the library thread, not the GUI thread that pressed Return.
    QCOMPARE(counting.thread, library_->thread_id());
    QVERIFY(counting.thread != std::this_thread::get_id());
  }

  void exitActionsEndTheModalLoop_data() {
    QTest::addColumn<int>("action");
    // The action number selects a branch of the switch in the test below.
    QTest::newRow("Escape") << 0;
    QTest::newRow("Exit button") << 1;
    QTest::newRow("File, Exit") << 2;
    QTest::newRow("close button") << 3;
  }

  void exitActionsEndTheModalLoop() {
    QFETCH(int, action);
    CountingRun counting;
    // Not created here: the test relies on DoModal to bring up the window.
    dialog_ = std::make_unique<CFerrowDialog>(*library_, counting.Run());
    // A zero-delay timer runs the lambda inside the event loop DoModal starts; done before DoModal
    // it would find no loop to end.
    QTimer::singleShot(0, dialog_.get(), [this, action] {
      switch (action) {
        case 0:
          QTest::keyClick(Field(CFerrowDialog::kCitizenNumberId), Qt::Key_Escape);
          break;
        case 1:
          Button(CFerrowDialog::kCancelId)->click();
          break;
        case 2:
          dialog_->menu_bar()->actions()[0]->menu()->actions()[0]->trigger();
          break;
        default:
          dialog_->close();
          break;
      }
    });
    // Every way out ends the modal loop with 0, posts quit, and never starts a build.
    QCOMPARE(dialog_->DoModal(), 0);
    QVERIFY(dialog_->quit_posted());
    QCOMPARE(counting.runs.load(), 0);
  }

  void threeRunsAccumulateAndShowTheLast() {
    MakeDialog(CFerrowDialog::DefaultBuildRun("127.0.0.1", ClosedLoopbackPort()));
    ShowActive();
    // Enough earlier lines that the box must scroll.
    for (int i = 0; i < 30; ++i)
      dialog_->AppendStatus("earlier line");
    // The scroll bar starts at the top, so its later position shows the box scrolled by itself.
    dialog_->status_box()->verticalScrollBar()->setValue(0);
    Field(CFerrowDialog::kWorldId)->setText(QStringLiteral("garden"));
    for (int run = 0; run < 3; ++run) {
      Button(CFerrowDialog::kBuildId)->click();
      QTRY_VERIFY(!dialog_->run_in_progress());
    }
    const QStringList lines = StatusLines();
    // 30 earlier lines plus two lines from each of the three runs: 30 + 3 × 2 = 36.
    QCOMPARE(lines.size(), 36);
    for (int run = 0; run < 3; ++run) {
      QCOMPARE(lines[30 + 2 * run], QStringLiteral("Attempting to start bot."));
      QCOMPARE(lines[31 + 2 * run],
               QStringLiteral("Unable to create bot instance (reason: unable to connect)."));
    }
    // The box has scrolled down to the last line.
    QPlainTextEdit* box = dialog_->status_box();
    QVERIFY(box->verticalScrollBar()->value() > 0);
    QTextBlock last = box->document()->lastBlock();
    // The text may end in an empty block after a final newline; the last line with text is the one
    // before it.
    if (last.text().isEmpty()) last = last.previous();
    QCOMPARE(last.text(), lines.last());
    // The last line's cursor rectangle lies inside the viewport, so that line is in view.
    QVERIFY(box->viewport()->rect().contains(box->cursorRect(QTextCursor(last))));
  }

  void failedCreateEnablesControlsInRunOrder() {
    MakeDialog(CFerrowDialog::DefaultBuildRun("127.0.0.1", ClosedLoopbackPort()));
    EnableRecorder enabling;
    WatchControls(enabling);
    Field(CFerrowDialog::kWorldId)->setText(QStringLiteral("garden"));
    Button(CFerrowDialog::kBuildId)->click();
    QTRY_VERIFY(!dialog_->run_in_progress());
    // The id written as 1012 heads and ends the list; the six fields go off and then on between,
    // in kFieldIds order.
    QStringList expected{QStringLiteral("1012 off")};
    for (int id : kFieldIds)
      expected << QStringLiteral("%1 off").arg(id);
    for (int id : kFieldIds)
      expected << QStringLiteral("%1 on").arg(id);
    expected << QStringLiteral("1012 on");
    QCOMPARE(enabling.changes, expected);
  }

  void windowStaysResponsiveDuringRun() {
    std::promise<void> release;
    // Shared so the run can hold its own copy of the future while the test keeps the promise.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    // The run blocks on released until the test sets the promise, standing in for a long library
    // call, while the GUI thread stays free.
    MakeDialog([&runs, released](BuildInterface& ui, BuildInputs& inputs) {
      ++runs;
      ui.AppendStatus("Attempting to start bot.");
      ui.ReadFields(inputs);
      ui.SetBuildEnabled(false);
      ui.SetFieldsEnabled(false);
      released.wait();  // the library is busy with the servers
      ui.AppendStatus("done");
      ui.SetFieldsEnabled(true);
      ui.SetBuildEnabled(true);
    });
    ShowActive();
    Button(CFerrowDialog::kBuildId)->click();
    // The disabling is asked for from the library thread, so the check polls until it shows.
    QTRY_VERIFY(!Button(CFerrowDialog::kBuildId)->isEnabled());
    for (int id : kFieldIds)
      QVERIFY(!Field(id)->isEnabled());
    // The window answers while the run waits: the status line is shown, a
    // second press starts nothing.
    QCOMPARE(StatusLines(), QStringList{QStringLiteral("Attempting to start bot.")});
    // A second Build while the first run is still waiting must start nothing.
    dialog_->OnBuild();
    // Leaves time for a wrongly started second run to bump the counter.
    QTest::qWait(50);
    QCOMPARE(runs.load(), 1);
    // Lets the blocked run finish and re-enable the controls.
    release.set_value();
    QTRY_VERIFY(!dialog_->run_in_progress());
    QVERIFY(Button(CFerrowDialog::kBuildId)->isEnabled());
    for (int id : kFieldIds)
      QVERIFY(Field(id)->isEnabled());
    QCOMPARE(StatusLines().last(), QStringLiteral("done"));
  }

  void bothAboutCommandsOpenTheAboutBox_data() {
    QTest::addColumn<bool>("system_menu");
    QTest::newRow("Help, About") << false;
    QTest::newRow("system menu") << true;
  }

  void bothAboutCommandsOpenTheAboutBox() {
    QFETCH(bool, system_menu);
    MakeDialog(CFerrowDialog::DefaultBuildRun());
    ShowActive();
    QString title;
    // The About box runs its own modal loop, so the queued lambda runs inside it: it records the
    // box's title and closes it with Escape. If no modal box is open, title stays empty and the
    // comparison fails.
    QTimer::singleShot(0, this, [&title] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      title = box->windowTitle();
      QTest::keyClick(box, Qt::Key_Escape);
    });
    if (system_menu) {
      dialog_->system_menu()->actions().last()->trigger();
    } else {
      dialog_->menu_bar()->actions()[1]->menu()->actions()[0]->trigger();
    }
    QCOMPARE(title, QStringLiteral("About Ferrow"));
    // The About box's link has come and gone: the main link keeps the hand.
    QCOMPARE(dialog_->link().cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(dialog_->link().toolTip(), dialog_->link().url());
  }

  void initInstanceFailureShowsMessageAndNoWindow() {
    MessageBoxRecorder boxes;
    bool ended = false;
    // The start function returns a nonzero value, which InitInstance treats as failure.
    CFerrowApp app([] { return 454; }, [&ended] { ended = true; });
    QVERIFY(!app.InitInstance());
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    // The text ends in a blank and a newline.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Unable to initialize API \n"));
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Ferrow"));
    QVERIFY(boxes.boxes[0].icon == MessageIcon::kError);
    for (QWidget* window : QApplication::topLevelWidgets())
      QVERIFY(!window->isVisible());
    // The end function is not called.
    QVERIFY(!ended);  // a library that did not start is not ended
  }

  // InitInstance returns false here too, once the window has ended, so the thread ids and
  // main_window tell this case apart from a failed start.
  void initInstanceRunsWindowUntilExit() {
    library_.reset();  // the application starts the library itself
    // The library starts and ends on its own thread, never on this one.
    std::thread::id started;
    std::thread::id ended;
    // The comma operator records the thread id first and then returns 0 as the start result.
    CFerrowApp app([&started] { return started = std::this_thread::get_id(), 0; },
                   [&ended] { ended = std::this_thread::get_id(); });
    // Fires inside InitInstance's event loop once the window is up, checks it is shown, then sends
    // the Exit command to end it.
    QTimer::singleShot(0, this, [&app] {
      if (CFerrowDialog* window = app.main_window()) {
        QVERIFY(window->isVisible());
        window->OnCommand(CFerrowDialog::kCommandExit);
      }
    });
    QVERIFY(!app.InitInstance());
    QVERIFY(started != std::thread::id());
    QVERIFY(started != std::this_thread::get_id());
    QCOMPARE(ended, started);
    QVERIFY(app.main_window() == nullptr);
  }

  // Worked case: 7 × 6 / 4 = 10.5 rounds to 11 and 143 × 13 / 8 = 232.375 rounds to 232; the
  // bottom edge 157 × 13 / 8 = 255.125 gives 255, so the height is 255 − 232 = 23.
  void dialogUnitsUseFontMetrics_data() {
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QSize>("base");
    QTest::addColumn<QRect>("pixels");
    // Each edge is converted on its own: x * base width / 4 and y * base
    // height / 8, rounded to the nearest pixel.
    QTest::newRow("Build button, 6 x 13")
        << QRect(7, 143, 50, 14) << QSize(6, 13) << QRect(11, 232, 75, 23);
    // 164 × 13 / 8 = 266.5 rounds up to 267.
    QTest::newRow("dialog, 6 x 13")
        << QRect(0, 0, 320, 164) << QSize(6, 13) << QRect(0, 0, 480, 267);
    QTest::newRow("dialog, 7 x 16")
        << QRect(0, 0, 320, 164) << QSize(7, 16) << QRect(0, 0, 560, 328);
  }

  void dialogUnitsUseFontMetrics() {
    QFETCH(QRect, units);
    QFETCH(QSize, base);
    QFETCH(QRect, pixels);
    QCOMPARE(ferrow::qt::DialogUnitsToPixels(units, base), pixels);
  }

 private:
  void MakeDialog(CFerrowDialog::BuildRun run) {
    // Create builds the controls without showing the window; ShowActive shows it when a test needs
    // events to reach it.
    dialog_ = std::make_unique<CFerrowDialog>(*library_, std::move(run));
    dialog_->Create();
  }

  void ShowActive() {
    dialog_->show();
    QApplication::setActiveWindow(dialog_.get());
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  }

  void WatchControls(EnableRecorder& recorder) {
    recorder.Watch(Button(CFerrowDialog::kBuildId));
    for (int id : kFieldIds)
      recorder.Watch(Field(id));
  }

  // GetDlgItem finds a child by control id; qobject_cast yields null if that child is not of the
  // asked type.
  QLineEdit* Field(int id) const { return qobject_cast<QLineEdit*>(GetDlgItem(dialog_.get(), id)); }
  QPushButton* Button(int id) const {
    return qobject_cast<QPushButton*>(GetDlgItem(dialog_.get(), id));
  }
  QStringList StatusLines() const {
    // A final newline would leave an empty last item, which is dropped.
    QStringList lines = dialog_->status_box()->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // Destroyed in reverse order: the window before the thread it sends runs to.
  std::unique_ptr<LibraryThread> library_;
  // Declared after library_, so it is destroyed before the library thread.
  std::unique_ptr<CFerrowDialog> dialog_;
};

QTEST_MAIN(FerrowDialogTest)
#include "ferrow_dialog_qtest.moc"
