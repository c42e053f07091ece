// What systemd learns of a running service: readiness once the client ports
// listen, a status line (ports, clients online) kept current, and the
// watchdog, fed only while the event loop's timers run and every open port's
// accept thread still goes round. Outside systemd each message finds nobody
// to tell and costs nothing.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <string>

#include "transport/SocketPortList.h"

namespace quor::host {

class ServiceSupervision : public QObject {
 public:
  // phonePort: the phone back end's port text for the status line, empty
  // when phones are not served.
  ServiceSupervision(transport::SocketPortList& ports, std::string phonePort);

  // Sends READY=1 with the first status line and starts the timer.
  void Ready();
  // The status line as systemd shows it.
  std::string StatusLine() const;
  // True when every port that listens has gone round since the last check;
  // nudges them for the next one.
  bool TransportAlive();

 private:
  void Tick();

  transport::SocketPortList& ports_;
  std::string phonePort_;
  QTimer timer_;
  bool watchdog_ = false;
  bool reportedStall_ = false;
  std::map<const transport::TSocketDispatcher*, std::uint64_t> rounds_;
};

}  // namespace quor::host
