#include "transport/codec.h"

#include <cstring>

namespace vq::codec_detail {

namespace {

// Appends the length byte and the bytes of a text or data field whose length
// has been checked.
void put_counted(stream* target, const unsigned char* bytes, int length) {
  stream_write_byte(target, static_cast<unsigned char>(length));
  stream_write_bytes(target, bytes, length);
}

// Length of a text, or FIELD_MAX_LENGTH + 1 for anything longer, without
// walking the whole of a very long text.
int text_length(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<int>(strnlen(text, FIELD_MAX_LENGTH + 1));
}

}  // namespace

void put_integer(stream* target, uint32_t value, int size) {
  unsigned char bytes[4];
  for (int k = 0; k < size; ++k) {
    bytes[k] = static_cast<unsigned char>((value >> ((size - 1 - k) * 8)) & 0xFF);
  }
  stream_write_bytes(target, bytes, size);
}

void put_text(stream* target, const char* text) {
  int length = text_length(text);
  if (length > FIELD_MAX_LENGTH) {
    stream_fail(target, RC_STRING_TOO_LONG);
    return;
  }
  put_counted(target, reinterpret_cast<const unsigned char*>(text), length);
}

void put_keyed_text(stream* target, uint32_t key, const char* text) {
  stream_write_byte(target, static_cast<unsigned char>(key & 0xFF));
  put_text(target, text);
}

void put_data(stream* target, long long length, const void* bytes) {
  if (length < 0 || length > FIELD_MAX_LENGTH) {
    stream_fail(target, RC_STRING_TOO_LONG);
    return;
  }
  // No bytes count as no data, as a null text counts as an empty one.
  if (bytes == nullptr) length = 0;
  put_counted(target, static_cast<const unsigned char*>(bytes), static_cast<int>(length));
}

uint32_t get_integer(stream* target, int size) {
  unsigned char bytes[4];
  stream_read_bytes(target, bytes, size);
  // A field cut short reads as 0, not as the bytes that happened to be there.
  if (stream_status(target) != RC_SUCCESS) return 0;
  uint32_t value = 0;
  for (int k = 0; k < size; ++k)
    value = (value << 8) | bytes[k];
  return value;
}

void get_text(stream* target, char* destination) {
  int length = stream_read_byte(target);
  stream_read_bytes(target, reinterpret_cast<unsigned char*>(destination), length);
  if (destination == nullptr) return;
  destination[stream_status(target) == RC_SUCCESS ? length : 0] = '\0';
}

void get_data(stream* target, int* length, unsigned char* buffer) {
  int count = stream_read_byte(target);
  stream_read_bytes(target, buffer, count);
  if (length != nullptr) *length = stream_status(target) == RC_SUCCESS ? count : 0;
}

void skip(stream* target, long long count) {
  // The bytes are deciphered, not just stepped over, so that the keystream
  // stays in step; a failed stream reads nothing more, so a huge count ends
  // at once.
  while (count > 0 && stream_status(target) == RC_SUCCESS) {
    int part = count < STREAM_BUFFER_SIZE ? static_cast<int>(count) : STREAM_BUFFER_SIZE;
    stream_read_bytes(target, nullptr, part);
    count -= part;
  }
}

}  // namespace vq::codec_detail
