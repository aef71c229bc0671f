/*
 * Checks the RC4 functions against fixed keystreams and against each other. Each test makes a
 * state from a key with rc4_init and holds it in a unique_ptr that frees it with rc4_destroy. The
 * keystream is read either byte by byte with rc4_next or by enciphering zeros with rc4_crypt, and
 * both must match the same expected bytes at every offset. Further tests show that rc4_skip keeps
 * only the low 16 bits of its count, and that bulk, byte-wise and skip calls on one state continue
 * a single keystream. The last tests cover bad keys and null states.
 */
#include "transport/rc4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace vq {
namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr free states through rc4_destroy, so a state is released even when an assertion
// ends a test early.
struct state_deleter {
  void operator()(rc4_state* state) const { rc4_destroy(state); }
};
using state_pointer = std::unique_ptr<rc4_state, state_deleter>;

const Bytes key_40_bits = {0x01, 0x02, 0x03, 0x04, 0x05};
const Bytes key_128_bits = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
const Bytes stream_like_key = {'v', 'q', '-', 's', 't', 'r', 'e', 'a',
                               'm', '-', 'k', 'e', 'y', '-', '1', '6'};

// rc4_init takes the key length as an int. A refused key leaves the pointer empty.
state_pointer make_state(const Bytes& key) {
  return state_pointer(rc4_init(key.data(), static_cast<int>(key.size())));
}

// Draws `count` bytes one at a time from a fresh state, so element k is keystream position k. For
// example, keystream(key, 24) holds positions 0 to 23. The other tests use this as their
// reference.
Bytes keystream(const Bytes& key, size_t count) {
  state_pointer state = make_state(key);
  Bytes bytes(count);
  for (uint8_t& byte : bytes)
    byte = rc4_next(state.get());
  return bytes;
}

// Published keystream bytes (RFC 6229): 16 bytes at a given offset.
struct PublishedVector {
  const char* name;
  const Bytes* key;
  // How many keystream bytes come before the 16 expected ones.
  size_t offset;
  Bytes expected;
};

// Makes gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const PublishedVector& value, std::ostream* out) {
  *out << value.name;
}

class PublishedKeystream : public ::testing::TestWithParam<PublishedVector> {};

TEST_P(PublishedKeystream, NextMatches) {
  const PublishedVector& vector = GetParam();
  // Draws offset + 16 bytes and compares only the last 16. For offset 4096 it draws 4112 bytes and
  // checks positions 4096 to 4111.
  Bytes stream = keystream(*vector.key, vector.offset + 16);
  EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(vector.offset), stream.end()),
            vector.expected);
}

TEST_P(PublishedKeystream, CryptOfZerosMatches) {
  const PublishedVector& vector = GetParam();
  state_pointer state = make_state(*vector.key);
  // XOR with zero leaves the keystream unchanged, so the enciphered zeros must equal the same
  // expected bytes. This exercises rc4_crypt's bulk path rather than rc4_next.
  Bytes zeros(vector.offset + 16, 0);
  rc4_crypt(state.get(), zeros.data(), static_cast<int>(zeros.size()));
  EXPECT_EQ(Bytes(zeros.begin() + static_cast<long>(vector.offset), zeros.end()), vector.expected);
}

