/*
 * Runs two loops over non-blocking descriptors. SendWhole sends until every byte is out, waiting
 * on poll whenever the socket is full. ReadReady receives into a string until the socket runs dry
 * or the string passes its limit.
 */
#include "control/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace quor::control {

bool SendWhole(int socket, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote =
        ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{socket, POLLOUT, 0};
      // Each wait for room lasts at most 2000 ms; a timeout or a poll error gives false.
      if (::poll(&ready, 1, 2000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ReadReady(int socket, std::string& into, std::size_t limit) {
  char buffer[2048];
  while (into.size() <= limit) {
    const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

}  // namespace quor::control
