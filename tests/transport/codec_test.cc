// The field codec against wire bytes written out by hand. The stream is a
// detached one: what it flushes lands in memory, what it reads comes from
// memory, so every byte that would reach the socket is visible here.
#include "transport/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "transport/rc4.h"
#include "transport/stream.h"

namespace vq {
namespace {

using Bytes = std::vector<uint8_t>;

// --- The list is checked when it is compiled --------------------------------

template <typename... Items>
concept sendable = requires {
  stream_send(std::declval<stream*>(), std::declval<Items>()...);
};
// Like sendable, but for stream_receive. It is true only when the item list compiles, so each
// static_assert below fixes which argument types the codec accepts for a field code.
template <typename... Items>
concept receivable = requires {
  stream_receive(std::declval<stream*>(), std::declval<Items>()...);
};

using begin = decltype(FT_BEGIN);
using finish = decltype(FT_FINISH);
using end = decltype(FT_END);
using world_type = world_out::message;

// Lists that must compile: FT_BEGIN takes an outgoing message type, each field code is followed by
// a value of its kind, and FT_FINISH or FT_END closes the list.
static_assert(sendable<begin, world_type, decltype(FT_INT), int, finish>);
static_assert(sendable<begin, universe_out::message, decltype(FT_STRING), const char*, end>);
// A null text is accepted at compile time; NullTextIsOneZeroByte checks that it goes out as an
// empty text.
static_assert(sendable<decltype(FT_STRING), std::nullptr_t, finish>, "null text is empty");
static_assert(sendable<decltype(FT_STRING), const char (&)[4], finish>, "literal text");
static_assert(sendable<decltype(FT_DATA), int, const unsigned char*, finish>);
static_assert(sendable<decltype(FT_KEYED_STRING), int, const char*, finish>);
// When sending, FT_SKIP, FT_REMAINING and unknown codes take no argument.
static_assert(sendable<decltype(FT_SKIP), decltype(FT_REMAINING), finish>, "skipped, no argument");
static_assert(sendable<field_code<12>, finish>, "unknown code, no argument");

// Lists that must not compile; each message names the mistake the codec has to reject at compile
// time.
static_assert(!sendable<decltype(FT_INT), const char*, finish>, "text where an integer belongs");
static_assert(!sendable<decltype(FT_INT), double, finish>, "fraction where an integer belongs");
static_assert(!sendable<decltype(FT_STRING), int, finish>, "integer where a text belongs");
static_assert(!sendable<decltype(FT_STRING), std::string, finish>, "texts are const char*");
static_assert(!sendable<decltype(FT_DATA), const unsigned char*, int, finish>, "arguments swapped");
static_assert(!sendable<begin, int, finish>, "a bare message number");
static_assert(!sendable<begin, world_in::message, finish>, "an incoming message type");
static_assert(!sendable<decltype(FT_INT), finish>, "argument missing");
static_assert(!sendable<decltype(FT_INT), int>, "no FT_END or FT_FINISH");
static_assert(!sendable<finish, decltype(FT_INT), int, finish>, "items after the end");
static_assert(!sendable<int, finish>, "a value where a field code belongs");

// When receiving, each destination pointer must match the field's width: 8 bits for a byte, 16 for
// a short and 32 for an int, signed or unsigned.
static_assert(receivable<decltype(FT_BYTE), uint8_t*, decltype(FT_SHORT), int16_t*,
                         decltype(FT_INT), uint32_t*, finish>);
// A text destination must be an array of at least 256 chars, because a length byte allows up to
// 255 characters plus the terminating zero.
static_assert(receivable<decltype(FT_STRING), char (&)[256], end>);
// Data needs a length pointer and an array of at least 255 bytes, the most that a length byte can
// announce.
static_assert(receivable<decltype(FT_DATA), int*, unsigned char (&)[255], end>);
// When receiving, FT_REMAINING stores into an int and FT_SKIP takes its count by value.
static_assert(receivable<decltype(FT_REMAINING), int*, decltype(FT_SKIP), int, end>);
static_assert(receivable<begin, decltype(FT_BEGIN_SEALED), decltype(FT_KEYED_STRING), finish>,
              "codes not handled when receiving take no argument");

// A destination of the wrong width is refused, even one wide enough to hold the value.
static_assert(!receivable<decltype(FT_INT), uint16_t*, finish>, "destination too narrow");
static_assert(!receivable<decltype(FT_SHORT), int*, finish>, "destination too wide");
static_assert(!receivable<decltype(FT_INT), long long*, finish>, "destination too wide");
static_assert(!receivable<decltype(FT_BYTE), char*, finish>, "a text buffer for a byte");
static_assert(!receivable<decltype(FT_INT), int, finish>, "a value, not a destination");
static_assert(!receivable<decltype(FT_STRING), char (&)[255], finish>, "no room for 255 + zero");
static_assert(!receivable<decltype(FT_DATA), int*, unsigned char (&)[254], finish>);
static_assert(!receivable<decltype(FT_DATA), unsigned char*, finish>, "length missing");
static_assert(!receivable<decltype(FT_INT), std::nullptr_t, finish>);

// --- Fixture ------------------------------------------------------------------

// The stream key's keystream after `skip` bytes, as the servers compute it.
Bytes keystream(int skip, size_t count) {
  // Each call starts from a fresh RC4 state on build_config::stream_key and discards `skip` bytes,
  // so keystream(3, n) gives the n bytes a peer uses after a skip of 3.
  rc4_state* state = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  rc4_skip(state, static_cast<unsigned int>(skip));
  Bytes bytes(count);
  for (uint8_t& byte : bytes)
    byte = rc4_next(state);
  rc4_destroy(state);
  return bytes;
}

// XORs the bytes from position `from` onward with key_bytes taken from its start, leaving the
// first `from` bytes unchanged; key_bytes must hold at least size - from bytes. The same XOR both
// enciphers and deciphers.
Bytes exclusive_or(Bytes bytes, const Bytes& key_bytes, size_t from = 0) {
  for (size_t k = from; k < bytes.size(); ++k)
    bytes[k] ^= key_bytes[k - from];
  return bytes;
}

Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The detached stream flushes into output_ and reads from input_, so no socket is involved;
    // output_length counts the bytes flushed so far.
    peer_.output = output_;
    peer_.output_capacity = sizeof output_;
    ASSERT_EQ(stream_create_detached(&peer_, &stream_), 0);
  }
  void TearDown() override { stream_destroy(stream_); }

