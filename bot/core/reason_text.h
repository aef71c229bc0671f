// The short lower-case texts that Ferrow's status lines show for reason codes.
#ifndef FERROW_CORE_REASON_TEXT_H
#define FERROW_CORE_REASON_TEXT_H

#include <cstdint>
#include <span>

namespace ferrow {

struct ReasonEntry {
  std::int32_t code;
  const char* text;
};

// Every code that has a text, in ascending order. Codes missing here (socket
// error numbers, 428, 430, 465, 473, and any server code without a name) are
// shown as their decimal number.
std::span<const ReasonEntry> ReasonTable();

// The text for `code`, or the code in decimal when it has none. The result
// lives in one buffer shared by all calls: it stays valid until the next call.
const char* ReasonText(std::int32_t code);

}  // namespace ferrow

#endif  // FERROW_CORE_REASON_TEXT_H
