/*
 * Checks the systemd unit registration against a FakeSystemCtl that records each systemctl command
 * line and can be scripted to fail. Each test gets a units folder under the fake's folder, so
 * InstallService and RemoveService write and delete real files there. The recorded calls show the
 * order of daemon-reload, enable and disable. The tests pin the exact unit text, the escaping of
 * ExecStart and Description, the errors raised when systemctl refuses or the folder is missing,
 * and the environment override read by UnitFolder.
 */
#include "platform/service/ServiceRegistration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/platform/service/FakeSystemCtl.h"

namespace quor::service {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystemCtl;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // create_directory makes only this last level, so the fake's folder must already exist when
    // SetUp runs.
    unitFolder_ = systemctl_.Folder() / "units";
    fs::create_directory(unitFolder_);
  }

  FakeSystemCtl systemctl_;
  fs::path unitFolder_;
};

TEST_F(ServiceRegistrationTest, InstallWritesAnEnabledUnitThatRunsTheProgramAsService) {
  InstallService({"NT_QuorServerBZ", "瓦拓商贸标准版服务器", "/opt/quor server/QuorServerBZ"},
                 unitFolder_);
  // The whole unit text is compared byte for byte; the program path holds a space, so ExecStart
  // wraps it in quotes before adding -Service.
  EXPECT_EQ(ReadFile(unitFolder_ / "NT_QuorServerBZ.service"),
            "[Unit]\n"
            "Description=瓦拓商贸标准版服务器\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/quor server/QuorServerBZ\" -Service\n"
            "ExecReload=/bin/kill -HUP $MAINPID\n"
            "Restart=on-failure\n"
            "WatchdogSec=60s\n"
            "LimitNOFILE=65536\n"
            "TasksMax=16384\n"
            "LimitNICE=-1\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // The reload comes before enable, and the -- keeps the unit name from being read as an option.
  EXPECT_EQ(systemctl_.Calls(),
            (std::vector<std::string>{"daemon-reload", "enable -- NT_QuorServerBZ.service"}));
  EXPECT_FALSE(fs::exists(unitFolder_ / "NT_QuorServerBZ.service.tmp"));
}

TEST_F(ServiceRegistrationTest, ProgramPathsAreQuotedSoSystemdReadsThemLiterally) {
  // Each pair is a path and its expected ExecStart form: % doubles to %%, $ doubles to $$, and a
  // quote or backslash gets a backslash before it, all inside outer quotes; e.g. /opt/100%/Q
  // becomes "/opt/100%%/Q".
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/quor/QuorServerBZ", "\"/opt/quor/QuorServerBZ\""},
      {"/opt/100%/Q", "\"/opt/100%%/Q\""},
      {"/opt/$HOME/Q", "\"/opt/$$HOME/Q\""},
      {"/opt/a\"b\\c/Q", "\"/opt/a\\\"b\\\\c/Q\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(QuoteExecArgument(path), quoted) << path;
  // The newline in the description comes out as a space and its % is doubled, so everything stays
  // on the one Description line.
  EXPECT_NE(UnitFileText({"NT_X", "50% 瓦拓\nExecStart=/bin/evil", "/q"})
                .find("Description=50%% 瓦拓 ExecStart=/bin/evil\n"),
            std::string::npos)
      << "a description cannot add lines to the unit";
}

TEST_F(ServiceRegistrationTest, InstallReportsWhatSystemctlRefused) {
  // The script fails only for the enable verb, writing to stderr and exiting 1; every other call
  // exits 0, so daemon-reload passes first.
  systemctl_.SetScript(
      "[ \"$1\" = enable ] && { echo 'Failed to enable unit: Access denied' >&2; exit 1; }\n"
      "exit 0");
  try {
    InstallService({"NT_QuorServerBZ", "瓦拓", "/q"}, unitFolder_);
    FAIL() << "no error";
  } catch (const ServiceError& error) {
    EXPECT_NE(std::string(error.what()).find("Failed to enable unit: Access denied"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(ServiceRegistrationTest, InstallFailsWhenTheUnitFolderIsMissing) {
  EXPECT_THROW(InstallService({"NT_QuorServerBZ", "瓦拓", "/q"}, unitFolder_ / "missing"),
               ServiceError);
  EXPECT_TRUE(systemctl_.Calls().empty());
}

TEST_F(ServiceRegistrationTest, RemoveDisablesAndDeletesTheUnit) {
  InstallService({"NT_QuorServerBZ", "瓦拓", "/q"}, unitFolder_);
  // A second unit in the same folder shows that removal deletes only the named file.
  std::ofstream(unitFolder_ / "NT_Other.service") << "[Unit]\n";
  RemoveService("NT_QuorServerBZ", unitFolder_);
  EXPECT_FALSE(fs::exists(unitFolder_ / "NT_QuorServerBZ.service"));
  EXPECT_TRUE(fs::exists(unitFolder_ / "NT_Other.service"));
  // Calls keeps the install's two commands, so disable and the second daemon-reload come after
  // them.
  EXPECT_EQ(systemctl_.Calls(),
            (std::vector<std::string>{"daemon-reload", "enable -- NT_QuorServerBZ.service",
                                      "disable -- NT_QuorServerBZ.service", "daemon-reload"}));
}

TEST_F(ServiceRegistrationTest, RemovingAServiceThatIsNotInstalledDoesNothing) {
  EXPECT_NO_THROW(RemoveService("NT_QuorServerBZ", unitFolder_));
  EXPECT_TRUE(systemctl_.Calls().empty());
}

TEST(UnitFolder, ComesFromTheEnvironmentForTests) {
  const char* old = std::getenv("QUOR_SYSTEMD_UNIT_DIR");
  // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("QUOR_SYSTEMD_UNIT_DIR", "/tmp/units", 1);
  EXPECT_EQ(UnitFolder(), fs::path("/tmp/units"));
  ::unsetenv("QUOR_SYSTEMD_UNIT_DIR");
  EXPECT_EQ(UnitFolder(), fs::path("/etc/systemd/system"));
  // If the variable was unset before the test, the unsetenv above has already left it that way.
  if (old) ::setenv("QUOR_SYSTEMD_UNIT_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace quor::service
