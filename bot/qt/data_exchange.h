// Dialog data exchange: copies values between a dialog's members and its
// controls, in either direction, and refuses what a field must not hold.
#ifndef FERROW_QT_DATA_EXCHANGE_H
#define FERROW_QT_DATA_EXCHANGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace ferrow::qt {

struct CDataExchange {
  QWidget* dialog;
  bool save_and_validate;  // true: controls to members; false: members to controls
  bool failed = false;     // a field was refused; the exchange stops there
};

// Each returns false when it refuses the field: the refusal's message box has
// been shown, the field has the focus, and the caller must stop the exchange.
bool DDX_Text(CDataExchange& dx, int id, std::int32_t& value);
bool DDX_Text(CDataExchange& dx, int id, std::string& value);
// Reading: refuses a text longer than `count` characters. Writing: the
// control takes no more than `count` characters.
bool DDV_MaxChars(CDataExchange& dx, int id, const std::string& value, int count);

// An integer field's text as the exchange reads it: blanks or tabs, an
// optional sign, decimal digits, blanks or tabs. Nothing for anything else,
// an empty text or a number beyond 32 bits included.
std::optional<std::int32_t> ParseIntegerField(std::string_view text);

}  // namespace ferrow::qt

#endif  // FERROW_QT_DATA_EXCHANGE_H
