// The server driven over real loopback TCP by a client written here, with
// its own framing and the test peer's field encoder, never the library's
// stream or codec.
#include "sandbox/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/store.h"
#include "support/peer.h"
#include "transport/rc4.h"
#include "vq.h"

namespace vq::sandbox {
namespace {

using vq::testing::build_stream_key;
using vq::testing::Bytes;
using vq::testing::FieldReader;
using vq::testing::FieldWriter;
using vq::testing::seal_bytes;

// Every citizen created in SetUp and in the tests uses this password.
constexpr const char* kPassword = "open sesame";

// Lets unique_ptr free an RC4 state through rc4_destroy.
struct cipher_deleter {
  void operator()(rc4_state* state) const { rc4_destroy(state); }
};
using cipher = std::unique_ptr<rc4_state, cipher_deleter>;

// The client's keystream: the stream key, then `skip` bytes discarded, as the server's skips
// require.
cipher keyed_cipher(int skip) {
  const Bytes key = build_stream_key();
  cipher state(rc4_init(key.data(), static_cast<int>(key.size())));
  rc4_skip(state.get(), static_cast<unsigned int>(skip));
  return state;
}

// One message from the server. `reason` is -1 on a world connection.
struct Reply {
  // Stays -1 on a world connection, where frames carry no reason byte.
  int reason = -1;
  int type = -1;
  FieldReader fields;
};

// A client of either side: frames what it sends, enciphers once the server's
// key message has arrived, cuts and deciphers what comes back.
class TestClient {
 public:
  // Connects to the loopback address; a failed connect is only recorded, so tests check
  // connected() themselves.
  TestClient(int port, bool universe) : universe_(universe) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  // Closing the socket is what the server sees as the client leaving.
  ~TestClient() {
    if (socket_ >= 0) close(socket_);
  }
  bool connected() const { return connected_; }

  // A frame: length, type, fields; the fields sealed if asked, the whole
  // frame enciphered once keys are set.
  void send(int type, const FieldWriter& fields, bool sealed = false) {
    // A client seals only while it has no keys.
    Bytes body = sealed && !send_cipher_ ? seal_bytes(fields.bytes()) : fields.bytes();
    // Length counts the type byte plus the body, as in the connection tests' client_frame.
    Bytes frame = {static_cast<uint8_t>((body.size() + 1) >> 8),
                   static_cast<uint8_t>(body.size() + 1), static_cast<uint8_t>(type)};
    frame.insert(frame.end(), body.begin(), body.end());
    send_raw(frame);
  }
  // Takes the bytes by value so enciphering touches only the copy; once keys are set, raw bytes
  // are enciphered too.
  void send_raw(Bytes bytes) {
    if (send_cipher_) rc4_crypt(send_cipher_.get(), bytes.data(), static_cast<int>(bytes.size()));
    // MSG_NOSIGNAL makes a send to a closed socket fail with an error instead of raising SIGPIPE
    // in the test process.
    ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Half-closes: the server reads end of stream while the client can still receive.
  void finish_sending() { shutdown(socket_, SHUT_WR); }

  // The next message, or nothing when none comes within the time or the
  // server closes. Key messages are applied and returned too.
  std::optional<Reply> receive(int timeout_ms = 5000) {
    Bytes length(2);
    // Each read has the full timeout again, so one receive can wait up to twice timeout_ms.
    if (!read_exactly(length, timeout_ms)) return std::nullopt;
    Bytes body(static_cast<size_t>(length[0] << 8 | length[1]));
    if (!read_exactly(body, timeout_ms)) return std::nullopt;
    Reply reply;
    // A universe body starts with the reason byte, then the type; a world body starts with the
    // type.
    size_t header = 1;
    if (universe_) {
      reply.reason = body.at(0);
      header = 2;
    }
    reply.type = body.at(header - 1);
    reply.fields = FieldReader(Bytes(body.begin() + static_cast<long>(header), body.end()));
    // 22 and 17 are the key message types of the universe and world sides, as in the connection
    // tests.
    const int key_type = universe_ ? 22 : 17;
    if (reply.type == key_type) {
      // A separate reader takes the skips, so the returned reply's fields are still unread.
      FieldReader skips(reply.fields.bytes());
      // The first short is the client's receive skip, the second its send skip.
      const int receive_skip = skips.short_();
      const int send_skip = skips.short_();
      // The ciphers are replaced only after the key message itself was read plain; read_exactly
      // never reads past the bytes asked for, so nothing after it is read without the new cipher.
      receive_cipher_ = keyed_cipher(receive_skip);
      send_cipher_ = keyed_cipher(send_skip);
    }
    return reply;
  }

  // The next message that is not a key message; it must be of `type`.
  Reply expect(int type, int timeout_ms = 5000) {
    std::optional<Reply> reply = receive(timeout_ms);
    while (reply && reply->type == (universe_ ? 22 : 17))
      reply = receive(timeout_ms);
    EXPECT_TRUE(reply.has_value()) << "no message of type " << type;
    // On failure an empty Reply lets the test go on to its next check instead of crashing.
    if (!reply) return Reply{};
    EXPECT_EQ(reply->type, type);
    return std::move(*reply);
  }

  // True when the server closes the connection within the time, whatever it
  // sent before.
  bool closed_by_server(int timeout_ms = 5000) {
    // Polls in 50 ms steps, throwing away any data, until end of stream, an error or the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    unsigned char sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd watched{socket_, POLLIN, 0};
      if (poll(&watched, 1, 50) <= 0) continue;
      const ssize_t got = recv(socket_, sink, sizeof sink, 0);
      // recv returning 0 (an orderly close) or an error both count as closed.
      if (got <= 0) return true;
    }
    return false;
  }

