// The real server program: start-up builds the listeners from the settings
// store in desktop and in service mode, registers the remote data module for
// socket clients, leaves the ports to whoever holds "SCKTSRVR", and goes on
// serving when one configured port cannot be opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/com/SafeArray.h"
#include "platform/lock/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/transport/ServerProgramTest.h"
#include "tests/transport/TestBed.h"
#include "transport/PortSettings.h"
#include "transport/SocketClient.h"
#include "transport/UniqueFd.h"

namespace quor::transport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ServerProcess;

// Somebody else listening on every address of a port the system picked.
class Squatter {
 public:
  Squatter() : socket_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // With IPV6_V6ONLY off, the IPv6 wildcard socket also holds the port for IPv4, so the server
    // cannot bind it on either family.
    const int off = 0;
    ::setsockopt(socket_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    // Port 0 in the address lets the system pick a free port, and getsockname writes the chosen
    // one back into address.
    if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.Get(), 1) != 0 ||
        ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // On failure the test goes on; address keeps port 0, so Port returns 0.
      ADD_FAILURE() << "cannot take a port";
    }
    port_ = ntohs(address.sin6_port);
  }
  int Port() const { return port_; }

 private:
  // Open for the Squatter's whole lifetime, so the port stays taken until the object goes out of
  // scope.
  UniqueFd socket_;
  int port_ = 0;
};

class ServerStartupTest : public testing::ServerProgramTest {
 protected:
  // The module is offered and can be created, as a desktop client does it.
  static void ExpectModuleServed(int port) {
    SocketClientOptions options;
    options.replyTimeout = 30s;
    SocketClient client("127.0.0.1", static_cast<std::uint16_t>(port), options);
    // The first entry of the offered class list must be the data module.
    const com::Variant list = client.Interpreter().RemoteListServers();
    ASSERT_TRUE(list.IsArray()) << list.DebugString();
    EXPECT_EQ(list.GetArray().Get({0}), com::Variant::String("QuorServerAll.DataModuleServer"));
    // Creating the object and resolving a member name shows that the module answers calls, not
    // only that it is listed.
    const com::DispatchPtr module = client.CreateObject("QuorServerAll.DataModuleServer");
    com::DispId dispId = com::DISPID_UNKNOWN;
    EXPECT_EQ(module->GetIDsOfNames("AS_GetRecords", dispId), com::S_OK);
    // 20000001 is also the dispatch id quorcall sends for AS_GetRecords.
    EXPECT_EQ(dispId, 20000001);
  }

