// The server as the package installs it, started the way its unit has
// systemd start it: the unit's command line, environment, user, groups and
// capability, in the sandbox unit-sandbox.sh builds, on the fixed ports 211
// and 212. installed-service.sh installs the package (maintainer scripts and
// all) into throwaway layers in private mount and network namespaces and runs
// this program there; it is never run on the machine itself.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ServerPublic/PasswordScrambler.h"
#include "tests/host/ChildProcess.h"
#include "tests/mobile/PhoneClient.h"
#include "tests/support/accountset/AccountSet.h"
#include "tests/support/catalogue/CatalogueInstance.h"
#include "tests/support/cloud/CloudStandIn.h"
#include "tests/support/modem/ModemSimulator.h"
#include "tests/support/tds/SqlServerStandIn.h"
#include "transport/SocketClient.h"

namespace quor::packaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::testing::ChildProcess;
using host::testing::DescribeStatus;

constexpr auto kStartTimeout = 30s;
constexpr const char* kUnitFile = "/lib/systemd/system/NT_QuorServerBZ.service";
constexpr const char* kSettingsFile = "/etc/quor/QuorServerBZ.dat";
constexpr const char* kStateFolder = "/var/lib/quor";
// Where the systemctl stand-in lives: /run is the namespace's own tmpfs.
constexpr const char* kSystemdStandIn = "/run/quor-test-systemd";

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The settings of the unit's [Service] section; a repeated key keeps every value.
std::multimap<std::string, std::string> ReadUnit() {
  std::ifstream in(kUnitFile);
  std::multimap<std::string, std::string> settings;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      settings.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return settings;
}

std::string One(const std::multimap<std::string, std::string>& unit, const std::string& key) {
  const auto found = unit.find(key);
  return found == unit.end() ? std::string() : found->second;
}

// "CAP_NET_BIND_SERVICE CAP_X" as setpriv names them: "net_bind_service,x".
std::string CapabilityList(const std::string& unitValue) {
  std::string list;
  for (std::string word : Words(unitValue)) {
    if (word.rfind("CAP_", 0) == 0) word.erase(0, 4);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    list += (list.empty() ? "" : ",") + word;
  }
  return list;
}

std::map<std::string, std::string> ProcessStatus(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

struct Mount {
  std::string point;
  std::string options;
  std::string type;
};

std::vector<Mount> ProcessMounts(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/mountinfo");
  std::vector<Mount> mounts;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = Words(line);
    Mount mount;
    mount.point = fields.at(4);
    mount.options = fields.at(5);
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        mount.type = fields[i + 1];
        break;
      }
    }
    mounts.push_back(mount);
  }
  return mounts;
}

bool ReadOnly(const Mount& mount) {
  return mount.options == "ro" || mount.options.rfind("ro,", 0) == 0;
}

class InstalledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* user = ::getpwnam("quor");
    ASSERT_NE(user, nullptr) << "the maintainer scripts made no user quor";
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    dialout_ = dialout->gr_gid;
    unit_ = ReadUnit();
    ASSERT_FALSE(One(unit_, "ExecStart").empty()) << "no unit at " << kUnitFile;

    // What systemd does before ExecStart: the runtime folder of RuntimeDirectory=.
    fs::create_directories("/run/quor");
    ASSERT_EQ(::chown("/run/quor", uid_, gid_), 0);
    // systemd knows the process it started as the unit's main process.
    fs::create_directories(kSystemdStandIn);
    {
      std::ofstream script(fs::path(kSystemdStandIn) / "systemctl");
      script << "#!/bin/sh\n"
                "[ \"$1\" = show ] && printf "
                "'LoadState=loaded\\nActiveState=activating\\nMainPID=%s\\n' \"$PPID\"\n"
                "exit 0\n";
    }
    fs::permissions(fs::path(kSystemdStandIn) / "systemctl",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);

    // A serial device belongs to root and the group dialout, as the modem's would.
    ASSERT_EQ(::chown(modem_.DevicePath().c_str(), 0, dialout_), 0);
    ASSERT_EQ(::chmod(modem_.DevicePath().c_str(), 0660), 0);

    // ConnectDb asks the version of the SQL Server it reached.
    sqlServer_.OnStatement(
        "master.dbo.xp_msver ProductVersion",
        test::Reply{{{{{"Character_Value", test::SqlType::VarChar, 50}}, {{"10.50.1600.1"}}}}});
    catalogue_.ServeAnyBatch(sqlServer_);
    // A phone's bill download: its company, then empty bill tables.
    sqlServer_.OnStatement(
        "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 99",
        test::Reply{{test::ResultSet{{test::Col("SelfID", test::SqlType::VarChar, 25)}, {}}}});
    for (const char* table : {"AAAACAX", "AAAAAAN", "AAAAAAX"}) {
      sqlServer_.OnStatementMatching(
          std::regex(std::string(".*FROM ") + table + " D.*"),
          test::Reply{{test::ResultSet{{test::Col("_ID", test::SqlType::BigInt)}, {}}}});
    }

    // The package's conffile, as the operator fills it in.
    std::ofstream(kSettingsFile) << "[ServerConfig]\r\n"
                                 << "SERVERNAME=127.0.0.1," << sqlServer_.Port() << "\r\n"
                                 << "USERNAME=" << test::kAccountSetUser << "\r\n"
                                 << "PASSWORD=" << EncodePassword(test::kAccountSetPassword)
                                 << "\r\n"
                                 << "SQLENCRYPTION=off\r\n"
                                 << "MobileDataBase=" << test::kAccountSetDatabase << "\r\n"
                                 << "StartMobileAPP=True\r\n"
                                 << "SMS_AutoStart=True\r\n"
                                 << "SMS_Port=" << modem_.DevicePath() << "\r\n";
  }

  // The unit's ExecStart= with its Environment= and what systemd adds for User=,
  // through unit-sandbox.sh with the unit's user, groups and capabilities
  // (`capabilities` replaces the unit's when given).
  std::unique_ptr<ChildProcess> StartAsTheUnitDoes(
      std::optional<std::string> capabilities = std::nullopt) {
    std::vector<std::string> argv = {
        QUOR_UNIT_SANDBOX,
        One(unit_, "User"),
        One(unit_, "Group"),
        One(unit_, "SupplementaryGroups"),
        capabilities.value_or(CapabilityList(One(unit_, "AmbientCapabilities"))),
        "/usr/bin/env",
        "-i",
        std::string("PATH=") + kSystemdStandIn +
            ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin",
        std::string("HOME=") + ::getpwnam("quor")->pw_dir,
        "USER=quor",
        "LOGNAME=quor"};
    const auto [first, last] = unit_.equal_range("Environment");
    for (auto it = first; it != last; ++it)
      for (const std::string& assignment : Words(it->second)) argv.push_back(assignment);
    for (const std::string& word : Words(One(unit_, "ExecStart"))) argv.push_back(word);
    return std::make_unique<ChildProcess>(QUOR_UNIT_SANDBOX, argv,
                                          std::map<std::string, std::optional<std::string>>{});
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  gid_t dialout_ = 0;
  std::multimap<std::string, std::string> unit_;
  test::SqlServerStandIn sqlServer_;
  test::AccountSet accountSet_{sqlServer_};
  quor::testing::CatalogueInstance catalogue_;
  test::ModemSimulator modem_;
};

TEST_F(InstalledServiceTest, RunsAsQuorInTheSandboxAndServesClientsPhonesAndTheModem) {
  auto server = StartAsTheUnitDoes();
  ASSERT_TRUE(server->WaitForError("running in service mode", kStartTimeout)) << server->Error();
  const std::string& log = server->Error();
  // Both fixed ports are below 1024: the ambient capability opened them.
  EXPECT_NE(log.find("listening on port 211"), std::string::npos) << log;
  EXPECT_NE(log.find("listening for phones on port 212"), std::string::npos) << log;

  // Who it runs as and what it may do.
  std::map<std::string, std::string> status = ProcessStatus(server->Pid());
  const std::string uid = std::to_string(uid_), gid = std::to_string(gid_);
  EXPECT_EQ(status["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(status["Gid"], gid + "\t" + gid + "\t" + gid + "\t" + gid);
  EXPECT_EQ(Words(status["Groups"]), std::vector<std::string>{std::to_string(dialout_)});
  // CAP_NET_BIND_SERVICE is capability 10.
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
    EXPECT_EQ(status[set], "0000000000000400") << set;
  EXPECT_EQ(status["NoNewPrivs"], "1");

  // What it may write: its state, settings and runtime folders and its own
  // empty /tmp; the kernel's file systems are left to the unit's other settings.
  bool rootSeen = false;
  for (const Mount& mount : ProcessMounts(server->Pid())) {
    const std::string& point = mount.point;
    if (point == "/") rootSeen = true;
    if (point == kStateFolder || point == "/etc/quor" || point == "/run/quor") {
      EXPECT_FALSE(ReadOnly(mount)) << point;
    } else if (point == "/tmp" || point == "/var/tmp") {
      EXPECT_EQ(mount.type, "tmpfs") << point;
    } else if (point.rfind("/proc", 0) != 0 && point.rfind("/sys", 0) != 0 &&
               point.rfind("/dev", 0) != 0) {
      EXPECT_TRUE(ReadOnly(mount)) << point << " " << mount.options;
    }
  }
  EXPECT_TRUE(rootSeen);

  // A desktop client connects on 211 and the module logs in to SQL Server.
  transport::SocketClientOptions options;
  options.replyTimeout = 30s;
  transport::SocketClient client("127.0.0.1", 211, options);
  const com::DispatchPtr module = client.CreateObject("QuorServerAll.DataModuleServer");
  auto result = std::make_shared<com::Variant>(com::Variant::I4(55));
  client.Call(module, "ConnectDb", {com::Variant("BZ"), com::Variant::ByRef(result, com::VT_I4)});
  EXPECT_EQ(result->GetI4(), 0) << server->Error();

  // A phone logs in on 212; its folder is made in the state folder, by quor.
  {
    mobile::testing::PhoneClient phone(212, "127.0.6.1");
    EXPECT_EQ(phone.Login("01", "张三"), "<QUORSERVER>");
    // Its bills of a month come from the account set, in a copy of the
    // package's template made in the state folder.
    phone.SendLine("<DownBills>");
    phone.SendLine("99");
    phone.SendLine("2024-02-01");
    phone.SendLine("2024-02-29");
    EXPECT_EQ(phone.ReadLine(), "<Success>") << server->Error();
    EXPECT_TRUE(phone.ReadToEnd().starts_with("SQLite format 3"));
  }
  struct stat phoneFolder {};
  ASSERT_EQ(::stat((fs::path(kStateFolder) / "UpDown" / "127_0_6_1").c_str(), &phoneFolder), 0);
  EXPECT_EQ(phoneFolder.st_uid, uid_);

  // The SMS service opens the modem through the group dialout and talks to it.
  EXPECT_TRUE(modem_.WaitUntil([&] { return !modem_.Commands().empty(); }, 20s)) << server->Error();
  const std::vector<std::string> commands = modem_.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front().rfind("AT", 0), 0u) << commands.front();

  server->Signal(SIGTERM);
  const std::optional<int> exit = server->WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit) << server->Error();
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << DescribeStatus(*exit) << "\n"
                                                           << server->Error();
}

