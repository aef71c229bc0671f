/*
 * Keeps the attribute values that the exported vq_ accessors read and write. A compile-time
 * catalogue gives each attribute number a type and a read-only flag, and attribute_types is
 * derived from it. Each block holds one slot per number: ints and bools inline, texts and data as
 * heap copies it owns. The attr_ functions check only the number and type. The exported functions
 * first find the current instance's block through the library state, and for writes they refuse
 * read-only attributes.
 */
#include "core/attributes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/instance.h"
#include "core/library_state.h"

namespace vq {
namespace {

constexpr bool WRITABLE = false;
constexpr bool READ_ONLY = true;

// One catalogue row: the number it describes, its ATTR_ type and whether the exported setters
// refuse it.
struct attribute_row {
  int number;
  int type;
  bool read_only;
};

// The catalogue, one row per number. Rows without a name hold nothing the
// library reads or writes; their slots exist like every other.
constexpr attribute_row attribute_rows[] = {
    {VQ_LOGIN_NAME, ATTR_STRING, WRITABLE},
    {1, ATTR_STRING, WRITABLE},
    {VQ_LOGIN_CITIZEN, ATTR_INT, WRITABLE},
    {VQ_LOGIN_PRIVILEGE_PASSWORD, ATTR_STRING, WRITABLE},
    {4, ATTR_INT, WRITABLE},
    {VQ_LOGIN_REPLY_NAME, ATTR_STRING, READ_ONLY},
    {6, ATTR_BOOL, WRITABLE},
    {VQ_LOGIN_APPLICATION, ATTR_STRING, WRITABLE},
    {8, ATTR_STRING, WRITABLE},
    {VQ_UNIVERSE_FIELD_0, ATTR_INT, WRITABLE},
    {VQ_UNIVERSE_FIELD_1, ATTR_INT, WRITABLE},
    {VQ_UNIVERSE_FIELD_2, ATTR_INT, WRITABLE},
    {VQ_UNIVERSE_FIELD_3, ATTR_INT, WRITABLE},
    {VQ_UNIVERSE_FIELD_4, ATTR_STRING, WRITABLE},
    {VQ_UNIVERSE_FIELD_5, ATTR_BOOL, READ_ONLY},
    {VQ_UNIVERSE_FIELD_6, ATTR_INT, WRITABLE},
    {VQ_UNIVERSE_FIELD_7, ATTR_STRING, WRITABLE},
    {VQ_UNIVERSE_FIELD_8, ATTR_STRING, WRITABLE},
    {VQ_CITIZEN_NUMBER, ATTR_INT, WRITABLE},
    {VQ_CITIZEN_FIELD_0, ATTR_STRING, WRITABLE},
    {VQ_CITIZEN_FIELD_1, ATTR_STRING, WRITABLE},
    {VQ_CITIZEN_FIELD_2, ATTR_STRING, WRITABLE},
    {22, ATTR_INT, READ_ONLY},
    {VQ_CITIZEN_FIELD_3, ATTR_STRING, WRITABLE},
    {VQ_CITIZEN_FIELD_17, ATTR_INT, READ_ONLY},
    {VQ_CITIZEN_FIELD_18, ATTR_INT, WRITABLE},
    {VQ_CITIZEN_FIELD_19, ATTR_BOOL, WRITABLE},
    {VQ_CITIZEN_FIELD_20, ATTR_INT, READ_ONLY},
    {VQ_CITIZEN_FIELD_21, ATTR_INT, WRITABLE},
    {VQ_WORLD_NAME, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_0, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_1, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_2, ATTR_STRING, WRITABLE},
    {VQ_WORLD_OBJECT_PATH, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_5, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_6, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_7, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_8, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_10, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_11, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_12, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_13, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_14, ATTR_BOOL, READ_ONLY},
    {VQ_WORLD_FIELD_15, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_17, ATTR_BOOL, READ_ONLY},
    {VQ_WORLD_FIELD_18, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_19, ATTR_INT, READ_ONLY},
    {VQ_WORLD_FIELD_20, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_21, ATTR_INT, READ_ONLY},
    {VQ_WORLD_FIELD_22, ATTR_DATA, WRITABLE},
    {VQ_WORLD_FIELD_23, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_24, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_25, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_26, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_27, ATTR_BOOL, READ_ONLY},
    {VQ_WORLD_FIELD_29, ATTR_INT, WRITABLE},
    {VQ_WORLD_FIELD_30, ATTR_BOOL, READ_ONLY},
    {VQ_WORLD_FIELD_31, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_32, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_33, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_39, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_35, ATTR_BOOL, WRITABLE},
    {VQ_WORLD_FIELD_36, ATTR_STRING, WRITABLE},
    {VQ_WORLD_FIELD_37, ATTR_BOOL, READ_ONLY},
    {VQ_WORLD_FIELD_38, ATTR_STRING, WRITABLE},
    {VQ_SELF_X, ATTR_INT, WRITABLE},
    {VQ_SELF_Y, ATTR_INT, WRITABLE},
    {VQ_SELF_Z, ATTR_INT, WRITABLE},
    {VQ_SELF_ROTATION, ATTR_INT, WRITABLE},
    {VQ_SELF_CODE_1, ATTR_INT, WRITABLE},
    {VQ_SELF_CODE_2, ATTR_INT, WRITABLE},
    {VQ_AVATAR_SESSION, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_NAME, ATTR_STRING, READ_ONLY},
    {VQ_AVATAR_X, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_Y, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_Z, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_ROTATION, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_CODE_1, ATTR_INT, READ_ONLY},
    {VQ_AVATAR_CODE_2, ATTR_INT, READ_ONLY},
    {VQ_CHAT_SESSION, ATTR_INT, READ_ONLY},
    {VQ_CHAT_MESSAGE, ATTR_STRING, READ_ONLY},
    {VQ_CELL_X, ATTR_INT, READ_ONLY},
    {VQ_CELL_Z, ATTR_INT, READ_ONLY},
    {VQ_CELL_SEQUENCE, ATTR_INT, READ_ONLY},
    {VQ_CELL_SIZE, ATTR_INT, READ_ONLY},
    {VQ_OBJECT_NUMBER, ATTR_INT, WRITABLE},
    {VQ_OBJECT_X, ATTR_INT, WRITABLE},
    {VQ_OBJECT_Y, ATTR_INT, WRITABLE},
    {VQ_OBJECT_Z, ATTR_INT, WRITABLE},
    {VQ_OBJECT_ROTATION, ATTR_INT, WRITABLE},
    {VQ_OBJECT_NAME, ATTR_STRING, WRITABLE},
    {VQ_OBJECT_DESCRIPTION, ATTR_STRING, WRITABLE},
    {VQ_OBJECT_EXTRA_TEXT, ATTR_STRING, WRITABLE},
    {VQ_OBJECT_OLD_NUMBER, ATTR_INT, WRITABLE},
    {VQ_OBJECT_OLD_X, ATTR_INT, WRITABLE},
    {VQ_OBJECT_OLD_Z, ATTR_INT, WRITABLE},
    {VQ_OBJECT_OWNER, ATTR_INT, WRITABLE},
    {VQ_OBJECT_SESSION, ATTR_INT, READ_ONLY},
    {VQ_OBJECT_EXTRA_NUMBER, ATTR_INT, WRITABLE},
    {VQ_QUERY_COMPLETE, ATTR_BOOL, READ_ONLY},
    {VQ_CHAT_TYPE, ATTR_INT, READ_ONLY},
    {101, ATTR_INT, WRITABLE},
    {102, ATTR_INT, WRITABLE},
    {103, ATTR_INT, WRITABLE},
    {104, ATTR_INT, WRITABLE},
    {105, ATTR_INT, WRITABLE},
    {106, ATTR_INT, WRITABLE},
    {107, ATTR_INT, WRITABLE},
    {108, ATTR_INT, WRITABLE},
    {109, ATTR_INT, WRITABLE},
    {VQ_WORLD_LIST_NAME, ATTR_STRING, READ_ONLY},
    {VQ_WORLD_LIST_STATUS, ATTR_INT, READ_ONLY},
    {VQ_WORLD_LIST_USERS, ATTR_INT, READ_ONLY},
    {VQ_EJECT_SESSION, ATTR_INT, WRITABLE},
    {VQ_EJECT_PARAMETER, ATTR_INT, WRITABLE},
    {VQ_EJECTION_PARAMETER_1, ATTR_INT, WRITABLE},
    {VQ_EJECTION_PARAMETER_2, ATTR_INT, WRITABLE},
    {VQ_DISCONNECT_REASON, ATTR_INT, READ_ONLY},
    {118, ATTR_INT, WRITABLE},
    {VQ_NOTICE_NUMBER, ATTR_INT, READ_ONLY},
    {VQ_NOTICE_TEXT, ATTR_STRING, READ_ONLY},
    {VQ_NOTICE_SHORT_1, ATTR_INT, READ_ONLY},
    {VQ_NOTICE_VALUE, ATTR_INT, WRITABLE},
    {VQ_NOTICE_SHORT_2, ATTR_INT, WRITABLE},
    // What the universe's list entries, items, notices and replies carry.
    {VQ_ENTRY_NUMBER, ATTR_INT, READ_ONLY},
    {VQ_ENTRY_KIND, ATTR_INT, READ_ONLY},
    {VQ_ENTRY_TEXT_1, ATTR_STRING, READ_ONLY},
    {VQ_ENTRY_TEXT_2, ATTR_STRING, READ_ONLY},
    {VQ_ENTRY_MORE, ATTR_INT, READ_ONLY},
    {129, ATTR_INT, READ_ONLY},
    {VQ_ITEM_TEXT_1, ATTR_STRING, READ_ONLY},
    {VQ_ITEM_TEXT_2, ATTR_STRING, READ_ONLY},
    {VQ_ITEM_NUMBER, ATTR_INT, READ_ONLY},
    {VQ_ITEM_MORE, ATTR_INT, READ_ONLY},
    {VQ_NAMED_NOTICE_TEXT, ATTR_STRING, READ_ONLY},
    {VQ_INFO_NUMBER, ATTR_INT, READ_ONLY},
    {VQ_INFO_TEXT, ATTR_STRING, READ_ONLY},
    {VQ_INFO_VALUE_1, ATTR_INT, READ_ONLY},
    {VQ_INFO_VALUE_2, ATTR_INT, READ_ONLY},
    {VQ_INFO_VALUE_3, ATTR_INT, READ_ONLY},
    {VQ_INFO_VALUE_4, ATTR_INT, READ_ONLY},
    {141, ATTR_INT, READ_ONLY},
    {142, ATTR_INT, READ_ONLY},
    {143, ATTR_INT, READ_ONLY},
    {144, ATTR_INT, READ_ONLY},
    {145, ATTR_INT, READ_ONLY},
    {146, ATTR_INT, READ_ONLY},
    {147, ATTR_INT, READ_ONLY},
    {148, ATTR_INT, READ_ONLY},
    {149, ATTR_INT, READ_ONLY},
    {150, ATTR_INT, READ_ONLY},
    {151, ATTR_INT, READ_ONLY},
    {VQ_TEXT_REPLY, ATTR_STRING, READ_ONLY},
};

static_assert(std::size(attribute_rows) == VQ_ATTRIBUTE_COUNT, "one row per attribute number");

// Together with the size check above, this lets attribute_types be indexed directly by number.
// Adding, removing or reordering a row breaks the build until the numbers line up again.
constexpr bool attribute_rows_in_number_order() {
  for (int number = 0; number < VQ_ATTRIBUTE_COUNT; ++number) {
    if (attribute_rows[number].number != number) return false;
  }
  return true;
}
static_assert(attribute_rows_in_number_order(), "row i of the catalogue describes attribute i");

// Keeps only what the accessors consult, type and read-only flag, indexed by attribute number.
constexpr std::array<attribute_type_entry, VQ_ATTRIBUTE_COUNT> make_attribute_types() {
  std::array<attribute_type_entry, VQ_ATTRIBUTE_COUNT> table{};
  for (int number = 0; number < VQ_ATTRIBUTE_COUNT; ++number) {
    table[number] = {attribute_rows[number].type, attribute_rows[number].read_only};
  }
  return table;
}

// Given back for a string slot with no copy, so a valid string attribute never reads as null.
const char empty_text[] = "";

}  // namespace

constexpr std::array<attribute_type_entry, VQ_ATTRIBUTE_COUNT> attribute_types =
    make_attribute_types();

// One slot per attribute number. Int and bool values live in `value`; texts
// and data in a heap copy owned by the block, null when empty (a stored text
// has 1 to 255 characters, stored data 1 to 255 bytes).
struct attribute_slot {
  // Ints as stored; bools as 0 or 1, because both setters map any true value to 1.
  int32_t value;
  int32_t length;  // ATTR_DATA: bytes in the copy
  // Freed by the next set of the same attribute and by attribute_block_destroy. Texts end in a
  // terminator; data does not.
  char* copy;
};

struct attribute_block {
  attribute_slot slots[VQ_ATTRIBUTE_COUNT];
};

// Value-initialised, so every slot starts at 0 with no copy. Returns null when memory runs out.
attribute_block* attribute_block_create() { return new (std::nothrow) attribute_block{}; }

// Accepts null. free ignores the slots that have no copy.
void attribute_block_destroy(attribute_block* block) {
  if (block == nullptr) return;
  for (attribute_slot& slot : block->slots) std::free(slot.copy);
  delete block;
}

// Bools share this path and read as 0 or 1. Strings and data give RC_TYPE_MISMATCH.
int attr_get_int(const attribute_block* block, int attribute) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  int type = attribute_types[attribute].type;
  if (type != ATTR_INT && type != ATTR_BOOL) return RC_TYPE_MISMATCH;
  return block->slots[attribute].value;
}

