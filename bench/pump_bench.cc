// How many messages per second vq_wait handles on one logged-in universe
// connection that a local peer feeds back-to-back, beside the floor: a raw
// loop, written here, that makes the same receive calls and the same RC4 work
// on the same bytes and does nothing else.
//
// Both runs face the same feeder: a scripted universe on its own thread that
// sends 200,000 enciphered text replies of 40 bytes each, in batches of 1,000,
// starting the moment the clock starts. The library counts each message in
// its VQ_CALLBACK_TEXT_REPLY callback, which also stops the clock at the last
// one; the raw loop reads each frame as the stream does (the 2-byte length,
// then exactly the body, each with one receive on the non-blocking socket and
// a poll when the socket has nothing) and deciphers it with the library's
// RC4.
//
// The runs alternate, a few rounds each; the counters are the medians:
//   library_msgs_per_s, raw_msgs_per_s, ratio (library / raw),
//   library_ns_per_msg, raw_ns_per_msg.
// Every round gives up after ROUND_LIMIT_MS, so the program ends by itself.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/peer.h"
#include "transport/rc4.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::Sealing;
using Clock = std::chrono::steady_clock;

// Universe message types as the wire carries them.
constexpr int LOGIN = 47;
constexpr int LOGIN_REPLY = 20;
constexpr int TEXT_REPLY = 19;

constexpr int MESSAGE_COUNT = 200000;
constexpr int BATCH_MESSAGES = 1000;
constexpr int ROUNDS = 3;
// No round may take longer than this; the whole program stays well inside 30 s.
constexpr int ROUND_LIMIT_MS = 4000;

// The skips of the key message: the client's receive keystream starts
// RECEIVE_SKIP bytes in.
constexpr int RECEIVE_SKIP = 0x1234;
constexpr int SEND_SKIP = 0x0321;

// 2 length bytes, reason, type, the string's length byte and 35 characters.
constexpr int FRAME_SIZE = 40;
constexpr char REPLY_TEXT[] = "thirty-five characters of reply txt";
static_assert(sizeof REPLY_TEXT - 1 == FRAME_SIZE - 5);

Bytes login_reply_frame() {
  return testing::universe_frame(0, LOGIN_REPLY, FieldWriter().short_(7).string("Bench"));
}

// BATCH_MESSAGES plain text replies back to back.
Bytes flood_batch() {
  Bytes one = testing::universe_frame(0, TEXT_REPLY, FieldWriter().string(REPLY_TEXT));
  Bytes batch;
  batch.reserve(one.size() * BATCH_MESSAGES);
  for (int k = 0; k < BATCH_MESSAGES; ++k)
    batch.insert(batch.end(), one.begin(), one.end());
  return batch;
}

