#include "core/coordinates.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace ferrow {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view TrimStart(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  return text;
}

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The longest leading decimal number of a token: an optional sign, digits with
// an optional point, then an exponent introduced by "e" or "d" (either case)
// only when digits follow it. No digit in the mantissa reads as 0.0. Only
// decimal numbers count, so "0x10" is 0 and "inf" is nothing.
double LeadingNumber(std::string_view token) {
  std::string number;  // the same number in the form from_chars reads
  std::size_t at = 0;
  bool negative = false;
  if (at < token.size() && (token[at] == '-' || token[at] == '+')) {
    negative = token[at] == '-';
    ++at;
  }
  // Where the first significant digit stands: its power of ten is
  // leading_power, so an out-of-range result can tell overflow from underflow.
  long leading_power = 0;
  bool significant = false;
  bool mantissa_digits = false;
  long integer_digits = 0;
  while (at < token.size() && IsDigit(token[at])) {
    number += token[at];
    if (token[at] != '0' && !significant) significant = true;
    if (significant) ++integer_digits;
    mantissa_digits = true;
    ++at;
  }
  if (significant) leading_power = integer_digits - 1;
  if (at < token.size() && token[at] == '.') {
    number += '.';
    ++at;
    long fraction_position = 0;
    while (at < token.size() && IsDigit(token[at])) {
      number += token[at];
      ++fraction_position;
      if (token[at] != '0' && !significant) {
        significant = true;
        leading_power = -fraction_position;
      }
      mantissa_digits = true;
      ++at;
    }
  }
  if (!mantissa_digits || !significant) return negative ? -0.0 : 0.0;

  long exponent = 0;
  if (at < token.size() && (Lower(token[at]) == 'e' || Lower(token[at]) == 'd')) {
    std::size_t exponent_at = at + 1;
    bool exponent_negative = false;
    if (exponent_at < token.size() && (token[exponent_at] == '-' || token[exponent_at] == '+')) {
      exponent_negative = token[exponent_at] == '-';
      ++exponent_at;
    }
    if (exponent_at < token.size() && IsDigit(token[exponent_at])) {
      number += 'e';
      if (exponent_negative) number += '-';
      while (exponent_at < token.size() && IsDigit(token[exponent_at])) {
        number += token[exponent_at];
        // Saturates far beyond any double's range; only the sign matters then.
        if (exponent < 1000000) exponent = exponent * 10 + (token[exponent_at] - '0');
        ++exponent_at;
      }
      if (exponent_negative) exponent = -exponent;
    }
  }

  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = (leading_power + exponent >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

std::int32_t ScaleAndTruncate(double value, double scale) {
  const double product = value * scale;
  if (product >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (product <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(product);  // conversion truncates toward zero
}

}  // namespace

void ParseCoordinates(std::string_view text, std::int32_t& x, std::int32_t& y, std::int32_t& z,
                      std::int32_t& rotation) {
  std::string_view rest = TrimEnd(TrimStart(text));
  do {
    std::string_view token;
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
      token = rest;
      rest = {};
    } else {
      token = rest.substr(0, space);
      rest = TrimStart(rest.substr(space + 1));
    }

    if (token.empty()) continue;
    const char first = token.front();
    if (!IsDigit(first) && first != '.' && first != '-') continue;

    const double value = LeadingNumber(token);
    const char last = Lower(token.back());
    if (last == 'n') {
      z = ScaleAndTruncate(value, 1000.0);
    } else if (last == 's') {
      z = ScaleAndTruncate(value, -1000.0);
    } else if (last == 'w') {
      x = ScaleAndTruncate(value, 1000.0);
    } else if (last == 'e') {
      x = ScaleAndTruncate(value, -1000.0);
    } else if (last == 'a') {
      y = ScaleAndTruncate(value, 1000.0);
    } else if (IsDigit(last)) {
      rotation = ScaleAndTruncate(value, 10.0);
    }
  } while (!rest.empty());
}

}  // namespace ferrow