 private:
  // Each chunk is deciphered as it arrives, so the keystream stays aligned with the byte position
  // in the stream.
  bool read_exactly(Bytes& into, int timeout_ms) {
    size_t have = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (have < into.size()) {
      // The time left is worked out again each round, so many short reads share one deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd watched{socket_, POLLIN, 0};
      if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t got = recv(socket_, into.data() + have, into.size() - have, 0);
      if (got <= 0) return false;
      if (receive_cipher_)
        rc4_crypt(receive_cipher_.get(), into.data() + have, static_cast<int>(got));
      have += static_cast<size_t>(got);
    }
    return true;
  }

  // -1 until socket() succeeds; the destructor closes only a real descriptor.
  int socket_ = -1;
  bool connected_ = false;
  bool universe_;
  // Empty until a key message arrives; send and read_exactly test them to decide whether to
  // encipher.
  cipher send_cipher_;
  cipher receive_cipher_;
};

// Int 13, the login name, the citizen number, the password and "test", the same layout as the
// connection tests' universe login.
FieldWriter login_fields(int citizen, const std::string& password,
                         const std::string& name = "tester") {
  return FieldWriter()
      .int_(13)
      .string(name)
      .int_(static_cast<uint32_t>(citizen))
      .string(password)
      .string("test");
}

// A server on a database of its own, served on its own thread.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process and test name, so tests never share a database.
    directory_ = std::filesystem::temp_directory_path() /
                 ("vq-sandbox-server-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    database_ = (directory_ / "state.db").string();
    ASSERT_EQ(store_open(database_.c_str(), &db_), 0);
    // One record reused for all three citizens: Owner and Guest are enabled, Sleeper is disabled.
    citizen record;
    std::snprintf(record.name, sizeof record.name, "Owner");
    record.enabled = true;
    ASSERT_EQ(citizen_add(db_, record, kPassword, &owner_), 0);
    std::snprintf(record.name, sizeof record.name, "Guest");
    ASSERT_EQ(citizen_add(db_, record, kPassword, &guest_), 0);
    std::snprintf(record.name, sizeof record.name, "Sleeper");
    record.enabled = false;
    ASSERT_EQ(citizen_add(db_, record, kPassword, &disabled_), 0);
    // Three worlds with builds 20, 18 and 16, all owned by Owner; "closed" is added with false and
    // is the one a lookup reports as not running.
    ASSERT_EQ(world_add(db_, "new", 20, owner_, true), 0);
    ASSERT_EQ(world_add(db_, "middle", 18, owner_, true), 0);
    ASSERT_EQ(world_add(db_, "old", 16, owner_, true), 0);
    ASSERT_EQ(world_add(db_, "closed", 20, owner_, false), 0);
  }

  void TearDown() override {
    // Stops the server first so it lets go of the database before the files are removed.
    Stop();
    store_close(db_);
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    std::filesystem::remove_all(directory_, ignored);
  }

  // The server opens the database file itself.
  void Start() {
    // The fixture's handle is closed first, so any setup written through db_ has to happen before
    // Start; after Start, db_ is null.
    store_close(db_);
    db_ = nullptr;
    log_ = std::tmpfile();
    stop_ = false;
    server_options options;
    options.database = database_.c_str();
    // The listening ports are asked of the server afterwards through universe_port and world_port.
    options.port = 0;
    options.log = log_;
    ASSERT_EQ(server_create(options, &server_), 0);
    // server_run gets a reference to stop_, which Stop sets before joining the thread.
    thread_ = std::thread([this] { server_run(server_, stop_); });
  }

  void Stop() {
    // Does nothing without a server, so TearDown can call it after a test that stopped the server
    // itself.
    if (server_ == nullptr) return;
    stop_ = true;
    thread_.join();
    // The server is destroyed only after its thread has returned.
    server_destroy(server_);
    server_ = nullptr;
    std::fclose(log_);
  }

  int universe_port() const { return server_universe_port(server_); }
  int world_port(const char* name) const { return server_world_port(server_, name); }

  // A universe client logged in as `citizen`; its session number.
  int LogIn(TestClient& client, int citizen, const std::string& name = "tester") {
    // The login is sealed, as a client without keys sends it.
    client.send(47, login_fields(citizen, kPassword, name), true);
    Reply reply = client.expect(20);
    // The reply carries the new session number and the citizen's name; the name check fits only
    // owner_ and guest_.
    EXPECT_EQ(reply.reason, 0);
    const int session = reply.fields.short_();
    EXPECT_EQ(reply.fields.string(), citizen == owner_ ? "Owner" : "Guest");
    client.expect(21);  // the universe's settings follow every accepted login
    return session;
  }

  // Enters world `new` (build 20) with `session`: keys, then the world's
  // settings.
  // Enters `world`; the `present` avatars already there follow the acceptance.
  void Enter(TestClient& client, int session, int present = 0, const char* world = "new") {
    // The world name, the session and enter argument 50, in the build-20 login form.
    client.send(12, FieldWriter().string(world).short_(session).byte(50), true);
    // Type 1 accepts the avatar and carries the world's settings.
    Reply accepted = client.expect(1);
    EXPECT_GT(accepted.fields.remaining(), 0) << "the world's settings";
    // Each avatar already present follows as one type-2 message.
    for (int each = 0; each < present; ++each)
      client.expect(2);
  }

