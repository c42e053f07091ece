/*
 * Runs one connection thread. Execute alternates between parking in WaitForConnection, where
 * posted work still runs, and ServeConnection, which builds a transport and an interpreter for the
 * socket and loops on ServeOneWakeUp until the connection drops or the thread is stopped. The
 * listener acts on it from outside through GiveConnection, Disconnect and Terminate under the
 * thread's mutex, and sets the wake event so that the blocked poll returns and sees the change.
 * Calls towards the client go through SendBlock, which only the owning thread may make. Waits
 * inside such a call go through WaitReady, under deadlines rather than the idle timeout.
 */
#include "transport/SocketDispatcherThread.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "ServerPublic/OnlineSessionTable.h"
#include "transport/BlockExchange.h"
#include "transport/DataBlockInterpreter.h"
#include "transport/SocketDispatcher.h"
#include "transport/TransportError.h"
#include "transport/TransportLog.h"

namespace quor::transport {
namespace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// Shared by every port. Each thread takes the next value in its constructor, so ids start at 1 and
// no two threads share one.
std::atomic<std::uint64_t> nextThreadId{1};

// Polls the socket (when given) and the wake event; returns the socket's
// revents, 0 when only the event or the timeout ended the wait.
short PollSocketAndEvent(int socket, short events, WakeEvent& wake, int timeoutMs) {
  // The wake event always sits in slot 0, so its readiness is seen whether or not a socket is
  // passed. With socket -1 only that slot is polled.
  pollfd fds[2] = {{wake.Handle(), POLLIN, 0}, {socket, events, 0}};
  const nfds_t count = socket >= 0 ? 2 : 1;
  int polled;
  // Retried on EINTR so that a signal does not pass for a wake-up; any other poll failure becomes
  // a TransportError.
  do {
    polled = ::poll(fds, count, timeoutMs);
  } while (polled < 0 && errno == EINTR);
  if (polled < 0) throw TransportError(std::generic_category().message(errno));
  // Consumed only when it fired, so the next poll blocks again until a new Set.
  if (fds[0].revents & POLLIN) wake.Consume();
  return count == 2 ? fds[1].revents : 0;
}

}  // namespace

TSocketDispatcherThread::TSocketDispatcherThread(TSocketDispatcher& listener,
                                                 std::shared_ptr<TransportContext> context,
                                                 ThreadSettings settings, bool keepInCache,
                                                 UniqueFd socket, ConnectionRow row)
    : listener_(listener),
      context_(std::move(context)),
      settings_(std::move(settings)),
      id_(nextThreadId++),
      timeout_(context_->timeoutUnit * settings_.timeout),
      socket_(std::move(socket)),
      keepInCache_(keepInCache) {
  // The row's threadId is overwritten with this thread's id before the row is stored.
  row.threadId = id_;
  row_ = std::move(row);
  Touch();
  // Set before the thread starts, so a wake-up is already pending for its first poll.
  wake_.Set();
  // Started last, once every member that Execute reads has its value.
  thread_.Start([this] { Execute(); });
}

TSocketDispatcherThread::~TSocketDispatcherThread() {
  // Terminate, then Join: the thread must have left Execute before the members it uses are
  // destroyed.
  Terminate();
  Join();
}

std::chrono::system_clock::time_point TSocketDispatcherThread::LastActivity() const {
  // Rebuilt from the ticks that Touch stored in an atomic, so any thread can read it without the
  // mutex.
  return WallClock::time_point(WallClock::duration(lastActivityWall_.load()));
}

std::optional<ConnectionRow> TSocketDispatcherThread::Connection() const {
  std::lock_guard lock(mutex_);
  if (!row_) return std::nullopt;
  // Copied under the lock; lastActivity comes from the atomic, not from the stored row.
  ConnectionRow row = *row_;
  row.lastActivity = LastActivity();
  return row;
}

void TSocketDispatcherThread::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Queued under the lock, and the event is set after the lock is released. The poll in
    // WaitForConnection or ServeOneWakeUp then returns, and items run in the order they were
    // posted.
    work_.push_back(std::move(work));
  }
  wake_.Set();
}

bool TSocketDispatcherThread::Parked() const {
  std::lock_guard lock(mutex_);
  // A thread with ending_ or terminated_ set is on its way out and must never be handed a
  // connection, even without a socket.
  return !socket_ && !ending_ && !terminated_;
}

void TSocketDispatcherThread::GiveConnection(UniqueFd socket, ConnectionRow row) {
  {
    // The socket is stored under the lock before the event is set, so the woken WaitForConnection
    // finds it when it checks.
    std::lock_guard lock(mutex_);
    row.threadId = id_;
    socket_ = std::move(socket);
    row_ = std::move(row);
  }
  // Idleness is measured from taking up this connection, not the last one.
  Touch();
  wake_.Set();
}