// The same start without the capability cannot open port 211, so it is the
// capability, not the user, that opens ports below 1024.
TEST_F(InstalledServiceTest, WithoutTheCapabilityThePrivilegedPortDoesNotOpen) {
  auto server = StartAsTheUnitDoes("");
  const std::optional<int> exit = server->WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit) << server->Error();
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 2) << DescribeStatus(*exit) << "\n"
                                                           << server->Error();
  EXPECT_NE(server->Error().find("211"), std::string::npos) << server->Error();
  EXPECT_NE(server->Error().find("no client port could be opened"), std::string::npos)
      << server->Error();
}

// The synchroniser's timer runs a pass from the sandbox to the cloud: it finds
// the account set that synchronises in the master catalogue and opens its
// cloud session. Its shortest interval is one minute, so the packaging check
// leaves it out only when asked (QUOR_PACKAGE_CLOUD_PASS=0).
TEST_F(InstalledServiceTest, TheTimersCloudPassReachesTheCloudStandIn) {
  test::CloudStandIn cloud;
  cloud.OnPath("/business/KEY268", test::CloudAnswer::Json(R"({"id":"7","SelfID":"00002"})"));
  std::ofstream(kSettingsFile, std::ios::app)
      << "UseClientAutoSynchro=False\r\nStartAutoSynchro=True\r\nAppSynchroInterval=1\r\n"
      << "CloudHost=127.0.0.1\r\nCloudPort=" << cloud.Port() << "\r\n";
  sqlServer_.OnStatementMatching(
      std::regex(".*FROM dbo\\.sysobjects .*ValtoDataBase.*"),
      test::Reply{{test::ResultSet{{test::Col("name", test::SqlType::NVarChar, 128)},
                                   {{"ValtoDataBaseBZ"}}}}});
  sqlServer_.OnStatementMatching(
      std::regex("SELECT 'BZ' As Vocation.*FROM ValtoDataBaseBZ .*"),
      test::Reply{{test::ResultSet{
          {test::Col("Vocation", test::SqlType::VarChar, 2), test::Col("ID", test::SqlType::Int),
           test::Col("DBName", test::SqlType::VarChar, 50),
           test::Col("DBCaption", test::SqlType::NVarChar, 50),
           test::Col("SetHide", test::SqlType::VarChar, 1),
           test::Col("ShortcutKey", test::SqlType::VarChar, 10),
           test::Col("VirtualDir", test::SqlType::VarChar, 50),
           test::Col("CompanyCDB", test::SqlType::NVarChar, 50),
           test::Col("CompanyCID", test::SqlType::Int),
           test::Col("CompanyKey", test::SqlType::VarChar, 50),
           test::Col("AutoSynchro", test::SqlType::Int)},
          {{"BZ", 1, test::kAccountSetDatabase, "总公司", "0", "", "", "QRGS", 268, "KEY-7",
            1}}}}});

  auto server = StartAsTheUnitDoes();
  ASSERT_TRUE(server->WaitForError("running in service mode", kStartTimeout)) << server->Error();
  ASSERT_TRUE(cloud.WaitForRequests(1, 90s)) << server->Error();
  const std::vector<test::CloudRequest> sessions = cloud.RequestsTo("/business/KEY268");
  ASSERT_FALSE(sessions.empty()) << server->Error();
  EXPECT_EQ(sessions.front().FormValue("AppCompanyKey"), "KEY-7");
  EXPECT_EQ(sessions.front().FormValue("AppCompanyCDB"), "QRGS");

  server->Signal(SIGTERM);
  const std::optional<int> exit = server->WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit) << server->Error();
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << DescribeStatus(*exit) << "\n"
                                                           << server->Error();
}

}  // namespace
}  // namespace quor::packaging
