// The transport's per-message and per-byte costs: one typical object message
// through the field codec, both ways, and the stream cipher.
//
// The codec runs on detached streams, so the figures are the codec's and the
// stream's own work, without system calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "build_config.h"
#include "transport/codec.h"
#include "transport/rc4.h"
#include "transport/stream.h"

namespace vq {
namespace {

// The fields of a typical object add.
struct object_fields {
  int32_t number = 0x1a2b3c4d;
  int32_t x = -12345;
  int32_t y = 250;
  int32_t z = 67890;
  int rotation = 900;
  const char* name = "wall03.rwx";
  const char* description = "a stone wall by the gate";
  const char* extra_text = "create color red; activate url www.example.test";
};

int send_object_add(stream* target, const object_fields& object) {
  return stream_send(target, FT_BEGIN, world_out::MSG_OBJECT_ADD, FT_INT, object.number, FT_INT,
                     object.x, FT_INT, object.y, FT_INT, object.z, FT_SHORT, object.rotation,
                     FT_STRING, object.name, FT_STRING, object.description, FT_STRING,
                     object.extra_text, FT_FINISH);
}

// Reads the same fields back; a world would see them after the type byte.
int receive_object_add(stream* source) {
  uint8_t type = 0;
  int32_t number = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  int16_t rotation = 0;
  char name[256];
  char description[256];
  char extra_text[256];
  int result = stream_receive(source, FT_BYTE, &type, FT_INT, &number, FT_INT, &x, FT_INT, &y,
                              FT_INT, &z, FT_SHORT, &rotation, FT_STRING, name, FT_STRING,
                              description, FT_STRING, extra_text, FT_FINISH);
  benchmark::DoNotOptimize(number);
  benchmark::DoNotOptimize(name);
  return result;
}

// One encoded object add, as a detached stream flushed it.
std::vector<unsigned char> encoded_object_add() {
  std::vector<unsigned char> frame(1024);
  stream_memory_peer peer;
  peer.output = frame.data();
  peer.output_capacity = static_cast<int>(frame.size());
  stream* encoder = nullptr;
  stream_create_detached(&peer, &encoder);
  send_object_add(encoder, object_fields{});
  stream_destroy(encoder);
  frame.resize(static_cast<size_t>(peer.output_length));
  return frame;
}

void BM_EncodeObjectAdd(benchmark::State& state) {
  stream_memory_peer peer;  // no output buffer: flushed bytes are dropped
  stream* encoder = nullptr;
  stream_create_detached(&peer, &encoder);
  object_fields object;
  for (auto _ : state) {
    if (send_object_add(encoder, object) != 0) state.SkipWithError("send failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded_object_add().size()));
  stream_destroy(encoder);
}
BENCHMARK(BM_EncodeObjectAdd);

void BM_DecodeObjectAdd(benchmark::State& state) {
  std::vector<unsigned char> frame = encoded_object_add();
  stream_memory_peer peer;
  peer.input = frame.data();
  peer.input_length = static_cast<int>(frame.size());
  stream* decoder = nullptr;
  stream_create_detached(&peer, &decoder);
  for (auto _ : state) {
    peer.input_position = 0;
    if (stream_receive_message(decoder) != 0 || receive_object_add(decoder) != 0) {
      state.SkipWithError("receive failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  stream_destroy(decoder);
}
BENCHMARK(BM_DecodeObjectAdd);

// Both ends keyed, as after the key message: every byte also goes through the
// cipher, one keystream per direction.
void BM_EncodeDecodeObjectAddKeyed(benchmark::State& state) {
  std::vector<unsigned char> wire(1024);
  stream_memory_peer sender_peer;
  sender_peer.output = wire.data();
  sender_peer.output_capacity = static_cast<int>(wire.size());
  stream_memory_peer receiver_peer;
  receiver_peer.input = wire.data();
  stream* sender = nullptr;
  stream* receiver = nullptr;
  stream_create_detached(&sender_peer, &sender);
  stream_create_detached(&receiver_peer, &receiver);
  stream_set_keys(sender, 0, 1000);
  stream_set_keys(receiver, 1000, 0);
  object_fields object;
  for (auto _ : state) {
    sender_peer.output_length = 0;
    receiver_peer.input_position = 0;
    send_object_add(sender, object);
    receiver_peer.input_length = sender_peer.output_length;
    if (stream_receive_message(receiver) != 0 || receive_object_add(receiver) != 0) {
      state.SkipWithError("round trip failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
  stream_destroy(sender);
  stream_destroy(receiver);
}
BENCHMARK(BM_EncodeDecodeObjectAddKeyed);

void BM_Rc4Crypt(benchmark::State& state) {
  rc4_state* cipher = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    rc4_crypt(cipher, buffer.data(), static_cast<int>(buffer.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  rc4_destroy(cipher);
}
BENCHMARK(BM_Rc4Crypt)->Arg(64)->Arg(1024)->Arg(32768);

// Byte by byte, as the receive side deciphers.
void BM_Rc4CryptByte(benchmark::State& state) {
  rc4_state* cipher = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  std::vector<unsigned char> buffer(1024, 0x5a);
  for (auto _ : state) {
    for (unsigned char& byte : buffer)
      byte = rc4_crypt_byte(cipher, byte);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  rc4_destroy(cipher);
}
BENCHMARK(BM_Rc4CryptByte);

}  // namespace
}  // namespace vq