// The feeder's half, shared by both runs: waits for the start, then sends the
// whole flood through the connection's send cipher, as fast as the socket
// takes it. Then holds the connection until the client closes it.
struct Feed {
  Bytes batch = flood_batch();
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};

  void start() {
    go.store(true);
    go.notify_all();
  }

  void serve(PeerConnection& connection) {
    go.wait(false);
    for (int sent = 0; sent < MESSAGE_COUNT; sent += BATCH_MESSAGES) {
      if (!connection.send_raw(batch)) {
        failed.store(true);
        return;
      }
    }
    connection.expect_closed(ROUND_LIMIT_MS + 5000);
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// --- The library ------------------------------------------------------------

// Callbacks are plain functions: the count and the stop time live here.
int handled = 0;
Clock::time_point last_handled;

void count_text_reply(int) {
  if (++handled == MESSAGE_COUNT) last_handled = Clock::now();
}

// One round through vq_wait; the time in seconds, or a negative number with
// `error` set.
double library_round(std::string* error) {
  ScriptedPeer universe;
  Feed feed;
  universe.run([&feed](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) {
      feed.failed.store(true);
      return;
    }
    connection->expect(LOGIN, Sealing::sealed);
    connection->send_universe_keys(RECEIVE_SKIP, SEND_SKIP);
    connection->send_raw(login_reply_frame());
    feed.serve(*connection);
  });

  double seconds = -1;
  if (vq_create("127.0.0.1", universe.port(), nullptr) != RC_SUCCESS) {
    *error = "vq_create failed";
  } else {
    vq_string_set(VQ_LOGIN_NAME, "bench");
    vq_int_set(VQ_LOGIN_CITIZEN, 1);
    vq_string_set(VQ_LOGIN_APPLICATION, "pump_bench");
    int login = vq_login();
    if (login != RC_SUCCESS) {
      *error = "vq_login returned " + std::to_string(login);
    } else {
      handled = 0;
      const Clock::time_point start = Clock::now();
      const Clock::time_point limit = start + std::chrono::milliseconds(ROUND_LIMIT_MS);
      feed.start();
      while (handled < MESSAGE_COUNT && !feed.failed.load() && Clock::now() < limit) {
        vq_wait(10);
      }
      if (handled == MESSAGE_COUNT) {
        seconds = seconds_between(start, last_handled);
      } else {
        *error = "the library handled " + std::to_string(handled) + " of " +
                 std::to_string(MESSAGE_COUNT) + " messages in time";
      }
    }
    vq_destroy();
  }
  // A feeder still waiting for the start is let go; its sends then fail.
  feed.start();
  universe.join();
  return seconds;
}

// --- The raw loop -----------------------------------------------------------

// The stream's receive path and nothing more: one frame at a time, asking the
// socket for exactly what the frame still lacks, deciphering every byte.
struct RawReceiver {
  int socket = -1;
  rc4_state* cipher = nullptr;
  int unread = 0;
  int frame_length = 0;  // 0: the length field is not complete yet
  unsigned char buffer[65536 + 2];

  enum Result { complete, not_yet, failed };

  // One receive of up to `wanted` bytes at buffer + unread.
  Result fill(int wanted) {
    const ssize_t received = recv(socket, buffer + unread, static_cast<size_t>(wanted), 0);
    if (received > 0) {
      unread += static_cast<int>(received);
      return complete;
    }
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return not_yet;
    }
    return failed;
  }

  // Completes the next frame, as stream_receive_message does; its body
  // (deciphered) is then at buffer[0 .. frame_length).
  Result receive_message() {
    if (frame_length == 0) {
      if (unread < 2 && fill(2 - unread) == failed) return failed;
      if (unread < 2) return not_yet;
      rc4_crypt(cipher, buffer, 2);
      frame_length = (buffer[0] << 8) | buffer[1];
      unread = 0;
      if (frame_length == 0) return not_yet;
    }
    if (unread < frame_length && fill(frame_length - unread) == failed) return failed;
    if (unread < frame_length) return not_yet;
    rc4_crypt(cipher, buffer, frame_length);
    return complete;
  }

  void end_message() {
    unread = 0;
    frame_length = 0;
  }

  // Waits until the socket is readable, as the pump does when its stream has
  // nothing.
  void wait() {
    pollfd entry{socket, POLLIN, 0};
    poll(&entry, 1, 10);
  }

  // Reads one whole frame, waiting as needed; false on failure or time-out.
  bool read_frame(Clock::time_point limit) {
    for (;;) {
      Result result = receive_message();
      if (result == complete) return true;
      if (result == failed || Clock::now() >= limit) return false;
      wait();
    }
  }
};

