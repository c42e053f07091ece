// The operator's requests to a running server, answered from the live objects
// the server owns. One request is one line of words ("sessions",
// "disconnect 3", "switches UserLoginIdentic on"); one answer is one line of
// JSON: {"ok":true,...} or {"ok":false,"error":"..."}. Answers are made on the
// thread that owns the console window, since the ports and switches live there.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quor::transport {
class SocketPortList;
}
namespace quor::mobile {
class TDataLocalServer;
}
namespace quor::sync {
class TDataSynchroServer;
}
namespace quor::sms {
class TSMSService;
}
namespace quor::console {
class PrivateEngine;
class TfrmMainForm;
}  // namespace quor::console

namespace quor::control {

// What the server owns; any part may be missing (not started, or failed), and
// its request then says so.
struct ControlSources {
  transport::SocketPortList* ports = nullptr;
  mobile::TDataLocalServer* phones = nullptr;
  sync::TDataSynchroServer* synchro = nullptr;
  sms::TSMSService* sms = nullptr;
  console::PrivateEngine* engine = nullptr;
  // Switches are set through the window's own menu items, so a switch set
  // here is written, published and followed exactly as a click would.
  console::TfrmMainForm* console = nullptr;
  std::function<std::vector<std::string>()> reload;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The switches the operator may read and set, by their settings key.
const std::vector<std::string>& SwitchNames();

class ControlRequests {
 public:
  explicit ControlRequests(ControlSources sources);

  // The answer to one request line, without its line end.
  std::string Answer(const std::string& line);

  nlohmann::json Status();
  nlohmann::json Sessions();
  nlohmann::json Disconnect(const std::string& slotText);
  nlohmann::json Switches();
  nlohmann::json SetSwitch(const std::string& name, const std::string& value);
  nlohmann::json Phones();
  nlohmann::json Sync(bool run);
  nlohmann::json Sms(bool restart);
  nlohmann::json Engine();
  nlohmann::json Reload();

  // The counters of the whole process and the gauges read now, in
  // Prometheus's text format.
  std::string MetricsText();

 private:
  ControlSources sources_;
};

}  // namespace quor::control
