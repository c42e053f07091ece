// The built server run as a real process, under the names the editions use,
// with a private runtime folder, registry file and a systemctl stand-in.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/lock/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/host/ChildProcess.h"
#include "tests/platform/service/FakeSystemCtl.h"
#include "tests/transport/TestBed.h"
#include "transport/PortSettings.h"
#include "transport/SocketClient.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service::testing::FakeSystemCtl;
using testing::ChildProcess;
using testing::DescribeStatus;

// Bounds every wait in this file for a child to exit or to print a line; when it runs out, the
// wait reports failure instead of the test hanging.
constexpr auto kStartTimeout = 30s;  // generous: the sanitizer build starts slowly
// The registration key the server writes; tests read its "Sockets" and "Web" values and its
// LocalServer32 default, and check that unregistering removes it.
constexpr const char* kClassKey =
    "HKEY_CLASSES_ROOT\\CLSID\\{C1C424E1-600A-461D-8759-8D739C78CBDC}";
// The exact stderr text a second desktop copy of the same edition must print; it must appear in
// that copy's stderr and never in the first copy's.
constexpr const char* kSecondCopyWarning =
    "瓦拓网络服务器: 你已经启动了服务程序,不能在同一台机器上再次启动本程序。";

// Each test gets its own fixture, so every path a child touches (its copy of the server, the XDG
// and runtime folders, the registry file and the unit folder) lies under this test's FakeSystemCtl
// folder.
class ServerProcessTest : public ::testing::Test {
 protected:
  // Runs before each test: it puts the real binary under the BZ name in folder_, and every other
  // edition is a link to that copy.
  void SetUp() override {
    folder_ = systemctl_.Folder() / "server";
    fs::create_directories(folder_);
    fs::create_directories(systemctl_.Folder() / "xdg");
    // XDG runtime folders are expected to be accessible by their owner only.
    fs::permissions(systemctl_.Folder() / "xdg", fs::perms::owner_all);
    fs::copy_file(QUOR_SERVER_EXE, folder_ / "QuorServerBZ");
    // Default answer to "systemctl show": the unit is not installed. Tests that do not set their
    // own answer therefore see no running service.
    systemctl_.AnswerShow("not-found", "inactive", "0");
  }

  // Every copy that opens the socket port takes one the system picks, so no
  // test binds the fixed port or races another for a "free" one.
  void ConfigureAnyFreePort() {
    // The child reads this file at start-up, so this write must come before Start.
    registry::Registry(RegistryFile())
        .WriteInteger(std::string(transport::kSocketServerKey) + "\\Settings", "Port", 0);
  }

  // The port a started copy reports it listens on; 0 when it has not said.
  static int ReportedPort(const std::string& log) {
    // Only the first match counts: a log holding "listening on port 40123" yields 40123, and a log
    // with no such line yields 0, which callers treat as "not yet started".
    std::smatch match;
    if (!std::regex_search(log, match, std::regex("listening on port (\\d+)"))) return 0;
    return std::stoi(match[1]);
  }

  // Another edition is the same file under another name.
  fs::path Named(const std::string& name) {
    // The link target is relative, so it resolves to the BZ copy inside folder_. A link that
    // already exists is reused, so asking twice for the same name is harmless.
    fs::path link = folder_ / name;
    if (!fs::exists(link)) fs::create_symlink("QuorServerBZ", link);
    return link;
  }

  std::unique_ptr<ChildProcess> Start(const std::string& name,
                                      std::vector<std::string> arguments = {},
                                      fs::path runtimeDir = {}) {
    // The BZ name is the real file; any other name goes through a link, so the server sees that
    // name in its program path.
    fs::path program = name == "QuorServerBZ" ? folder_ / name : Named(name);
    // argv[0] is the full path under the chosen name, which is what decides the edition the server
    // reports.
    arguments.insert(arguments.begin(), program.string());
    // The display variables get no value and Qt runs on its offscreen platform, so a desktop-mode
    // copy starts without a display. The QUOR_ variables point the runtime folder, registry file
    // and unit folder into this test's folder. An empty runtimeDir means the default RuntimeDir();
    // one test passes a plain file instead.
    return std::make_unique<ChildProcess>(
        program.string(), arguments,
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
            {"QUOR_RUNTIME_DIR", (runtimeDir.empty() ? RuntimeDir() : runtimeDir).string()},
            {"QUOR_REGISTRY_FILE", RegistryFile().string()},
            {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()},
        });
  }

  // Runs to the end and returns the wait status.
  int RunToEnd(ChildProcess& child) {
    // Without a status the child is still running after the timeout. The test then fails with its
    // stderr, and the -1 returned makes any later ExitedWith check false as well, since -1 is not
    // a normal-exit status.
    std::optional<int> status = child.WaitForExit(kStartTimeout);
    EXPECT_TRUE(status) << "still running; stderr: " << child.Error();
    return status.value_or(-1);
  }

  // Both paths are created only by a child that gets past its checks, so tests use their absence
  // to show that nothing started.
  fs::path RuntimeDir() const { return systemctl_.Folder() / "run"; }
  fs::path RegistryFile() const { return systemctl_.Folder() / "registry.reg"; }

  FakeSystemCtl systemctl_;
  fs::path folder_;
};

