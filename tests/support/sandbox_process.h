// The real `vq-sandbox` server, run as a child process on a database of its
// own, for end-to-end tests through the library's public interface.
//
// Set up citizens and worlds before Start (the server reads its worlds when it
// starts); Stop or Kill it, and Start it again on the same database to test
// what survives a restart.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vq::testing {

class SandboxProcess {
 public:
  // A fresh database in a temporary directory of its own.
  SandboxProcess();
  // Stops a running server (SIGTERM, then SIGKILL if it lingers) and removes
  // the temporary directory.
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  // `vq-sandbox citizen add`, the password through standard input. Returns
  // the new citizen's number, or -1 (with a test failure) when refused.
  int AddCitizen(const std::string& name, const std::string& password, bool administrator = false);
  // `vq-sandbox world add`. False (with a test failure) when refused.
  bool AddWorld(const std::string& name, int build = 20, int owner = 0);
  // `vq-sandbox object list --world NAME`: its standard output.
  std::string ObjectList(const std::string& world);

  // Serves the database on 127.0.0.1 and a free port; waits until the server
  // says where it listens. False (with a test failure) when it does not.
  bool Start();
  // SIGTERM and wait; the exit status as waitpid reports it, -1 if not running.
  int Stop();
  // SIGKILL and wait: a crash, as far as the database can tell.
  void Kill();
  bool running() const { return pid_ > 0; }

  int universe_port() const { return universe_port_; }
  const std::string& database() const { return database_; }
  // Everything the server has written to standard error so far.
  std::string log() const;

  // Runs the sandbox's command line with `arguments`, `input` on standard
  // input; its standard output goes to `output`. Returns the exit code, or -1
  // when it could not be run or did not exit normally.
  static int RunCommand(const std::vector<std::string>& arguments, const std::string& input,
                        std::string* output);

 private:
  std::string directory_;
  std::string database_;
  std::string log_path_;
  pid_t pid_ = -1;
  int universe_port_ = 0;
};

}  // namespace vq::testing
