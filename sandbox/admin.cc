/*
 * Parses the vq-sandbox command line into command words, valued options and flags, then dispatches
 * on the words to serve, add or list. Each command first checks that only its own options appear
 * and that its numbers lie in range. The add and list commands open the database only after those
 * checks, through opened_store, so the store is closed on every later return. Usage problems print
 * the reason with the help text and give exit code 2; refusals from the store or server print a
 * numeric reason and give 1. Running out of memory while parsing or building strings is caught at
 * the top and reported as a refusal.
 */
#include "sandbox/admin.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "sandbox/server.h"
#include "sandbox/store.h"
#include "vq.h"

namespace vq::sandbox {

namespace {

// Printed on `out` for --help, and on `err` after the one-line problem of every usage error.
constexpr const char* help_text =
    "usage:\n"
    "  vq-sandbox [serve] [--db FILE] [--listen ADDRESS] [--port N]\n"
    "      Serves the universe and every running world. Without --db the state\n"
    "      lives in memory; ADDRESS is a dotted IPv4 address (127.0.0.1);\n"
    "      N is the universe port (5670), 0 for any free port. A world listens\n"
    "      on the port it had last time if that is free; otherwise, with a\n"
    "      fixed N, on the ports after N, and with 0 on any free port.\n"
    "  vq-sandbox citizen add --db FILE --name NAME [--number N] [--email TEXT]\n"
    "                         [--administrator] [--password-file FILE]\n"
    "      Adds a citizen and prints its number. The privilege password is the\n"
    "      first line of FILE, or else of standard input.\n"
    "  vq-sandbox citizen list --db FILE\n"
    "  vq-sandbox world add --db FILE --name NAME [--build N] [--owner N] [--stopped]\n"
    "      Adds a world (build 20 unless told, running unless --stopped). A\n"
    "      server already running on FILE serves it after its next start.\n"
    "  vq-sandbox world list --db FILE\n"
    "  vq-sandbox object list --db FILE --world NAME\n"
    "  vq-sandbox --help\n"
    "Exit status: 0 success, 1 refused (the reason is written), 2 bad usage.\n";

// Filled in one pass by parse(). help is set by --help or -h anywhere on the line and is acted on
// before the words are dispatched, but only if the rest of the line parsed.
struct parsed {
  std::vector<std::string> words;             // command words in order
  std::map<std::string, std::string> values;  // --option VALUE
  std::set<std::string> flags;                // --flag
  bool help = false;
};

// Options that take a value, and those that stand alone.
const std::set<std::string> valued_options = {
    "--db",    "--listen", "--port",  "--name",          "--number",
    "--email", "--build",  "--owner", "--password-file", "--world"};
const std::set<std::string> flag_options = {"--administrator", "--stopped"};

// Returns exit_usage so that callers can write `return usage(...)` directly.
int usage(std::FILE* err, const char* problem) {
  std::fprintf(err, "vq-sandbox: %s\n%s", problem, help_text);
  return exit_usage;
}

// argv[0] is skipped. Example: `citizen list --db a.db --db b.db` gives the words [citizen, list]
// and --db = b.db, because a repeated valued option keeps its last value; a repeated flag counts
// once. A lone "-" is a command word. A valued option given as the last argument is a usage error.
bool parse(int argc, const char* const* argv, parsed& result, std::string& problem) {
  for (int index = 1; index < argc; ++index) {
    const std::string word = argv[index];
    if (word == "--help" || word == "-h") {
      result.help = true;
    } else if (valued_options.count(word) != 0) {
      if (index + 1 >= argc) {
        problem = word + " needs a value";
        return false;
      }
      result.values[word] = argv[++index];
    } else if (flag_options.count(word) != 0) {
      result.flags.insert(word);
    } else if (word.size() > 1 && word[0] == '-') {
      problem = "unknown option " + word;
      return false;
    } else {
      result.words.push_back(word);
    }
  }
  return true;
}

// Accepts only a whole base-10 number within [lowest, highest]. "12a" stops strtol at 'a' and
// fails; "99999999999" fails through ERANGE or the range check; empty text is refused before
// strtol runs. strtol itself still accepts leading white space and a sign. *value is untouched on
// failure.
bool parse_number(const std::string& text, long lowest, long highest, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || number < lowest || number > highest) return false;
  *value = number;
  return true;
}

// Only the options in `allowed` may appear.
bool only(const parsed& line, std::initializer_list<const char*> allowed, std::string& problem) {
  auto permitted = [&](const std::string& option) {
    for (const char* each : allowed)
      if (option == each) return true;
    return false;
  };
  for (const auto& [option, value] : line.values)
    if (!permitted(option)) {
      problem = option + " does not belong to this command";
      return false;
    }
  for (const auto& option : line.flags)
    if (!permitted(option)) {
      problem = option + " does not belong to this command";
      return false;
    }
  return true;
}

// The pointer refers into the map's string, so it stays valid only as long as `line` does.
const char* value_of(const parsed& line, const char* option) {
  auto found = line.values.find(option);
  return found == line.values.end() ? nullptr : found->second.c_str();
}

// The first line of `from`, without its line end; false when nothing came.
bool read_first_line(std::FILE* from, std::string& line) {
  line.clear();
  int each;
  bool any = false;
  while ((each = std::fgetc(from)) != EOF) {
    any = true;
    if (each == '\n') break;
    line.push_back(static_cast<char>(each));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The characters are zeroed through a volatile pointer, so the stores cannot be dropped as dead
// before clear() sets the length to zero. Only the current size is zeroed, not any spare capacity.
void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t index = 0; index < text.size(); ++index)
    bytes[index] = 0;
  text.clear();
}

// The store's numeric reason is printed as it is, with no translation to text.
int refused(std::FILE* err, const char* what, int reason) {
  std::fprintf(err, "vq-sandbox: %s refused: reason %d\n", what, reason);
  return exit_refused;
}

// The destructor runs store_close on every return path after the declaration, including the path
// where store_open failed.
struct opened_store {
  store* db = nullptr;
  ~opened_store() { store_close(db); }
};

// Returns exit_success, or the exit code the caller must return at once. --db is required here,
// although serve treats it as optional.
int open_database(const parsed& line, std::FILE* err, opened_store& opened) {
  const char* path = value_of(line, "--db");
  if (path == nullptr) return usage(err, "--db FILE is needed");
  if (int reason = store_open(path, &opened.db); reason != 0) {
    std::fprintf(err, "vq-sandbox: cannot open the database %s: reason %d\n", path, reason);
    return exit_refused;
  }
  return exit_success;
}

// Every option is checked and the record filled before the database is opened, so a usage error or
// an over-long name never touches the file. The password is read only after the database has
// opened, and it is wiped right after citizen_add whatever that returns. Without --number,
// record.number keeps its default from `citizen`.
int citizen_add_command(const parsed& line, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::string problem;
  if (!only(line, {"--db", "--name", "--number", "--email", "--administrator", "--password-file"},
            problem))
    return usage(err, problem.c_str());
  const char* name = value_of(line, "--name");
  if (name == nullptr) return usage(err, "--name NAME is needed");
  citizen record;
  // The length is checked before strcpy, and a name of exactly text_max characters is accepted.
  if (std::strlen(name) > text_max) return refused(err, "citizen add", RC_NAME_TOO_LONG);
  std::strcpy(record.name, name);
  if (const char* number = value_of(line, "--number")) {
    long value = 0;
    if (!parse_number(number, 1, INT32_MAX, &value))
      return usage(err, "--number takes a number from 1 up");
    record.number = static_cast<int32_t>(value);
  }
  if (const char* email = value_of(line, "--email")) {
    if (std::strlen(email) > text_max) return refused(err, "citizen add", RC_STRING_TOO_LONG);
    std::strcpy(record.email, email);
  }
  record.administrator = line.flags.count("--administrator") != 0;
  record.enabled = true;

  opened_store opened;
  if (int failed = open_database(line, err, opened); failed != exit_success) return failed;

  std::string password;
  if (const char* path = value_of(line, "--password-file")) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
      std::fprintf(err, "vq-sandbox: cannot read the password file %s: %s\n", path,
                   std::strerror(errno));
      return exit_refused;
    }
    read_first_line(file, password);
    std::fclose(file);
  } else {
    // Without --password-file, the first line of `in` is the password; empty input leaves it
    // empty.
    read_first_line(in, password);
  }
  int32_t number = 0;
  const int reason = citizen_add(opened.db, record, password.c_str(), &number);
  wipe(password);
  if (reason != 0) return refused(err, "citizen add", reason);
  // Prints the number that citizen_add reported, which may differ from the --number given.
  std::fprintf(out, "%d\n", number);
  return exit_success;
}

