// Dialog templates: each dialog is a table of controls placed in dialog
// units, which scale with the dialog's font so that a layout drawn for one
// font keeps its proportions with another.
#ifndef FERROW_QT_DIALOG_TEMPLATE_H
#define FERROW_QT_DIALOG_TEMPLATE_H

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <span>

class QWidget;

namespace ferrow::qt {

// Controls without an id of their own (labels, group boxes, pictures).
constexpr int kNoControlId = -1;

enum class ControlKind { kEdit, kButton, kStatic, kGroupBox, kPicture };

// Style bits of a control, as far as the program relies on them.
enum ControlStyle : unsigned {
  kTabStop = 0x0001,
  kNumber = 0x0002,          // edit: digits only
  kPassword = 0x0004,        // edit: characters hidden
  kMultiLine = 0x0008,       // edit: several lines, word-wrapped
  kReadOnly = 0x0010,        // edit
  kVerticalScroll = 0x0020,  // edit: a vertical scroll bar
  kDefaultButton = 0x0040,   // button: pressed by Enter
  kCentre = 0x0080,          // static: text centred
  kRight = 0x0100,           // static: text aligned right
  kCentreImage = 0x0200,     // static: text centred vertically
  kBorder = 0x0400,          // a sunken border
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;         // for a picture: the resource path of its image
  int x, y, width, height;  // dialog units
  unsigned style;
};

struct DialogTemplate {
  int id;
  int width, height;  // dialog units
  const char* caption;
  const char* font_name;
  int point_size;
  std::span<const ControlTemplate> controls;
};

// The template's font. Where its face is missing, the desktop's sans-serif
// face stands in at the same size.
QFont DialogFont(const DialogTemplate& dialog);

// Pixels per 4 horizontal and per 8 vertical dialog units: the average width
// of the Latin letters and the height of the font.
QSize DialogBaseUnits(const QFont& font);

// A rectangle in dialog units, in pixels, each edge rounded to the nearest
// pixel.
QRect DialogUnitsToPixels(const QRect& units, const QSize& base_units);

// Creates the template's controls on `client` in template order (which makes
// it the tab order), places them, and sizes `client` to the dialog. Texts can
// be replaced per control id through `text_for`, for texts that are settings.
void CreateDialogControls(QWidget* client, const DialogTemplate& dialog,
                          QString (*text_for)(int id) = nullptr);

// The control with `id` among `dialog`'s descendants, or null.
QWidget* GetDlgItem(const QWidget* dialog, int id);

// The id a control was created with, or kNoControlId.
int ControlId(const QWidget* control);
// Gives `control` an id, for a control that takes another's place.
void SetControlId(QWidget* control, int id);

}  // namespace ferrow::qt

#endif  // FERROW_QT_DIALOG_TEMPLATE_H