// True only for a normal exit with exactly `code`. A death by signal, or the -1 from RunToEnd,
// gives false.
bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The soft and hard "Max open files" of a running process.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  // The limits file holds a line such as "Max open files  1024  4096  files". After the label is
  // cut off, the stream yields "1024" as the soft limit and "4096" as the hard one. The values
  // stay strings so that "unlimited" compares too.
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  // Returns an empty pair when the file cannot be read or has no such line; callers treat an empty
  // hard limit as failure.
  return {};
}

// The process's own soft limit, lowered for a test and put back after it.
class LoweredOpenFileLimit {
 public:
  // Lowers only the soft limit and keeps the hard one. Children started while this object lives
  // inherit the lowered soft limit through fork and exec.
  explicit LoweredOpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // Puts back the limits saved at construction. Copying is deleted, so the restore happens exactly
  // once.
  ~LoweredOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredOpenFileLimit(const LoweredOpenFileLimit&) = delete;
  LoweredOpenFileLimit& operator=(const LoweredOpenFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// The integer a member wrote into the by-reference output at `outAt`.
int CallForInteger(transport::SocketClient& client, const com::DispatchPtr& module,
                   const std::string& member, std::vector<com::Variant> args, std::size_t outAt,
                   std::string* message = nullptr) {
  // The output starts at 55, so a member that never writes it returns 55 rather than a plausible
  // 0.
  auto out = std::make_shared<com::Variant>(com::Variant::I4(55));
  auto text = std::make_shared<com::Variant>(com::Variant::String(""));
  // Inserting at outAt shifts later arguments right. With six inputs and outAt 6, the integer
  // output comes seventh; the message output, when asked for, is appended after it.
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(outAt),
              com::Variant::ByRef(out, com::VT_I4));
  if (message != nullptr) args.push_back(com::Variant::ByRef(text, com::VT_BSTR));
  // Call's own result is ignored. The values written back are read through the shared Variants,
  // which still point at the same storage after the arguments were moved.
  client.Call(module, member, std::move(args));
  if (message != nullptr) *message = text->ToString();
  return out->GetI4();
}

// The edition comes from the name the program runs under. A lower-case name and a ".exe" suffix
// still give QX, "ALL" gives its own text with the BZ code, and "QuorServerQX.BZ.1.exe" reports
// BZ. Each answer is one line on stdout, with nothing on stderr and exit code 0.
TEST_F(ServerProcessTest, VersionShowsTheEditionOfTheProgramName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"QuorServerBZ", "瓦拓商贸标准版服务器 BZ 9.33\n"},
      {"QuorServerQX", "瓦拓汽车维修版服务器 QX 9.33\n"},
      {"quorserverqx.exe", "瓦拓汽车维修版服务器 QX 9.33\n"},
      {"QuorServerALL", "瓦拓内部测试用 BZ 9.33\n"},
      {"QuorServerQX.BZ.1.exe", "瓦拓商贸标准版服务器 BZ 9.33\n"},
  };
  for (const Case& c : cases) {
    auto child = Start(c.name, {"--version"});
    int status = RunToEnd(*child);
    EXPECT_TRUE(ExitedWith(status, 0)) << c.name << ": " << DescribeStatus(status);
    EXPECT_EQ(child->Output(), c.expected) << c.name;
    EXPECT_EQ(child->Error(), "") << c.name;
  }
}

TEST_F(ServerProcessTest, HelpDescribesTheSwitchesAndExits) {
  // --help wins over -Service: the usage goes to stdout, the exit code is 0, and the empty call
  // list shows systemctl was never asked anything.
  auto child = Start("QuorServerBZ", {"--help", "-Service"});
  int status = RunToEnd(*child);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  for (const char* text :
       {"Usage: QuorServerBZ", "-MSDE", "-Service", "-RegServer", "-UnregServer", "--check-config",
        "--config-dir", "--state-dir", "Any other argument is refused"}) {
    EXPECT_NE(child->Output().find(text), std::string::npos) << text;
  }
  EXPECT_TRUE(systemctl_.Calls().empty()) << "help starts nothing";
}