int connect_raw(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
      fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

double raw_round(std::string* error) {
  ScriptedPeer universe;
  Feed feed;
  universe.run([&feed](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) {
      feed.failed.store(true);
      return;
    }
    // Keyed as after a login, so the same keystream bytes cover the same
    // plain bytes as in the library's round.
    connection->set_keys(RECEIVE_SKIP, SEND_SKIP);
    connection->send_raw(login_reply_frame());
    feed.serve(*connection);
  });

  auto owned_receiver = std::make_unique<RawReceiver>();  // 64 KB: not on the stack
  RawReceiver& receiver = *owned_receiver;
  Bytes key = testing::build_stream_key();
  receiver.cipher = rc4_init(key.data(), static_cast<int>(key.size()));
  rc4_skip(receiver.cipher, RECEIVE_SKIP);
  receiver.socket = connect_raw(universe.port());

  double seconds = -1;
  const Clock::time_point setup_limit = Clock::now() + std::chrono::milliseconds(ROUND_LIMIT_MS);
  if (receiver.socket < 0 || receiver.cipher == nullptr) {
    *error = "cannot set up the raw connection";
  } else if (!receiver.read_frame(setup_limit) || receiver.buffer[1] != LOGIN_REPLY) {
    *error = "the raw loop did not receive the login reply";
  } else {
    receiver.end_message();
    int count = 0;
    bool garbled = false;
    const Clock::time_point start = Clock::now();
    const Clock::time_point limit = start + std::chrono::milliseconds(ROUND_LIMIT_MS);
    feed.start();
    while (count < MESSAGE_COUNT && !garbled) {
      RawReceiver::Result result = receiver.receive_message();
      if (result == RawReceiver::complete) {
        // The deciphered type and string length prove the keystream in step.
        garbled = receiver.frame_length != FRAME_SIZE - 2 || receiver.buffer[1] != TEXT_REPLY ||
                  receiver.buffer[2] != FRAME_SIZE - 5;
        receiver.end_message();
        ++count;
        continue;
      }
      if (result == RawReceiver::failed || feed.failed.load() || Clock::now() >= limit) break;
      receiver.wait();
    }
    const Clock::time_point end = Clock::now();
    if (garbled) {
      *error = "the raw loop deciphered a garbled frame";
    } else if (count == MESSAGE_COUNT) {
      seconds = seconds_between(start, end);
    } else {
      *error = "the raw loop read " + std::to_string(count) + " of " +
               std::to_string(MESSAGE_COUNT) + " messages in time";
    }
  }
  if (receiver.socket >= 0) close(receiver.socket);
  rc4_destroy(receiver.cipher);
  feed.start();
  universe.join();
  return seconds;
}

// --- The report -------------------------------------------------------------

void BM_WaitVersusRawLoop(benchmark::State& state) {
  if (vq_init(VQ_INTERFACE_VERSION) != RC_SUCCESS) {
    state.SkipWithError("vq_init failed");
    return;
  }
  vq_callback_set(VQ_CALLBACK_TEXT_REPLY, count_text_reply);
  std::vector<double> library_seconds;
  std::vector<double> raw_seconds;
  std::string error;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS && error.empty(); ++round) {
      double library = library_round(&error);
      if (!error.empty()) break;
      double raw = raw_round(&error);
      if (!error.empty()) break;
      library_seconds.push_back(library);
      raw_seconds.push_back(raw);
    }
    if (!error.empty()) break;
    state.SetIterationTime(median(library_seconds));
  }
  vq_callback_set(VQ_CALLBACK_TEXT_REPLY, nullptr);
  vq_term();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double library_rate = MESSAGE_COUNT / median(library_seconds);
  const double raw_rate = MESSAGE_COUNT / median(raw_seconds);
  state.counters["library_msgs_per_s"] = library_rate;
  state.counters["raw_msgs_per_s"] = raw_rate;
  state.counters["ratio"] = library_rate / raw_rate;
  state.counters["library_ns_per_msg"] = 1e9 / library_rate;
  state.counters["raw_ns_per_msg"] = 1e9 / raw_rate;
  state.SetLabel(std::to_string(MESSAGE_COUNT) + " msgs of " + std::to_string(FRAME_SIZE) +
                 " B, median of " + std::to_string(ROUNDS));
}
BENCHMARK(BM_WaitVersusRawLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vq
