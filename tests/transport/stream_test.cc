// The message stream over real loopback connections, fed in pieces.
#include "transport/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/net.h"
#include "support/test_support.h"
#include "transport/codec.h"
#include "transport/loopback.h"
#include "transport/rc4.h"
#include "transport/tcp.h"
#include "util/trace.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::Listener;
using testing::PeerSocket;

constexpr int SMALL_BUFFER = 4096;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net_startup(NET_VERSION_1_1), 0);
    ASSERT_EQ(stream_create(listener_.address(), listener_.port(), &stream_), 0);
    peer_ = listener_.accept();
    ASSERT_TRUE(peer_.valid());
  }
  void TearDown() override {
    stream_destroy(stream_);
    net_cleanup();
  }

  // Waits (real time) until the stream has bytes to read.
  void await_bytes() {
    stream* streams[1] = {stream_};
    ASSERT_EQ(stream_wait(1, streams, 5000), stream_);
  }

  // Calls stream_receive_message until it stops answering 401, waiting for
  // bytes in between; gives up after `rounds` calls.
  int receive_message(int rounds = 100) {
    int result = RC_NOT_YET;
    for (int k = 0; k < rounds && result == RC_NOT_YET; ++k) {
      stream* streams[1] = {stream_};
      stream_wait(1, streams, 1000);
      result = stream_receive_message(stream_);
    }
    return result;
  }

  // The peer reads, `piece` bytes at most at a time, until `expected_size`
  // bytes have arrived in all; each receive call in between flushes what the
  // stream has queued. Stops when nothing has come for a second.
  void drain(Bytes* arrived, size_t expected_size, size_t piece) {
    int idle_rounds = 0;
    while (arrived->size() < expected_size && idle_rounds < 100) {
      EXPECT_EQ(stream_receive_message(stream_), RC_NOT_YET);
      testing::poll_for(peer_.fd(), POLLIN, 10);
      Bytes bytes = peer_.read_available(piece);
      idle_rounds = bytes.empty() ? idle_rounds + 1 : 0;
      arrived->insert(arrived->end(), bytes.begin(), bytes.end());
    }
  }

  Listener listener_{SMALL_BUFFER};
  PeerSocket peer_;
  stream* stream_ = nullptr;
};

// Splits frames a client sent back into their type byte and fields.
struct Frame {
  uint8_t type;
  Bytes fields;
  bool operator==(const Frame&) const = default;
};

std::vector<Frame> parse_frames(const Bytes& bytes) {
  std::vector<Frame> frames;
  size_t position = 0;
  while (position + 2 <= bytes.size()) {
    size_t length = static_cast<size_t>(bytes[position] << 8 | bytes[position + 1]);
    if (length == 0 || position + 2 + length > bytes.size()) break;
    frames.push_back(Frame{bytes[position + 2],
                           Bytes(bytes.begin() + static_cast<long>(position) + 3,
                                 bytes.begin() + static_cast<long>(position + 2 + length))});
    position += 2 + length;
  }
  EXPECT_EQ(position, bytes.size()) << "bytes after the last whole frame";
  return frames;
}

// --- Framing ----------------------------------------------------------------

// A frame of type 7 with the short 0x0102, arriving in two pieces split at
// every possible point.
const Bytes split_frame = {0x00, 0x03, 0x07, 0x01, 0x02};

class FrameInTwoPieces : public StreamTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FrameInTwoPieces, FirstPieceIs401ThenTheMessageIsRead) {
  const size_t split = GetParam();
  peer_.send(Bytes(split_frame.begin(), split_frame.begin() + static_cast<long>(split)));
  await_bytes();
  EXPECT_EQ(stream_receive_message(stream_), RC_NOT_YET);

  peer_.send(Bytes(split_frame.begin() + static_cast<long>(split), split_frame.end()));
  ASSERT_EQ(receive_message(), 0);
  uint8_t type = 0;
  uint16_t value = 0;
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_SHORT, &value, FT_FINISH), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(value, 0x0102);
}

// Split 1 is the length field in two pieces; 2 is the header whole and the
// body missing; 3 and 4 cut the body.
INSTANTIATE_TEST_SUITE_P(SplitPoints, FrameInTwoPieces, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return info.param == 1 ? std::string("LengthFieldInTwoPieces")
                                                  : "SplitAfterByte" + std::to_string(info.param);
                         });

TEST_F(StreamTest, ZeroLengthFrameIsConsumedAsNotYet) {
  peer_.send({0x00, 0x00, 0x00, 0x01, 0x09});
  await_bytes();
  EXPECT_EQ(stream_receive_message(stream_), RC_NOT_YET);
  ASSERT_EQ(receive_message(), 0);
  uint8_t type = 0;
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_FINISH), 0);
  EXPECT_EQ(type, 9);
}

