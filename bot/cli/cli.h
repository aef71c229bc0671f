// Ferrow's command line: the same build run as the dialog, for scripted
// seeding. Options name the inputs; the privilege password comes from a file
// or standard input so that it never shows in a process list.
#ifndef FERROW_CLI_CLI_H
#define FERROW_CLI_CLI_H

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/build_run.h"

namespace ferrow::cli {

// Exit codes: the object was added, the run did not add it, the command line
// was wrong.
constexpr int kExitAdded = 0;
constexpr int kExitNotAdded = 1;
constexpr int kExitUsage = 2;

struct Options {
  BuildInputs inputs;         // everything but the privilege password
  std::string host;           // empty: the default universe host
  int port = 0;               // 0: the default universe port
  std::string password_file;  // empty: standard input
  bool help = false;
};

// Reads `args` (without the program name). On a bad command line the result
// is false and `error` says what is wrong.
bool ParseOptions(std::span<const std::string_view> args, Options& options, std::string& error);

// The password is the first line of `in`, without its line end. False when
// nothing at all can be read.
bool ReadPassword(std::istream& in, std::string& password);

// The same from the file at `path`; `error` says why it could not be read.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// What --help prints.
std::string_view UsageText();

// The five operations for a terminal: each status line on `out`, a refusal as
// an error message on `err`. The controls have nothing to show.
class ConsoleInterface : public BuildInterface {
 public:
  ConsoleInterface(const BuildInputs& typed, std::ostream& out, std::ostream& err)
      : typed_(typed), out_(out), err_(err) {}

  bool ReadFields(BuildInputs& inputs) override;
  void AppendStatus(std::string_view text) override;
  void SetBuildEnabled(bool) override {}
  void SetFieldsEnabled(bool) override {}
  void ShowErrorBox(std::string_view text, std::string_view caption) override;

  // Whether the run wrote the line that reports the object as added.
  bool added() const { return added_; }

 private:
  BuildInputs typed_;
  std::ostream& out_;
  std::ostream& err_;
  bool added_ = false;
};

// The whole program: parses `args`, reads the password (from `in` unless a
// file is named), initialises the library, runs one build and returns the
// exit code.
int RunCli(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace ferrow::cli

#endif  // FERROW_CLI_CLI_H