// `context` is the output stream that list_command passes in. Each record prints as one key=value
// line, and every call returns true.
bool print_citizen(const citizen& record, void* context) {
  std::fprintf(static_cast<std::FILE*>(context),
               "number=%d name=\"%s\" email=\"%s\" enabled=%s administrator=%s\n", record.number,
               record.name, record.email, record.enabled ? "yes" : "no",
               record.administrator ? "yes" : "no");
  return true;
}

bool print_world(const world& record, void* context) {
  std::fprintf(static_cast<std::FILE*>(context), "name=%s build=%d owner=%d %s\n", record.name,
               record.build, record.owner, record.running ? "running" : "stopped");
  return true;
}

bool print_object(const object& record, void* context) {
  std::fprintf(static_cast<std::FILE*>(context),
               "x=%d y=%d z=%d yaw=%d owner=%d number=%u model \"%s\" description \"%s\"\n",
               record.x, record.y, record.z, record.rotation, record.owner, record.number,
               record.model, record.description);
  return true;
}

// Build defaults to 20 and owner to 0. A world is added running unless --stopped is given. Both
// numbers are range-checked before the database opens, so the casts to int32_t keep their values.
int world_add_command(const parsed& line, std::FILE* err) {
  std::string problem;
  if (!only(line, {"--db", "--name", "--build", "--owner", "--stopped"}, problem))
    return usage(err, problem.c_str());
  const char* name = value_of(line, "--name");
  if (name == nullptr) return usage(err, "--name NAME is needed");
  long build = 20, owner = 0;
  if (const char* text = value_of(line, "--build");
      text != nullptr && !parse_number(text, 0, 65535, &build))
    return usage(err, "--build takes a number from 0 to 65535");
  if (const char* text = value_of(line, "--owner");
      text != nullptr && !parse_number(text, 0, INT32_MAX, &owner))
    return usage(err, "--owner takes a citizen number");
  opened_store opened;
  if (int failed = open_database(line, err, opened); failed != exit_success) return failed;
  const int reason = world_add(opened.db, name, static_cast<int32_t>(build),
                               static_cast<int32_t>(owner), line.flags.count("--stopped") == 0);
  return reason == 0 ? exit_success : refused(err, "world add", reason);
}

