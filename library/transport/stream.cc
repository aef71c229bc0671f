#include "transport/stream.h"

#include <cstring>
#include <memory>
#include <new>

#include "build_config.h"
#include "platform/net.h"
#include "platform/tick.h"
#include "transport/rc4.h"
#include "transport/tcp.h"
#include "util/trace.h"
#include "vq.h"

namespace vq {

namespace {

// Outgoing messages of this type carry no length field.
constexpr int UNFRAMED_MESSAGE_TYPE = 5;
// Bytes of the length field in front of every other message.
constexpr int LENGTH_FIELD_SIZE = 2;

}  // namespace

struct stream {
  tcp_connection* connection;       // null only for a detached stream
  stream_memory_peer* memory_peer;  // the detached stream's stand-in, else null
  int32_t status;
  uint32_t peer_address;  // network byte order
  uint16_t peer_port;     // network byte order
  // Receive side. The buffer holds at most one message: the connection is
  // never asked for more than the message being assembled still lacks, so
  // while a message is being read, unread equals remaining.
  int32_t unread;
  int32_t read_position;
  int32_t fill_position;
  uint16_t frame_length;  // announced by the header being assembled; 0: none read yet
  // Send side: finished messages waiting for the socket (enciphered once the
  // keys are set), then at most one message under construction.
  int32_t send_length;
  int32_t message_start;
  int32_t message_type;
  // Whether a message has been begun and not finished yet; its bytes, from
  // message_start on, are not ready to go.
  bool message_open;
  int32_t remaining;
  uint32_t last_send_time;
  // Rounds of the input check (stream_check_input): the latest in which the
  // socket was found readable, and the one current when the stream was made.
  uint32_t ready_round;
  uint32_t created_round;
  bool watched;               // its socket is in the watch set (net_watch)
  rc4_state* receive_cipher;  // null until the keys are set
  rc4_state* send_cipher;     // null until the keys are set
  unsigned char receive_buffer[STREAM_BUFFER_SIZE];
  unsigned char send_buffer[STREAM_BUFFER_SIZE];
};

namespace {

// The input check's round, one more for every check. Rounds are only ever
// compared for equality: after a wrap a stream may be tried once for nothing,
// never skipped while it has input.
uint32_t check_round = 1;
uint32_t unchecked_round = 0;  // the latest round whose check failed
int watched_streams = 0;       // streams whose socket is in the watch set

struct stream* allocate_stream() {
  struct stream* created = new (std::nothrow) struct stream;
  if (created == nullptr) return nullptr;
  created->connection = nullptr;
  created->memory_peer = nullptr;
  created->status = RC_SUCCESS;
  created->peer_address = 0;
  created->peer_port = 0;
  created->unread = 0;
  created->read_position = 0;
  created->fill_position = 0;
  created->frame_length = 0;
  created->send_length = 0;
  created->message_start = 0;
  created->message_type = 0;
  created->message_open = false;
  created->remaining = 0;
  created->last_send_time = tick_now();
  created->ready_round = 0;
  created->created_round = check_round;
  created->watched = false;
  created->receive_cipher = nullptr;
  created->send_cipher = nullptr;
  return created;
}

// The connection's receive, or the memory peer's for a detached stream.
int connection_receive(struct stream* stream, unsigned char* destination, int wanted,
                       int* received) {
  if (stream->connection != nullptr) {
    return tcp_receive(stream->connection, destination, wanted, received);
  }
  *received = 0;
  stream_memory_peer* peer = stream->memory_peer;
  if (peer == nullptr || peer->input == nullptr) return RC_SUCCESS;
  int available = peer->input_length - peer->input_position;
  int count = wanted < available ? wanted : available;
  if (count <= 0) return RC_SUCCESS;
  std::memcpy(destination, peer->input + peer->input_position, static_cast<size_t>(count));
  peer->input_position += count;
  *received = count;
  return RC_SUCCESS;
}

// The connection's send, or the memory peer's for a detached stream.
int connection_send(struct stream* stream, const unsigned char* bytes, int count, int* sent) {
  if (stream->connection != nullptr) return tcp_send(stream->connection, bytes, count, sent);
  *sent = 0;
  stream_memory_peer* peer = stream->memory_peer;
  if (peer == nullptr || peer->output == nullptr) {
    *sent = count;
    return RC_SUCCESS;
  }
  int room = peer->output_capacity - peer->output_length;
  int taken = count < room ? count : room;
  if (taken > 0) {
    std::memcpy(peer->output + peer->output_length, bytes, static_cast<size_t>(taken));
    peer->output_length += taken;
    *sent = taken;
  }
  return taken < count ? RC_NOT_YET : RC_SUCCESS;
}

}  // namespace

int stream_create(uint32_t address, uint16_t port, struct stream** result) {
  if (trace_on()) trace("stream_create");
  if (result == nullptr) return RC_NULL_POINTER;
  struct stream* created = allocate_stream();
  if (created == nullptr) return RC_OUT_OF_MEMORY;
  int connected = tcp_create(address, port, &created->connection);
  if (connected != RC_SUCCESS) {
    delete created;
    return connected;
  }
  created->peer_address = address;
  created->peer_port = port;
  // A stream left out of the watch set is simply tried on every pass.
  created->watched = net_watch(tcp_socket(created->connection), created) == 0;
  if (created->watched) ++watched_streams;
  // The connect may have taken a while; the stream's clock starts now.
  created->last_send_time = tick_now();
  *result = created;
  return RC_SUCCESS;
}

int stream_create_detached(stream_memory_peer* peer, struct stream** result) {
  if (trace_on()) trace("stream_create");
  if (peer == nullptr || result == nullptr) return RC_NULL_POINTER;
  struct stream* created = allocate_stream();
  if (created == nullptr) return RC_OUT_OF_MEMORY;
  created->memory_peer = peer;
  *result = created;
  return RC_SUCCESS;
}

void stream_destroy(struct stream* stream) {
  if (trace_on()) trace("stream_destroy");
  if (stream == nullptr) return;
  if (stream->watched) {
    net_unwatch(tcp_socket(stream->connection));
    --watched_streams;
  }
  if (stream->connection != nullptr) tcp_destroy(stream->connection);
  rc4_destroy(stream->receive_cipher);
  rc4_destroy(stream->send_cipher);
  delete stream;
}

tcp_connection* stream_connection(const struct stream* stream) {
  return stream == nullptr ? nullptr : stream->connection;
}

int stream_status(const struct stream* stream) {
  return stream == nullptr ? RC_NO_STREAM : stream->status;
}

uint32_t stream_last_send_time(const struct stream* stream) {
  return stream == nullptr ? 0 : stream->last_send_time;
}

void stream_fail(struct stream* stream, int reason) {
  stream->status = reason;
}

unsigned char stream_read_byte(struct stream* stream) {
  if (stream->status != RC_SUCCESS) return 0;
  if (stream->unread <= 0) {
    stream->status = RC_STREAM_EMPTY;
    return 0;
  }
  if (stream->read_position >= STREAM_BUFFER_SIZE) {
    stream->status = RC_PROTOCOL_ERROR;
    return 0;
  }
  unsigned char byte = stream->receive_buffer[stream->read_position];
  ++stream->read_position;
  --stream->unread;
  --stream->remaining;
  // Deciphered in reading order, which is arrival order, so that the keystream
  // stays in step with the server whatever the codec does with the byte.
  if (stream->receive_cipher != nullptr) byte = rc4_crypt_byte(stream->receive_cipher, byte);
  return byte;
}

void stream_read_bytes(struct stream* stream, unsigned char* destination, int count) {
  if (count <= 0) return;
  int taken = 0;
  if (stream->status == RC_SUCCESS) {
    taken = count;
    if (taken > stream->unread) taken = stream->unread;
    if (taken > STREAM_BUFFER_SIZE - stream->read_position) {
      taken = STREAM_BUFFER_SIZE - stream->read_position;
    }
    if (taken < 0) taken = 0;
    const unsigned char* source = stream->receive_buffer + stream->read_position;
    if (destination != nullptr) {
      std::memcpy(destination, source, static_cast<size_t>(taken));
      rc4_crypt(stream->receive_cipher, destination, taken);
    } else {
      rc4_skip(stream->receive_cipher, static_cast<unsigned int>(taken));
    }
    stream->read_position += taken;
    stream->unread -= taken;
    stream->remaining -= taken;
    if (taken < count) {
      stream->status = stream->unread <= 0 ? RC_STREAM_EMPTY : RC_PROTOCOL_ERROR;
    }
  }
  if (destination != nullptr && taken < count) {
    std::memset(destination + taken, 0, static_cast<size_t>(count - taken));
  }
}

void stream_write_byte(struct stream* stream, unsigned char byte) {
  if (stream->status != RC_SUCCESS) return;
  if (stream->send_length >= STREAM_BUFFER_SIZE) {
    stream->status = RC_OUT_BUFFER_FULL;
    return;
  }
  stream->send_buffer[stream->send_length] = byte;
  ++stream->send_length;
}

void stream_write_bytes(struct stream* stream, const unsigned char* bytes, int count) {
  if (stream->status != RC_SUCCESS || count <= 0) return;
  int room = STREAM_BUFFER_SIZE - stream->send_length;
  int taken = count < room ? count : room;
  if (taken > 0) {
    std::memcpy(stream->send_buffer + stream->send_length, bytes, static_cast<size_t>(taken));
    stream->send_length += taken;
  }
  if (taken < count) stream->status = RC_OUT_BUFFER_FULL;
}

void stream_begin_message(struct stream* stream, int type) {
  // Bytes of a message begun and never finished would otherwise go out as
  // garbage in front of this one.
  if (stream->message_open) stream->send_length = stream->message_start;
  stream->message_start = stream->send_length;
  stream->message_type = type;
  stream->message_open = true;
  // The room is reserved even on a failed stream: nothing is ever sent from it.
  if (type != UNFRAMED_MESSAGE_TYPE) stream->send_length += LENGTH_FIELD_SIZE;
  stream_write_byte(stream, static_cast<unsigned char>(type & 0xFF));
}

int stream_finish_message(struct stream* stream, bool seal) {
  if (stream->status != RC_SUCCESS) return stream->status;
  // A finish without a message only flushes what is queued.
  if (!stream->message_open) {
    stream_flush(stream);
    return stream->status;
  }
  const bool framed = stream->message_type != UNFRAMED_MESSAGE_TYPE;
  unsigned char* message = stream->send_buffer + stream->message_start;
  const int message_size = stream->send_length - stream->message_start;
  if (seal && stream->send_cipher == nullptr) {
    // Sealed with a keystream of its own from its very beginning: the length
    // field and the type byte stay plain so the server can frame and
    // recognise the message before it has keys.
    rc4_state* seal_state = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
    if (seal_state == nullptr) {
      // Never let a message meant to be sealed go out readable.
      stream->status = RC_OUT_OF_MEMORY;
      return stream->status;
    }
    const int header_size = framed ? LENGTH_FIELD_SIZE + 1 : 1;
    rc4_crypt(seal_state, message + header_size, message_size - header_size);
    rc4_destroy(seal_state);
  }
  if (framed) {
    const int length = message_size - LENGTH_FIELD_SIZE;
    message[0] = static_cast<unsigned char>((length >> 8) & 0xFF);
    message[1] = static_cast<unsigned char>(length & 0xFF);
  }
  if (stream->send_cipher != nullptr) rc4_crypt(stream->send_cipher, message, message_size);
  stream->message_open = false;
  stream_flush(stream);
  return stream->status;
}

int stream_flush(struct stream* stream) {
  // Only finished messages go out; an unfinished one has neither its length
  // field nor its enciphering yet.
  const int ready = stream->message_open ? stream->message_start : stream->send_length;
  if (ready <= 0) return RC_SUCCESS;
  int sent = 0;
  int result = connection_send(stream, stream->send_buffer, ready, &sent);
  if (sent > 0) {
    // What the socket did not take moves to the front, ahead of everything
    // appended later, so that bytes leave in the order they were enciphered.
    std::memmove(stream->send_buffer, stream->send_buffer + sent,
                 static_cast<size_t>(stream->send_length - sent));
    stream->send_length -= sent;
    if (stream->message_open) stream->message_start -= sent;
  }
  if (result == RC_NOT_YET) return RC_SUCCESS;
  if (result != RC_SUCCESS) {
    stream->status = result;
    return result;
  }
  stream->last_send_time = tick_now();
  return RC_SUCCESS;
}

int stream_fill(struct stream* stream, int count) {
  if (trace_on()) trace("stream: receive");
  if (count <= 0) return stream->status;
  if (stream->fill_position + count >= STREAM_BUFFER_SIZE) return RC_IN_BUFFER_FULL;
  int received = 0;
  int result =
      connection_receive(stream, stream->receive_buffer + stream->fill_position, count, &received);
  if (result != RC_SUCCESS) {
    stream->status = result;
    if (trace_on()) trace("tcp_receive FAILED: %d", result);
    return result;
  }
  stream->unread += received;
  stream->fill_position += received;
  return stream->status;
}

int stream_receive_message(struct stream* stream) {
  if (trace_on()) trace("stream_receive_message");
  if (stream == nullptr) return RC_NO_STREAM;
  // Whatever the socket refused before goes out first; a failure is recorded
  // and shows when the stream is next checked.
  if (stream->send_length > 0) stream_flush(stream);
  if (stream->frame_length == 0) {
    if (stream->unread < LENGTH_FIELD_SIZE) {
      int filled = stream_fill(stream, LENGTH_FIELD_SIZE - stream->unread);
      if (filled != RC_SUCCESS) return filled;
      if (stream->unread < LENGTH_FIELD_SIZE) return RC_NOT_YET;
    }
    int high = stream_read_byte(stream);
    int low = stream_read_byte(stream);
    if (stream->status != RC_SUCCESS) return stream->status;
    int length = (high << 8) | low;
    if (length == 0) {
      // An empty frame is consumed. Nothing of it remains in the buffer, so the
      // next frame starts at the beginning again: empty frames must not creep
      // towards the buffer's end.
      stream->read_position = 0;
      stream->fill_position = 0;
      return RC_NOT_YET;
    }
    if (length > STREAM_MAX_FRAME) return RC_STREAM_MESSAGE_TOO_LONG;
    stream->frame_length = static_cast<uint16_t>(length);
  }
  if (stream->unread < stream->frame_length) {
    int filled = stream_fill(stream, stream->frame_length - stream->unread);
    if (filled != RC_SUCCESS) return filled;
    if (stream->unread < stream->frame_length) return RC_NOT_YET;
  }
  stream->remaining = stream->frame_length;
  stream->frame_length = 0;
  return RC_SUCCESS;
}

int stream_remaining(const struct stream* stream) {
  return stream->remaining;
}

int stream_end_message(struct stream* stream) {
  if (stream->remaining > 0) {
    stream->status = RC_INCORRECT_MESSAGE_LENGTH;
    // The unread rest is dropped, so the buffer's counts agree with its
    // content again.
    stream->unread -= stream->remaining;
    stream->read_position += stream->remaining;
    stream->remaining = 0;
  }
  // The buffer held this one message only; the next starts at its beginning.
  // (Bytes still unread here would belong to a frame being assembled, which a
  // finish out of turn must not lose.)
  if (stream->unread <= 0) {
    stream->unread = 0;
    stream->read_position = 0;
    stream->fill_position = 0;
  }
  return stream->status;
}

stream* stream_wait(int count, struct stream* const* streams, int timeout_ms) {
  if (streams == nullptr || count <= 0) return nullptr;
  // Most waits cover a few streams; only long lists need the heap.
  constexpr int LOCAL_ENTRIES = 64;
  tcp_connection* local[LOCAL_ENTRIES];
  tcp_connection** connections = local;
  if (count > LOCAL_ENTRIES) {
    connections = new (std::nothrow) tcp_connection*[static_cast<size_t>(count)];
    if (connections == nullptr) return nullptr;
  }
  for (int k = 0; k < count; ++k) {
    connections[k] = streams[k] == nullptr ? nullptr : streams[k]->connection;
  }
  tcp_connection* ready = tcp_wait(count, connections, timeout_ms);
  struct stream* found = nullptr;
  if (ready != nullptr) {
    for (int k = 0; k < count && found == nullptr; ++k) {
      if (connections[k] == ready) found = streams[k];
    }
  }
  if (connections != local) delete[] connections;
  return found;
}

void stream_check_input() {
  ++check_round;
  if (watched_streams == 0) return;
  constexpr int LOCAL_ENTRIES = 128;
  void* local[LOCAL_ENTRIES];
  std::unique_ptr<void*[]> heap;
  void** ready_streams = local;
  if (watched_streams > LOCAL_ENTRIES) {
    heap.reset(new (std::nothrow) void*[static_cast<size_t>(watched_streams)]);
    ready_streams = heap.get();
  }
  int ready = ready_streams == nullptr ? -1 : net_ready(ready_streams, watched_streams);
  // A failed check, or one that filled every entry (and so may have left
  // some out), lets every stream be tried in this round.
  if (ready < 0 || ready == watched_streams) {
    unchecked_round = check_round;
    return;
  }
  for (int k = 0; k < ready; ++k) {
    static_cast<struct stream*>(ready_streams[k])->ready_round = check_round;
  }
}

bool stream_may_have_input(const struct stream* stream) {
  if (stream == nullptr) return false;
  return !stream->watched || stream->send_length > 0 || stream->ready_round == check_round ||
         stream->created_round == check_round || unchecked_round == check_round;
}

void stream_set_keys(struct stream* stream, int receive_skip, int send_skip) {
  if (stream == nullptr) return;
  rc4_state* receive_cipher = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  rc4_state* send_cipher = rc4_init(build_config::stream_key, sizeof build_config::stream_key);
  if (receive_cipher == nullptr || send_cipher == nullptr) {
    // Without both states the stream cannot go on: carrying on unkeyed would
    // send the server plain text it cannot read and misread everything it
    // sends. The failure drops the connection instead.
    rc4_destroy(receive_cipher);
    rc4_destroy(send_cipher);
    stream->status = RC_OUT_OF_MEMORY;
    return;
  }
  rc4_skip(receive_cipher, static_cast<unsigned int>(receive_skip));
  rc4_skip(send_cipher, static_cast<unsigned int>(send_skip));
  rc4_destroy(stream->receive_cipher);
  rc4_destroy(stream->send_cipher);
  stream->receive_cipher = receive_cipher;
  stream->send_cipher = send_cipher;
}

int stream_keys_set(const struct stream* stream) {
  return stream != nullptr && stream->send_cipher != nullptr ? 1 : 0;
}

}  // namespace vq
