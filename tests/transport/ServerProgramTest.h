// A copy of the built server program in a folder of its own, with its own
// registry file, runtime folder and a stand-in systemctl, started as a child
// process with the environment it would have as a desktop program or service.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/platform/service/FakeSystemCtl.h"
#include "tests/transport/ServerProcess.h"
#include "transport/PortSettings.h"
#include "transport/UniqueFd.h"

namespace quor::transport::testing {

// Generous: the sanitizer build starts slowly.
inline constexpr std::chrono::seconds kServerStartTimeout{60};

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    systemctl_.AnswerShow("not-found", "inactive", "0");
    fs::create_directories(Folder() / "run");
    fs::create_directories(Folder() / "xdg");
    fs::permissions(Folder() / "xdg", fs::perms::owner_all);
    fs::copy_file(QUOR_SERVER_EXE, Folder() / "QuorServerBZ");
  }

  std::filesystem::path Folder() const { return systemctl_.Folder(); }
  registry::Registry Store() const { return registry::Registry(Folder() / "registry.reg"); }
  // Where the program keeps its configuration: its own name with ".dat".
  std::filesystem::path ConfigFile() const { return Folder() / "QuorServerBZ.dat"; }

  // A port listening on the loopback address now, held by the test until the
  // next Start hands it to the program (as systemd hands over sockets), so no
  // other process can take it in between.
  int HandedPort() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.Get(), SOMAXCONN) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot open a loopback listening socket";
      return 0;
    }
    handed_.push_back(std::move(socket));
    return ntohs(address.sin_port);
  }

  void ConfigurePorts(const std::vector<int>& ports) {
    registry::Registry store = Store();
    const std::string key = kSocketServerKey;
    if (ports.size() == 1) {
      store.WriteInteger(key + "\\Settings", "Port", ports[0]);
      return;
    }
    store.WriteInteger(key + "\\Settings", "ShowHost", 0);
    for (int port : ports) store.WriteInteger(key + "\\" + std::to_string(port), "Timeout", 0);
  }

  std::unique_ptr<ServerProcess> Start(std::vector<std::string> arguments = {}) {
    const std::string program = (Folder() / "QuorServerBZ").string();
    arguments.insert(arguments.begin(), program);
    std::vector<int> handed;
    for (const UniqueFd& socket : handed_) handed.push_back(socket.Get());
    auto process = std::make_unique<ServerProcess>(
        program, arguments,
        std::map<std::string, std::string>{
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (Folder() / "xdg").string()},
            {"QUOR_RUNTIME_DIR", (Folder() / "run").string()},
            {"QUOR_REGISTRY_FILE", (Folder() / "registry.reg").string()},
            {"QUOR_SYSTEMD_UNIT_DIR", (Folder() / "units").string()},
        },
        std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"}, handed);
    handed_.clear();  // the program has them now
    return process;
  }

  service::testing::FakeSystemCtl systemctl_;
  std::vector<UniqueFd> handed_;
};

}  // namespace quor::transport::testing