// A name without a recognised edition code leaves before doing anything, whatever the arguments.
// "QuorServerBZ2" shows that a code followed by more characters is not accepted. No output, no
// systemctl call, no registry file and no runtime folder may result.
TEST_F(ServerProcessTest, NameWithoutEditionCodeEndsSilentlyAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"QuorServer", {}},
      {"QuorServerXX.exe", {}},
      {"QuorServerBZ2", {"--version"}},
      {"QuorServer", {"-Service"}},
      {"QuorServer", {"/RegServer"}},
  };
  for (const Case& c : cases) {
    auto child = Start(c.name, c.arguments);
    int status = RunToEnd(*child);
    EXPECT_TRUE(ExitedWith(status, 0)) << c.name << ": " << DescribeStatus(status);
    EXPECT_EQ(child->Output(), "") << c.name;
    EXPECT_EQ(child->Error(), "") << c.name;
  }
  EXPECT_TRUE(systemctl_.Calls().empty());
  EXPECT_FALSE(fs::exists(RegistryFile()));
  EXPECT_FALSE(fs::exists(RuntimeDir()));
}

TEST_F(ServerProcessTest, RegServerAndUnregServerChangeTheRegistrationAndExit) {
  // A slash and lower case are accepted. The LocalServer32 default must be the path under the QX
  // name, meaning the link itself and not the BZ file it points to.
  auto reg = Start("QuorServerQX", {"/regserver"});
  int status = RunToEnd(*reg);
  ASSERT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << reg->Error();
  {
    registry::Registry registry(RegistryFile());
    EXPECT_EQ(registry.ReadString(kClassKey, "Sockets"), "1");
    EXPECT_EQ(registry.ReadString(kClassKey, "Web"), "1");
    EXPECT_EQ(registry.ReadString(std::string(kClassKey) + "\\LocalServer32", ""),
              (folder_ / "QuorServerQX").string());
    EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\QuorServerAll.DataModuleServer\\CLSID", ""),
              "{C1C424E1-600A-461D-8759-8D739C78CBDC}");
  }
  EXPECT_TRUE(systemctl_.Calls().empty()) << "registration starts no server";

  // Mixed case "-UnRegServer" must remove both the class key and the ProgID key.
  auto unreg = Start("QuorServerQX", {"-UnRegServer"});
  status = RunToEnd(*unreg);
  ASSERT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << unreg->Error();
  registry::Registry registry(RegistryFile());
  EXPECT_FALSE(registry.KeyExists(kClassKey));
  EXPECT_FALSE(registry.KeyExists("HKEY_CLASSES_ROOT\\QuorServerAll.DataModuleServer"));
}

TEST_F(ServerProcessTest, RegServerReportsARegistryItCannotWrite) {
  // With a folder in the file's place, the registry cannot be written. Both registering and
  // unregistering must then end with a nonzero code and a message containing "failed".
  fs::create_directory(RegistryFile());  // a folder where the file should be
  for (const char* argument : {"-RegServer", "/UNREGSERVER"}) {
    auto child = Start("QuorServerBZ", {argument});
    int status = RunToEnd(*child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
        << argument << ": " << DescribeStatus(status);
    EXPECT_NE(child->Error().find("failed"), std::string::npos) << argument << child->Error();
  }
}

TEST_F(ServerProcessTest, InstallServiceWritesAndEnablesTheUnitAndRemoveServiceUndoesIt) {
  // The unit file is named "NT_" plus the program name plus ".service", and it goes in
  // QUOR_SYSTEMD_UNIT_DIR. ExecStart quotes the program path and adds -Service. Install must also
  // ask systemctl to enable the unit, and removal must delete the file.
  fs::create_directories(systemctl_.Folder() / "units");
  const fs::path unit = systemctl_.Folder() / "units" / "NT_QuorServerQX.service";
  auto install = Start("QuorServerQX", {"--install-service"});
  int status = RunToEnd(*install);
  ASSERT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << install->Error();
  ASSERT_TRUE(fs::exists(unit));
  std::ifstream file(unit);
  // The extra parentheses keep this from parsing as a function declaration. The iterator pair
  // reads the whole unit file into text.
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("ExecStart=\"" + (folder_ / "QuorServerQX").string() + "\" -Service"),
            std::string::npos)
      << text;
  const auto calls = systemctl_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "enable -- NT_QuorServerQX.service"), calls.end())
      << ::testing::PrintToString(calls);

  auto remove = Start("QuorServerQX", {"--remove-service"});
  status = RunToEnd(*remove);
  ASSERT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << remove->Error();
  EXPECT_FALSE(fs::exists(unit));
}

