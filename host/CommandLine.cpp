/*
 * Turns argv into a CommandLine by matching each argument, left to right, against the
 * Windows-style switches, the "--" options and the two options that take a directory. Whatever
 * matches nothing, and an option left without its value, lands in unknown for the caller to
 * refuse. Flags only accumulate, so conflicting ones such as -RegServer and -UnregServer both end
 * up set. A repeated directory option keeps its last value. UsageText builds the help text around
 * the program's file name.
 */
#include "host/CommandLine.h"

#include <strings.h>

namespace quor::host {
namespace {

// "--name=value" or "--name value"; false when the argument is another one.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& index,
               const std::string& name, std::string& value, std::vector<std::string>& unknown) {
  // "--config-dir=/etc/quor" gives "/etc/quor". "--config-dir=" leaves the value empty, records
  // the argument as unknown and still returns true, so it is not tested again.
  const std::string& argument = arguments[index];
  if (argument.rfind(name + "=", 0) == 0) {
    value = argument.substr(name.size() + 1);
    if (value.empty()) unknown.push_back(argument);
    return true;
  }
  // An argument that only starts with the name, such as "--config-dirx", is not this option and
  // falls through.
  if (argument != name) return false;
  // When no usable argument follows, the option is recorded as unknown, and neither the value nor
  // the index changes.
  if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
    unknown.push_back(argument);
    return true;
  }
  // The next argument is taken whatever it holds; "--state-dir --version" sets stateDir to
  // "--version". Advancing index here makes the caller's ++i step past the value.
  value = arguments[++index];
  return true;
}

}  // namespace

// The size check makes the case-blind comparison exact: "/service" matches "Service", while
// "-Services" and "--Service" fail on length.
bool IsSwitch(const std::string& argument, const std::string& name) {
  if (argument.size() != name.size() + 1) return false;
  if (argument[0] != '-' && argument[0] != '/') return false;
  return ::strncasecmp(argument.c_str() + 1, name.c_str(), name.size()) == 0;
}

// "-MSDE" is compared exactly, so "-msde" or "/MSDE" ends in unknown.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-MSDE") {
      line.msde = true;
    } else if (IsSwitch(argument, "Service")) {
      line.service = true;
    } else if (IsSwitch(argument, "RegServer")) {
      line.regServer = true;
    } else if (IsSwitch(argument, "UnregServer")) {
      line.unregServer = true;
    } else if (argument == "--install-service") {
      line.installService = true;
    } else if (argument == "--remove-service") {
      line.removeService = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--check-config") {
      line.checkConfig = true;
    } else if (TakeValue(arguments, i, "--config-dir", line.configDir, line.unknown) ||
               TakeValue(arguments, i, "--state-dir", line.stateDir, line.unknown)) {
    } else {
      line.unknown.push_back(argument);
    }
  }
  return line;
}

// fileName appears twice: in the usage line and where the edition is said to come from it.
std::string UsageText(const std::string& fileName) {
  return "Usage: " + fileName +
         " [-MSDE] [-Service] [-RegServer | -UnregServer]\n"
         "       [--install-service | --remove-service] [--check-config]\n"
         "       [--config-dir DIR] [--state-dir DIR] [--version] [--help]\n"
         "\n"
         "The trade edition comes from the program's file name (" +
         fileName +
         ");\n"
         "a name without an edition code ends the program at once.\n"
         "\n"
         "  -MSDE          engine-only console (exactly this spelling)\n"
         "  -Service       run as the systemd service NT_<name>; only systemd starts it\n"
         "  -RegServer     register the COM class in the registry file, then exit\n"
         "  -UnregServer   remove that registration, then exit\n"
         "  --install-service  write and enable the systemd unit NT_<name> that runs\n"
         "                 this program with -Service at boot, then exit\n"
         "  --remove-service   disable and delete that unit, then exit\n"
         "  --check-config read the settings file and the registry file, log in to\n"
         "                 SQL Server with the configured login, list the client and\n"
         "                 phone ports with their listen addresses; exit 0 when all\n"
         "                 is usable, 1 otherwise\n"
         "  --config-dir DIR  read the settings file <name>.dat from DIR instead of\n"
         "                 the program's folder (the package uses /etc/quor)\n"
         "  --state-dir DIR   keep the data folders (Data, Annex, Backup, UpDown, ...)\n"
         "                 in DIR instead of the program's folder, and the registry\n"
         "                 file in DIR/registry.reg unless QUOR_REGISTRY_FILE is set\n"
         "                 (the package uses /var/lib/quor)\n"
         "  --version      print the product title, edition code and version, then exit\n"
         "  --help, -h     print this text, then exit\n"
         "\n"
         "Switches take - or / and any letter case; options start with --.\n"
         "Any other argument is refused with this text.\n"
         "Without -Service the server runs as a desktop program until it gets\n"
         "SIGTERM or SIGINT; SIGHUP reloads the settings that can change while it\n"
         "runs. Only one desktop copy of a program name runs at a time.\n"
         "\n"
         "Exit status: 0 normally (also when nothing was to be done), 1 when another\n"
         "desktop copy is running or --check-config found a fault, 2 when an\n"
         "argument is refused, registration fails or start-up fails (a settings file\n"
         "that cannot be used, no client port that opens).\n"
         "\n"
         "Environment: QUOR_REGISTRY_FILE (registry file), QUOR_RUNTIME_DIR (lock\n"
         "files), QUOR_SYSTEMD_UNIT_DIR (where the service unit is written).\n";
}

}  // namespace quor::host
