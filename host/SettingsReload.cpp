/*
 * Detects changes between start and each reload, both in the settings file's section and in the
 * socket port settings of the registry. The constructor takes a snapshot of both. Reload compares
 * a fresh read against that snapshot. It drops the cached value of each changed key that is read
 * afresh on use, logs every other change as waiting for a restart, and then keeps the fresh read
 * as the new snapshot.
 */
#include "host/SettingsReload.h"

#include <algorithm>
#include <optional>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "platform/log/Log.h"
#include "platform/text/AsciiText.h"

namespace quor::host {
namespace {

using KeyList = std::vector<std::pair<std::string, std::string>>;

// Each of these is read through the settings cache where it is used (every
// SQL Server connection, every address question, every short message), so
// dropping the cached value is all a change needs.
constexpr const char* kLiveKeys[] = {
    configkey::kServerName,    configkey::kSqlUserMode,   configkey::kUserName,
    configkey::kPassword,      configkey::kSqlDriver,     configkey::kSqlTdsVersion,
    configkey::kSqlEncryption, configkey::kServerAddress, "SMS_TelLimit",
};

// A linear, ASCII case-insensitive lookup that returns the first match; nullopt means the key is
// absent, which Reload treats as different from an empty value.
std::optional<std::string> ValueOf(const KeyList& keys, const std::string& key) {
  for (const auto& [name, value] : keys) {
    if (text::EqualsIgnoringAsciiCase(name, key)) return value;
  }
  return std::nullopt;
}

KeyList CurrentKeys() {
  return IniFile(ConfigFilePath()).Section(kConfigSection);
}

}  // namespace

bool SettingsReload::TakesEffectAtOnce(const std::string& key) {
  return std::any_of(std::begin(kLiveKeys), std::end(kLiveKeys),
                     [&](const char* live) { return text::EqualsIgnoringAsciiCase(live, key); });
}

// If the registry cannot be read here, ports_ and switches_ keep their default-constructed values,
// so the first reload that reads it may report a port change.
SettingsReload::SettingsReload() : keys_(CurrentKeys()) {
  try {
    const registry::Registry store;
    ports_ = transport::LoadAllPortListeners(store);
    switches_ = transport::LoadSocketSwitches(store);
  } catch (const registry::RegistryError&) {
    // The start has already checked the file; a later fault shows at reload.
  }
}

std::vector<std::string> SettingsReload::Reload() {
  std::vector<std::string> lines;
  const auto say = [&](log::Level level, const std::string& line) {
    log::Write(level, "reload", line);
    lines.push_back(line);
  };
  // A file with a problem leaves keys_ and the port snapshot untouched, so a change is still
  // reported once the file can be used again.
  if (const std::optional<std::string> problem = IniFile(ConfigFilePath()).Problem()) {
    say(log::Level::kError, "settings not reloaded: " + *problem);
    return lines;
  }
  const KeyList keys = CurrentKeys();
  // names holds every current key plus each key from the last snapshot that has since gone, so
  // removals are reported too. Example: before {A=1, B=2}, now {A=1, C=3}: names is A, C, B; A is
  // skipped as unchanged, C was absent before and B is absent now, so both are reported.
  KeyList names = keys;
  for (const auto& entry : keys_) {
    if (!ValueOf(keys, entry.first)) names.push_back(entry);
  }
  for (const auto& [name, value] : names) {
    const std::optional<std::string> before = ValueOf(keys_, name);
    const std::optional<std::string> after = ValueOf(keys, name);
    if (before == after) continue;
    if (TakesEffectAtOnce(name)) {
      ForgetConfig(name);
      say(log::Level::kNotice, name + " reloaded");
    } else {
      say(log::Level::kWarning, name + " changed; it takes effect after a restart");
    }
  }
  // The snapshot moves forward even for keys that wait for a restart, so each change is reported
  // only by the first reload that sees it.
  keys_ = keys;

  try {
    const registry::Registry store;
    const std::vector<transport::PortListener> ports = transport::LoadAllPortListeners(store);
    const transport::SocketSwitches switches = transport::LoadSocketSwitches(store);
    if (ports != ports_ || switches != switches_) {
      say(log::Level::kWarning, "socket port settings in " + store.Path().string() +
                                    " changed; they take effect after a restart");
    }
    // Port changes are only reported, never applied; storing the new values stops the same warning
    // from repeating at every later reload.
    ports_ = ports;
    switches_ = switches;
  } catch (const registry::RegistryError& error) {
    say(log::Level::kError, std::string("socket port settings not reloaded: ") + error.what());
  }
  // Written even after a registry error, as the closing line of every reload that got past the
  // file check.
  say(log::Level::kNotice, "settings reloaded");
  return lines;
}

}  // namespace quor::host
