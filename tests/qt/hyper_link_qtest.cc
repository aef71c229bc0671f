// The home-page link: its styles and colours in each state, the keys and
// clicks that open it, and what it starts when the desktop's own opener
// cannot open the URL.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "qt/about_dialog.h"
#include "qt/ferrow_settings.h"
#include "qt/hyper_link.h"
#include "qt_test_helpers.h"

using ferrow::qt::CAboutDialog;
using ferrow::qt::CHyperLink;
using ferrow::qt::LinkDesktop;
using ferrow::qt::MessageIcon;
using ferrow::qt::testing::MessageBoxRecorder;

namespace {

// The link's text and tooltip must both equal this URL.
const QString kUrl = QString::fromUtf8(ferrow::qt::kHomePageUrl);
// The colours the link is expected to show: blue unvisited, red under the pointer, teal when armed
// with focus, purple once visited.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kTeal(0, 128, 128);
const QColor kPurple(128, 0, 128);

void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  // Only a press carries the button in the held-buttons state; a move or release carries none, as
  // Qt reports button state after the event.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  // Delivered at once to the widget, without moving the real pointer.
  QApplication::sendEvent(widget, &event);
}

void MoveTo(QWidget* widget, QPoint at) {
  SendMouse(widget, QEvent::MouseMove, at, Qt::NoButton);
}

void Click(QWidget* widget) {
  const QPoint centre = widget->rect().center();
  SendMouse(widget, QEvent::MouseButtonPress, centre, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
}

// What the desktop was asked to do; each answer can be set.
struct FakeDesktop {
  bool opener_takes_url = true;
  std::optional<QString> html_handler;
  unsigned start_result = CHyperLink::kOpened;
  QStringList opened;
  QStringList started;
};

}  // namespace

class HyperLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    fake_ = std::make_shared<FakeDesktop>();
    auto fake = fake_;
    // Each lambda holds its own shared_ptr to the fake, so the fake lives as long as the installed
    // desktop; the desktop in place before is kept for cleanup to put back.
    previous_ = CHyperLink::SetLinkDesktop(LinkDesktop{[fake](const QString& url) {
                                                         fake->opened << url;
                                                         return fake->opener_takes_url;
                                                       },
                                                       [fake] { return fake->html_handler; },
                                                       [fake](const QString& command) {
                                                         fake->started << command;
                                                         return fake->start_result;
                                                       }});
    about_ = std::make_unique<CAboutDialog>();
    about_->Create();
    about_->show();
    QApplication::setActiveWindow(about_.get());
    QVERIFY(QTest::qWaitForWindowActive(about_.get()));
  }

  void cleanup() {
    // The About box goes before the desktop it used is swapped back.
    about_.reset();
    CHyperLink::SetLinkDesktop(previous_);
  }

  void programLinkHasStyle0x17UnderlinedAndFitted() {
    CHyperLink& link = about_->link();
    QCOMPARE(link.link_style(), 0x17u);
    QVERIFY(link.font().underline());
    QCOMPARE(link.text(), kUrl);
    QCOMPARE(link.toolTip(), kUrl);
    // Auto-size: the control is as wide as its text, so the pointer turns
    // into a hand over the text only.
    QCOMPARE(link.width(), link.fontMetrics().size(Qt::TextSingleLine, kUrl).width());
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
  }

  void coloursFollowHoverClickAndFocus() {
    CHyperLink& link = about_->link();
    QCOMPARE(link.TextColour(), kBlue);

    MoveTo(&link, link.rect().center());
    QVERIFY(link.over());
    QCOMPARE(link.TextColour(), kRed);

    Click(&link);
    // A click opens the URL through the desktop's opener, marks the link visited and gives it
    // focus.
    QCOMPARE(fake_->opened, QStringList{kUrl});
    QVERIFY(link.visited());
    QVERIFY(link.hasFocus());
    QCOMPARE(link.TextColour(), kRed);  // still under the pointer

    MoveTo(&link, QPoint(link.width() + 20, link.height() + 20));
    QVERIFY(!link.over());
    // With the pointer gone but the focus kept, the link stays armed and turns teal.
    QCOMPARE(link.TextColour(), kTeal);  // armed while it keeps the focus

    // Moving focus to OK disarms the link, leaving the visited purple.
    GetOk()->setFocus();
    QVERIFY(!link.armed());
    QCOMPARE(link.TextColour(), kPurple);
  }

  void noActiveColourShowsLinkOrVisitedColourWhenFocused() {
    CHyperLink& link = about_->link();
    // The first argument is the bits to clear and the second the bits to set, so this adds
    // LinkNoActiveColour.
    QVERIFY(link.ChangeLinkStyle(0, CHyperLink::LinkNoActiveColour, true));
    link.setFocus();
    QVERIFY(link.armed());
    QCOMPARE(link.TextColour(), kBlue);
    QTest::keyClick(&link, Qt::Key_Space);
    QVERIFY(link.visited());
    QCOMPARE(link.TextColour(), kPurple);
  }

  void hoverColourCanBeSwitchedOff() {
    CHyperLink& link = about_->link();
    QVERIFY(link.ChangeLinkStyle(CHyperLink::LinkHoverColour, 0, true));
    MoveTo(&link, link.rect().center());
    QVERIFY(link.over());
    QCOMPARE(link.TextColour(), kBlue);
    MoveTo(&link, QPoint(-30, -30));
  }

  void styleChangeSharingABitIsRefused() {
    CHyperLink& link = about_->link();
    // Clearing and setting the same bit at once is refused, leaving both the style and the font as
    // they were.
    QVERIFY(!link.ChangeLinkStyle(CHyperLink::LinkUnderline, CHyperLink::LinkUnderline, true));
    QCOMPARE(link.link_style(), 0x17u);
    QVERIFY(link.font().underline());
    // A real change goes through to the font at once.
    QVERIFY(link.ChangeLinkStyle(CHyperLink::LinkUnderline, 0, true));
    QVERIFY(!link.font().underline());
  }

  void spaceOpensOtherKeysDoNot() {
    CHyperLink& link = about_->link();
    link.setFocus();
    QTest::keyClick(&link, Qt::Key_A);
    QTest::keyClick(&link, Qt::Key_Return);
    // Neither a letter nor Return opens the link; only Space does.
    QVERIFY(fake_->opened.isEmpty());
    QTest::keyClick(&link, Qt::Key_Space);
    QCOMPARE(fake_->opened, QStringList{kUrl});
  }

  void fallBackCommandLines_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("command");
    // In each row everything from the first placeholder onwards is cut, the blank before it kept,
    // and one blank plus the URL appended.
    const QString url = QStringLiteral("https://ferrow.example.org/");
    // The blank before a cut placeholder stays and one more comes before the
    // URL.
    QTest::newRow("program and quoted placeholder")
        << QStringLiteral("/usr/bin/browser \"%u\"") << QStringLiteral("/usr/bin/browser  ") + url;
    QTest::newRow("program only") << QStringLiteral("/usr/bin/browser")
                                  << QStringLiteral("/usr/bin/browser ") + url;
    QTest::newRow("unquoted placeholder in the middle")
        << QStringLiteral("/usr/bin/browser --tab %U --new-window")
        << QStringLiteral("/usr/bin/browser --tab  ") + url;
    // The quoted "%u" is looked for first, so %f earlier in the line stays and --raise after it is
    // cut.
    QTest::newRow("quoted placeholder found before an earlier unquoted one")
        << QStringLiteral("viewer %f --open \"%u\" --raise")
        << QStringLiteral("viewer %f --open  ") + url;
    // An escaped \s becomes a blank in the program path.
    QTest::newRow("escaped blank in the program path")
        << QStringLiteral("/opt/web\\sbrowser/run %u")
        << QStringLiteral("/opt/web browser/run  ") + url;
  }

  void fallBackCommandLines() {
    QFETCH(QString, exec);
    QFETCH(QString, command);
    QTemporaryDir data;
    // Only the [Desktop Entry] group's Exec is used; the Exec under the action group, /bin/false,
    // is ignored.
    UseDesktopEntry(data, QStringLiteral("browser.desktop"),
                    QStringLiteral("[Desktop Action new]\nExec=/bin/false\n"
                                   "[Desktop Entry]\nType=Application\nName=Browser\nExec=") +
                        exec + QStringLiteral("\n"));
    // The opener refuses the URL, so the fall-back through the HTML handler's desktop entry runs.
    fake_->opener_takes_url = false;
    fake_->html_handler = QStringLiteral("browser.desktop");
    QCOMPARE(
        CHyperLink::OpenUrl(QStringLiteral("https://ferrow.example.org/"), CHyperLink::kShowNormal),
        CHyperLink::kOpened);
    QCOMPARE(fake_->started, QStringList{command});
  }

  void fallBackFailuresReturnTheOpenersResult() {
    QTemporaryDir data;
    UseDesktopEntry(data, QStringLiteral("browser.desktop"),
                    QStringLiteral("[Desktop Entry]\nExec=/usr/bin/browser %u\n"));
    fake_->opener_takes_url = false;

    // No default HTML handler.
    QCOMPARE(CHyperLink::OpenUrl(kUrl, CHyperLink::kShowNormal), CHyperLink::kNoAssociation);
    // A handler without a desktop entry, and one that names a path.
    fake_->html_handler = QStringLiteral("missing.desktop");
    QCOMPARE(CHyperLink::OpenUrl(kUrl, CHyperLink::kShowNormal), CHyperLink::kNoAssociation);
    // A handler name holding a path is refused even though the entry exists one level up.
    fake_->html_handler = QStringLiteral("../browser.desktop");
    QCOMPARE(CHyperLink::OpenUrl(kUrl, CHyperLink::kShowNormal), CHyperLink::kNoAssociation);
    QVERIFY(fake_->started.isEmpty());

    // The command found but not started: its own result.
    fake_->html_handler = QStringLiteral("browser.desktop");
    fake_->start_result = CHyperLink::kFileNotFound;
    // When the found command fails to start, OpenUrl returns the start function's result
    // unchanged.
    QCOMPARE(CHyperLink::OpenUrl(kUrl, CHyperLink::kShowNormal), CHyperLink::kFileNotFound);

    // The desktop's opener took it: no fall-back.
    fake_->started.clear();
    fake_->opener_takes_url = true;
    QCOMPARE(CHyperLink::OpenUrl(kUrl, CHyperLink::kShowNormal), CHyperLink::kOpened);
    QVERIFY(fake_->started.isEmpty());
  }

  void failedOpenShowsReasonAndLeavesLinkUnvisited() {
    MessageBoxRecorder boxes;
    fake_->opener_takes_url = false;
    CHyperLink& link = about_->link();
    // The opener refusing the URL gives kNoAssociation, whose text appears in the box, and the
    // link is not marked visited.
    Click(&link);
    QVERIFY(!link.visited());
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("Can't open link:\n\nThere is no application associated\n"
                            "with the given filename extension."));
  }

  // A code with no text of its own gets the Unknown Error text with its number, as 12 does.
  void openErrorTexts_data() {
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("2") << 2u
                       << QStringLiteral("Can't open link:\n\nThe specified file was not found.");
    QTest::newRow("12") << 12u
                        << QStringLiteral("Can't open link:\n\nUnknown Error (12) occurred.");
    QTest::newRow("26 keeps its trailing blank")
        << 26u << QStringLiteral("Can't open link:\n\nA sharing violation occurred. ");
  }

  void openErrorTexts() {
    QFETCH(unsigned, code);
    QFETCH(QString, text);
    MessageBoxRecorder boxes;
    CHyperLink::ShowOpenError(code);
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Ferrow"));
    QVERIFY(boxes.boxes[0].icon == MessageIcon::kExclamation);
  }

 private:
  QPushButton* GetOk() {
    return qobject_cast<QPushButton*>(ferrow::qt::GetDlgItem(about_.get(), CAboutDialog::kOkId));
  }

  // Makes `entry` the only desktop entry the link can find.
  static void UseDesktopEntry(const QTemporaryDir& data, const QString& entry,
                              const QString& content) {
    // The entry goes under home/applications, the data home named by XDG_DATA_HOME; XDG_DATA_DIRS
    // names an empty system directory, so no other entry can be found.
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("home/applications")));
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("system")));
    QFile file(data.path() + QStringLiteral("/home/applications/") + entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content.toUtf8());
    file.close();
    // The variables stay set after the test and are set afresh by each test that calls this.
    qputenv("XDG_DATA_HOME", (data.path() + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_DIRS", (data.path() + QStringLiteral("/system")).toUtf8());
  }

  std::shared_ptr<FakeDesktop> fake_;
  LinkDesktop previous_;
  std::unique_ptr<CAboutDialog> about_;
};

QTEST_MAIN(HyperLinkTest)
#include "hyper_link_qtest.moc"