// There is no read-only check here; that is check_application_write's job. A direct caller can
// therefore fill read-only attributes.
int attr_set_int(attribute_block* block, int attribute, int32_t value) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  switch (attribute_types[attribute].type) {
    case ATTR_BOOL:
      // Any nonzero value becomes 1: both 7 and -1 store 1.
      block->slots[attribute].value = value != 0 ? 1 : 0;
      return RC_SUCCESS;
    case ATTR_INT:
      block->slots[attribute].value = value;
      return RC_SUCCESS;
    default:
      return RC_TYPE_MISMATCH;
  }
}

// The pointer is into the slot's copy. It stays valid until that attribute is set again or its
// block is destroyed.
const char* attr_get_string(const attribute_block* block, int attribute) {
  if (!attribute_is_valid(attribute) || attribute_types[attribute].type != ATTR_STRING) {
    return nullptr;
  }
  const char* copy = block->slots[attribute].copy;
  return copy != nullptr ? copy : empty_text;
}

// A null or empty text empties the attribute: the old copy is freed, copy stays null, and a later
// read gives "".
int attr_set_string(attribute_block* block, int attribute, const char* text) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  if (attribute_types[attribute].type != ATTR_STRING) return RC_TYPE_MISMATCH;
  // Measure no further than one past the limit: the text may be huge.
  size_t length = text != nullptr ? strnlen(text, ATTRIBUTE_MAX_LENGTH + 1) : 0;
  // Example: with a limit of N, a text of N+5 characters measures N+1 and is refused here, leaving
  // the stored value untouched.
  if (length > ATTRIBUTE_MAX_LENGTH) return RC_STRING_TOO_LONG;
  char* copy = nullptr;
  if (length > 0) {
    // Copy before freeing the old value, so that running out of memory
    // leaves the attribute as it was.
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return RC_OUT_OF_MEMORY;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  attribute_slot& slot = block->slots[attribute];
  // length is left alone, since a string's end is found by its terminator.
  std::free(slot.copy);
  slot.copy = copy;
  return RC_SUCCESS;
}

