// Bots driven through the library's public interface only, against the real
// local server started by each test on a fresh database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox_process.h"
#include "vq.h"

namespace {

using vq::testing::SandboxProcess;

// Every citizen the tests add gets this password, and LogIn sends it unless a caller passes
// another.
constexpr const char* kPassword = "correct horse";

// What each bot's handlers saw, by bot.
struct Seen {
  std::vector<std::string> avatars;  // "add NAME", "change NAME x y z", "delete NAME"
  std::vector<std::string> chat;     // "TYPE NAME: TEXT"
  std::vector<std::string> objects;  // "add MODEL x y z", "delete NUMBER"
  std::vector<std::string> cells;    // "MODEL x y z DESCRIPTION"
};
// Handlers are set as plain functions with no arguments, so what they record is global and is
// filed under the instance pointer that vq_instance() gives while the handler runs. SetUp clears
// it before each test.
std::map<void*, Seen> seen;
// This map is shared by all bots and filled only by avatar-add events. Delete and chat lines look
// names up here by session, and operator[] inserts an empty name for an unknown session, which
// gives lines such as "delete " or "0 : text".
std::map<int, std::string> names_by_session;

std::string avatar_name() {
  return vq_string(VQ_AVATAR_NAME);
}

void on_avatar_add() {
  // The name is stored before the line is recorded, so later delete and chat events for this
  // session can name the avatar. A repeated add for the same session overwrites the earlier name.
  names_by_session[vq_int(VQ_AVATAR_SESSION)] = avatar_name();
  seen[vq_instance()].avatars.push_back("add " + avatar_name());
}
void on_avatar_change() {
  seen[vq_instance()].avatars.push_back(
      "change " + avatar_name() + " " + std::to_string(vq_int(VQ_AVATAR_X)) + " " +
      std::to_string(vq_int(VQ_AVATAR_Y)) + " " + std::to_string(vq_int(VQ_AVATAR_Z)));
}
void on_avatar_delete() {
  // The name comes from the add-time map, not from the event's attributes, so a delete line names
  // the avatar exactly as its add line did.
  seen[vq_instance()].avatars.push_back("delete " + names_by_session[vq_int(VQ_AVATAR_SESSION)]);
}
void on_chat() {
  seen[vq_instance()].chat.push_back(std::to_string(vq_int(VQ_CHAT_TYPE)) + " " +
                                     names_by_session[vq_int(VQ_CHAT_SESSION)] + ": " +
                                     vq_string(VQ_CHAT_MESSAGE));
}
void on_object_add() {
  seen[vq_instance()].objects.push_back(
      std::string("add ") + vq_string(VQ_OBJECT_NAME) + " " + std::to_string(vq_int(VQ_OBJECT_X)) +
      " " + std::to_string(vq_int(VQ_OBJECT_Y)) + " " + std::to_string(vq_int(VQ_OBJECT_Z)));
}
void on_object_delete() {
  // The cast to unsigned makes the text match the expectation built the same way at the end of the
  // object test, even when a number has its top bit set.
  seen[vq_instance()].objects.push_back(
      "delete " + std::to_string(static_cast<unsigned>(vq_int(VQ_OBJECT_NUMBER))));
}
void on_cell_object() {
  // Unlike object-add lines, cell lines carry the description. An empty description leaves a
  // trailing space, as the rights test expects.
  seen[vq_instance()].cells.push_back(
      std::string(vq_string(VQ_OBJECT_NAME)) + " " + std::to_string(vq_int(VQ_OBJECT_X)) + " " +
      std::to_string(vq_int(VQ_OBJECT_Y)) + " " + std::to_string(vq_int(VQ_OBJECT_Z)) + " " +
      vq_string(VQ_OBJECT_DESCRIPTION));
}

class SandboxEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both maps are cleared so that records from an earlier test, possibly under a reused instance
    // pointer, cannot satisfy this test's checks.
    seen.clear();
    names_by_session.clear();
    // If initialisation fails, the ASSERT ends SetUp, and the test body does not run.
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), 0);
    vq_event_set(VQ_EVENT_AVATAR_ADD, on_avatar_add);
    vq_event_set(VQ_EVENT_AVATAR_CHANGE, on_avatar_change);
    vq_event_set(VQ_EVENT_AVATAR_DELETE, on_avatar_delete);
    vq_event_set(VQ_EVENT_CHAT, on_chat);
    vq_event_set(VQ_EVENT_OBJECT_ADD, on_object_add);
    vq_event_set(VQ_EVENT_OBJECT_DELETE, on_object_delete);
    vq_event_set(VQ_EVENT_CELL_OBJECT, on_cell_object);
  }
  void TearDown() override {
    // After termination every event slot from 0 to VQ_EVENT_COUNT is reset to null. The next SetUp
    // then starts from no handlers and sets its seven again.
    vq_term();
    for (int event = 0; event < VQ_EVENT_COUNT; ++event)
      vq_event_set(event, nullptr);
  }

  // A bot logged in as `citizen` under `name`; null (with a failure) if not.
  void* LogIn(int citizen, const char* name, const char* password = kPassword) {
    void* bot = nullptr;
    // On failure the caller gets null and a recorded failure, so callers can ASSERT on the pointer
    // without checking the code themselves.
    int rc = vq_create("127.0.0.1", sandbox_.universe_port(), &bot);
    EXPECT_EQ(rc, 0) << "vq_create";
    if (rc != 0) return nullptr;
    // The login attributes are set with no vq_instance_set in between, so they go to whichever
    // instance is current after vq_create, and vq_login uses that same instance.
    vq_int_set(VQ_LOGIN_CITIZEN, citizen);
    vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, password);
    vq_string_set(VQ_LOGIN_NAME, name);
    vq_string_set(VQ_LOGIN_APPLICATION, "end-to-end test");
    rc = vq_login();
    EXPECT_EQ(rc, 0) << "vq_login of " << name;
    return rc == 0 ? bot : nullptr;
  }

  void* Enter(int citizen, const char* name, const char* world) {
    void* bot = LogIn(citizen, name);
    if (bot == nullptr) return nullptr;
    // Handlers of other bots may have run during the login and made theirs
    // the current instance.
    vq_instance_set(bot);
    // The 0 passed with the world name is the same value every test passes.
    int rc = vq_enter(world, 0);
    EXPECT_EQ(rc, 0) << "vq_enter of " << name << " into " << world;
    return rc == 0 ? bot : nullptr;
  }

  // Pumps until `done` holds or five seconds have passed.
  static bool PumpUntil(const std::function<bool()>& done) {
    // A steady clock keeps the five-second limit unaffected by changes to the wall clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is checked before each wait, so one that already holds returns true without
    // pumping. On timeout this returns false without failing, and callers wrap it in EXPECT_TRUE.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Each 10 ms wait is when the library runs the handlers that fill `seen`.
      vq_wait(10);
    }
    return true;
  }

  static int AddObject(void* bot, const char* model, int x, int y, int z,
                       const char* description = "") {
    // Every attribute set below acts on the current instance, so the bot is selected first.
    vq_instance_set(bot);
    vq_int_set(VQ_OBJECT_X, x);
    vq_int_set(VQ_OBJECT_Y, y);
    vq_int_set(VQ_OBJECT_Z, z);
    // Rotation and extra text are always reset. Without that, values left from an earlier call on
    // this instance would carry over.
    vq_int_set(VQ_OBJECT_ROTATION, 0);
    vq_string_set(VQ_OBJECT_NAME, model);
    vq_string_set(VQ_OBJECT_DESCRIPTION, description);
    vq_string_set(VQ_OBJECT_EXTRA_TEXT, "");
    // The library's code is returned as is. On success, callers read the new object's number from
    // VQ_OBJECT_NUMBER.
    return vq_object_add();
  }

  // The objects a query of the sector holding (x, z) reports.
  static std::vector<std::string> Query(void* bot, int x, int z) {
    vq_instance_set(bot);
    // Only this bot's cell list is cleared, so the returned list holds what this one query
    // reported.
    seen[bot].cells.clear();
    int sequence[3][3] = {};
    // Cells are the floor of the coordinate over 1000. Integer division truncates toward zero, so
    // negatives are rounded down by hand. For example, 2500 gives 2, while -1500 gives
    // -((1500+999)/1000) = -2, not -1. An exact -1000 gives -1.
    int cell_x = x >= 0 ? x / 1000 : -((-x + 999) / 1000);
    int cell_z = z >= 0 ? z / 1000 : -((-z + 999) / 1000);
    // Cell-object events arrive through on_cell_object during this call and fill seen[bot].cells.
    int rc = vq_query(vq_sector_from_cell(cell_x), vq_sector_from_cell(cell_z), sequence);
    EXPECT_EQ(rc, 0) << "vq_query";
    // Handlers run during the query may have changed the current instance, so the bot is selected
    // again before its completion flag is read.
    vq_instance_set(bot);
    EXPECT_TRUE(vq_bool(VQ_QUERY_COMPLETE));
    return seen[bot].cells;
  }

  // Each test gets its own server on a fresh database, and the tests add their citizens and worlds
  // before Start.
  SandboxProcess sandbox_;
};

