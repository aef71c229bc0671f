/*
 * Runs the vq-sandbox executable at VQ_SANDBOX_PATH as a child process, either for one-shot
 * command-line calls or as a long-running server. The constructor makes a private temporary
 * directory that holds the database and the server's standard-error log, and every command and the
 * server get that database through --db. RunCommand spawns a short-lived child with pipes on its
 * standard input and output, then reaps it; AddCitizen, AddWorld and ObjectList only build its
 * arguments. Start spawns the server with standard error going to the log and polls that log for
 * the port it listens on. Stop and Kill end the server, and the destructor stops it before
 * deleting the directory.
 */
#include "support/sandbox_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vq::testing {
namespace {

// Prefix of the line the server writes to standard error once it listens; Start searches the log
// for it and reads the port after the last colon of that line.
constexpr const char* kListening = "vq-sandbox: universe listening on ";

// The char* entries point into the strings of `arguments`, which is taken non-const so that data()
// yields writable pointers; the result is valid only while `arguments` lives unchanged. The
// trailing null ends the list, as posix_spawn requires.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// Waits for a child without blocking forever: a server that ignores SIGTERM
// for five seconds is killed.
int reap(pid_t pid, bool escalate) {
  int status = 0;
  // Polls 500 times at 10 ms, about five seconds in all, using WNOHANG so that a child that never
  // exits cannot hang the test; a waitpid error gives -1 at once.
  for (int i = 0; i < 500; ++i) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Without `escalate` the caller has already sent SIGKILL, so the blocking wait below is expected
  // to return soon.
  if (escalate) kill(pid, SIGKILL);
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern's own buffer is passed
// and then kept as the directory.
SandboxProcess::SandboxProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vq-sandbox-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
  database_ = directory_ + "/sandbox.db";
  log_path_ = directory_ + "/sandbox.log";
}

// Stop comes before remove_all so that the server no longer uses the database or the log when
// their directory is deleted.
SandboxProcess::~SandboxProcess() {
  if (pid_ > 0) Stop();
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

int SandboxProcess::RunCommand(const std::vector<std::string>& arguments, const std::string& input,
                               std::string* output) {
  int in_pipe[2];
  int out_pipe[2];
  // Both pipes are close-on-exec, so the child keeps only the two ends that are dup2'ed onto its
  // descriptors 0 and 1 (dup2 clears the flag on the copy).
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // argv[0] is the executable path itself, followed by the caller's arguments.
  std::vector<std::string> full{VQ_SANDBOX_PATH};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto argv = argv_of(full);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, VQ_SANDBOX_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends at once; if it kept the write end of out_pipe
  // open, the read loop below would never see end-of-file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return -1;
  }
  // Inputs are a line or two: far below a pipe's capacity, so writing all of
  // it before reading cannot dead-lock.
  (void)!write(in_pipe[1], input.data(), input.size());
  // Closing the write end gives the child end-of-file on standard input after `input`.
  close(in_pipe[1]);
  std::string text;
  char buffer[4096];
  // Reads until the child closes its standard output, normally when it exits; a read error also
  // ends the loop.
  for (ssize_t got; (got = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  close(out_pipe[0]);
  if (output != nullptr) *output = text;
  // The child is reaped only after its output is drained, so a child blocked on a full pipe is
  // never waited on; a child that lingers is killed after about five seconds.
  int status = reap(pid, true);
  // Only a normal exit yields a code, for example 0 on success; death by a signal or a failed wait
  // gives -1.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SandboxProcess::AddCitizen(const std::string& name, const std::string& password,
                               bool administrator) {
  std::vector<std::string> arguments{"citizen", "add", "--db", database_, "--name", name};
  if (administrator) arguments.push_back("--administrator");
  std::string output;
  // The password goes in through standard input, followed by a newline, rather than as an
  // argument.
  int code = RunCommand(arguments, password + "\n", &output);
  EXPECT_EQ(code, 0) << "citizen add " << name;
  if (code != 0) return -1;
  // The new citizen's number is parsed with atoi from the start of the output, so the output "7\n"
  // gives 7; output that does not begin with a number gives 0.
  return std::atoi(output.c_str());
}

bool SandboxProcess::AddWorld(const std::string& name, int build, int owner) {
  int code = RunCommand({"world", "add", "--db", database_, "--name", name, "--build",
                         std::to_string(build), "--owner", std::to_string(owner)},
                        "", nullptr);
  EXPECT_EQ(code, 0) << "world add " << name;
  return code == 0;
}

std::string SandboxProcess::ObjectList(const std::string& world) {
  std::string output;
  // A non-zero exit is reported as a test failure, but whatever the command printed is still
  // returned.
  EXPECT_EQ(RunCommand({"object", "list", "--db", database_, "--world", world}, "", &output), 0);
  return output;
}

bool SandboxProcess::Start() {
  // Calling Start while the server runs does nothing and succeeds.
  if (pid_ > 0) return true;
  // O_TRUNC starts each run with an empty log, so the listening line of an earlier run on the same
  // directory cannot be taken for this one's. O_CLOEXEC keeps this descriptor out of the child,
  // which gets the file only as standard error.
  int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    ADD_FAILURE() << "cannot write " << log_path_;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null; standard output is inherited from the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  // Port 0 lets the server pick a free port, which it then reports in the log.
  std::vector<std::string> arguments{VQ_SANDBOX_PATH, "serve", "--db", database_, "--port", "0"};
  auto argv = argv_of(arguments);
  int spawned = posix_spawn(&pid_, VQ_SANDBOX_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(log_fd);
  if (spawned != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << VQ_SANDBOX_PATH;
    return false;
  }
  for (int i = 0; i < 1000; ++i) {
    std::string text = log();
    auto at = text.find(kListening);
    if (at != std::string::npos) {
      auto line_end = text.find('\n', at);
      if (line_end != std::string::npos) {
        auto colon = text.rfind(':', line_end);
        universe_port_ = std::atoi(text.c_str() + colon + 1);
        if (universe_port_ > 0) return true;
      }
    }
    int status = 0;
    // A server that has already exited is reaped here, so the test does not wait out the whole
    // timeout.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the sandbox ended at start-up:\n" << text;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the sandbox did not say where it listens:\n" << log();
  // A server that never reported its port is killed, so pid_ is cleared and a later Start spawns a
  // new one.
  Kill();
  return false;
}

int SandboxProcess::Stop() {
  if (pid_ <= 0) return -1;
  // SIGTERM comes first so the server can shut down in order; reap sends SIGKILL if it has not
  // exited after about five seconds.
  kill(pid_, SIGTERM);
  int status = reap(pid_, true);
  pid_ = -1;
  return status;
}

void SandboxProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // No escalation is needed because SIGKILL cannot be caught or ignored.
  reap(pid_, false);
  pid_ = -1;
}

std::string SandboxProcess::log() const {
  // Rereads the whole file on each call; Start relies on this to see new lines while it polls.
  std::ifstream file(log_path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vq::testing
