/*
 * The listening sockets systemd passes in are gathered once into a list that lasts for the whole
 * process. TakeInheritedListener takes the first socket matching the port and address out of that
 * list under its mutex. Sockets nobody asks for stay in the list. The notify and watchdog calls
 * are thin wrappers over libsystemd.
 */
#include "platform/service/SystemdSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace quor::service {
namespace {

struct Handed {
  std::mutex mutex;
  std::vector<int> fds;  // not yet taken
};

// Read once: sd_listen_fds clears the variables so children do not take the
// sockets for theirs.
Handed& HandedSockets() {
  // The lambda runs once, even when first callers race. The state is kept on the heap and never
  // destroyed, so it stays valid until the process ends.
  static Handed* handed = [] {
    auto* state = new Handed;
    const int count = ::sd_listen_fds(/*unset_environment=*/1);
    // A count of zero (no sockets) or below (an error) leaves the list empty. Descriptors start at
    // SD_LISTEN_FDS_START, so a count of 2 gives 3 and 4.
    for (int i = 0; i < count; ++i) state->fds.push_back(SD_LISTEN_FDS_START + i);
    return state;
  }();
  return *handed;
}

// The local address as text, IPv4-mapped IPv6 addresses as IPv4.
std::string LocalAddressText(const sockaddr_storage& local) {
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(local).sin_addr, text, sizeof text);
  } else if (local.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(local);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  // For any other family the text stays empty, which never equals a non-empty address.
  return text;
}

bool Matches(int fd, std::uint16_t port, const std::string& address) {
  if (::sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, /*listening=*/1, port) <= 0) return false;
  if (address.empty()) return true;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  return LocalAddressText(local) == address;
}

}  // namespace

std::optional<int> TakeInheritedListener(std::uint16_t port, const std::string& address) {
  if (port == 0) return std::nullopt;
  Handed& handed = HandedSockets();
  std::lock_guard lock(handed.mutex);
  for (auto it = handed.fds.begin(); it != handed.fds.end(); ++it) {
    if (!Matches(*it, port, address)) continue;
    const int fd = *it;
    // The socket is removed before it is returned, so a second request for the same port gets
    // nothing.
    handed.fds.erase(it);
    return fd;
  }
  return std::nullopt;
}

bool NotifySystemd(const std::string& state) {
  // libsystemd returns 0 when there is no NOTIFY_SOCKET and a negative value on failure; both give
  // false.
  return ::sd_notify(/*unset_environment=*/0, state.c_str()) > 0;
}

std::optional<std::uint64_t> WatchdogMicroseconds() {
  std::uint64_t usec = 0;
  // 0 (no watchdog for this pid) and a negative error both give nullopt.
  if (::sd_watchdog_enabled(/*unset_environment=*/0, &usec) <= 0) return std::nullopt;
  return usec;
}

}  // namespace quor::service