  std::filesystem::path directory_;
  std::string database_;
  store* db_ = nullptr;
  // Citizen numbers the store gives back in SetUp.
  int32_t owner_ = 0, guest_ = 0, disabled_ = 0;
  server* server_ = nullptr;
  std::FILE* log_ = nullptr;
  // Atomic because the server thread reads it while the test thread sets it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServerTest, LoginGetsKeysThenReplyThenUniverseSettings) {
  // Uses receive() rather than expect() so that the key message's place before the login reply is
  // checked.
  Start();
  TestClient client(universe_port(), true);
  ASSERT_TRUE(client.connected());
  client.send(47, login_fields(owner_, kPassword, "Bot"), true);
  std::optional<Reply> keys = client.receive();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->reason, 0);
  EXPECT_EQ(keys->type, 22);
  // The key fields are two shorts, four bytes.
  EXPECT_EQ(keys->fields.remaining(), 4) << "two skip counts";
  std::optional<Reply> reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 20);
  EXPECT_EQ(reply->reason, 0);
  EXPECT_GT(reply->fields.short_(), 0);
  EXPECT_EQ(reply->fields.string(), "Owner");
  EXPECT_TRUE(reply->fields.at_end());
  Reply settings = client.expect(21);
  // The settings are nine pairs of a key byte and a string value, keys 0 to 8 in order.
  for (int key = 0; key < 9; ++key) {
    EXPECT_EQ(settings.fields.byte(), key);
    settings.fields.string();
  }
  EXPECT_TRUE(settings.fields.at_end());
}

TEST_F(ServerTest, LoginRefusalsCarryTheReasonAndNoFields) {
  Start();
  struct Case {
    const char* what;
    int citizen;
    const char* password;
    int reason;
  };
  // Each wrong credential yields its own reason in the type-20 reply.
  const Case cases[] = {
      {"wrong password", owner_, "open says me", RC_ACTING_PASSWORD_INVALID},
      {"unknown citizen", owner_ + 1000, kPassword, RC_NO_SUCH_CITIZEN},
      {"empty password", owner_, "", RC_ACTING_PASSWORD_INVALID},
      {"disabled citizen", disabled_, kPassword, RC_UNAUTHORIZED},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    TestClient client(universe_port(), true);
    // Each case uses its own connection, so one refusal cannot affect the next.
    client.send(47, login_fields(each.citizen, each.password), true);
    Reply reply = client.expect(20);
    EXPECT_EQ(reply.reason, each.reason);
    // A refused login carries no session or name.
    EXPECT_TRUE(reply.fields.at_end());
    // Refused, the connection may still ask, but is not served.
    client.send(24, FieldWriter().string("new"));
    // The lookup is answered with RC_NOT_LOGGED_IN rather than dropping the connection.
    Reply address = client.expect(0);
    EXPECT_EQ(address.reason, RC_NOT_LOGGED_IN);
  }
}

TEST_F(ServerTest, RememberedLoginStillRefusesAnotherPassword) {
  Start();
  TestClient first(universe_port(), true);
  // The first login succeeds, so the server has seen this citizen's right password.
  LogIn(first, owner_);
  TestClient second(universe_port(), true);
  second.send(47, login_fields(owner_, "open sesame!"), true);
  // A password differing by one character is still refused for the same citizen.
  EXPECT_EQ(second.expect(20).reason, RC_ACTING_PASSWORD_INVALID);
}

TEST_F(ServerTest, EachConnectionGetsItsOwnSession) {
  Start();
  TestClient first(universe_port(), true), second(universe_port(), true);
  // Two connections logged in as the same citizen get different sessions.
  const int one = LogIn(first, owner_);
  const int two = LogIn(second, owner_);
  EXPECT_NE(one, two);
  // A second login on the same connection keeps its session.
  EXPECT_EQ(LogIn(first, owner_), one);
}

TEST_F(ServerTest, WorldLookupGivesAddressPortAndBuildOrNotRunning) {
  Start();
  TestClient client(universe_port(), true);
  LogIn(client, owner_);
  // "Middle" finds the world added as "middle", and the reply echoes the name as sent.
  client.send(24, FieldWriter().string("Middle"));
  Reply found = client.expect(0);
  EXPECT_EQ(found.reason, 0);
  EXPECT_EQ(found.fields.string(), "Middle");
  // The address goes out in network byte order, compared here against htonl of loopback.
  EXPECT_EQ(found.fields.address(), htonl(INADDR_LOOPBACK));
  // The port of the world's own listener, then the world's build, 18.
  EXPECT_EQ(found.fields.short_(), world_port("middle"));
  EXPECT_EQ(found.fields.short_(), 18);
  EXPECT_TRUE(found.fields.at_end());
  // A stopped world and an unknown name get the same reason, with the name echoed and nothing
  // else.
  for (const char* name : {"closed", "nowhere"}) {
    client.send(24, FieldWriter().string(name));
    Reply refused = client.expect(0);
    EXPECT_EQ(refused.reason, RC_WORLD_NOT_RUNNING) << name;
    EXPECT_EQ(refused.fields.string(), name);
    EXPECT_TRUE(refused.fields.at_end());
  }
}

