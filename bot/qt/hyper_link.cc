/*
 * Turns a static label of a dialog into a clickable link that opens its URL through the desktop,
 * painted in link, visited, hover or active colours. SubclassDlgItem puts the link where an
 * existing label was, copying the label's geometry, font and text, and then PreSubclassWindow sets
 * up the underline font, auto-sizing, hand cursor and tooltip. A click, a release or a space press
 * runs FollowLink. FollowLink tries the desktop's URL opener first. If that fails, it looks up the
 * default HTML handler's desktop entry and starts that entry's Exec command with the URL added.
 * The three desktop operations live in one process-wide LinkDesktop, whose members SetLinkDesktop
 * replaces one by one, and hover is tracked by grabbing the mouse on the first move.
 */
#include "qt/hyper_link.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTextStream>
#include <QUrl>
#include <utility>

#include "qt/dialog_template.h"
#include "qt/message_box.h"

namespace ferrow::qt {
namespace {

// A command lookup key is an entry name followed by this suffix; ReadKeyDefaultValue chops the
// suffix off again to get the entry name back.
constexpr const char* kOpenCommandSuffix = "\\shell\\open\\command";
constexpr const char* kHtmlKey = ".htm";
// ReadKeyDefaultValue returns this when it finds no value; OpenUrl treats any status other than
// zero as failure.
constexpr long kNoSuchValue = 2;

bool RealOpenUrl(const QString& url) {
  return QDesktopServices::openUrl(QUrl(url));
}

// Asks xdg-mime which desktop entry handles text/html, for example "browser.desktop"; a timeout, a
// crash, a nonzero exit or empty output all give no value.
std::optional<QString> RealDefaultHtmlHandler() {
  QProcess query;
  query.start(QStringLiteral("xdg-mime"),
              {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
  // A desktop that answers at all answers at once; a hung helper must not
  // hold the window for long.
  if (!query.waitForFinished(3000)) {
    // The helper is killed and then briefly waited on, so it is reaped before the QProcess goes
    // away.
    query.kill();
    query.waitForFinished(1000);
    return std::nullopt;
  }
  if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return std::nullopt;
  const QString entry = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
  if (entry.isEmpty()) return std::nullopt;
  return entry;
}

// The command line is split with shell-like quoting, and its first word becomes the program while
// the rest become its arguments; an empty line or a failed start gives kFileNotFound.
unsigned RealStartCommand(const QString& command_line) {
  QStringList words = QProcess::splitCommand(command_line);
  if (words.isEmpty()) return CHyperLink::kFileNotFound;
  const QString program = words.takeFirst();
  return QProcess::startDetached(program, words) ? CHyperLink::kOpened : CHyperLink::kFileNotFound;
}

// It is built on first use and shared by every link; SetLinkDesktop replaces its members in place.
LinkDesktop& Desktop() {
  static LinkDesktop desktop{RealOpenUrl, RealDefaultHtmlHandler, RealStartCommand};
  return desktop;
}

// The flag is shared by all links, so once any link has loaded the hand, event() gives each link
// the hand cursor when the pointer enters it.
bool& HandCursorLoaded() {
  static bool loaded = false;
  return loaded;
}

// Where desktop entries live, most personal first.
QStringList ApplicationDirectories() {
  QStringList directories;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
  directories << home;
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) system = QStringLiteral("/usr/local/share:/usr/share");
  // XDG_DATA_DIRS is split on colons and empty parts are skipped. With both variables unset, the
  // result is ~/.local/share/applications/, /usr/local/share/applications/ and
  // /usr/share/applications/, in that order.
  for (const QString& directory : system.split(u':', Qt::SkipEmptyParts))
    directories << directory;
  for (QString& directory : directories)
    directory += QStringLiteral("/applications/");
  return directories;
}

// The escapes of a desktop entry's string values.
QString UnescapeDesktopValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  // A trailing lone backslash is kept. An unknown escape keeps both characters, so "a\sb" becomes
  // "a b" while "\x" stays "\x".
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] != u'\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar next = value[++i];
    if (next == u's') {
      out += u' ';
    } else if (next == u'n') {
      out += u'\n';
    } else if (next == u't') {
      out += u'\t';
    } else if (next == u'r') {
      out += u'\r';
    } else if (next == u'\\') {
      out += u'\\';
    } else {
      out += u'\\';
      out += next;
    }
  }
  return out;
}