// The final lambda names each instance after the vector's name field, for example
// Rfc6229/PublishedKeystream.NextMatches/Key40At0.
INSTANTIATE_TEST_SUITE_P(
    Rfc6229, PublishedKeystream,
    ::testing::Values(PublishedVector{"Key40At0",
                                      &key_40_bits,
                                      0,
                                      {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3,
                                       0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8}},
                      PublishedVector{"Key40At16",
                                      &key_40_bits,
                                      16,
                                      {0x69, 0x82, 0x94, 0x4f, 0x18, 0xfc, 0x82, 0xd5, 0x89, 0xc4,
                                       0x03, 0xa4, 0x7a, 0x0d, 0x09, 0x19}},
                      PublishedVector{"Key40At240",
                                      &key_40_bits,
                                      240,
                                      {0x28, 0xcb, 0x11, 0x32, 0xc9, 0x6c, 0xe2, 0x86, 0x42, 0x1d,
                                       0xca, 0xad, 0xb8, 0xb6, 0x9e, 0xae}},
                      PublishedVector{"Key40At256",
                                      &key_40_bits,
                                      256,
                                      {0x1c, 0xfc, 0xf6, 0x2b, 0x03, 0xed, 0xdb, 0x64, 0x1d, 0x77,
                                       0xdf, 0xcf, 0x7f, 0x8d, 0x8c, 0x93}},
                      PublishedVector{"Key40At1520",
                                      &key_40_bits,
                                      1520,
                                      {0x32, 0x94, 0xf7, 0x44, 0xd8, 0xf9, 0x79, 0x05, 0x07, 0xe7,
                                       0x0f, 0x62, 0xe5, 0xbb, 0xce, 0xea}},
                      PublishedVector{"Key40At4096",
                                      &key_40_bits,
                                      4096,
                                      {0xff, 0x25, 0xb5, 0x89, 0x95, 0x99, 0x67, 0x07, 0xe5, 0x1f,
                                       0xbd, 0xf0, 0x8b, 0x34, 0xd8, 0x75}},
                      PublishedVector{"Key128At0",
                                      &key_128_bits,
                                      0,
                                      {0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93,
                                       0x28, 0x99, 0xcd, 0xe4, 0x1b, 0x97}},
                      PublishedVector{"Key128At16",
                                      &key_128_bits,
                                      16,
                                      {0x52, 0x48, 0xc4, 0x95, 0x90, 0x14, 0x12, 0x6a, 0x6e, 0x8a,
                                       0x84, 0xf1, 0x1d, 0x1a, 0x9e, 0x1c}},
                      PublishedVector{"Key128At240",
                                      &key_128_bits,
                                      240,
                                      {0x06, 0x59, 0x02, 0xe4, 0xb6, 0x20, 0xf6, 0xcc, 0x36, 0xc8,
                                       0x58, 0x9f, 0x66, 0x43, 0x2f, 0x2b}},
                      PublishedVector{"Key128At256",
                                      &key_128_bits,
                                      256,
                                      {0xd3, 0x9d, 0x56, 0x6b, 0xc6, 0xbc, 0xe3, 0x01, 0x07, 0x68,
                                       0x15, 0x15, 0x49, 0xf3, 0x87, 0x3f}},
                      PublishedVector{"Key128At1520",
                                      &key_128_bits,
                                      1520,
                                      {0xb4, 0x01, 0x10, 0xc4, 0x19, 0x0b, 0x56, 0x22, 0xa9, 0x61,
                                       0x16, 0xb0, 0x01, 0x7e, 0xd2, 0x97}},
                      PublishedVector{"Key128At4096",
                                      &key_128_bits,
                                      4096,
                                      {0xa3, 0x6a, 0x4c, 0x30, 0x1a, 0xe8, 0xac, 0x13, 0x61, 0x0c,
                                       0xcb, 0xc1, 0x22, 0x56, 0xca, 0xcc}}),
    [](const ::testing::TestParamInfo<PublishedVector>& info) { return info.param.name; });

// Skip counts travel as 16-bit fields, so a skip uses only the low 16 bits of
// its count. `discarded` is how many keystream bytes the skip must drop.
struct SkipCase {
  const char* name;
  unsigned int count;
  // Keystream position of the first byte expected after the skip.
  size_t discarded;
};

void PrintTo(const SkipCase& value, std::ostream* out) {
  *out << value.name;
}

class Skip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skip, NextByteIsTheOneAfterTheDiscardedOnes) {
  const SkipCase& skip = GetParam();
  // The reference comes from a fresh state and is discarded + 8 bytes long, so the eight bytes
  // after the skip are compared with positions discarded to discarded + 7.
  Bytes fresh = keystream(stream_like_key, skip.discarded + 8);
  state_pointer state = make_state(stream_like_key);
  rc4_skip(state.get(), skip.count);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(rc4_next(state.get()), fresh[skip.discarded + k]) << "byte " << k;
  }
}

