#include "platform/log/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quor::log {
namespace {

// True when standard error is the stream systemd set up for this service: JOURNAL_STREAM
// holds "device:inode" of it. A child that inherited the variable but writes elsewhere
// (a pipe of a test, a terminal) gets plain lines.
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat info {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) &&
         inode == static_cast<unsigned long long>(info.st_ino);
}

Level ThresholdFromEnvironment() {
  const char* name = std::getenv("QUOR_LOG_LEVEL");
  if (name == nullptr) return Level::kInfo;
  const std::string value(name);
  if (value == "error") return Level::kError;
  if (value == "warning") return Level::kWarning;
  if (value == "notice") return Level::kNotice;
  if (value == "debug") return Level::kDebug;
  return Level::kInfo;
}

const char* Word(Level level) {
  switch (level) {
    case Level::kError:
      return "error: ";
    case Level::kWarning:
      return "warning: ";
    case Level::kNotice:
      return "";
    case Level::kInfo:
      return "";
    case Level::kDebug:
      return "debug: ";
  }
  return "";
}

struct Sink {
  bool journal = StderrIsJournal();
  Level threshold = ThresholdFromEnvironment();
  std::mutex mutex;
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void Write(Level level, std::string_view subsystem, std::string_view text) {
  Sink& sink = TheSink();
  if (static_cast<int>(level) > static_cast<int>(sink.threshold)) return;
  std::string line;
  line.reserve(subsystem.size() + text.size() + 16);
  if (sink.journal) {
    line += '<';
    line += static_cast<char>('0' + static_cast<int>(level));
    line += '>';
  }
  line += subsystem;
  line += ": ";
  if (!sink.journal) line += Word(level);
  // One record per line: an embedded line break would start a line without our prefix.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(sink.mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quor::log