TEST_F(StreamTest, ManyZeroLengthFramesDoNotFillTheBuffer) {
  // 20,000 empty frames are 40,000 bytes, more than the receive buffer holds.
  Bytes bytes(40000, 0x00);
  bytes.insert(bytes.end(), {0x00, 0x01, 0x09});
  peer_.send(bytes);
  ASSERT_EQ(receive_message(30000), 0);
  uint8_t type = 0;
  EXPECT_EQ(stream_receive(stream_, FT_BYTE, &type, FT_FINISH), 0);
  EXPECT_EQ(type, 9);
}

struct LengthCase {
  const char* name;
  int announced;
  int expected;
};

void PrintTo(const LengthCase& value, std::ostream* out) {
  *out << value.name;
}

class AnnouncedLength : public StreamTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(AnnouncedLength, IsReceivedOrRefused) {
  const LengthCase& length = GetParam();
  Bytes frame = {static_cast<uint8_t>(length.announced >> 8),
                 static_cast<uint8_t>(length.announced & 0xff)};
  if (length.expected == 0) frame.resize(2 + static_cast<size_t>(length.announced), 0x07);
  peer_.send(frame);
  EXPECT_EQ(receive_message(), length.expected);
  // Too long a frame is refused, not recorded: the pump decides.
  EXPECT_EQ(stream_status(stream_), 0);
  if (length.expected == 0) {
    EXPECT_EQ(stream_receive(stream_, FT_SKIP, length.announced, FT_FINISH), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AnnouncedLength,
    ::testing::Values(LengthCase{"Largest32765Fits", 32765, 0},
                      LengthCase{"Of32766IsInBufferFull", 32766, RC_IN_BUFFER_FULL},
                      LengthCase{"Of32767IsInBufferFull", 32767, RC_IN_BUFFER_FULL},
                      LengthCase{"Of32768IsInBufferFull", 32768, RC_IN_BUFFER_FULL},
                      LengthCase{"Of32769IsFrameTooLong", 32769, RC_STREAM_MESSAGE_TOO_LONG},
                      LengthCase{"Of65535IsFrameTooLong", 65535, RC_STREAM_MESSAGE_TOO_LONG}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST_F(StreamTest, PeerClosedIs416AndSticks) {
  peer_.close();
  EXPECT_EQ(receive_message(), RC_RECEIVE_FAILED);
  EXPECT_EQ(stream_status(stream_), RC_RECEIVE_FAILED);
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_FINISH), RC_RECEIVE_FAILED);
  EXPECT_EQ(stream_receive_message(stream_), RC_RECEIVE_FAILED);
}

TEST_F(StreamTest, WaitFindsTheStreamWithBytes) {
  stream* streams[3] = {nullptr, stream_, nullptr};
  testing::VirtualClock clock;
  EXPECT_EQ(stream_wait(3, streams, 2000), nullptr);
  peer_.send({0x00});
  await_bytes();
  EXPECT_EQ(stream_wait(3, streams, 2000), stream_);
}

// --- Sending under back-pressure ------------------------------------------------

// Message `number` of the back-pressure tests: type 7, the number, then data
// whose bytes are derived from the number.
Frame numbered_frame(int number, int size) {
  Frame frame{7, {}};
  frame.fields = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                  static_cast<uint8_t>(size)};
  for (int k = 0; k < size; ++k)
    frame.fields.push_back(static_cast<uint8_t>(number * 7 + k));
  return frame;
}

int send_numbered(stream* target, int number, int size) {
  Frame frame = numbered_frame(number, size);
  return stream_send(target, FT_BEGIN, world_out::MSG_SAY, FT_SHORT, number, FT_DATA, size,
                     frame.fields.data() + 3, FT_FINISH);
}

TEST_F(StreamTest, RefusedFlushQueuesAndTheNextMessageGoesOutBehindIt) {
  testing::VirtualClock clock;
  testing::set_buffer_size(tcp_socket(stream_connection(stream_)), SO_SNDBUF, SMALL_BUFFER);
  // Send until a flush leaves bytes queued: the last send time then stays
  // behind the clock.
  int number = 0;
  bool refused = false;
  while (!refused && number < 1000) {
    clock.advance(1);
    ASSERT_EQ(send_numbered(stream_, number, 200), 0) << "a refused flush is not a failure";
    ++number;
    refused = stream_last_send_time(stream_) != clock.now();
  }
  ASSERT_TRUE(refused);
  const uint32_t queued_since = stream_last_send_time(stream_);
  ASSERT_EQ(send_numbered(stream_, number, 10), 0);
  ++number;
  EXPECT_EQ(stream_last_send_time(stream_), queued_since);

  // The peer reads; each receive call flushes what is queued.
  Bytes arrived;
  std::vector<Frame> expected;
  for (int k = 0; k < number; ++k)
    expected.push_back(numbered_frame(k, k + 1 == number ? 10 : 200));
  size_t expected_size = 0;
  for (const Frame& frame : expected)
    expected_size += 3 + frame.fields.size();
  drain(&arrived, expected_size, 65536);
  EXPECT_EQ(stream_receive_message(stream_), RC_NOT_YET);
  EXPECT_EQ(stream_last_send_time(stream_), clock.now()) << "the queue has emptied";
  EXPECT_EQ(parse_frames(arrived), expected);
  EXPECT_EQ(stream_status(stream_), 0);
}

// What the client sent, deciphered as the server does: the stream key's
// keystream after `skip` bytes.
Bytes decipher(Bytes bytes, int skip) {
  rc4_state* state = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  rc4_skip(state, static_cast<unsigned int>(skip));
  rc4_crypt(state, bytes.data(), static_cast<int>(bytes.size()));
  rc4_destroy(state);
  return bytes;
}

class PartialSends : public StreamTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PartialSends, EveryByteArrivesInOrder) {
  // The socket takes a few kilobytes at a time while the client sends much
  // more, so flushes are taken in part again and again. Nothing may be lost,
  // repeated or reordered, and the keystream must stay in step.
  const bool keyed = GetParam();
  constexpr int SEND_SKIP = 77;
  if (keyed) stream_set_keys(stream_, 0, SEND_SKIP);
  testing::set_buffer_size(tcp_socket(stream_connection(stream_)), SO_SNDBUF, SMALL_BUFFER);
  constexpr int MESSAGES = 400;
  constexpr int BURST = 80;
  constexpr int PAYLOAD = 250;
  std::vector<Frame> expected;
  size_t expected_size = 0;
  for (int k = 0; k < MESSAGES; ++k) {
    expected.push_back(numbered_frame(k, PAYLOAD));
    expected_size += 3 + expected.back().fields.size();
  }

