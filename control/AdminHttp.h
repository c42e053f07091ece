// The HTTP listener of AdminListen: /metrics in Prometheus's text format for
// a scraper, and the status page at / for a browser. Read-only; a listener on any address but
// loopback answers only requests that carry AdminToken ("Authorization: Bearer TOKEN"), and without
// a token it is not opened at all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace quor::control {

class ControlRequests;

struct AdminAddress {
  std::string host;  // an IPv4 or IPv6 literal
  std::uint16_t port = 0;
};

// "127.0.0.1:9211", "[::1]:9211", ":9211" (every address); nothing when the
// text is none of these.
std::optional<AdminAddress> ParseAdminListen(const std::string& text);

class AdminHttp {
 public:
  // Listens on the calling thread's event loop (a Qt thread). Throws
  // std::runtime_error when the address cannot be used or needs a token.
  AdminHttp(const AdminAddress& address, std::string token, ControlRequests& requests);
  ~AdminHttp();
  AdminHttp(const AdminHttp&) = delete;
  AdminHttp& operator=(const AdminHttp&) = delete;

  std::uint16_t Port() const { return port_; }

  // The answer to one request head (request line and headers), for tests.
  std::string Respond(const std::string& head);

 private:
  struct Client;
  void Accept();
  void Read(int socket);
  void Drop(int socket);

  std::string token_;
  ControlRequests& requests_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  std::map<int, std::unique_ptr<Client>> clients_;
};

}  // namespace quor::control
