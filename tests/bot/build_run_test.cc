// The build run against scripted universe and world servers over loopback,
// with a user interface that records every call in order.
#include "core/build_run.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace ferrow {
namespace {

using vq::testing::FieldWriter;
using vq::testing::PeerConnection;
using vq::testing::ScriptedPeer;
using vq::testing::Sealing;

// Types as the wire carries them.
constexpr int UNIVERSE_LOGIN = 47;
constexpr int UNIVERSE_LOGIN_REPLY = 20;
constexpr int WORLD_LOGIN_NAMED = 12;
constexpr int WORLD_NOT_WELCOME = 14;
constexpr int OBJECT_ADD = 0;
constexpr int OBJECT_RESULT = 0;

constexpr int kCitizen = 4321;
constexpr const char* kPassword = "hunter2";
constexpr int kSession = 77;

// Records the run's calls in order; lines about logging out are also checked
// to come only after the bot's instance is gone.
class RecordingInterface : public BuildInterface {
 public:
  bool ReadFields(BuildInputs& inputs) override {
    calls.push_back("read");
    inputs = typed;
    return accept_fields;
  }
  void AppendStatus(std::string_view text) override {
    if (text.ends_with("logged out of the universe.")) {
      EXPECT_EQ(vq_instance(), nullptr) << "written before the instance was destroyed";
    }
    calls.push_back("status: " + std::string(text));
  }
  void SetBuildEnabled(bool on) override { calls.push_back(on ? "build on" : "build off"); }
  void SetFieldsEnabled(bool on) override { calls.push_back(on ? "fields on" : "fields off"); }
  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    calls.push_back("error box: " + std::string(text) + " | " + std::string(caption));
  }

  BuildInputs typed;
  bool accept_fields = true;
  std::vector<std::string> calls;
};

// The universe's side of a bot login: checks what Ferrow logs in with, then
// keys the stream and answers with `reason`.
void serve_bot_login(PeerConnection& universe, int reason) {
  auto login = universe.expect(UNIVERSE_LOGIN, Sealing::sealed);
  EXPECT_EQ(login.fields.int_(), 13);
  EXPECT_EQ(login.fields.string(), "Ferrow");
  EXPECT_EQ(login.fields.int_(), kCitizen);
  EXPECT_EQ(login.fields.string(), kPassword);
  EXPECT_EQ(login.fields.string(), "GUI Ferrow");
  EXPECT_TRUE(login.fields.at_end());
  universe.send_universe_keys(0x1234, 0x0321);
  universe.send_universe(reason, UNIVERSE_LOGIN_REPLY,
                         FieldWriter().short_(kSession).string("Ferrow"));
}

struct AddedObject {
  int x = 0;
  int y = 0;
  int z = 0;
  int rotation = 0;
  std::string name;
  std::string description;
  std::string extra;
};

// What a test's world holds before any object arrives, so that zeros and
// empty texts that do arrive can be told from nothing.
AddedObject NothingAdded() {
  AddedObject object;
  object.x = object.y = object.z = object.rotation = 1;
  object.name = object.description = object.extra = "not sent";
  return object;
}

// The world's side of an object add: reads the object and answers with
// `result_byte`.
AddedObject serve_object_add(PeerConnection& world, int result_byte) {
  auto add = world.expect(OBJECT_ADD);
  AddedObject object;
  const auto number = static_cast<uint32_t>(add.fields.int_());
  object.x = add.fields.int_();
  object.y = add.fields.int_();
  object.z = add.fields.int_();
  object.rotation = static_cast<int16_t>(add.fields.short_());
  object.name = add.fields.string();
  object.description = add.fields.string();
  object.extra = add.fields.string();
  EXPECT_TRUE(add.fields.at_end());
  world.send_world(OBJECT_RESULT, FieldWriter().int_(number).byte(result_byte));
  return object;
}

class BuildRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    ui_.typed.citizen_number = kCitizen;
    ui_.typed.privilege_password = kPassword;
    ui_.typed.world = "Garden";
    ui_.typed.coordinates = "12.5N 3.25W 0.5a 90";
    ui_.typed.object_name = "tree01.rwx";
    ui_.typed.description = "planted by Ferrow";
  }

  void TearDown() override {
    // Every path leaves no instance behind.
    EXPECT_EQ(vq_instance(), nullptr);
    universe_.join();
    world_.join();
    vq_term();
  }

  void Run() {
    OnBuild(ui_, inputs_, {"127.0.0.1", universe_.port()});
    universe_.join();
    world_.join();
  }

  // The universe logs the bot in and, for the world "Garden", gives the world
  // peer's address; then it waits for the bot to hang up.
  void ServeUniverse(int login_reason, bool look_up_world) {
    universe_.run([this, login_reason, look_up_world](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      serve_bot_login(*connection, login_reason);
      if (look_up_world) vq::testing::serve_world_lookup(*connection, "Garden", world_, 20);
      EXPECT_TRUE(connection->expect_closed(20000));
    });
  }

  // The world admits the bot and answers its object add with `result_byte`;
  // what the bot sent lands in *added (may be null). Then it waits for the
  // bot to hang up.
  void ServeWorldWithOneAdd(int result_byte, AddedObject* added = nullptr) {
    world_.run([result_byte, added](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      vq::testing::serve_world_login(*connection, "garden", kSession);
      AddedObject served = serve_object_add(*connection, result_byte);
      if (added != nullptr) *added = served;
      EXPECT_TRUE(connection->expect_closed());
    });
  }

  // Lines that open every run that gets as far as the library.
  static std::vector<std::string> Opening() {
    return {"status: Attempting to start bot.", "read", "build off", "fields off"};
  }
  static std::vector<std::string> Then(std::vector<std::string> calls,
                                       const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  }

  vq::testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  RecordingInterface ui_;
  BuildInputs inputs_;
};

TEST_F(BuildRunTest, SuccessfulRunWritesExactlyFiveLinesAndPlacesTheObject) {
  ServeUniverse(0, true);
  AddedObject added = NothingAdded();
  ServeWorldWithOneAdd(0, &added);
  Run();

  EXPECT_EQ(ui_.calls, Then(Opening(), {"status: Ferrow has logged into the universe.",
                                        "status: Ferrow has sucessfully entered the world.",
                                        "status: Object successfully added.",
                                        "status: This bot has logged out of the universe.",
                                        "fields on", "build on"}));
  EXPECT_EQ(added.x, 3250);
  EXPECT_EQ(added.y, 500);
  EXPECT_EQ(added.z, 12500);
  EXPECT_EQ(added.rotation, 900);
  EXPECT_EQ(added.name, "tree01.rwx");
  EXPECT_EQ(added.description, "planted by Ferrow");
  EXPECT_EQ(added.extra, "");
}

TEST_F(BuildRunTest, InitialCoordinatesPlaceTheObjectAtTheOrigin) {
  ui_.typed.coordinates = "0n 0e 0a";
  ServeUniverse(0, true);
  AddedObject added = NothingAdded();
  ServeWorldWithOneAdd(0, &added);
  Run();

  EXPECT_EQ(added.x, 0);
  EXPECT_EQ(added.y, 0);
  EXPECT_EQ(added.z, 0);
  EXPECT_EQ(added.rotation, 0);
}

TEST_F(BuildRunTest, EmptyWorldShowsTheErrorBoxAndTouchesNothing) {
  ui_.typed.world = "";
  universe_.run([](ScriptedPeer& peer) { EXPECT_TRUE(peer.expect_no_connection(200)); });
  Run();

  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"status: Attempting to start bot.", "read",
                                                 "error box: You must input a world. | Ferrow"}));
}

TEST_F(BuildRunTest, RefusedFieldEndsTheRunBeforeAnythingIsDisabled) {
  ui_.accept_fields = false;
  universe_.run([](ScriptedPeer& peer) { EXPECT_TRUE(peer.expect_no_connection(200)); });
  Run();

  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"status: Attempting to start bot.", "read"}));
}

