// Ends the Qt event loop in order when SIGTERM (systemd's stop) or SIGINT
// arrives, and runs the reload on SIGHUP without ending anything. The handler
// only writes the signal number into a pipe; the UI thread reads it and acts,
// so destructors run as usual.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace quor::host {

class TerminationSignals {
 public:
  // Needs the Qt application to exist. One instance at a time.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The signal that ended the loop, 0 while none has.
  int Received() const { return received_; }
  // Runs on the UI thread for each SIGHUP.
  void OnHangUp(std::function<void()> reload) { reload_ = std::move(reload); }

 private:
  void OnReadable();

  int readFd_ = -1;
  int writeFd_ = -1;
  int received_ = 0;
  std::function<void()> reload_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quor::host