TEST_F(SandboxEndToEnd, BotsSeeEachOtherArriveMoveSpeakAndLeave) {
  // All three bots log in as this one citizen under different avatar names.
  int citizen = sandbox_.AddCitizen("Keeper", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("meadow"));
  ASSERT_TRUE(sandbox_.Start());

  void* first = Enter(citizen, "First", "meadow");
  void* second = Enter(citizen, "Second", "meadow");
  ASSERT_TRUE(first && second);
  // The newcomer is told of the avatar already there, and the other way round.
  auto saw = [](void* bot, const std::string& what) {
    return [bot, what] {
      for (const auto& line : seen[bot].avatars)
        if (line.find(what) != std::string::npos) return true;
      return false;
    };
  };
  // Each wait succeeds as soon as any recorded avatar line contains the text, not only when a line
  // equals it.
  EXPECT_TRUE(PumpUntil(saw(first, "add Second"))) << ::testing::PrintToString(seen[first].avatars);
  EXPECT_TRUE(PumpUntil(saw(second, "add First")))
      << ::testing::PrintToString(seen[second].avatars);

  vq_instance_set(second);
  // After vq_state_change, the other bot must see these three coordinates in a change line.
  vq_int_set(VQ_SELF_X, 1500);
  vq_int_set(VQ_SELF_Y, 20);
  vq_int_set(VQ_SELF_Z, -2500);
  ASSERT_EQ(vq_state_change(), 0);
  EXPECT_TRUE(PumpUntil(saw(first, "change Second 1500 20 -2500")))
      << ::testing::PrintToString(seen[first].avatars);

  vq_instance_set(second);
  ASSERT_EQ(vq_say("hello meadow"), 0);
  EXPECT_TRUE(PumpUntil([&] { return !seen[first].chat.empty(); }));
  // If the pump timed out, this stops the test before chat[0] is read from an empty vector.
  ASSERT_FALSE(seen[first].chat.empty());
  EXPECT_NE(seen[first].chat[0].find("Second: hello meadow"), std::string::npos)
      << seen[first].chat[0];

  // A whisper reaches only the avatar it names.
  void* third = Enter(citizen, "Third", "meadow");
  ASSERT_TRUE(third);
  vq_instance_set(second);
  int first_session = -1;
  // The map was filled by add events from all bots, and a substring match finds the session named
  // "First". If several sessions match, the last one in key order wins.
  for (const auto& [session, name] : names_by_session)
    if (name.find("First") != std::string::npos) first_session = session;
  ASSERT_GE(first_session, 0);
  ASSERT_EQ(vq_whisper(first_session, "psst"), 0);
  // First already holds the "hello meadow" line, so a second entry means the whisper arrived.
  EXPECT_TRUE(PumpUntil([&] { return seen[first].chat.size() == 2; }));
  // This gives a wrongly delivered whisper time to reach Third before Third's lines are checked.
  vq_wait(200);
  for (const auto& line : seen[third].chat)
    EXPECT_EQ(line.find("psst"), std::string::npos);

  vq_instance_set(second);
  // vq_destroy removes the current instance, Second. Both remaining bots must then see its delete
  // line.
  ASSERT_EQ(vq_destroy(), 0);
  EXPECT_TRUE(PumpUntil(saw(first, "delete Second")))
      << ::testing::PrintToString(seen[first].avatars);
  EXPECT_TRUE(PumpUntil(saw(third, "delete Second")));
}

