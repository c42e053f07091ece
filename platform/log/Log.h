// The server's one logger. Every subsystem writes its lines here, naming itself, with a
// level; a line goes to standard error, which systemd keeps in the journal. Under systemd
// (JOURNAL_STREAM names our standard error) each line carries the "<N>" priority prefix the
// journal reads, so `journalctl -p warning` works; on a terminal the level is a word instead.
#pragma once

#include <string_view>

namespace quor::log {

// syslog priorities, as the journal numbers them.
enum class Level { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// Writes one line "subsystem: text". Thread-safe; lines of two threads never mix. Lines above
// the threshold (QUOR_LOG_LEVEL: error, warning, notice, info or debug; info by default) are
// dropped.
void Write(Level level, std::string_view subsystem, std::string_view text);

inline void Error(std::string_view subsystem, std::string_view text) {
  Write(Level::kError, subsystem, text);
}
inline void Warning(std::string_view subsystem, std::string_view text) {
  Write(Level::kWarning, subsystem, text);
}
inline void Notice(std::string_view subsystem, std::string_view text) {
  Write(Level::kNotice, subsystem, text);
}
inline void Info(std::string_view subsystem, std::string_view text) {
  Write(Level::kInfo, subsystem, text);
}
inline void Debug(std::string_view subsystem, std::string_view text) {
  Write(Level::kDebug, subsystem, text);
}

}  // namespace quor::log
