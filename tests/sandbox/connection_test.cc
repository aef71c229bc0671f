/*
 * Drives a sandbox server connection purely as bytes in and bytes out: test bytes go in through
 * feed, complete client messages come out of next_message, and server messages queued with
 * queue_world or queue_universe come out of take_output until output_sent consumes them. Helpers
 * build client frames (a two-byte big-endian length, the type byte, the fields), encipher them
 * with an RC4 keystream from the shared stream key, and drain every message that is complete so
 * far. Parameterized suites cover the login forms, key exchange in both directions, field writing
 * and field reading, and inputs that end a connection with a lasting status. A seeded random test
 * then checks that garbage yields only messages, "not yet" or a known drop reason.
 */
#include "sandbox/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/peer.h"
#include "transport/rc4.h"
#include "vq.h"

namespace vq::sandbox {
namespace {

using vq::testing::build_stream_key;
using vq::testing::Bytes;
using vq::testing::FieldWriter;
using vq::testing::hex;
using vq::testing::seal_bytes;

// Lets unique_ptr release a connection through connection_destroy, so each test frees its
// connection even when an ASSERT returns early.
struct connection_deleter {
  void operator()(server_connection* connection) const { connection_destroy(connection); }
};
using connection_pointer = std::unique_ptr<server_connection, connection_deleter>;

// Releases an RC4 state through rc4_destroy when the owning pointer goes out of scope.
struct state_deleter {
  void operator()(rc4_state* state) const { rc4_destroy(state); }
};
using state_pointer = std::unique_ptr<rc4_state, state_deleter>;

// Reports a failed create with EXPECT, not ASSERT, because gtest's ASSERT macros only work in
// functions returning void.
connection_pointer open(connection_side side) {
  server_connection* made = nullptr;
  EXPECT_EQ(connection_create(side, &made), 0);
  return connection_pointer(made);
}

// The client's keystream: the stream key, `skip` bytes discarded.
state_pointer client_cipher(int skip) {
  // A fresh state from the same key for each call, so two ciphers built with the same skip produce
  // the same keystream.
  const Bytes key = build_stream_key();
  state_pointer state(rc4_init(key.data(), static_cast<int>(key.size())));
  // Discarding `skip` bytes lines the keystream up with the offset the server announced;
  // client_cipher(300), for example, deciphers what the server sends after keys with a receive
  // skip of 300.
  rc4_skip(state.get(), static_cast<unsigned int>(skip));
  return state;
}

// Works on its own copy of the bytes and advances the state; RC4 is symmetric, so the same call
// enciphers client frames and deciphers server output.
Bytes crypt(rc4_state* state, Bytes bytes) {
  rc4_crypt(state, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// A client frame: big-endian length of what follows, the type byte, the fields.
Bytes client_frame(int type, const Bytes& fields) {
  // The length counts the type byte as well as the fields: three field bytes give length 4 and the
  // frame 00 04, type, then the three bytes.
  const size_t length = fields.size() + 1;
  Bytes frame = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                 static_cast<uint8_t>(type)};
  frame.insert(frame.end(), fields.begin(), fields.end());
  return frame;
}

// Concatenation, used to put a framed message right after the unframed world login.
Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Returns feed's own status, 0 when the bytes were taken in.
int feed_bytes(server_connection* connection, const Bytes& bytes) {
  return feed(connection, std::span<const unsigned char>(bytes.data(), bytes.size()));
}

// Copies the span into an owned vector so it can be compared and kept after the connection moves
// on.
Bytes to_bytes(std::span<const unsigned char> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// Type and fields of one message; the defaulted == lets whole vectors of them be compared message
// for message.
struct Received {
  int type;
  Bytes fields;
  bool operator==(const Received&) const = default;
};

// gtest uses this to print a Received in failure messages, its fields as hex.
void PrintTo(const Received& message, std::ostream* out) {
  *out << "type " << message.type << " fields " << hex(message.fields);
}

// Every message complete so far; the result that ended the loop in `*last`.
std::vector<Received> drain(server_connection* connection, int* last = nullptr) {
  std::vector<Received> messages;
  client_message message;
  int result;
  // next_message gives 0 for each complete message; the first other result, RC_NOT_YET when input
  // runs out or a drop reason, ends the loop.
  while ((result = next_message(connection, &message)) == 0)
    messages.push_back({message.type, to_bytes(message.fields)});
  // The caller passes `last` only when it wants to check why the loop stopped.
  if (last != nullptr) *last = result;
  return messages;
}

// --- The three world logins and the universe login, as they arrive ------------

struct LoginCase {
  const char* name;
  connection_side side;
  Bytes wire;
  Received expected;
};

void PrintTo(const LoginCase& value, std::ostream* out) {
  *out << value.name;
}

// Int 13, "bot", 1234, "secret", "app": the same order SealedLoginReadsFieldByField reads back.
const Bytes universe_login_fields =
    FieldWriter().int_(13).string("bot").int_(1234).string("secret").string("app").bytes();
// A world name, session 7 as a short, and enter argument 1.
const Bytes named_login_fields = FieldWriter().string("sandbox").short_(7).byte(1).bytes();
// Session 7 as a big-endian short and a zero byte, with no world name.
const Bytes short_login_fields = {0x00, 0x07, 0x00};

// The three sealed forms go through client_frame with sealed fields and must come out as the plain
// fields; the unframed login has no length, so the connection must know its size from the type
// byte alone.
const LoginCase login_cases[] = {
    {"UniverseLoginSealed",
     connection_side::universe,
     client_frame(47, seal_bytes(universe_login_fields)),
     {47, universe_login_fields}},
    {"WorldNamedLoginSealed",
     connection_side::world,
     client_frame(12, seal_bytes(named_login_fields)),
     {12, named_login_fields}},
    {"WorldShortLoginSealed",
     connection_side::world,
     client_frame(10, seal_bytes(short_login_fields)),
     {10, short_login_fields}},
    // No length field: type, session 7, enter argument 1, a 32-bit zero.
    {"WorldUnframedLogin",
     connection_side::world,
     {0x05, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00},
     {5, {0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00}}},
};

class LoginForms : public ::testing::TestWithParam<LoginCase> {};

// Exactly one message is expected, then RC_NOT_YET, so the connection invents no extra message
// from the same bytes.
TEST_P(LoginForms, ArriveAsTheirPlainFields) {
  const LoginCase& login = GetParam();
  connection_pointer connection = open(login.side);
  ASSERT_EQ(feed_bytes(connection.get(), login.wire), 0);
  int last = 0;
  EXPECT_EQ(drain(connection.get(), &last), std::vector<Received>{login.expected});
  EXPECT_EQ(last, RC_NOT_YET);
}

TEST_P(LoginForms, WaitForTheirLastByte) {
  const LoginCase& login = GetParam();
  connection_pointer connection = open(login.side);
  // Every byte but the last: the frame, or the unframed login, is one byte short.
  const Bytes head(login.wire.begin(), login.wire.end() - 1);
  ASSERT_EQ(feed_bytes(connection.get(), head), 0);
  int last = 0;
  EXPECT_TRUE(drain(connection.get(), &last).empty());
  // A message one byte short is "not yet", not an error, for each of the four forms.
  EXPECT_EQ(last, RC_NOT_YET);
  // The final byte alone completes the message held back above.
  ASSERT_EQ(feed_bytes(connection.get(), {login.wire.back()}), 0);
  EXPECT_EQ(drain(connection.get()), std::vector<Received>{login.expected});
}

// Names each instance after its case, so a failure shows which login form broke.
INSTANTIATE_TEST_SUITE_P(Connection, LoginForms, ::testing::ValuesIn(login_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, SealedLoginReadsFieldByField) {
  connection_pointer connection = open(connection_side::universe);
  ASSERT_EQ(feed_bytes(connection.get(), client_frame(47, seal_bytes(universe_login_fields))), 0);
  client_message message;
  ASSERT_EQ(next_message(connection.get(), &message), 0);
  // Reads the fields as they come out after unsealing, one kind at a time.
  field_reader reader = field_reader_of(message);
  EXPECT_EQ(field_read_int(reader), 13);
  EXPECT_EQ(field_read_string(reader), "bot");
  EXPECT_EQ(field_read_int(reader), 1234);
  EXPECT_EQ(field_read_string(reader), "secret");
  EXPECT_EQ(field_read_string(reader), "app");
  // Nothing is left over once the five fields are read.
  EXPECT_TRUE(field_at_end(reader));
}

// Only the first message of a world connection may come without a length.
TEST(Connection, WorldFrameAfterTheLoginMayBeginWithFive) {
  connection_pointer connection = open(connection_side::world);
  // 1279 body bytes plus the type byte make a frame length of 0x0500, whose first byte 0x05 equals
  // the unframed login's type byte; it must still be read as a length, because the unframed form
  // is allowed only first.
  Bytes body(0x0500 - 1, 0x41);
  Bytes wire = Bytes{0x05, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00} + client_frame(7, body);
  ASSERT_EQ(feed_bytes(connection.get(), wire), 0);
  std::vector<Received> messages = drain(connection.get());
  ASSERT_EQ(messages.size(), 2u);
  // The second message is the whole 1279-byte body under type 7, so the 0x05 was taken as the high
  // length byte.
  EXPECT_EQ(messages[1], (Received{7, body}));
}

// --- Framing --------------------------------------------------------------------

// A say (type 7, "hi") and a state change (type 8), back to back.
const Bytes two_frames = {0x00, 0x04, 0x07, 0x02, 0x68, 0x69, 0x00, 0x07,
                          0x08, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x01};
// The frames decoded: length 4 covers type 7 and 02 68 69; length 7 covers type 8 and six field
// bytes.
const std::vector<Received> two_messages = {{7, {0x02, 0x68, 0x69}},
                                            {8, {0x00, 0x00, 0x03, 0xE8, 0x00, 0x01}}};

// Split 0 and split at the end feed both frames at once.
TEST(Connection, FramesSplitAtEveryByte) {
  for (bool keyed : {false, true}) {
    // Each split from 0 to 15 gets a fresh connection, so no state carries over between cuts.
    for (size_t split = 0; split <= two_frames.size(); ++split) {
      SCOPED_TRACE(std::string(keyed ? "keyed" : "plain") + ", split at " + std::to_string(split));
      connection_pointer connection = open(connection_side::world);
      Bytes wire = two_frames;
      if (keyed) {
        // The client enciphers with the server's receive skip, here 1000; the 11 is the skip for
        // the other direction, which this test never reads.
        ASSERT_EQ(queue_keys(connection.get(), 11, 1000), 0);
        // The wire is enciphered whole before it is cut, so the keystream position must run on
        // across the two feeds.
        wire = crypt(client_cipher(1000).get(), wire);
      }
      // Messages completed by the first piece are kept, and the rest are collected after the
      // second.
      ASSERT_EQ(feed_bytes(connection.get(), Bytes(wire.begin(), wire.begin() + split)), 0);
      std::vector<Received> messages = drain(connection.get());
      ASSERT_EQ(feed_bytes(connection.get(), Bytes(wire.begin() + split, wire.end())), 0);
      int last = 0;
      for (Received& message : drain(connection.get(), &last))
        messages.push_back(message);
      EXPECT_EQ(messages, two_messages);
      // After both frames nothing is pending, so the last result is "not yet".
      EXPECT_EQ(last, RC_NOT_YET);
    }
  }
}

TEST(Connection, LongestFrameIsRead) {
  connection_pointer connection = open(connection_side::universe);
  // A body of max_frame_length - 1 makes a frame whose length field, type byte included, is
  // exactly max_frame_length.
  Bytes body(max_frame_length - 1, 0x5A);
  ASSERT_EQ(feed_bytes(connection.get(), client_frame(24, body)), 0);
  EXPECT_EQ(drain(connection.get()), (std::vector<Received>{{24, body}}));
}

// --- Keys -------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  connection_side side;
  Bytes key_message;  // plain, as the client receives it
  // A client message after the keys: plain frame, and what it reads as (a
  // login type is no longer sealed once the keys are set).
  Bytes client_plain;
  Received client_expected;
  // Two server messages after the keys, plain.
  std::function<void(server_connection*)> queue_two;
  Bytes server_plain;
};

void PrintTo(const KeyCase& value, std::ostream* out) {
  *out << value.name;
}

// Universe key message: length 6, reason 0, type 0x16 (22), then 01 2C (300) and 11 70 (4464,
// which is 70000 - 65536). The world key message drops the reason byte and has type 0x11 (17).
const KeyCase key_cases[] = {
    {"Universe",
     connection_side::universe,
     // Reason 0, type 22, receive skip 300, send skip 70000 (its low 16 bits).
     {0x00, 0x06, 0x00, 0x16, 0x01, 0x2C, 0x11, 0x70},
     {0x00, 0x05, 0x2F, 0x00, 0x00, 0x00, 0x0D},
     {47, {0x00, 0x00, 0x00, 0x0D}},
     [](server_connection* connection) {
       field_writer fields;
       field_write_short(fields, 7);
       field_write_string(fields, "bot");
       ASSERT_EQ(queue_universe(connection, 0, 20, fields), 0);
       // Reason 27 with type 0 and no fields; server_plain shows it as 00 02 1B 00.
       ASSERT_EQ(queue_universe(connection, 27, 0, field_writer{}), 0);
     },
     {0x00, 0x08, 0x00, 0x14, 0x00, 0x07, 0x03, 0x62, 0x6F, 0x74, 0x00, 0x02, 0x1B, 0x00}},
    {"World",
     connection_side::world,
     {0x00, 0x05, 0x11, 0x01, 0x2C, 0x11, 0x70},
     {0x00, 0x04, 0x0A, 0x00, 0x07, 0x01},
     {10, {0x00, 0x07, 0x01}},
     [](server_connection* connection) {
       field_writer fields;
       field_write_int(fields, 0x12345678);
       ASSERT_EQ(queue_world(connection, 1, fields), 0);
       ASSERT_EQ(queue_world(connection, 14, field_writer{}), 0);
     },
     {0x00, 0x05, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x0E}},
};

class KeyExchange : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyExchange, KeyMessageIsPlainAndBothDirectionsFollowTheSkips) {
  const KeyCase& keys = GetParam();
  connection_pointer connection = open(keys.side);
  // The server will send with skip 300 and receive with 70000, of which only the low 16 bits,
  // 4464, reach the client.
  ASSERT_EQ(queue_keys(connection.get(), 300, 70000), 0);
  // The keys count as set as soon as they are queued, before the key message is even taken.
  EXPECT_TRUE(connection_keys_set(connection.get()));
  // The key message itself goes out plain, since the client cannot decipher before it has the
  // skips.
  EXPECT_EQ(to_bytes(take_output(connection.get())), keys.key_message);
  // Marking all of it sent leaves nothing queued.
  output_sent(connection.get(), keys.key_message.size());
  EXPECT_TRUE(take_output(connection.get()).empty());

  // The client enciphers with its send keystream, skipped by 70000 mod 65536.
  ASSERT_EQ(feed_bytes(connection.get(), crypt(client_cipher(4464).get(), keys.client_plain)), 0);
  // A login type (47 or 10) arrives with its plain fields once keys are set, where before keys it
  // would be sealed.
  EXPECT_EQ(drain(connection.get()), std::vector<Received>{keys.client_expected});

  // The client deciphers with its receive keystream, skipped by 300.
  keys.queue_two(connection.get());
  // Both queued messages come out as one enciphered stream, which the client's receive keystream
  // turns back into server_plain.
  EXPECT_EQ(crypt(client_cipher(300).get(), to_bytes(take_output(connection.get()))),
            keys.server_plain);
}

INSTANTIATE_TEST_SUITE_P(Connection, KeyExchange, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, OutputSentInPiecesKeepsTheRest) {
  connection_pointer connection = open(connection_side::world);
  // A world message with no fields is three bytes: 00 01 and the type.
  ASSERT_EQ(queue_world(connection.get(), 9, field_writer{}), 0);
  ASSERT_EQ(queue_world(connection.get(), 10, field_writer{}), 0);
  // Two of the six queued bytes count as sent; take_output must start at the third.
  output_sent(connection.get(), 2);
  EXPECT_EQ(to_bytes(take_output(connection.get())), (Bytes{0x09, 0x00, 0x01, 0x0A}));
}

// --- Writing fields ---------------------------------------------------------------

TEST(Connection, EveryFieldKindIsWrittenBigEndian) {
  connection_pointer connection = open(connection_side::world);
  field_writer fields;
  // 0x112 keeps only its low byte, 0x12.
  field_write_byte(fields, 0x112);
  // 70000 keeps its low 16 bits, 0x1170, written as 11 70.
  field_write_short(fields, 70000);
  field_write_int(fields, 0x12345678);
  field_write_string(fields, "ab");
  const unsigned char data[] = {0x01, 0x02};
  // Data, like a string, goes out as a length byte then its bytes: 02 01 02.
  field_write_data(fields, data);
  ASSERT_EQ(queue_world(connection.get(), 7, fields), 0);
  // Length 0x0E is the type byte plus 13 field bytes (1 + 2 + 4 + 3 + 3).
  EXPECT_EQ(to_bytes(take_output(connection.get())),
            (Bytes{0x00, 0x0E, 0x07, 0x12, 0x11, 0x70, 0x12, 0x34, 0x56, 0x78, 0x02, 0x61, 0x62,
                   0x02, 0x01, 0x02}));
}

TEST(Connection, FaultyWritersAreNeverQueued) {
  connection_pointer connection = open(connection_side::world);
  auto too_long = std::make_unique<field_writer>();
  // 256 characters do not fit a one-byte string length, so the writer takes the RC_STRING_TOO_LONG
  // status.
  field_write_string(*too_long, std::string(256, 'x'));
  // A later write on a failed writer adds nothing, which the zero length below shows.
  field_write_byte(*too_long, 1);
  EXPECT_EQ(too_long->length, 0);
  // queue_world passes on the writer's status instead of sending.
  EXPECT_EQ(queue_world(connection.get(), 5, *too_long), RC_STRING_TOO_LONG);

  auto overfull = std::make_unique<field_writer>();
  // Adds 256-byte fields until the writer refuses; the refusal must come before the length passes
  // max_field_bytes.
  while (overfull->status == 0)
    field_write_string(*overfull, std::string(255, 'x'));
  EXPECT_EQ(overfull->status, RC_OUT_BUFFER_FULL);
  EXPECT_LE(overfull->length, max_field_bytes);
  EXPECT_EQ(queue_world(connection.get(), 5, *overfull), RC_OUT_BUFFER_FULL);

  // The longest frame the client can hold has a world header and
  // max_field_bytes; a universe header is one byte longer.
  auto full = std::make_unique<field_writer>();
  // Only the length is set here; the content of the bytes does not matter to the length checks.
  full->length = max_field_bytes;
  server_connection* universe = nullptr;
  ASSERT_EQ(connection_create(connection_side::universe, &universe), 0);
  connection_pointer universe_owner(universe);
  // A universe header is one byte longer than a world header, so max_field_bytes no longer fits.
  EXPECT_EQ(queue_universe(universe, 0, 1, *full), RC_MESSAGE_TOO_LONG);
  // queue_universe on a world connection is a protocol error whatever the fields.
  EXPECT_EQ(queue_universe(connection.get(), 0, 1, field_writer{}), RC_PROTOCOL_ERROR);

  // None of the refused calls put bytes in either output.
  EXPECT_TRUE(take_output(connection.get()).empty());
  EXPECT_TRUE(take_output(universe).empty());
  // Refusing to queue does not end the connection: its status stays 0 and the full writer still
  // fits a world frame.
  EXPECT_EQ(connection_status(connection.get()), 0);
  EXPECT_EQ(queue_world(connection.get(), 5, *full), 0);
}

// --- Bad input ----------------------------------------------------------------------

struct BadInputCase {
  const char* name;
  connection_side side;
  Bytes wire;
  int expected;
};

void PrintTo(const BadInputCase& value, std::ostream* out) {
  *out << value.name;
}

// 0x8001 is one over the longest length, 0x8000; a length 0 cannot hold a type byte; 00 01 06 is a
// good type-6 frame with no fields before the empty one; 0x9000 after the eight-byte unframed
// login is read as a length and is too long.
const BadInputCase bad_input_cases[] = {
    {"FrameOneOverTheLongest", connection_side::universe, {0x80, 0x01}, RC_STREAM_MESSAGE_TOO_LONG},
    {"FrameOfAllOnes", connection_side::world, {0xFF, 0xFF, 0x07}, RC_STREAM_MESSAGE_TOO_LONG},
    {"EmptyFrame", connection_side::universe, {0x00, 0x00}, RC_INCORRECT_MESSAGE_LENGTH},
    {"EmptyFrameAfterAGoodOne",
     connection_side::world,
     {0x00, 0x01, 0x06, 0x00, 0x00},
     RC_INCORRECT_MESSAGE_LENGTH},
    {"LongFrameAfterTheUnframedLogin",
     connection_side::world,
     {0x05, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00},
     RC_STREAM_MESSAGE_TOO_LONG},
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsTheConnectionForGood) {
  const BadInputCase& bad = GetParam();
  connection_pointer connection = open(bad.side);
  // feed takes even these bytes; the fault shows only when next_message reaches it.
  ASSERT_EQ(feed_bytes(connection.get(), bad.wire), 0);
  int last = 0;
  drain(connection.get(), &last);
  EXPECT_EQ(last, bad.expected);
  // The drop reason then stays: status, next_message and even a later good frame all return it.
  EXPECT_EQ(connection_status(connection.get()), bad.expected);
  client_message message;
  EXPECT_EQ(next_message(connection.get(), &message), bad.expected);
  EXPECT_EQ(feed_bytes(connection.get(), {0x00, 0x01, 0x06}), bad.expected);
}

INSTANTIATE_TEST_SUITE_P(Connection, BadInput, ::testing::ValuesIn(bad_input_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, TruncatedFrameWaitsForTheRest) {
  connection_pointer connection = open(connection_side::universe);
  // Length 5 announces a type byte and four field bytes, but only the type and one field byte
  // came.
  ASSERT_EQ(feed_bytes(connection.get(), {0x00, 0x05, 0x18, 0x01}), 0);
  client_message message;
  EXPECT_EQ(next_message(connection.get(), &message), RC_NOT_YET);
  // Waiting for the rest leaves the status at 0.
  EXPECT_EQ(connection_status(connection.get()), 0);
}

TEST(Connection, ReceiveBufferIsCapped) {
  connection_pointer connection = open(connection_side::universe);
  // One frame of the longest length, then the start of another, never completed.
  Bytes bytes(receive_capacity, 0x00);
  // A length of 0x8000 makes the first frame span 2 + 32768 = 32770 bytes.
  bytes[0] = 0x80;
  // A second longest frame starts right where the first one ends.
  bytes[32770] = 0x80;
  // 40000 bytes hold the first frame whole and 7230 bytes of the second.
  ASSERT_EQ(feed_bytes(connection.get(), Bytes(bytes.begin(), bytes.begin() + 40000)), 0);
  EXPECT_EQ(drain(connection.get()).size(), 1u);
  // The drained frame's space is free again; only the 7230 bytes of the unfinished frame still
  // take room.
  EXPECT_EQ(receive_room(connection.get()), receive_capacity - (40000 - 32770));
  // A further receive_capacity bytes cannot fit beside them, and the overflow ends the connection.
  EXPECT_EQ(feed_bytes(connection.get(), bytes), RC_IN_BUFFER_FULL);
  EXPECT_EQ(connection_status(connection.get()), RC_IN_BUFFER_FULL);
}

// --- Reading fields -------------------------------------------------------------------

struct ReadCase {
  const char* name;
  Bytes fields;
  std::function<void(field_reader&)> read;
  int expected_status;
  bool expected_at_end;
};

void PrintTo(const ReadCase& value, std::ostream* out) {
  *out << value.name;
}

// An int needs four bytes and a string its full length; an overrun reads 0 or "" and sets
// RC_STREAM_EMPTY. The third case shows that a byte read after an overrun also gives 0 even though
// one byte is left. Two zero length bytes are an empty string and empty data, and FF FF FF FE
// reads as -2, leaving 09 over.
const ReadCase read_cases[] = {
    {"IntFromThreeBytes",
     {0x00, 0x00, 0x01},
     [](field_reader& reader) { EXPECT_EQ(field_read_int(reader), 0); },
     RC_STREAM_EMPTY,
     false},
    {"StringRunningPastTheEnd",
     {0x05, 0x61, 0x62},
     [](field_reader& reader) { EXPECT_EQ(field_read_string(reader), ""); },
     RC_STREAM_EMPTY,
     false},
    {"LaterReadsAfterAnOverrunGiveZero",
     {0x01},
     [](field_reader& reader) {
       EXPECT_EQ(field_read_short(reader), 0);
       EXPECT_EQ(field_read_byte(reader), 0);
     },
     RC_STREAM_EMPTY,
     false},
    {"EmptyStringAndData",
     {0x00, 0x00},
     [](field_reader& reader) {
       EXPECT_EQ(field_read_string(reader), "");
       EXPECT_TRUE(field_read_data(reader).empty());
     },
     0,
     true},
    {"NegativeIntAndByteLeftOver",
     {0xFF, 0xFF, 0xFF, 0xFE, 0x09},
     [](field_reader& reader) { EXPECT_EQ(field_read_int(reader), -2); },
     0,
     false},
};

class FieldReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FieldReading, ReportsOverrunsAndLeftovers) {
  const ReadCase& read = GetParam();
  // The message is built straight from the case's bytes; type 9 plays no part in reading fields.
  client_message message{9, std::span<const unsigned char>(read.fields.data(), read.fields.size())};
  field_reader reader = field_reader_of(message);
  read.read(reader);
  // A leftover byte shows as at_end false with status 0, as in the last case.
  EXPECT_EQ(reader.status, read.expected_status);
  EXPECT_EQ(field_at_end(reader), read.expected_at_end);
}

INSTANTIATE_TEST_SUITE_P(Connection, FieldReading, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random bytes in random pieces, plain and keyed, on both sides: every result
// is a message, "not yet" or one of the drop reasons. The sanitizer build
// catches anything read or written out of bounds.
TEST(Connection, GarbageNeverCrashes) {
  // A fixed seed, so any failing round repeats exactly.
  std::mt19937 random(20261215);
  const int drop_reasons[] = {RC_STREAM_MESSAGE_TOO_LONG, RC_INCORRECT_MESSAGE_LENGTH,
                              RC_IN_BUFFER_FULL};
  for (int round = 0; round < 1000; ++round) {
    connection_pointer connection =
        open(random() % 2 == 0 ? connection_side::universe : connection_side::world);
    if (random() % 3 == 0) {
      // A third of the connections get keys, so garbage also passes through the receive cipher.
      ASSERT_EQ(queue_random_keys(connection.get()), 0);
    }
    int result = 0;
    // At most eight pieces per connection, stopping at the first result other than 0 or "not yet".
    for (int piece = 0; piece < 8 && (result == 0 || result == RC_NOT_YET); ++piece) {
      // Mostly small pieces with many small bytes, so that short frames are cut;
      // sometimes a flood that fills the receive buffer over a few pieces.
      Bytes bytes(random() % 16 == 0 ? 30000 : random() % 300);
      for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random() % 4 == 0 ? random() % 3 : random());
      result = feed_bytes(connection.get(), bytes);
      // A refused feed, such as a full receive buffer, ends this connection's round.
      if (result != 0) break;
      client_message message;
      while ((result = next_message(connection.get(), &message)) == 0) {
        field_reader reader = field_reader_of(message);
        // Random field reads until an overrun or the end, so reads cross the end of each message.
        while (reader.status == 0 && !field_at_end(reader)) {
          switch (random() % 5) {
            case 0:
              field_read_byte(reader);
              break;
            case 1:
              field_read_short(reader);
              break;
            case 2:
              field_read_int(reader);
              break;
            case 3:
              field_read_string(reader);
              break;
            default:
              field_read_data(reader);
              break;
          }
        }
      }
    }
    // Any result that ends a round must be one of the three drop reasons, never another code.
    if (result != 0 && result != RC_NOT_YET) {
      EXPECT_NE(std::find(std::begin(drop_reasons), std::end(drop_reasons), result),
                std::end(drop_reasons))
          << "round " << round << " ended with " << result;
    }
  }
}

}  // namespace
}  // namespace vq::sandbox
