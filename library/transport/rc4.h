// The stream cipher: RC4, one keystream per direction of a stream, plus the
// fresh keystream that seals a single early message.
//
// Every operation accepts a null state and then does nothing (a byte passes
// through unchanged, the next keystream byte is 0): a stream without keys
// simply is not enciphered.
#pragma once

namespace vq {

struct rc4_state;

// Allocates a state and runs the key schedule over `key_length` bytes of `key`.
// Returns null when the state cannot be allocated, or for a null key or a
// length outside 1 to 256.
rc4_state* rc4_init(const unsigned char* key, int key_length);
// Frees a state made by rc4_init; null is allowed.
void rc4_destroy(rc4_state* state);

// The next keystream byte.
unsigned char rc4_next(rc4_state* state);
// Discards the next (count modulo 65,536) keystream bytes: the skip counts the
// servers send are 16 bits wide, so only the low 16 bits of the count are used.
void rc4_skip(rc4_state* state, unsigned int count);
// `byte` XOR the next keystream byte; the same call enciphers and deciphers.
unsigned char rc4_crypt_byte(rc4_state* state, unsigned char byte);
// Replaces each of the `length` bytes of `buffer`, in order, by itself XOR the
// next keystream byte.
void rc4_crypt(rc4_state* state, unsigned char* buffer, int length);

}  // namespace vq
