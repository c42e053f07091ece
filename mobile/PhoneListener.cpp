/*
 * Opens the phone back end's listening socket and hands out accepted connections. A socket handed
 * over at start for this port and address wins; otherwise a named address binds its first resolved
 * entry, and an empty one binds an IPv6 wildcard socket with IPV6_V6ONLY cleared, falling back to
 * IPv4 when IPv6 is unavailable. Accept polls the listener together with an eventfd that Stop
 * writes to from any thread. Each accepted peer comes with its address as text, IPv4-mapped peers
 * shown as dotted IPv4.
 */
#include "mobile/PhoneListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/service/SystemdSockets.h"

namespace quor::mobile {
namespace {

// Connections the kernel keeps queued until Accept takes them.
constexpr int kListenBacklog = 64;

// Reads errno when it throws, so it must follow the failing call directly, before anything else
// can change errno.
[[noreturn]] void ThrowListenError(const std::string& what, std::uint16_t port) {
  throw std::system_error(errno, std::generic_category(), what + " port " + std::to_string(port));
}

ScopedFd BindAnyAddress(std::uint16_t port) {
  const int one = 1;
  // Cleared IPV6_V6ONLY lets the one IPv6 socket take IPv4 peers as mapped addresses.
  const int zero = 0;
  ScopedFd socket6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket6.Valid()) {
    ::setsockopt(socket6.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(socket6.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    // A bound dual-stack socket is returned at once; IPv4 is not tried.
    if (::bind(socket6.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return socket6;
    }
    // A port in use or forbidden stays so for IPv4; a machine whose IPv6 is
    // switched off still takes the IPv4 socket below.
    if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) ThrowListenError("cannot bind", port);
  } else if (errno != EAFNOSUPPORT) {
    ThrowListenError("cannot open a socket for", port);
  }
  // Reached only when the IPv6 socket could not be made for lack of IPv6 support, or its bind
  // failed with EADDRNOTAVAIL or EAFNOSUPPORT.
  ScopedFd socket4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket4.Valid()) ThrowListenError("cannot open a socket for", port);
  ::setsockopt(socket4.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket4.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ThrowListenError("cannot bind", port);
  }
  return socket4;
}

ScopedFd BindAddress(std::uint16_t port, const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo reports through its status, not errno, so the error carries EINVAL and the
  // gai_strerror text.
  if (const int status = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found)) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "listen address " + address + ": " + ::gai_strerror(status));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // Only the first resolved entry is tried: a name giving both an IPv6 and an IPv4 address binds
  // whichever getaddrinfo lists first.
  ScopedFd socket(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) ThrowListenError("cannot open a socket for", port);
  const int one = 1;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(socket.Get(), found->ai_addr, found->ai_addrlen) != 0) {
    ThrowListenError("cannot bind " + address, port);
  }
  return socket;
}

ScopedFd OpenListener(std::uint16_t port, const std::string& address) {
  if (const std::optional<int> handed = service::TakeInheritedListener(port, address)) {
    ::fcntl(*handed, F_SETFD, FD_CLOEXEC);
    return ScopedFd(*handed);
  }
  return address.empty() ? BindAnyAddress(port) : BindAddress(port, address);
}

}  // namespace

// The length is checked against the family's structure before the cast; too short or any other
// family gives an empty text.
std::string PeerAddressText(const void* address, unsigned length) {
  char text[INET6_ADDRSTRLEN] = {};
  const auto* generic = static_cast<const sockaddr*>(address);
  if (generic->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = static_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
  }
  if (generic->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = static_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
  }
  return "";
}

PhoneListener::PhoneListener(std::uint16_t port, const std::string& address)
    : listen_(OpenListener(port, address)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (::listen(listen_.Get(), kListenBacklog) != 0) ThrowListenError("cannot listen on", port);
  if (!wake_.Valid()) ThrowListenError("cannot make a wake-up event for", port);
}

std::optional<AcceptedPhone> PhoneListener::Accept() {
  for (;;) {
    // Waits without a timeout; the eventfd is never read, so once Stop wrote it every later Accept
    // also returns nothing at once.
    pollfd fds[2] = {{listen_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than an interrupt ends accepting just as Stop does.
      return std::nullopt;
    }
    if (fds[1].revents != 0) return std::nullopt;
    // A wake-up without POLLIN, such as an error flag alone, just waits again.
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ScopedFd socket(
        ::accept4(listen_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    // A connection reset before it was taken, or descriptors running out for a
    // moment, costs that connection only.
    if (!socket.Valid()) {
      // On resource exhaustion the loop sleeps 100 ms, since the waiting connection keeps the
      // listener readable and would otherwise spin; other errors retry at once.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 100);
      }
      continue;
    }
    return AcceptedPhone{std::move(socket), PeerAddressText(&peer, length)};
  }
}

std::uint16_t PhoneListener::Port() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  // Read back from the socket, so port 0 yields the port the kernel chose; a failed query or
  // unknown family gives 0.
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  return 0;
}

void PhoneListener::Stop() {
  const std::uint64_t one = 1;
  // Adds 1 to the eventfd counter; the result is not needed, since a failed write leaves the
  // counter already nonzero.
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

}  // namespace quor::mobile