// No service is installed (SetUp's answer), so the first desktop copy takes both its own edition
// mutex and the socket ports' mutex. The test shows this by opening the same names and seeing they
// already exist.
TEST_F(ServerProcessTest, SecondDesktopCopyWarnsAndEndsWhileTheFirstRunsOn) {
  ConfigureAnyFreePort();
  auto first = Start("QuorServerBZ");
  ASSERT_TRUE(first->WaitForError("running in desktop mode", kStartTimeout)) << first->Error();
  EXPECT_TRUE(lock::NamedMutex("QUORSERVERBZ_MUTEX", RuntimeDir()).AlreadyExisted());
  EXPECT_TRUE(lock::NamedMutex(lock::kSocketServerMutex, RuntimeDir()).AlreadyExisted())
      << "with no service running the desktop copy takes the socket ports' mutex";
  {
    registry::Registry registry(RegistryFile());
    EXPECT_EQ(registry.ReadString(kClassKey, "Sockets"), "1") << "registered at start";
  }

  // -MSDE does not change the rule. The second copy exits with code 1 and the warning, and never
  // reaches the "running in" line.
  auto second = Start("QuorServerBZ", {"-MSDE"});
  int status = RunToEnd(*second);
  EXPECT_TRUE(ExitedWith(status, 1)) << DescribeStatus(status);
  EXPECT_NE(second->Error().find(kSecondCopyWarning), std::string::npos) << second->Error();
  EXPECT_EQ(second->Error().find("running in"), std::string::npos) << second->Error();
  EXPECT_TRUE(first->Running());

  // Another edition is another program with a mutex of its own.
  auto other = Start("QuorServerQX");
  // SIGINT must end the QX copy normally, with exit code 0 and a "stopped by SIGINT" line.
  EXPECT_TRUE(other->WaitForError("running in desktop mode", kStartTimeout)) << other->Error();
  other->Signal(SIGINT);
  status = RunToEnd(*other);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  EXPECT_NE(other->Error().find("stopped by SIGINT"), std::string::npos) << other->Error();

  first->Signal(SIGTERM);
  status = RunToEnd(*first);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << first->Error();
  EXPECT_NE(first->Error().find("stopped by SIGTERM"), std::string::npos) << first->Error();
  EXPECT_EQ(first->Error().find(kSecondCopyWarning), std::string::npos);
  // Once the first copy has exited, the test itself can own both mutexes, which shows the server
  // released them on its way out.
  EXPECT_TRUE(lock::NamedMutex("QUORSERVERBZ_MUTEX", RuntimeDir()).Owned());
  EXPECT_TRUE(lock::NamedMutex(lock::kSocketServerMutex, RuntimeDir()).Owned());
}

TEST_F(ServerProcessTest, DesktopCopyRefusesToRunUnguardedWhenItCannotTakeItsMutex) {
  // A plain file used as the runtime folder makes taking the mutex fail. The copy must then exit
  // with code 2, name that path, and never run.
  const fs::path notAFolder = systemctl_.Folder() / "plain-file";
  std::ofstream(notAFolder) << "x";
  auto child = Start("QuorServerBZ", {}, notAFolder);
  int status = RunToEnd(*child);
  EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status);
  EXPECT_NE(child->Error().find(notAFolder.string()), std::string::npos) << child->Error();
  EXPECT_EQ(child->Error().find("running in"), std::string::npos) << child->Error();
}

TEST_F(ServerProcessTest, DesktopCopyLeavesTheSocketMutexAloneWhileTheServiceRuns) {
  // MainPID 1 is not the desktop copy, so systemctl reports a service as running elsewhere. The
  // desktop copy must then still take its edition mutex but leave the socket mutex free, which the
  // test takes itself.
  systemctl_.AnswerShow("loaded", "active", "1");
  auto desktop = Start("QuorServerBZ");
  ASSERT_TRUE(desktop->WaitForError("running in desktop mode", kStartTimeout)) << desktop->Error();
  EXPECT_TRUE(lock::NamedMutex(lock::kSocketServerMutex, RuntimeDir()).Owned());
  EXPECT_TRUE(lock::NamedMutex("QUORSERVERBZ_MUTEX", RuntimeDir()).AlreadyExisted());
  desktop->Signal(SIGTERM);
  int status = RunToEnd(*desktop);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  // The copy's last systemctl call must be about its own unit, NT_QuorServerBZ.service.
  EXPECT_NE(systemctl_.Calls().back().find("NT_QuorServerBZ.service"), std::string::npos);
}

TEST_F(ServerProcessTest, ServiceModeEndsSilentlyUnlessSystemdStartedThisProcess) {
  struct Case {
    const char* name;
    const char* loadState;
    const char* activeState;
    const char* mainPid;
  };
  // Each answer describes a unit that systemd did not start as this process: not installed, active
  // under another PID, stopped, or starting under another PID. In every case -Service ends
  // silently with exit code 0.
  const Case cases[] = {
      {"not installed", "not-found", "inactive", "0"},
      {"running as another process", "loaded", "active", "1"},
      {"started by hand while stopped", "loaded", "inactive", "0"},
      {"another process is starting", "loaded", "activating", "1"},
  };
  for (const Case& c : cases) {
    systemctl_.AnswerShow(c.loadState, c.activeState, c.mainPid);
    auto child = Start("QuorServerBZ", {"-Service"});
    int status = RunToEnd(*child);
    EXPECT_TRUE(ExitedWith(status, 0)) << c.name << ": " << DescribeStatus(status);
    EXPECT_EQ(child->Output(), "") << c.name;
    EXPECT_EQ(child->Error(), "") << c.name;
  }
  // If systemctl itself fails, "/SERVICE" must still end silently with code 0, and no registry
  // file may appear.
  systemctl_.SetScript("echo 'System has not been booted with systemd' >&2; exit 1");
  auto child = Start("QuorServerBZ", {"/SERVICE"});
  int status = RunToEnd(*child);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  EXPECT_EQ(child->Error(), "");
  EXPECT_FALSE(fs::exists(RegistryFile())) << "nothing was started";
}