TEST_F(SandboxEndToEnd, ObjectIsAnnouncedQueriedChangedAndDeleted) {
  int citizen = sandbox_.AddCitizen("Builder", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("garden"));
  ASSERT_TRUE(sandbox_.Start());
  void* builder = Enter(citizen, "Builder", "garden");
  void* watcher = Enter(citizen, "Watcher", "garden");
  ASSERT_TRUE(builder && watcher);

  ASSERT_EQ(AddObject(builder, "tree.rwx", 2500, 100, -1500, "an oak"), 0);
  vq_instance_set(builder);
  // The new object's number is read right after the add. The change and the delete below need it.
  int number = vq_int(VQ_OBJECT_NUMBER);
  EXPECT_TRUE(PumpUntil([&] { return !seen[watcher].objects.empty(); }));
  EXPECT_EQ(seen[watcher].objects, std::vector<std::string>{"add tree.rwx 2500 100 -1500"});
  // The watcher is asked only after it has seen the add. By then, the builder has had the same
  // chance to hear of the object.
  EXPECT_TRUE(seen[builder].objects.empty()) << "the builder is not told of its own object";

  EXPECT_EQ(Query(watcher, 2500, -1500),
            std::vector<std::string>{"tree.rwx 2500 100 -1500 an oak"});

  // A change replaces the object by one with a new number, in another cell.
  vq_instance_set(builder);
  // Only X and the model are set anew. Y, Z and the description keep the values AddObject left on
  // the builder, which is why the result still reads 100, -1500 and "an oak".
  vq_int_set(VQ_OBJECT_OLD_NUMBER, number);
  vq_int_set(VQ_OBJECT_OLD_X, 2500);
  vq_int_set(VQ_OBJECT_OLD_Z, -1500);
  vq_int_set(VQ_OBJECT_OWNER, citizen);
  vq_int_set(VQ_OBJECT_X, 3500);
  vq_string_set(VQ_OBJECT_NAME, "bush.rwx");
  ASSERT_EQ(vq_object_change(), 0);
  vq_instance_set(builder);
  int changed = vq_int(VQ_OBJECT_NUMBER);
  EXPECT_NE(changed, number);
  EXPECT_EQ(Query(watcher, 3500, -1500),
            std::vector<std::string>{"bush.rwx 3500 100 -1500 an oak"});

  vq_instance_set(builder);
  // A delete names the object by its current number and position. Here that is the number the
  // change returned.
  vq_int_set(VQ_OBJECT_NUMBER, changed);
  vq_int_set(VQ_OBJECT_X, 3500);
  vq_int_set(VQ_OBJECT_Z, -1500);
  ASSERT_EQ(vq_object_delete(), 0);
  EXPECT_TRUE(Query(watcher, 3500, -1500).empty());
  // The test waits for at least three watcher entries and then checks that the last one is the
  // delete. It does not say how many the change produced.
  EXPECT_TRUE(PumpUntil([&] { return seen[watcher].objects.size() >= 3; }));
  EXPECT_EQ(seen[watcher].objects.back(),
            "delete " + std::to_string(static_cast<unsigned>(changed)));
}

