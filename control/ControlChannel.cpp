/*
 * Serves the control socket. The constructor refuses a path that a live server still answers on
 * and replaces a stale socket file. It binds with every permission bit masked, hands the file to
 * the configured group, sets mode 0660, then listens. Each readiness of the listener runs Accept,
 * which checks the peer's credentials and the connection limit and keeps each admitted socket in
 * clients_, with its own read notifier and pending text. Read cuts complete lines out of that text
 * and sends back ControlRequests' answer to each. Drop and the destructor tear down in a fixed
 * order: notifier, then entry, then descriptor.
 */
#include "control/ControlChannel.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "control/ControlRequests.h"
#include "control/SocketIo.h"
#include "platform/lock/NamedMutex.h"
#include "platform/log/Log.h"

namespace quor::control {
namespace {

// Longest unfinished line a client may hold; Read drops a connection whose pending text is still
// longer after every complete line has been taken out.
constexpr std::size_t kLineLimit = 4096;
// At most this many admitted connections at once; a further allowed peer gets a refusal line and
// is closed.
constexpr std::size_t kClientLimit = 16;

// Reads errno when called, so a caller that closed something in between must put the saved error
// back into errno first.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must fit together with its terminating zero: with a 108-byte sun_path a 107-character
  // path is the longest taken, and a longer one fails with ENAMETOOLONG rather than being cut
  // short.
  if (text.size() >= sizeof(address.sun_path)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "control socket " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A socket file left by a server that died is taken over; one that answers
// belongs to a running server.
bool SomeoneListens(const sockaddr_un& address) {
  // A probe socket that cannot be made counts as nobody listening, so the constructor goes on to
  // unlink and bind.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return answered;
}

// An empty name or a failed lookup gives -1 as gid_t, which PeerAllowed treats as no group and the
// constructor as no chown.
gid_t GroupNamed(const std::string& name) {
  if (name.empty()) return static_cast<gid_t>(-1);
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return static_cast<gid_t>(-1);
  }
  return found->gr_gid;
}

}  // namespace

struct ControlChannel::Client {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string pending;
};

std::filesystem::path ControlSocketPath(const std::string& serviceName) {
  return lock::RuntimeFolder() / (serviceName + ".ctl");
}

// Root and the server's effective user pass at once; anyone else needs the group, matched first by
// the peer's primary gid, then by the user's group list looked up through the account name. An
// unknown uid or a failed lookup refuses.
bool PeerAllowed(uid_t uid, gid_t gid, gid_t groupId) {
  if (uid == 0 || uid == ::geteuid()) return true;
  if (groupId == static_cast<gid_t>(-1)) return false;
  if (gid == groupId) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  // getgrouplist fails when 64 slots are too few and sets count to the number it needs; the vector
  // is grown once to that size and read again.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) return false;
  }
  // Shrinks to the entries actually filled, which may be fewer than 64.
  groups.resize(static_cast<std::size_t>(count));
  for (gid_t member : groups) {
    if (member == groupId) return true;
  }
  return false;
}

ControlChannel::ControlChannel(std::filesystem::path path, ControlRequests& requests,
                               const std::string& group)
    : path_(std::move(path)), requests_(requests), groupId_(GroupNamed(group)) {
  std::error_code ignored;
  // A parent folder that cannot be made is not reported here; bind then fails and throws its own
  // error.
  std::filesystem::create_directories(path_.parent_path(), ignored);
  const sockaddr_un address = AddressOf(path_);
  // Only a file that accepts a connect is refused; a leftover from a dead server refuses the probe
  // and is unlinked below.
  if (SomeoneListens(address)) {
    throw std::system_error(EADDRINUSE, std::generic_category(),
                            "control socket " + path_.string() + " is served by another process");
  }
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) ThrowErrno("control socket");
  // Made with no access at all, then opened to the group once it has its
  // owner, so no one outside slips in between.
  const mode_t previous = ::umask(0777);
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // bind's errno is saved before umask and close run, so the thrown error is bind's own.
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0) {
    ::close(listener_);
    errno = bindError;
    ThrowErrno("control socket " + path_.string());
  }
  // A failed chown only logs a warning: the socket stays usable by root and the owner, and Accept
  // still checks each peer.
  if (groupId_ != static_cast<gid_t>(-1) && ::chown(path_.c_str(), -1, groupId_) != 0) {
    log::Warning("control", "control socket " + path_.string() +
                                " left in its owner's group: " + std::strerror(errno));
  }
  // The mode is widened only after the group change; on failure the half-made socket file is
  // removed as well as the listener closed.
  if (::chmod(path_.c_str(), 0660) != 0 || ::listen(listener_, 8) != 0) {
    const int error = errno;
    ::close(listener_);
    ::unlink(path_.c_str());
    errno = error;
    ThrowErrno("control socket " + path_.string());
  }
  // The listener is non-blocking, so each activation can let Accept drain every waiting connection
  // until accept4 fails.
  acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
  QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
  log::Notice("control", "control socket " + path_.string() + " ready");
}