  // Everything the stream has flushed so far.
  Bytes sent() const { return Bytes(output_, output_ + peer_.output_length); }

  // Makes `bytes` the next bytes from the server.
  void arrive(const Bytes& bytes) {
    // Appends, so bytes that arrive over several calls queue up behind those not yet read.
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // The pointer is refreshed after every insert because the vector may have reallocated.
    peer_.input = input_.data();
    peer_.input_length = static_cast<int>(input_.size());
  }

  // Makes `frame` arrive and the message in it ready to be read.
  void arrive_message(const Bytes& frame) {
    arrive(frame);
    ASSERT_EQ(stream_receive_message(stream_), 0);
  }

  stream_memory_peer peer_;
  // Far larger than any frame these tests send.
  unsigned char output_[70000];
  Bytes input_;
  stream* stream_ = nullptr;
};

// --- Sending ----------------------------------------------------------------

struct SendCase {
  const char* name;
  std::function<int(stream*)> send;
  Bytes wire;
};

// Lets gtest print a case by its name instead of its contents.
void PrintTo(const SendCase& value, std::ostream* out) {
  *out << value.name;
}

class SendWire : public CodecTest, public ::testing::WithParamInterface<SendCase> {};

// Each case sends one message and compares every flushed byte: two length bytes that count the
// type byte and the fields, then the type byte, then the fields.
TEST_P(SendWire, WritesTheseBytes) {
  EXPECT_EQ(GetParam().send(stream_), 0);
  EXPECT_EQ(sent(), GetParam().wire);
}

const unsigned char three_bytes[] = {0x01, 0x02, 0x03};