void TSocketDispatcherThread::Disconnect() {
  std::lock_guard lock(mutex_);
  // Only shut down here: the serving thread closes the descriptor itself, so
  // it can never be reused under its feet.
  if (socket_) ::shutdown(socket_.Get(), SHUT_RDWR);
}

void TSocketDispatcherThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    // Shutting the socket down makes a blocked receive or send return, so the serving thread ends
    // its connection promptly.
    if (socket_) ::shutdown(socket_.Get(), SHUT_RDWR);
  }
  // stop_ is read without the lock by the serving loop and by WaitReady.
  stop_ = true;
  wake_.Set();
}

void TSocketDispatcherThread::Join() {
  thread_.Join();
}

void TSocketDispatcherThread::Execute() {
  // Not thread_.get_id(): thread_ may not be assigned yet when this runs.
  owner_ = std::this_thread::get_id();
  RaiseConnectionThreadPriority();
  for (;;) {
    // False only when the thread was terminated while parked.
    if (!WaitForConnection()) break;
    bool keep = true;
    try {
      ServeConnection();
    } catch (const std::exception& error) {
      LogTransport("connection thread failed: " + std::string(error.what()));
      // A thread whose serving failed outright loses its place in the cache, so a thread left in
      // an unknown state is not reused.
      keep = false;
    } catch (...) {
      LogTransport("connection thread failed by an unknown error");
      keep = false;
    }
    // Made before this thread's mutex is taken, keeping the order the listener uses: its own lock
    // first, then the thread's (Parked, GiveConnection).
    listener_.ConnectionEnded();
    std::lock_guard lock(mutex_);
    // Only the serving thread closes the descriptor. Clearing the socket and the row lets Parked
    // report true and Connection report nothing.
    socket_.Reset();
    row_.reset();
    if (!keep) keepInCache_ = false;
    // A thread that may not be cached, or was terminated, sets ending_ under the lock so that it
    // is never given another connection.
    if (!keepInCache_ || terminated_) {
      ending_ = true;
      break;
    }
  }
  // Nothing of this object may be touched after this: the listener may
  // join and free it as soon as it is listed as ended.
  listener_.ThreadEnded(*this);
}

// Parked: runs posted work until a connection comes (true) or the thread is
// told to end (false).
bool TSocketDispatcherThread::WaitForConnection() {
  for (;;) {
    try {
      // Work posted while parked runs here; a failing item is only logged, since there is no
      // connection to drop.
      RunPostedWork();
    } catch (const std::exception& error) {
      LogTransport("work posted to a parked connection thread failed: " +
                   std::string(error.what()));
    }
    {
      std::lock_guard lock(mutex_);
      // The socket is checked before termination. If Terminate also came, the thread still serves,
      // but stop_ is already set, so ServeConnection's loop does not run.
      if (socket_) return true;
      if (terminated_) {
        ending_ = true;
        return false;
      }
    }
    // Waits with no timeout, on the event alone, until Post, GiveConnection or Terminate sets it.
    PollSocketAndEvent(-1, 0, wake_, -1);
  }
}

void TSocketDispatcherThread::ServeConnection() {
  Touch();
  int socket;
  ConnectionRow row;
  {
    std::lock_guard lock(mutex_);
    // From here on only this thread closes socket_, so the raw descriptor copied out stays valid
    // for the whole connection.
    socket = socket_.Get();
    row = *row_;
  }
  row.lastActivity = LastActivity();
  // Copied once, so the observer that was given the row is the same one told of its removal.
  const std::shared_ptr<ConnectionObserver> observer = context_->observer;
  if (observer) observer->AddConnectionRow(row);
  // A login made on this thread is tied to this connection; threads are
  // reused, so the mark is cleared when the connection ends.
  SetServingConnection(row.connectionId);
  {
    // The frame-size limit is read from the context as each connection starts; the other options
    // come from the settings the thread was built with.
    TransportOptions options{context_->maxFrameSize.load(), settings_.interceptGuid,
                             context_->classes, settings_.frameTimeout, settings_.writeTimeout};
    TSocketTransport transport(socket, std::move(options), this);
    TDataBlockInterpreter interpreter(*this, context_->classes,
                                      settings_.registeredOnly ? kSocketsCheckValue : "",
                                      settings_.limits);
    // The interpreter gets a callback that sets this thread's wake event, so a wake-up it asks for
    // interrupts the poll.
    interpreter.SetOwnerThread(std::this_thread::get_id(), [this] { wake_.Set(); });
    // Pointers for SendBlock, valid only while these locals live; they are cleared before the
    // block ends.
    transport_ = &transport;
    interpreter_ = &interpreter;
    // Each pass serves one wake-up. Every failure below only marks the connection closed, so the
    // loop ends and the thread survives.
    while (!stop_ && transport.Connected()) {
      try {
        ServeOneWakeUp(transport, interpreter);
      } catch (const FrameTooLarge& error) {
        LogLimit("connection from " + row.remoteAddress + " dropped: " + error.what());
        try {
          // The client is sent an error result carrying the message before the connection is
          // marked closed.
          TDataBlock reply;
          interpreter.WriteValue(com::Variant::String(error.what()), reply);
          reply.SetSignature(sigResult | actError);
          transport.Send(reply);
        } catch (const std::exception&) {
          // The client may already be gone; it is dropped either way.
        }
        transport.SetConnected(false);
      } catch (const ConnectionClosed&) {
        transport.SetConnected(false);
      } catch (const DeadlineExceeded& error) {
        LogLimit("connection from " + row.remoteAddress + " dropped: " + error.what());
        transport.SetConnected(false);
      } catch (const std::exception& error) {
        LogDropped("connection from " + row.remoteAddress + " dropped: " + error.what());
        transport.SetConnected(false);
      } catch (...) {
        LogDropped("connection from " + row.remoteAddress + " dropped by an unknown error");
        transport.SetConnected(false);
      }
    }
    // The interpreter goes first (detaching its proxies), then the transport.
    interpreter_ = nullptr;
    transport_ = nullptr;
  }
  SetServingConnection(0);
  if (observer) observer->RemoveConnectionRow(row);
}

