// The attribute store: every instance owns one attribute_block of typed,
// numbered slots through which request parameters and reported values pass.
// The type and read-only flag of each number come from one constant table,
// attribute_types.
//
// The internal setters below never test the read-only flag: the library fills
// read-only attributes through them. Only the exported setters refuse.
#pragma once

#include <array>
#include <cstdint>

#include "vq.h"

namespace vq {

struct attribute_type_entry {
  int type;  // ATTR_INT, ATTR_STRING, ATTR_BOOL or ATTR_DATA
  bool read_only;
};

// Longest text, and most bytes, an attribute holds.
inline constexpr int ATTRIBUTE_MAX_LENGTH = 255;

// Indexed by attribute number; the same for every instance.
extern const std::array<attribute_type_entry, VQ_ATTRIBUTE_COUNT> attribute_types;

struct attribute_block;

constexpr bool attribute_is_valid(int attribute) {
  return attribute >= 0 && attribute < VQ_ATTRIBUTE_COUNT;
}

// A zero-filled block (every integer 0, every text and data empty), or null
// when memory runs out.
attribute_block* attribute_block_create();
// Releases the block and every copy it holds; null is allowed.
void attribute_block_destroy(attribute_block* block);

// The value of an int or bool attribute; RC_INVALID_ATTRIBUTE or
// RC_TYPE_MISMATCH otherwise.
int attr_get_int(const attribute_block* block, int attribute);
// Stores into an int attribute, or 0/1 into a bool attribute.
int attr_set_int(attribute_block* block, int attribute, int32_t value);
// The text of a string attribute ("" when empty); null for a bad number or
// another type.
const char* attr_get_string(const attribute_block* block, int attribute);
// Copies a text of 0 to 255 characters (null counts as empty); a longer text
// is refused with RC_STRING_TOO_LONG and the old value stays.
int attr_set_string(attribute_block* block, int attribute, const char* text);
// Stores text received from a server into an attribute of any type: decimal
// for int, the text for string, "Y"/"y" for bool; data stores nothing.
int attr_set_from_text(attribute_block* block, int attribute, const char* text);
// The bytes of a data attribute (null when empty) and their count in *length;
// null for a bad number or another type, with *length untouched.
const unsigned char* attr_get_data(const attribute_block* block, int attribute, int* length);
// Copies 0 to 255 bytes into a data attribute.
int attr_set_data(attribute_block* block, int attribute, const void* bytes, int length);
// 1 read-only, 0 writable, RC_INVALID_ATTRIBUTE for a bad number.
int attr_is_read_only(int attribute);

// The decimal value of a text as the standard atoi reads it (leading white
// space, optional sign, digits up to the first non-digit), except that a value
// beyond 32 bits wraps instead of being undefined. Null or no digits give 0.
int32_t decimal_from_text(const char* text);

}  // namespace vq