INSTANTIATE_TEST_SUITE_P(
    Fields, SendWire,
    ::testing::Values(
        SendCase{"IntBigEndian",
                 [](stream* s) {
                   // Length 5 is the type byte plus four int bytes, highest byte first.
                   return stream_send(s, FT_BEGIN, world_out::MSG_OBJECT_DELETE, FT_INT, 0x12345678,
                                      FT_FINISH);
                 },
                 {0x00, 0x05, 0x03, 0x12, 0x34, 0x56, 0x78}},
        SendCase{"NegativeIntAllBits",
                 [](stream* s) {
                   // -2 goes out as its 32-bit two's complement, 0xfffffffe.
                   return stream_send(s, FT_BEGIN, world_out::MSG_OBJECT_DELETE, FT_INT, -2,
                                      FT_FINISH);
                 },
                 {0x00, 0x05, 0x03, 0xff, 0xff, 0xff, 0xfe}},
        SendCase{"ShortKeepsLow16Bits",
                 [](stream* s) {
                   // 70000 is 0x11170; only its low 16 bits, 0x1170, are sent, and no error is
                   // returned.
                   return stream_send(s, FT_BEGIN, world_out::MSG_OBJECT_DELETE, FT_SHORT, 70000,
                                      FT_FINISH);
                 },
                 {0x00, 0x03, 0x03, 0x11, 0x70}},
        SendCase{"ByteKeepsLow8Bits",
                 [](stream* s) {
                   // 0x1ff is cut to its low byte, 0xff.
                   return stream_send(s, FT_BEGIN, world_out::MSG_OBJECT_DELETE, FT_BYTE, 0x1ff,
                                      FT_FINISH);
                 },
                 {0x00, 0x02, 0x03, 0xff}},
        SendCase{"NullTextIsOneZeroByte",
                 [](stream* s) {
                   // A null text is sent as length byte 0, so the frame length is 2.
                   const char* text = nullptr;
                   return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_STRING, text, FT_FINISH);
                 },
                 {0x00, 0x02, 0x07, 0x00}},
        SendCase{"TextIsLengthThenCharacters",
                 [](stream* s) {
                   return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_STRING, "abc", FT_FINISH);
                 },
                 {0x00, 0x05, 0x07, 0x03, 'a', 'b', 'c'}},
        SendCase{"KeyedTextIsKeyByteThenText",
                 [](stream* s) {
                   // The key 0x105 is cut to its low byte 0x05, followed by the text as length
                   // byte 2 and then 'a' and 'b'.
                   return stream_send(s, FT_BEGIN, world_out::MSG_WORLD_ATTRIBUTES_CHANGE,
                                      FT_KEYED_STRING, 0x105, "ab", FT_FINISH);
                 },
                 {0x00, 0x05, 0x02, 0x05, 0x02, 'a', 'b'}},
        SendCase{"DataIsLengthThenBytes",
                 [](stream* s) {
                   // Data is a length byte, here 3, followed by that many bytes as given.
                   return stream_send(s, FT_BEGIN, world_out::MSG_WORLD_ATTRIBUTES_CHANGE, FT_DATA,
                                      3, three_bytes, FT_FINISH);
                 },
                 {0x00, 0x05, 0x02, 0x03, 0x01, 0x02, 0x03}},
        SendCase{"UnframedTypeFiveHasNoLengthField",
                 [](stream* s) {
                   // This type is sent without the two length bytes: the type byte 0x05 comes
                   // first, then the int and the text.
                   return stream_send(s, FT_BEGIN, world_out::MSG_WORLD_LOGIN_UNFRAMED, FT_INT, 1,
                                      FT_STRING, "x", FT_FINISH);
                 },
                 {0x05, 0x00, 0x00, 0x00, 0x01, 0x01, 'x'}},
        SendCase{"TypeTenIsFramed",
                 [](stream* s) {
                   // The neighbouring types 0x0a and 0x0c still carry the length field, so
                   // dropping it is specific to type 5.
                   return stream_send(s, FT_BEGIN, world_out::MSG_WORLD_LOGIN_SHORT, FT_INT, 1,
                                      FT_FINISH);
                 },
                 {0x00, 0x05, 0x0a, 0x00, 0x00, 0x00, 0x01}},
        SendCase{"TypeTwelveIsFramed",
                 [](stream* s) {
                   return stream_send(s, FT_BEGIN, world_out::MSG_WORLD_LOGIN_NAMED, FT_FINISH);
                 },
                 {0x00, 0x01, 0x0c}},
        SendCase{"UniverseMessage",
                 [](stream* s) {
                   // Universe messages are framed the same way; here the type byte is 0x18.
                   return stream_send(s, FT_BEGIN, universe_out::MSG_WORLD_LOOKUP, FT_STRING, "w",
                                      FT_FINISH);
                 },
                 {0x00, 0x03, 0x18, 0x01, 'w'}},
        SendCase{"CodesNotHandledWhenSendingAreSkipped",
                 [](stream* s) {
                   // FT_REMAINING, FT_SKIP and the unknown codes 12 and 200 write nothing when
                   // sending, so only the byte 9 follows the type.
                   return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_REMAINING, FT_SKIP,
                                      field_code<12>{}, field_code<200>{}, FT_BYTE, 9, FT_FINISH);
                 },
                 {0x00, 0x02, 0x07, 0x09}}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST_F(CodecTest, MessageBuiltOverTwoCalls) {
  // FT_END leaves the message open. Only the FT_FINISH of the later call flushes it, and its
  // length of 9 covers the type, the int, the short and the one-character text.
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_QUERY, FT_INT, 1, FT_END), 0);
  EXPECT_TRUE(sent().empty()) << "an open message is not sent";
  EXPECT_EQ(stream_send(stream_, FT_SHORT, 2, FT_STRING, "z", FT_FINISH), 0);
  EXPECT_EQ(sent(), (Bytes{0x00, 0x09, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 'z'}));
}

