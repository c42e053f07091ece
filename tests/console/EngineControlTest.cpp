// The private engine through the console window's buttons, with a script in
// the engine program's place that logs, listens on its port, shuts down on
// request, ignores the request or dies; the settings in a file of the test's
// own and systemd played by the fake systemctl (no SQL Server service).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FakeSystemCtl.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/SqlRoutines.h"
#include "console/ChildProcess.h"
#include "console/EngineLogDialog.h"
#include "console/EngineTools.h"
#include "console/MainForm.h"
#include "console/PrivateEngine.h"
#include "platform/text/Encodings.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/net/LoopbackPort.h"

namespace quor::console {
namespace {

namespace fs = std::filesystem;
using testing::ProcessEventsUntil;

// kFakeEngine is the script that plays the engine program; Configure runs it through /bin/sh with
// a mode word after it (serve, hang, crash), so the script file needs no execute bit.
const fs::path kFakeEngine = fs::path(QUOR_CONSOLE_FIXTURES) / "fake-sqlservr.sh";
// The tests run as root: the engine then runs as an account without rights.
constexpr const char* kEngineUser = "nobody";
// kNobody is compared with the owner of the files the started engine makes and with the Uid line
// of its /proc status, in the root branch of RootNeverRunsTheEngineAsRoot.
constexpr uid_t kNobody = 65534;

// Opens a fresh TCP socket and connects to the given loopback port. The result is true only when
// something is listening there. A failed socket or a refused connect both give false. Each call
// closes its own descriptor, so it can be polled repeatedly.
bool PortAccepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Gone, or a zombie that only init has still to reap.
bool ProcessGone(pid_t pid) {
  // Signal 0 only checks that the process exists. ESRCH means it is gone. Any other error, such as
  // lacking permission to signal it, counts as still present.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state letter sits two characters after the last ')', searched from the end because the
  // command name in parentheses may itself hold ')'. For example, in "123 (sh) Z" the ')' is at
  // index 7, so text[9] is read. A missing or truncated stat file gives false.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Returns -1 when the file is missing or holds no number. Callers catch that with
// ASSERT_GT(helper, 0).
pid_t ReadPid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// Each test gets its own temporary folder holding the config file, the registry file and the
// engine folder. A fake systemctl reports the service as not found. Scripted message boxes record
// what they were asked to show, instead of showing it.
class EngineControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private-engine mode is global state, so it is cleared before each test and again in
    // TearDown. Tests can then check that only a start turns it on.
    SetPrivateEngineMode(false);
    // Points the config store at the file Configure writes inside the temp folder, so every engine
    // setting comes from there.
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    ::setenv("QUOR_REGISTRY_FILE", (folder_.Path() / "registry.reg").c_str(), 1);
    // Starts from the current startup values, with the switch off and the program folder moved
    // into the temp folder. The folder is kept with a trailing slash.
    StartupValues values = Startup();
    values.msdeSwitch = false;
    values.productTitle = "瓦拓商贸标准版服务器";
    values.programFolder = folder_.Path().string() + "/";
    SetStartup(values);
    // The service is reported as not found and inactive with PID 0, so the console sees no
    // installed service.
    systemctl_.AnswerShow("not-found", "inactive", "0");
    // This port is the engine's TCP port. Tests that need another one call FreeLowPort again and
    // rewrite the config.
    port_ = testing::FreeLowPort();
    engineFolder_ = folder_.Path() / "engine";
    // The default settings run the script in serve mode with auto-start off, so opening the
    // console alone starts nothing. Only the auto-start test overrides this.
    Configure("serve", "AutoStartMiniSQL=False\r\n");
  }
  void TearDown() override {
    // The form goes before the tools. Its end stops an engine it runs, and the state listener set
    // in OpenConsole checks form_ for null, so a stop during tools_.reset() does not touch a
    // destroyed form.
    form_.reset();
    tools_.reset();
    ::unsetenv("QUOR_REGISTRY_FILE");
    // Clearing the path and the cache keeps the next test from reading this test's cached values.
    SetConfigFilePath({});
    ResetConfigCacheForTests();
    SetPrivateEngineMode(false);
  }