// The Exec line of the desktop entry `entry`, from the first directory that
// has the entry.
std::optional<QString> DesktopEntryCommand(const QString& entry) {
  // Only a bare name ending in .desktop is looked up; a name with a slash is refused, so the
  // lookup stays inside the listed directories.
  if (entry.isEmpty() || entry.contains(u'/') || !entry.endsWith(QStringLiteral(".desktop")))
    return std::nullopt;
  for (const QString& directory : ApplicationDirectories()) {
    QFile file(directory + entry);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    QTextStream in(&file);
    bool in_main_group = false;
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      // Each group header decides whether the keys after it count, so an Exec line that belongs to
      // any group other than [Desktop Entry] is skipped.
      if (line.startsWith(u'[')) {
        in_main_group = line == QStringLiteral("[Desktop Entry]");
        continue;
      }
      if (!in_main_group) continue;
      const qsizetype equals = line.indexOf(u'=');
      if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Exec")) continue;
      const QString command = UnescapeDesktopValue(line.mid(equals + 1).trimmed());
      // An empty Exec value ends the search with no command; later directories are not tried.
      if (command.isEmpty()) return std::nullopt;
      return command;
    }
    // The first entry found hides those of the same name further down.
    return std::nullopt;
  }
  return std::nullopt;
}

// The first of `placeholders` in `command`, or -1.
qsizetype FindFirst(const QString& command, std::initializer_list<const char*> placeholders) {
  // Returns the earliest position among all the placeholders; in "prog %U --x %f" that is the
  // position of %U.
  qsizetype first = -1;
  for (const char* placeholder : placeholders) {
    const qsizetype at = command.indexOf(QLatin1String(placeholder));
    if (at >= 0 && (first < 0 || at < first)) first = at;
  }
  return first;
}

// A desktop entry names the URL by one of these field codes: a URL, URLs,
// a file, files. Quoted first, as the quotation marks go with it.
qsizetype FindPlaceholder(const QString& command) {
  // For Exec=browser "%u", the quoted form is found at index 8, so truncating there also removes
  // the opening quote; searching unquoted first would leave a stray quote behind.
  qsizetype at = FindFirst(command, {"\"%u\"", "\"%U\"", "\"%f\"", "\"%F\""});
  if (at < 0) at = FindFirst(command, {"%u", "%U", "%f", "%F"});
  return at;
}

}  // namespace

// Plain text format shows the URL literally, without rich-text interpretation.
CHyperLink::CHyperLink() {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
}

CHyperLink::~CHyperLink() {
  ReleaseCapture();
}

// Only the members that are set replace the current ones. The whole previous set is returned, so a
// caller can put it back later.
LinkDesktop CHyperLink::SetLinkDesktop(LinkDesktop desktop) {
  LinkDesktop previous = Desktop();
  if (desktop.open_url) Desktop().open_url = std::move(desktop.open_url);
  if (desktop.default_html_handler)
    Desktop().default_html_handler = std::move(desktop.default_html_handler);
  if (desktop.start_command) Desktop().start_command = std::move(desktop.start_command);
  return previous;
}

bool CHyperLink::SubclassDlgItem(int id, QWidget* dialog) {
  // A second call does nothing and returns true; the call fails when the id does not name a
  // QLabel.
  if (attached_) return true;
  auto* control = qobject_cast<QLabel*>(GetDlgItem(dialog, id));
  if (control == nullptr) return false;
  setParent(control->parentWidget());
  SetControlId(this, id);
  setObjectName(control->objectName());
  setGeometry(control->geometry());
  setAlignment(control->alignment());
  setFont(control->font());
  setText(control->text());
  setEnabled(control->isEnabled());
  // The link is painted where the static was: the static leaves the dialog.
  stackUnder(control);
  delete control;
  attached_ = true;
  // PreSubclassWindow runs only after the label's geometry, font and text have been copied,
  // because it sizes itself from them.
  PreSubclassWindow();
  show();
  return true;
}

void CHyperLink::PreSubclassWindow() {
  // The URL and the text fill each other in: an empty URL takes the label text, and empty text
  // shows the URL.
  if (url_.isEmpty()) url_ = text();
  if (text().isEmpty()) setText(url_);
  // A widget always has a font, so the own font is always made.
  QFont own = font();
  own.setUnderline(link_style_ & LinkUnderline);
  font_ = own;
  setFont(own);
  FitToText();
  if (!(link_style_ & LinkNoHandCursor)) LoadHandCursor();
  if (hand_cursor_loaded()) setCursor(Qt::PointingHandCursor);
  setToolTip(url_);
  setMouseTracking(true);
}

void CHyperLink::SetLinkUrl(const QString& url) {
  // Before the link is attached, the URL is only stored for PreSubclassWindow to use later. After
  // that, the link is refitted and its tooltip renewed, but the shown text stays the same.
  url_ = url;
  if (!attached_) return;
  hide();
  FitToText();
  setToolTip(url_);
  show();
}