TEST_F(CodecTest, UnframedMessageBuiltOverTwoCallsStaysUnframed) {
  // The unframed form chosen at FT_BEGIN still holds for the fields added by the later call.
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_WORLD_LOGIN_UNFRAMED, FT_END), 0);
  EXPECT_EQ(stream_send(stream_, FT_BYTE, 1, FT_FINISH), 0);
  EXPECT_EQ(sent(), (Bytes{0x05, 0x01}));
}

TEST_F(CodecTest, MessagesGoOutInTheOrderTheyWereFinished) {
  // Each FT_FINISH flushes its frame at once, so frames appear in the order they were finished.
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_BYTE, 1, FT_FINISH), 0);
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_WHISPER, FT_BYTE, 2, FT_FINISH), 0);
  EXPECT_EQ(sent(), (Bytes{0x00, 0x02, 0x07, 0x01, 0x00, 0x02, 0x0b, 0x02}));
}

TEST_F(CodecTest, TextOf255CharactersIsSentWhole) {
  // 255 is the longest text a length byte allows. The frame length 0x0101 is 257: the type byte,
  // the length byte and 255 characters.
  std::string text(255, 'q');
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_STRING, text.c_str(), FT_FINISH),
            0);
  Bytes expected = {0x01, 0x01, 0x07, 0xff};
  expected.insert(expected.end(), 255, 'q');
  EXPECT_EQ(sent(), expected);
}

struct TooLongCase {
  const char* name;
  std::function<int(stream*)> send;
};

void PrintTo(const TooLongCase& value, std::ostream* out) {
  *out << value.name;
}

class TooLongField : public CodecTest, public ::testing::WithParamInterface<TooLongCase> {};

TEST_P(TooLongField, Is450AndNothingIsSent) {
  // The stream keeps the failure: stream_status reports it, and the next send is refused with
  // nothing flushed.
  EXPECT_EQ(GetParam().send(stream_), RC_STRING_TOO_LONG);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(stream_status(stream_), RC_STRING_TOO_LONG);
  // The failure stays: the next message is refused too.
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_BYTE, 1, FT_FINISH),
            RC_STRING_TOO_LONG);
  EXPECT_TRUE(sent().empty());
}

// 256 characters, one more than a length byte can count; for many_bytes only the announced length
// matters, not the contents.
const std::string text_of_256(256, 'q');
const unsigned char many_bytes[300] = {};