TEST_F(ServerTest, WorldRefusesASessionNobodyLoggedInWith) {
  Start();
  TestClient world(world_port("new"), false);
  // Session 4242 was never issued, since nobody has logged in yet.
  world.send(12, FieldWriter().string("new").short_(4242).byte(50), true);
  // Type 14 refuses the entry, and then the server closes the connection.
  Reply refused = world.expect(14);
  EXPECT_TRUE(refused.fields.at_end());
  EXPECT_TRUE(world.closed_by_server());
}

TEST_F(ServerTest, EachWorldTakesTheLoginFormOfItsBuild) {
  Start();
  TestClient universe(universe_port(), true);
  const int session = LogIn(universe, owner_);
  struct Case {
    const char* world;
    int type;
  };
  // Builds 16, 18 and 20 take login types 5, 10 and 12.
  for (const Case& each : {Case{"old", 5}, Case{"middle", 10}, Case{"new", 12}}) {
    SCOPED_TRACE(each.world);
    TestClient world(world_port(each.world), false);
    if (each.type == 5) {
      // Unframed: the type byte, session, enter argument and a 32-bit zero.
      world.send_raw(Bytes{5, static_cast<uint8_t>(session >> 8), static_cast<uint8_t>(session), 50,
                           0, 0, 0, 0});
    } else if (each.type == 10) {
      world.send(10, FieldWriter().short_(session).byte(50), true);
    } else {
      world.send(12, FieldWriter().string(each.world).short_(session).byte(50), true);
    }
    // Type 1 accepts the session from the universe login.
    world.expect(1);
    // The form of another build is not welcome.
    TestClient wrong(world_port(each.world), false);
    // The world of build 18 is offered the build-20 form; the other two are offered the build-18
    // form.
    if (each.type == 10)
      wrong.send(12, FieldWriter().string(each.world).short_(session).byte(50), true);
    else
      wrong.send(10, FieldWriter().short_(session).byte(50), true);
    // Type 14 refuses the other build's form.
    wrong.expect(14);
  }
}

TEST_F(ServerTest, AvatarsArriveMoveSpeakAndLeave) {
  Start();
  TestClient universe_one(universe_port(), true), universe_two(universe_port(), true);
  const int one = LogIn(universe_one, owner_, "One");
  const int two = LogIn(universe_two, guest_, "Two");
  TestClient first(world_port("new"), false);
  Enter(first, one);
  TestClient second(world_port("new"), false);
  // The newcomer is accepted, then meets who is there.
  second.send(12, FieldWriter().string("new").short_(two).byte(50), true);
  second.expect(1);
  // The newcomer hears of the avatar already there: its session and login name.
  Reply present = second.expect(2);
  EXPECT_EQ(present.fields.short_(), one);
  EXPECT_EQ(present.fields.string(), "One");
  // The avatar already there hears of the newcomer in the same form.
  Reply arrival = first.expect(2);
  EXPECT_EQ(arrival.fields.short_(), two);
  EXPECT_EQ(arrival.fields.string(), "Two");

  // A type-8 state change whose six fields the server relays unchanged.
  second.send(8, FieldWriter()
                     .int_(1500)
                     .int_(20)
                     .int_(static_cast<uint32_t>(-2500))
                     .short_(90)
                     .byte(1)
                     .byte(2));
  // The other avatar gets them as type 4, prefixed with the mover's session.
  Reply moved = first.expect(4);
  EXPECT_EQ(moved.fields.bytes(), FieldWriter()
                                      .short_(two)
                                      .int_(1500)
                                      .int_(20)
                                      .int_(static_cast<uint32_t>(-2500))
                                      .short_(90)
                                      .byte(1)
                                      .byte(2)
                                      .bytes());
  // Speech, type 7, reaches the others as type 12 with the speaker's session.
  second.send(7, FieldWriter().string("hello"));
  Reply said = first.expect(12);
  EXPECT_EQ(said.fields.bytes(), FieldWriter().short_(two).string("hello").bytes());
  // A whisper names the receiver's session; the receiver gets type 18 with the sender's session
  // instead.
  first.send(11, FieldWriter().short_(two).string("psst"));
  Reply whispered = second.expect(18);
  EXPECT_EQ(whispered.fields.bytes(), FieldWriter().short_(one).string("psst").bytes());

  // A keep-alive is answered, so that the client hears the world is alive.
  first.send(6, FieldWriter());
  // The keep-alive's answer, type 16, has no fields.
  EXPECT_EQ(first.expect(16).fields.remaining(), 0);

  // A half-close is enough for the server to drop the avatar; the other hears type 3 with its
  // session.
  second.finish_sending();
  Reply left = first.expect(3);
  EXPECT_EQ(left.fields.bytes(), FieldWriter().short_(two).bytes());
}