TEST_F(ServerProcessTest, ServiceStartedBySystemdRunsUntilStopped) {
  ConfigureAnyFreePort();
  struct Case {
    const char* name;
    const char* activeState;
  };
  // "$PPID" in the stand-in's answer is the server that asked.
  const Case cases[] = {{"start pending", "activating"}, {"already marked active", "active"}};
  for (const Case& c : cases) {
    // The service runs only when the unit is activating or active and MainPID is this process.
    // Both states are accepted here.
    systemctl_.AnswerShow("loaded", c.activeState, "$PPID");
    auto service = Start("QuorServerBZ", {"-service"});
    ASSERT_TRUE(service->WaitForError("running in service mode", kStartTimeout))
        << c.name << ": " << service->Error();
    // The service mode leaves the desktop mutex free, so the test can own it while the service
    // runs.
    EXPECT_TRUE(lock::NamedMutex("QUORSERVERBZ_MUTEX", RuntimeDir()).Owned())
        << c.name << ": the service holds no desktop mutex";
    service->Signal(SIGTERM);
    int status = RunToEnd(*service);
    EXPECT_TRUE(ExitedWith(status, 0)) << c.name << ": " << DescribeStatus(status);
    // The exact query the service makes must be the last call, with no later call such as a start
    // or stop.
    EXPECT_EQ(systemctl_.Calls().back(),
              "show -p LoadState,ActiveState,MainPID -- NT_QuorServerBZ.service");
  }
}

TEST_F(ServerProcessTest, StartRaisesTheOpenFileLimitToTheHardLimit) {
  ConfigureAnyFreePort();
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // When the hard limit is 64 or less, lowering the soft limit to 64 leaves nothing to raise, so
  // the test cannot tell a raise from no raise.
  if (own.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  std::unique_ptr<ChildProcess> desktop;
  {
    // The child inherits the lowered soft limit with the unchanged hard one.
    LoweredOpenFileLimit lowered(64);
    desktop = Start("QuorServerBZ");
  }
  ASSERT_TRUE(desktop->WaitForError("running in desktop mode", kStartTimeout)) << desktop->Error();
  const auto [soft, hard] = OpenFileLimits(desktop->Pid());
  ASSERT_FALSE(hard.empty()) << "no limits of " << desktop->Pid();
  // soft equal to hard, and not 64, means the start raised the soft limit all the way to the hard
  // one. No line may mention the open-file limit.
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "64");
  EXPECT_EQ(desktop->Error().find("open-file limit"), std::string::npos) << desktop->Error();
}

TEST_F(ServerProcessTest, ServiceOpensItsPortsOnlyWithTheRunTimeSettingsInForce) {
  // The settings file sits next to the program and carries its name with ".dat". It uses CRLF line
  // ends, a 7 second timeout and one login per user.
  std::ofstream(folder_ / "QuorServerBZ.dat") << "[ServerConfig]\r\n"
                                                 "TIMEOUT=7\r\n"
                                                 "UserLoginIdentic=True\r\n";
  ConfigureAnyFreePort();
  systemctl_.AnswerShow("loaded", "activating", "$PPID");
  auto service = Start("QuorServerBZ", {"-Service"});
  ASSERT_TRUE(service->WaitForError("running in service mode", kStartTimeout)) << service->Error();

  const std::string& log = service->Error();
  const int port = ReportedPort(log);
  ASSERT_NE(port, 0) << log;
  const std::size_t settings =
      log.find("run-time settings loaded: command timeout 7 s, one login per user on");
  const std::size_t listening = log.find("listening on port " + std::to_string(port));
  ASSERT_NE(settings, std::string::npos) << log;
  ASSERT_NE(listening, std::string::npos) << log;
  // The settings line must come before the listening line. Otherwise a client could connect while
  // the defaults were still in force.
  EXPECT_LT(settings, listening) << log;

  // The first client to connect already meets the one-login rule.
  transport::SocketClientOptions options;
  // Matches the generous start timeout, so a slow build does not fail on replies.
  options.replyTimeout = 30s;
  transport::SocketClient client("127.0.0.1", static_cast<std::uint16_t>(port), options);
  const com::DispatchPtr first = client.CreateObject("QuorServerAll.DataModuleServer");
  const com::DispatchPtr second = client.CreateObject("QuorServerAll.DataModuleServer");
  // Six inputs, the integer result at index 6, then the message output. Both modules send the same
  // user details under different client GUIDs.
  const auto login = [&](const com::DispatchPtr& module, const char* guid, std::string& message) {
    return CallForInteger(client, module, "NetClientLogin",
                          {com::Variant(guid), com::Variant("QuorData01"), com::Variant("01"),
                           com::Variant("PC-1"), com::Variant("10.0.0.5"), com::Variant("张三")},
                          6, &message);
  };
  std::string message;
  EXPECT_EQ(login(first, "{guid-client-x}", message), 0);
  EXPECT_EQ(message, "");
  // The second login as the same user must be refused with -5 and the refusal message, even though
  // it is the very first client of this server.
  EXPECT_EQ(login(second, "{guid-client-y}", message), -5);
  EXPECT_EQ(message, "服务器配置为同一用户只能在一台客户端登陆，请与系统管理员联系！");

  service->Signal(SIGTERM);
  const int status = RunToEnd(*service);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << service->Error();
}