// The world's owner closes building to everybody else; a stranger is then
// refused for want of rights, and, once building is open again, for an
// object beyond the edge and for deleting what is not theirs.
TEST_F(SandboxEndToEnd, ObjectsAreRefusedByRightsBoundsAndOwner) {
  int owner = sandbox_.AddCitizen("Owner", kPassword);
  int stranger = sandbox_.AddCitizen("Stranger", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("walled", 20, owner));
  ASSERT_TRUE(sandbox_.Start());
  void* keeper = Enter(owner, "Owner", "walled");
  void* visitor = Enter(stranger, "Stranger", "walled");
  ASSERT_TRUE(keeper && visitor);

  // The ASSERT inside this lambda returns only from the lambda, so a failed change is reported
  // while the test goes on.
  auto set_build_list = [&](const char* list) {
    vq_instance_set(keeper);
    vq_string_set(VQ_WORLD_FIELD_38, list);
    ASSERT_EQ(vq_world_attributes_change(), 0);
    // A query answered on the same connection means the change was taken.
    Query(keeper, 0, 0);
  };
  // An empty list leaves only the owner able to build.
  set_build_list("");
  EXPECT_EQ(AddObject(visitor, "hut.rwx", 500, 0, 500), RC_NO_BUILD_RIGHTS);
  ASSERT_EQ(AddObject(keeper, "gate.rwx", 1500, 0, 500), 0);
  vq_instance_set(keeper);
  int gate = vq_int(VQ_OBJECT_NUMBER);

  set_build_list("*");
  // This x is far outside the world, and it is refused even while everybody may build.
  EXPECT_EQ(AddObject(visitor, "hut.rwx", 40000000, 0, 500), RC_OUT_OF_BOUNDS);
  EXPECT_EQ(AddObject(visitor, "hut.rwx", 500, 0, 500), 0);
  vq_instance_set(visitor);
  // The stranger names the owner's gate by its number and position. The test expects the delete to
  // be refused, not the gate to be missing.
  vq_int_set(VQ_OBJECT_NUMBER, gate);
  vq_int_set(VQ_OBJECT_X, 1500);
  vq_int_set(VQ_OBJECT_Z, 500);
  EXPECT_EQ(vq_object_delete(), RC_NOT_DELETE_OWNER);

  // The point (1000, 500) lies in cell 1 and the hut in cell 0. Both objects come back, so the
  // query reports more than the cell holding the point. The sort removes any dependence on arrival
  // order.
  std::vector<std::string> standing = Query(keeper, 1000, 500);
  std::sort(standing.begin(), standing.end());
  EXPECT_EQ(standing, (std::vector<std::string>{"gate.rwx 1500 0 500 ", "hut.rwx 500 0 500 "}));
}