  // Instance queries are answered only where a test asks for it: other tests
  // on this machine play SQL Server's browser on its port.
  void Configure(const std::string& mode, const std::string& more = "",
                 std::uint16_t browserPort = 0) {
    // Rewrites the whole file with CRLF lines and fixed keys first, then appends `more`.
    // PrivateEngineStopSeconds=1 bounds how long a stop waits before killing, which the hang tests
    // time. A browserPort of 0 leaves instance queries unanswered unless a test asks for them.
    std::ofstream(folder_.Path() / "QuorServerBZ.dat")
        << "[ServerConfig]\r\nPrivateEngineCommand=/bin/sh " << kFakeEngine.string() << " " << mode
        << "\r\nPrivateEnginePath=" << engineFolder_.string() << "\r\nPrivateEnginePort=" << port_
        << "\r\nPrivateEngineStopSeconds=1\r\nPrivateEngineBrowserPort=" << browserPort
        << "\r\nPrivateEngineUser=" << engineUser_ << "\r\n"
        << more;
    // Without this reset, values read before the rewrite would stay in the cache.
    ResetConfigCacheForTests();
  }

  // The tools are created first and add their parts to env through AddTo, and the form is built
  // from that env. The listener re-evaluates the start and stop buttons whenever the engine's
  // state changes, including when it ends by itself.
  void OpenConsole() {
    tools_ = std::make_unique<EngineTools>();
    MainFormEnvironment env;
    env.trayAvailable = [] { return false; };
    tools_->AddTo(env);
    form_ = std::make_unique<TfrmMainForm>(env);
    tools_->Engine().SetStateListener([this] {
      if (form_) form_->UpdateEngineButtons();
    });
  }
  // Finds the tool button by object name among the form's children.
  QToolButton* Button(const char* name) { return form_->findChild<QToolButton*>(name); }
  // The fake engine creates "ready" in its folder once it serves. Tests remove the file before a
  // restart so the next wait sees the new run's file.
  bool Ready() const { return fs::exists(engineFolder_ / "ready"); }
  // Skips the first two bytes of the errorlog, its UTF-16LE byte-order mark, and converts the rest
  // to UTF-8 so find() can search it.
  std::string EngineLog() {
    return text::Utf16ToUtf8(text::Utf16FromLeBytes(
        ::quor::testing::ReadText(engineFolder_ / "log/errorlog").substr(2)));
  }

