// What a world server sends, against a scripted world over loopback on the
// virtual clock: every message type of the world connection, the avatar
// table, the world's settings and how the world ends or drops the session.
//
// Every world here is entered through serve_world_login, which keys the world
// stream: all later messages travel enciphered in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/attributes.h"
#include "core/instance.h"
#include "platform/tick.h"
#include "session/pump.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;

// World message types as the wire carries them.
constexpr int OBJECT_RESULT = 0;
constexpr int WORLD_ATTRIBUTES = 1;
constexpr int AVATAR_ADD = 2;
constexpr int AVATAR_DELETE = 3;
constexpr int AVATAR_CHANGE = 4;
constexpr int CHAT_TYPE_1 = 5;
constexpr int CELL_DATA = 6;
constexpr int OBJECT_ADD_NOTICE = 7;
constexpr int OBJECT_DELETE_NOTICE = 8;
// Types 9, 10 and 14, which end the session, are written as numbers in their own test; 16, 19 and
// 200 serve as types the client skips.
constexpr int CONNECTIONS_RESET = 11;
constexpr int CHAT_TYPE_0 = 12;
constexpr int QUERY_END_PARTIAL = 13;
constexpr int QUERY_END_COMPLETE = 15;
constexpr int CHAT_TYPE_2 = 18;

// What the handlers saw, one line per call, in order.
std::vector<std::string>* seen = nullptr;

// Handlers are captureless functions, so they reach the fixture's vector through this global;
// SetUp sets it before any handler is installed and TearDown clears it after vq_term.
void note(const std::string& line) {
  seen->push_back(line);
}
// Reads the attribute through the public accessor and prints it in decimal, so a wire value the
// instance stores as signed shows as negative, as 0xFFFFFFFF shows as -1 in the avatar test.
std::string number(int attribute) {
  return std::to_string(vq_int(attribute));
}
std::string text(int attribute) {
  return vq_string(attribute);
}
// Casts the opaque handle from vq_instance to the client's own instance type, so tests can check
// fields the public calls don't expose, such as world_state and query_in_progress.
instance* current() {
  return static_cast<instance*>(vq_instance());
}

// One line per chat event: type, speaker session, the name the avatar table holds for that
// session, then the words, e.g. "chat 1 5 Short: hello".
void note_chat() {
  note("chat " + number(VQ_CHAT_TYPE) + " " + number(VQ_CHAT_SESSION) + " " + text(VQ_AVATAR_NAME) +
       ": " + text(VQ_CHAT_MESSAGE));
}

// Fields in wire order after the session: name, x, y, z, rotation and the two codes, all separated
// by spaces.
std::string avatar_line() {
  return number(VQ_AVATAR_SESSION) + " " + text(VQ_AVATAR_NAME) + " " + number(VQ_AVATAR_X) + " " +
         number(VQ_AVATAR_Y) + " " + number(VQ_AVATAR_Z) + " " + number(VQ_AVATAR_ROTATION) + " " +
         number(VQ_AVATAR_CODE_1) + " " + number(VQ_AVATAR_CODE_2);
}

// Numbers first, then name, description and extra text joined by '|', so an object with three
// empty texts ends in "||".
std::string object_line() {
  return number(VQ_OBJECT_NUMBER) + " " + number(VQ_OBJECT_OWNER) + " " +
         number(VQ_OBJECT_EXTRA_NUMBER) + " " + number(VQ_OBJECT_X) + " " + number(VQ_OBJECT_Y) +
         " " + number(VQ_OBJECT_Z) + " " + number(VQ_OBJECT_ROTATION) + " " + text(VQ_OBJECT_NAME) +
         "|" + text(VQ_OBJECT_DESCRIPTION) + "|" + text(VQ_OBJECT_EXTRA_TEXT);
}

// A world setting as the settings message carries it: key, counted bytes.
FieldWriter& setting(FieldWriter& fields, int key, const std::string& value) {
  return fields.byte(key).data(Bytes(value.begin(), value.end()));
}