INSTANTIATE_TEST_SUITE_P(
    Limits, TooLongField,
    ::testing::Values(TooLongCase{"TextOf256",
                                  [](stream* s) {
                                    return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_STRING,
                                                       text_of_256.c_str(), FT_FINISH);
                                  }},
                      TooLongCase{"KeyedTextOf256",
                                  [](stream* s) {
                                    return stream_send(s, FT_BEGIN, world_out::MSG_SAY,
                                                       FT_KEYED_STRING, 1, text_of_256.c_str(),
                                                       FT_FINISH);
                                  }},
                      TooLongCase{"DataOf256",
                                  [](stream* s) {
                                    return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_DATA,
                                                       256, many_bytes, FT_FINISH);
                                  }},
                      TooLongCase{"DataOfNegativeLength",
                                  [](stream* s) {
                                    // A negative data length is refused the same way as a length
                                    // over 255.
                                    return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_DATA, -1,
                                                       many_bytes, FT_FINISH);
                                  }},
                      TooLongCase{"TooLongInAnEarlierCallOfTheMessage",
                                  [](stream* s) {
                                    // The first call's failure is ignored here; the second call
                                    // has valid fields but must still return that failure.
                                    stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_STRING,
                                                text_of_256.c_str(), FT_END);
                                    return stream_send(s, FT_BYTE, 1, FT_FINISH);
                                  }}),
    [](const ::testing::TestParamInfo<TooLongCase>& info) { return info.param.name; });

TEST_F(CodecTest, NullStreamIs473) {
  // Sending and receiving both refuse a null stream.
  EXPECT_EQ(stream_send(nullptr, FT_BEGIN, world_out::MSG_SAY, FT_FINISH), RC_NO_STREAM);
  uint8_t byte = 7;
  EXPECT_EQ(stream_receive(nullptr, FT_BYTE, &byte, FT_FINISH), RC_NO_STREAM);
}

// --- Sealing and enciphering ----------------------------------------------------

// MSG_LOGIN with citizen 1234 and the text "pw", as it is before sealing.
const Bytes plain_login = {0x00, 0x08, 0x2f, 0x00, 0x00, 0x04, 0xd2, 0x02, 'p', 'w'};

int send_sealed_login(stream* s) {
  // MSG_LOGIN sent sealed, with the same fields as plain_login.
  return stream_send(s, FT_BEGIN_SEALED, universe_out::MSG_LOGIN, FT_INT, 1234, FT_STRING, "pw",
                     FT_FINISH);
}

TEST_F(CodecTest, SealedMessageIsEncipheredAfterItsTypeByteWithAFreshKeystream) {
  // Bytes 0 to 2 (the length field and the type byte) are sent plain, and each later byte is XORed
  // with the keystream from its position 0; for plain_login that takes 7 keystream bytes.
  ASSERT_EQ(send_sealed_login(stream_), 0);
  // Length field and type byte plain; the fields take the keystream from its
  // first byte.
  Bytes expected = exclusive_or(plain_login, keystream(0, plain_login.size() - 3), 3);
  EXPECT_EQ(sent(), expected);
}

TEST_F(CodecTest, TwoSealedMessagesWithTheSameFieldsAreIdentical) {
  // Each sealed message restarts the keystream, so two equal messages give two equal runs of 10
  // bytes, and both differ from the plain form.
  ASSERT_EQ(send_sealed_login(stream_), 0);
  ASSERT_EQ(send_sealed_login(stream_), 0);
  Bytes bytes = sent();
  ASSERT_EQ(bytes.size(), 2 * plain_login.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), Bytes(bytes.begin() + 10, bytes.end()));
  EXPECT_NE(Bytes(bytes.begin(), bytes.begin() + 10), plain_login);
}

TEST_F(CodecTest, SealingNeedsBeginAndFinishInOneCall) {
  // FT_BEGIN_SEALED here is followed by FT_END and the message is finished in a second call, so it
  // goes out in plain form, unsealed.
  ASSERT_EQ(stream_send(stream_, FT_BEGIN_SEALED, universe_out::MSG_LOGIN, FT_INT, 1234, FT_END),
            0);
  ASSERT_EQ(stream_send(stream_, FT_STRING, "pw", FT_FINISH), 0);
  EXPECT_EQ(sent(), plain_login);
}

