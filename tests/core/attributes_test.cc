// The attribute store: the catalogue, the internal operations on a block, and
// the exported accessors on the current instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/attributes.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "vq.h"

namespace vq {
namespace {

// Lets unique_ptr call attribute_block_destroy, so each test frees its block even when an ASSERT
// returns early.
struct BlockDeleter {
  void operator()(attribute_block* block) const { attribute_block_destroy(block); }
};
using Block = std::unique_ptr<attribute_block, BlockDeleter>;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a null block still fails the test.
Block new_block() {
  Block block(attribute_block_create());
  EXPECT_NE(block, nullptr);
  return block;
}

// attribute_types is indexed directly by attribute number; attr_is_read_only answers 1 or 0 inside
// [0, VQ_ATTRIBUTE_COUNT) and RC_INVALID_ATTRIBUTE at either end outside it, as the last two
// checks show.
TEST(AttributeCatalogue, TypesAndFlagsOfRepresentativeNumbers) {
  struct Row {
    int number;
    int type;
    bool read_only;
  };
  const Row rows[] = {
      {VQ_LOGIN_NAME, ATTR_STRING, false},        {VQ_LOGIN_CITIZEN, ATTR_INT, false},
      {VQ_LOGIN_REPLY_NAME, ATTR_STRING, true},   {VQ_UNIVERSE_FIELD_5, ATTR_BOOL, true},
      {22, ATTR_INT, true},                       {VQ_CITIZEN_FIELD_19, ATTR_BOOL, false},
      {VQ_WORLD_FIELD_22, ATTR_DATA, false},      {VQ_WORLD_FIELD_39, ATTR_BOOL, false},
      {VQ_WORLD_FIELD_37, ATTR_BOOL, true},       {VQ_AVATAR_NAME, ATTR_STRING, true},
      {VQ_QUERY_COMPLETE, ATTR_BOOL, true},       {VQ_DISCONNECT_REASON, ATTR_INT, true},
      {VQ_NOTICE_VALUE, ATTR_INT, false},         {VQ_NOTICE_SHORT_2, ATTR_INT, false},
      {VQ_ENTRY_TEXT_1, ATTR_STRING, true},       {VQ_ITEM_MORE, ATTR_INT, true},
      {VQ_INFO_VALUE_4, ATTR_INT, true},          {VQ_TEXT_REPLY, ATTR_STRING, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(attribute_types[row.number].type, row.type) << row.number;
    EXPECT_EQ(attr_is_read_only(row.number), row.read_only ? 1 : 0) << row.number;
  }
  EXPECT_EQ(attr_is_read_only(-1), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(attr_is_read_only(VQ_ATTRIBUTE_COUNT), RC_INVALID_ATTRIBUTE);
}

// The switch covers each of the four types: ints and bools start at 0, strings at a non-null empty
// text, data at null with length 0.
TEST(AttributeBlock, NewBlockIsEmpty) {
  Block block = new_block();
  for (int number = 0; number < VQ_ATTRIBUTE_COUNT; ++number) {
    switch (attribute_types[number].type) {
      case ATTR_INT:
      case ATTR_BOOL:
        EXPECT_EQ(attr_get_int(block.get(), number), 0) << number;
        break;
      case ATTR_STRING:
        ASSERT_NE(attr_get_string(block.get(), number), nullptr) << number;
        EXPECT_STREQ(attr_get_string(block.get(), number), "") << number;
        break;
      case ATTR_DATA: {
        // Starting at -1 shows the getter really writes the length of an empty data value.
        int length = -1;
        EXPECT_EQ(attr_get_data(block.get(), number, &length), nullptr);
        EXPECT_EQ(length, 0);
        break;
      }
    }
  }
}

// A number outside the range gives RC_INVALID_ATTRIBUTE and the wrong type gives RC_TYPE_MISMATCH;
// int getters return the code in place of a value, string and data getters return null instead.
TEST(AttributeBlock, WrongNumberOrTypeIsRefused) {
  Block block = new_block();
  EXPECT_EQ(attr_get_int(block.get(), -1), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(attr_get_int(block.get(), VQ_ATTRIBUTE_COUNT), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(attr_get_int(block.get(), VQ_LOGIN_NAME), RC_TYPE_MISMATCH);
  EXPECT_EQ(attr_get_int(block.get(), VQ_WORLD_FIELD_22), RC_TYPE_MISMATCH);
  EXPECT_EQ(attr_set_int(block.get(), VQ_LOGIN_NAME, 1), RC_TYPE_MISMATCH);
  EXPECT_EQ(attr_set_int(block.get(), VQ_ATTRIBUTE_COUNT, 1), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(attr_set_string(block.get(), VQ_LOGIN_CITIZEN, "x"), RC_TYPE_MISMATCH);
  EXPECT_EQ(attr_set_string(block.get(), -5, "x"), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(attr_get_string(block.get(), VQ_LOGIN_CITIZEN), nullptr);
  EXPECT_EQ(attr_get_string(block.get(), VQ_ATTRIBUTE_COUNT), nullptr);
  EXPECT_EQ(attr_set_data(block.get(), VQ_LOGIN_NAME, "x", 1), RC_TYPE_MISMATCH);
  // 77 is a marker: a refused data read leaves the caller's length unwritten.
  int length = 77;
  EXPECT_EQ(attr_get_data(block.get(), VQ_LOGIN_NAME, &length), nullptr);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(attr_set_from_text(block.get(), VQ_ATTRIBUTE_COUNT, "1"), RC_INVALID_ATTRIBUTE);
}

// A bool keeps only 0 or 1, so 7 reads back as 1, while an int keeps -7. VQ_QUERY_COMPLETE is
// read-only to the exported setters, yet the block-level setter writes it.
TEST(AttributeBlock, BoolStoresZeroOrOne) {
  Block block = new_block();
  ASSERT_EQ(attr_set_int(block.get(), VQ_QUERY_COMPLETE, 7), RC_SUCCESS);
  EXPECT_EQ(attr_get_int(block.get(), VQ_QUERY_COMPLETE), 1);
  ASSERT_EQ(attr_set_int(block.get(), VQ_QUERY_COMPLETE, 0), RC_SUCCESS);
  EXPECT_EQ(attr_get_int(block.get(), VQ_QUERY_COMPLETE), 0);
  ASSERT_EQ(attr_set_int(block.get(), VQ_OBJECT_X, -7), RC_SUCCESS);
  EXPECT_EQ(attr_get_int(block.get(), VQ_OBJECT_X), -7);
}

// Texts up to 255 characters are stored; 256 gives RC_STRING_TOO_LONG and keeps the previous
// value.
TEST(AttributeBlock, TextLengthLimits) {
  Block block = new_block();
  const std::string longest(255, 'a');
  const std::string too_long(256, 'b');
  ASSERT_EQ(attr_set_string(block.get(), VQ_OBJECT_NAME, longest.c_str()), RC_SUCCESS);
  EXPECT_EQ(attr_get_string(block.get(), VQ_OBJECT_NAME), longest);
  EXPECT_EQ(attr_set_string(block.get(), VQ_OBJECT_NAME, too_long.c_str()), RC_STRING_TOO_LONG);
  EXPECT_EQ(attr_get_string(block.get(), VQ_OBJECT_NAME), longest);

  // Setting "x" first makes the clearing visible: both null and "" leave an empty text.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(attr_set_string(block.get(), VQ_OBJECT_NAME, "x"), RC_SUCCESS);
    EXPECT_EQ(attr_set_string(block.get(), VQ_OBJECT_NAME, empty), RC_SUCCESS);
    EXPECT_STREQ(attr_get_string(block.get(), VQ_OBJECT_NAME), "");
  }
}

// Changing the caller's buffer after the set leaves the stored text as it was, so the block keeps
// its own copy.
TEST(AttributeBlock, TextIsCopied) {
  Block block = new_block();
  char text[] = "tree01.rwx";
  ASSERT_EQ(attr_set_string(block.get(), VQ_OBJECT_NAME, text), RC_SUCCESS);
  text[0] = 'X';
  EXPECT_STREQ(attr_get_string(block.get(), VQ_OBJECT_NAME), "tree01.rwx");
}

// Data up to 255 bytes is stored; 256 and a negative length give RC_STRING_TOO_LONG. Bytes 0 to
// 255 make stored[254] equal 254, so the copy's content is checked, and a null, 0 set clears back
// to null with length 0.
TEST(AttributeBlock, DataLimitsAndCopies) {
  Block block = new_block();
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(attr_set_data(block.get(), VQ_WORLD_FIELD_22, bytes, 255), RC_SUCCESS);
  EXPECT_EQ(attr_set_data(block.get(), VQ_WORLD_FIELD_22, bytes, 256), RC_STRING_TOO_LONG);
  EXPECT_EQ(attr_set_data(block.get(), VQ_WORLD_FIELD_22, bytes, -1), RC_STRING_TOO_LONG);
  int length = 0;
  const unsigned char* stored = attr_get_data(block.get(), VQ_WORLD_FIELD_22, &length);
  ASSERT_EQ(length, 255);
  EXPECT_EQ(stored[254], 254);
  ASSERT_EQ(attr_set_data(block.get(), VQ_WORLD_FIELD_22, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(attr_get_data(block.get(), VQ_WORLD_FIELD_22, &length), nullptr);
  EXPECT_EQ(length, 0);
}

// Ints read leading whitespace, an optional sign and digits up to the first other character, 0
// when there are none or the text is null; 4294967297 is 2^32 + 1 and wraps to 1. Bools become 1
// only when the first character is y or Y, so " y" is 0.
TEST(AttributeBlock, ReceivedTextIntoEachType) {
  struct Case {
    int attribute;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {VQ_OBJECT_X, "12abc", 12},
      {VQ_OBJECT_X, "  -45", -45},
      {VQ_OBJECT_X, "+7", 7},
      {VQ_OBJECT_X, "\t\n 3 4", 3},
      {VQ_OBJECT_X, "abc", 0},
      {VQ_OBJECT_X, "", 0},
      {VQ_OBJECT_X, nullptr, 0},
      {VQ_OBJECT_X, "2147483647", 2147483647},
      {VQ_OBJECT_X, "-2147483648", INT32_MIN},
      {VQ_OBJECT_X, "4294967297", 1},  // wraps instead of undefined overflow
      {VQ_QUERY_COMPLETE, "yes", 1},
      {VQ_QUERY_COMPLETE, "Y", 1},
      {VQ_QUERY_COMPLETE, "No", 0},
      {VQ_QUERY_COMPLETE, " y", 0},
      {VQ_QUERY_COMPLETE, "", 0},
      {VQ_QUERY_COMPLETE, nullptr, 0},
  };
  Block block = new_block();
  for (const Case& c : cases) {
    // Priming with 99 each time shows that a result of 0 was written by the parse and is not left
    // over.
    ASSERT_EQ(attr_set_int(block.get(), c.attribute, 99), RC_SUCCESS);
    EXPECT_EQ(attr_set_from_text(block.get(), c.attribute, c.text), RC_SUCCESS);
    EXPECT_EQ(attr_get_int(block.get(), c.attribute), c.expected)
        << c.attribute << " '" << (c.text ? c.text : "(null)") << "'";
  }
  // VQ_CHAT_MESSAGE is refused as read-only by vq_string_set, but the block-level text setter
  // writes it.
  EXPECT_EQ(attr_set_from_text(block.get(), VQ_CHAT_MESSAGE, "hello"), RC_SUCCESS);
  EXPECT_STREQ(attr_get_string(block.get(), VQ_CHAT_MESSAGE), "hello");
  // Data attributes take nothing from text.
  EXPECT_EQ(attr_set_from_text(block.get(), VQ_WORLD_FIELD_22, "abc"), RC_SUCCESS);
  int length = 0;
  EXPECT_EQ(attr_get_data(block.get(), VQ_WORLD_FIELD_22, &length), nullptr);
}

// The exported accessors act on the current instance of an initialised library.
class ExportedAccessorTest : public ::testing::Test {
 protected:
  // vq_init(13) must succeed, then a new instance is linked, which makes it the current one the
  // vq_ accessors act on.
  void SetUp() override {
    ASSERT_EQ(vq_init(13), RC_SUCCESS);
    instance* created = instance_create();
    ASSERT_NE(created, nullptr);
    instance_link(created);
  }
  // vq_term destroys every instance, including any a test created and linked, so nothing is freed
  // by hand.
  void TearDown() override { vq_term(); }
};

// With no current instance, int-returning accessors give RC_NO_INSTANCE and vq_string gives null.
TEST_F(ExportedAccessorTest, WithoutInstanceEveryAccessorAnswersNoInstance) {
  instance_destroy_current();
  ASSERT_EQ(library.current_instance, nullptr);
  EXPECT_EQ(vq_int(VQ_OBJECT_X), RC_NO_INSTANCE);
  EXPECT_EQ(vq_bool(VQ_QUERY_COMPLETE), RC_NO_INSTANCE);
  EXPECT_EQ(vq_int_set(VQ_OBJECT_X, 1), RC_NO_INSTANCE);
  EXPECT_EQ(vq_bool_set(VQ_CITIZEN_FIELD_19, 1), RC_NO_INSTANCE);
  EXPECT_EQ(vq_string_set(VQ_OBJECT_NAME, "x"), RC_NO_INSTANCE);
  EXPECT_EQ(vq_string(VQ_OBJECT_NAME), nullptr);
}

// The read-only check comes before the type check: VQ_AVATAR_NAME is a string, yet the int setter
// answers RC_READ_ONLY, not RC_TYPE_MISMATCH.
TEST_F(ExportedAccessorTest, SetterChecksInOrder) {
  struct Case {
    const char* what;
    int result;
    int expected;
  };
  // Each call runs as the array is built, in the order listed, against the instance linked in
  // SetUp.
  const Case cases[] = {
      {"int below range", vq_int_set(-1, 1), RC_INVALID_ATTRIBUTE},
      {"int above range", vq_int_set(VQ_ATTRIBUTE_COUNT, 1), RC_INVALID_ATTRIBUTE},
      {"int read-only", vq_int_set(VQ_AVATAR_X, 1), RC_READ_ONLY},
      {"read-only string as int", vq_int_set(VQ_AVATAR_NAME, 1), RC_READ_ONLY},
      {"int on string", vq_int_set(VQ_OBJECT_NAME, 1), RC_TYPE_MISMATCH},
      {"int on data", vq_int_set(VQ_WORLD_FIELD_22, 1), RC_TYPE_MISMATCH},
      {"bool read-only", vq_bool_set(VQ_QUERY_COMPLETE, 1), RC_READ_ONLY},
      {"string read-only", vq_string_set(VQ_CHAT_MESSAGE, "x"), RC_READ_ONLY},
      {"string on int", vq_string_set(VQ_OBJECT_X, "1"), RC_TYPE_MISMATCH},
      {"string out of range", vq_string_set(200, "x"), RC_INVALID_ATTRIBUTE},
      {"universe reply text", vq_string_set(VQ_TEXT_REPLY, "x"), RC_READ_ONLY},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

// Whether 0 or 1 is forced depends on the attribute's type, not the setter: 5 through the int
// setter on a bool reads 1, while 9 through the bool setter on an int stays 9.
TEST_F(ExportedAccessorTest, GettersOnEveryKindOfAttribute) {
  ASSERT_EQ(vq_int_set(VQ_OBJECT_X, 7), RC_SUCCESS);
  EXPECT_EQ(vq_int(VQ_OBJECT_X), 7);
  ASSERT_EQ(vq_bool_set(VQ_CITIZEN_FIELD_19, 7), RC_SUCCESS);
  EXPECT_EQ(vq_bool(VQ_CITIZEN_FIELD_19), 1);
  ASSERT_EQ(vq_int_set(VQ_CITIZEN_FIELD_19, 5), RC_SUCCESS);
  EXPECT_EQ(vq_int(VQ_CITIZEN_FIELD_19), 1);
  // A bool setter on an int attribute stores the int: the type decides.
  ASSERT_EQ(vq_bool_set(VQ_OBJECT_X, 9), RC_SUCCESS);
  EXPECT_EQ(vq_int(VQ_OBJECT_X), 9);

  EXPECT_EQ(vq_int(VQ_WORLD_FIELD_22), RC_TYPE_MISMATCH);
  EXPECT_EQ(vq_int(VQ_OBJECT_NAME), RC_TYPE_MISMATCH);
  EXPECT_EQ(vq_int(-1), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(vq_int(VQ_ATTRIBUTE_COUNT), RC_INVALID_ATTRIBUTE);
  // The universe's extra values are readable (0 until a message sets them).
  EXPECT_EQ(vq_int(VQ_ENTRY_NUMBER), 0);
  EXPECT_STREQ(vq_string(VQ_TEXT_REPLY), "");

  EXPECT_STREQ(vq_string(VQ_OBJECT_NAME), "");
  EXPECT_EQ(vq_string(VQ_OBJECT_X), nullptr);
  EXPECT_EQ(vq_string(VQ_ATTRIBUTE_COUNT), nullptr);
}

// The exported setter keeps the 255-character limit and the old value on refusal; null clears to
// an empty text.
TEST_F(ExportedAccessorTest, TextLimitKeepsTheOldValue) {
  const std::string longest(255, 'n');
  ASSERT_EQ(vq_string_set(VQ_LOGIN_NAME, longest.c_str()), RC_SUCCESS);
  EXPECT_EQ(vq_string(VQ_LOGIN_NAME), longest);
  EXPECT_EQ(vq_string_set(VQ_LOGIN_NAME, std::string(256, 'x').c_str()), RC_STRING_TOO_LONG);
  EXPECT_EQ(vq_string(VQ_LOGIN_NAME), longest);
  EXPECT_EQ(vq_string_set(VQ_LOGIN_NAME, nullptr), RC_SUCCESS);
  EXPECT_STREQ(vq_string(VQ_LOGIN_NAME), "");
}

// Linking a second instance makes it current with its own empty login name; assigning
// library.current_instance switches back, and the first instance's "first" is still there.
TEST_F(ExportedAccessorTest, EachInstanceHasItsOwnAttributes) {
  ASSERT_EQ(vq_string_set(VQ_LOGIN_NAME, "first"), RC_SUCCESS);
  instance* first = library.current_instance;
  instance* second = instance_create();
  ASSERT_NE(second, nullptr);
  instance_link(second);
  EXPECT_STREQ(vq_string(VQ_LOGIN_NAME), "");
  ASSERT_EQ(vq_string_set(VQ_LOGIN_NAME, "second"), RC_SUCCESS);
  library.current_instance = first;
  EXPECT_STREQ(vq_string(VQ_LOGIN_NAME), "first");
}

}  // namespace
}  // namespace vq
