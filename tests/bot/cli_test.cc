// The command line: its options, where the password comes from, and one run
// against scripted universe and world servers over loopback.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace ferrow::cli {
namespace {

using vq::testing::FieldWriter;
using vq::testing::ScriptedPeer;
using vq::testing::Sealing;

// Turns a braced list of literals into the vector ParseOptions and RunCli take; the views point at
// string literals, so the vector stays valid after the list is gone.
std::vector<std::string_view> Args(std::initializer_list<std::string_view> list) {
  return list;
}

// The three options ParseOptions requires; tests that vary other options build on these through
// With, so a failure they expect can only come from what they add.
const std::vector<std::string_view> kRequired = {"--citizen", "4321",     "--world",
                                                 "Garden",    "--object", "tree01.rwx"};

// Appends `more` after the required options; the views are copied, not the text, so whatever
// `more` points into must outlive the returned vector.
std::vector<std::string_view> With(std::initializer_list<std::string_view> more) {
  std::vector<std::string_view> args = kRequired;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// With only the required options, the rest keep their defaults: the coordinates become "0n 0e 0a",
// while host, port, description, password and password file stay empty or zero.
TEST(CliOptionsTest, RequiredOptionsAloneLeaveTheDefaults) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(kRequired, options, error)) << error;
  EXPECT_EQ(options.inputs.citizen_number, 4321);
  EXPECT_EQ(options.inputs.world, "Garden");
  EXPECT_EQ(options.inputs.object_name, "tree01.rwx");
  EXPECT_EQ(options.inputs.coordinates, "0n 0e 0a");
  EXPECT_EQ(options.inputs.description, "");
  EXPECT_EQ(options.inputs.privilege_password, "");
  EXPECT_EQ(options.host, "");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.password_file, "");
  EXPECT_FALSE(options.help);
}

TEST(CliOptionsTest, EveryOptionInBothSpellings) {
  // Each option is given once as a separate name and value, and once as a single "--name=value"
  // token, and both must parse the same.
  for (bool inline_values : {false, true}) {
    // Owns the text the views at 403 point into; the views are taken only after every push_back,
    // so no reallocation can leave them dangling.
    std::vector<std::string> owned;
    auto add = [&](const char* name, const char* value) {
      if (inline_values) {
        owned.push_back(std::string(name) + "=" + value);
      } else {
        owned.push_back(name);
        owned.push_back(value);
      }
    };
    add("--citizen", "7");
    add("--world", "Moon");
    add("--coords", "12n,4w");
    add("--object", "rock.rwx");
    // A value that contains "--help" must be taken as plain text, which is why help stays false at
    // 415.
    add("--description", "a --help in text");
    add("--host", "127.0.0.1");
    // 65535 is accepted here, and the refusal cases below reject 0 and 65536.
    add("--port", "65535");
    add("--password-file", "/tmp/pw");
    std::vector<std::string_view> args(owned.begin(), owned.end());
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(args, options, error)) << error;
    EXPECT_EQ(options.inputs.citizen_number, 7);
    EXPECT_EQ(options.inputs.world, "Moon");
    EXPECT_EQ(options.inputs.coordinates, "12n,4w");
    EXPECT_EQ(options.inputs.object_name, "rock.rwx");
    EXPECT_EQ(options.inputs.description, "a --help in text");
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, 65535);
    EXPECT_EQ(options.password_file, "/tmp/pw");
    EXPECT_FALSE(options.help);
  }
}

TEST(CliOptionsTest, HelpNeedsNothingElse) {
  Options options;
  std::string error;
  EXPECT_TRUE(ParseOptions(Args({"--help"}), options, error));
  EXPECT_TRUE(options.help);
}