// A settings file the server cannot use ends the start with the file and the
// line in the message, in both modes, instead of a server on the defaults
// (the wrong SQL Server, a port nobody configured).
TEST_F(ServerProcessTest, AnUnusableSettingsFileEndsTheStartNamingFileAndLine) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string expected;  // in the message
  };
  const fs::path dat = folder_ / "QuorServerBZ.dat";
  const Case cases[] = {
      {"an unreadable .dat", [&] { fs::create_directory(dat); }, dat.string() + ": cannot be read"},
      {"a malformed .dat line",
       [&] { std::ofstream(dat) << "[ServerConfig]\r\nSERVERNAME=db1\r\nUSERNAME quor\r\n"; },
       dat.string() + ":3:"},
      {"a section without its bracket",
       [&] { std::ofstream(dat) << "[ServerConfig\nSERVERNAME=db1\n"; }, dat.string() + ":1:"},
      {"a registry typo",
       [&] {
         std::ofstream(RegistryFile()) << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Socket "
                                          "Server\\Settings]\n\"Port\"=dword:0000zz\n";
       },
       RegistryFile().string() + ":4:"},
  };
  for (const Case& c : cases) {
    // Each case runs in both modes. The systemctl answer makes -Service go on to read its settings
    // instead of ending silently.
    for (const bool service : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (service ? " (service)" : " (desktop)"));
      // Both files are reset before each run, so one case cannot leak into the next. The registry
      // case's spoil then replaces the whole file, dropping the Port=0 just written.
      fs::remove_all(dat);
      fs::remove(RegistryFile());
      ConfigureAnyFreePort();
      c.spoil();
      systemctl_.AnswerShow("loaded", "activating", "$PPID");
      auto child = Start("QuorServerBZ", service ? std::vector<std::string>{"-Service"}
                                                 : std::vector<std::string>{});
      const int status = RunToEnd(*child);
      // Exit code 2 with "start-up failed: " plus the file and line, and no "running in" line,
      // means no server came up on default settings.
      EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status) << " " << child->Error();
      EXPECT_NE(child->Error().find("start-up failed: " + c.expected), std::string::npos)
          << child->Error();
      EXPECT_EQ(child->Error().find("running in"), std::string::npos) << child->Error();
    }
  }
}

// A port section whose name is mistyped would drop a configured port.
TEST_F(ServerProcessTest, APortSectionThatNamesNoPortEndsTheStart) {
  registry::Registry registry(RegistryFile());
  // Two port sections are written: "0" and "21l". The message must single out "21l", which is not
  // a number, and must name the registry file that holds it.
  registry.WriteInteger(std::string(transport::kSocketServerKey) + "\\0", "Timeout", 0);
  registry.WriteInteger(std::string(transport::kSocketServerKey) + "\\21l", "Timeout", 0);
  auto child = Start("QuorServerBZ");
  const int status = RunToEnd(*child);
  EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status) << " " << child->Error();
  EXPECT_NE(child->Error().find("21l\" names no port"), std::string::npos) << child->Error();
  EXPECT_NE(child->Error().find(RegistryFile().string()), std::string::npos) << child->Error();
}