bool CHyperLink::ChangeLinkStyle(unsigned remove, unsigned add, bool apply) {
  // A bit in both remove and add is refused and the style is left unchanged. Otherwise the style
  // changes even when it is not applied now.
  if (remove & add) return false;
  link_style_ = (link_style_ & ~remove) | add;
  if (!apply || !attached_) return true;
  if (((add | remove) & LinkUnderline) && font_) {
    QFont changed = *font_;
    changed.setUnderline(link_style_ & LinkUnderline);
    ApplyLinkFont(changed);
  }
  if (add & LinkAutoSize) FitToText();
  // Removing the hover colour repaints at once, so a link drawn in the hover colour loses it.
  if (remove & LinkHoverColour) update();
  return true;
}

void CHyperLink::ApplyLinkFont(const QFont& font) {
  hide();
  font_ = font;
  setFont(font);
  FitToText();
  show();
}

void CHyperLink::FitToText() {
  if (!(link_style_ & LinkAutoSize)) return;
  const QRect window = geometry();
  const QRect client = contentsRect();
  // The border is what the frame adds around the contents; it is added back when the geometry is
  // set.
  const int border_width = window.width() - client.width();
  const int border_height = window.height() - client.height();
  int left = window.x();
  int top = window.y();
  int right = window.x() + window.width();
  int bottom = window.y() + window.height();

  const QSize text_size = QFontMetrics(font_ ? *font_ : font()).size(Qt::TextSingleLine, text());
  const Qt::Alignment align = alignment();
  // Example: geometry (10,20) 200x30 with no frame, text 80x14, left and vertically centred.
  // Shrink is (30-14)/2 = 8, giving top 28 and bottom 42, and right becomes 10+80 = 90. The result
  // is geometry (10,28) 80x14. Without vertical centring, the top edge stays fixed.
  if (align & Qt::AlignVCenter) {
    const int shrink = (bottom - top - text_size.height()) / 2;
    top += shrink;
    bottom -= shrink;
  } else {
    bottom = top + text_size.height();
  }
  if (align & Qt::AlignHCenter) {
    const int shrink = (right - left - text_size.width()) / 2;
    left += shrink;
    right -= shrink;
  } else if (align & Qt::AlignRight) {
    left = right - text_size.width();
  } else {
    right = left + text_size.width();
  }
  setGeometry(left, top, right - left + border_width, bottom - top + border_height);
  update();
}

QColor CHyperLink::TextColour() const {
  // Hover wins over active, and active wins over visited or normal; LinkNoActiveColour turns off
  // the active colour.
  if (over_ && (link_style_ & LinkHoverColour)) return QColor(kHoverColour);
  if (armed_ && !(link_style_ & LinkNoActiveColour)) return QColor(kActiveColour);
  return QColor(visited_ ? kVisitedColour : kLinkColour);
}

void CHyperLink::FollowLink() {
  const unsigned result = OpenUrl(url_, kShowNormal);
  // A result of 32 or less counts as failure. On failure the link beeps and shows the error box,
  // and visited_ stays unchanged.
  if (result <= 32) {
    // The message box takes the pointer; a link still holding it would keep
    // its hover look behind the box.
    if (over_) {
      over_ = false;
      ReleaseCapture();
      update();
    }
    QApplication::beep();
    ShowOpenError(result);
    return;
  }
  visited_ = true;
  update();
}

unsigned CHyperLink::OpenUrl(const QString& url, int show) {
  // How the browser's window comes up is the desktop's business.
  (void)show;
  // The opener's bool becomes kOpened or kNoAssociation, and a result above 32 is returned at
  // once.
  const unsigned result = Desktop().open_url(url) ? kOpened : kNoAssociation;
  if (result > 32) return result;
  QString handler;
  // When a fallback lookup fails, the opener's own result is returned, so the error box reports
  // that result.
  if (ReadKeyDefaultValue(QLatin1String(kHtmlKey), handler) != 0) return result;
  QString command;
  if (ReadKeyDefaultValue(handler + QLatin1String(kOpenCommandSuffix), command) != 0) return result;
  // Everything from the placeholder on is dropped, including any arguments after it. Exec=browser
  // --new %u becomes "browser --new " followed by the URL.
  if (const qsizetype at = FindPlaceholder(command); at >= 0) command.truncate(at);
  command += u' ';
  command += url;
  return Desktop().start_command(command);
}

// Only two key shapes are answered. Exactly kHtmlKey asks for the HTML handler, and a key ending
// in the suffix names a desktop entry; "browser.desktop\shell\open\command" looks up
// "browser.desktop". Any other key, or a missing value, leaves `out` untouched.
long CHyperLink::ReadKeyDefaultValue(const QString& subkey, QString& out) {
  std::optional<QString> value;
  if (subkey == QLatin1String(kHtmlKey)) {
    value = Desktop().default_html_handler();
  } else if (subkey.endsWith(QLatin1String(kOpenCommandSuffix))) {
    value = DesktopEntryCommand(subkey.chopped(qsizetype(strlen(kOpenCommandSuffix))));
  }
  if (!value) return kNoSuchValue;
  out = *value;
  return 0;
}

