// The command line's administration commands, run in-process on a database
// file of each test's own, with standard input, output and error as files.
#include "sandbox/admin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vq::sandbox {
namespace {

// The exit code stays -1 until command_line_run returns; out and err hold what it wrote.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string contents(std::FILE* file) {
  // The command wrote through this same FILE, leaving the position at its end, so it must rewind
  // before reading it all back in 4096-byte chunks.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  return text;
}

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep each test's database apart from other tests and from other
    // runs at the same time.
    directory_ = std::filesystem::temp_directory_path() /
                 ("vq-sandbox-admin-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    database_ = (directory_ / "state.db").string();
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors are ignored so a failed clean-up can't fail the test.
    std::filesystem::remove_all(directory_, ignored);
  }

  // Runs `vq-sandbox ARGUMENTS` with `input` on standard input.
  Result Run(std::vector<std::string> arguments, const std::string& input = "") {
    // Adds the program name as argv[0]; argv points into arguments, which lives until Run returns.
    arguments.insert(arguments.begin(), "vq-sandbox");
    std::vector<const char*> argv;
    for (const std::string& each : arguments)
      argv.push_back(each.c_str());
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Rewound so the command reads the input from its start.
    std::rewind(in);
    // The stop flag is set from the start, so serve returns as soon as it has started.
    std::atomic<bool> stop{true};
    Result result;
    result.code = command_line_run(static_cast<int>(argv.size()), argv.data(), in, out, err, stop);
    // Read back before closing, since a file from tmpfile is removed when it is closed.
    result.out = contents(out);
    result.err = contents(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return result;
  }

  std::filesystem::path directory_;
  std::string database_;
};