TEST_F(CodecTest, KeyedStreamDoesNotSealButEnciphersWhole) {
  // Once keys are set, FT_BEGIN_SEALED no longer seals: the whole frame, length field included, is
  // XORed with the send keystream starting at position 5.
  stream_set_keys(stream_, 0, 5);
  EXPECT_EQ(stream_keys_set(stream_), 1);
  ASSERT_EQ(send_sealed_login(stream_), 0);
  EXPECT_EQ(sent(), exclusive_or(plain_login, keystream(5, plain_login.size())));
}

TEST_F(CodecTest, AfterKeysFramesAreEncipheredFromTheLengthFieldOn) {
  // A plain key message arrives: receive skip 3, send skip 9.
  arrive_message({0x00, 0x05, 0x11, 0x00, 0x03, 0x00, 0x09});
  uint8_t type = 0;
  uint16_t receive_skip = 0;
  uint16_t send_skip = 0;
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_SHORT, &receive_skip, FT_SHORT, &send_skip,
                           FT_FINISH),
            0);
  // Reading the key message does not set the keys; the caller must pass the two skips to
  // stream_set_keys.
  EXPECT_EQ(stream_keys_set(stream_), 0);
  stream_set_keys(stream_, receive_skip, send_skip);
  EXPECT_EQ(stream_keys_set(stream_), 1);

  // Incoming: two frames enciphered back to back, length fields included.
  const Bytes first = {0x00, 0x04, 0x07, 0x02, 'h', 'i'};
  const Bytes second = {0x00, 0x02, 0x12, 0x2a};
  // The receive keystream starts after 3 skipped bytes and runs on from the first frame into the
  // second, so the second frame uses the keystream bytes that follow the first frame's six, with
  // no restart.
  Bytes incoming = exclusive_or(concat(first, second), keystream(3, first.size() + second.size()));
  arrive(incoming);
  ASSERT_EQ(stream_receive_message(stream_), 0);
  char text[256] = "unchanged";
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_STRING, text, FT_FINISH), 0);
  EXPECT_EQ(type, 7);
  EXPECT_STREQ(text, "hi");
  ASSERT_EQ(stream_receive_message(stream_), 0);
  uint8_t value = 0;
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_BYTE, &value, FT_FINISH), 0);
  EXPECT_EQ(type, 0x12);
  EXPECT_EQ(value, 0x2a);

  // Outgoing: two messages, one keystream running across both.
  ASSERT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_STRING, "yo", FT_FINISH), 0);
  ASSERT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_WORLD_KEEPALIVE, FT_FINISH), 0);
  const Bytes plain_out = {0x00, 0x04, 0x07, 0x02, 'y', 'o', 0x00, 0x01, 0x06};
  // The send keystream likewise starts after 9 skipped bytes and runs across both outgoing frames,
  // 9 bytes in all.
  EXPECT_EQ(sent(), exclusive_or(plain_out, keystream(9, plain_out.size())));
}

TEST_F(CodecTest, SkippedBytesStillAdvanceTheReceiveKeystream) {
  // Both keystreams start at position 0.
  stream_set_keys(stream_, 0, 0);
  const Bytes first = {0x00, 0x04, 0x10, 0xaa, 0xbb, 0xcc};
  const Bytes second = {0x00, 0x02, 0x07, 0x42};
  arrive(exclusive_or(concat(first, second), keystream(0, first.size() + second.size())));
  ASSERT_EQ(stream_receive_message(stream_), 0);
  uint8_t type = 0;
  int remaining = -1;
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_REMAINING, &remaining, FT_END), 0);
  EXPECT_EQ(remaining, 3);
  // Skipping the three unread bytes must still pass them through the keystream; otherwise the
  // second frame would be deciphered with the wrong keystream bytes and its type would not read as
  // 7.
  ASSERT_EQ(stream_receive(stream_, FT_SKIP, remaining, FT_FINISH), 0);
  ASSERT_EQ(stream_receive_message(stream_), 0);
  uint8_t value = 0;
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_BYTE, &value, FT_FINISH), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(value, 0x42);
}

// --- Receiving --------------------------------------------------------------