TEST_F(ServerTest, ObjectsAreAnsweredNoticedAndQueried) {
  Start();
  TestClient universe_one(universe_port(), true), universe_two(universe_port(), true);
  const int builder_session = LogIn(universe_one, owner_, "Builder");
  const int watcher_session = LogIn(universe_two, guest_, "Watcher");
  TestClient builder(world_port("new"), false), watcher(world_port("new"), false);
  Enter(builder, builder_session);
  // The watcher enters second, so one avatar, the builder, is already there.
  Enter(watcher, watcher_session, 1);
  builder.expect(2);  // the watcher arriving

  // x -1700 lies in cell -2 at offset 300; z 4980 in cell 4 at offset 980.
  builder.send(0, FieldWriter()
                      .int_(77)
                      .int_(static_cast<uint32_t>(-1700))
                      .int_(12)
                      .int_(4980)
                      .short_(45)
                      .string("tree.rwx")
                      .string("an oak")
                      .string(""));
  // The result for the adder: the object number and result byte 0.
  Reply result = builder.expect(0);
  EXPECT_EQ(result.fields.bytes(), FieldWriter().int_(77).byte(0).bytes());
  Reply notice = watcher.expect(7);
  // The record keeps offsets within the cell, 300 and 980, with y 12 as sent, the owner's citizen
  // number and an int 0 before them.
  const Bytes record = FieldWriter()
                           .int_(77)
                           .int_(static_cast<uint32_t>(owner_))
                           .int_(0)
                           .short_(300)
                           .short_(12)
                           .short_(980)
                           .short_(45)
                           .string("tree.rwx")
                           .string("an oak")
                           .string("")
                           .bytes();
  // The others hear type 7: the builder's session, the int 1, the cell (-2, 4), then the record.
  Bytes expected_notice =
      FieldWriter().short_(builder_session).int_(1).short_(-2).short_(4).bytes();
  expected_notice.insert(expected_notice.end(), record.begin(), record.end());
  EXPECT_EQ(notice.fields.bytes(), expected_notice);

  // Cell -2 lies in sector 0, cell 4 in sector 1.
  FieldWriter query;
  // Sector 0, 1 followed by nine sequence numbers the client holds, all 0 here, so every sector is
  // new to it.
  query.short_(0).short_(1);
  for (int each = 0; each < 9; ++each)
    query.int_(0);
  watcher.send(9, query);
  // Type 6 sends the cell's coordinates, the int 1 and the record.
  Reply cell = watcher.expect(6);
  Bytes expected_cell = FieldWriter().short_(-2).short_(4).int_(1).bytes();
  expected_cell.insert(expected_cell.end(), record.begin(), record.end());
  EXPECT_EQ(cell.fields.bytes(), expected_cell);
  // Type 15 with no fields ends the answer to the query.
  EXPECT_EQ(watcher.expect(15).fields.remaining(), 0);

  // A sector whose sequence the client already holds is not sent again.
  FieldWriter known;
  known.short_(0).short_(1);
  for (int each = 0; each < 9; ++each)
    known.int_(each == 4 ? 1 : 0);  // the middle sector: cell (-2, 4) at sequence 1
  watcher.send(9, known);
  // With sequence 1 already held, only the closing type 15 comes.
  watcher.expect(15);

  // A delete names the object number and its cell.
  builder.send(3, FieldWriter().int_(77).short_(-2).short_(4));
  EXPECT_EQ(builder.expect(0).fields.bytes(), FieldWriter().int_(77).byte(0).bytes());
  // The watcher hears type 8 with the int 2, one above the add's 1, then the cell and the number.
  EXPECT_EQ(watcher.expect(8).fields.bytes(),
            FieldWriter().short_(builder_session).int_(2).short_(-2).short_(4).int_(77).bytes());
}

