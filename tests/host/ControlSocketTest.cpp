// The operator's control socket of the real server program, asked through
// quorctl's client while desktop clients are logged in over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/registry/Registry.h"
#include "tests/host/ChildProcess.h"
#include "tests/platform/service/FakeSystemCtl.h"
#include "tests/support/net/LoopbackPort.h"
#include "tools/QuorCtl.h"
#include "transport/PortSettings.h"
#include "transport/SocketClient.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using service::testing::FakeSystemCtl;
using testing::ChildProcess;

// Upper bound for each wait on the server's log, both at start-up and for the refusal line.
constexpr auto kControlStartTimeout = 30s;

// Runs the real server program, copied into a temporary folder with a fake systemctl, a registry
// file and a settings file of its own, and reads its TCP port from its log.
class ControlSocketTest : public ::testing::Test {
 protected:
  // Phones are on, on a port of their own.
  ControlSocketTest()
      : phonePort_(quor::testing::FreeLoopbackPort()),
        settings_("[ServerConfig]\r\nStartMobileAPP=True\r\nMobilePort=" +
                  std::to_string(phonePort_) + "\r\nMobileDataBase=QuorMobile01\r\n") {}

  // Copies the program next to its settings file, sets the registry's port to 0 and starts the
  // program without a display. It then waits for the desktop-mode line and reads the listening
  // port and the control socket line from the log.
  void SetUp() override {
    folder_ = systemctl_.Folder() / "server";
    fs::create_directories(folder_);
    fs::create_directories(systemctl_.Folder() / "xdg");
    fs::copy_file(QUOR_SERVER_EXE, folder_ / "QuorServerBZ");
    systemctl_.AnswerShow("not-found", "inactive", "0");
    std::ofstream(folder_ / "QuorServerBZ.dat") << settings_;
    registry::Registry(systemctl_.Folder() / "registry.reg")
        .WriteInteger(std::string(transport::kSocketServerKey) + "\\Settings", "Port", 0);
    const fs::path program = folder_ / "QuorServerBZ";
    server_ = std::make_unique<ChildProcess>(
        program.string(), std::vector<std::string>{program.string()},
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
            {"QUOR_RUNTIME_DIR", RuntimeDir().string()},
            {"QUOR_REGISTRY_FILE", (systemctl_.Folder() / "registry.reg").string()},
            {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()},
        });
    ASSERT_TRUE(server_->WaitForError("running in desktop mode", kControlStartTimeout))
        << server_->Error();
    std::smatch match;
    const std::string log = server_->Error();
    // The number after "listening on port" in the log becomes port_, used for every TCP login.
    ASSERT_TRUE(std::regex_search(log, match, std::regex("listening on port (\\d+)"))) << log;
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    ASSERT_NE(log.find("control socket " + SocketPath().string() + " ready"), std::string::npos)
        << log;
  }

  fs::path RuntimeDir() const { return systemctl_.Folder() / "run"; }
  fs::path SocketPath() const { return RuntimeDir() / "NT_QuorServerBZ.ctl"; }

  // quorctl --json REQUEST..., its exit status and the parsed answer.
  json Ask(std::vector<std::string> request, int* status = nullptr) {
    // --socket and --json go in front of the caller's words, so each answer comes back as JSON on
    // standard output.
    request.insert(request.begin(), {"--socket", SocketPath().string(), "--json"});
    std::ostringstream out, err;
    const int code = tools::RunQuorCtl(request, out, err);
    if (status) *status = code;
    EXPECT_FALSE(out.str().empty()) << err.str();
    // An empty answer gives a null json instead of a parse error; json::parse still throws on text
    // that is not JSON.
    return out.str().empty() ? json{} : json::parse(out.str());
  }

  // A desktop client on its own connection, logged in with NetClientLogin.
  struct Desktop {
    std::unique_ptr<transport::SocketClient> client;
    com::DispatchPtr module;
  };
  // Opens a separate connection for each desktop, creates the data module there and calls
  // NetClientLogin with eight arguments, the last two by reference.
  Desktop LogIn(const std::string& guid, const std::string& loginId, int* result = nullptr) {
    transport::SocketClientOptions options;
    options.replyTimeout = 30s;
    Desktop desktop;
    desktop.client = std::make_unique<transport::SocketClient>("127.0.0.1", port_, options);
    desktop.module = desktop.client->CreateObject("QuorServerAll.DataModuleServer");
    // Preset to 55, so a 0 or -5 read back afterwards comes from the server, not from the initial
    // value.
    auto out = std::make_shared<com::Variant>(com::Variant::I4(55));
    auto text = std::make_shared<com::Variant>(com::Variant::String(""));
    desktop.client->Call(desktop.module, "NetClientLogin",
                         {com::Variant(guid), com::Variant("QuorData01"), com::Variant(loginId),
                          com::Variant("PC-" + loginId), com::Variant("10.0.0." + loginId),
                          com::Variant("用户" + loginId), com::Variant::ByRef(out, com::VT_I4),
                          com::Variant::ByRef(text, com::VT_BSTR)});
    if (result) *result = out->GetI4();
    return desktop;
  }

  // Picked before settings_ is built, since that text names it.
  std::uint16_t phonePort_;
  std::string settings_;  // the settings file's text
  // A phone's login on the phone port: the server's answer line. The phone
  // stays connected while the returned descriptor is open.
  std::pair<int, std::string> PhoneLogIn(const std::string& loginId, const std::string& name) {
    // On a failed connect the descriptor is closed and -1 is returned with a marker text;
    // otherwise the caller owns the descriptor and closes it.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(phonePort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(socket);
      return {-1, "(no connection)"};
    }
    const std::string login = "<ConnectOK>\r\n" + loginId + "\r\n" + name + "\r\n1.0\r\n";
    ::send(socket, login.data(), login.size(), MSG_NOSIGNAL);
    // Reads one byte at a time up to the newline, so nothing beyond the first line is taken from
    // the socket; a trailing carriage return is dropped.
    std::string line;
    char c = 0;
    while (::recv(socket, &c, 1, 0) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {socket, line};
  }

  FakeSystemCtl systemctl_;
  fs::path folder_;
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ControlSocketTest, SessionsListTheOnlineTableAndDisconnectEndsThatClientsConnection) {
  Desktop first = LogIn("{guid-a}", "01");
  Desktop second = LogIn("{guid-b}", "02");
  // The phone logs in on its own port and gets the server's marker line back; the desktops use the
  // TCP port.
  const auto [phone, phoneAnswer] = PhoneLogIn("138001", "手机用户");
  ASSERT_EQ(phoneAnswer, "<QUORSERVER>");

  const json status = Ask({"status"});
  ASSERT_TRUE(status["ok"].get<bool>()) << status.dump();
  EXPECT_EQ(status["version"], "9.33");
  EXPECT_EQ(status["edition"], "BZ");
  // Three sessions are online, while the TCP port counts only the two desktop connections.
  EXPECT_EQ(status["onlineSessions"], 3);
  EXPECT_EQ(status["phonePort"], phonePort_);
  ASSERT_EQ(status["ports"].size(), 1u) << status.dump();
  EXPECT_EQ(status["ports"][0]["port"], port_);
  EXPECT_EQ(status["ports"][0]["connections"], 2);
  EXPECT_TRUE(status["sqlServer"].contains("reachable"));

  const json sessions = Ask({"sessions"});
  ASSERT_EQ(sessions["sessions"].size(), 3u) << sessions.dump();
  // The test relies on sessions being listed in login order: index 2 is the phone and index 0 the
  // first desktop.
  const json& p = sessions["sessions"][2];
  EXPECT_TRUE(p["guid"].get<std::string>().starts_with("Android_")) << p.dump();
  EXPECT_EQ(p["loginId"], "138001");
  EXPECT_EQ(p["loginUserName"], "手机用户");
  EXPECT_EQ(p["computerAddr"], "127.0.0.1");
  EXPECT_TRUE(p["phone"].get<bool>());
  const json phones = Ask({"phones"});
  EXPECT_TRUE(phones["listening"].get<bool>());
  ASSERT_EQ(phones["phones"].size(), 1u) << phones.dump();
  EXPECT_EQ(phones["phones"][0]["guid"], p["guid"]);
  const json& a = sessions["sessions"][0];
  EXPECT_EQ(a["guid"], "{guid-a}");
  EXPECT_EQ(a["dataBase"], "QuorData01");
  EXPECT_EQ(a["loginId"], "01");
  EXPECT_EQ(a["computerName"], "PC-01");
  EXPECT_EQ(a["computerAddr"], "10.0.0.01");
  EXPECT_EQ(a["loginUserName"], "用户01");
  EXPECT_TRUE(
      std::regex_match(a["activeTime"].get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d")));
  EXPECT_EQ(sessions["sessions"][1]["guid"], "{guid-b}");
  // Each session names the connection it logged in on, and they differ.
  std::vector<std::uint64_t> clientIds;
  for (const json& row : status["ports"][0]["clients"]) clientIds.push_back(row["connectionId"]);
  for (const json& s : sessions["sessions"]) {
    if (s["phone"].get<bool>()) continue;  // phones have their own port
    EXPECT_NE(std::find(clientIds.begin(), clientIds.end(), s["connectionId"].get<std::uint64_t>()),
              clientIds.end())
        << s.dump();
  }
  EXPECT_NE(sessions["sessions"][0]["connectionId"], sessions["sessions"][1]["connectionId"]);
  // A phone's session is ended too; its entry leaves the table.
  const json phoneEnded = Ask({"disconnect", std::to_string(p["slot"].get<int>())});
  EXPECT_TRUE(phoneEnded["ok"].get<bool>()) << phoneEnded.dump();
  ::close(phone);

  // The readable form: one row per session under the column names.
  std::ostringstream table, tableErrors;
  EXPECT_EQ(tools::RunQuorCtl({"--socket", SocketPath().string(), "sessions"}, table, tableErrors),
            0)
      << tableErrors.str();
  EXPECT_EQ(table.str().rfind("SLOT  GUID", 0), 0u) << table.str();
  EXPECT_NE(table.str().find("{guid-b}"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("用户02"), std::string::npos) << table.str();
  const std::string rows = table.str();
  // Three newlines: the column names and the two desktops, since the phone's session was ended
  // above.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);  // the column names and two desktops

  // Ending the first desktop's slot also closes its TCP connection, so that client's next call
  // throws while the second desktop's call succeeds.
  const json ended = Ask({"disconnect", std::to_string(a["slot"].get<int>())});
  ASSERT_TRUE(ended["ok"].get<bool>()) << ended.dump();
  EXPECT_TRUE(ended["connectionClosed"].get<bool>());
  // The first client's connection is gone; the second one still works.
  EXPECT_ANY_THROW(
      first.client->Call(first.module, "UpdateNetConnectTime", {com::Variant("{guid-a}")}));
  EXPECT_NO_THROW(
      second.client->Call(second.module, "UpdateNetConnectTime", {com::Variant("{guid-b}")}));
  const json left = Ask({"sessions"});
  ASSERT_EQ(left["sessions"].size(), 1u) << left.dump();
  EXPECT_EQ(left["sessions"][0]["guid"], "{guid-b}");

  int code = 0;
  // A slot that matches no session gives ok false and exit status 1.
  const json missing = Ask({"disconnect", "499"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(missing["ok"].get<bool>());
}

TEST_F(ControlSocketTest, ASwitchSetThroughTheSocketIsWrittenAndRulesTheNextLogin) {
  Desktop first = LogIn("{guid-a}", "01");
  // The switch takes effect at once and is written to the settings file beside the program.
  json answer = Ask({"switches", "UserLoginIdentic", "on"});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_TRUE(answer["switches"]["UserLoginIdentic"].get<bool>());
  std::stringstream file;
  file << std::ifstream(folder_ / "QuorServerBZ.dat").rdbuf();
  EXPECT_NE(file.str().find("UserLoginIdentic=True"), std::string::npos) << file.str();

  int result = 0;
  // With UserLoginIdentic on, the same login id under another GUID gets -5 in the by-reference
  // result.
  Desktop elsewhere = LogIn("{guid-other}", "01", &result);
  EXPECT_EQ(result, -5) << "the same user from a second client is refused";

  answer = Ask({"switches", "UserLoginIdentic", "off"});
  EXPECT_FALSE(answer["switches"]["UserLoginIdentic"].get<bool>());
  // Once the switch is off, the same login id is accepted with 0.
  Desktop again = LogIn("{guid-third}", "01", &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Ask({"switches"})["switches"].contains("UseClientAutoSynchro"));
}

TEST_F(ControlSocketTest, EveryOtherRequestIsAnswered) {
  struct Case {
    std::vector<std::string> request;
    const char* field;  // present in the answer
  };
  const Case cases[] = {
      {{"phones"}, "listening"}, {{"sync"}, "timerEnabled"}, {{"sms"}, "modemActive"},
      {{"engine"}, "running"},   {{"reload"}, "lines"},
  };
  // Each request has to exit 0 and carry its named field.
  for (const Case& c : cases) {
    int code = -1;
    const json answer = Ask(c.request, &code);
    EXPECT_EQ(code, 0) << c.request[0] << ": " << answer.dump();
    EXPECT_TRUE(answer.contains(c.field)) << c.request[0] << ": " << answer.dump();
  }
  // The engine does not run in this setup, while the phone listener does, since the settings turn
  // phones on.
  EXPECT_FALSE(Ask({"engine"})["running"].get<bool>());
  EXPECT_TRUE(Ask({"phones"})["listening"].get<bool>());
  int code = 0;
  // An unknown request gets ok false and exit status 1.
  EXPECT_FALSE(Ask({"frobnicate"}, &code)["ok"].get<bool>());
  EXPECT_EQ(code, 1);
}

// A user outside root, the server's user and the group is refused: by the
// file's mode, and by the server's own check when the mode was widened.
TEST_F(ControlSocketTest, TheChannelRefusesAUserOutsideTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  struct stat info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &info), 0);
  // Read and write for owner and group only.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  // Let "nobody" reach the folder, so only the socket decides.
  for (fs::path dir = RuntimeDir(); dir != dir.root_path(); dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0755);
  }
  // Runs the built quorctl under setpriv as uid and gid 65534 with no supplementary groups, and
  // merges its standard error into the output read from the pipe.
  const auto runAsNobody = [&] {
    const std::string command = std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                                QUOR_CTL_EXE + " --socket " + SocketPath().string() +
                                " status 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    return std::make_pair(status, output);
  };
  auto [status, output] = runAsNobody();
  // The first refusal comes from the file mode at connect time, with the system's capitalised
  // error text.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;

  // Mode 0666 lets anyone connect, so the second refusal, in lower case, comes from the server's
  // own check, which it also logs.
  ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
  std::tie(status, output) = runAsNobody();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("permission denied"), std::string::npos) << output;
  EXPECT_TRUE(server_->WaitForError("control socket refused uid 65534", kControlStartTimeout));
  // Root still gets its answer.
  EXPECT_TRUE(Ask({"status"})["ok"].get<bool>());
}

// A server with AdminListen on loopback, asked over plain HTTP.
class AdminListenerTest : public ControlSocketTest {
 protected:
  // Runs in the derived constructor, after the base one has built settings_ and before SetUp
  // writes the file, so the server reads the extra line at start.
  AdminListenerTest() { settings_ += "AdminListen=127.0.0.1:0\r\n"; }

  // Reads the admin port from the log; when the line is missing it records a failure and returns
  // 0, which callers assert against.
  std::uint16_t AdminPort() {
    std::smatch match;
    const std::string log = server_->Error();
    if (!std::regex_search(log, match, std::regex("admin listener on [^ ]+ port (\\d+)"))) {
      ADD_FAILURE() << log;
      return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }
};

// The whole answer of one HTTP request to the loopback port.
std::string HttpGet(std::uint16_t port, const std::string& path, const std::string& headers = "") {
  // Sends one GET with the extra headers and reads until the server closes the connection, so the
  // answer holds both headers and body; the result is empty when the connect fails.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket);
    return {};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
  ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(socket, buffer, sizeof(buffer), 0)) > 0;)
    answer.append(buffer, got);
  ::close(socket);
  return answer;
}

