/*
 * Serves a small read-only HTTP endpoint from the Qt event loop. The constructor binds a
 * nonblocking listener and watches it with a socket notifier. Accept takes pending connections
 * into clients_, each with its own notifier, and Read gathers that client's request head until the
 * blank line. Read then answers through Respond, and Drop closes the socket, so each connection
 * serves one request. Respond allows only GET and HEAD, checks a bearer token when one is set, and
 * routes /metrics, / and /status to output from ControlRequests.
 */
#include "control/AdminHttp.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "control/ControlRequests.h"
#include "control/SocketIo.h"
#include "control/StatusPage.h"
#include "platform/log/Log.h"

namespace quor::control {
namespace {

// A head that grows past this is answered with 431; the same limit is passed to ReadReady.
constexpr std::size_t kHeadLimit = 8192;
// Connections accepted while this many are open are closed at once without a reply.
constexpr std::size_t kHttpClientLimit = 16;

std::string Reply(const std::string& status, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

bool IsLoopback(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1";
}

// The value of a header, matched without regard to case; empty when absent.
std::string Header(const std::string& head, const std::string& name) {
  // Starts after the request line, so that line is never taken as a header. The name matches only
  // when the colon follows it directly, so "Authorization-X:" does not match "Authorization". Only
  // leading spaces of the value are removed.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    at = end;
  }
  return {};
}

// Compared in full whatever the first difference, so timing tells nothing.
bool SameToken(const std::string& given, const std::string& expected) {
  // A length mismatch already sets a bit, yet the loop still covers the whole given string. It
  // indexes expected modulo its length so it never reads past it. An empty expected token never
  // matches.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |=
        static_cast<unsigned char>(given[i]) ^
        static_cast<unsigned char>(expected[i % std::max<std::size_t>(1, expected.size())]);
  }
  return difference == 0 && !expected.empty();
}

}  // namespace

std::optional<AdminAddress> ParseAdminListen(const std::string& text) {
  // Splits at the last colon: "[::1]:8080" gives host "[::1]", stripped below, and port 8080. An
  // unbracketed "::1" splits into ":" and "1" and fails the address check.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  // Five digits at most keeps stoul from throwing; "99999" passes here and is refused next.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(portText);
  if (port > 65535) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // ":9000" binds every IPv4 interface.
  if (host.empty()) host = "0.0.0.0";
  // in6_addr is large enough for either family; the parse only proves the text is an address.
  in6_addr probe{};
  if (::inet_pton(AF_INET, host.c_str(), &probe) != 1 &&
      ::inet_pton(AF_INET6, host.c_str(), &probe) != 1) {
    return std::nullopt;
  }
  return AdminAddress{host, static_cast<std::uint16_t>(port)};
}

struct AdminHttp::Client {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string head;
};

AdminHttp::AdminHttp(const AdminAddress& address, std::string token, ControlRequests& requests)
    : token_(std::move(token)), requests_(requests) {
  // A listener reachable from other hosts needs a token; a loopback one without a token answers
  // anyone on the machine.
  if (!IsLoopback(address.host) && token_.empty()) {
    throw std::runtime_error("AdminListen " + address.host +
                             " is not loopback and AdminToken is empty");
  }
  sockaddr_storage storage{};
  socklen_t size = 0;
  // After ParseAdminListen, a colon appears only in an IPv6 literal.
  const bool v6 = address.host.find(':') != std::string::npos;
  if (v6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(address.port);
    ::inet_pton(AF_INET6, address.host.c_str(), &in->sin6_addr);
    size = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    ::inet_pton(AF_INET, address.host.c_str(), &in->sin_addr);
    size = sizeof(sockaddr_in);
  }
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&storage), size) != 0 ||
      ::listen(listener_, 16) != 0) {
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("AdminListen " + address.host + ":" + std::to_string(address.port) +
                             ": " + reason);
  }
  // The bound port is read back, so port 0 in the setting becomes the port the kernel chose, which
  // is the one logged and kept.
  sockaddr_storage bound{};
  socklen_t boundSize = sizeof(bound);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &boundSize);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
  QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
  log::Notice("control", "admin listener on " + address.host + " port " + std::to_string(port_));
}

AdminHttp::~AdminHttp() {
  while (!clients_.empty()) Drop(clients_.begin()->first);
  acceptNotifier_.reset();
  if (listener_ >= 0) ::close(listener_);
}

std::string AdminHttp::Respond(const std::string& head) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const std::size_t space = requestLine.find(' ');
  const std::string method = requestLine.substr(0, space);
  std::string target =
      space == std::string::npos
          ? ""
          : requestLine.substr(space + 1, requestLine.find(' ', space + 1) - space - 1);
  if (method != "GET" && method != "HEAD") {
    return Reply("405 Method Not Allowed", "text/plain; charset=utf-8", "read-only\n");
  }
  if (!token_.empty()) {
    const std::string authorization = Header(head, "Authorization");
    const std::string prefix = "Bearer ";
    if (authorization.rfind(prefix, 0) != 0 ||
        !SameToken(authorization.substr(prefix.size()), token_)) {
      return Reply("401 Unauthorized", "text/plain; charset=utf-8", "token required\n");
    }
  }
  // Answered as GET with the body cut after the blank line, so the headers, Content-Length
  // included, match the GET reply. Dropping the four letters of "HEAD" keeps the space: "HEAD
  // /status" becomes "GET /status".
  if (method == "HEAD") {
    std::string answer = Respond("GET" + head.substr(4));
    answer.erase(answer.find("\r\n\r\n") + 4);
    return answer;
  }
  // Targets are compared whole, so "/metrics?x=1" gets 404.
  if (target == "/metrics") {
    return Reply("200 OK", "text/plain; version=0.0.4; charset=utf-8", requests_.MetricsText());
  }
  if (target == "/" || target == "/status") {
    return Reply("200 OK", "text/html; charset=utf-8", StatusPageHtml(requests_));
  }
  return Reply("404 Not Found", "text/plain; charset=utf-8", "not found\n");
}

void AdminHttp::Accept() {
  // Repeats until accept4 fails, as it does on the nonblocking listener once nothing is pending,
  // so one notification takes every waiting connection.
  for (;;) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return;
    if (clients_.size() >= kHttpClientLimit) {
      ::close(socket);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    QObject::connect(client->notifier.get(), &QSocketNotifier::activated,
                     [this, socket] { Read(socket); });
    clients_[socket] = std::move(client);
  }
}

void AdminHttp::Read(int socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  Client& client = *found->second;
  // When ReadReady returns false, the connection is closed without any reply.
  if (!ReadReady(socket, client.head, kHeadLimit)) {
    Drop(socket);
    return;
  }
  if (client.head.size() > kHeadLimit) {
    SendWhole(socket, Reply("431 Request Header Fields Too Large", "text/plain", ""));
    Drop(socket);
    return;
  }
  // Without the blank line the client stays open for more data. The head given to Respond keeps
  // the CRLF that ends the last header.
  const std::size_t end = client.head.find("\r\n\r\n");
  if (end == std::string::npos) return;
  const std::string answer = Respond(client.head.substr(0, end + 2));
  // The socket is closed after the reply whatever SendWhole managed to send.
  SendWhole(socket, answer);
  Drop(socket);
}

void AdminHttp::Drop(int socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  // The notifier goes before the descriptor closes, so it never watches a closed or reused number.
  found->second->notifier.reset();
  clients_.erase(found);
  ::close(socket);
}

}  // namespace quor::control