  Bytes arrived;
  auto peer_reads = [&](size_t limit) {
    Bytes piece = peer_.read_available(limit);
    arrived.insert(arrived.end(), piece.begin(), piece.end());
  };
  for (int k = 0; k < MESSAGES; ++k) {
    ASSERT_EQ(send_numbered(stream_, k, PAYLOAD), 0) << "message " << k;
    // After a burst, the peer reads a little more than one message per
    // message sent: slowly enough that the socket keeps pushing back.
    if (k >= BURST) peer_reads(260);
  }
  drain(&arrived, expected_size, 1000);
  ASSERT_EQ(arrived.size(), expected_size);
  EXPECT_EQ(parse_frames(keyed ? decipher(arrived, SEND_SKIP) : arrived), expected);
  EXPECT_EQ(stream_status(stream_), 0);
}

INSTANTIATE_TEST_SUITE_P(Cipher, PartialSends, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Keyed" : "Plain";
                         });

// --- Failures that stay -----------------------------------------------------------

struct StickyCase {
  const char* name;
  std::function<int(stream*)> fail;
  int expected;
};

void PrintTo(const StickyCase& value, std::ostream* out) {
  *out << value.name;
}

class StickyFailure : public StreamTest, public ::testing::WithParamInterface<StickyCase> {};

TEST_P(StickyFailure, NothingIsSentAndTheCodeStaysUntilDestroyed) {
  EXPECT_EQ(GetParam().fail(stream_), GetParam().expected);
  EXPECT_EQ(stream_status(stream_), GetParam().expected);
  EXPECT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_BYTE, 1, FT_FINISH),
            GetParam().expected);
  peer_.send({0x00, 0x01, 0x07});
  await_bytes();
  EXPECT_EQ(stream_receive_message(stream_), GetParam().expected);
  EXPECT_EQ(stream_status(stream_), GetParam().expected);
  EXPECT_TRUE(peer_.silent_for(50)) << "nothing of a failed message reaches the socket";
}

const std::string text_of_255(255, 't');
const std::string text_of_256(256, 't');

