/*
 * Reads the list of web-service units from the settings and runs systemctl on one unit at a time.
 */
#include "console/WebServices.h"

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "platform/service/SystemCtl.h"

namespace quor::console {

std::vector<std::string> WebServiceUnits() {
  // The web server the virtual directories are written for is the one restarted.
  const bool nginx = ReadConfig(configkey::kWebServer, configkey::kWebServerDefault) == "nginx";
  const std::string setting = ReadConfig(kWebServiceUnitsKey, nginx ? "nginx" : "apache2");
  std::vector<std::string> units;
  std::string word;
  // The appended space closes the last word, and empty words are skipped, so "a, b" gives two
  // units and an empty setting gives none.
  for (char c : setting + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) units.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return units;
}

bool ControlSystemService(const std::string& unit, bool start) {
  return service::RunSystemCtl({start ? "start" : "stop", "--", unit}).Succeeded();
}

}  // namespace quor::console