// Ends a script's batch: the query callback notes it, and everything the
// world sent before it has been handled once it is seen.
void send_marker(PeerConnection& world) {
  world.send_world(QUERY_END_COMPLETE, FieldWriter());
}
// The note the fixture's query callback writes for a complete query with reason 0 while no query
// is in progress; markers() counts these to tell how many batches are done.
const std::string MARKER = "query 1";

class WorldMessageTest : public ::testing::Test {
 protected:
  // Points seen at this fixture's vector before anything can call a handler, clears every event
  // and callback so only what each test installs is heard, then installs the two handlers every
  // test shares.
  void SetUp() override {
    seen = &seen_;
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    for (int event = 0; event < VQ_EVENT_COUNT; ++event)
      vq_event_set(event, nullptr);
    for (int callback = 0; callback < VQ_CALLBACK_COUNT; ++callback) {
      vq_callback_set(callback, nullptr);
    }
    // Every test notes a world drop, so an unexpected one shows up as an extra line in seen_.
    vq_event_set(VQ_EVENT_WORLD_DISCONNECT,
                 [] { note("disconnect " + number(VQ_DISCONNECT_REASON)); });
    // The reason is added only when nonzero and the suffix only while the instance still has a
    // query in progress, so a plain complete end notes exactly MARKER.
    vq_callback_set(VQ_CALLBACK_QUERY, [](int reason) {
      note("query " + number(VQ_QUERY_COMPLETE) +
           (reason != 0 ? " " + std::to_string(reason) : "") +
           (current()->query_in_progress ? " still in progress" : ""));
    });
  }
  void TearDown() override {
    // vq_term comes before the joins, so scripts waiting in expect_closed see the client let go
    // rather than waiting out their timeout.
    vq_term();
    universe_.join();
    world_.join();
    seen = nullptr;
  }

  // Creates an instance and logs it in. The universe script answers a look-up
  // of each world in `worlds` (all build 20), then goes on with `after`, or
  // waits for the client to close.
  void log_in(std::vector<std::pair<std::string, const ScriptedPeer*>> worlds,
              std::function<void(ScriptedPeer&, PeerConnection&)> after = {}) {
    // The script runs on the peer's own thread after log_in returns, so worlds and after are
    // captured by copy; if no connection is accepted it just ends and the test's own checks fail.
    universe_.run([worlds, after](ScriptedPeer& peer) {
      auto universe = peer.accept();
      if (!universe) return;
      testing::serve_login(*universe);
      // Look-ups are answered in the listed order, so a test must enter its worlds in that same
      // order.
      for (const auto& [name, world] : worlds) {
        testing::serve_world_lookup(*universe, name, *world, 20);
      }
      if (after) {
        after(peer, *universe);
      } else {
        // Without a follow-up, the universe connection is held until the client closes it or the
        // 30000 wait runs out.
        universe->expect_closed(30000);
      }
    });
    ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
    testing::set_login_attributes();
    ASSERT_EQ(vq_login(), RC_SUCCESS);
  }

  // Logs in and enters "lobby"; the world script then goes on with
  // `in_world` on the world connection (a script that accepts another
  // connection holds that one open itself).
  void enter(std::function<void(ScriptedPeer&, PeerConnection&)> in_world,
             std::function<void(ScriptedPeer&, PeerConnection&)> universe_after = {}) {
    world_.run([in_world](ScriptedPeer& peer) {
      auto world = peer.accept();
      if (!world) return;
      testing::serve_world_login(*world, "lobby");
      in_world(peer, *world);
      // Held open until the client lets go (at once if it has already).
      world->expect_closed(30000);
    });
    // The universe answers only the look-up of lobby, pointing it at world_, before universe_after
    // runs.
    log_in({{"lobby", &world_}}, universe_after);
    ASSERT_EQ(vq_enter("lobby", 0), RC_SUCCESS);
    // pump_until gives up after a minute without saying so, hence the assertion that follows.
    pump_until([] { return current()->world_state == WORLD_ENTERED; });
    ASSERT_EQ(current()->world_state, WORLD_ENTERED);
  }