// A misspelt switch once started a desktop server nobody asked for.
TEST_F(ServerProcessTest, UnknownArgumentsAreRefusedWithTheUsage) {
  // The cases are two misspelt switches, an extra word before a valid switch, and --config-dir
  // without its value. The quoted argument is always the first one: "extra" in the third case, and
  // "--config-dir" itself in the last.
  const std::vector<std::vector<std::string>> cases = {
      {"-Servce"}, {"--servic"}, {"extra", "-Service"}, {"--config-dir"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    auto child = Start("QuorServerBZ", arguments);
    const int status = RunToEnd(*child);
    // A refusal exits with code 2 and prints the usage on stderr, unlike --help, which prints it
    // on stdout and exits 0.
    EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status);
    EXPECT_NE(child->Error().find("argument not understood: \"" + arguments.front() + "\""),
              std::string::npos)
        << child->Error();
    EXPECT_NE(child->Error().find("Usage: QuorServerBZ"), std::string::npos) << child->Error();
    EXPECT_EQ(child->Error().find("running in"), std::string::npos) << child->Error();
  }
  EXPECT_TRUE(systemctl_.Calls().empty()) << "a refused command line starts nothing";
}

// The installed server reads its settings from one folder and keeps its data
// and registry file in another.
TEST_F(ServerProcessTest, TheFoldersComeFromTheCommandLine) {
  const fs::path config = systemctl_.Folder() / "etc";
  const fs::path state = systemctl_.Folder() / "state";
  fs::create_directories(config);
  fs::create_directories(state);
  std::ofstream(config / "QuorServerBZ.dat") << "[ServerConfig]\nTIMEOUT=9\n";
  // The state folder's registry file sets port 0. Nothing else points the server there, because
  // QUOR_REGISTRY_FILE is left without a value below.
  registry::Registry(state / "registry.reg")
      .WriteInteger(std::string(transport::kSocketServerKey) + "\\Settings", "Port", 0);
  const fs::path program = folder_ / "QuorServerBZ";
  // Built directly instead of through Start, because Start always sets QUOR_REGISTRY_FILE. Both
  // the "--config-dir value" form and the "--state-dir=value" form are used.
  ChildProcess child(
      program.string(),
      {program.string(), "--config-dir", config.string(), "--state-dir=" + state.string()},
      {{"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"QT_QPA_PLATFORM", "offscreen"},
       {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
       {"QUOR_RUNTIME_DIR", RuntimeDir().string()},
       {"QUOR_REGISTRY_FILE", std::nullopt},
       {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()}});
  ASSERT_TRUE(child.WaitForError("running in desktop mode", kStartTimeout)) << child.Error();
  // TIMEOUT=9 exists only in the config folder's file, so this line proves that file was read.
  EXPECT_NE(child.Error().find("command timeout 9 s"), std::string::npos) << child.Error();
  EXPECT_NE(ReportedPort(child.Error()), 0) << child.Error();
  {
    registry::Registry registry(state / "registry.reg");
    // The registration written at start must land in the state folder's registry file.
    EXPECT_EQ(registry.ReadString(kClassKey, "Sockets"), "1") << "registered in the state folder";
  }
  child.Signal(SIGTERM);
  const int status = RunToEnd(child);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
}

// SIGHUP reads the settings again: a change that takes effect at once does,
// one that needs a restart is logged as such, a broken file changes nothing,
// and the server never ends.
TEST_F(ServerProcessTest, HangUpReloadsTheSettingsAndNeverEndsTheServer) {
  ConfigureAnyFreePort();
  const fs::path dat = folder_ / "QuorServerBZ.dat";
  // The first settings name the user "clerk" with a 7 second timeout.
  std::ofstream(dat) << "[ServerConfig]\r\nUSERNAME=clerk\r\nTIMEOUT=7\r\n";
  auto server = Start("QuorServerBZ");
  ASSERT_TRUE(server->WaitForError("running in desktop mode", kStartTimeout)) << server->Error();
  const int port = ReportedPort(server->Error());
  ASSERT_NE(port, 0) << server->Error();

  transport::SocketClientOptions options;
  options.replyTimeout = 30s;
  transport::SocketClient client("127.0.0.1", static_cast<std::uint16_t>(port), options);
  const com::DispatchPtr module = client.CreateObject("QuorServerAll.DataModuleServer");
  // GetSQLServerConfig fills four by-ref strings, and the test reads the third one as the
  // configured user name.
  const auto configuredUser = [&] {
    std::vector<std::shared_ptr<com::Variant>> outs;
    std::vector<com::Variant> args;
    for (int i = 0; i < 4; ++i) {
      outs.push_back(std::make_shared<com::Variant>(com::Variant::String("")));
      args.push_back(com::Variant::ByRef(outs.back(), com::VT_BSTR));
    }
    client.Call(module, "GetSQLServerConfig", std::move(args));
    return outs[2]->ToString();
  };
  EXPECT_EQ(configuredUser(), "clerk");

  // USERNAME can change at once, but TIMEOUT only takes effect after a restart. A reload must
  // apply the first and only log the second.
  std::ofstream(dat) << "[ServerConfig]\r\nUSERNAME=quor_app\r\nTIMEOUT=8\r\n";
  server->Signal(SIGHUP);
  ASSERT_TRUE(server->WaitForError("settings reloaded", kStartTimeout)) << server->Error();
  EXPECT_NE(server->Error().find("USERNAME reloaded"), std::string::npos) << server->Error();
  EXPECT_NE(server->Error().find("TIMEOUT changed; it takes effect after a restart"),
            std::string::npos)
      << server->Error();
  EXPECT_EQ(configuredUser(), "quor_app");

  std::ofstream(dat) << "[ServerConfig]\r\nUSERNAME=other\r\nbroken line\r\n";
  server->Signal(SIGHUP);
  ASSERT_TRUE(server->WaitForError("settings not reloaded: " + dat.string() + ":3:", kStartTimeout))
      << server->Error();
  EXPECT_EQ(configuredUser(), "quor_app");
  EXPECT_TRUE(server->Running());

  server->Signal(SIGTERM);
  const int status = RunToEnd(*server);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << " " << server->Error();
}

// systemd's end of the notification socket: the datagrams a service sends.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot bind " << path;
    }
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next message, or nothing within the timeout.
  std::optional<std::string> Next(std::chrono::milliseconds timeout) {
    // A zero timeout only checks for a waiting message without blocking. A timeout or a poll or
    // recv error all give nothing.
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    // A datagram longer than the buffer is cut to 4096 bytes.
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }
  // Reads until a message holds `text`; every message read is kept in `seen`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    // The time left shrinks on each round, so the whole wait stays within `timeout`. A quiet
    // interval ends the wait with false. Messages after the match stay queued for the next call.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const std::optional<std::string> message = Next(left);
      if (!message) return false;
      seen.push_back(*message);
      if (message->find(text) != std::string::npos) return true;
    }
    return false;
  }

  const fs::path& Path() const { return path_; }
  // Public so a test can inspect or clear what has been read.
  std::vector<std::string> seen;

 private:
  fs::path path_;
  int fd_ = -1;
};