QString CHyperLink::OpenErrorText(unsigned code) {
  switch (code) {
    case 0:
      return QStringLiteral("The operating system is out\nof memory or resources.");
    case 2:
      return QStringLiteral("The specified file was not found.");
    case 3:
      return QStringLiteral("The specified path was not found.");
    case 5:
      return QStringLiteral("The operating system denied\naccess to the specified file.");
    case 8:
      return QStringLiteral("There was not enough memory to complete the operation.");
    case 11:
      return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
    case 26:
      return QStringLiteral("A sharing violation occurred. ");
    case 27:
      return QStringLiteral("The filename association is\nincomplete or invalid.");
    case 28:
      return QStringLiteral(
          "The DDE transaction could not\nbe completed because the request timed out.");
    case 29:
      return QStringLiteral("The DDE transaction failed.");
    case 30:
      return QStringLiteral(
          "The DDE transaction could not\nbe completed because other DDE transactions\nwere "
          "being processed.");
    case 31:
      return QStringLiteral(
          "There is no application associated\nwith the given filename extension.");
    case 32:
      return QStringLiteral("The specified dynamic-link library was not found.");
    default:
      // A code without its own text is shown by number in the message.
      return QStringLiteral("Unknown Error (%1) occurred.").arg(code);
  }
}

void CHyperLink::ShowOpenError(unsigned code) {
  ShowMessageBox(QApplication::activeWindow(),
                 QStringLiteral("Can't open link:\n\n") + OpenErrorText(code),
                 QStringLiteral("Ferrow"), MessageIcon::kExclamation);
}

// No cursor resource is read; the call only sets the shared flag that paints the pointing hand.
void CHyperLink::LoadHandCursor() {
  HandCursorLoaded() = true;
}

bool CHyperLink::hand_cursor_loaded() {
  return HandCursorLoaded();
}

void CHyperLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(TextColour());
  // The text is drawn on one line inside the contents rectangle, in the colour TextColour picks
  // for the current state.
  painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, text());
}

bool CHyperLink::event(QEvent* event) {
  // Another link may have loaded the hand after this one was attached.
  if (event->type() == QEvent::Enter && hand_cursor_loaded() &&
      cursor().shape() != Qt::PointingHandCursor) {
    setCursor(Qt::PointingHandCursor);
  }
  // Without the capture (the link was hidden meanwhile) the pointer's leaving
  // is the only news of it.
  if (event->type() == QEvent::Leave && over_ && !captured_) {
    over_ = false;
    update();
  }
  return QLabel::event(event);
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event) {
  // The first move sets hover and grabs the mouse, so moves outside the link still arrive here. A
  // later move outside rect() ends hover and releases the grab.
  if (!over_) {
    over_ = true;
    update();
    grabMouse();
    captured_ = true;
  } else if (!rect().contains(event->position().toPoint())) {
    over_ = false;
    ReleaseCapture();
    update();
  }
  QLabel::mouseMoveEvent(event);
}

void CHyperLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  // With LinkOpenOnPress the press opens the link; otherwise the release does. Either way armed_
  // is set, so the active colour shows.
  if (link_style_ & LinkFocusOnClick) setFocus(Qt::MouseFocusReason);
  if (link_style_ & LinkOpenOnPress) FollowLink();
  armed_ = true;
  update();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release after an armed press opens the link, unless the press already opened it.
  if (event->button() == Qt::LeftButton && armed_ && !(link_style_ & LinkOpenOnPress)) {
    FollowLink();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void CHyperLink::focusInEvent(QFocusEvent* event) {
  // Gaining focus also arms the link and shows the active colour until focus leaves.
  armed_ = true;
  update();
  QLabel::focusInEvent(event);
}

void CHyperLink::focusOutEvent(QFocusEvent* event) {
  // Losing focus clears both hover and armed, and drops any grab.
  if (over_) ReleaseCapture();
  over_ = false;
  armed_ = false;
  update();
  QLabel::focusOutEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    FollowLink();
    return;
  }
  QLabel::keyPressEvent(event);
}

void CHyperLink::hideEvent(QHideEvent* event) {
  // SetLinkUrl and ApplyLinkFont hide the link for a moment, which drops the grab while over_ may
  // still be set; event() handles the Leave that follows.
  ReleaseCapture();
  QLabel::hideEvent(event);
}

void CHyperLink::ReleaseCapture() {
  // captured_ keeps this from running twice, and releaseMouse runs only while this link still
  // holds the grab.
  if (!captured_) return;
  captured_ = false;
  if (QWidget::mouseGrabber() == this) releaseMouse();
}

}  // namespace ferrow::qt