  // Pumps until `done` holds, for at most a minute of virtual time.
  static void pump_until(const std::function<bool()>& done) {
    // 600 slices of vq_wait(100) make a minute of virtual time; done is checked before each slice,
    // so it returns at once if done already holds.
    for (int slice = 0; slice < 600 && !done(); ++slice)
      vq_wait(100);
  }
  // Counts MARKER lines anywhere in seen_, so pump_to_marker(n) waits until n batches have been
  // handled.
  int markers() const { return static_cast<int>(std::count(seen_.begin(), seen_.end(), MARKER)); }
  void pump_to_marker(int count = 1) {
    pump_until([this, count] { return markers() >= count; });
    // Fails here rather than at the comparison of seen_, so a batch that never arrived is told
    // apart from one handled wrongly.
    ASSERT_GE(markers(), count) << "the world's batch was not handled";
  }

  // Members are built in declaration order, so the virtual clock exists before either scripted
  // peer and is destroyed after both.
  testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  std::vector<std::string> seen_;
};

TEST_F(WorldMessageTest, ObjectResultByteBecomesAReasonCode) {
  struct Case {
    int byte;
    int reason;
  };
  // The byte becomes reason byte + 200, except that 0 stays 0: 16 gives 216, 100 gives 300 and 255
  // gives 455.
  static constexpr Case cases[] = {{16, 216}, {0, 0}, {100, 300}, {255, 455}};
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT, [](int reason) {
    note("result " + std::to_string(reason) + " object " + number(VQ_OBJECT_NUMBER));
  });
  enter([](ScriptedPeer&, PeerConnection& world) {
    // As a signed 32-bit number 0xFFFFFFF0 is -16; the increment after each send gives -15, -14
    // and -13 to the later cases.
    uint32_t object = 0xFFFFFFF0;  // read back as a negative number
    for (Case c : cases)
      world.send_world(OBJECT_RESULT, FieldWriter().int_(object++).byte(c.byte));
    send_marker(world);
  });
  pump_to_marker();
  EXPECT_EQ(seen_,
            (std::vector<std::string>{"result 216 object -16", "result 0 object -15",
                                      "result 300 object -14", "result 455 object -13", MARKER}));
  // The instance keeps the last reason, 455 from the byte 255.
  EXPECT_EQ(current()->world_object_result, 455);
}