int list_command(const parsed& line, std::FILE* out, std::FILE* err, const std::string& what) {
  std::string problem;
  // Citizen and world lists pass --db twice, so --world and every other option except --db is
  // refused there; only object list accepts --world.
  if (!only(line, {"--db", what == "object" ? "--world" : "--db"}, problem))
    return usage(err, problem.c_str());
  const char* world_name = value_of(line, "--world");
  if (what == "object" && world_name == nullptr) return usage(err, "--world NAME is needed");
  opened_store opened;
  if (int failed = open_database(line, err, opened); failed != exit_success) return failed;
  int reason = 0;
  // `what` can only be citizen, world or object, because command_line_run has already filtered the
  // words.
  if (what == "citizen")
    reason = citizen_list(opened.db, print_citizen, out);
  else if (what == "world")
    reason = world_list(opened.db, print_world, out);
  else
    reason = object_list_world(opened.db, world_name, print_object, out);
  return reason == 0 ? exit_success : refused(err, (what + " list").c_str(), reason);
}

// Without --db, options.database stays null, which the help text describes as state kept in
// memory. Port 0 is passed on as a request for any free port. server_run blocks until `stop` turns
// true or the loop fails, and the server is destroyed in either case before the result is
// reported.
int serve_command(const parsed& line, std::FILE* err, const std::atomic<bool>& stop) {
  std::string problem;
  if (!only(line, {"--db", "--listen", "--port"}, problem)) return usage(err, problem.c_str());
  server_options options;
  options.database = value_of(line, "--db");
  options.log = err;
  if (const char* address = value_of(line, "--listen")) options.listen_address = address;
  if (const char* text = value_of(line, "--port")) {
    long port = 0;
    if (!parse_number(text, 0, 65535, &port))
      return usage(err, "--port takes a number from 0 to 65535");
    options.port = static_cast<int>(port);
  }
  server* host = nullptr;
  if (int reason = server_create(options, &host); reason != 0) {
    std::fprintf(err, "vq-sandbox: cannot serve: reason %d\n", reason);
    return exit_refused;
  }
  const int ended = server_run(host, stop);
  server_destroy(host);
  if (ended != 0) {
    std::fprintf(err, "vq-sandbox: the server loop failed: reason %d\n", ended);
    return exit_refused;
  }
  std::fprintf(err, "vq-sandbox: stopped\n");
  std::fflush(err);
  return exit_success;
}

}  // namespace

// --help wins over any command words once parsing has succeeded. No words, or the single word
// serve, start the server. Every other command takes exactly two words, so "citizen" alone or
// "serve now" are unknown commands named by their first word.
int command_line_run(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                     std::FILE* err, const std::atomic<bool>& stop) {
  try {
    parsed line;
    std::string problem;
    if (!parse(argc, argv, line, problem)) return usage(err, problem.c_str());
    if (line.help) {
      std::fputs(help_text, out);
      return exit_success;
    }
    const std::vector<std::string>& words = line.words;
    if (words.empty() || (words.size() == 1 && words[0] == "serve"))
      return serve_command(line, err, stop);
    if (words.size() == 2 && words[0] == "citizen" && words[1] == "add")
      return citizen_add_command(line, in, out, err);
    if (words.size() == 2 && words[0] == "world" && words[1] == "add")
      return world_add_command(line, err);
    if (words.size() == 2 && words[1] == "list" &&
        (words[0] == "citizen" || words[0] == "world" || words[0] == "object"))
      return list_command(line, out, err, words[0]);
    return usage(err, ("unknown command: " + words[0]).c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "vq-sandbox: out of memory\n");
    return exit_refused;
  }
}

}  // namespace vq::sandbox