TEST_F(AdminTest, CitizenAddPrintsTheNumberAndListShowsIt) {
  Result first =
      Run({"citizen", "add", "--db", database_, "--name", "Alice", "--email", "a@example.org"},
          "first secret\nnot the password\n");
  ASSERT_EQ(first.code, 0) << first.err;
  // No --number given, so the first citizen gets 1.
  EXPECT_EQ(first.out, "1\n");
  Result second = Run(
      {"citizen", "add", "--db", database_, "--name", "Bob", "--number", "40", "--administrator"},
      "pw\r\n");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "40\n");

  Result list = Run({"citizen", "list", "--db", database_});
  ASSERT_EQ(list.code, 0);
  EXPECT_NE(list.out.find("number=1 name=\"Alice\" email=\"a@example.org\""), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("number=40 name=\"Bob\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("administrator=yes"), std::string::npos) << list.out;
  // Neither password nor the unused second input line appears in the list.
  for (const char* secret : {"first secret", "not the password", "pw"})
    EXPECT_EQ(list.out.find(secret), std::string::npos) << "a password in the list";
}

TEST_F(AdminTest, PasswordComesFromTheFirstLineOfAFile) {
  const std::string file = (directory_ / "password").string();
  std::ofstream(file) << "from the file\nsecond line\n";
  Result added =
      Run({"citizen", "add", "--db", database_, "--name", "Carol", "--password-file", file},
          "ignored stdin\n");
  ASSERT_EQ(added.code, 0) << added.err;
  Result missing = Run({"citizen", "add", "--db", database_, "--name", "Dave", "--password-file",
                        (directory_ / "absent").string()});
  // A missing password file is a refusal, exit 1, not a usage error.
  EXPECT_EQ(missing.code, 1);
}

TEST_F(AdminTest, RefusalsExitWithOneAndSayWhy) {
  ASSERT_EQ(Run({"citizen", "add", "--db", database_, "--name", "Erin"}, "pw\n").code, 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
  };
  const Case cases[] = {
      {"name taken in another case",
       {"citizen", "add", "--db", database_, "--name", "ERIN"},
       "pw\n"},
      {"no password at all", {"citizen", "add", "--db", database_, "--name", "Frank"}, ""},
      {"empty password line", {"citizen", "add", "--db", database_, "--name", "Frank"}, "\n"},
      {"world name too long", {"world", "add", "--db", database_, "--name", "ninechars"}, ""},
      {"world owner unknown",
       {"world", "add", "--db", database_, "--name", "w", "--owner", "99"},
       ""},
      {"objects of an unknown world",
       {"object", "list", "--db", database_, "--world", "nowhere"},
       ""},
      {"a directory as database", {"citizen", "list", "--db", directory_.string()}, ""},
  };
  for (const Case& each : cases) {
    Result result = Run(each.arguments, each.input);
    EXPECT_EQ(result.code, 1) << each.what;
    EXPECT_NE(result.err.find("vq-sandbox: "), std::string::npos) << each.what;
    // Refusals write nothing to standard output, only an error with the program's prefix.
    EXPECT_TRUE(result.out.empty()) << each.what;
  }
}

TEST_F(AdminTest, WorldsAreAddedAndListed) {
  ASSERT_EQ(Run({"citizen", "add", "--db", database_, "--name", "Owner"}, "pw\n").code, 0);
  ASSERT_EQ(Run({"world", "add", "--db", database_, "--name", "Meadow"}).code, 0);
  // Build 16, owner 1 and stopped, against the defaults build 20, owner 0 and running.
  ASSERT_EQ(Run({"world", "add", "--db", database_, "--name", "old", "--build", "16", "--owner",
                 "1", "--stopped"})
                .code,
            0);
  Result list = Run({"world", "list", "--db", database_});
  ASSERT_EQ(list.code, 0);
  // World names are stored in lower case: Meadow lists as meadow, which object list then finds.
  EXPECT_EQ(list.out,
            "name=meadow build=20 owner=0 running\n"
            "name=old build=16 owner=1 stopped\n");
  Result objects = Run({"object", "list", "--db", database_, "--world", "meadow"});
  EXPECT_EQ(objects.code, 0);
  // A world with no objects lists nothing and still exits 0.
  EXPECT_EQ(objects.out, "");
}

TEST_F(AdminTest, BadUsageExitsWithTwo) {
  // In order: unknown subcommand, unknown command, missing --db, missing --name, non-numeric
  // build, an option world add doesn't take, missing --world, a port above 65535, an unknown
  // option, --db without a value and a negative number.
  const std::vector<std::vector<std::string>> cases = {
      {"citizen", "remove", "--db", database_},
      {"dance"},
      {"citizen", "add", "--name", "NoDatabase"},
      {"citizen", "add", "--db", database_},
      {"world", "add", "--db", database_, "--name", "w", "--build", "many"},
      {"world", "add", "--db", database_, "--name", "w", "--administrator"},
      {"object", "list", "--db", database_},
      {"serve", "--port", "70000"},
      {"serve", "--verbose"},
      {"citizen", "add", "--db"},
      {"citizen", "add", "--db", database_, "--name", "Neg", "--number", "-3"},
  };
  for (const auto& arguments : cases) {
    Result result = Run(arguments, "pw\n");
    EXPECT_EQ(result.code, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
  }
}

TEST_F(AdminTest, HelpExplainsEveryCommand) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  // Help goes to standard output with exit 0 and must name each command and these options.
  for (const char* command :
       {"serve", "citizen add", "citizen list", "world add", "world list", "object list",
        "--password-file", "--listen", "--port", "--stopped", "--administrator"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

TEST_F(AdminTest, ServeStopsWhenAskedAndSaysSo) {
  // The stop flag is already set: the server starts, says where it listens,
  // and stops at once.
  Result served = Run({"serve", "--db", database_, "--port", "0"});
  EXPECT_EQ(served.code, 0) << served.err;
  EXPECT_NE(served.err.find("vq-sandbox: universe listening on 127.0.0.1:"), std::string::npos)
      << served.err;
  EXPECT_NE(served.err.find("vq-sandbox: stopped\n"), std::string::npos);
  // localhost passes the usage check but is refused as a listening address, so this exits 1 rather
  // than 2.
  Result bad_address = Run({"serve", "--listen", "localhost", "--port", "0"});
  EXPECT_EQ(bad_address.code, 1);
}

}  // namespace
}  // namespace vq::sandbox