// Works like atoi. It skips spaces and tab to carriage return, takes one optional sign, then reads
// digits up to the first non-digit. No digits give 0. Example: "  -12ab" gives -12.
int32_t decimal_from_text(const char* text) {
  if (text == nullptr) return 0;
  const char* next = text;
  while (*next == ' ' || (*next >= '\t' && *next <= '\r')) ++next;
  bool negative = false;
  if (*next == '+' || *next == '-') negative = *next++ == '-';
  // Unsigned arithmetic wraps where atoi's overflow would be undefined.
  uint32_t magnitude = 0;
  while (*next >= '0' && *next <= '9') magnitude = magnitude * 10 + uint32_t(*next++ - '0');
  // "4294967297" wraps to 1. "-2147483648" gives magnitude 2147483648, whose unsigned negation
  // cast to int32_t is INT32_MIN.
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

// Converts by the attribute's type. Like attr_set_int, it ignores the read-only flag.
int attr_set_from_text(attribute_block* block, int attribute, const char* text) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  switch (attribute_types[attribute].type) {
    case ATTR_INT:
      block->slots[attribute].value = decimal_from_text(text);
      return RC_SUCCESS;
    case ATTR_STRING:
      return attr_set_string(block, attribute, text);
    case ATTR_BOOL:
      // Only a first letter Y or y counts as true: "yes" gives 1, while "true", "1" and null give
      // 0.
      block->slots[attribute].value = text != nullptr && (text[0] == 'Y' || text[0] == 'y');
      return RC_SUCCESS;
    // Data attributes take no text form: the slot is left as it was and the call still reports
    // RC_SUCCESS.
    default:
      return RC_SUCCESS;
  }
}