TEST(CliOptionsTest, BadCommandLinesAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message_part;
  };
  // The cases cover unknown options and stray words, a password given in either spelling, an
  // option with no value at the end, citizen numbers with trailing letters, empty, negative or
  // 2147483648 (one past the largest 32-bit signed int), ports outside 1 to 65535 or with a
  // leading space, an empty host or password file, and each missing required option.
  const Case cases[] = {
      {With({"--colour", "red"}), "unknown option '--colour'"},
      {With({"stray"}), "unknown option 'stray'"},
      {With({"--password", "hunter2"}), "not taken from the command line"},
      {With({"--password=hunter2"}), "not taken from the command line"},
      {With({"--coords"}), "'--coords' needs a value"},
      {Args({"--world", "Garden", "--object", "o", "--citizen"}), "'--citizen' needs a value"},
      {Args({"--citizen", "12x", "--world", "W", "--object", "o"}), "--citizen needs"},
      {Args({"--citizen", "", "--world", "W", "--object", "o"}), "--citizen needs"},
      {Args({"--citizen", "-1", "--world", "W", "--object", "o"}), "--citizen needs"},
      {Args({"--citizen", "2147483648", "--world", "W", "--object", "o"}), "--citizen needs"},
      {With({"--port", "http"}), "--port needs"},
      {With({"--port", "0"}), "--port needs"},
      {With({"--port", "65536"}), "--port needs"},
      {With({"--port", " 80"}), "--port needs"},
      {With({"--host="}), "--host needs"},
      {With({"--password-file="}), "--password-file needs"},
      {Args({"--world", "W", "--object", "o"}), "missing required option --citizen"},
      {Args({"--citizen", "1", "--object", "o"}), "missing required option --world"},
      {Args({"--citizen", "1", "--world", "W"}), "missing required option --object"},
      {Args({}), "missing required option --citizen"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    // Each case must fail, and its error text must contain the case's fragment; the fragment is
    // printed to show which case broke.
    EXPECT_FALSE(ParseOptions(c.args, options, error)) << c.message_part;
    EXPECT_NE(error.find(c.message_part), std::string::npos)
        << "got '" << error << "', wanted '" << c.message_part << "'";
  }
}