TEST_F(WorldMessageTest, CellDataPlacesObjectsByTheirCell) {
  vq_event_set(VQ_EVENT_CELL_BEGIN, [] {
    note("begin " + number(VQ_CELL_X) + " " + number(VQ_CELL_Z) + " " + number(VQ_CELL_SEQUENCE) +
         " " + number(VQ_CELL_SIZE));
  });
  vq_event_set(VQ_EVENT_CELL_OBJECT, [] { note("object " + object_line()); });
  vq_event_set(VQ_EVENT_CELL_END, [] { note("end"); });
  // An object record: number, owner, extra number, then x, y, z and rotation as shorts relative to
  // the cell, then name, description and extra text.
  FieldWriter first = FieldWriter()
                          .int_(11)
                          .int_(1234)
                          .int_(5)
                          .short_(300)
                          .short_(-5)
                          .short_(-20)
                          .short_(-90)
                          .string("tree.rwx")
                          .string("a tree")
                          .string("x");
  FieldWriter second = FieldWriter()
                           .int_(12)
                           .int_(1)
                           .int_(0)
                           .short_(-1)
                           .short_(0)
                           .short_(999)
                           .short_(0)
                           .string("")
                           .string("")
                           .string("");
  // The begin event reports the bytes of the object records as the cell size; the message's 8
  // leading bytes of cell x, cell z and sequence aren't counted, and a cell with no objects
  // reports 0.
  int size = static_cast<int>(first.bytes().size() + second.bytes().size());
  // Captured by reference: the script reads first and second only before its marker, which the
  // test waits for while both are still alive.
  enter([&](ScriptedPeer&, PeerConnection& world) {
    world.send_world(
        CELL_DATA,
        FieldWriter().short_(-2).short_(5).int_(9).raw(first.bytes()).raw(second.bytes()));
    world.send_world(CELL_DATA, FieldWriter().short_(0).short_(-1).int_(10));
    send_marker(world);
  });
  pump_to_marker();
  // World x is cell x × 1000 plus the local x: -2000 + 300 = -1700 and -2000 - 1 = -2001; z
  // likewise gives 5000 - 20 = 4980 and 5000 + 999 = 5999, while y and rotation pass through.
  EXPECT_EQ(seen_, (std::vector<std::string>{"begin -2 5 9 " + std::to_string(size),
                                             "object 11 1234 5 -1700 -5 4980 -90 tree.rwx|a tree|x",
                                             "object 12 1 0 -2001 0 5999 0 ||", "end",
                                             "begin 0 -1 10 0", "end", MARKER}));
}

TEST_F(WorldMessageTest, ChatNamesTheSpeakerFromTheAvatarTable) {
  // No avatar event is installed: arrivals are recorded all the same.
  vq_event_set(VQ_EVENT_CHAT, note_chat);
  // A 40-character name, which the chat note must show whole.
  const std::string long_name(40, 'n');
  enter([&long_name](ScriptedPeer&, PeerConnection& world) {
    auto arrive = [&world](int session, const std::string& name) {
      world.send_world(
          AVATAR_ADD,
          FieldWriter().short_(session).string(name).int_(0).int_(0).int_(0).short_(0).byte(0).byte(
              0));
    };
    auto say = [&world](int type, int session, const std::string& words) {
      world.send_world(type, FieldWriter().short_(session).string(words));
    };
    // Spoken before session 5 has arrived: no name is known, so no chat event is raised.
    say(CHAT_TYPE_0, 5, "unseen");
    arrive(5, "Short");
    // 65520 doesn't fit a signed short; the chat note shows it unsigned.
    arrive(65520, "Far");
    say(CHAT_TYPE_1, 5, "hello");
    say(CHAT_TYPE_1, 65520, "hi");
    // A second arrival for session 5 replaces its name, as the next two chat lines show.
    arrive(5, long_name);
    say(CHAT_TYPE_2, 5, "again");
    say(CHAT_TYPE_0, 5, "last");
    // Gone, though nobody listens for departures: its words are dropped.
    world.send_world(AVATAR_DELETE, FieldWriter().short_(65520));
    say(CHAT_TYPE_1, 65520, "ghost");
    send_marker(world);
  });
  pump_to_marker();
  // Types 12, 5 and 18 on the wire are reported as chat types 0, 1 and 2.
  EXPECT_EQ(seen_, (std::vector<std::string>{"chat 1 5 Short: hello", "chat 1 65520 Far: hi",
                                             "chat 2 5 " + long_name + ": again",
                                             "chat 0 5 " + long_name + ": last", MARKER}));
}

