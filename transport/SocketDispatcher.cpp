/*
 * Listens on one port and accepts TCP connections on a dedicated accept thread, then hands each
 * connection to a parked connection thread or to a newly created one. The settings, the listen
 * address, the thread lists and the serving and closing counters are shared under mutex_ between
 * that thread, the connection threads and callers. A connection thread that finishes moves from
 * threads_ to ended_ in ThreadEnded and wakes the accept thread, which destroys it in ReapEnded.
 * Open must come before Close. Close stops the connection threads before the accept thread, then
 * discards whatever has ended.
 */
#include "transport/SocketDispatcher.h"

#include "platform/metrics/Metrics.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/service/SystemdSockets.h"
#include "transport/SocketAddress.h"
#include "transport/TransportLog.h"

namespace quor::transport {
namespace {

// A backlog of 5 makes Linux drop the SYNs of a burst of clients (say, every
// desk reconnecting after a restart), costing each a second or more of
// retransmission; the kernel's own limit costs nothing.
constexpr int kListenBacklog = SOMAXCONN;

// Shared by every dispatcher in the process, so ids stay unique across ports; it is atomic because
// each dispatcher's accept thread increments it.
std::atomic<std::uint64_t> nextConnectionId{1};

// A client whose machine vanishes (power cut, cable pulled) sends no FIN; the
// keepalive probes notice it within about three minutes, idle timeout or not.
constexpr int kKeepAliveIdleSeconds = 120;
// After 120 s of silence, six probes 10 s apart give up after 180 s in all.
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;

// Request and reply blocks go out without Nagle's delay. None of the results is checked, so a
// socket that rejects an option is still served with the system defaults.
void ConfigureAcceptedSocket(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds,
               sizeof kKeepAliveIdleSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
               sizeof kKeepAliveIntervalSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

}  // namespace

TSocketDispatcher::TSocketDispatcher(std::shared_ptr<TransportContext> context)
    : context_(std::move(context)) {}

// Close joins every thread that refers to this object before the members go away.
TSocketDispatcher::~TSocketDispatcher() {
  Close();
}

// The port and listen address take effect at the next Open. Accepted and MakeConnectionThread read
// settings_ for each new connection, so those limits apply at once.
void TSocketDispatcher::LoadPortSettings(int portNumber, const registry::Registry& store) {
  SetSettings(transport::LoadPortSettings(portNumber, store));
}

void TSocketDispatcher::SavePortSettings(registry::Registry& store) const {
  const PortSettings settings = Settings();
  transport::SavePortSettings(settings, store);
  SaveListenAddress(settings.port, ListenAddress(), store);
}

std::string TSocketDispatcher::ListenAddress() const {
  std::lock_guard lock(mutex_);
  return listenAddress_;
}

void TSocketDispatcher::SetListenAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  listenAddress_ = address;
}

PortSettings TSocketDispatcher::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void TSocketDispatcher::SetSettings(const PortSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void TSocketDispatcher::Open() {
  // Calling Open again on an active dispatcher does nothing.
  if (Active()) return;
  const PortSettings settings = Settings();
  if (settings.port < 0 || settings.port > 65535) {
    throw PortOpenError(settings.port, "port number out of range");
  }
  if (settings.timeout != EffectiveTimeout(settings.timeout)) {
    LogTransport("port " + std::to_string(settings.port) + ": timeout of " +
                 std::to_string(settings.timeout) + " minutes used as " +
                 std::to_string(EffectiveTimeout(settings.timeout)));
  }
  try {
    const std::string configured = ListenAddress();
    const std::string& address = configured.empty() ? context_->bindAddress : configured;
    const auto port = static_cast<std::uint16_t>(settings.port);
    // A socket systemd (or a test) opened for this port is used as it is, so
    // the port never is free for somebody else between two owners.
    if (const std::optional<int> handed = service::TakeInheritedListener(port, address)) {
      ::fcntl(*handed, F_SETFD, FD_CLOEXEC);
      listeners_.clear();
      listeners_.emplace_back(*handed);
    } else {
      // May return several sockets; AcceptLoop polls each of them.
      listeners_ = ListenOn(address, port, kListenBacklog);
    }
  } catch (const std::system_error& error) {
    const std::string configured = ListenAddress();
    // Without a configured address only the system's reason is given; otherwise the message names
    // the address.
    throw PortOpenError(settings.port, configured.empty()
                                           ? error.code().message()
                                           : "listen address " + configured + ": " + error.what());
  }
  // Read back from the socket, not from the settings.
  listeningPort_ = LocalPort(listeners_.front().Get());
  // A descriptor held in reserve for RefuseOnePending, which frees it when accept runs out of
  // descriptors.
  spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Must be reset before the thread starts, or a previous Close would end the new loop at once.
  stopAccept_ = false;
  refused_ = 0;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  active_ = true;
}

void TSocketDispatcher::Close() {
  if (!Active()) return;
  std::vector<std::unique_ptr<TSocketDispatcherThread>> threads;
  {
    std::lock_guard lock(mutex_);
    // From here on, Accepted drops new sockets. With threads_ emptied, ThreadEnded finds nothing
    // and leaves these threads for Close to join.
    closing_ = true;
    threads.swap(threads_);
  }
  // All threads are told to stop before any is joined, so they wind down together rather than one
  // after another.
  for (auto& thread : threads) thread->Terminate();
  // Last to first, as they were started.
  while (!threads.empty()) {
    threads.back()->Join();
    threads.pop_back();
  }
  // The accept thread is stopped only after the connection threads are joined; ThreadEnded may
  // still wake it until then.
  stopAccept_ = true;
  acceptWake_.Set();
  acceptThread_.join();
  listeners_.clear();
  spare_.Reset();
  listeningPort_ = 0;
  active_ = false;
  std::vector<std::unique_ptr<TSocketDispatcherThread>> ended;
  {
    std::lock_guard lock(mutex_);
    // These threads ended before Close took the list, and nothing reaps them once the accept
    // thread is gone.
    ended.swap(ended_);
    closing_ = false;
  }
  ended.clear();
}

void TSocketDispatcher::Nudge() {
  acceptWake_.Set();
}

bool TSocketDispatcher::Active() const {
  return active_;
}

std::uint16_t TSocketDispatcher::ListeningPort() const {
  return listeningPort_;
}

// Counts only threads that report a connection, so parked threads are left out and this can be
// lower than ThreadCount.
std::size_t TSocketDispatcher::ConnectionCount() const {
  return Connections().size();
}

std::size_t TSocketDispatcher::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::vector<ConnectionRow> TSocketDispatcher::Connections() const {
  std::lock_guard lock(mutex_);
  std::vector<ConnectionRow> rows;
  for (const auto& thread : threads_) {
    if (std::optional<ConnectionRow> row = thread->Connection()) rows.push_back(std::move(*row));
  }
  return rows;
}

// False when no current connection has that id, for example one that has already ended.
bool TSocketDispatcher::Disconnect(std::uint64_t connectionId) {
  std::lock_guard lock(mutex_);
  for (const auto& thread : threads_) {
    const std::optional<ConnectionRow> row = thread->Connection();
    if (row && row->connectionId == connectionId) {
      thread->Disconnect();
      return true;
    }
  }
  return false;
}

bool TSocketDispatcher::Post(std::uint64_t connectionId, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  for (const auto& thread : threads_) {
    const std::optional<ConnectionRow> row = thread->Connection();
    if (row && row->connectionId == connectionId) {
      thread->Post(std::move(work));
      return true;
    }
  }
  return false;
}

// Runs under mutex_ from Accepted, which is why it reads settings_ directly. The limits are
// floored at 1, so a MaxObjects of 0 becomes 1, and a timeout of 2000 minutes becomes 1439.
std::unique_ptr<TSocketDispatcherThread> TSocketDispatcher::MakeConnectionThread(UniqueFd socket,
                                                                                 ConnectionRow row,
                                                                                 bool keepInCache) {
  ThreadSettings settings;
  settings.interceptGuid = settings_.interceptGuid;
  settings.timeout = EffectiveTimeout(settings_.timeout);
  settings.registeredOnly = context_->registeredOnly.load();
  settings.frameTimeout = settings_.frameTimeout;
  settings.writeTimeout = settings_.writeTimeout;
  settings.limits.maxObjects = static_cast<std::size_t>(std::max(settings_.maxObjects, 1));
  settings.limits.maxReferences = static_cast<std::size_t>(std::max(settings_.maxReferences, 1));
  return std::make_unique<TSocketDispatcherThread>(*this, context_, std::move(settings),
                                                   keepInCache, std::move(socket), std::move(row));
}

void TSocketDispatcher::ThreadEnded(TSocketDispatcherThread& thread) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(threads_.begin(), threads_.end(),
                            [&](const auto& listed) { return listed.get() == &thread; });
  // Not listed: Close has taken it and joins it itself.
  if (found == threads_.end()) return;
  // The thread object is not destroyed here; the accept thread, woken below, destroys it in
  // ReapEnded.
  ended_.push_back(std::move(*found));
  threads_.erase(found);
  acceptWake_.Set();
}

void TSocketDispatcher::ConnectionEnded() {
  std::lock_guard lock(mutex_);
  // The check keeps the count from wrapping below zero.
  if (serving_ > 0) --serving_;
}

void TSocketDispatcher::AcceptLoop() {
  std::vector<pollfd> fds;
  // Slot 0 is the wake handle and the listeners follow, which is why the loop below starts at 1.
  fds.push_back({acceptWake_.Handle(), POLLIN, 0});
  for (const UniqueFd& listener : listeners_) fds.push_back({listener.Get(), POLLIN, 0});
  while (!stopAccept_) {
    ++acceptRounds_;
    // A timeout of -1 waits until a connection arrives or a wake comes. Any failure other than
    // EINTR ends the loop and leaves the port unserved.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      LogTransport("waiting for connections failed: " + std::generic_category().message(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      acceptWake_.Consume();
      ReapEnded();
    }
    // Checked again after the wake, so Close does not wait for pending connections to be accepted.
    if (stopAccept_) break;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      try {
        AcceptFrom(fds[i].fd);
      } catch (...) {
        // Nothing may end the accept thread: the port would go deaf.
        acceptLog_.Log("port " + std::to_string(listeningPort_) + ": accepting failed");
      }
    }
  }
}

