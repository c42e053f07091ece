// The operator's control socket of the real server program, asked through
// quorctl's client while desktop clients are logged in over TCP.
#include <gtest/gtest.h>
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

constexpr auto kControlStartTimeout = 30s;

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = systemctl_.Folder() / "server";
    fs::create_directories(folder_);
    fs::create_directories(systemctl_.Folder() / "xdg");
    fs::copy_file(QUOR_SERVER_EXE, folder_ / "QuorServerBZ");
    systemctl_.AnswerShow("not-found", "inactive", "0");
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
    ASSERT_TRUE(std::regex_search(log, match, std::regex("listening on port (\\d+)"))) << log;
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    ASSERT_NE(log.find("control socket " + SocketPath().string() + " ready"), std::string::npos)
        << log;
  }

  fs::path RuntimeDir() const { return systemctl_.Folder() / "run"; }
  fs::path SocketPath() const { return RuntimeDir() / "NT_QuorServerBZ.ctl"; }

  // quorctl --json REQUEST..., its exit status and the parsed answer.
  json Ask(std::vector<std::string> request, int* status = nullptr) {
    request.insert(request.begin(), {"--socket", SocketPath().string(), "--json"});
    std::ostringstream out, err;
    const int code = tools::RunQuorCtl(request, out, err);
    if (status) *status = code;
    EXPECT_FALSE(out.str().empty()) << err.str();
    return out.str().empty() ? json{} : json::parse(out.str());
  }

  // A desktop client on its own connection, logged in with NetClientLogin.
  struct Desktop {
    std::unique_ptr<transport::SocketClient> client;
    com::DispatchPtr module;
  };
  Desktop LogIn(const std::string& guid, const std::string& loginId, int* result = nullptr) {
    transport::SocketClientOptions options;
    options.replyTimeout = 30s;
    Desktop desktop;
    desktop.client = std::make_unique<transport::SocketClient>("127.0.0.1", port_, options);
    desktop.module = desktop.client->CreateObject("QuorServerAll.DataModuleServer");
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

  FakeSystemCtl systemctl_;
  fs::path folder_;
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ControlSocketTest, SessionsListTheOnlineTableAndDisconnectEndsThatClientsConnection) {
  Desktop first = LogIn("{guid-a}", "01");
  Desktop second = LogIn("{guid-b}", "02");

  const json status = Ask({"status"});
  ASSERT_TRUE(status["ok"].get<bool>()) << status.dump();
  EXPECT_EQ(status["version"], "9.33");
  EXPECT_EQ(status["edition"], "BZ");
  EXPECT_EQ(status["onlineSessions"], 2);
  ASSERT_EQ(status["ports"].size(), 1u) << status.dump();
  EXPECT_EQ(status["ports"][0]["port"], port_);
  EXPECT_EQ(status["ports"][0]["connections"], 2);
  EXPECT_TRUE(status["sqlServer"].contains("reachable"));

  const json sessions = Ask({"sessions"});
  ASSERT_EQ(sessions["sessions"].size(), 2u) << sessions.dump();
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
    EXPECT_NE(std::find(clientIds.begin(), clientIds.end(), s["connectionId"].get<std::uint64_t>()),
              clientIds.end())
        << s.dump();
  }
  EXPECT_NE(sessions["sessions"][0]["connectionId"], sessions["sessions"][1]["connectionId"]);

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
  const json missing = Ask({"disconnect", "499"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(missing["ok"].get<bool>());
}

TEST_F(ControlSocketTest, ASwitchSetThroughTheSocketIsWrittenAndRulesTheNextLogin) {
  Desktop first = LogIn("{guid-a}", "01");
  json answer = Ask({"switches", "UserLoginIdentic", "on"});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_TRUE(answer["switches"]["UserLoginIdentic"].get<bool>());
  std::stringstream file;
  file << std::ifstream(folder_ / "QuorServerBZ.dat").rdbuf();
  EXPECT_NE(file.str().find("UserLoginIdentic=True"), std::string::npos) << file.str();

  int result = 0;
  Desktop elsewhere = LogIn("{guid-other}", "01", &result);
  EXPECT_EQ(result, -5) << "the same user from a second client is refused";

  answer = Ask({"switches", "UserLoginIdentic", "off"});
  EXPECT_FALSE(answer["switches"]["UserLoginIdentic"].get<bool>());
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
  for (const Case& c : cases) {
    int code = -1;
    const json answer = Ask(c.request, &code);
    EXPECT_EQ(code, 0) << c.request[0] << ": " << answer.dump();
    EXPECT_TRUE(answer.contains(c.field)) << c.request[0] << ": " << answer.dump();
  }
  EXPECT_FALSE(Ask({"engine"})["running"].get<bool>());
  // Phones are off in this server's settings.
  EXPECT_FALSE(Ask({"phones"})["listening"].get<bool>());
  int code = 0;
  EXPECT_FALSE(Ask({"frobnicate"}, &code)["ok"].get<bool>());
  EXPECT_EQ(code, 1);
}

// A user outside root, the server's user and the group is refused: by the
// file's mode, and by the server's own check when the mode was widened.
TEST_F(ControlSocketTest, TheChannelRefusesAUserOutsideTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  struct stat info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  // Let "nobody" reach the folder, so only the socket decides.
  for (fs::path dir = RuntimeDir(); dir != dir.root_path(); dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0755);
  }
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;

  ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
  std::tie(status, output) = runAsNobody();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("permission denied"), std::string::npos) << output;
  EXPECT_TRUE(server_->WaitForError("control socket refused uid 65534", kControlStartTimeout));
  // Root still gets its answer.
  EXPECT_TRUE(Ask({"status"})["ok"].get<bool>());
}

}  // namespace
}  // namespace quor::host