TEST_F(WorldMessageTest, AvatarsArriveMoveAndLeave) {
  vq_event_set(VQ_EVENT_AVATAR_ADD, [] { note("add " + avatar_line()); });
  vq_event_set(VQ_EVENT_AVATAR_CHANGE, [] { note("change " + avatar_line()); });
  vq_event_set(VQ_EVENT_AVATAR_DELETE,
               [] { note("delete " + number(VQ_AVATAR_SESSION) + " " + text(VQ_AVATAR_NAME)); });
  vq_event_set(VQ_EVENT_CHAT, note_chat);
  enter([](ScriptedPeer&, PeerConnection& world) {
    // Session 65535 is reported unsigned, while x 0xFFFFFFFF and rotation 0xFFFF come back as -1,
    // and the code bytes 200 and 7 as they are.
    world.send_world(AVATAR_ADD, FieldWriter()
                                     .short_(65535)
                                     .string("Mover")
                                     .int_(0xFFFFFFFF)
                                     .int_(2)
                                     .int_(3)
                                     .short_(0xFFFF)
                                     .byte(200)
                                     .byte(7));
    // A change carries no name: the note takes Mover from the avatar table.
    world.send_world(
        AVATAR_CHANGE,
        FieldWriter().short_(65535).int_(10).int_(20).int_(30).short_(90).byte(1).byte(2));
    world.send_world(AVATAR_DELETE, FieldWriter().short_(65535));
    // Gone: its chat is dropped, and sessions never seen keep the last name.
    world.send_world(CHAT_TYPE_1, FieldWriter().short_(65535).string("still here?"));
    // Unlike chat, a change and a delete for a session the table never held are still reported, as
    // the last two lines before the marker show.
    world.send_world(AVATAR_CHANGE,
                     FieldWriter().short_(9).int_(1).int_(1).int_(1).short_(1).byte(1).byte(1));
    world.send_world(AVATAR_DELETE, FieldWriter().short_(9));
    send_marker(world);
  });
  pump_to_marker();
  EXPECT_EQ(seen_,
            (std::vector<std::string>{"add 65535 Mover -1 2 3 -1 200 7",
                                      "change 65535 Mover 10 20 30 90 1 2", "delete 65535 Mover",
                                      "change 9 Mover 1 1 1 1 1 1", "delete 9 Mover", MARKER}));
}

TEST_F(WorldMessageTest, ObjectNoticesGiveWorldCoordinates) {
  vq_event_set(VQ_EVENT_OBJECT_ADD, [] {
    note("added by " + number(VQ_OBJECT_SESSION) + " seq " + number(VQ_CELL_SEQUENCE) + " cell " +
         number(VQ_CELL_X) + " " + number(VQ_CELL_Z) + ": " + object_line());
  });
  vq_event_set(VQ_EVENT_OBJECT_DELETE, [] {
    note("deleted by " + number(VQ_OBJECT_SESSION) + " seq " + number(VQ_CELL_SEQUENCE) + " cell " +
         number(VQ_CELL_X) + " " + number(VQ_CELL_Z) + ": " + number(VQ_OBJECT_NUMBER));
  });
  enter([](ScriptedPeer&, PeerConnection& world) {
    // Session 65000, sequence 3, cell -1, 2, then an object record laid out as in cell data.
    world.send_world(OBJECT_ADD_NOTICE, FieldWriter()
                                            .short_(65000)
                                            .int_(3)
                                            .short_(-1)
                                            .short_(2)
                                            .int_(42)
                                            .int_(7)
                                            .int_(8)
                                            .short_(500)
                                            .short_(10)
                                            .short_(-500)
                                            .short_(45)
                                            .string("wall")
                                            .string("desc")
                                            .string("more"));
    world.send_world(OBJECT_DELETE_NOTICE,
                     FieldWriter().short_(3).int_(4).short_(-3).short_(-4).int_(99));
    send_marker(world);
  });
  pump_to_marker();
  // Coordinates become world ones as in cell data: x -1000 + 500 = -500, z 2000 - 500 = 1500; the
  // delete notice carries only session, sequence, cell and object number.
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       "added by 65000 seq 3 cell -1 2: 42 7 8 -500 10 1500 45 wall|desc|more",
                       "deleted by 3 seq 4 cell -3 -4: 99", MARKER}));
}

