// The build run over a stand-in for the library's calls, for results that no
// server can cause (a socket that cannot be made, 428) and to check what the
// run hands the library. Every path of the run is one row: the results the
// stand-in gives, then the user-interface calls and library calls expected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_run.h"
#include "vq.h"

namespace {

// What the stand-in answers, and what it was asked.
struct StandIn {
  // Each result is what the matching exported call below returns; all default to RC_SUCCESS, so a
  // row sets only the step that fails.
  int create = RC_SUCCESS;
  int login = RC_SUCCESS;
  int enter = RC_SUCCESS;
  int add = RC_SUCCESS;
  bool exists = false;  // an instance was created and not yet destroyed
  std::vector<std::string> calls;
};
// One global, because the extern "C" functions have no object to reach; each row resets it with
// StandIn{} so calls and exists do not carry over between rows.
StandIn library;

// Appends in call order; the test compares the whole list, so an extra, missing or reordered
// library call fails.
void record(std::string call) {
  library.calls.push_back(std::move(call));
}

}  // namespace

extern "C" {

// Records the host, or "(default)" when it is null, and the port, and hands back a null instance.
// exists is set only on a successful result, which matches the test expecting destroy only after a
// successful create.
int vq_create(const char* host, int port, void** instance) {
  record("create " + std::string(host ? host : "(default)") + " " + std::to_string(port));
  if (instance != nullptr) *instance = nullptr;
  if (library.create == RC_SUCCESS) library.exists = true;
  return library.create;
}
// Clears exists from any state, so the logout-line check and the final check both see the instance
// as gone.
int vq_destroy(void) {
  record("destroy");
  library.exists = false;
  return RC_SUCCESS;
}
// Writes "int <attribute>=<value>", the same form as the expected list built from the VQ_
// constants.
int vq_int_set(int attribute, int value) {
  record("int " + std::to_string(attribute) + "=" + std::to_string(value));
  return RC_SUCCESS;
}
int vq_string_set(int attribute, const char* value) {
  record("string " + std::to_string(attribute) + "=" + value);
  return RC_SUCCESS;
}
int vq_login(void) {
  record("login");
  return library.login;
}
// Records the world and the global flag; the run is expected to pass 0.
int vq_enter(const char* world, int global) {
  record("enter " + std::string(world) + " " + std::to_string(global));
  return library.enter;
}
// The last library step of a full run; its result decides whether the object line reports success
// or a reason.
int vq_object_add(void) {
  record("object add");
  return library.add;
}

}  // extern "C"

namespace ferrow {
namespace {

// Implements BuildInterface by logging every call into one list, so the order of reads, status
// lines, control toggles and error boxes is checked together.
class RecordingInterface : public BuildInterface {
 public:
  // Copies the values set in typed into the run's inputs and reports success, so the run always
  // goes on past reading the fields.
  bool ReadFields(BuildInputs& inputs) override {
    calls.push_back("read");
    inputs = typed;
    return true;
  }
  // Both logout wordings, "This bot has..." and "Ferrow has...", end with this phrase, so one
  // check covers every path that logs out.
  void AppendStatus(std::string_view text) override {
    // Lines about logging out come only once the bot's instance is gone.
    if (text.ends_with("logged out of the universe.")) {
      EXPECT_FALSE(library.exists) << text;
    }
    calls.push_back(std::string(text));
  }
  void SetBuildEnabled(bool on) override { calls.push_back(on ? "build on" : "build off"); }
  void SetFieldsEnabled(bool on) override { calls.push_back(on ? "fields on" : "fields off"); }
  // Logged as text and caption joined by " | "; no row expects such a line, so any error box makes
  // the comparison fail.
  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    calls.push_back("error box: " + std::string(text) + " | " + std::string(caption));
  }

