// A desktop copy whose X display goes away keeps serving its clients: a real
// X server (Xvfb) is killed under a program that shows a window and serves
// loopback clients from threads, as the server does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "console/DisplayLoss.h"

namespace quor::console {
namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until `wanted` appears or the deadline passes; returns all read.
std::string ReadUntil(int fd, const std::string& wanted, std::chrono::seconds limit) {
  // The time left is recomputed on each pass, so the whole wait never exceeds the limit. On
  // timeout, end of file or error, the partial text is returned, and it may hold bytes past
  // `wanted`.
  std::string text;
  const Clock::time_point deadline = Clock::now() + limit;
  while (text.find(wanted) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    // Zero means timeout and -1 means error; both end the wait.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Starts a program with standard error (and, for Xvfb, fd 3) on a pipe.
pid_t Spawn(const std::vector<std::string>& argv, int errorPipe, int displayPipe,
            const std::string& display) {
  // The parent returns the child's pid at once, or -1 if fork failed. Everything below runs only
  // in the child.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (!display.empty()) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // A dup2 copy does not carry close-on-exec, so the O_CLOEXEC pipe ends survive exec only as fd 2
  // and fd 3.
  if (errorPipe >= 0) ::dup2(errorPipe, 2);
  if (displayPipe >= 0) ::dup2(displayPipe, 3);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, 0);
  ::dup2(devNull, 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The echo must match exactly, so any extra bytes read back also count as failure.
bool Echoes(int fd, const std::string& text) {
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  return ReadUntil(fd, text, std::chrono::seconds(5)) == text;
}

TEST(DisplayLossTest, ClientsAreStillServedAfterTheXDisplayGoesAway) {
  int displayPipe[2];
  int xError[2];
  ASSERT_EQ(::pipe2(displayPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(xError, O_CLOEXEC), 0);
  // With -displayfd 3, Xvfb writes its chosen display number and a newline to fd 3, which is the
  // write end of displayPipe.
  const pid_t xserver =
      Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
            xError[1], displayPipe[1], "");
  ::close(displayPipe[1]);
  ::close(xError[1]);
  ASSERT_GT(xserver, 0);
  const std::string number = ReadUntil(displayPipe[0], "\n", std::chrono::seconds(20));
  ASSERT_FALSE(number.empty()) << "Xvfb did not start: "
                               << ReadUntil(xError[0], "\n", std::chrono::seconds(1));
  // A reply of "1\n" gives the display ":1".
  const std::string display = ":" + number.substr(0, number.find('\n'));

  int probeError[2];
  ASSERT_EQ(::pipe2(probeError, O_CLOEXEC), 0);
  const pid_t probe = Spawn({QUOR_DISPLAY_LOSS_PROBE}, probeError[1], -1, display);
  ::close(probeError[1]);
  std::string log = ReadUntil(probeError[0], "ready ", std::chrono::seconds(20));
  const std::size_t ready = log.find("ready ");
  ASSERT_NE(ready, std::string::npos) << log;
  // "ready " may arrive before the port digits do, so reading continues until the line ends.
  if (log.find('\n', ready) == std::string::npos) {
    log += ReadUntil(probeError[0], "\n", std::chrono::seconds(5));
  }
  // Skips the six characters of "ready "; stoi stops at the newline, so "ready 40123\n" gives port
  // 40123.
  const auto port = static_cast<std::uint16_t>(std::stoi(log.substr(ready + 6)));
  const int before = Connect(port);
  ASSERT_TRUE(Echoes(before, "before"));

  ::kill(xserver, SIGKILL);
  ::waitpid(xserver, nullptr, 0);
  // After the X server dies, the probe must report the lost display on standard error within 20
  // seconds.
  log += ReadUntil(probeError[0], kDisplayLostLine, std::chrono::seconds(20));
  ASSERT_NE(log.find(kDisplayLostLine), std::string::npos) << log;

  // With WNOHANG, waitpid returns 0 while the probe has not exited.
  EXPECT_EQ(::waitpid(probe, nullptr, WNOHANG), 0) << "still running";
  EXPECT_TRUE(Echoes(before, "after")) << "a client from before is still served";
  const int after = Connect(port);
  EXPECT_TRUE(Echoes(after, "new")) << "and a new one is taken";

  ::kill(probe, SIGTERM);
  int status = -1;
  // SIGTERM must end the probe with exit status 0 rather than a crash or signal death.
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(before);
  ::close(after);
  ::close(probeError[0]);
  ::close(displayPipe[0]);
  ::close(xError[0]);
}

}  // namespace
}  // namespace quor::console