TEST_F(BuildRunTest, UniverseThatCannotBeReachedIsReportedAndControlsComeBack) {
  // A port beyond 65535 cannot be connected to.
  OnBuild(ui_, inputs_, {"127.0.0.1", 70000});

  EXPECT_EQ(ui_.calls,
            Then(Opening(), {"status: Unable to create bot instance (reason: unable to connect).",
                             "fields on", "build on"}));
}

TEST_F(BuildRunTest, WrongPrivilegePasswordHasItsOwnWordsAndNoLogoutLine) {
  ServeUniverse(RC_ACTING_PASSWORD_INVALID, false);
  Run();

  EXPECT_EQ(ui_.calls,
            Then(Opening(), {"status: You have entered an invalid password.",
                             "status: Make sure you use your privilege password and not your "
                             "normal password.",
                             "fields on", "build on"}));
}

TEST_F(BuildRunTest, OtherLoginRefusalShowsItsReasonText) {
  ServeUniverse(RC_INVALID_PASSWORD, false);
  Run();

  EXPECT_EQ(ui_.calls, Then(Opening(), {"status: Unable to login (reason: invalid password).",
                                        "fields on", "build on"}));
}

TEST_F(BuildRunTest, WorldThatDoesNotWantTheBotHasItsOwnWords) {
  ServeUniverse(0, true);
  world_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    connection->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
    connection->send_world_keys(0x0777, 0x0888);
    connection->send_world(WORLD_NOT_WELCOME, FieldWriter());
    EXPECT_TRUE(connection->expect_closed());
  });
  Run();

  EXPECT_EQ(ui_.calls, Then(Opening(), {"status: Ferrow has logged into the universe.",
                                        "status: Sorry, your bot doesn't have entrance here.",
                                        "status: Ferrow has logged out of the universe.",
                                        "fields on", "build on"}));
}

TEST_F(BuildRunTest, WorldNameTooLongShowsItsReasonText) {
  ui_.typed.world = "Gardening";
  ServeUniverse(0, false);
  Run();

  EXPECT_EQ(ui_.calls, Then(Opening(), {"status: Ferrow has logged into the universe.",
                                        "status: Unable to enter world (reason: invalid world "
                                        "name).",
                                        "status: Ferrow has logged out of the universe.",
                                        "fields on", "build on"}));
}

TEST_F(BuildRunTest, RefusedObjectIsReportedByFerrowNotThisBot) {
  ServeUniverse(0, true);
  ServeWorldWithOneAdd(RC_NO_BUILD_RIGHTS - 200);
  Run();

  EXPECT_EQ(ui_.calls, Then(Opening(), {"status: Ferrow has logged into the universe.",
                                        "status: Ferrow has sucessfully entered the world.",
                                        "status: Unable to add object (reason: no build rights).",
                                        "status: Ferrow has logged out of the universe.",
                                        "fields on", "build on"}));
}

TEST_F(BuildRunTest, SecondRunStartsFromAFreshInstance) {
  // The first run names an object; the second names none and must not send
  // the first one's name.
  ServeUniverse(0, true);
  AddedObject first = NothingAdded();
  ServeWorldWithOneAdd(0, &first);
  Run();
  ASSERT_EQ(first.name, "tree01.rwx");

  ui_.typed.object_name.clear();
  ui_.typed.coordinates = "";
  ui_.calls.clear();
  ServeUniverse(0, false);
  AddedObject second = NothingAdded();
  // The address of "Garden" is known from the first run.
  ServeWorldWithOneAdd(0, &second);
  Run();

  EXPECT_EQ(ui_.calls.size(), 10u);
  EXPECT_EQ(second.name, "");
  EXPECT_EQ(second.x, 0);
  EXPECT_EQ(second.z, 0);
}

}  // namespace
}  // namespace ferrow
