// The command line of vq-sandbox: serving, and the administration of
// citizens, worlds and objects in a database file.
//
//   vq-sandbox [serve] [--db FILE] [--listen ADDRESS] [--port N]
//   vq-sandbox citizen add --db FILE --name NAME [--number N] [--email TEXT]
//              [--administrator] [--password-file FILE]
//   vq-sandbox citizen list --db FILE
//   vq-sandbox world add --db FILE --name NAME [--build N] [--owner N] [--stopped]
//   vq-sandbox world list --db FILE
//   vq-sandbox object list --db FILE --world NAME
//
// Exit codes: 0 success, 1 a refusal (its reason on `err`), 2 bad usage.
// Passwords are read from a file or the first line of `in`, never taken from
// the command line, where other users of the machine could read them.
#pragma once

#include <atomic>
#include <cstdio>

namespace vq::sandbox {

inline constexpr int exit_success = 0;
inline constexpr int exit_refused = 1;
inline constexpr int exit_usage = 2;

// Runs the command of `arguments` (argv[0] is the program's name). `serve`
// runs until `stop` becomes true and logs to `err`.
int command_line_run(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                     std::FILE* err, const std::atomic<bool>& stop);

}  // namespace vq::sandbox