TEST_F(WorldMessageTest, QueryEndsSayWhetherTheQueryWasComplete) {
  enter([](ScriptedPeer&, PeerConnection& world) {
    // The partial end reports VQ_QUERY_COMPLETE as 0.
    world.send_world(QUERY_END_PARTIAL, FieldWriter());
    send_marker(world);
  });
  // Set by hand; neither note says still in progress, so handling a query end clears the flag
  // before the callback runs.
  current()->query_in_progress = true;
  pump_to_marker();
  EXPECT_EQ(seen_, (std::vector<std::string>{"query 0", MARKER}));
}

// Notes the world settings that show each rule: an int, bools, a text with a
// default, the data setting and the object path.
void note_settings() {
  // length stays -1 if attr_get_data doesn't set it, and the loop then adds nothing; data bytes
  // print as decimals split by spaces, e.g. 0 1 255.
  int length = -1;
  const unsigned char* bytes = attr_get_data(current()->attributes, VQ_WORLD_FIELD_22, &length);
  std::string data;
  for (int i = 0; i < length; ++i)
    data += (i ? " " : "") + std::to_string(bytes[i]);
  note("settings f5=" + number(VQ_WORLD_FIELD_5) + " f13=" + number(VQ_WORLD_FIELD_13) +
       " f14=" + number(VQ_WORLD_FIELD_14) + " f17=" + number(VQ_WORLD_FIELD_17) +
       " f23=" + number(VQ_WORLD_FIELD_23) + " f39=" + number(VQ_WORLD_FIELD_39) +
       " f38=" + text(VQ_WORLD_FIELD_38) + " f0=" + text(VQ_WORLD_FIELD_0) +
       " path=" + text(VQ_WORLD_OBJECT_PATH) + " data=" + data);
}

TEST_F(WorldMessageTest, EverySettingsMessageStartsFromTheDefaults) {
  // The enter note comes before the note for the login's own settings message, which shows only
  // defaults.
  vq_callback_set(VQ_CALLBACK_ENTER, [](int reason) { note("enter " + std::to_string(reason)); });
  vq_event_set(VQ_EVENT_WORLD_ATTRIBUTES, note_settings);
  enter([](ScriptedPeer&, PeerConnection& world) {
    // The login's settings message carried none at all; now every rule.
    FieldWriter all;
    // Numbers are read from their leading digits: 12abc gives 12.
    setting(all, 5, "12abc");
    // Y, yes and y read as 1, and No as 0.
    setting(all, 14, "Y");
    setting(all, 17, "yes");
    setting(all, 23, "No");
    setting(all, 39, "y");
    // An empty value replaces the default *.
    setting(all, 38, "");
    setting(all, 3, "objects");
    all.byte(22).data(Bytes{0, 1, 255});
    // Keys 4, 40 and 255 change nothing the note shows.
    setting(all, 4, "ignored");
    setting(all, 40, "ignored");
    setting(all, 255, "ignored");
    // With a key given twice the later value wins: f0 ends as second.
    setting(all, 0, "first");
    setting(all, 0, "second");
    world.send_world(WORLD_ATTRIBUTES, all);
    // Without key 14 the world's object source is cleared.
    FieldWriter hidden;
    setting(hidden, 3, "objects");
    // The note for this message equals the defaults: neither path nor data survive without key 14,
    // and nothing from the previous message carries over.
    hidden.byte(22).data(Bytes{9});
    world.send_world(WORLD_ATTRIBUTES, hidden);
    // Key 14 alone keeps the build's default path.
    FieldWriter open;
    setting(open, 14, "y");
    world.send_world(WORLD_ATTRIBUTES, open);
    send_marker(world);
  });
  pump_to_marker();
  // No message here sets key 13, so f13 stays 178 throughout.
  const std::string defaults = "f5=10080 f13=178 f14=0 f17=0 f23=1 f39=0 f38=* f0= path= data=";
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       "enter 0", "settings " + defaults,
                       "settings f5=12 f13=178 f14=1 f17=1 f23=0 f39=1 f38= f0=second "
                       "path=objects data=0 1 255",
                       "settings " + defaults,
                       "settings f5=10080 f13=178 f14=1 f17=0 f23=1 f39=0 f38=* f0= path=" +
                           std::string(build_config::default_object_path) + " data=",
                       MARKER}));
  // None of the settings messages takes the client out of the world.
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