TEST_F(ServerTest, ObjectRefusalsMapToResultBytes) {
  // Only the owner builds here unless the build list says otherwise.
  ASSERT_EQ(world_setting_set(db_, "middle", 38, "", 0), 0);
  Start();
  TestClient universe_one(universe_port(), true), universe_two(universe_port(), true);
  const int owner_session = LogIn(universe_one, owner_);
  const int guest_session = LogIn(universe_two, guest_);
  TestClient owner(world_port("new"), false), guest(world_port("new"), false);
  Enter(owner, owner_session);
  Enter(guest, guest_session, 1);
  owner.expect(2);  // the guest arriving
  // The owner's object 5 at (100, 0, 100) lies in cell (0, 0); the failing cases below collide
  // with it or name it.
  owner.send(0, FieldWriter()
                    .int_(5)
                    .int_(100)
                    .int_(0)
                    .int_(100)
                    .short_(0)
                    .string("mine.rwx")
                    .string("")
                    .string(""));
  ASSERT_EQ(owner.expect(0).fields.bytes(), FieldWriter().int_(5).byte(0).bytes());

  struct Case {
    const char* what;
    int type;
    FieldWriter fields;
    int reason;
  };
  // Builds an add of object `number` at x and y with z 0 and model "a.rwx".
  auto add = [](uint32_t number, int x, int y) {
    return FieldWriter()
        .int_(number)
        .int_(static_cast<uint32_t>(x))
        .int_(static_cast<uint32_t>(y))
        .int_(0)
        .short_(0)
        .string("a.rwx")
        .string("")
        .string("");
  };
  // A change of object `old_number` in cell (0, 0) into object 8 at the origin.
  auto change = [](uint32_t old_number) {
    return FieldWriter()
        .int_(old_number)
        .short_(0)
        .short_(0)
        .int_(8)
        .int_(0)
        .int_(0)
        .int_(0)
        .short_(0)
        .string("b.rwx")
        .string("")
        .string("")
        .int_(0);
  };
  // 200 falls in cell (0, 0) like object 5; y 40000 does not fit a short; x 40000000 gives a cell
  // number beyond a short.
  const Case cases[] = {
      {"number taken in the cell", 0, add(5, 200, 0), RC_ELEMENT_ALREADY_EXISTS},
      {"height beyond a short", 0, add(6, 0, 40000), RC_OUT_OF_BOUNDS},
      {"cell beyond a short", 0, add(7, 40000000, 0), RC_OUT_OF_BOUNDS},
      {"delete of another's object", 3, FieldWriter().int_(5).short_(0).short_(0),
       RC_NOT_DELETE_OWNER},
      {"delete of nothing", 3, FieldWriter().int_(99).short_(0).short_(0), RC_NO_SUCH_OBJECT},
      {"change of nothing", 1, change(99), RC_CANT_FIND_OLD_ELEMENT},
      {"change of another's object", 1, change(5), RC_NOT_CHANGE_OWNER},
  };
  // The guest hears of the owner's objects too; those notices are passed over.
  auto result_of = [](TestClient& client) {
    std::optional<Reply> reply = client.receive();
    while (reply && (reply->type == 7 || reply->type == 8))
      reply = client.receive();
    EXPECT_TRUE(reply && reply->type == 0);
    return reply ? std::move(*reply) : Reply{};
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    guest.send(each.type, each.fields);
    Reply result = result_of(guest);
    // The result starts with the object number, which is skipped.
    result.fields.int_();
    // The result byte is the reason less 200.
    EXPECT_EQ(result.fields.byte(), each.reason - 200);
  }
  // Giving an object away is the world owner's business.
  owner.send(1, FieldWriter()
                    .int_(5)
                    .short_(0)
                    .short_(0)
                    .int_(9)
                    .int_(100)
                    .int_(0)
                    .int_(100)
                    .short_(0)
                    .string("mine.rwx")
                    .string("")
                    .string("")
                    .int_(static_cast<uint32_t>(guest_)));
  // The change makes object 9 and, by the last field, gives it to the guest.
  EXPECT_EQ(owner.expect(0).fields.bytes(), FieldWriter().int_(9).byte(0).bytes());
  // The guest now owns object 9 and tries to give it back to the owner.
  guest.send(1, FieldWriter()
                    .int_(9)
                    .short_(0)
                    .short_(0)
                    .int_(10)
                    .int_(100)
                    .int_(0)
                    .int_(100)
                    .short_(0)
                    .string("mine.rwx")
                    .string("")
                    .string("")
                    .int_(static_cast<uint32_t>(owner_)));
  Reply given_back = result_of(guest);
  given_back.fields.int_();
  // The new owner may change the object, but not its owner.
  EXPECT_EQ(given_back.fields.byte(), RC_CANT_CHANGE_OWNER - 200);

  // Without build rights (world "middle" lists nobody), nothing is built.
  TestClient outsider(world_port("middle"), false);
  // Enters with the guest's session, which is already in world "new", using the build-18 form of
  // world "middle".
  outsider.send(10, FieldWriter().short_(guest_session).byte(50), true);
  outsider.expect(1);
  outsider.send(0, add(11, 0, 0));
  Reply refused = result_of(outsider);
  refused.fields.int_();
  // Entry succeeds, but adding an object is refused for lack of build rights.
  EXPECT_EQ(refused.fields.byte(), RC_NO_BUILD_RIGHTS - 200);
}

// Ways a client can break the protocol. Each such client is dropped; the
// server goes on serving the others.
struct BadInput {
  const char* name;
  // Picks the universe port and framing when true, world when false.
  bool universe;
  // Sent after a login (world: after entering) when true.
  bool after_login;
  // Sent as given, though enciphered by send_raw once the login has set keys.
  Bytes bytes;
  // Half-closes after sending: a frame cut short then never completes.
  bool then_finish = false;
};

void PrintTo(const BadInput& input, std::ostream* out) {
  *out << input.name;
}

// Combines the server fixture with a BadInput parameter.
class BadClientTest : public ServerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadClientTest, IsDroppedAndOthersAreStillServed) {
  Start();
  const BadInput& input = GetParam();
  TestClient keeper(universe_port(), true);
  // Logged in before the bad client, so it must outlive the bad client's drop.
  const int session = LogIn(keeper, owner_);

  TestClient bad(input.universe ? universe_port() : world_port("new"), input.universe);
  if (input.after_login) {
    // A world client enters with the keeper's session; a universe client logs in on its own.
    if (input.universe)
      LogIn(bad, owner_);
    else
      Enter(bad, session);
  }
  bad.send_raw(input.bytes);
  if (input.then_finish) bad.finish_sending();
  // The bad client must be closed by the server.
  EXPECT_TRUE(bad.closed_by_server());

  // The keeper is still served, and a newcomer too.
  keeper.send(24, FieldWriter().string("new"));
  // The keeper's lookup is still answered with reason 0.
  EXPECT_EQ(keeper.expect(0).reason, 0);
  TestClient newcomer(universe_port(), true);
  LogIn(newcomer, guest_);
}

