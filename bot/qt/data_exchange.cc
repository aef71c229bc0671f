/*
 * Each exchange function finds its control by id through GetDlgItem and copies in the direction
 * given by save_and_validate. Refuse is the single refusal path: it shows a message, focuses the
 * field and sets dx.failed. Text fields are moved as UTF-8 between std::string and the Qt text.
 */
#include "qt/data_exchange.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "qt/dialog_template.h"
#include "qt/message_box.h"

namespace ferrow::qt {
namespace {

constexpr const char* kCaption = "Ferrow";

bool Refuse(CDataExchange& dx, QWidget* control, const QString& message) {
  ShowMessageBox(dx.dialog, message, QString::fromLatin1(kCaption), MessageIcon::kExclamation);
  if (control != nullptr) control->setFocus(Qt::OtherFocusReason);
  dx.failed = true;
  return false;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::int32_t> ParseIntegerField(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  bool negative = false;
  // At most one sign is taken, so "+-5" or "--5" stops at the second sign and is refused.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // Stopping once the value passes 2^31 keeps the 64-bit sum from overflowing on long digit
    // strings. 2147483648 itself still passes here, so "-2147483648" negates to INT32_MIN and is
    // accepted, while "2147483648" is refused by the range check below.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  // A text of only blanks or only a sign has no digits and reads as nothing.
  if (i == digits_start) return std::nullopt;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  if (i != text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool DDX_Text(CDataExchange& dx, int id, std::int32_t& value) {
  auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(dx.dialog, id));
  // A missing control is not a refusal: the member keeps its value and the exchange goes on.
  if (edit == nullptr) return true;
  if (!dx.save_and_validate) {
    edit->setText(QString::number(value));
    return true;
  }
  const std::optional<std::int32_t> read = ParseIntegerField(edit->text().toStdString());
  if (!read) return Refuse(dx, edit, QStringLiteral("Please enter an integer."));
  value = *read;
  return true;
}

bool DDX_Text(CDataExchange& dx, int id, std::string& value) {
  auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(dx.dialog, id));
  if (edit == nullptr) return true;
  if (dx.save_and_validate) {
    value = edit->text().toStdString();
  } else {
    edit->setText(QString::fromStdString(value));
  }
  return true;
}

bool DDV_MaxChars(CDataExchange& dx, int id, const std::string& value, int count) {
  auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(dx.dialog, id));
  // In the writing direction the check cannot fail; in the reading direction a missing control
  // still refuses, and Refuse leaves the focus alone.
  if (!dx.save_and_validate) {
    if (edit != nullptr) edit->setMaxLength(count);
    return true;
  }
  // Counts QString units of the decoded text, not UTF-8 bytes, so "é" counts once although it
  // takes two bytes.
  if (QString::fromStdString(value).size() <= count) return true;
  return Refuse(dx, edit, QStringLiteral("Please enter no more than %1 characters.").arg(count));
}

}  // namespace ferrow::qt
