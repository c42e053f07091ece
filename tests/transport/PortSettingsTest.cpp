// Which ports the settings store yields and with which values, for the shapes
// the store takes in the field, and the switches beside them.
#include "transport/PortSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/transport/TestBed.h"

namespace quor::transport {
namespace {

using Values = std::map<std::string, std::string>;  // name -> value; digits are integers
using Store = std::map<std::string, Values>;        // section -> values

// Fill writes each section under kSocketServerKey plus a backslash. It creates the key before
// writing any values, so a section with no values still exists in the store. A value made only of
// digits and '-' is written as an integer through stoll; anything else is written as a string. For
// example, "3000" becomes the integer 3000, while "{X}", "many" and "soon" stay strings.
void Fill(registry::Registry& store, const Store& sections) {
  for (const auto& [section, values] : sections) {
    const std::string key = std::string(kSocketServerKey) + "\\" + section;
    store.CreateKey(key);
    for (const auto& [name, value] : values) {
      // The emptiness check keeps "" a string: find_first_not_of on an empty string returns npos,
      // so without it an empty value would reach stoll.
      const bool number =
          !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
      if (number) {
        store.WriteInteger(key, name, std::stoll(value));
      } else {
        store.WriteString(key, name, value);
      }
    }
  }
}

// Expected entries list each PortSettings as {port, thread cache size, intercept GUID, timeout},
// as the case with all Settings values shows: Port 3000, ThreadCacheSize 5 and Timeout 90 map to
// {3000, 5, "{...}", 90}. The shapes that yield no port section all expect {211, 100, "", 60}.
TEST(PortSettingsTest, LoadAllSettingsYieldsOnePortPerSectionOrTheSinglePortOfSettings) {
  struct Case {
    const char* name;
    // Sections in the order they are created.
    std::vector<std::pair<std::string, Values>> sections;
    std::vector<PortSettings> expected;
  };
  const Case cases[] = {
      {"no key at all", {}, {{211, 100, "", 60}}},
      {"only Settings without a port", {{"Settings", {{"ShowHost", "1"}}}}, {{211, 100, "", 60}}},
      {"only Settings with its values",
       {{"Settings",
         {{"Port", "3000"},
          {"ThreadCacheSize", "5"},
          {"Timeout", "90"},
          {"InterceptGUID", "{00000000-0000-0000-0000-000000000001}"}}}},
       {{3000, 5, "{00000000-0000-0000-0000-000000000001}", 90}}},
      {"a single port section is read as the single dispatcher",
       {{"4000", {{"ThreadCacheSize", "1"}}}},
       {{211, 100, "", 60}}},
      {"Settings, 211 and 3000",
       {{"Settings", {{"Port", "999"}}},
        {"211", {{"ThreadCacheSize", "20"}, {"Timeout", "0"}}},
        {"3000", {{"ThreadCacheSize", "3"}, {"InterceptGUID", "{X}"}, {"Timeout", "90"}}}},
       {{211, 20, "", 0}, {3000, 3, "{X}", 90}}},
      {"Settings in another letter case is never a port",
       {{"SETTINGS", {{"Port", "999"}}}, {"211", {}}, {"212", {}}},
       {{211, 100, "", 60}, {212, 100, "", 60}}},
      {"two port sections without Settings",
       {{"5000", {{"Port", "1234"}}}, {"5001", {}}},
       {{5000, 100, "", 60}, {5001, 100, "", 60}}},
      {"values of the wrong type fall back to the defaults",
       {{"Settings", {}}, {"211", {{"ThreadCacheSize", "many"}, {"Timeout", "soon"}}}},
       {{211, 100, "", 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    registry::Registry store(folder.Path() / "registry.reg");
    // Fill is called once per section so the sections are created in the listed order, not in the
    // sorted order a single Store map would give.
    for (const auto& [section, values] : c.sections) Fill(store, {{section, values}});
    // Whether the file existed is taken before the read. In "no key at all" nothing was written,
    // so the check after LoadAllPortSettings proves the read itself made no file.
    const bool existed = std::filesystem::exists(store.Path());
    EXPECT_EQ(LoadAllPortSettings(store), c.expected);
    EXPECT_EQ(std::filesystem::exists(store.Path()), existed) << "reading creates nothing";
  }
}

// A mistyped section name would drop a port the operator configured, so the
// read fails and names the file and the section instead.
TEST(PortSettingsTest, ASectionThatNamesNoPortFailsTheReadNamingIt) {
  testing::TempFolder folder;
  registry::Registry store(folder.Path() / "registry.reg");
  // The lower-case "settings" and "21l" sit beside a valid "3000". The caught error must contain
  // both the store's path and the text 21l.
  Fill(store, {{"settings", {}}, {"21l", {}}, {"3000", {}}});
  try {
    LoadAllPortSettings(store);
    ADD_FAILURE() << "a section named 21l was accepted";
  } catch (const registry::RegistryError& error) {
    EXPECT_NE(std::string(error.what()).find(store.Path().string()), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("21l"), std::string::npos) << error.what();
  }
}

// The server runs as a user who may read but not write its settings: reading
// takes no lock file and leaves the folder as it was (write permission is not
// enough of a test where the suite runs as root).
TEST(PortSettingsTest, ReadingTheSettingsNeedsNoWriteAccess) {
  testing::TempFolder folder;
  registry::Registry store(folder.Path() / "registry.reg");
  Fill(store, {{"Settings", {{"Port", "3100"}, {"ShowHost", "1"}}}});
  // The lock name is the store's path with ".lock" appended.
  const std::filesystem::path lock = store.Path().string() + ".lock";
  // Any lock left by Fill's writes is removed first, so a lock found afterwards can only come from
  // the two reads.
  std::filesystem::remove(lock);
  // Only the owner-read bit is left on the file.
  std::filesystem::permissions(store.Path(), std::filesystem::perms::owner_read);
  std::vector<PortSettings> ports;
  SocketSwitches switches;
  EXPECT_NO_THROW(ports = LoadAllPortSettings(store));
  EXPECT_NO_THROW(switches = LoadSocketSwitches(store));
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the read took the writers' lock";
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].port, 3100);
  EXPECT_TRUE(switches.showHost);
}

// Each expected SocketSwitches is {showHost, registeredOnly, maxFrameSize}. The cases show that
// zero and negative frame limits both read back as kDefaultMaxFrameSize, while 4096 is kept.
TEST(PortSettingsTest, SwitchesDefaultToHiddenHostsAndRegisteredObjectsOnly) {
  struct Case {
    const char* name;
    Values settings;
    SocketSwitches expected;
  };
  const Case cases[] = {
      {"nothing stored", {}, {false, true, kDefaultMaxFrameSize}},
      {"both switches turned",
       {{"ShowHost", "1"}, {"RegisteredOnly", "0"}},
       {true, false, kDefaultMaxFrameSize}},
      {"a frame limit", {{"MaxFrameSize", "4096"}}, {false, true, 4096}},
      {"a frame limit of zero means the default",
       {{"MaxFrameSize", "0"}},
       {false, true, kDefaultMaxFrameSize}},
      {"a negative frame limit means the default",
       {{"MaxFrameSize", "-5"}},
       {false, true, kDefaultMaxFrameSize}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    registry::Registry store(folder.Path() / "registry.reg");
    Fill(store, {{"Settings", c.settings}});
    EXPECT_EQ(LoadSocketSwitches(store), c.expected);
  }
}

TEST(PortSettingsTest, SavedSettingsReadBackUnderThePortsOwnSection) {
  testing::TempFolder folder;
  registry::Registry store(folder.Path() / "registry.reg");
  // The timeout of 2000 is above the upper bound EffectiveTimeout applies, yet it must read back
  // unchanged. So the value is stored and loaded as configured, and clamping happens only in
  // EffectiveTimeout.
  const PortSettings port{3050, 12, "{00000000-0000-0000-0000-000000000002}", 2000};
  SavePortSettings(port, store);
  SaveSocketSwitches({true, false, 1 << 20}, store);
  // The save writes Port into the section named after the port itself ("3050"), not into Settings.
  EXPECT_EQ(store.ReadInteger(std::string(kSocketServerKey) + "\\3050", "Port"), 3050);
  EXPECT_EQ(LoadPortSettings(3050, store), port);
  EXPECT_EQ(LoadSocketSwitches(store), (SocketSwitches{true, false, 1 << 20}));
}

// Each pair is {configured, used}. The result stays within 0..1439: 1440 and 32767 become 1439,
// and -1 and -30000 become 0.
TEST(PortSettingsTest, TimeoutsBeyondADayAreClampedAndNegativeOnesMeanNever) {
  const std::pair<int, int> cases[] = {{0, 0},        {90, 90}, {1439, 1439}, {1440, 1439},
                                       {32767, 1439}, {-1, 0},  {-30000, 0}};
  for (const auto& [configured, used] : cases) {
    EXPECT_EQ(EffectiveTimeout(configured), used) << configured;
  }
}

}  // namespace
}  // namespace quor::transport