void TSocketDispatcher::AcceptFrom(int listener) {
  std::string peerAddress;
  UniqueFd socket = transport::AcceptFrom(listener, peerAddress);
  if (socket) {
    // Whatever goes wrong with one connection drops that connection only;
    // nothing may end the accept thread.
    try {
      Accepted(std::move(socket), std::move(peerAddress));
    } catch (const std::exception& error) {
      ++refused_;
      CountRefused("setup_failed");
      acceptLog_.Log("port " + std::to_string(listeningPort_) +
                     ": connection dropped: " + error.what());
    }
    return;
  }
  // Saved before logging can change errno.
  const int error = errno;
  switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:  // the peer gave up before it was taken
      return;
    case EMFILE:
    case ENFILE:
      ++refused_;
      CountRefused("descriptors");
      acceptLog_.Log("port " + std::to_string(listeningPort_) +
                     ": connection refused, out of file descriptors (" +
                     std::generic_category().message(error) + ")");
      RefuseOnePending(listener);
      return;
    default:
      ++refused_;
      CountRefused("accept_failed");
      acceptLog_.Log("port " + std::to_string(listeningPort_) +
                     ": accepting a connection failed: " + std::generic_category().message(error));
      // ENOBUFS, ENOMEM and the like pass; waiting a little keeps this loop
      // from spinning meanwhile.
      ::poll(nullptr, 0, 100);
  }
}