  ::quor::testing::TempFolder folder_;
  // Each test gets its own fake systemctl; SetUp scripts its answer to show.
  service::testing::FakeSystemCtl systemctl_;
  // Collects message boxes instead of showing them. Tests compare Shown() sizes and texts.
  testing::ScriptedBoxes boxes_;
  std::uint16_t port_ = 0;
  // Configure writes this as PrivateEngineUser. RootNeverRunsTheEngineAsRoot changes it for each
  // case.
  std::string engineUser_ = kEngineUser;
  fs::path engineFolder_;
  std::unique_ptr<EngineTools> tools_;
  std::unique_ptr<TfrmMainForm> form_;
};

TEST_F(EngineControlTest, StartRunsTheEngineInItsFolderAndStopShutsItDown) {
  // A socket of the console's that is not marked close-on-exec, as a client
  // port could be: the engine must not hold it.
  constexpr int kConsoleSocket = 200;
  // dup2 puts a plain socket on descriptor 200, which a child inherits unless the start closes it.
  // The script writes its open descriptors to engine-fds, one per line.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::dup2(socket, kConsoleSocket), kConsoleSocket);
  ::close(socket);
  OpenConsole();
  // With the private engine configured, the engine panel is visible.
  EXPECT_TRUE(form_->findChild<QWidget*>("pnlMsde")->isVisibleTo(form_.get()));
  ASSERT_TRUE(Button("sbStartSQL")->isEnabled());
  EXPECT_FALSE(Button("sbStopSQL")->isEnabled());

  // The click changes the mode and the buttons at once. Only readiness needs the event loop.
  Button("sbStartSQL")->click();
  EXPECT_TRUE(PrivateEngineMode());
  EXPECT_FALSE(Button("sbStartSQL")->isEnabled());
  EXPECT_TRUE(Button("sbStopSQL")->isEnabled());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  EXPECT_TRUE(PortAccepts(port_));
  // The trailing newline in the search keeps one port from matching a longer one; for example,
  // port 1500 would otherwise also match 15000.
  const std::string env = ::quor::testing::ReadText(engineFolder_ / "engine-env");
  EXPECT_NE(env.find("MSSQL_TCP_PORT=" + std::to_string(port_) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("MSSQL_COLLATION=Chinese_PRC_CI_AS\n"), std::string::npos) << env;
  // A leading newline lets each descriptor be found as "\nN\n", so searching for 1 does not match
  // 12 or 21.
  const std::string fds = "\n" + ::quor::testing::ReadText(engineFolder_ / "engine-fds");
  ::close(kConsoleSocket);
  EXPECT_EQ(fds.find("\n" + std::to_string(kConsoleSocket) + "\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("\n1\n"), std::string::npos) << "standard output is the console's" << fds;
  // Connections now name the private instance; the log viewer reads its folder.
  EXPECT_EQ(ReadConfig("SERVERNAME", "(LOCAL)"), "(LOCAL)\\VTSQLSERVER");
  // The PID is taken while the engine still runs as the tools' child. After the stop, waitpid uses
  // it to show the child was reaped.
  const pid_t engine = tools_->Engine().Pid();
  // The script writes the PID of a helper it starts. The test checks that this process is gone too
  // after the stop.
  const pid_t helper = ReadPid(engineFolder_ / "helper-pid");
  ASSERT_GT(helper, 0);

  Button("sbStopSQL")->click();
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_TRUE(Button("sbStartSQL")->isEnabled());
  EXPECT_FALSE(Button("sbStopSQL")->isEnabled());
  // With WNOHANG, waitpid gives -1 only when engine is no longer an unreaped child of this
  // process. A zombie would be reaped here and return its PID instead.
  EXPECT_EQ(::waitpid(engine, nullptr, WNOHANG), -1) << "reaped, no zombie";
  // The script logs "shutdown" when it gets the request. A killed engine leaves no such line.
  EXPECT_NE(EngineLog().find("shutdown"), std::string::npos) << "asked, not killed";
  EXPECT_TRUE(ProcessEventsUntil([helper] { return ProcessGone(helper); }))
      << "the engine's own helper goes with it";
  EXPECT_FALSE(PortAccepts(port_));
  // A stop the user asked for shows no message box.
  EXPECT_TRUE(boxes_->Shown().empty());

  // And once more: a stopped engine starts again.
  fs::remove(engineFolder_ / "ready");
  // A second start after a full stop must work the same way.
  Button("sbStartSQL")->click();
  EXPECT_TRUE(PrivateEngineMode());
  EXPECT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
}

TEST_F(EngineControlTest, AnEngineThatIgnoresTheShutdownIsKilledAfterTheStopWait) {
  // In hang mode the script ignores the shutdown request, so the stop waits the whole
  // PrivateEngineStopSeconds=1 and then kills.
  Configure("hang", "AutoStartMiniSQL=False\r\n");
  OpenConsole();
  Button("sbStartSQL")->click();
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  const pid_t engine = tools_->Engine().Pid();

  // The click returns only once the stop has finished, so the time around it covers the whole
  // stop. It should be at least about the one-second grace (900 ms leaves room for timer slack)
  // and well under 8 s.
  const auto before = std::chrono::steady_clock::now();
  Button("sbStopSQL")->click();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "the grace period was given";
  EXPECT_LT(took, std::chrono::seconds(8)) << "and the wait is bounded";
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_EQ(::waitpid(engine, nullptr, WNOHANG), -1);
  EXPECT_TRUE(ProcessGone(engine));
  // No "shutdown" line: the engine was killed, not asked.
  EXPECT_EQ(EngineLog().find("shutdown"), std::string::npos);
  EXPECT_TRUE(Button("sbStartSQL")->isEnabled());
}

TEST_F(EngineControlTest, AnEngineThatEndsByItselfIsReportedAndCanBeStartedAgain) {
  OpenConsole();
  Button("sbStartSQL")->click();
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  const pid_t helper = ReadPid(engineFolder_ / "helper-pid");
  ASSERT_GT(helper, 0);
  ::quor::testing::WriteText(engineFolder_ / "die-now", "");

  // The script ends when die-now appears. The console must notice this through its own events and
  // show one box.
  ASSERT_TRUE(ProcessEventsUntil([this] { return !boxes_->Shown().empty(); }));
  EXPECT_TRUE(ProcessEventsUntil([helper] { return ProcessGone(helper); }))
      << "a helper the engine left behind goes with it";
  // The box carries kEngineEnded and the same caption the other console boxes use.
  EXPECT_EQ(boxes_->Shown()[0].text, kEngineEnded);
  EXPECT_EQ(boxes_->Shown()[0].caption, "提示");
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_FALSE(tools_->Engine().Running());
  EXPECT_TRUE(Button("sbStartSQL")->isEnabled());
  EXPECT_FALSE(Button("sbStopSQL")->isEnabled());

  // Both files go before the restart, so the new run starts without the trigger file and Ready
  // waits for a fresh "ready".
  fs::remove(engineFolder_ / "die-now");
  fs::remove(engineFolder_ / "ready");
  Button("sbStartSQL")->click();
  EXPECT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
}

// What a client naming "host\VTSQLSERVER" asks before it connects.
std::string AskInstance(std::uint16_t udpPort, const std::string& request) {
  // Sends one UDP datagram to the loopback port and waits up to 2 s for one reply of at most 1024
  // bytes. A timeout or error leaves got at or below zero, which gives an empty string; tests use
  // that to mean no answer.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(udpPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
  char buffer[1024];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST_F(EngineControlTest, WhileTheEngineRunsTheConsoleTellsClientsItsPort) {
  // This UDP port is written as PrivateEngineBrowserPort. The console answers instance queries
  // there while the engine runs.
  const std::uint16_t udp = ::quor::testing::FreeLoopbackPort(SOCK_DGRAM);
  Configure("serve", "", udp);
  // There is no window here: the tools' engine alone answers queries.
  tools_ = std::make_unique<EngineTools>();
  ASSERT_TRUE(tools_->Engine().Start());
  // The request is 13 bytes: one leading byte, the 11 letters of the name and a terminating zero.
  // Passing the length keeps the zero in the string.
  const std::string reply = AskInstance(udp, std::string("\x04VTSQLSERVER\0", 13));
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply[0], '\x05');
  // Bytes 1 and 2 hold the data length, low byte first. For example, bytes 0x2A and 0x01 give
  // 0x012A = 298, which must equal the reply size minus the 3-byte header.
  const std::size_t length = static_cast<unsigned char>(reply[1]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(reply[2])) << 8);
  ASSERT_EQ(length, reply.size() - 3);
  const std::string data = reply.substr(3);
  EXPECT_NE(data.find(";InstanceName;VTSQLSERVER;"), std::string::npos) << data;
  EXPECT_NE(data.find(";tcp;" + std::to_string(port_) + ";;"), std::string::npos) << data;
  // rfind with position 0 acts as a starts-with check.
  EXPECT_EQ(data.rfind("ServerName;", 0), 0u) << data;
  EXPECT_EQ(AskInstance(udp, std::string("\x04vtsqlserver\0", 13)), reply) << "any letter case";
  EXPECT_EQ(AskInstance(udp, std::string("\x03", 1)), reply) << "the list of instances";
  EXPECT_EQ(AskInstance(udp, std::string("\x04OTHER\0", 7)), "") << "another instance";

  tools_->Engine().Stop();
  // Stop also ends the query answers.
  EXPECT_EQ(AskInstance(udp, std::string("\x04VTSQLSERVER\0", 13)), "") << "not after the stop";
}

TEST_F(EngineControlTest, TheStopButtonWithoutAStartedEngineOnlyResetsTheState) {
  OpenConsole();
  // The mode is set by hand without any engine, and the buttons are updated directly, since no
  // engine state change will call the listener.
  SetPrivateEngineMode(true);
  form_->UpdateEngineButtons();
  Button("sbStopSQL")->click();
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_TRUE(Button("sbStartSQL")->isEnabled());
  EXPECT_FALSE(Button("sbStopSQL")->isEnabled());
  // Stopping only resets the state; it never creates the engine folder.
  EXPECT_FALSE(fs::exists(engineFolder_));
}

TEST_F(EngineControlTest, TheConsoleStartsTheEngineAtCreationWhenAutoStartIsOn) {
  Configure("serve", "AutoStartMiniSQL=True\r\n");
  OpenConsole();
  // The start happens inside the form's construction, so the mode and buttons are already set when
  // OpenConsole returns.
  EXPECT_TRUE(PrivateEngineMode());
  EXPECT_TRUE(tools_->Engine().Running());
  EXPECT_FALSE(Button("sbStartSQL")->isEnabled());
  EXPECT_TRUE(Button("sbStopSQL")->isEnabled());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  const pid_t engine = tools_->Engine().Pid();
  // The window's end stops the engine it runs (before the tools go).
  form_.reset();
  // Destroying the form stopped the engine and cleared the mode. ProcessGone needs no event loop
  // here, because the stop had already waited.
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_TRUE(ProcessGone(engine));
}

TEST_F(EngineControlTest, ToolsThatGoStopTheirEngine) {
  // With no window at all, the tools' own end is what stops the engine.
  tools_ = std::make_unique<EngineTools>();
  ASSERT_TRUE(tools_->Engine().Start());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  const pid_t engine = tools_->Engine().Pid();
  const pid_t helper = ReadPid(engineFolder_ / "helper-pid");
  tools_.reset();
  EXPECT_EQ(::waitpid(engine, nullptr, WNOHANG), -1);
  // The helper may outlive the engine's reaping by a moment, so both checks are polled through the
  // event loop.
  EXPECT_TRUE(ProcessEventsUntil([&] { return ProcessGone(engine) && ProcessGone(helper); }));
}

// Bad engine settings: a clear message, nothing half made, the state as it was.
TEST_F(EngineControlTest, AStartThatCannotWorkSaysWhyAndChangesNothing) {
  // A script with mode 0644 exists but cannot be executed.
  const fs::path notExecutable = folder_.Path() / "sqlservr";
  ::quor::testing::WriteText(notExecutable, "#!/bin/sh\n");
  ::chmod(notExecutable.c_str(), 0644);
  // A plain file, so creating an engine folder below it must fail.
  const fs::path aFile = folder_.Path() / "plain-file";
  ::quor::testing::WriteText(aFile, "");
  struct Case {
    const char* name;
    std::string command;
    fs::path folder;
    const char* reason;
  };
  const std::string fake = "/bin/sh " + kFakeEngine.string();
  // Each reason must appear in the box text after the kEngineStartFailed prefix. In crash mode the
  // script ends with status 3 before it is ready.
  const Case cases[] = {
      {"missing program", (folder_.Path() / "no/sqlservr").string(), engineFolder_,
       "no engine program"},
      {"program not executable", notExecutable.string(), engineFolder_, "Permission denied"},
      {"empty command", "", engineFolder_, "PrivateEngineCommand is empty"},
      {"engine ends at once", fake + " crash", engineFolder_, "exit status 3"},
      {"folder below a file", fake + " serve", aFile / "engine", "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This config omits the stop seconds and the browser port, which these cases never reach.
    std::ofstream(folder_.Path() / "QuorServerBZ.dat")
        << "[ServerConfig]\r\nPrivateEngineCommand=" << c.command
        << "\r\nPrivateEnginePath=" << c.folder.string() << "\r\nPrivateEnginePort=" << port_
        << "\r\nPrivateEngineUser=" << kEngineUser << "\r\nAutoStartMiniSQL=False\r\n";
    ResetConfigCacheForTests();
    // engineFolder_ is removed so the folder check at the end covers this case only. In the case
    // below a file, the start points elsewhere, and engineFolder_ must still not appear.
    fs::remove_all(engineFolder_);
    ui::ScriptedMessageBoxes& boxes = *boxes_;
    // Boxes accumulate across cases, so each case counts from its own starting size.
    const std::size_t shownBefore = boxes.Shown().size();
    // The tools live on the stack, so their destructor runs at the end of each case.
    EngineTools tools;
    EXPECT_FALSE(tools.Engine().Start());
    EXPECT_FALSE(PrivateEngineMode());
    EXPECT_FALSE(tools.Engine().Running());
    ASSERT_EQ(boxes.Shown().size(), shownBefore + 1);
    const std::string text = boxes.Shown().back().text;
    EXPECT_EQ(text.rfind(kEngineStartFailed, 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(engineFolder_)) << "no folder left behind";
  }
}

// The start refuses, shows why and leaves nothing behind.
void ExpectRefused(ui::ScriptedMessageBoxes& boxes, const std::string& reason) {
  // Uses a bare PrivateEngine, with no tools and no window. Exactly one box must appear, its text
  // starting with kEngineStartFailed and containing the reason.
  const std::size_t shownBefore = boxes.Shown().size();
  PrivateEngine engine;
  EXPECT_FALSE(engine.Start());
  EXPECT_FALSE(engine.Running());
  EXPECT_FALSE(PrivateEngineMode());
  ASSERT_EQ(boxes.Shown().size(), shownBefore + 1);
  const std::string text = boxes.Shown().back().text;
  EXPECT_EQ(text.rfind(kEngineStartFailed, 0), 0u) << text;
  EXPECT_NE(text.find(reason), std::string::npos) << text;
}

TEST_F(EngineControlTest, ASecondEngineOnTheSameDataFolderIsRefused) {
  tools_ = std::make_unique<EngineTools>();
  ASSERT_TRUE(tools_->Engine().Start());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));

  // Another port, the same folder: the running engine works there.
  port_ = testing::FreeLowPort();
  // The same engine folder now gets a new port. Without `more`, no AutoStartMiniSQL key is
  // written.
  Configure("serve");
  // The first start set the mode, so it is cleared here. That way ExpectRefused sees only what the
  // refused start did.
  SetPrivateEngineMode(false);
  ExpectRefused(*boxes_, "another engine works on this data folder");
  // The refused start never bound the new port.
  EXPECT_FALSE(PortAccepts(port_)) << "no second engine came up";
  EXPECT_TRUE(tools_->Engine().Running()) << "the first one is left alone";
}

TEST_F(EngineControlTest, AnEngineWhosePortAnotherProgramHoldsIsRefused) {
  // PortHolder keeps the engine's port taken for the length of the test.
  testing::PortHolder otherProgram(port_);
  ExpectRefused(*boxes_, "port " + std::to_string(port_) + " is in use by another program");
  // The port check comes before any folder is created.
  EXPECT_FALSE(fs::exists(engineFolder_)) << "refused before any folder is made";
}

TEST_F(EngineControlTest, RootNeverRunsTheEngineAsRoot) {
  // Run as a user other than root, the engine runs as that user, so the files it makes belong to
  // the effective UID.
  if (::geteuid() != 0) {
    // Run by another user, the engine runs as that user.
    tools_ = std::make_unique<EngineTools>();
    ASSERT_TRUE(tools_->Engine().Start());
    ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
    struct stat info {};
    ASSERT_EQ(::stat((engineFolder_ / "ready").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    return;
  }
  struct Case {
    const char* user;
    const char* reason;
  };
  // An unknown user, "root" and an empty user name are each refused; the empty name is treated
  // like root. No folder may be made in any of these cases.
  for (const Case& c :
       {Case{"quor-no-such-user", "no user quor-no-such-user"},
        Case{"root", "the engine never runs as root"}, Case{"", "the engine never runs as root"}}) {
    SCOPED_TRACE(c.user);
    engineUser_ = c.user;
    Configure("serve");
    ExpectRefused(*boxes_, c.reason);
    EXPECT_FALSE(fs::exists(engineFolder_));
  }

  engineUser_ = kEngineUser;
  Configure("serve");
  tools_ = std::make_unique<EngineTools>();
  ASSERT_TRUE(tools_->Engine().Start());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  // "." is the engine folder itself. It, the ready file and the log must all belong to the
  // unprivileged account.
  for (const char* made : {"ready", "log/errorlog", "."}) {
    struct stat info {};
    ASSERT_EQ(::stat((engineFolder_ / made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, kNobody) << made;
  }
  // The status file's "Uid:" line begins with a tab and the real UID. Its first 10 characters are
  // "Uid:\t" plus the five digits of kNobody.
  std::ifstream status("/proc/" + std::to_string(tools_->Engine().Pid()) + "/status");
  std::string line;
  // The loop stops at the first line starting with "Uid:", or at end of file, in which case the
  // last line read is compared.
  while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
  }
  EXPECT_EQ(line.substr(0, 10), "Uid:\t" + std::to_string(kNobody)) << line;
}

TEST_F(EngineControlTest, TheWindowKeepsAnsweringWhileTheEngineStops) {
  // An engine that ignores the shutdown: the stop waits the whole second.
  Configure("hang", "AutoStartMiniSQL=False\r\n");
  OpenConsole();
  Button("sbStartSQL")->click();
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));

  // The timer runs on this thread, so ticks only advance while the stop's click keeps processing
  // events.
  int ticks = 0;
  bool progressShown = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QProgressDialog*>(widget);
      // Scans the top-level widgets for a visible progress dialog labelled kEngineStopping.
      if (box && box->isVisible() && box->labelText().toStdString() == kEngineStopping) {
        progressShown = true;
      }
    }
  });
  // At 20 ms, a one-second stop gives about 50 ticks. Requiring 10 leaves room for slow machines.
  timer.start(20);
  Button("sbStopSQL")->click();
  timer.stop();

  EXPECT_GE(ticks, 10) << "the timer went on during the one-second stop";
  EXPECT_TRUE(progressShown);
  EXPECT_FALSE(PrivateEngineMode());
  EXPECT_TRUE(Button("sbStartSQL")->isEnabled());
  EXPECT_FALSE(tools_->Engine().Running());
}

TEST_F(EngineControlTest, ADataFolderWithoutPermissionIsRefusedBeforeTheEngineRuns) {
  const fs::path locked = folder_.Path() / "locked";
  // The temp folder is 0755, so an unprivileged process can reach locked. locked itself is 0555,
  // so nothing can be created below it.
  fs::create_directory(locked);
  ::chmod(folder_.Path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  std::ofstream(folder_.Path() / "QuorServerBZ.dat")
      << "[ServerConfig]\r\nPrivateEngineCommand=/bin/sh " << kFakeEngine.string()
      << " serve\r\nPrivateEnginePath=" << (locked / "engine").string()
      << "\r\nPrivateEnginePort=" << port_ << "\r\n";
  ResetConfigCacheForTests();
  // The settings are read into the cache before the unprivileged run. The comment beside the call
  // says that check works from the cache.
  ReadPrivateEngineSettings();  // the unprivileged check works from the cache
  ui::ScriptedMessageBoxes& boxes = *boxes_;
  // Each nonzero status names the first check that failed: 1 started, 2 mode set, 3 no box, 4
  // wrong prefix, 5 reason missing. Zero means every check held.
  const int status = ::quor::testing::RunUnprivileged([&boxes] {
    PrivateEngine engine;
    if (engine.Start()) return 1;
    if (PrivateEngineMode()) return 2;
    if (boxes.Shown().empty()) return 3;
    const std::string text = boxes.Shown().back().text;
    if (text.rfind(kEngineStartFailed, 0) != 0) return 4;
    if (text.find("Permission denied") == std::string::npos) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The refused start left locked empty.
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(EngineControlTest, TheLogViewerShowsTheRunningEnginesLog) {
  tools_ = std::make_unique<EngineTools>();
  ASSERT_TRUE(tools_->Engine().Start());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Ready(); }));
  TfrmMiniSQLLog viewer;
  EXPECT_EQ(viewer.windowTitle().toStdString(), "查看MSDE启动日志");
  const std::vector<std::string> lines = viewer.Lines();
  // The fake engine writes exactly two lines by the time it is ready. The second one holds the
  // port.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-01-01 10:00:00.00 Server      Fake SQL Server engine starting");
  EXPECT_NE(lines[1].find(std::to_string(port_)), std::string::npos);
}

TEST_F(EngineControlTest, TheLogViewerReadsEachEncodingAndSaysWhenItCannot) {
  // With the mode on, the log viewer reads the errorlog under engineFolder_.
  SetPrivateEngineMode(true);  // SqlProgramPath is the engine's folder
  fs::create_directories(engineFolder_ / "log");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string chinese = "启动完成";
  // The same kind of content in three encodings: UTF-16 with an FF FE marker, UTF-8 with mixed
  // CRLF and LF endings, and code page 936. The viewer must return the lines without their
  // endings.
  const Case cases[] = {
      {"utf-16",
       "\xFF\xFE" + text::Utf16ToLeBytes(text::Utf8ToUtf16("a\r\n" + chinese + "\r\n")),
       {"a", chinese}},
      {"utf-8", "one\r\ntwo " + chinese + "\n", {"one", "two " + chinese}},
      {"code page 936", "x\r\n" + text::Utf8ToGbk(chinese), {"x", chinese}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::quor::testing::WriteText(engineFolder_ / "log/errorlog", c.bytes);
    TfrmMiniSQLLog viewer;
    EXPECT_EQ(viewer.Lines(), c.lines);
  }
  // No encoding case may show a box.
  EXPECT_TRUE(boxes_->Shown().empty());

  fs::remove(engineFolder_ / "log/errorlog");
  // A missing log gives no lines and one box carrying the system's error text.
  TfrmMiniSQLLog missing;
  EXPECT_TRUE(missing.Lines().empty());
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_NE(boxes_->Shown()[0].text.find("No such file"), std::string::npos);

  // Without a known SQL Server folder there is nothing to read.
  SetPrivateEngineMode(false);
  // An empty section leaves no engine or server folder in the config.
  std::ofstream(folder_.Path() / "QuorServerBZ.dat") << "[ServerConfig]\r\n";
  ResetConfigCacheForTests();
  // The last check runs only when SqlProgramPath finds no folder. Then the viewer shows the single
  // kEngineLogUnsupported line.
  if (SqlProgramPath().empty()) {
    TfrmMiniSQLLog none;
    EXPECT_EQ(none.Lines(), std::vector<std::string>{kEngineLogUnsupported});
  }
}

}  // namespace
}  // namespace quor::console