// length must point to writable storage; it is written only when the attribute is valid data. Data
// never set gives length 0 and a null pointer.
const unsigned char* attr_get_data(const attribute_block* block, int attribute, int* length) {
  if (!attribute_is_valid(attribute) || attribute_types[attribute].type != ATTR_DATA) {
    return nullptr;
  }
  const attribute_slot& slot = block->slots[attribute];
  *length = slot.length;
  return reinterpret_cast<const unsigned char*>(slot.copy);
}

// Zero length clears the attribute and allows null bytes. Otherwise exactly length bytes are
// copied, without a terminator, before the old copy is freed, so a failed allocation leaves the
// slot unchanged.
int attr_set_data(attribute_block* block, int attribute, const void* bytes, int length) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  if (attribute_types[attribute].type != ATTR_DATA) return RC_TYPE_MISMATCH;
  // Negative lengths are reported the same way as lengths past the limit.
  if (length < 0 || length > ATTRIBUTE_MAX_LENGTH) return RC_STRING_TOO_LONG;
  if (length > 0 && bytes == nullptr) return RC_NULL_POINTER;
  char* copy = nullptr;
  if (length > 0) {
    copy = static_cast<char*>(std::malloc(length));
    if (copy == nullptr) return RC_OUT_OF_MEMORY;
    std::memcpy(copy, bytes, length);
  }
  attribute_slot& slot = block->slots[attribute];
  std::free(slot.copy);
  slot.copy = copy;
  slot.length = length;
  return RC_SUCCESS;
}

// Reads only the catalogue, so it needs no library or instance. Returns 1, 0 or
// RC_INVALID_ATTRIBUTE.
int attr_is_read_only(int attribute) {
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  return attribute_types[attribute].read_only ? 1 : 0;
}

namespace {

// The block of the current instance, or null with the reason in *failure.
attribute_block* current_attributes(int* failure) {
  // An uninitialised library is reported before any instance is looked at.
  if (!library.initialised) {
    *failure = RC_NOT_INITIALIZED;
    return nullptr;
  }
  if (library.current_instance == nullptr) {
    *failure = RC_NO_INSTANCE;
    return nullptr;
  }
  return library.current_instance->attributes;
}

// The checks every exported setter makes, in their order; 0 lets it store.
int check_application_write(int attribute, attribute_block** block) {
  // The type is checked by the setter afterwards. So a read-only attribute of the wrong type
  // reports RC_READ_ONLY, not RC_TYPE_MISMATCH.
  int failure = RC_SUCCESS;
  *block = current_attributes(&failure);
  if (*block == nullptr) return failure;
  if (!attribute_is_valid(attribute)) return RC_INVALID_ATTRIBUTE;
  // Example: vq_int_set(VQ_AVATAR_X, 5) stops here with RC_READ_ONLY. vq_int_set(VQ_OBJECT_NAME,
  // 5) passes, and attr_set_int then returns RC_TYPE_MISMATCH.
  if (attribute_types[attribute].read_only) return RC_READ_ONLY;
  return RC_SUCCESS;
}

}  // namespace
}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_int(int attribute) {
  int failure = RC_SUCCESS;
  attribute_block* block = current_attributes(&failure);
  // Without a library or instance, the failure code is returned in place of a value.
  return block != nullptr ? attr_get_int(block, attribute) : failure;
}

// Makes no type distinction: a bool reads 0 or 1, and an int attribute reads its plain value.
extern "C" VQ_API int vq_bool(int attribute) { return vq_int(attribute); }

extern "C" VQ_API int vq_int_set(int attribute, int value) {
  attribute_block* block = nullptr;
  int check = check_application_write(attribute, &block);
  return check != RC_SUCCESS ? check : attr_set_int(block, attribute, value);
}

// Identical to vq_int_set: on an int attribute 7 stays 7, and on a bool it becomes 1.
extern "C" VQ_API int vq_bool_set(int attribute, int value) { return vq_int_set(attribute, value); }

extern "C" VQ_API const char* vq_string(int attribute) {
  int failure = RC_SUCCESS;
  attribute_block* block = current_attributes(&failure);
  // Null when there is no library or instance, or for an invalid or non-string number. An unset
  // string gives "".
  return block != nullptr ? attr_get_string(block, attribute) : nullptr;
}

// A null text passes the checks and empties the attribute.
extern "C" VQ_API int vq_string_set(int attribute, const char* text) {
  attribute_block* block = nullptr;
  int check = check_application_write(attribute, &block);
  return check != RC_SUCCESS ? check : attr_set_string(block, attribute, text);
}
