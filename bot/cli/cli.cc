/*
 * Turns a command line into build options, reads the privilege password from a file or from
 * standard input, and runs one build through OnBuild with a ConsoleInterface. That interface hands
 * over the parsed fields, prints each status line to standard output and each error box to
 * standard error. RunCli fixes the order: parse the options, answer --help, read the password,
 * start the library with vq_init, build, then vq_term. The exit status depends only on whether a
 * status line exactly matched the object-added line.
 */
#include "cli/cli.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>

#include "vq.h"

namespace ferrow::cli {
namespace {

constexpr std::string_view kProgram = "ferrow-cli";
constexpr std::string_view kAddedLine = "Object successfully added.";

constexpr std::string_view kUsage =
    "Usage: ferrow-cli --citizen N --world NAME --object NAME [options]\n"
    "\n"
    "Logs the bot Ferrow into the universe as citizen N, enters the world,\n"
    "places one object and logs out again, printing each status line.\n"
    "\n"
    "Options:\n"
    "  --citizen N           citizen number the bot builds for (required)\n"
    "  --world NAME          world to build in (required)\n"
    "  --object NAME         model name of the object (required)\n"
    "  --coords TEXT         position, e.g. \"12.5n 3.25w 0.5a 90\"\n"
    "                        (default \"0n 0e 0a\")\n"
    "  --description TEXT    the object's description (default empty)\n"
    "  --host HOST           universe host (default: the built-in universe)\n"
    "  --port N              universe port, 1 to 65535 (default 5670)\n"
    "  --password-file FILE  read the privilege password from the first line\n"
    "                        of FILE; without it, the first line of standard\n"
    "                        input is read. The password is never taken from\n"
    "                        the command line.\n"
    "  --help                show this text\n"
    "Each option's value may also be given as --option=VALUE.\n"
    "\n"
    "Exit status: 0 when the object was added, 1 when the run did not add it,\n"
    "2 for a wrong command line or an unreadable password.\n";

// Accepts only a whole decimal number inside [low, high]: from_chars must consume every character,
// so "12x" and " 12" fail, and a parsed value out of range, such as 70000 for a port, fails the
// bounds check.
bool ParseInt(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= low && value <= high;
}

}  // namespace

std::string_view UsageText() {
  return kUsage;
}

bool ParseOptions(std::span<const std::string_view> args, Options& options, std::string& error) {
  bool have_citizen = false;
  bool have_world = false;
  bool have_object = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Help is recognised anywhere and takes no value, yet parsing goes on, so a later unknown
    // option still makes the whole parse fail.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    bool inline_value = false;
    // Only arguments starting with -- are split, at the first '=', so --world=a=b gives the value
    // "a=b"; each option's own check decides whether an empty value is allowed.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    static constexpr std::string_view kKnown[] = {"--citizen", "--world",        "--coords",
                                                  "--object",  "--description",  "--host",
                                                  "--port",    "--password-file"};
    bool known = false;
    for (std::string_view k : kKnown)
      known = known || name == k;
    if (!known) {
      // Naming --password in its own message tells the user where the password must come from
      // instead.
      if (name == "--password") {
        error =
            "the password is not taken from the command line; use --password-file FILE or "
            "standard input";
      } else {
        error = "unknown option '" + std::string(arg) + "'";
      }
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = "option '" + std::string(name) + "' needs a value";
        return false;
      }
      // Without '=', the next argument is the value even when it starts with --, so "--world
      // --object" makes "--object" the world name.
      value = args[++i];
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    if (name == "--citizen") {
      std::int64_t n = 0;
      // Citizen 0 passes this range check.
      if (!ParseInt(value, 0, std::numeric_limits<std::int32_t>::max(), n)) {
        error = "--citizen needs a citizen number, not '" + std::string(value) + "'";
        return false;
      }
      options.inputs.citizen_number = static_cast<std::int32_t>(n);
      have_citizen = true;
    } else if (name == "--world") {
      options.inputs.world = value;
      have_world = true;
    } else if (name == "--coords") {
      options.inputs.coordinates = value;
    } else if (name == "--object") {
      options.inputs.object_name = value;
      have_object = true;
    } else if (name == "--description") {
      options.inputs.description = value;
    } else if (name == "--host") {
      if (value.empty()) {
        error = "--host needs a host name";
        return false;
      }
      options.host = value;
    } else if (name == "--port") {
      std::int64_t n = 0;
      if (!ParseInt(value, 1, 65535, n)) {
        error = "--port needs a port number from 1 to 65535, not '" + std::string(value) + "'";
        return false;
      }
      options.port = static_cast<int>(n);
    } else {  // --password-file
      if (value.empty()) {
        error = "--password-file needs a file name";
        return false;
      }
      options.password_file = value;
    }
  }
  // With --help the required options are not checked; otherwise only the first missing one, in the
  // order citizen, world, object, is reported.
  if (options.help) return true;
  if (!have_citizen) {
    error = "missing required option --citizen";
  } else if (!have_world) {
    error = "missing required option --world";
  } else if (!have_object) {
    error = "missing required option --object";
  } else {
    return true;
  }
  return false;
}

bool ReadPassword(std::istream& in, std::string& password) {
  password.clear();
  // Only input with nothing to read fails; a blank first line succeeds with an empty password, and
  // a last line without a newline still counts.
  if (!std::getline(in, password) && password.empty()) return false;
  // A trailing carriage return from a CRLF line ending is dropped.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open password file '" + path + "'";
    return false;
  }
  if (!ReadPassword(file, password)) {
    error = "password file '" + path + "' is empty";
    return false;
  }
  return true;
}

bool ConsoleInterface::ReadFields(BuildInputs& inputs) {
  inputs = typed_;
  return true;
}

void ConsoleInterface::AppendStatus(std::string_view text) {
  // RunCli's exit status rests on this exact comparison; the flush makes each status line appear
  // as it happens.
  if (text == kAddedLine) added_ = true;
  out_ << text << '\n' << std::flush;
}

void ConsoleInterface::ShowErrorBox(std::string_view text, std::string_view caption) {
  err_ << kProgram << ": " << caption << ": " << text << '\n' << std::flush;
}

int RunCli(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    err << kProgram << ": " << error << "\nTry 'ferrow-cli --help' for more information.\n";
    return kExitUsage;
  }
  if (options.help) {
    out << kUsage;
    // Help leaves with the same status as a successful add.
    return kExitAdded;
  }
  if (options.password_file.empty()) {
    if (!ReadPassword(in, options.inputs.privilege_password)) {
      err << kProgram << ": no privilege password on standard input\n";
      return kExitUsage;
    }
  } else if (!ReadPasswordFile(options.password_file, options.inputs.privilege_password, error)) {
    err << kProgram << ": " << error << '\n';
    return kExitUsage;
  }

  // The library is started only after the options and password are accepted, so usage errors never
  // touch it.
  if (int rc = vq_init(VQ_INTERFACE_VERSION); rc != RC_SUCCESS) {
    err << kProgram << ": cannot start the library (reason " << rc << ")\n";
    return kExitNotAdded;
  }
  ConsoleInterface ui(options.inputs, out, err);
  BuildInputs inputs;
  UniverseAddress universe;
  // The host pointer refers to options.host, which outlives OnBuild and vq_term; with no --host,
  // universe.host keeps its default.
  if (!options.host.empty()) universe.host = options.host.c_str();
  universe.port = options.port;
  OnBuild(ui, inputs, universe);
  vq_term();
  // The status ignores anything OnBuild reports and asks only whether the added line was seen.
  return ui.added() ? kExitAdded : kExitNotAdded;
}

}  // namespace ferrow::cli
