// What the drivers that measure this process's memory share: a stand-in run in
// a child process of its own (so its bookkeeping never counts), and the peak
// resident set of this process, reset before the part that is measured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quor::bench {

struct StandInChild {
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
};

// Forks a child that runs `startServer` (returning the port it listens on),
// reports the port and serves until StopStandIn.
template <typename StartServer>
StandInChild StartStandIn(StartServer startServer) {
  int portPipe[2];
  int control[2];
  if (pipe(portPipe) != 0 || pipe(control) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(control[1]);
    // The server lives in this frame until the parent closes the control pipe.
    startServer([&](std::uint16_t port) {
      const std::string text = std::to_string(port) + "\n";
      if (write(portPipe[1], text.data(), text.size()) < 0) std::_Exit(1);
      char byte;
      while (read(control[0], &byte, 1) > 0) {
      }
      std::_Exit(0);
    });
    std::_Exit(1);
  }
  close(portPipe[1]);
  close(control[0]);
  char text[16] = {};
  const ssize_t got = read(portPipe[0], text, sizeof text - 1);
  close(portPipe[0]);
  if (got <= 0) throw std::runtime_error("the stand-in did not start");
  return {pid, control[1], static_cast<std::uint16_t>(std::atoi(text))};
}

inline void StopStandIn(const StandInChild& child) {
  close(child.control);
  waitpid(child.pid, nullptr, 0);
}

inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

inline void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace quor::bench