TEST_F(SandboxEndToEnd, LoginRefusals) {
  int citizen = sandbox_.AddCitizen("Guarded", kPassword);
  ASSERT_TRUE(sandbox_.Start());
  struct Case {
    int citizen;
    const char* password;
    int expected;
  };
  for (const Case& c : {Case{citizen, "wrong", RC_ACTING_PASSWORD_INVALID},
                        Case{citizen + 1000, kPassword, RC_NO_SUCH_CITIZEN}}) {
    // Each case uses a throwaway instance that is made current, logged into and destroyed, so no
    // case affects the next.
    ASSERT_EQ(vq_create("127.0.0.1", sandbox_.universe_port(), nullptr), 0);
    vq_int_set(VQ_LOGIN_CITIZEN, c.citizen);
    vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, c.password);
    vq_string_set(VQ_LOGIN_NAME, "Intruder");
    EXPECT_EQ(vq_login(), c.expected) << c.citizen << " / " << c.password;
    vq_destroy();
  }
}

TEST_F(SandboxEndToEnd, WorldsOfEachLoginFormAreEntered) {
  int citizen = sandbox_.AddCitizen("Traveller", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("old", 16));
  ASSERT_TRUE(sandbox_.AddWorld("middle", 18));
  ASSERT_TRUE(sandbox_.AddWorld("new", 20));
  ASSERT_TRUE(sandbox_.Start());
  void* bot = LogIn(citizen, "Traveller");
  ASSERT_TRUE(bot);
  // One logged-in bot enters each world in turn, without a new login between worlds.
  for (const char* world : {"old", "middle", "new"}) {
    vq_instance_set(bot);
    EXPECT_EQ(vq_enter(world, 0), 0) << world;
    vq_instance_set(bot);
    EXPECT_STREQ(vq_string(VQ_WORLD_NAME), world);
    // The world is really there: it answers a query.
    EXPECT_TRUE(Query(bot, 0, 0).empty()) << world;
  }
  vq_instance_set(bot);
  // A world that was never added is refused with this code.
  EXPECT_EQ(vq_enter("nowhere", 0), RC_WORLD_NOT_RUNNING);
}

TEST_F(SandboxEndToEnd, ObjectsSurviveAKilledServer) {
  int citizen = sandbox_.AddCitizen("Mason", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("quarry"));
  ASSERT_TRUE(sandbox_.Start());
  void* bot = Enter(citizen, "Mason", "quarry");
  ASSERT_TRUE(bot);
  ASSERT_EQ(AddObject(bot, "wall.rwx", -4200, 0, 7300, "kept"), 0);
  // The bot is destroyed before the kill, so nothing waits on the dead connection.
  vq_destroy();
  // Killed, not stopped: what the server confirmed must already be on disk.
  sandbox_.Kill();
  EXPECT_NE(sandbox_.ObjectList("quarry").find("wall.rwx"), std::string::npos);

  // After the restart the bot must be made again, because the old instance is gone.
  ASSERT_TRUE(sandbox_.Start());
  bot = Enter(citizen, "Mason", "quarry");
  ASSERT_TRUE(bot);
  EXPECT_EQ(Query(bot, -4200, 7300), std::vector<std::string>{"wall.rwx -4200 0 7300 kept"});
}