INSTANTIATE_TEST_SUITE_P(
    Codes, StickyFailure,
    ::testing::Values(StickyCase{"OutBufferFull",
                                 [](stream* s) {
                                   // 129 texts of 256 bytes: more than the send buffer holds.
                                   stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_END);
                                   for (int k = 0; k < 129; ++k) {
                                     stream_send(s, FT_STRING, text_of_255.c_str(), FT_END);
                                   }
                                   return stream_send(s, FT_FINISH);
                                 },
                                 RC_OUT_BUFFER_FULL},
                      StickyCase{"StringTooLong",
                                 [](stream* s) {
                                   return stream_send(s, FT_BEGIN, world_out::MSG_SAY, FT_STRING,
                                                      text_of_256.c_str(), FT_FINISH);
                                 },
                                 RC_STRING_TOO_LONG}),
    [](const ::testing::TestParamInfo<StickyCase>& info) { return info.param.name; });

TEST_F(StreamTest, FullSendBufferLeavesEarlierMessagesIntact) {
  // A message that does not fit fails alone; what was finished before it
  // still goes out whole.
  ASSERT_EQ(stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_BYTE, 1, FT_FINISH), 0);
  stream_send(stream_, FT_BEGIN, world_out::MSG_SAY, FT_END);
  for (int k = 0; k < 129; ++k)
    stream_send(stream_, FT_STRING, text_of_255.c_str(), FT_END);
  EXPECT_EQ(stream_send(stream_, FT_FINISH), RC_OUT_BUFFER_FULL);
  EXPECT_EQ(peer_.read_exactly(4), (Bytes{0x00, 0x02, 0x07, 0x01}));
  EXPECT_TRUE(peer_.silent_for(50));
}

// --- No stream --------------------------------------------------------------

TEST(StreamWithoutStream, NullStreamIs473) {
  uint8_t byte = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"stream_status", [] { return stream_status(nullptr); }},
      {"stream_receive_message", [] { return stream_receive_message(nullptr); }},
      {"stream_send", [] { return stream_send(nullptr, FT_BEGIN, world_out::MSG_SAY, FT_FINISH); }},
      {"stream_receive", [&] { return stream_receive(nullptr, FT_BYTE, &byte, FT_FINISH); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(call(), RC_NO_STREAM) << name;
  EXPECT_EQ(stream_last_send_time(nullptr), 0u);
  EXPECT_EQ(stream_keys_set(nullptr), 0);
  stream_set_keys(nullptr, 1, 2);
  stream_destroy(nullptr);
  stream* streams[2] = {nullptr, nullptr};
  EXPECT_EQ(stream_wait(2, streams, 0), nullptr);
}

// --- Trace ------------------------------------------------------------------

// The texts of the trace lines, without their time stamps.
std::vector<std::string> trace_texts(const std::string& content) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    size_t separator = line.find(": ");
    texts.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    start = end + 1;
  }
  return texts;
}

TEST(StreamTrace, EachOperationWritesItsLine) {
  ASSERT_EQ(net_startup(NET_VERSION_1_1), 0);
  Listener listener;
  testing::TemporaryFile file("trace.txt");
  trace_settings settings;
  settings.enabled = true;
  settings.file_name = file.path();
  trace_configure(settings);

  stream* traced = nullptr;
  ASSERT_EQ(stream_create(listener.address(), listener.port(), &traced), 0);
  PeerSocket peer = listener.accept();
  ASSERT_EQ(stream_send(traced, FT_BEGIN, world_out::MSG_WORLD_KEEPALIVE, FT_FINISH), 0);
  peer.send({0x00, 0x01, 0x07});
  stream* streams[1] = {traced};
  ASSERT_EQ(stream_wait(1, streams, 5000), traced);
  ASSERT_EQ(stream_receive_message(traced), 0);
  uint8_t type = 0;
  ASSERT_EQ(stream_receive(traced, FT_BYTE, &type, FT_FINISH), 0);
  EXPECT_EQ(peer.read_exactly(3), (Bytes{0x00, 0x01, 0x06}));
  peer.close();
  ASSERT_EQ(stream_wait(1, streams, 5000), traced);
  EXPECT_EQ(stream_receive_message(traced), RC_RECEIVE_FAILED);
  stream_destroy(traced);

  trace_configure(trace_settings{});
  net_cleanup();
  EXPECT_EQ(
      trace_texts(file.read()),
      (std::vector<std::string>{
          "stream_create", "tcp_create", "stream_send", "tcp_send", "tcp_wait",
          "stream_receive_message", "stream: receive", "tcp_receive", "stream: receive",
          "tcp_receive", "stream_receive", "tcp_wait", "stream_receive_message", "stream: receive",
          "tcp_receive", "tcp_receive FAILED: 416", "stream_destroy", "tcp_destroy"}));
}

}  // namespace
}  // namespace vq