  // A connection that forms counts as listening; the catch relies on SocketClient's constructor
  // throwing std::system_error when none forms.
  static bool Listening(int port) {
    try {
      SocketClient probe("127.0.0.1", static_cast<std::uint16_t>(port));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

TEST_F(ServerStartupTest, DesktopModeOpensEveryConfiguredPortAndServesTheModule) {
  // Both ports come from HandedPort, so they cannot be taken by another process before Start
  // passes them to the server.
  const int first = HandedPort();
  const int second = HandedPort();
  ConfigurePorts({first, second});
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", testing::kServerStartTimeout))
      << server->Error();
  // Each configured port has its own "listening on port N" line in standard error.
  EXPECT_NE(server->Error().find("listening on port " + std::to_string(first)), std::string::npos);
  EXPECT_NE(server->Error().find("listening on port " + std::to_string(second)), std::string::npos);
  ExpectModuleServed(first);
  ExpectModuleServed(second);
  // Stop sends SIGTERM, and the test expects a normal exit with status 0 within 30 s.
  const int status = server->Stop(30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->Error();
  // The test gave up its copies of the sockets in Start, so once the server has exited, nothing
  // should accept on the port.
  EXPECT_FALSE(Listening(first));
}

TEST_F(ServerStartupTest, APortThatCannotBeOpenedIsReportedAndTheOthersServe) {
  const int free = HandedPort();
  // The Squatter holds busy for the whole test, so the server's bind on it fails with "Address
  // already in use".
  Squatter squatter;
  const int busy = squatter.Port();

  ConfigurePorts({busy, free});
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", testing::kServerStartTimeout))
      << server->Error();
  // The refusal line names the port and ends with the system's error text; the port after it still
  // has to serve.
  EXPECT_NE(server->Error().find("没有正确配置网络或打开端口（" + std::to_string(busy) +
                                 " ）出错: Address already in use"),
            std::string::npos)
      << server->Error();
  ExpectModuleServed(free);
}

TEST_F(ServerStartupTest, WhoeverHoldsTheSocketServerMutexKeepsThePorts) {
  // A single entry writes Settings\Port = 0.
  ConfigurePorts({0});
  // The mutex is created in the same run folder the server gets through QUOR_RUNTIME_DIR, so both
  // look for the same name.
  lock::NamedMutex held(lock::kSocketServerMutex, Folder() / "run");
  // The test must be the first holder, or the server's behaviour would not come from this mutex.
  ASSERT_FALSE(held.AlreadyExisted());
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", testing::kServerStartTimeout))
      << server->Error();
  EXPECT_NE(server->Error().find("socket ports left to the process that holds SCKTSRVR"),
            std::string::npos)
      << server->Error();
  // No listener may be reported at all while another process holds the mutex.
  EXPECT_EQ(server->Error().find("listening on port"), std::string::npos) << server->Error();
}

TEST_F(ServerStartupTest, ServiceModeOpensThePortsWhenTheServiceStarts) {
  const int port = HandedPort();
  ConfigurePorts({port});
  // systemd is starting this very process as the unit's main process.
  systemctl_.AnswerShow("loaded", "activating", "$PPID");
  // -Service selects service mode; the show answer set just above makes the unit look as if it is
  // starting up.
  auto server = Start({"-Service"});
  ASSERT_TRUE(server->WaitForError("running in service mode", testing::kServerStartTimeout))
      << server->Error();
  ExpectModuleServed(port);
  const int status = server->Stop(30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->Error();
}

// A program that serves no client port only looks healthy: the desktop copy
// ends, the service ends with a failure status for systemd's restart policy,
// and neither claims to have started.
TEST_F(ServerStartupTest, WithNoPortOpenTheProgramEndsWithAFailureInBothModes) {
  Squatter squatter;
  // The only configured port is held by the Squatter, so no listener can open.
  ConfigurePorts({squatter.Port()});
  const std::string refusal =
      "没有正确配置网络或打开端口（" + std::to_string(squatter.Port()) + " ）出错";
  // The same configuration runs first as the desktop program and then as the service; SCOPED_TRACE
  // labels each failure with its mode.
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "desktop");
    // Only the service run changes the show answer; the desktop run keeps the one SetUp gave.
    if (service) systemctl_.AnswerShow("loaded", "activating", "$PPID");
    auto server =
        Start(service ? std::vector<std::string>{"-Service"} : std::vector<std::string>{});
    ASSERT_TRUE(
        server->WaitForError("no client port could be opened", testing::kServerStartTimeout))
        << server->Error();
    const int status = server->Stop(30s);
    // Both modes must end by themselves with exit status 2, which Stop then collects.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << server->Error();
    const std::string& log = server->Error();
    EXPECT_NE(log.find(refusal), std::string::npos) << log;
    // The refusal of the port has to be logged before the closing message.
    EXPECT_LT(log.find(refusal), log.find("no client port could be opened")) << log;
    EXPECT_EQ(log.find("service started"), std::string::npos) << log;
    EXPECT_EQ(log.find("running in"), std::string::npos) << log;
  }
}

// "service started" and the start line follow the ports, never precede them.
TEST_F(ServerStartupTest, TheServiceSaysItStartedOnlyOnceItsPortsListen) {
  Squatter squatter;
  const int free = HandedPort();
  // The busy port comes first, so its refusal happens before the free port opens and must not stop
  // it.
  ConfigurePorts({squatter.Port(), free});
  systemctl_.AnswerShow("loaded", "activating", "$PPID");
  auto server = Start({"-Service"});
  ASSERT_TRUE(server->WaitForError("running in service mode", testing::kServerStartTimeout))
      << server->Error();
  const std::string& log = server->Error();
  const std::size_t listening = log.find("listening on port " + std::to_string(free));
  ASSERT_NE(listening, std::string::npos) << log;
  // The free port's listening line must come before "service started" in the log.
  EXPECT_LT(listening, log.find("service started")) << log;
  EXPECT_NE(log.find("打开端口（" + std::to_string(squatter.Port()) + " ）出错"), std::string::npos)
      << log;
  ExpectModuleServed(free);
  const int status = server->Stop(30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->Error();
}

// A port with a listen address is reached there and nowhere else.
TEST_F(ServerStartupTest, APortListensOnlyOnItsListenAddress) {
  // With port 0 the system picks the port, so the test reads it from the log line.
  ConfigurePorts({0});
  Store().WriteString(std::string(kSocketServerKey) + "\\Settings", "ListenAddress", "127.0.0.1");
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", testing::kServerStartTimeout))
      << server->Error();
  std::smatch match;
  const std::string log = server->Error();
  ASSERT_TRUE(std::regex_search(log, match, std::regex("listening on port (\\d+)"))) << log;
  const int port = std::stoi(match[1]);
  ExpectModuleServed(port);
  // ::1 reaches every-address listeners; this one is bound to 127.0.0.1 only.
  UniqueFd other(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  // Passing needs connect to fail with ECONNREFUSED; a connect that succeeds, or a socket that
  // could not be made, reaches the else branch.
  if (other && ::connect(other.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
  } else {
    ADD_FAILURE() << "::1 reached a port that listens on 127.0.0.1 only";
  }
  const int status = server->Stop(30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->Error();
}

}  // namespace
}  // namespace quor::transport