// The same framing as TestClient::send, without sealing or enciphering.
Bytes frame(int type, const Bytes& fields) {
  Bytes bytes = {static_cast<uint8_t>((fields.size() + 1) >> 8),
                 static_cast<uint8_t>(fields.size() + 1), static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  return bytes;
}

// A sealed login for citizen 1, cut short in one case below.
const Bytes login = seal_bytes(login_fields(1, kPassword).bytes());

// Length 0x40 with two bytes then a half-close; length 0xFFFF; length 0; a sealed login without
// its last five bytes; unknown types; a string length of 9 with three bytes; a citizen lookup with
// one byte too many; speech before any login; a state change of four bytes; a string length of 200
// past the end; length 0x8001.
INSTANTIATE_TEST_SUITE_P(
    Sandbox, BadClientTest,
    ::testing::Values(
        BadInput{"TruncatedFrame", true, false, Bytes{0x00, 0x40, 47, 0x00}, true},
        BadInput{"OversizedFrame", true, false, Bytes{0xFF, 0xFF, 47}},
        BadInput{"EmptyFrame", true, false, Bytes{0x00, 0x00}},
        BadInput{"LoginMissingItsLastField", true, false,
                 frame(47, Bytes(login.begin(), login.end() - 5))},
        BadInput{"UnknownUniverseType", true, true, frame(200, Bytes{1, 2, 3})},
        BadInput{"LookupWithABadStringLength", true, true, frame(24, Bytes{9, 'n', 'e', 'w'})},
        BadInput{"CitizenLookupWithAByteTooMany", true, true, frame(55, Bytes{0, 0, 0, 1, 0})},
        BadInput{"WorldMessageBeforeLogin", false, false, frame(7, Bytes{1, 'x'})},
        BadInput{"UnknownWorldType", false, true, frame(16, Bytes{})},
        BadInput{"StateChangeCutShort", false, true, frame(8, Bytes{0, 0, 0, 1})},
        BadInput{"ObjectAddWithAStringPastTheEnd", false, true,
                 frame(0, Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 'a'})},
        BadInput{"OversizedWorldFrame", false, true, Bytes{0x80, 0x01, 0}}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, CitizenRequestsNeedTheRightRights) {
  // An administrator citizen, added before Start while the fixture still holds the database.
  citizen admin;
  std::snprintf(admin.name, sizeof admin.name, "Warden");
  admin.enabled = true;
  admin.administrator = true;
  int32_t warden = 0;
  ASSERT_EQ(citizen_add(db_, admin, kPassword, &warden), 0);
  Start();
  TestClient guest(universe_port(), true);
  LogIn(guest, guest_);
  // A citizen reads itself, nobody else, and changes nobody.
  guest.send(55, FieldWriter().int_(static_cast<uint32_t>(guest_)));
  Reply self = guest.expect(25);
  EXPECT_EQ(self.reason, 0);
  EXPECT_EQ(self.fields.int_(), guest_);
  guest.send(55, FieldWriter().int_(static_cast<uint32_t>(owner_)));
  // Reading another citizen is refused with reason RC_UNAUTHORIZED.
  EXPECT_EQ(guest.expect(25).reason, RC_UNAUTHORIZED);
  // A delete by a citizen who is not an administrator is refused, and the reply still names the
  // citizen in question.
  guest.send(58, FieldWriter().int_(static_cast<uint32_t>(owner_)));
  Reply not_deleted = guest.expect(26);
  EXPECT_EQ(not_deleted.reason, RC_UNAUTHORIZED);
  EXPECT_EQ(not_deleted.fields.int_(), owner_);

  TestClient warden_client(universe_port(), true);
  warden_client.send(47, login_fields(warden, kPassword), true);
  EXPECT_EQ(warden_client.expect(20).reason, 0);
  warden_client.expect(21);
  // An add with number 0, name, password, email and a flag byte.
  warden_client.send(
      56,
      FieldWriter().int_(0).string("Newcomer").string("secret").string("new@example.org").byte(1));
  Reply added = warden_client.expect(26);
  EXPECT_EQ(added.reason, 0);
  const int newcomer = added.fields.int_();
  // The new citizen's number is above the warden's, added before it.
  EXPECT_GT(newcomer, warden);
  // The lowercase name finds the citizen added as "Newcomer".
  warden_client.send(54, FieldWriter().string("newcomer"));
  Reply found = warden_client.expect(25);
  EXPECT_EQ(found.reason, 0);
  EXPECT_EQ(found.fields.int_(), newcomer);
  bool password_sent_empty = false;
  // The record follows as pairs of a key byte and a string; key 0 holds the name, and key 1, the
  // password, goes out empty.
  while (found.fields.remaining() > 0) {
    const int key = found.fields.byte();
    const std::string value = found.fields.string();
    if (key == 1) password_sent_empty = value.empty();
    if (key == 0) {
      EXPECT_EQ(value, "Newcomer");
    }
  }
  EXPECT_TRUE(password_sent_empty);

  // A changed password is what the next login needs, also for a citizen
  // whose earlier login was remembered.
  TestClient newcomer_client(universe_port(), true);
  // The newcomer logs in with the first password, so this citizen has a remembered login.
  newcomer_client.send(47, login_fields(newcomer, "secret"), true);
  EXPECT_EQ(newcomer_client.expect(20).reason, 0);
  // The change sets the password to "other secret".
  warden_client.send(57, FieldWriter()
                             .int_(static_cast<uint32_t>(newcomer))
                             .string("Newcomer")
                             .string("other secret")
                             .string("")
                             .string("")
                             .int_(0)
                             .byte(1)
                             .int_(0));
  EXPECT_EQ(warden_client.expect(26).reason, 0);
  TestClient again(universe_port(), true);
  again.send(47, login_fields(newcomer, "secret"), true);
  // The remembered old password no longer logs in.
  EXPECT_EQ(again.expect(20).reason, RC_ACTING_PASSWORD_INVALID);
}

}  // namespace
}  // namespace vq::sandbox