// systemd learns the service is ready only once a port listens, sees its
// ports and clients in the status line, and gets the watchdog's keep-alive;
// a service with no port never says it is ready.
TEST_F(ServerProcessTest, TheServiceTellsSystemdReadinessStatusAndWatchdog) {
  systemctl_.AnswerShow("loaded", "activating", "$PPID");
  NotifySocket notify(systemctl_.Folder() / "notify");
  // Like Start, with two additions: the notification socket's path, and a watchdog interval of
  // 400000 microseconds (0.4 s).
  const auto startService = [&] {
    const fs::path program = folder_ / "QuorServerBZ";
    return std::make_unique<ChildProcess>(
        program.string(), std::vector<std::string>{program.string(), "-Service"},
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
            {"QUOR_RUNTIME_DIR", RuntimeDir().string()},
            {"QUOR_REGISTRY_FILE", RegistryFile().string()},
            {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()},
            {"NOTIFY_SOCKET", notify.Path().string()},
            {"WATCHDOG_USEC", "400000"},
        });
  };

  ConfigureAnyFreePort();
  auto service = startService();
  // WaitFor returns at the datagram that holds READY=1, so seen.back() below is that same
  // datagram. It must also carry the status with the port and "0 online".
  ASSERT_TRUE(notify.WaitFor("READY=1", kStartTimeout)) << service->Error();
  ASSERT_TRUE(service->WaitForError("running in service mode", kStartTimeout)) << service->Error();
  const int port = ReportedPort(service->Error());
  ASSERT_NE(port, 0) << service->Error();
  EXPECT_NE(notify.seen.back().find("STATUS=client ports " + std::to_string(port) + "; 0 online"),
            std::string::npos)
      << notify.seen.back();
  // Waiting twice shows the keep-alive is sent again and again while the service runs, not only
  // once.
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 10s)) << ::testing::PrintToString(notify.seen);
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 10s)) << "fed again while it lives";
  service->Signal(SIGTERM);
  // SIGTERM must announce STOPPING=1 before the process exits with code 0.
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", kStartTimeout));
  int status = RunToEnd(*service);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);

  // A port someone else holds: no readiness, a failure status.
  notify.seen.clear();
  // A zeroed address means any IPv6 address and port 0, so the kernel picks a free port.
  // getsockname then reads which one it chose.
  const int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(squatter, 1), 0);
  ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The service is told to use the port this socket already holds, so opening its port fails.
  registry::Registry(RegistryFile())
      .WriteInteger(std::string(transport::kSocketServerKey) + "\\Settings", "Port",
                    ntohs(address.sin6_port));
  service = startService();
  // The squatter stays open until the service has exited, so the port stays taken for the whole
  // run.
  status = RunToEnd(*service);
  ::close(squatter);
  EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status) << service->Error();
  // Zero-timeout reads collect every datagram already sent, and none of them may announce
  // readiness.
  while (const std::optional<std::string> message = notify.Next(0ms))
    notify.seen.push_back(*message);
  for (const std::string& message : notify.seen) {
    EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quor::host
