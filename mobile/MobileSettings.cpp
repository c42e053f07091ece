/*
 * Reads the phone back end's settings through ReadConfig and parses each number strictly:
 * surrounding spaces are trimmed, the whole rest must be an unsigned decimal, and any other text,
 * or a value outside the setting's range, gives its default. A configured file root is taken as
 * relative to the program folder unless it is absolute.
 */
#include "mobile/MobileSettings.h"

#include <charconv>
#include <string_view>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "platform/text/AsciiText.h"

namespace quor::mobile {
namespace {

// A whole decimal number without sign; nothing for any other text.
bool ParseUnsignedSetting(std::string_view text, std::uint64_t& number) {
  text = text::TrimSpaces(text);
  if (text.empty()) return false;
  // For an unsigned type from_chars accepts no sign, so "-5" and "+5" fail; the stop check refuses
  // trailing text such as "12ab", and values beyond 64 bits set an error.
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && stop == text.data() + text.size();
}

// A number of seconds from 1 to a day; anything else gives the default.
std::chrono::seconds SecondsSetting(const char* key, int defaultSeconds) {
  std::uint64_t number = 0;
  // Zero and anything above 86400 fall back; "90000" gives the default.
  if (ParseUnsignedSetting(ReadConfig(key, ""), number) && number > 0 && number <= 86400) {
    return std::chrono::seconds(number);
  }
  return std::chrono::seconds(defaultSeconds);
}

// A whole number of at least 1; anything else gives the default.
std::uint64_t CountSetting(const char* key, std::uint64_t defaultValue) {
  std::uint64_t number = 0;
  if (ParseUnsignedSetting(ReadConfig(key, ""), number) && number > 0) return number;
  return defaultValue;
}

}  // namespace

std::uint16_t MobilePortFrom(const std::string& text) {
  std::uint64_t number = 0;
  // Example: "70000" and "abc" give 212, while " 0 " gives 0.
  if (!ParseUnsignedSetting(text, number) || number > 65535) {
    return kDefaultMobilePort;
  }
  return static_cast<std::uint16_t>(number);
}

bool IsMobileDataBaseChosen(const std::string& dataBase) {
  return !dataBase.empty() && dataBase != kNoMobileDataBase;
}

MobileSettings ReadMobileSettings(const std::filesystem::path& programFolder) {
  MobileSettings settings;
  settings.dataBase = ReadConfig(configkey::kMobileDataBase, "");
  // The default text parses to the same port as kDefaultMobilePort.
  settings.port = MobilePortFrom(ReadConfig(configkey::kMobilePort, "212"));
  settings.start = IsTrue(ReadConfig(configkey::kStartMobileApp, "False"));
  settings.listenAddress =
      std::string(text::TrimSpaces(ReadConfig(configkey::kMobileListenAddress, "")));

  const std::string root = ReadConfig(configkey::kMobileFileRoot, "");
  if (root.empty()) {
    settings.fileRoot = programFolder / "UpDown" / "files";
  } else {
    const std::filesystem::path configured(root);
    // A relative root hangs below the program folder; "area" under /opt/q becomes /opt/q/area.
    settings.fileRoot = configured.is_relative() ? programFolder / configured : configured;
  }

  std::uint64_t number = 0;
  // Unlike the counts, maxUpload accepts 0, so a configured "0" is kept as zero.
  settings.maxUpload = ParseUnsignedSetting(ReadConfig(configkey::kMobileMaxUpload, ""), number)
                           ? number
                           : kDefaultMaxUpload;
  settings.maxUploadRows = CountSetting(configkey::kMobileMaxUploadRows, kDefaultMaxUploadRows);
  settings.maxConnections = CountSetting(configkey::kMobileMaxConnections, kDefaultMaxConnections);
  settings.maxFileArea = CountSetting(configkey::kMobileMaxFileArea, kDefaultMaxFileArea);
  settings.uploadTime = SecondsSetting(configkey::kMobileUploadSeconds, kDefaultUploadSeconds);
  settings.ioTimeout = SecondsSetting(configkey::kMobileReadTimeout, kDefaultIoTimeoutSeconds);
  settings.idleTimeout = SecondsSetting(configkey::kMobileIdleTimeout, kDefaultIdleTimeoutSeconds);
  return settings;
}

}  // namespace quor::mobile