namespace vq::sandbox {
namespace {

TEST_F(ServerTest, OnlyTheOwnerChangesSettingsAndEjects) {
  Start();
  TestClient universe_one(universe_port(), true), universe_two(universe_port(), true);
  const int owner_session = LogIn(universe_one, owner_);
  const int guest_session = LogIn(universe_two, guest_);
  TestClient owner(world_port("new"), false), guest(world_port("new"), false);
  Enter(owner, owner_session);
  Enter(guest, guest_session, 1);
  owner.expect(2);

  // The guest's change is ignored: nobody hears of new settings.
  guest.send(2, FieldWriter().keyed_string(0, "guest was here"));
  guest.send(6, FieldWriter());
  // Had settings gone out, type 1 would come before this answer to the keep-alive.
  EXPECT_EQ(guest.expect(16).type, 16) << "nothing came before the keep-alive's answer";

  // The owner's change reaches everybody in the world, itself included;
  // read-only keys stay as the world set them.
  owner.send(2,
             FieldWriter().keyed_string(0, "Welcome").keyed_string(14, "Y").keyed_string(38, "*"));
  // The owner is told too, not only the other avatars.
  for (TestClient* client : {&owner, &guest}) {
    Reply settings = client->expect(1);
    std::map<int, std::string> values;
    while (settings.fields.remaining() > 0) {
      const int key = settings.fields.byte();
      // World settings are read here as a key byte and data.
      const Bytes value = settings.fields.data();
      values[key] = std::string(value.begin(), value.end());
    }
    EXPECT_EQ(values[0], "Welcome");
    // Key 14 stays "N" though "Y" was sent; key 38 takes "*".
    EXPECT_EQ(values[14], "N");
    EXPECT_EQ(values[38], "*");
  }

  // Only the owner ejects.
  guest.send(4, FieldWriter().short_(owner_session).int_(0));
  owner.send(6, FieldWriter());
  EXPECT_EQ(owner.expect(16).type, 16) << "the owner was not ejected";
  owner.send(4, FieldWriter().short_(guest_session).int_(0));
  // The ejected guest gets type 9 with no fields, then the server closes its connection.
  EXPECT_EQ(guest.expect(9).fields.remaining(), 0);
  EXPECT_TRUE(guest.closed_by_server());
  // The owner hears the guest leave, as on any departure.
  EXPECT_EQ(owner.expect(3).fields.bytes(), FieldWriter().short_(guest_session).bytes());
}

TEST_F(ServerTest, WorldListNamesEveryWorldWithItsStateAndUsers) {
  Start();
  TestClient universe(universe_port(), true);
  const int session = LogIn(universe, owner_);
  TestClient world(world_port("middle"), false);
  // One avatar enters world "middle", so its count below is 1.
  world.send(10, FieldWriter().short_(session).byte(50), true);
  world.expect(1);
  universe.send(38, FieldWriter());
  // Type 38 is answered with type 14.
  Reply list = universe.expect(14);
  EXPECT_EQ(list.reason, 0);
  // By name; running 1, stopped 0; the avatars in each.
  EXPECT_EQ(list.fields.bytes(), FieldWriter()
                                     .string("closed")
                                     .byte(0)
                                     .short_(0)
                                     .string("middle")
                                     .byte(1)
                                     .short_(1)
                                     .string("new")
                                     .byte(1)
                                     .short_(0)
                                     .string("old")
                                     .byte(1)
                                     .short_(0)
                                     .bytes());
}

// Settings written by an administrator are stored, so a restarted server reads them back.
TEST_F(ServerTest, UniverseSettingsAreForAdministratorsAndOutliveARestart) {
  citizen admin;
  std::snprintf(admin.name, sizeof admin.name, "Warden");
  admin.enabled = true;
  admin.administrator = true;
  int32_t warden = 0;
  // The warden is added before Start, while the fixture still holds the database.
  ASSERT_EQ(citizen_add(db_, admin, kPassword, &warden), 0);
  Start();
  // A fresh login after the restart; the type-21 settings come as key byte and string pairs.
  auto settings_after_login = [this](int citizen) {
    TestClient client(universe_port(), true);
    client.send(47, login_fields(citizen, kPassword), true);
    EXPECT_EQ(client.expect(20).reason, 0);
    Reply settings = client.expect(21);
    std::map<int, std::string> values;
    while (settings.fields.remaining() > 0) {
      const int key = settings.fields.byte();
      values[key] = settings.fields.string();
    }
    return values;
  };
  {
    TestClient guest(universe_port(), true);
    LogIn(guest, guest_);
    // A guest's universe settings change; nothing answers it.
    guest.send(23, FieldWriter().keyed_string(4, "guest's universe"));
    TestClient keeper(universe_port(), true);
    keeper.send(47, login_fields(warden, kPassword), true);
    EXPECT_EQ(keeper.expect(20).reason, 0);
    keeper.expect(21);
    // The warden sets keys 0 to 4.
    keeper.send(23, FieldWriter()
                        .keyed_string(0, "1")
                        .keyed_string(1, "2")
                        .keyed_string(2, "3")
                        .keyed_string(3, "4")
                        .keyed_string(4, "the warden's universe"));
    // Every logged-in client hears of the change, the guest included.
    Reply told = guest.expect(21);
    EXPECT_EQ(told.reason, 0);
  }
  // Stop and Start restart the server on the same database file.
  Stop();
  Start();
  // The guest reads the settings after the restart.
  std::map<int, std::string> values = settings_after_login(guest_);
  EXPECT_EQ(values[0], "1");
  EXPECT_EQ(values[3], "4");
  EXPECT_EQ(values[4], "the warden's universe");
  // Key 5, never written in this test, reads as "N".
  EXPECT_EQ(values[5], "N");
}

}  // namespace
}  // namespace vq::sandbox