TEST_F(WorldMessageTest, UnknownTypesAreSkippedWhole) {
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT,
                  [](int reason) { note("result " + std::to_string(reason)); });
  enter([](ScriptedPeer&, PeerConnection& world) {
    // Type 16 with an int and a text, 200 with three bytes and 19 with nothing: each is passed
    // over with all its bytes.
    world.send_world(16, FieldWriter().int_(1).string("skip me"));
    world.send_world(200, FieldWriter().byte(1).byte(2).byte(3));
    world.send_world(19, FieldWriter());
    // Reported as result 216, so reading is back in step after the three skipped messages.
    world.send_world(OBJECT_RESULT, FieldWriter().int_(1).byte(16));
    send_marker(world);
  });
  pump_to_marker();
  // No disconnect: the connection survived them.
  EXPECT_EQ(seen_, (std::vector<std::string>{"result 216", MARKER}));
  EXPECT_EQ(current()->last_world_message_type, QUERY_END_COMPLETE);
}

// When the last world disconnect was reported, for the world script.
std::atomic<uint32_t> disconnected_at{0};

TEST_F(WorldMessageTest, UnreadableMessageDropsTheConnectionUntilTheNextSecond) {
  struct Case {
    const char* what;
    int type;
    FieldWriter fields;
  };
  // Each case breaks a message a different way: a result missing its byte, one with a byte too
  // many, a text whose count byte claims 10 bytes where 2 follow, and a setting of count 3 with
  // one byte.
  const std::vector<Case> cases = {
      {"cut short", OBJECT_RESULT, FieldWriter().int_(1)},
      {"bytes left over", OBJECT_RESULT, FieldWriter().int_(1).byte(16).byte(0)},
      {"text past the end", CHAT_TYPE_1, FieldWriter().short_(5).byte(10).raw({'a', 'b'})},
      {"settings cut short", WORLD_ATTRIBUTES, FieldWriter().byte(5).byte(3).raw({'1'})},
  };
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT,
                  [](int reason) { note("result " + std::to_string(reason)); });
  vq_event_set(VQ_EVENT_CHAT, note_chat);
  vq_event_set(VQ_EVENT_WORLD_DISCONNECT, [] {
    // The handler runs on the test's thread inside vq_wait while the world script reads this time
    // on its own thread, hence the atomic.
    disconnected_at = tick_now();
    note("disconnect " + number(VQ_DISCONNECT_REASON));
  });
  enter([&cases](ScriptedPeer& peer, PeerConnection& first) {
    // Session 5 has a name, so the chat case would be reported if the broken message were read at
    // all.
    first.send_world(
        AVATAR_ADD,
        FieldWriter().short_(5).string("Five").int_(0).int_(0).int_(0).short_(0).byte(0).byte(0));
    std::unique_ptr<PeerConnection> replaced;
    PeerConnection* world = &first;
    for (const Case& c : cases) {
      world->send_world(c.type, c.fields);
      // If the client doesn't close the connection the script ends, and pump_to_marker then fails
      // for want of markers.
      if (!world->expect_closed()) return;
      replaced = peer.accept();
      if (!replaced) return;
      // The client reconnects no sooner than RECONNECT_DELAY after the loss was reported.
      EXPECT_GE(tick_now() - disconnected_at, RECONNECT_DELAY) << c.what;
      world = replaced.get();
      // Each new connection is logged in afresh and sends one marker, so the test waits for one
      // marker per case.
      testing::serve_world_login(*world, "lobby");
      send_marker(*world);
    }
    // Only the last replacement is held open here; each earlier one was closed by the client
    // before being replaced.
    if (replaced) replaced->expect_closed(30000);
  });
  pump_to_marker(static_cast<int>(cases.size()));
  // Nothing of a broken message is reported: only the loss.
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The same reason for every kind of broken message, each loss followed by the marker of the
    // next connection.
    expected.push_back("disconnect 471");
    expected.push_back(MARKER);
  }
  EXPECT_EQ(seen_, expected);
}