TEST_F(SandboxEndToEnd, CitizensAreAddedLookedUpWalkedChangedAndDeleted) {
  int admin = sandbox_.AddCitizen("Warden", kPassword, true);
  ASSERT_TRUE(sandbox_.Start());
  ASSERT_TRUE(LogIn(admin, "Warden"));

  // One int carries both outcomes: a citizen number on success, or the negated code on failure.
  // The number field is zeroed before each add.
  auto add = [](const char* name) {
    vq_int_set(VQ_CITIZEN_NUMBER, 0);
    vq_string_set(VQ_CITIZEN_FIELD_0, name);
    vq_string_set(VQ_CITIZEN_FIELD_1, "their password");
    vq_string_set(VQ_CITIZEN_FIELD_2, "someone@example.org");
    vq_bool_set(VQ_CITIZEN_FIELD_19, 1);
    int rc = vq_citizen_add();
    return rc == 0 ? vq_int(VQ_CITIZEN_NUMBER) : -rc;
  };
  int alice = add("Alice");
  int bob = add("Bob");
  ASSERT_GT(alice, 0);
  ASSERT_GT(bob, alice);
  // The same name in lower case is refused, so names clash regardless of letter case.
  EXPECT_EQ(add("alice"), -RC_NAME_ALREADY_USED);

  ASSERT_EQ(vq_citizen_attributes_by_name("Bob"), 0);
  EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), bob);
  EXPECT_STREQ(vq_string(VQ_CITIZEN_FIELD_2), "someone@example.org");
  EXPECT_STREQ(vq_string(VQ_CITIZEN_FIELD_1), "") << "the password is never sent back";
  ASSERT_EQ(vq_citizen_attributes_by_number(alice), 0);
  EXPECT_STREQ(vq_string(VQ_CITIZEN_FIELD_0), "Alice");

  // Walking the register from the administrator up, and back.
  ASSERT_EQ(vq_citizen_attributes_by_number(admin), 0);
  ASSERT_EQ(vq_citizen_next(), 0);
  EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), alice);
  ASSERT_EQ(vq_citizen_next(), 0);
  EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), bob);
  EXPECT_EQ(vq_citizen_next(), RC_NO_SUCH_CITIZEN);
  ASSERT_EQ(vq_citizen_attributes_by_number(bob), 0);
  ASSERT_EQ(vq_citizen_previous(), 0);
  EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), alice);

  ASSERT_EQ(vq_citizen_attributes_by_number(bob), 0);
  vq_string_set(VQ_CITIZEN_FIELD_3, "changed by the warden");
  vq_string_set(VQ_CITIZEN_FIELD_1, "");
  ASSERT_EQ(vq_citizen_change(), 0);
  // Looking Bob up again, by a lower-case name, shows that the change was stored.
  ASSERT_EQ(vq_citizen_attributes_by_name("bob"), 0);
  EXPECT_STREQ(vq_string(VQ_CITIZEN_FIELD_3), "changed by the warden");

  ASSERT_EQ(vq_citizen_delete(bob), 0);
  EXPECT_EQ(vq_citizen_attributes_by_number(bob), RC_NO_SUCH_CITIZEN);
  // A second delete of the same citizen is refused with the same code as a lookup.
  EXPECT_EQ(vq_citizen_delete(bob), RC_NO_SUCH_CITIZEN);

  // The new citizen can log in with the password it was given.
  EXPECT_TRUE(LogIn(alice, "Alice", "their password"));
}

TEST_F(SandboxEndToEnd, TwoHundredBotsEnterOneWorldAndEachAddAnObject) {
  constexpr int kBots = 200;
  int citizen = sandbox_.AddCitizen("Swarm", kPassword);
  ASSERT_TRUE(sandbox_.AddWorld("crowd"));
  ASSERT_TRUE(sandbox_.Start());
  std::vector<void*> bots;
  // Bots enter one after another. The ASSERT stops at the first bot that cannot enter and names
  // it.
  for (int i = 0; i < kBots; ++i) {
    std::string name = "Bot" + std::to_string(i);
    void* bot = Enter(citizen, name.c_str(), "crowd");
    ASSERT_TRUE(bot) << name;
    bots.push_back(bot);
  }
  // Bot i places its stone at x = (i % 20) * 1000 + 500 and z = (i / 20) * 1000 + 500, the centre
  // of its own cell. For example, bot 37 places its stone at (17500, 1500).
  for (int i = 0; i < kBots; ++i) {
    // Ten rows of twenty, one object per cell.
    ASSERT_EQ(AddObject(bots[i], "stone.rwx", (i % 20) * 1000 + 500, 0, (i / 20) * 1000 + 500), 0)
        << i;
  }
  std::string list = sandbox_.ObjectList("crowd");
  int count = 0;
  // Searching again from one past each match counts every occurrence in the stored list, including
  // ones next to each other.
  for (auto at = list.find("stone.rwx"); at != std::string::npos;
       at = list.find("stone.rwx", at + 1))
    ++count;
  EXPECT_EQ(count, kBots);
}

}  // namespace