// ReadPassword keeps the first line without its "\n" or "\r\n" but keeps trailing spaces. An empty
// first line is still a success with an empty password; only an empty stream fails.
TEST(CliPasswordTest, FirstLineOfAStreamWithoutItsLineEnd) {
  struct Case {
    std::string text;
    bool ok;
    std::string password;
  };
  const Case cases[] = {
      {"hunter2\n", true, "hunter2"},
      {"hunter2", true, "hunter2"},
      {"hunter2\r\nsecond\n", true, "hunter2"},
      {"two words \nsecond\n", true, "two words "},
      {"\nsecond\n", true, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    // Seeded with "stale" to show that ReadPassword overwrites the result even when it fails: the
    // empty stream leaves "".
    std::string password = "stale";
    EXPECT_EQ(ReadPassword(in, password), c.ok) << c.text;
    EXPECT_EQ(password, c.password) << c.text;
  }
}

// Only the first line of the file becomes the password; "ignored" on the second line is dropped.
TEST(CliPasswordTest, FromAFile) {
  vq::testing::TemporaryFile file("password");
  { std::ofstream(file.path()) << "s3cret\nignored\n"; }
  std::string password;
  std::string error;
  ASSERT_TRUE(ReadPasswordFile(file.path(), password, error)) << error;
  EXPECT_EQ(password, "s3cret");
}

TEST(CliPasswordTest, MissingOrEmptyFileIsAnError) {
  vq::testing::TemporaryFile file("password");
  std::string password;
  std::string error;
  // Nothing has been written to the path yet, so opening it fails and the error says "cannot
  // open"; once an empty file exists, the error says "empty" instead.
  EXPECT_FALSE(ReadPasswordFile(file.path(), password, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  { std::ofstream(file.path()) << ""; }
  error.clear();
  EXPECT_FALSE(ReadPasswordFile(file.path(), password, error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
}

// Bad options, a missing required option and a password file that cannot be opened all return
// kExitUsage. Nothing goes to standard output, and the error starts with the program prefix.
TEST(CliRunTest, UsageErrorsExitTwoAndWriteOnlyToStandardError) {
  const std::vector<std::string_view> cases[] = {
      With({"--bogus"}),
      Args({"--world", "W", "--object", "o"}),
      With({"--password-file", "/nonexistent/ferrow/password"}),
  };
  for (const auto& args : cases) {
    // A valid password is on the input, so each failure comes from the arguments, not from a
    // missing password.
    std::istringstream in("hunter2\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(args, in, out, err), kExitUsage);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("ferrow-cli: ")) << err.str();
  }
}

// Without --password-file the password is read from the input stream; an empty stream ends the run
// with kExitUsage before any connection is made.
TEST(CliRunTest, NoPasswordOnStandardInputExitsTwo) {
  std::istringstream in("");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli(kRequired, in, out, err), kExitUsage);
  EXPECT_NE(err.str().find("no privilege password"), std::string::npos) << err.str();
}

// Help succeeds with an empty input stream, so it needs no password. It returns kExitAdded, lists
// every option on standard output, and writes nothing to standard error.
TEST(CliRunTest, HelpNamesEveryOptionAndExitsZero) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli(Args({"--help"}), in, out, err), kExitAdded);
  for (std::string_view option : {"--citizen", "--world", "--coords", "--object", "--description",
                                  "--host", "--port", "--password-file"}) {
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
  }
  EXPECT_EQ(err.str(), "");
}

// Types as the wire carries them.
constexpr int UNIVERSE_LOGIN = 47;
constexpr int UNIVERSE_LOGIN_REPLY = 20;
constexpr int OBJECT_ADD = 0;
constexpr int OBJECT_RESULT = 0;
// kRequired carries citizen "4321", and Run feeds kPassword on the input, so the universe script's
// checks match these values.
constexpr int kCitizen = 4321;
constexpr const char* kPassword = "hunter2";
constexpr int kSession = 77;

class CliScriptedRunTest : public ::testing::Test {
 protected:
  // The peers are joined before the check, so every scripted expectation has finished; RunCli must
  // have destroyed the library instance by then.
  void TearDown() override {
    universe_.join();
    world_.join();
    EXPECT_EQ(vq_instance(), nullptr);
  }

  // The universe logs the bot in with `login_reason` and, when it accepted,
  // gives the world peer's address for "Garden".
  void ServeUniverse(int login_reason) {
    // Checks only the first four login fields, unlike the GUI test's full login check; the rest of
    // the message is not read.
    universe_.run([this, login_reason](ScriptedPeer& peer) {
      auto connection = peer.accept();
      // The script returns quietly when no connection arrives, leaving any failure to the test's
      // own expectations.
      if (!connection) return;
      auto login = connection->expect(UNIVERSE_LOGIN, Sealing::sealed);
      EXPECT_EQ(login.fields.int_(), 13);
      EXPECT_EQ(login.fields.string(), "Ferrow");
      EXPECT_EQ(login.fields.int_(), kCitizen);
      EXPECT_EQ(login.fields.string(), kPassword);
      connection->send_universe_keys(0x1234, 0x0321);
      connection->send_universe(login_reason, UNIVERSE_LOGIN_REPLY,
                                FieldWriter().short_(kSession).string("Ferrow"));
      // The world lookup is served only after an accepted login, since a refused bot never asks
      // for a world.
      if (login_reason == 0) vq::testing::serve_world_lookup(*connection, "Garden", world_, 20);
      EXPECT_TRUE(connection->expect_closed(20000));
    });
  }

  int Run(std::istream& in) {
    // Kept in a member so the view of it inside args stays valid through RunCli; a temporary from
    // to_string inside the list would be destroyed before RunCli ran.
    port_text_ = std::to_string(universe_.port());
    std::vector<std::string_view> args =
        With({"--coords", "12.5N 3.25W 0.5a 90", "--description", "planted by Ferrow", "--host",
              "127.0.0.1", "--port", port_text_});
    int code = RunCli(args, in, out_, err_);
    // Joining here lets the scripts finish their checks and write their captured values before the
    // test reads them.
    universe_.join();
    world_.join();
    return code;
  }

  vq::testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  std::string port_text_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The coordinates "12.5N 3.25W 0.5a 90" arrive as z 12500, x 3250, y 500 and rotation 900, as the
// checks below trace.
TEST_F(CliScriptedRunTest, AddedObjectPrintsTheFiveLinesAndExitsZero) {
  ServeUniverse(0);
  int x = 0, y = 0, z = 0, rotation = 0;
  std::string name;
  world_.run([&](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    vq::testing::serve_world_login(*connection, "garden", kSession);
    auto add = connection->expect(OBJECT_ADD);
    // The number read from the add is echoed in the result, so the reply answers that particular
    // request.
    const auto number = static_cast<uint32_t>(add.fields.int_());
    x = add.fields.int_();
    y = add.fields.int_();
    z = add.fields.int_();
    // The short is cast to int16_t so that a negative rotation keeps its sign in the int.
    rotation = static_cast<int16_t>(add.fields.short_());
    name = add.fields.string();
    connection->send_world(OBJECT_RESULT, FieldWriter().int_(number).byte(0));
    EXPECT_TRUE(connection->expect_closed());
  });
  // No --password-file is given, so the password comes from this first input line.
  std::istringstream in(std::string(kPassword) + "\n");

  EXPECT_EQ(Run(in), kExitAdded);
  // Standard output gets exactly the status lines, one per line, without the GUI's enable and
  // disable calls.
  EXPECT_EQ(out_.str(),
            "Attempting to start bot.\n"
            "Ferrow has logged into the universe.\n"
            "Ferrow has sucessfully entered the world.\n"
            "Object successfully added.\n"
            "This bot has logged out of the universe.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(x, 3250);
  EXPECT_EQ(y, 500);
  EXPECT_EQ(z, 12500);
  EXPECT_EQ(rotation, 900);
  EXPECT_EQ(name, "tree01.rwx");
}

// A nonzero result byte makes the add fail, and RunCli returns kExitNotAdded. Only the shape of
// the output is checked, not the reason text.
TEST_F(CliScriptedRunTest, RefusedObjectExitsOne) {
  ServeUniverse(0);
  world_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    vq::testing::serve_world_login(*connection, "garden", kSession);
    auto add = connection->expect(OBJECT_ADD);
    const auto number = static_cast<uint32_t>(add.fields.int_());
    connection->send_world(OBJECT_RESULT, FieldWriter().int_(number).byte(1));
    EXPECT_TRUE(connection->expect_closed());
  });
  std::istringstream in(std::string(kPassword) + "\n");

  EXPECT_EQ(Run(in), kExitNotAdded);
  EXPECT_TRUE(out_.str().starts_with("Attempting to start bot.\n")) << out_.str();
  EXPECT_EQ(out_.str().find("Object successfully added."), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Unable to add object (reason: "), std::string::npos) << out_.str();
  // After a failed add, the last line names Ferrow, while a successful run ends with "This bot has
  // logged out".
  EXPECT_TRUE(out_.str().ends_with("Ferrow has logged out of the universe.\n")) << out_.str();
}

// A refused privilege password ends the run before any world. Output is exactly three lines with
// no logout line, and the exit code is kExitNotAdded.
TEST_F(CliScriptedRunTest, WrongPasswordExitsOne) {
  ServeUniverse(RC_ACTING_PASSWORD_INVALID);
  std::istringstream in(std::string(kPassword) + "\n");

  EXPECT_EQ(Run(in), kExitNotAdded);
  EXPECT_EQ(out_.str(),
            "Attempting to start bot.\n"
            "You have entered an invalid password.\n"
            "Make sure you use your privilege password and not your normal password.\n");
}

// An empty world passes ParseOptions but stops the run after the first status line. The error-box
// text goes to standard error as caption then message, and the exit code is kExitNotAdded, not
// kExitUsage.
TEST(CliRunTest, EmptyWorldIsAnErrorMessageAndExitsOne) {
  std::istringstream in("pw\n");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli(Args({"--citizen", "1", "--world", "", "--object", "o"}), in, out, err),
            kExitNotAdded);
  EXPECT_EQ(out.str(), "Attempting to start bot.\n");
  EXPECT_EQ(err.str(), "ferrow-cli: Ferrow: You must input a world.\n");
}

}  // namespace
}  // namespace ferrow::cli
