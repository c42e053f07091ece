/*
 * Starts a program as a child with posix_spawn, gives it an edited copy of this process's
 * environment, discards its standard output and feeds its standard error into a pipe that only the
 * parent reads. Pump reads one chunk of that pipe into error_ within a deadline. WaitForError and
 * Stop loop over Pump, so error_ grows only while one of them runs. Stop sends SIGTERM and reaps
 * the child, setting pid_ to -1. The destructor then only closes the pipe, and a child still
 * running at destruction is killed with SIGKILL and reaped.
 */
#include "tests/transport/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves declaring environ to the program; it is walked to build the child's environment.
extern char** environ;

namespace quor::transport::testing {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& unset,
                             const std::vector<int>& handed) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // The name is the text before the first '='; an entry without '=' gives its whole text,
    // because find returns npos and substr takes the rest.
    const std::string name = text.substr(0, text.find('='));
    // Names the caller sets are dropped here and appended afterwards, so each appears once with
    // the caller's value; names in unset are dropped with no replacement.
    bool drop = environment.count(name) > 0;
    for (const std::string& removed : unset) drop = drop || removed == name;
    if (!drop) env.push_back(text);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay unchanged until posix_spawn has returned.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText = arguments;
  std::string file = program;
  if (!handed.empty()) {
    // LISTEN_PID must be the server's own pid, known only in the child: a
    // shell sets it to its own and execs the server, which keeps that pid.
    file = "/bin/bash";
    // Example with arguments {"/x/QuorServerBZ", "-Service"} and two sockets: bash gets $0 =
    // /x/QuorServerBZ and "$@" = /x/QuorServerBZ -Service, sets LISTEN_FDS=2, and exec -a keeps
    // the server's argv[0] as given.
    argvText = {"bash", "-c",
                "export LISTEN_FDS=" + std::to_string(handed.size()) +
                    " LISTEN_PID=$$; exec -a \"$0\" \"$@\"",
                arguments.empty() ? program : arguments[0], program};
    // Skips arguments[0], which was already passed as $0; with no arguments nothing is added and
    // program itself serves as $0.
    argvText.insert(argvText.end(), arguments.begin() + (arguments.empty() ? 0 : 1),
                    arguments.end());
  }
  std::vector<char*> argv;
  for (std::string& argument : argvText) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on descriptor 2, so the write end survives the exec
  // only there.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Copied high first, so that placing them at 3, 4, ... overwrites none of them.
  std::vector<int> high;
  // Copies sit at 100 or above, clear of the targets 3, 4, ... for fewer than 97 sockets; their
  // close-on-exec flag drops them in the child after the dup2.
  for (int fd : handed) high.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));
  for (std::size_t i = 0; i < high.size(); ++i) {
    // Socket i lands on descriptor 3 + i, the order the child reads them under LISTEN_FDS.
    posix_spawn_file_actions_adddup2(&actions, high[i], 3 + static_cast<int>(i));
  }
  const int status =
      ::posix_spawn(&pid_, file.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Once the write end is closed here, the child holds the only copy, so a read of 0 in Pump means
  // the child's side has closed.
  for (int fd : high) ::close(fd);
  ::close(pipeFds[1]);
  errFd_ = pipeFds[0];
  if (status != 0) {
    pid_ = -1;
    // posix_spawn returns the error number rather than setting errno, hence strerror(status).
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(status));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) ::close(errFd_);
}

bool ServerProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd ready{errFd_, POLLIN, 0};
  // The wait is clamped at 0, so a past deadline polls without waiting; a timeout returns true,
  // because the pipe may still deliver later.
  if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t got = ::read(errFd_, buffer, sizeof buffer);
  // A read of 0 is end of file, when no writer is left; a read error also returns false.
  if (got <= 0) return false;
  error_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool ServerProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (error_.find(text) == std::string::npos) {
    // The text is checked once more on the way out, because the last Pump may have appended it
    // just before the deadline or end of file.
    if (std::chrono::steady_clock::now() > deadline || !Pump(deadline)) {
      return error_.find(text) != std::string::npos;
    }
  }
  return true;
}

int ServerProcess::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The pipe is read between waitpid checks, at most 20 ms per round, so the child's writes to
    // standard error go on draining while it exits.
    Pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // After the exit, reads what is still buffered without waiting, and stops at end of file or
      // when poll reports nothing ready.
      while (Pump(std::chrono::steady_clock::now())) {
        if (error_.empty()) break;
        pollfd ready{errFd_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
      }
      return status;
    }
  }
  // pid_ stays set, so the destructor kills and reaps the child.
  return -1;
}

}  // namespace quor::transport::testing