TEST_F(CodecTest, ReadsEachFieldKind) {
  // The field sizes add up to the length of 25: 1 + 4 + 2 + 2 + 1 + 4 + 1 + 4 + 4 + 2.
  arrive_message({0x00, 0x19,              // length 25
                  0x07,                    // type
                  0x12, 0x34, 0x56, 0x78,  // int
                  0xff, 0xfe,              // short, as signed -2
                  0xff, 0xfe,              // short, as unsigned 65534
                  0xfe,                    // byte
                  0x03, 'a',  'b',  'c',   // text
                  0x00,                    // empty text
                  0x03, 0x01, 0x02, 0x03,  // data
                  0x80, 0x00, 0x00, 0x00,  // int, as signed
                  0x05, 0x06});            // two bytes skipped
  uint8_t type = 0;
  uint32_t number = 0;
  int16_t signed_short = 0;
  uint16_t unsigned_short = 0;
  uint8_t byte = 0;
  char text[256];
  char empty[256] = "not empty";
  int data_length = -1;
  unsigned char data[255];
  int32_t negative = 0;
  int remaining = -1;
  // The same two bytes 0xfffe read as -2 into an int16_t and as 65534 into a uint16_t; the int
  // 0x80000000 read into an int32_t gives INT32_MIN.
  ASSERT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_INT, &number, FT_SHORT, &signed_short,
                           FT_SHORT, &unsigned_short, FT_BYTE, &byte, FT_STRING, text, FT_STRING,
                           empty, FT_DATA, &data_length, data, FT_INT, &negative, FT_REMAINING,
                           &remaining, FT_SKIP, 2, FT_FINISH),
            0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(number, 0x12345678u);
  EXPECT_EQ(signed_short, -2);
  EXPECT_EQ(unsigned_short, 65534);
  EXPECT_EQ(byte, 0xfe);
  EXPECT_STREQ(text, "abc");
  EXPECT_STREQ(empty, "");
  ASSERT_EQ(data_length, 3);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(negative, INT32_MIN);
  // FT_REMAINING reports the two bytes that are left before FT_SKIP consumes them.
  EXPECT_EQ(remaining, 2);
}

TEST_F(CodecTest, TextOf255CharactersIsReadWhole) {
  // Length 0x0100 is 256: a length byte 0xff and 255 characters. The first byte of the body is
  // read as the text's length, so this frame has no separate type byte.
  Bytes frame = {0x01, 0x00, 0xff};
  frame.insert(frame.end(), 255, 'z');
  arrive_message(frame);
  char text[256];
  ASSERT_EQ(stream_receive(stream_, FT_STRING, text, FT_FINISH), 0);
  EXPECT_EQ(std::string(text), std::string(255, 'z'));
}

TEST_F(CodecTest, ReadPastTheEndIs421AndLaterFieldsReadAsZero) {
  // Only 0xaa and 0xbb follow the type, which is too few for the int.
  arrive_message({0x00, 0x03, 0x07, 0xaa, 0xbb});
  uint8_t type = 0;
  uint32_t cut_short = 99;
  uint16_t later_short = 99;
  char later_text[256] = "unchanged";
  int later_length = 99;
  unsigned char later_data[255];
  // Once one field runs past the end, that field and every later one are set to zero or empty
  // instead of keeping their old values, and the call returns RC_STREAM_EMPTY.
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_INT, &cut_short, FT_SHORT, &later_short,
                           FT_STRING, later_text, FT_DATA, &later_length, later_data, FT_END),
            RC_STREAM_EMPTY);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(cut_short, 0u) << "a field cut short is 0, not its partial bytes";
  EXPECT_EQ(later_short, 0);
  EXPECT_STREQ(later_text, "");
  EXPECT_EQ(later_length, 0);
  EXPECT_EQ(stream_status(stream_), RC_STREAM_EMPTY);
}

TEST_F(CodecTest, TextRunningPastTheEndComesOutEmpty) {
  // The text announces 5 characters but only 2 remain.
  arrive_message({0x00, 0x04, 0x07, 0x05, 'a', 'b'});
  uint8_t type = 0;
  char text[256] = "unchanged";
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_STRING, text, FT_END), RC_STREAM_EMPTY);
  EXPECT_STREQ(text, "");
}

