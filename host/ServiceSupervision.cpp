/*
 * Reports a running service to systemd through a repeating Qt timer. Ready sends READY=1 with the
 * first status line and starts the timer. Each Tick then sends a fresh status line, plus
 * WATCHDOG=1 when a watchdog is configured and every active port's accept counter has moved since
 * the previous check. TransportAlive keeps the last accept-round count of each dispatcher in
 * rounds_ and nudges each active dispatcher, so that it should go round before the next check.
 */
#include "host/ServiceSupervision.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ServerPublic/OnlineSessionTable.h"
#include "platform/log/Log.h"
#include "platform/service/SystemdSockets.h"

namespace quor::host {
namespace {

// The status line follows logins within this time when no watchdog asks for
// more often.
constexpr std::chrono::milliseconds kStatusInterval{10000};

}  // namespace

ServiceSupervision::ServiceSupervision(transport::SocketPortList& ports, std::string phonePort)
    : ports_(ports), phonePort_(std::move(phonePort)) {
  std::chrono::milliseconds interval = kStatusInterval;
  // WatchdogMicroseconds holds a value only when systemd set a watchdog; with none, watchdog_
  // stays false and each tick sends only the status.
  if (const std::optional<std::uint64_t> usec = service::WatchdogMicroseconds()) {
    watchdog_ = true;
    // Half the interval, as systemd advises, so one late tick is no failure.
    interval =
        std::min(interval, std::chrono::milliseconds(std::max<std::uint64_t>(*usec / 2000, 1)));
  }
  // Example: a 20 s watchdog gives 20000000 / 2000 = 10000 ms, the same as the default; a 6 s
  // watchdog gives 3000 ms. The floor of 1 keeps a watchdog under 2 ms from giving a zero
  // interval.
  timer_.setInterval(static_cast<int>(interval.count()));
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void ServiceSupervision::Ready() {
  TransportAlive();  // first nudge, so the first tick has something to compare
  service::NotifySystemd("READY=1\nSTATUS=" + StatusLine());
  timer_.start();
}

std::string ServiceSupervision::StatusLine() const {
  std::string ports;
  for (const auto& dispatcher : ports_.Dispatchers()) {
    if (!dispatcher->Active()) continue;
    if (!ports.empty()) ports += ", ";
    ports += std::to_string(dispatcher->ListeningPort());
  }
  std::string line = "client ports " + (ports.empty() ? std::string("none") : ports);
  if (!phonePort_.empty()) line += "; phone port " + phonePort_;
  line += "; " + std::to_string(OnlineSessions().Snapshot().size()) + " online";
  return line;
}

bool ServiceSupervision::TransportAlive() {
  bool alive = true;
  std::map<const transport::TSocketDispatcher*, std::uint64_t> now;
  for (const auto& dispatcher : ports_.Dispatchers()) {
    if (!dispatcher->Active()) continue;
    const std::uint64_t rounds = dispatcher->AcceptRounds();
    const auto before = rounds_.find(dispatcher.get());
    // A dispatcher whose count has not moved since the last nudge failed to go round; a dispatcher
    // seen for the first time counts as alive.
    if (before != rounds_.end() && before->second == rounds) alive = false;
    now[dispatcher.get()] = rounds;
    dispatcher->Nudge();
  }
  // Replacing the map drops dispatchers that are no longer active, so a port that becomes active
  // again starts with no earlier count.
  rounds_ = std::move(now);
  return alive;
}

void ServiceSupervision::Tick() {
  const bool alive = TransportAlive();
  std::string message = "STATUS=" + StatusLine();
  if (watchdog_ && alive) message += "\nWATCHDOG=1";
  // The stall is logged once per run of stalled ticks; the status line is still sent, and only the
  // watchdog ping is withheld.
  if (!alive && !reportedStall_) {
    log::Error("service", "a client port stopped accepting; the watchdog is no longer fed");
  }
  reportedStall_ = !alive;
  service::NotifySystemd(message);
}

}  // namespace quor::host