// Low 16 bits of each count: 65536 is 0x10000, which gives 0. 65537 gives 1. 0x30000 + 1000 gives
// 1000. 65535 is the largest count that is dropped whole.
INSTANTIATE_TEST_SUITE_P(Counts, Skip,
                         ::testing::Values(SkipCase{"Zero", 0, 0}, SkipCase{"One", 1, 1},
                                           SkipCase{"Full256", 256, 256},
                                           SkipCase{"Largest16Bit", 65535, 65535},
                                           SkipCase{"Exactly65536DiscardsNothing", 65536, 0},
                                           SkipCase{"Of65537DiscardsOne", 65537, 1},
                                           SkipCase{"HighBitsIgnored", 0x30000u + 1000, 1000}),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                           return info.param.name;
                         });

TEST(Rc4, CryptInPiecesContinuesTheKeystream) {
  // The bulk loop keeps the indices in locals; they must be written back so
  // that the next call, and the byte-wise calls, go on where it stopped.
  Bytes plain(1000);
  // k * 7 is truncated to 8 bits, giving varied plaintext. For example, k = 40 gives 280, which is
  // stored as 24.
  for (size_t k = 0; k < plain.size(); ++k)
    plain[k] = static_cast<uint8_t>(k * 7);
  Bytes whole = plain;
  state_pointer one = make_state(stream_like_key);
  rc4_crypt(one.get(), whole.data(), static_cast<int>(whole.size()));

  Bytes pieces = plain;
  state_pointer other = make_state(stream_like_key);
  // The pieces are 3 bytes in bulk, bytes 3 to 9 one at a time, 500 bytes in bulk (positions 10 to
  // 509), a skip of 0, then 490 bytes in bulk (510 to 999). Together they cover all 1000 bytes in
  // order.
  rc4_crypt(other.get(), pieces.data(), 3);
  for (size_t k = 3; k < 10; ++k)
    pieces[k] = rc4_crypt_byte(other.get(), pieces[k]);
  rc4_crypt(other.get(), pieces.data() + 10, 500);
  // A skip of 0 must discard nothing, so the keystream picks up again at position 510.
  rc4_skip(other.get(), 0);
  rc4_crypt(other.get(), pieces.data() + 510, 490);
  EXPECT_EQ(pieces, whole);
}

TEST(Rc4, SecondStateWithSameSkipDeciphers) {
  Bytes plain = {'h', 'e', 'l', 'l', 'o', 0, 1, 2, 255};
  Bytes bytes = plain;
  // Two independent states from the same key yield the same keystream. After equal skips, the
  // sender's bulk XOR is undone by the receiver's byte-wise XOR.
  state_pointer sender = make_state(stream_like_key);
  state_pointer receiver = make_state(stream_like_key);
  rc4_skip(sender.get(), 1234);
  rc4_skip(receiver.get(), 1234);
  rc4_crypt(sender.get(), bytes.data(), static_cast<int>(bytes.size()));
  // Shows that the bytes really changed, so the round trip below is not satisfied by a rc4_crypt
  // that does nothing.
  EXPECT_NE(bytes, plain);
  for (uint8_t& byte : bytes)
    byte = rc4_crypt_byte(receiver.get(), byte);
  EXPECT_EQ(bytes, plain);
}

TEST(Rc4, BadKeysGiveNoState) {
  // A null key, a zero length and a negative length must each be refused with a null state, before
  // any key bytes are read.
  EXPECT_EQ(rc4_init(nullptr, 16), nullptr);
  EXPECT_EQ(rc4_init(key_40_bits.data(), 0), nullptr);
  EXPECT_EQ(rc4_init(key_40_bits.data(), -1), nullptr);
}

TEST(Rc4, NullStateLeavesBytesAlone) {
  Bytes bytes = {1, 2, 3};
  // With a null state, rc4_crypt and rc4_skip do nothing, rc4_crypt_byte returns its input
  // unchanged, and rc4_destroy accepts null.
  rc4_crypt(nullptr, bytes.data(), 3);
  rc4_skip(nullptr, 10);
  EXPECT_EQ(rc4_crypt_byte(nullptr, 0x5a), 0x5a);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  rc4_destroy(nullptr);
}

}  // namespace
}  // namespace vq