TEST_F(CodecTest, FinishWithAByteLeftIs443) {
  // The byte 0x01 is still unread when FT_FINISH comes.
  arrive_message({0x00, 0x02, 0x07, 0x01});
  uint8_t type = 0;
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_FINISH), RC_INCORRECT_MESSAGE_LENGTH);
  EXPECT_EQ(stream_status(stream_), RC_INCORRECT_MESSAGE_LENGTH);
  // The failure stays with the stream.
  EXPECT_EQ(stream_receive(stream_, FT_FINISH), RC_INCORRECT_MESSAGE_LENGTH);
}

TEST_F(CodecTest, FinishAfterTheLastFieldIsZeroAndTheNextMessageReadsNormally) {
  // Two frames arrive in one piece, and each stream_receive_message makes the next one current.
  arrive({0x00, 0x02, 0x07, 0x01, 0x00, 0x02, 0x08, 0x02});
  ASSERT_EQ(stream_receive_message(stream_), 0);
  uint8_t type = 0;
  uint8_t value = 0;
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_BYTE, &value, FT_FINISH), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(stream_receive_message(stream_), 0);
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_BYTE, &value, FT_FINISH), 0);
  EXPECT_EQ(type, 8);
  EXPECT_EQ(value, 2);
}

TEST_F(CodecTest, CodesNotHandledWhenReceivingAreSkippedWithoutAnArgument) {
  arrive_message({0x00, 0x02, 0x07, 0x2a});
  uint8_t type = 0;
  uint8_t value = 0;
  // When receiving, FT_BEGIN, FT_BEGIN_SEALED, field_code<12> and FT_KEYED_STRING are passed over
  // without taking an argument or a byte, so the next FT_BYTE still gets 0x2a.
  EXPECT_EQ(stream_receive(stream_, FT_BEGIN, FT_BYTE, &type, FT_BEGIN_SEALED, field_code<12>{},
                           FT_KEYED_STRING, FT_BYTE, &value, FT_FINISH),
            0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(value, 0x2a);
}

TEST_F(CodecTest, MessageReadOverSeveralCalls) {
  // A universe-style list: reason, type, then entries while bytes remain.
  arrive_message({0x00, 0x08, 0x00, 0x0f, 0x01, 0x01, 'a', 0x02, 0x01, 'b'});
  uint8_t reason = 9;
  uint8_t type = 0;
  int remaining = 0;
  ASSERT_EQ(
      stream_receive(stream_, FT_BYTE, &reason, FT_BYTE, &type, FT_REMAINING, &remaining, FT_END),
      0);
  EXPECT_EQ(remaining, 6);
  std::vector<std::pair<int, std::string>> entries;
  // Each call reads one entry and updates `remaining`, from 6 to 3 to 0, which ends the loop.
  while (remaining > 0) {
    uint8_t key = 0;
    char value[256];
    ASSERT_EQ(
        stream_receive(stream_, FT_BYTE, &key, FT_STRING, value, FT_REMAINING, &remaining, FT_END),
        0);
    entries.emplace_back(key, value);
  }
  // FT_FINISH on its own succeeds once no bytes are left.
  EXPECT_EQ(stream_receive(stream_, FT_FINISH), 0);
  EXPECT_EQ(entries, (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}}));
}

TEST_F(CodecTest, SkipBeyondTheMessageIs421AndEndsAtOnce) {
  arrive_message({0x00, 0x02, 0x07, 0x01});
  // The skip count is far larger than the single byte that is left.
  EXPECT_EQ(stream_receive(stream_, FT_SKIP, 2000000000, FT_END), RC_STREAM_EMPTY);
}

TEST_F(CodecTest, NegativeSkipReadsNothing) {
  arrive_message({0x00, 0x01, 0x07});
  uint8_t type = 0;
  // A negative count skips nothing, so the byte read next is still the type, 7.
  EXPECT_EQ(stream_receive(stream_, FT_SKIP, -5, FT_BYTE, &type, FT_FINISH), 0);
  EXPECT_EQ(type, 7);
}

}  // namespace
}  // namespace vq
