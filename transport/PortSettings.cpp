/*
 * Reads and writes one port's settings and the server-wide switches through the registry store,
 * with each port in its own sub-key below the socket server key. LoadAllPortListeners decides
 * which sections become ports and calls LoadPortSettings for each one; LoadAllPortSettings then
 * drops the listen addresses from that result. Every integer passes through ReadInt, which returns
 * the default for anything missing or outside int range, and limits also pass through ReadLimit.
 * Port values are written to the section named by the port number, and switches to Settings.
 */
#include "transport/PortSettings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace quor::transport {
namespace {

// Every value lives one level below the socket server key; for example, section "8080" becomes
// that key followed by a backslash and 8080.
std::string SectionKey(const std::string& section) {
  return std::string(kSocketServerKey) + "\\" + section;
}

// A stored value outside int range counts as missing, so 5000000000 returns the fallback rather
// than a truncated number.
int ReadInt(const registry::Registry& store, const std::string& section, const char* name,
            int fallback) {
  const std::optional<long long> value = store.ReadInteger(SectionKey(section), name);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return fallback;
  }
  return static_cast<int>(*value);
}

// A limit that is not a positive number would switch the protection off or
// refuse everything; either is a typing slip, so the default stands.
int ReadLimit(const registry::Registry& store, const std::string& section, const char* name,
              int fallback) {
  // For example, a MaxObjects of 0 or -3 yields kDefaultMaxObjects, while 250 stays 250.
  const int value = ReadInt(store, section, name, fallback);
  return value > 0 ? value : fallback;
}

// Folds only the ASCII capitals A to Z, so "settings" matches "SETTINGS". The four-iterator
// std::equal also compares lengths, so "Setting" never matches "Settings".
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Accepts a name only when the whole of it is a decimal int: "8080" gives 8080, while "80a" and ""
// give nothing. from_chars accepts a leading minus, so "-1" gives -1.
std::optional<int> SectionPort(const std::string& name) {
  int port = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data(), end, port);
  if (error != std::errc() || stop != end || name.empty()) return std::nullopt;
  return port;
}

}  // namespace

PortSettings LoadPortSettings(int portNumber, const registry::Registry& store) {
  PortSettings settings;
  std::string section;
  // -1 selects the Settings section, whose Port value supplies the port. A numbered section's port
  // is its own name, and any Port value inside that section is never read.
  if (portNumber == -1) {
    section = kSettingsSection;
    settings.port = ReadInt(store, section, "Port", kDefaultPort);
  } else {
    section = std::to_string(portNumber);
    settings.port = portNumber;
  }
  settings.threadCacheSize = ReadInt(store, section, "ThreadCacheSize", kDefaultThreadCacheSize);
  settings.interceptGuid =
      store.ReadString(SectionKey(section), "InterceptGUID").value_or(std::string());
  settings.timeout = ReadInt(store, section, "Timeout", kDefaultTimeout);
  settings.maxConnections = ReadLimit(store, section, "MaxConnections", kDefaultMaxConnections);
  settings.maxObjects = ReadLimit(store, section, "MaxObjects", kDefaultMaxObjects);
  settings.maxReferences = ReadLimit(store, section, "MaxReferences", kDefaultMaxReferences);
  // The stored value is in seconds and is kept as milliseconds, so 60 becomes 60000 ms.
  settings.frameTimeout =
      std::chrono::seconds(ReadLimit(store, section, "FrameTimeout", kDefaultFrameTimeout));
  settings.writeTimeout =
      std::chrono::seconds(ReadLimit(store, section, "WriteTimeout", kDefaultWriteTimeout));
  return settings;
}

// Connection, object, reference, frame and write limits are not written; the section keeps
// whatever values it already holds for them.
void SavePortSettings(const PortSettings& settings, registry::Registry& store) {
  const std::string key = SectionKey(std::to_string(settings.port));
  store.WriteInteger(key, "Port", settings.port);
  store.WriteInteger(key, "ThreadCacheSize", settings.threadCacheSize);
  store.WriteString(key, "InterceptGUID", settings.interceptGuid);
  store.WriteInteger(key, "Timeout", settings.timeout);
}

void SaveListenAddress(int port, const std::string& address, registry::Registry& store) {
  if (!address.empty())
    store.WriteString(SectionKey(std::to_string(port)), "ListenAddress", address);
}

std::vector<PortListener> LoadAllPortListeners(const registry::Registry& store) {
  // Reading never writes: a missing key simply has no sections.
  const std::vector<std::string> sections = store.SubKeys(kSocketServerKey);
  std::vector<PortListener> ports;
  const auto add = [&](int portNumber, const std::string& section) {
    ports.push_back({LoadPortSettings(portNumber, store),
                     store.ReadString(SectionKey(section), "ListenAddress").value_or("")});
  };
  // With no sub-key, or only one (even a numbered one), the Settings section alone supplies the
  // single port.
  if (sections.size() < 2) {
    add(-1, kSettingsSection);
    return ports;
  }
  for (const std::string& section : sections) {
    if (EqualsIgnoringCase(section, kSettingsSection)) continue;
    const std::optional<int> port = SectionPort(section);
    // A section named "-1" would reach LoadPortSettings as the Settings marker, so it is refused
    // along with names that are not numbers.
    if (!port || *port == -1) {
      throw registry::RegistryError(store.Path().string() + ": section \"" +
                                    std::string(kSocketServerKey) + "\\" + section +
                                    "\" names no port");
    }
    add(*port, section);
  }
  return ports;
}

std::vector<PortSettings> LoadAllPortSettings(const registry::Registry& store) {
  std::vector<PortSettings> ports;
  for (PortListener& listener : LoadAllPortListeners(store)) {
    ports.push_back(std::move(listener.settings));
  }
  return ports;
}

// For example, -5 becomes 0 (never time out) and 2000 becomes 1439.
int EffectiveTimeout(int configuredMinutes) {
  return std::clamp(configuredMinutes, 0, kMaxTimeout);
}

SocketSwitches LoadSocketSwitches(const registry::Registry& store) {
  SocketSwitches switches;
  switches.showHost = ReadInt(store, kSettingsSection, "ShowHost", 0) != 0;
  switches.registeredOnly = ReadInt(store, kSettingsSection, "RegisteredOnly", 1) != 0;
  // Zero is the fallback here, so a missing value skips the assignment below and keeps the
  // struct's default.
  const int maxFrameSize = ReadInt(store, kSettingsSection, "MaxFrameSize", 0);
  if (maxFrameSize > 0) switches.maxFrameSize = static_cast<std::size_t>(maxFrameSize);
  return switches;
}

void SaveSocketSwitches(const SocketSwitches& switches, registry::Registry& store) {
  const std::string key = SectionKey(kSettingsSection);
  store.WriteInteger(key, "ShowHost", switches.showHost ? 1 : 0);
  store.WriteInteger(key, "RegisteredOnly", switches.registeredOnly ? 1 : 0);
  // LoadSocketSwitches reads this value back through ReadInt. A larger size would be out of int
  // range there and revert to the default, so it is capped and reads back as 2147483647.
  const std::size_t largest = std::numeric_limits<std::int32_t>::max();
  store.WriteInteger(key, "MaxFrameSize",
                     static_cast<long long>(std::min(switches.maxFrameSize, largest)));
}

}  // namespace quor::transport