void TSocketDispatcherThread::ServeOneWakeUp(TSocketTransport& transport,
                                             TDataBlockInterpreter& interpreter) {
  // With posted work or frees still waiting, the poll does not block (timeout 0), so they run on
  // this pass.
  const bool pending = HasPostedWork() || interpreter.HasPendingFrees();
  const int timeout = pending ? 0 : PollTimeout();
  const short ready = PollSocketAndEvent(transport.WaitHandle(), POLLIN, wake_, timeout);
  if (ready != 0) {
    if (std::optional<TDataBlock> block = transport.Receive(false)) {
      // Touched before and after interpreting, so time spent inside a long call does not count as
      // idleness once it returns.
      Touch();
      interpreter.InterpretBlock(*block);
      Touch();
    }
  }
  interpreter.SendPendingFrees();
  RunPostedWork();
  // Checked on every pass, so a wake-up caused only by posted work still finds an expired
  // connection.
  if (timeout_.count() > 0 && IdleTooLong()) transport.SetConnected(false);
}

void TSocketDispatcherThread::WaitReady(int socket, short events, Deadline deadline) {
  for (;;) {
    // Re-checked on each turn, so Terminate breaks the wait long before its deadline.
    if (stop_) throw ConnectionClosed("connection closed by the server");
    const short ready = PollSocketAndEvent(socket, events, wake_, PollMilliseconds(deadline));
    if (ready != 0) return;
    // An early wake-up, such as one from the event, polls again; only a real expiry raises
    // DeadlineExceeded.
    if (Clock::now() >= deadline) {
      throw DeadlineExceeded(DeadlineText(events, settings_.frameTimeout, settings_.writeTimeout));
    }
  }
}

std::optional<TDataBlock> TSocketDispatcherThread::SendBlock(TDataBlock& block,
                                                             bool waitForResult) {
  // The transport belongs to this thread; a proxy used from elsewhere must not
  // write into the middle of another frame.
  if (std::this_thread::get_id() != owner_.load()) {
    throw TransportError("a call towards the client from outside its connection thread");
  }
  // Null outside ServeConnection, for instance when a proxy is used after its connection ended.
  if (!transport_ || !interpreter_) throw TransportError("the connection has ended");
  return ExchangeBlock(*transport_, *interpreter_, block, waitForResult);
}

// Each item is taken under the lock and run without it, so work may post more work, which runs in
// this same loop. An exception leaves the remaining items queued.
void TSocketDispatcherThread::RunPostedWork() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
  }
}

bool TSocketDispatcherThread::HasPostedWork() const {
  std::lock_guard lock(mutex_);
  return !work_.empty();
}

void TSocketDispatcherThread::Touch() {
  // Both clocks are stored: wall time for display through LastActivity, steady time for
  // IdleTooLong, so a change of the system clock does not cause or delay an idle drop.
  lastActivityWall_ = WallClock::now().time_since_epoch().count();
  lastActivitySteady_ = Clock::now().time_since_epoch().count();
}

bool TSocketDispatcherThread::IdleTooLong() const {
  const Clock::time_point last{Clock::duration(lastActivitySteady_.load())};
  // Example: with timeout_ at 5 minutes and the last activity 301 s ago, this returns true; with
  // 299 s it returns false.
  return Clock::now() - last > timeout_;
}

int TSocketDispatcherThread::PollTimeout() const {
  // With no idle timeout the poll waits indefinitely. Otherwise it wakes every idleCheckInterval,
  // so IdleTooLong is checked even on a silent socket.
  if (timeout_.count() == 0) return -1;
  return static_cast<int>(context_->idleCheckInterval.count());
}

}  // namespace quor::transport