ControlChannel::~ControlChannel() {
  while (!clients_.empty()) Drop(clients_.begin()->first);
  acceptNotifier_.reset();
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

void ControlChannel::Accept() {
  for (;;) {
    // Accepted sockets are non-blocking, which ReadReady relies on to stop at EAGAIN instead of
    // waiting for more bytes.
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return;  // nothing more waiting (or a peer gone before it was taken)
    ucred peer{};
    socklen_t size = sizeof(peer);
    // A failed getsockopt is refused exactly like a peer whose credentials do not pass.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        !PeerAllowed(peer.uid, peer.gid, groupId_)) {
      log::Warning("control", "control socket refused uid " + std::to_string(peer.uid) + " (pid " +
                                  std::to_string(peer.pid) + ")");
      SendWhole(socket, "{\"ok\":false,\"error\":\"permission denied\"}\n");
      ::close(socket);
      continue;
    }
    // Counted only for allowed peers: with 16 clients open, the 17th gets the refusal line, is
    // closed and never enters clients_.
    if (clients_.size() >= kClientLimit) {
      SendWhole(socket, "{\"ok\":false,\"error\":\"too many control connections\"}\n");
      ::close(socket);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    // The lambda captures the descriptor, not the Client, so Read looks the entry up again and
    // ignores a signal for a socket already dropped.
    QObject::connect(client->notifier.get(), &QSocketNotifier::activated,
                     [this, socket] { Read(socket); });
    clients_[socket] = std::move(client);
  }
}

void ControlChannel::Read(int socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  Client& client = *found->second;
  // True means the socket has nothing more for now; false means end of stream or a receive error.
  if (!ReadReady(socket, client.pending, kLineLimit)) {
    Drop(socket);  // the client closed, or the connection failed
    return;
  }
  // The lines are taken out first: answering may run the event loop (a
  // switch's side effects), during which this client may go.
  std::vector<std::string> lines;
  // Each newline-ended piece is one request: pending "status\r\nsess" yields "status" and leaves
  // "sess" waiting for the rest.
  for (std::size_t end; (end = client.pending.find('\n')) != std::string::npos;) {
    std::string line = client.pending.substr(0, end);
    client.pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Checked after complete lines are removed, so only an unfinished line longer than kLineLimit
  // ends the connection.
  if (client.pending.size() > kLineLimit) {
    Drop(socket);
    return;
  }
  for (const std::string& line : lines) {
    const std::string answer = requests_.Answer(line) + "\n";
    // Answer may have run the event loop and dropped this client, so the socket must still be in
    // clients_ before anything is written.
    if (clients_.find(socket) == clients_.end()) return;
    // A peer that fails, or does not read for two seconds, loses its connection together with any
    // lines still waiting for answers.
    if (!SendWhole(socket, answer)) {
      Drop(socket);
      return;
    }
  }
}

void ControlChannel::Drop(int socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  // The notifier goes before its descriptor.
  found->second->notifier.reset();
  // Erasing frees the Client and its pending text; close follows, so clients_ never holds a closed
  // descriptor.
  clients_.erase(found);
  ::close(socket);
}

}  // namespace quor::control
