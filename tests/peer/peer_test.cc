// Checks of the scripted peer itself: its encoder against bytes written out by
// hand, and its sealing and keyed framing against the published RC4 keystream
// of RFC 6229's 128-bit key, read and written by a plain socket on the other end.
#include "support/peer.h"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vq::testing {
namespace {

// RFC 6229, key 0x0102030405060708090a0b0c0d0e0f10, and its keystream at three
// offsets.
const Bytes published_key = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
// Offset 0:    9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97
// Offset 256:  d3 9d 56 6b c6 bc e3 01 07 68 15 15 49 f3 87 3f
// Offset 1536: ff a0 b5 14 64 7e c0 4f 63 06 b8 92 ae 66 11 81

// The client's end of a loopback connection, in plain sockets.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to the peer";
    }
  }
  ~RawClient() { close(); }

  void send(const Bytes& bytes) {
    ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Exactly `count` bytes, or what came before a second passed.
  Bytes read(size_t count) {
    Bytes bytes(count);
    size_t got = 0;
    pollfd entry{socket_, POLLIN, 0};
    while (got < count && poll(&entry, 1, 1000) == 1) {
      const ssize_t n = recv(socket_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

 private:
  int socket_ = -1;
};

struct WriterCase {
  const char* name;
  std::function<void(FieldWriter&)> write;
  Bytes expected;
};

TEST(FieldWriterTest, WritesEachFieldAsTheWireWants) {
  const WriterCase cases[] = {
      {"byte keeps the low 8 bits", [](FieldWriter& w) { w.byte(0x1ff); }, {0xff}},
      {"short is big-endian", [](FieldWriter& w) { w.short_(0x1234); }, {0x12, 0x34}},
      {"short keeps the low 16 bits", [](FieldWriter& w) { w.short_(70000); }, {0x11, 0x70}},
      {"int is big-endian", [](FieldWriter& w) { w.int_(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
      {"address keeps its network order",
       [](FieldWriter& w) { w.address(htonl(0x7f000001)); },
       {0x7f, 0x00, 0x00, 0x01}},
      {"string is a length byte and the characters",
       [](FieldWriter& w) { w.string("abc"); },
       {0x03, 'a', 'b', 'c'}},
      {"empty string is one length byte", [](FieldWriter& w) { w.string(""); }, {0x00}},
      {"keyed string puts its key first",
       [](FieldWriter& w) { w.keyed_string(7, "ab"); },
       {0x07, 0x02, 'a', 'b'}},
      {"data is a length byte and the bytes",
       [](FieldWriter& w) {
         w.data({0xde, 0xad});
       },
       {0x02, 0xde, 0xad}},
      {"raw has no length byte",
       [](FieldWriter& w) {
         w.raw({0xde, 0xad});
       },
       {0xde, 0xad}},
      {"fields follow each other",
       [](FieldWriter& w) { w.byte(1).short_(2).string("x"); },
       {0x01, 0x00, 0x02, 0x01, 'x'}},
  };
  for (const WriterCase& c : cases) {
    FieldWriter writer;
    c.write(writer);
    EXPECT_EQ(writer.bytes(), c.expected) << c.name;
  }
  const std::string longest(255, 'a');
  EXPECT_EQ(FieldWriter().string(longest).bytes().size(), 256u);
}

TEST(FieldReaderTest, ReadsTheWireFormAndReportsReadsPastTheEnd) {
  FieldReader reader({0x81, 0xfe, 0xdc, 0xff, 0xff, 0xff, 0xfe, 0x7f, 0x00, 0x00, 0x01, 0x02, 'h',
                      'i', 0x01, 0x09, 0x00, 0x05});
  EXPECT_EQ(reader.byte(), 0x81);
  EXPECT_EQ(reader.short_(), 0xfedc);
  EXPECT_EQ(reader.int_(), -2);
  EXPECT_EQ(reader.address(), htonl(0x7f000001));
  EXPECT_EQ(reader.string(), "hi");
  EXPECT_EQ(reader.data(), Bytes{0x09});
  EXPECT_EQ(reader.remaining(), 2);
  EXPECT_FALSE(reader.at_end());
  int value = -1;
  EXPECT_NONFATAL_FAILURE(value = reader.int_(), "needs 4 bytes, the message has 2 left");
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(reader.at_end());

  // A string whose length byte promises more than the message holds.
  FieldReader short_string({0x05, 'a', 'b'});
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(short_string.string(), ""), "a string's characters");
}

TEST(FrameTest, CarriesTheLengthAndTheHeaderOfEachServer) {
  const FieldWriter fields = FieldWriter().short_(7).string("bot");
  // Universe: length 8, reason 0, type 20 (0x14), then the fields.
  EXPECT_EQ(universe_frame(0, 20, fields),
            (Bytes{0x00, 0x08, 0x00, 0x14, 0x00, 0x07, 0x03, 'b', 'o', 't'}));
  // World: length 7, type 1, no reason byte.
  EXPECT_EQ(world_frame(1, fields), (Bytes{0x00, 0x07, 0x01, 0x00, 0x07, 0x03, 'b', 'o', 't'}));
  EXPECT_EQ(world_frame(6, FieldWriter()), (Bytes{0x00, 0x01, 0x06}));
  const std::string text(255, 'a');
  const Bytes big = world_frame(2, FieldWriter().string(text).string(text));
  EXPECT_EQ(big[0], 0x02);  // 1 + 2 * 256 = 513 = 0x0201
  EXPECT_EQ(big[1], 0x01);
}

// One accepted connection with a plain client socket at its other end.
class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = peer_.accept(1000);
    ASSERT_NE(connection_, nullptr);
    connection_->use_stream_key(published_key);
  }
  // A script still running uses connection_, which goes before peer_ does.
  void TearDown() override { peer_.join(); }

  ScriptedPeer peer_;
  RawClient client_{peer_.port()};
  std::unique_ptr<PeerConnection> connection_;
};

TEST_F(PeerConnectionTest, UnsealsFieldsSealedWithAFreshKeystream) {
  // Type 47 with the fields int 1234 and string "pw" (00 00 04 d2 02 70 77),
  // XOR the keystream from offset 0; length and type stay plain.
  const Bytes sealed_frame = {0x00, 0x08, 0x2f, 0x9a, 0xc7, 0xc8, 0x48, 0x62, 0xed, 0x69};
  EXPECT_EQ(seal_bytes({0x00, 0x00, 0x04, 0xd2, 0x02, 0x70, 0x77}, published_key),
            Bytes(sealed_frame.begin() + 3, sealed_frame.end()));

  client_.send(sealed_frame);
  ReceivedMessage login = connection_->expect(47, Sealing::sealed, 1000);
  EXPECT_EQ(login.type, 47);
  EXPECT_EQ(login.raw_frame, sealed_frame);
  EXPECT_EQ(login.fields.int_(), 1234);
  EXPECT_EQ(login.fields.string(), "pw");
  EXPECT_TRUE(login.fields.at_end());
}

TEST_F(PeerConnectionTest, KeyedFramesFollowThePublishedKeystreamBothWays) {
  // The peer's part runs on its own thread, as in the library's tests.
  peer_.run([this](ScriptedPeer&) {
    // The client will decipher from offset 256 and encipher from offset 1536.
    connection_->send_universe_keys(256, 1536);
    connection_->send_universe(0, 20, FieldWriter().short_(7).string("bot"));
    connection_->send_world(6, FieldWriter());
    ReceivedMessage say = connection_->expect(7, Sealing::plain, 2000);
    EXPECT_EQ(say.fields.string(), "hi");
    EXPECT_TRUE(say.fields.at_end());
    ReceivedMessage keepalive = connection_->expect(32, Sealing::plain, 2000);
    EXPECT_TRUE(keepalive.fields.at_end());
  });

  // The key message itself is plain: reason 0, type 22, shorts 256 and 1536.
  EXPECT_EQ(client_.read(8), (Bytes{0x00, 0x06, 0x00, 0x16, 0x01, 0x00, 0x06, 0x00}));
  // 00 08 00 14 00 07 03 62 6f 74 XOR the keystream from offset 256, length
  // field included, then 00 01 06 XOR the bytes that follow.
  EXPECT_EQ(client_.read(10), (Bytes{0xd3, 0x95, 0x56, 0x7f, 0xc6, 0xbb, 0xe0, 0x63, 0x68, 0x1c}));
  EXPECT_EQ(client_.read(3), (Bytes{0x15, 0x14, 0x4f}));
  // 00 04 07 02 68 69 and then 00 01 20, XOR the keystream from offset 1536.
  client_.send({0xff, 0xa4, 0xb2, 0x16, 0x0c, 0x17});
  client_.send({0xc0, 0x4e, 0x43});
  peer_.join();
}

TEST_F(PeerConnectionTest, ReadsTheUnframedWorldLogin) {
  // Type 5: session 0x0102, enter argument 1, int 0; no length field.
  client_.send({0x05, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00});
  ReceivedMessage login = connection_->expect_unframed(5, 7, 1000);
  EXPECT_EQ(login.fields.short_(), 0x0102);
  EXPECT_EQ(login.fields.byte(), 1);
  EXPECT_EQ(login.fields.int_(), 0);
  EXPECT_TRUE(login.fields.at_end());
  EXPECT_TRUE(connection_->expect_silence(50));
}

TEST_F(PeerConnectionTest, ReportsWhatItDidNotExpect) {
  EXPECT_NONFATAL_FAILURE(connection_->expect(32, Sealing::plain, 50), "nothing complete arrived");

  client_.send({0x00, 0x01, 0x06});
  EXPECT_NONFATAL_FAILURE(connection_->expect(32), "expected message type 32, got type 6");

  client_.send({0x00, 0x01, 0x06});
  EXPECT_NONFATAL_FAILURE(connection_->expect_silence(1000), "the client sent 00 01 06");
  // Silence is only looked at: the message can still be read.
  EXPECT_EQ(connection_->expect(6).type, 6);

  client_.send({0x00, 0x05, 0x06});
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(connection_->receive(50).has_value()), "cut short");

  EXPECT_NONFATAL_FAILURE(peer_.accept(50), "no client connected");
}

TEST_F(PeerConnectionTest, SeesTheClientClose) {
  EXPECT_FALSE(connection_->receive(20).has_value());
  client_.close();
  EXPECT_TRUE(connection_->expect_closed(1000));
}

}  // namespace
}  // namespace vq::testing
