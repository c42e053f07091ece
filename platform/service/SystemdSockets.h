// The two conversations a unit's process has with systemd: the listening
// sockets systemd (or a parent acting like it) hands over at start, and the
// readiness, status and watchdog messages sent back. Both go through
// libsystemd; outside systemd they find nothing to take and nobody to tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor::service {

// A listening TCP socket handed to this process (LISTEN_FDS for this pid)
// whose local port is `port` and, when `address` is not empty, whose local
// address is that one. Each socket is given out once; the caller owns it.
// Port 0 never matches: it asks for a fresh port.
std::optional<int> TakeInheritedListener(std::uint16_t port, const std::string& address = {});

// "READY=1", "STATUS=...", "WATCHDOG=1", "RELOADING=1", "STOPPING=1": sent to
// $NOTIFY_SOCKET when there is one; false when there is none or it failed.
bool NotifySystemd(const std::string& state);

// The watchdog interval systemd asks this process to keep (WATCHDOG_USEC for
// this pid), in microseconds; nothing when no watchdog is set.
std::optional<std::uint64_t> WatchdogMicroseconds();

}  // namespace quor::service
