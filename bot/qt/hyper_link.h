// A static text that works as a link to a web page: underlined and coloured,
// a pointing hand over it, the URL as its tooltip; a click or the space bar
// opens the URL in the user's browser, and a message box names the reason
// when nothing can open it.
#ifndef FERROW_QT_HYPER_LINK_H
#define FERROW_QT_HYPER_LINK_H

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

namespace ferrow::qt {

// How a link reaches the desktop. Each member may be replaced, so that tests
// see the commands a link would start without starting anything.
struct LinkDesktop {
  // The desktop's own opener for URLs. True when it took the URL.
  std::function<bool(const QString& url)> open_url;
  // The desktop entry of the default handler of HTML documents (the name
  // `xdg-mime query default text/html` prints), or nothing.
  std::function<std::optional<QString>()> default_html_handler;
  // Starts a command line without a shell; its first word is the program.
  // Returns a number above 32 when the program started, else an error code.
  std::function<unsigned(const QString& command_line)> start_command;
};

class CHyperLink : public QLabel {
 public:
  // Link style bits.
  static constexpr unsigned LinkUnderline = 0x01;
  static constexpr unsigned LinkHoverColour = 0x02;
  static constexpr unsigned LinkAutoSize = 0x04;
  static constexpr unsigned LinkOpenOnPress = 0x08;
  static constexpr unsigned LinkFocusOnClick = 0x10;
  static constexpr unsigned LinkNoHandCursor = 0x20;
  static constexpr unsigned LinkNoActiveColour = 0x40;

  // Text colours shared by every link.
  static constexpr QRgb kLinkColour = 0x0000FF;
  static constexpr QRgb kActiveColour = 0x008080;
  static constexpr QRgb kVisitedColour = 0x800080;
  static constexpr QRgb kHoverColour = 0xFF0000;

  // Results of OpenUrl: above 32 means the URL was opened.
  static constexpr unsigned kOpened = 33;
  static constexpr unsigned kNoAssociation = 31;
  static constexpr unsigned kFileNotFound = 2;

  // Show command of OpenUrl: the browser's window shown normally.
  static constexpr int kShowNormal = 5;

  CHyperLink();
  ~CHyperLink() override;

  void SetLinkUrl(const QString& url);
  const QString& url() const { return url_; }

  // Removes the bits of `remove` and adds those of `add`; false, with nothing
  // changed, when the two share a bit. With `apply` the attached control
  // shows the change at once.
  bool ChangeLinkStyle(unsigned remove, unsigned add, bool apply);
  unsigned link_style() const { return link_style_; }

  void ApplyLinkFont(const QFont& font);
  // With LinkAutoSize, resizes the control to its text in its own font.
  void FitToText();
  // Opens the URL; on failure beeps and shows why.
  void FollowLink();

  // Takes the place of the dialog's static control `id`: its position, text,
  // alignment and font. Does nothing when already attached.
  bool SubclassDlgItem(int id, QWidget* dialog);
  bool attached() const { return attached_; }

  // The colour the text is painted in now.
  QColor TextColour() const;
  bool armed() const { return armed_; }
  bool over() const { return over_; }
  bool visited() const { return visited_; }

  // Class-wide operations.
  static unsigned OpenUrl(const QString& url, int show);
  static void ShowOpenError(unsigned code);
  // The text ShowOpenError shows for `code`.
  static QString OpenErrorText(unsigned code);
  // The default value of a key of the desktop's file associations: ".htm" is
  // the desktop entry of the default HTML handler, "ENTRY\shell\open\command"
  // that entry's command line. Returns 0, or 2 when there is no such value.
  static long ReadKeyDefaultValue(const QString& subkey, QString& out);
  static void LoadHandCursor();
  static bool hand_cursor_loaded();

  // Replaces the desktop services (members left empty keep the real ones)
  // and returns those in place before.
  static LinkDesktop SetLinkDesktop(LinkDesktop desktop);

 protected:
  // The attach processing: text and URL, own font, size, cursor, tooltip.
  void PreSubclassWindow();

  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ReleaseCapture();

  bool armed_ = false;
  bool over_ = false;
  bool visited_ = false;
  unsigned link_style_ = LinkUnderline | LinkAutoSize | LinkFocusOnClick;
  QString url_;
  std::optional<QFont> font_;
  bool attached_ = false;
  bool captured_ = false;
};

}  // namespace ferrow::qt

#endif  // FERROW_QT_HYPER_LINK_H