  BuildInputs typed;
  std::vector<std::string> calls;
};

// One outcome of the run: the four results the exported calls return, the status lines expected,
// and how many entries of the test's library-call list come before destroy.
struct Path {
  const char* name;
  int create, login, enter, add;
  std::vector<std::string> lines;  // between disabling and enabling the controls
  int library_calls;               // how far along the run got
};

class BuildRunStandIn : public ::testing::TestWithParam<Path> {};

TEST_P(BuildRunStandIn, StatusLinesControlsAndLibraryCallsFollowTheRun) {
  const Path& path = GetParam();
  // Resetting first keeps the calls and the exists flag of an earlier row out of this one.
  library = StandIn{};
  library.create = path.create;
  library.login = path.login;
  library.enter = path.enter;
  library.add = path.add;

  RecordingInterface ui;
  ui.typed.citizen_number = 1234;
  ui.typed.privilege_password = "secret";
  ui.typed.world = "garden";
  // Read as z=1500, x=2000, y=250 and rotation 900, the values the object attributes in the
  // expected call list must receive.
  ui.typed.coordinates = "1.5n 2w 0.25a 90";
  ui.typed.object_name = "tree.rwx";
  ui.typed.description = "planted";
  BuildInputs inputs;
  // The host and port reach vq_create unchanged, as the first expected library call shows.
  OnBuild(ui, inputs, {"universe.test", 7000});

  // Every path opens with the attempt line, the field read and both controls disabled, and closes
  // by enabling fields and then build; only the lines between differ.
  std::vector<std::string> expected = {"Attempting to start bot.", "read", "build off",
                                       "fields off"};
  expected.insert(expected.end(), path.lines.begin(), path.lines.end());
  expected.insert(expected.end(), {"fields on", "build on"});
  EXPECT_EQ(ui.calls, expected);
  EXPECT_FALSE(library.exists) << "the bot's instance outlived the run";

  // The library sees the run's inputs in this order, and nothing after the
  // step that failed except the instance's destruction.
  const std::vector<std::string> all = {
      "create universe.test 7000",
      "int " + std::to_string(VQ_LOGIN_CITIZEN) + "=1234",
      "string " + std::to_string(VQ_LOGIN_PRIVILEGE_PASSWORD) + "=secret",
      "string " + std::to_string(VQ_LOGIN_APPLICATION) + "=GUI Ferrow",
      "string " + std::to_string(VQ_LOGIN_NAME) + "=Ferrow",
      "login",
      "enter garden 0",
      "int " + std::to_string(VQ_OBJECT_X) + "=2000",
      "int " + std::to_string(VQ_OBJECT_Y) + "=250",
      "int " + std::to_string(VQ_OBJECT_Z) + "=1500",
      "int " + std::to_string(VQ_OBJECT_ROTATION) + "=900",
      "string " + std::to_string(VQ_OBJECT_NAME) + "=tree.rwx",
      "string " + std::to_string(VQ_OBJECT_DESCRIPTION) + "=planted",
      "object add",
  };
  // Worked counts: a refused login stops after 6 calls (create, four attribute sets, login), a
  // refused world after 7 (through enter), 14 covers every call through object add, and a failed
  // create leaves 1.
  std::vector<std::string> expected_calls(all.begin(), all.begin() + path.library_calls);
  // Destroy follows only a successful create, since a failed create made no instance.
  if (path.create == RC_SUCCESS) expected_calls.push_back("destroy");
  EXPECT_EQ(library.calls, expected_calls);
}

// Rows are named by their name field. Status texts must match the run's output character for
// character, spelling included; 428 shows as a number because the reason table has no text for it,
// while unable to connect has one.
INSTANTIATE_TEST_SUITE_P(
    EveryPath, BuildRunStandIn,
    ::testing::Values(
        Path{"Success",
             0,
             0,
             0,
             0,
             {"Ferrow has logged into the universe.", "Ferrow has sucessfully entered the world.",
              "Object successfully added.", "This bot has logged out of the universe."},
             14},
        Path{"SocketCannotBeMade",
             RC_UNABLE_TO_CREATE_SOCKET,
             0,
             0,
             0,
             {"Unable to create bot instance (reason: 428)."},
             1},
        Path{"UniverseCannotBeReached",
             RC_UNABLE_TO_CONNECT,
             0,
             0,
             0,
             {"Unable to create bot instance (reason: unable to connect)."},
             1},
        Path{"WrongPrivilegePassword",
             0,
             RC_ACTING_PASSWORD_INVALID,
             0,
             0,
             {"You have entered an invalid password.",
              "Make sure you use your privilege password and not your normal password."},
             6},
        Path{"LoginRefused",
             0,
             RC_INVALID_PASSWORD,
             0,
             0,
             {"Unable to login (reason: invalid password)."},
             6},
        Path{"NotWelcome",
             0,
             0,
             RC_NOT_WELCOME,
             0,
             {"Ferrow has logged into the universe.", "Sorry, your bot doesn't have entrance here.",
              "Ferrow has logged out of the universe."},
             7},
        Path{"WorldNameRefused",
             0,
             0,
             RC_INVALID_WORLD_NAME,
             0,
             {"Ferrow has logged into the universe.",
              "Unable to enter world (reason: invalid world name).",
              "Ferrow has logged out of the universe."},
             7},
        Path{"ObjectRefused",
             0,
             0,
             0,
             RC_NO_BUILD_RIGHTS,
             {"Ferrow has logged into the universe.", "Ferrow has sucessfully entered the world.",
              "Unable to add object (reason: no build rights).",
              "Ferrow has logged out of the universe."},
             14}),
    [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow
