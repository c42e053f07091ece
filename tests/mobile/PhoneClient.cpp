/*
 * A scripted phone that talks to the phone server over real TCP. The constructor binds the socket
 * to a chosen loopback address before connecting, so the server sees that address as the phone's.
 * Each send is appended to `sent_`, and the destructor can save it as a fuzzer seed. Reads go
 * through `Receive`, which waits at most `kPhoneWait` and adds what arrives to `pending_`.
 * `ReadLine`, `ReadToEnd` and `ClosedByServer` all take their data from that one buffer, so bytes
 * left after a line are kept for the next read.
 */
#include "tests/mobile/PhoneClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quor::mobile::testing {
namespace {

// Parses dotted IPv4 text into an address with the port in network byte order; any other text
// throws. The constructor passes port 0 for the local side, so the system picks the source port.
sockaddr_in LoopbackAddress(const std::string& text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + text);
  }
  return address;
}

}  // namespace

PhoneClient::PhoneClient(std::uint16_t port, const std::string& localAddress) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const sockaddr_in local = LoopbackAddress(localAddress, 0);
  const sockaddr_in server = LoopbackAddress("127.0.0.1", port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    // errno is saved before `close`, because `close` may change it.
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("phone cannot connect to port " + std::to_string(port) + ": " +
                             reason);
  }
}

PhoneClient::~PhoneClient() {
  ::close(fd_);
  // With QUOR_PHONE_TAGS_CORPUS set, every session the tests play is kept as a
  // seed of the tag reader's fuzzer (named by its bytes, so runs agree).
  const char* corpus = std::getenv("QUOR_PHONE_TAGS_CORPUS");
  // No seed is written when the variable is unset, nothing was sent, or the session is over 16
  // KiB.
  if (corpus == nullptr || sent_.empty() || sent_.size() > 16 * 1024) return;
  const std::size_t name = std::hash<std::string>{}(sent_);
  std::ofstream(std::filesystem::path(corpus) / std::to_string(name), std::ios::binary) << sent_;
}

// Records the bytes even when the socket will not take them all. `MSG_NOSIGNAL` turns a write to a
// closed peer into an error return instead of SIGPIPE.
void PhoneClient::Send(std::string_view bytes) {
  sent_.append(bytes);
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A send cut short by a signal is tried again. A partial send drops the part already sent and
    // loops on the rest.
    if (sent < 0 && errno == EINTR) continue;
    // The server may have closed on purpose; what it answered is read later.
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void PhoneClient::SendLine(std::string_view line) {
  Send(std::string(line) + "\r\n");
}

// Example: a 5-byte body goes out as "5\r\n" followed by the five raw bytes, with no line end
// after them.
void PhoneClient::SendBody(std::string_view bytes) {
  SendLine(std::to_string(bytes.size()));
  Send(bytes);
}

void PhoneClient::CloseWrite() {
  ::shutdown(fd_, SHUT_WR);
}

// Waits up to `kPhoneWait` (20000 ms) for data. A timeout or a poll error counts as a test
// failure, while a close (recv 0) or a recv error just returns false.
bool PhoneClient::Receive() {
  pollfd wait{fd_, POLLIN, 0};
  const int ready =
      ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kPhoneWait).count()));
  if (ready <= 0) {
    ADD_FAILURE() << "the server sent nothing within " << kPhoneWait.count() << " s";
    return false;
  }
  char chunk[65536];
  const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
  if (received <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(received));
  return true;
}

std::optional<std::string> PhoneClient::ReadLine() {
  for (;;) {
    // Only LF ends a line. For example, pending "<Success>\r\nXY" gives "<Success>" and keeps "XY"
    // for the next read.
    const std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!Receive()) {
      // Leftover bytes without an LF at the close count as a broken line.
      EXPECT_TRUE(pending_.empty()) << "connection ended inside a line: " << pending_;
      return std::nullopt;
    }
  }
}

// Reads until the server closes. A connection that stays open ends after one `kPhoneWait` timeout,
// which is also recorded as a failure. The buffer is emptied and returned.
std::string PhoneClient::ReadToEnd() {
  while (Receive()) {
  }
  return std::exchange(pending_, std::string());
}

// Buffered data counts as heard. Otherwise the poll is readable both when new data arrives and
// when the server closes.
bool PhoneClient::HeardWithin(std::chrono::milliseconds wait) {
  if (!pending_.empty()) return true;
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
}

// True only when nothing was buffered and nothing more came before the close.
bool PhoneClient::ClosedByServer() {
  return ReadToEnd().empty();
}

// The login is four lines, the last being version "1.0". If the server closes without a line, the
// answer is "(closed)".
std::string PhoneClient::Login(const std::string& loginId, const std::string& userName) {
  SendLine("<ConnectOK>");
  SendLine(loginId);
  SendLine(userName);
  SendLine("1.0");
  return ReadLine().value_or("(closed)");
}

}  // namespace quor::mobile::testing
