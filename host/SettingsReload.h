// SIGHUP: the settings an operator may change while the server runs are read
// again; for every other change the log says that it waits for a restart.
// A file that cannot be used is reported and nothing changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"
#include "transport/PortSettings.h"

namespace quor::host {

class SettingsReload {
 public:
  // Takes the settings as they are at start.
  SettingsReload();

  // Reads the settings file and the registry again; returns the log lines it
  // wrote (for tests), each also written through the logger.
  std::vector<std::string> Reload();

  // Keys read afresh on every use, whose cached value a reload drops.
  static bool TakesEffectAtOnce(const std::string& key);

 private:
  std::vector<std::pair<std::string, std::string>> keys_;
  std::vector<transport::PortListener> ports_;
  transport::SocketSwitches switches_;
};

}  // namespace quor::host