void TSocketDispatcher::CountRefused(const char* reason) const {
  metrics::Count("quor_connections_refused_total",
                 metrics::Label("port", std::to_string(listeningPort_)) + "," +
                     metrics::Label("reason", reason));
}

// Without a spare (the earlier open failed), it waits 100 ms and tries again, and the connection
// stays pending. Otherwise the freed spare lets one pending connection be accepted and closed at
// the end of the block, so the client sees a closed connection instead of waiting in the backlog;
// the spare is then reopened.
void TSocketDispatcher::RefuseOnePending(int listener) {
  if (!spare_) {
    ::poll(nullptr, 0, 100);
    spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return;
  }
  spare_.Reset();
  {
    std::string ignored;
    UniqueFd refused = transport::AcceptFrom(listener, ignored);
  }
  spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void TSocketDispatcher::Accepted(UniqueFd socket, std::string peerAddress) {
  // The socket is set up before the lock is taken, so mutex_ is held only for the bookkeeping. A
  // socket that is returned early is closed as it goes out of scope.
  ConfigureAcceptedSocket(socket.Get());
  ConnectionRow row;
  row.connectionId = nextConnectionId++;
  row.localPort = LocalPort(socket.Get());
  row.remoteAddress = std::move(peerAddress);
  row.lastActivity = std::chrono::system_clock::now();
  std::lock_guard lock(mutex_);
  if (closing_) return;
  // serving_ counts connections handed out and is lowered by ConnectionEnded. With MaxConnections
  // 4096, the 4097th connection at once is refused, and a value of 0 or less allows one.
  if (serving_ >= static_cast<std::size_t>(std::max(settings_.maxConnections, 1))) {
    ++refused_;
    CountRefused("max_connections");
    LogLimit("port " + std::to_string(listeningPort_) + ": connection from " + row.remoteAddress +
             " refused: MaxConnections (" + std::to_string(settings_.maxConnections) + ") reached");
    return;
  }
  for (const auto& thread : threads_) {
    if (thread->Parked()) {
      thread->GiveConnection(std::move(socket), std::move(row));
      ++serving_;
      return;
    }
  }
  // A negative cache size counts as 0. For example, with a cache size of 100 and 99 threads, the
  // new thread is the 100th and is kept; the 101st is not.
  const bool keepInCache =
      threads_.size() + 1 <= static_cast<std::size_t>(std::max(settings_.threadCacheSize, 0));
  threads_.push_back(MakeConnectionThread(std::move(socket), std::move(row), keepInCache));
  ++serving_;
}

// The threads are destroyed after the lock is released, so their destructors run without holding
// mutex_.
void TSocketDispatcher::ReapEnded() {
  std::vector<std::unique_ptr<TSocketDispatcherThread>> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  ended.clear();
}

}  // namespace quor::transport
