// A soak of the built server program: it runs QuorServerBZ in a scratch
// folder with the admin listener on loopback, and N desktop clients each log
// in, call, log out and leave, over and over, for the given time, while the
// metrics are scraped every five seconds. It prints the server's resident
// memory and open descriptors at the start and the end (from /metrics), the
// calls made and every failure. Its own main; never run as a timed test.
//
//   soak_admin [clients, default 1000] [seconds, default 600]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Variant.h"
#include "transport/SocketClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quor::com::Variant;

// Reads the whole file as text; a file that cannot be opened yields an empty string, which the
// start-up poll treats as no ports seen yet.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Sends one HTTP GET to the loopback port and returns the raw reply, status line and headers
// included; a refused connection returns an empty string. Reading stops when the server closes the
// connection or a receive waits past the timeout.
std::string HttpGet(std::uint16_t port, const std::string& path) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server too busy to answer within ten seconds is reported, not waited for.
  timeval wait{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string answer;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    for (ssize_t got; (got = ::recv(socket, buffer, sizeof(buffer), 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(socket);
  return answer;
}

// Returns the value on the first line that starts with the series name and a space, e.g.
// "quor_process_open_fds 42" gives 42; -1 means the series is absent, which is also what an empty
// reply gives.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

// One scrape of the server's metrics; rss, fds and online hold -1 when their series is missing.
struct Figures {
  double rss = 0, fds = 0, online = 0, calls = 0, errors = 0;
};

Figures Scrape(std::uint16_t adminPort) {
  const std::string text = HttpGet(adminPort, "/metrics");
  Figures figures;
  figures.rss = Sample(text, "quor_process_resident_memory_bytes");
  figures.fds = Sample(text, "quor_process_open_fds");
  figures.online = Sample(text, "quor_online_sessions");
  // Labelled counters have one line per label set, so calls and errors are sums over every
  // matching line, each value taken after the line's last space.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.rfind(' ');
    if (line.rfind("quor_member_calls_total{", 0) == 0)
      figures.calls += std::stod(line.substr(space));
    if (line.rfind("quor_errors_total{", 0) == 0) figures.errors += std::stod(line.substr(space));
  }
  return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
  // atoi gives 0 for a non-number, so a bad first argument runs no clients at all.
  const int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A thousand clients need more descriptors than the usual soft limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft descriptor limit to the hard limit, since every client thread holds its own
  // socket.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const fs::path work = fs::temp_directory_path() / ("quor-soak-" + std::to_string(::getpid()));
  fs::create_directories(work / "server");
  fs::create_directories(work / "run");
  fs::copy_file(QUOR_SERVER_EXE, work / "server" / "QuorServerBZ");
  // Port 0 here and in the registry file leaves the choice to the server, so the actual ports are
  // read back from its log below.
  std::ofstream(work / "server" / "QuorServerBZ.dat")
      << "[ServerConfig]\r\nAdminListen=127.0.0.1:0\r\n";
  std::ofstream(work / "registry.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Socket Server\\Settings]\r\n"
         "\"Port\"=dword:00000000\r\n";

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QUOR_RUNTIME_DIR", (work / "run").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
  ::setenv("QUOR_REGISTRY_FILE", (work / "registry.reg").c_str(), 1);
  ::setenv("QUOR_SYSTEMD_UNIT_DIR", (work / "units").c_str(), 1);
  // The environment set above keeps the server off any display and keeps its runtime, registry and
  // unit files inside the scratch folder; posix_spawn hands it on through environ.
  const std::string program = (work / "server" / "QuorServerBZ").string();
  const std::string log = (work / "server.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptor 2 goes to server.log, the file searched below for the port lines.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* childArgv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t server = -1;
  if (posix_spawn(&server, program.c_str(), &actions, nullptr, childArgv, ::environ) != 0) {
    std::perror("spawn");
    return 1;
  }
  std::uint16_t port = 0, adminPort = 0;
  // Polls every 100 ms for at most 600 tries, about a minute, re-reading the whole log each time
  // until both ports have appeared.
  for (int i = 0; i < 600 && (port == 0 || adminPort == 0); ++i) {
    std::this_thread::sleep_for(100ms);
    const std::string text = ReadFile(log);
    std::smatch match;
    if (std::regex_search(text, match, std::regex("listening on port (\\d+)"))) {
      port = static_cast<std::uint16_t>(std::stoi(match[1]));
    }
    if (std::regex_search(text, match, std::regex("admin listener on [^ ]+ port (\\d+)"))) {
      adminPort = static_cast<std::uint16_t>(std::stoi(match[1]));
    }
  }
  if (port == 0 || adminPort == 0) {
    std::fprintf(stderr, "the server did not start:\n%s", ReadFile(log).c_str());
    ::kill(server, SIGKILL);
    return 1;
  }

  // The start figures are taken before any client thread exists.
  const Figures start = Scrape(adminPort);
  std::printf("clients %d, %d s; server pid %d\n", clients, seconds, server);
  std::printf("start: rss %.1f MiB, fds %.0f\n", start.rss / 1048576.0, start.fds);

  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0}, calls{0}, failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // Each thread keeps one guid and login built from its index, so client 7 uses "{soak-7}" and
    // login "7" in every round.
    threads.emplace_back([&, c] {
      const std::string guid = "{soak-" + std::to_string(c) + "}";
      const std::string login = std::to_string(c);
      while (!stop) {
        try {
          quor::transport::SocketClientOptions options;
          options.replyTimeout = 60s;
          // A new client is built each round, so every round connects afresh; the 60 s reply
          // timeout lets a loaded server answer late without counting as a failure.
          quor::transport::SocketClient client("127.0.0.1", port, options);
          const auto module = client.CreateObject("QuorServerAll.DataModuleServer");
          auto result = std::make_shared<Variant>(Variant::I4(0));
          auto text = std::make_shared<Variant>(Variant::String(""));
          client.Call(
              module, "NetClientLogin",
              {Variant(guid), Variant("QuorData01"), Variant(login), Variant("PC-" + login),
               Variant("10.1.0.1"), Variant("soak"), Variant::ByRef(result, quor::com::VT_I4),
               Variant::ByRef(text, quor::com::VT_BSTR)});
          // Five update calls 200 ms apart hold each login for about a second; setting stop cuts
          // them short.
          for (int i = 0; i < 5 && !stop; ++i) {
            client.Call(module, "UpdateNetConnectTime", {Variant(guid)});
            std::this_thread::sleep_for(200ms);
          }
          client.Call(module, "NetClientDisconnect", {Variant(guid)});
          // Seven counts the login, the five updates and the disconnect; CreateObject is not
          // counted.
          calls += 7;
          ++rounds;
        } catch (const std::exception& error) {
          // Every failure is counted but only the first five are printed; the half-second pause
          // keeps a failing client from retrying in a tight loop.
          if (++failures <= 5) std::fprintf(stderr, "client %d: %s\n", c, error.what());
          std::this_thread::sleep_for(500ms);
        }
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // Sleeps five seconds or whatever time remains, whichever is less, so the last scrape lands on
    // the deadline.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(5s, end - std::chrono::steady_clock::now()));
    const Figures now = Scrape(adminPort);
    // An rss of -1 means the series was missing, as it is when the reply came back empty.
    if (now.rss < 0) {
      std::printf("  /metrics did not answer within 10 s\n");
      continue;
    }
    std::printf("  rss %.1f MiB, fds %.0f, online %.0f, calls %.0f\n", now.rss / 1048576.0, now.fds,
                now.online, now.calls);
    std::fflush(stdout);
  }
  // Threads check stop only between calls, so each finishes the call in progress before join
  // returns.
  stop = true;
  for (std::thread& thread : threads) thread.join();
  std::this_thread::sleep_for(1s);  // connection threads park
  const Figures last = Scrape(adminPort);
  std::printf("end:   rss %.1f MiB, fds %.0f, online %.0f\n", last.rss / 1048576.0, last.fds,
              last.online);
  std::printf("rounds %ld, calls %ld, client failures %ld, server errors %.0f\n", rounds.load(),
              calls.load(), failures.load(), last.errors);
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  fs::remove_all(work);
  // Exits 1 on any client failure or any server error seen in the last scrape; errors stays 0 if
  // that scrape got no reply.
  return failures == 0 && last.errors == 0 ? 0 : 1;
}
