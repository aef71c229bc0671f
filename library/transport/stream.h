// The message stream: one framed, enciphered, buffered connection to a
// universe or world server.
//
// A stream owns its tcp_connection, a receive buffer and a send buffer of
// 32,768 bytes each (inside the record, so sending and receiving allocate
// nothing) and its two cipher states. It cuts incoming bytes into messages by
// their length prefix and holds one complete received message at a time for
// the field codec; it collects outgoing messages in the send buffer, writes
// their length, enciphers them and hands them to the connection, keeping
// whatever the socket does not take yet in front of anything queued later.
//
// Frame on the wire: a 16-bit big-endian length counting the bytes after it,
// then that many bytes. Once the keys are set every byte is enciphered, length
// field included. An outgoing message of type 5 has no length field.
//
// Status: 0 while healthy, otherwise the reason code of the latest failure. It
// never returns to 0: a failed stream reads bytes as 0, appends nothing and
// finishes no message, and every later call reports the failure until the
// owner destroys the stream.
//
// Reason codes are returned, never thrown; a null stream gives RC_NO_STREAM
// (473) wherever a code is returned. When the transport trace is on,
// stream_create, stream_destroy and stream_receive_message write their names,
// and a fill writes "stream: receive".
#pragma once

#include <cstdint>

namespace vq {

struct stream;
struct tcp_connection;

// Bytes in each of the two buffers.
inline constexpr int STREAM_BUFFER_SIZE = 32768;
// Longest frame a peer may announce; longer ones are refused with 422. The
// receive buffer holds at most 32,767 bytes of one message, length field
// included, so frames of 32,766 to 32,768 bytes are refused with 461.
inline constexpr int STREAM_MAX_FRAME = 32768;

// ---------------------------------------------------------------------------
// Life cycle

// Connects to address:port (network byte order). Returns 0 and the stream in
// *result, RC_OUT_OF_MEMORY (400), RC_NULL_POINTER (403) for a null `result`,
// or whatever tcp_create returned (nothing is left behind).
int stream_create(uint32_t address, uint16_t port, stream** result);

// Destroys the connection (its result is ignored), both cipher states and the
// record. Null is allowed and does nothing.
void stream_destroy(stream* stream);

// Stand-in for the connection of a detached stream, owned by the caller: fills
// take bytes from `input` (as a socket would, at most what the message lacks),
// flushes append to `output` up to its capacity and leave the rest queued, as
// a socket that pushes back does. A null `output` takes and drops everything.
// Lets tests, fuzzers and benchmarks drive framing and the field codec without
// a socket.
struct stream_memory_peer {
  const unsigned char* input = nullptr;
  int input_length = 0;
  int input_position = 0;  // bytes of `input` the stream has taken
  unsigned char* output = nullptr;
  int output_capacity = 0;
  int output_length = 0;  // bytes the stream has flushed into `output`
};

// A stream without a connection, reading from and writing to `peer`, which
// must outlive it. 0, RC_OUT_OF_MEMORY (400) or RC_NULL_POINTER (403).
int stream_create_detached(stream_memory_peer* peer, stream** result);

// The stream's connection (null for a detached stream), for tests that tune
// its socket.
tcp_connection* stream_connection(const stream* stream);

// ---------------------------------------------------------------------------
// For the event pump

// Makes the next message complete for the field codec to read: first flushes
// anything queued, then reads at most one frame header and one body's worth of
// bytes. Returns 0 when a message is ready (read it with stream_receive and
// end it with FT_FINISH), RC_NOT_YET (401) when it is not complete yet (also
// when an empty frame was consumed), or a failure: RC_STREAM_MESSAGE_TOO_LONG
// (422) and RC_IN_BUFFER_FULL (461) for frames too long (not recorded in the
// status), the receive failure (recorded), 473 for a null stream.
int stream_receive_message(stream* stream);

// The status; 473 for a null stream.
int stream_status(const stream* stream);

// Tick of the creation or of the last flush that emptied the queue of
// finished messages; 0 for a null stream. Keep-alive timing reads it.
uint32_t stream_last_send_time(const stream* stream);

// Waits until one of the streams has bytes to read (null entries and detached
// streams are not watched; only the first 64 connections are). A time-out of 0
// or less waits without limit. Returns the first ready stream in array order,
// or null on time-out or failure.
stream* stream_wait(int count, stream* const* streams, int timeout_ms);

// Starts a round of the input check: asks the watch set (platform/net.h)
// once, without waiting, which streams' sockets are readable (or closed, or
// failed). Its cost grows with the ready streams, not with all of them.
void stream_check_input();
// Whether a receive on `stream` could find anything, as the latest round
// found: its socket was readable, it has queued bytes that a receive would
// send first, it is not watched (a detached stream, or one the watch set
// could not take), it was made since the round began, or the check itself
// failed (then every stream may). Null: false.
bool stream_may_have_input(const stream* stream);

// ---------------------------------------------------------------------------
// Cipher

// Sets up both ciphers from the stream key: the receive keystream advanced by
// `receive_skip` bytes, the send keystream by `send_skip` (each modulo
// 65,536). States the stream held before are released. From the next byte on,
// both directions are enciphered. If a state cannot be allocated the status
// becomes RC_OUT_OF_MEMORY (400), so the owner drops the connection rather
// than let it go on in plain text. A null stream is ignored.
void stream_set_keys(stream* stream, int receive_skip, int send_skip);

// 1 if the send cipher is set, else 0 (also for a null stream).
int stream_keys_set(const stream* stream);

// ---------------------------------------------------------------------------
// Used by the field codec (and by stream_receive_message). None of them takes
// a null stream: the codec checks for it first.

// Takes the next byte of the current message, deciphered. Gives 0 and consumes
// nothing when the status is not 0; sets RC_STREAM_EMPTY (421) when the
// message has no byte left, RC_PROTOCOL_ERROR (463) at the buffer's end.
unsigned char stream_read_byte(stream* stream);

// Takes the next `count` bytes of the current message at once, exactly as
// `count` calls of stream_read_byte would: bytes that cannot be read are 0 and
// the failure is recorded. A null destination drops the bytes (they are still
// deciphered, to keep the keystream in step).
void stream_read_bytes(stream* stream, unsigned char* destination, int count);

// Appends one byte to the message under construction; sets
// RC_OUT_BUFFER_FULL (446) when the send buffer is full; does nothing once
// the status is not 0.
void stream_write_byte(stream* stream, unsigned char byte);

// Appends `count` bytes at once, exactly as `count` calls of stream_write_byte
// would.
void stream_write_bytes(stream* stream, const unsigned char* bytes, int count);

// Begins a message of `type` in the send buffer: reserves its length field
// (unless the type is 5) and appends the type byte. A message begun while
// another is still unfinished replaces the unfinished one.
void stream_begin_message(stream* stream, int type);

// Completes the message under construction: seals it when `seal` is set and
// the send cipher is not (bytes after the type byte enciphered with a fresh
// keystream), writes its length field, enciphers it with the send cipher if
// set, and flushes. Returns the status: a failed stream sends nothing.
int stream_finish_message(stream* stream, bool seal);

// Asks the connection for `count` more bytes of the current message. Returns
// 461 when they would pass the receive buffer's end (not recorded), or the
// status after the receive (a receive failure is recorded).
int stream_fill(stream* stream, int count);

// Hands the queued finished messages to the connection. Bytes the socket does
// not take stay queued, in order, in front of anything appended later, and go
// at the next flush. Returns 0, or the connection's failure (recorded).
int stream_flush(stream* stream);

// Bytes of the current received message not yet read.
int stream_remaining(const stream* stream);

// Ends the current received message: the buffer is made ready for the next
// one, and RC_INCORRECT_MESSAGE_LENGTH (443) is recorded when bytes of it were
// left unread. Returns the status.
int stream_end_message(stream* stream);

// Records a failure in the status, replacing any earlier one.
void stream_fail(stream* stream, int reason);

}  // namespace vq