TEST_F(WorldMessageTest, WorldEndingTheSessionIsReportedAndNotRepaired) {
  struct Case {
    int type;
    int reason;
    const char* world;
  };
  // Types 9, 10 and 14 end the session with their own reason codes, each sent from its own world.
  static constexpr Case cases[] = {
      {9, RC_EJECTED, "ejected"}, {10, RC_WORLD_ENDED, "ended"}, {14, RC_NOT_WELCOME, "unwanted"}};
  vq_callback_set(VQ_CALLBACK_ENTER, [](int reason) { note("enter " + std::to_string(reason)); });
  // Local peers, joined at the end of the test body because they are destroyed before TearDown
  // runs.
  ScriptedPeer worlds[3];
  std::vector<std::pair<std::string, const ScriptedPeer*>> lookups;
  for (int i = 0; i < 3; ++i) {
    lookups.emplace_back(cases[i].world, &worlds[i]);
    // The case is copied into the script, which runs on the peer's own thread.
    worlds[i].run([c = cases[i]](ScriptedPeer& peer) {
      auto world = peer.accept();
      if (!world) return;
      testing::serve_world_login(*world, c.world);
      // Whatever follows the type is not read.
      world->send_world(c.type, FieldWriter().byte(1));
      world->expect_closed();
      // After the close the world watches for 1000 for a new connection, which a session ended by
      // the world must not bring.
      peer.expect_no_connection(1000);
    });
  }
  // Look-ups are answered in case order, which the loop below follows.
  log_in(lookups);
  for (const Case& c : cases) {
    // Cleared per world so each pass sees only its own enter and disconnect.
    seen_.clear();
    ASSERT_EQ(vq_enter(c.world, 0), RC_SUCCESS);
    pump_until([this] { return seen_.size() >= 2; });
    // Pumps 5000 more, longer than the world's watch for a reconnection, so a repair attempt or
    // any further note would show.
    ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
    EXPECT_EQ(seen_,
              (std::vector<std::string>{"enter 0", "disconnect " + std::to_string(c.reason)}));
    EXPECT_EQ(current()->world_state, WORLD_NONE) << c.world;
    // The world stream is gone as well as the state.
    EXPECT_EQ(current()->world_stream, nullptr);
  }
  for (ScriptedPeer& world : worlds)
    world.join();
}

TEST_F(WorldMessageTest, ConnectionsResetDropsBothAndReopensThem) {
  enter(
      [](ScriptedPeer& peer, PeerConnection& world) {
        // The world asks for a reset, and the client drops both its world and its universe
        // connections.
        world.send_world(CONNECTIONS_RESET, FieldWriter());
        world.expect_closed();
        auto again = peer.accept();
        if (!again) return;
        // Both new logins carry 78, the session vq_session reports once the client has logged in
        // and entered again.
        testing::serve_world_login(*again, "lobby", 78);
        send_marker(*again);
        again->expect_closed(30000);
      },
      [](ScriptedPeer& peer, PeerConnection& universe) {
        universe.expect_closed();
        auto again = peer.accept();
        if (!again) return;
        testing::serve_login(*again, 0, 78);
        again->expect_closed(30000);
      });
  pump_to_marker();
  // The reset is noted as a drop with the same reason as a broken message; the client then enters
  // again without any call from the test.
  EXPECT_EQ(seen_, (std::vector<std::string>{"disconnect 471", MARKER}));
  EXPECT_EQ(vq_session(), 78);
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

}  // namespace
}  // namespace vq
