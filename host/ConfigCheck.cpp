/*
 * Runs the checks of --check-config, writing one line per finding to out and returning the exit
 * status, 0 when usable, else 1. The settings file comes first, then the registry file with the
 * client ports it lists. Only when both are sound does it report the phone port and try a SQL
 * Server login against master. The usable flag collects every failure, and a failure skips the
 * later login test.
 */
#include "host/ConfigCheck.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "ServerPublic/ServerGlobals.h"
#include "platform/registry/Registry.h"
#include "platform/sql/Connection.h"
#include "transport/PortSettings.h"

namespace quor::host {
namespace {

// How long the login test may wait for a server that does not answer.
constexpr int kLoginTimeoutSeconds = 15;

// An empty listen address means the port listens on all addresses.
std::string Where(const std::string& address) {
  return address.empty() ? "all addresses" : address;
}

}  // namespace

int CheckConfiguration(std::ostream& out) {
  bool usable = true;
  const std::filesystem::path settings = ConfigFilePath();
  std::error_code error;
  // A missing file raises no problem, so it is reported as the defaults applying rather than as a
  // fault.
  if (const std::optional<std::string> problem = IniFile(settings).Problem()) {
    out << "settings file: " << *problem << "\n";
    usable = false;
  } else if (!std::filesystem::exists(settings, error)) {
    out << "settings file: " << settings.string() << " is missing; the defaults apply\n";
  } else {
    out << "settings file: " << settings.string() << ": ok\n";
  }

  const registry::Registry store;
  // A RegistryError from the check or from loading the ports skips the "ok" line and all port
  // lines.
  try {
    store.Check();
    const std::vector<transport::PortListener> ports = transport::LoadAllPortListeners(store);
    out << "registry file: " << store.Path().string() << ": ok\n";
    for (const transport::PortListener& port : ports) {
      out << "client port " << port.settings.port << " on " << Where(port.listenAddress) << "\n";
    }
  } catch (const registry::RegistryError& failure) {
    out << "registry file: " << failure.what() << "\n";
    usable = false;
  }

  // Only a sound settings file says which login to test.
  if (usable) {
    if (IsTrue(ReadConfig(configkey::kStartMobileApp, "False"))) {
      out << "phone port " << ReadConfig(configkey::kMobilePort, "212") << " on "
          << Where(ReadConfig(configkey::kMobileListenAddress, "")) << "\n";
    } else {
      out << "phone port: not served (StartMobileAPP is not True)\n";
    }
    const SqlLogin login = MsdeSwitch() ? MsdeLogin() : ConfiguredLogin("(LOCAL)", true);
    out << "SQL Server " << login.server << ", "
        << (login.integratedSecurity ? std::string("integrated security")
                                     : "SQL login " + login.user)
        << ": ";
    try {
      // The login test connects to master and waits at most 15 seconds; any std::exception from
      // building or opening the connection counts as a failed login.
      sql::Connection connection(ConnectionRecipe(login, "master", kLoginTimeoutSeconds));
      connection.Open();
      out << "login ok\n";
    } catch (const std::exception& failure) {
      out << "login failed: " << failure.what() << "\n";
      usable = false;
    }
  }
  out << (usable ? "configuration ok\n" : "configuration NOT usable\n");
  return usable ? 0 : 1;
}

}  // namespace quor::host
