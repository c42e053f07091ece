// --check-config run as an operator runs it before a restart: against the SQL
// Server stand-in, with the settings and state folders given on the command
// line. The packaging check runs the same test on the program unpacked from
// the .deb (QUOR_CHECKED_PROGRAM names it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ServerPublic/PasswordScrambler.h"
#include "platform/registry/Registry.h"
#include "tests/host/ChildProcess.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/tds/SqlServerStandIn.h"
#include "transport/PortSettings.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DescribeStatus;

constexpr const char* kPassword = "Least#Privilege1";

class CheckConfigTest : public ::testing::Test {
 protected:
  // Creates the SQL login and both folders, then writes two port sections into the state folder's
  // registry file. Port 211 has no listen address and port 3000 is bound to one address; the
  // passing test expects them listed as all addresses and as that address.
  void SetUp() override {
    sqlServer_.AddLogin("quor_app", kPassword);
    fs::create_directories(Config());
    fs::create_directories(State());
    registry::Registry registry(State() / "registry.reg");
    const std::string key = transport::kSocketServerKey;
    registry.WriteInteger(key + "\\211", "Timeout", 0);
    registry.WriteInteger(key + "\\3000", "Timeout", 0);
    registry.WriteString(key + "\\3000", "ListenAddress", "10.1.2.3");
  }

  fs::path Config() const { return folder_.Path() / "etc"; }
  fs::path State() const { return folder_.Path() / "var"; }

  void WriteSettings(const std::string& password) {
    std::ofstream(Config() / "QuorServerBZ.dat")
        << "[ServerConfig]\n"
        << "SERVERNAME=127.0.0.1," << sqlServer_.Port() << "\n"
        << "USERNAME=quor_app\n"
        << "PASSWORD=" << EncodePassword(password) << "\n"
        << "SQLENCRYPTION=off\n"
        << "StartMobileAPP=True\nMobilePort=2120\nMobileListenAddress=127.0.0.1\n";
  }

  // The program under test: the package's when given, else the build's.
  static std::string Program() {
    // An unset or empty variable falls back to the build's program.
    const char* installed = std::getenv("QUOR_CHECKED_PROGRAM");
    return installed && *installed ? installed : QUOR_SERVER_EXE;
  }

  // Runs the check with QUOR_REGISTRY_FILE removed from the environment, so the registry used is
  // the one under --state-dir, which the output lists. The status is -1 when the child has not
  // exited within 60s. Output and errors are joined so the text checks need not know which stream
  // a line went to.
  std::pair<int, std::string> Check() {
    ChildProcess child(Program(),
                       {"QuorServerBZ", "--check-config", "--config-dir", Config().string(),
                        "--state-dir", State().string()},
                       {{"QUOR_REGISTRY_FILE", std::nullopt},
                        {"QUOR_RUNTIME_DIR", (folder_.Path() / "run").string()}});
    const std::optional<int> status = child.WaitForExit(60s);
    EXPECT_TRUE(status) << child.Error();
    return {status.value_or(-1), child.Output() + child.Error()};
  }

  quor::test::SqlServerStandIn sqlServer_;
  quor::testing::TempFolder folder_;
};

TEST_F(CheckConfigTest, AUsableConfigurationIsListedAndExitsZero) {
  WriteSettings(kPassword);
  const auto [status, text] = Check();
  // WIFEXITED is checked first, because WEXITSTATUS has meaning only for a normal exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status) << text;
  for (const std::string& expected :
       {(Config() / "QuorServerBZ.dat").string() + ": ok",
        (State() / "registry.reg").string() + ": ok",
        std::string("client port 211 on all addresses"),
        std::string("client port 3000 on 10.1.2.3"), std::string("phone port 2120 on 127.0.0.1"),
        std::string("SQL login quor_app: login ok"), std::string("configuration ok")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST_F(CheckConfigTest, AWrongPasswordOrABrokenFileExitsOne) {
  WriteSettings("not the password");
  auto [status, text] = Check();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status) << text;
  EXPECT_NE(text.find("login failed"), std::string::npos) << text;

  // Appends a ninth line that has no key; the error names the file and that line as path:9:.
  std::ofstream(Config() / "QuorServerBZ.dat", std::ios::app) << "no key here\n";
  std::tie(status, text) = Check();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status) << text;
  EXPECT_NE(text.find((Config() / "QuorServerBZ.dat").string() + ":9:"), std::string::npos) << text;
}

}  // namespace
}  // namespace quor::host