// Everything after the first blank line; empty if there is none.
std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The value of one sample line ("name{labels} value"); -1 when absent.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The series must be followed by a space, so "quor_online_sessions_total 5" would not match
    // "quor_online_sessions"; "quor_online_sessions 2" yields 2.
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

TEST_F(AdminListenerTest, MetricsPassPromtoolAndCountTheMembersCalled) {
  Desktop first = LogIn("{guid-a}", "01");
  const std::uint16_t port = AdminPort();
  ASSERT_NE(port, 0);
  const std::string before = HttpGet(port, "/metrics");
  ASSERT_EQ(before.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << before;
  EXPECT_NE(before.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  const std::string calls = "quor_member_calls_total{member=\"NetClientLogin\"}";
  // One NetClientLogin so far, from the desktop logged in above.
  EXPECT_EQ(Sample(Body(before), calls), 1) << Body(before);
  EXPECT_EQ(Sample(Body(before), "quor_online_sessions"), 1);
  EXPECT_EQ(Sample(Body(before), "quor_connections{port=\"" + std::to_string(port_) + "\"}"), 1);
  EXPECT_GT(Sample(Body(before), "quor_process_resident_memory_bytes"), 1e6);
  EXPECT_GT(Sample(Body(before), "quor_process_open_fds"), 3);

  Desktop second = LogIn("{guid-b}", "02");
  const std::string after = Body(HttpGet(port, "/metrics"));
  // The second login raises both the call counter and the duration series' count to 2.
  EXPECT_EQ(Sample(after, calls), 2) << after;
  EXPECT_EQ(Sample(after, "quor_member_call_duration_seconds_count{member=\"NetClientLogin\"}"), 2);
  EXPECT_EQ(Sample(after, "quor_online_sessions"), 2);
  // The session count equals quorctl's.
  EXPECT_EQ(Sample(after, "quor_online_sessions"), Ask({"status"})["onlineSessions"].get<int>());

  // Prometheus's own checker reads the text as a scraper would.
  const fs::path file = systemctl_.Folder() / "metrics.txt";
  std::ofstream(file) << after;
  // The metrics file is written before the check for promtool, and the test is skipped if promtool
  // is absent.
  if (std::system("command -v promtool >/dev/null") != 0) {
    GTEST_SKIP() << "promtool (Debian prometheus) is not installed";
  }
  const std::string command = "promtool check metrics < " + file.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // promtool has to exit 0 and print nothing, not even remarks on naming.
  EXPECT_EQ(output, "") << "promtool's remarks on the names";

  EXPECT_NE(HttpGet(port, "/nothing").find("404 Not Found"), std::string::npos);
}

// The figure with this id on the status page; empty when missing.
std::string PageFigure(const std::string& page, const std::string& id) {
  std::smatch match;
  // Takes the text of the first element whose id attribute equals id, up to the next tag.
  if (!std::regex_search(page, match, std::regex("id=\"" + id + "\">([^<]*)<"))) return {};
  return match[1];
}

TEST_F(AdminListenerTest, TheStatusPageShowsWhatQuorctlAnswers) {
  Desktop first = LogIn("{guid-a}", "01");
  Desktop second = LogIn("{guid-b}", "02");
  const std::string answer = HttpGet(AdminPort(), "/");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const std::string page = Body(answer);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(page.find("在线用户"), std::string::npos);
  // Nothing is fetched from elsewhere.
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);

  const json status = Ask({"status"});
  EXPECT_EQ(PageFigure(page, "online"), std::to_string(status["onlineSessions"].get<int>()));
  EXPECT_EQ(PageFigure(page, "connections"),
            std::to_string(status["ports"][0]["connections"].get<int>()));
  EXPECT_EQ(PageFigure(page, "phones"), std::to_string(Ask({"phones"})["phones"].size()));
  EXPECT_EQ(PageFigure(page, "ports"), std::to_string(status["ports"].size()));
  const json sessions = Ask({"sessions"});
  for (const json& session : sessions["sessions"]) {
    EXPECT_NE(page.find("<td>" + session["loginUserName"].get<std::string>() + "</td>"),
              std::string::npos);
  }
  // A name from a client is shown as text, never as markup.
  Desktop odd = LogIn("{guid-<b>}", "<i>");
  const std::string escaped = Body(HttpGet(AdminPort(), "/status"));
  EXPECT_EQ(escaped.find("<i>"), std::string::npos);
  EXPECT_NE(escaped.find("&lt;i&gt;"), std::string::npos);
}

class AdminTokenTest : public ControlSocketTest {
 protected:
  // The admin listener is on all addresses, with a token set.
  AdminTokenTest() { settings_ += "AdminListen=0.0.0.0:0\r\nAdminToken=s3cret\r\n"; }
};

TEST_F(AdminTokenTest, AListenerOffLoopbackAnswersOnlyWithTheToken) {
  std::smatch match;
  const std::string log = server_->Error();
  ASSERT_TRUE(std::regex_search(log, match, std::regex("admin listener on 0.0.0.0 port (\\d+)")))
      << log;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  struct Case {
    const char* headers;
    const char* status;
  };
  // The header name matches in any letter case, and only the exact bearer token gets 200.
  const Case cases[] = {
      {"", "401 Unauthorized"},
      {"Authorization: Bearer wrong\r\n", "401 Unauthorized"},
      {"Authorization: Bearer s3cret\r\n", "200 OK"},
      {"authorization: Bearer s3cret\r\n", "200 OK"},
  };
  for (const Case& c : cases) {
    // rfind(..., 0) == 0 checks the status line at the very start of the answer.
    EXPECT_EQ(HttpGet(port, "/metrics", c.headers).rfind(std::string("HTTP/1.1 ") + c.status, 0),
              0u)
        << c.headers;
  }
}

class AdminWithoutTokenTest : public ControlSocketTest {
 protected:
  AdminWithoutTokenTest() { settings_ += "AdminListen=0.0.0.0:0\r\n"; }
};

// The server logs why it skipped the listener and never logs one as opened.
TEST_F(AdminWithoutTokenTest, AListenerOffLoopbackWithoutATokenIsNotOpened) {
  EXPECT_NE(server_->Error().find("no admin listener: AdminListen 0.0.0.0 is not loopback and "
                                  "AdminToken is empty"),
            std::string::npos)
      << server_->Error();
  EXPECT_EQ(server_->Error().find("admin listener on"), std::string::npos);
}

}  // namespace
}  // namespace quor::host
