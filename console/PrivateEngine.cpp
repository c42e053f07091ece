#include "console/PrivateEngine.h"

#include <QSocketNotifier>
#include <QTimer>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ServerGlobals.h"
#include "console/BackgroundWait.h"
#include "console/ChildProcess.h"
#include "console/DisplayLoss.h"
#include "console/InstanceBrowser.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageBoxes.h"

namespace quor::console {
namespace {

namespace fs = std::filesystem;

// An engine that ends within this time of its start never came up: its
// start is reported as failed instead of as running.
constexpr std::chrono::milliseconds kEngineSettleTime{500};
constexpr const char* kEngineProbeName = ".quor-write-test";

void EngineLog(const std::string& line) {
  log::Notice("console", "private engine: " + line);
}

std::string SlashPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The folders a start creates, removed again when the start fails after all,
// so a failed start leaves the machine as it found it.
class CreatedFolders {
 public:
  void Make(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path walk = folder; !walk.empty() && !fs::exists(walk, error);
         walk = walk.parent_path()) {
      missing.push_back(walk);
      if (walk == walk.parent_path()) break;
    }
    fs::create_directories(folder, error);
    if (error) {
      RemoveAll();
      throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    }
    created_.insert(created_.end(), missing.rbegin(), missing.rend());
  }
  // The folders made here belong to the engine's account.
  void GiveTo(const ChildCommand::Account& account) {
    for (const fs::path& folder : created_) {
      if (::chown(folder.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot give " + folder.string() +
                                 " to the engine's user: " + std::strerror(errno));
      }
    }
  }
  void Keep() { created_.clear(); }
  void RemoveAll() {
    std::error_code ignored;
    // Made top down, so removed bottom up.
    for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
      fs::remove(*folder, ignored);
    }
    created_.clear();
  }
  ~CreatedFolders() { RemoveAll(); }

 private:
  std::vector<fs::path> created_;
};

// The account a root console runs the engine as: never root itself.
ChildCommand::Account EngineAccount(const std::string& user) {
  if (user.empty())
    throw std::runtime_error("PrivateEngineUser is empty: the engine never runs as root");
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    throw std::runtime_error("no user " + user + " to run the engine as" +
                             (error != 0 ? std::string(": ") + std::strerror(error) : "") +
                             " (set PrivateEngineUser)");
  }
  if (entry.pw_uid == 0) {
    throw std::runtime_error("user " + user + " is root: the engine never runs as root");
  }
  ChildCommand::Account account;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  int count = 32;
  account.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(user.c_str(), entry.pw_gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.c_str(), entry.pw_gid, account.groups.data(), &count);
  }
  account.groups.resize(static_cast<std::size_t>(count));
  return account;
}

bool Below(const fs::path& path, const fs::path& folder) {
  const std::string text = path.string();
  const std::string root = folder.string();
  return text == root || (text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
                          text[root.size()] == '/');
}

// A process other than this one that works in the folder (its working
// folder, or a file open there): two engines on one data folder ruin it.
// Processes this account may not look into are passed over.
std::optional<std::string> ProcessUsingFolder(const fs::path& folder) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error || !fs::exists(root, error)) return std::nullopt;
  const std::string self = std::to_string(::getpid());
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    std::error_code ignored;
    const fs::path cwd = fs::read_symlink(process.path() / "cwd", ignored);
    if (!ignored && Below(cwd, root)) return pid;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
      std::error_code unreadable;
      const fs::path target = fs::read_symlink(fd.path(), unreadable);
      if (!unreadable && Below(target, root)) return pid;
    }
  }
  return std::nullopt;
}

// Another program on the engine's port would take its clients, or make it fail.
void CheckPortFree(int port) {
  for (const int family : {AF_INET6, AF_INET}) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;  // no IPv6 on this machine
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result;
    if (family == AF_INET6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(static_cast<std::uint16_t>(port));
      address.sin6_addr = in6addr_any;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const int error = errno;
    ::close(fd);
    if (result != 0 && error == EADDRINUSE) {
      throw std::runtime_error("port " + std::to_string(port) +
                               " is in use by another program (PrivateEnginePort)");
    }
  }
}

// A folder the engine's account cannot write, found from its owner and mode
// bits, since root would pass any probe.
void CheckWritableBy(const fs::path& folder, const ChildCommand::Account& account,
                     const std::string& user) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw std::runtime_error("cannot use " + folder.string() + ": " + std::strerror(errno));
  }
  const bool inGroup =
      info.st_gid == account.gid ||
      std::find(account.groups.begin(), account.groups.end(), info.st_gid) != account.groups.end();
  const bool writable = (info.st_uid == account.uid && (info.st_mode & S_IWUSR)) ||
                        (inGroup && (info.st_mode & S_IWGRP)) || (info.st_mode & S_IWOTH);
  if (!writable) throw std::runtime_error("user " + user + " cannot write in " + folder.string());
}

// A folder the engine cannot write is found here, with the system's reason,
// rather than in the engine's own log after it has failed.
void CheckWritable(const fs::path& folder) {
  const fs::path probe = folder / kEngineProbeName;
  std::ofstream file(probe);
  if (!file) {
    throw std::runtime_error("cannot write in " + folder.string() + ": " +
                             std::error_code(errno, std::generic_category()).message());
  }
  file.close();
  std::error_code ignored;
  fs::remove(probe, ignored);
}

}  // namespace

PrivateEngineSettings ReadPrivateEngineSettings() {
  PrivateEngineSettings settings;
  settings.command = SplitBlanks(
      ReadConfig(configkey::kPrivateEngineCommand, configkey::kPrivateEngineCommandDefault));
  settings.dataFolder =
      SlashPath(ReadConfig(configkey::kPrivateEnginePath, configkey::kPrivateEnginePathDefault));
  settings.tcpPort =
      ReadConfigInt(configkey::kPrivateEnginePort, "", configkey::kPrivateEnginePortFallback);
  if (settings.tcpPort < 1 || settings.tcpPort > 65535) {
    settings.tcpPort = configkey::kPrivateEnginePortFallback;
  }
  const int seconds = ReadConfigInt(configkey::kPrivateEngineStopSeconds, "",
                                    configkey::kPrivateEngineStopSecondsFallback);
  settings.stopWait = std::chrono::seconds(seconds < 1 ? 1 : seconds);
  settings.browserPort = ReadConfigInt(configkey::kPrivateEngineBrowserPort, "",
                                       configkey::kPrivateEngineBrowserPortFallback);
  if (settings.browserPort < 0 || settings.browserPort > 65535) {
    settings.browserPort = configkey::kPrivateEngineBrowserPortFallback;
  }
  settings.user = ReadConfig(configkey::kPrivateEngineUser, configkey::kPrivateEngineUserDefault);
  return settings;
}

bool PrivateEngineInstalled() {
  const PrivateEngineSettings settings = ReadPrivateEngineSettings();
  if (settings.command.empty()) return false;
  std::error_code error;
  return fs::is_regular_file(settings.command[0], error) &&
         ::access(settings.command[0].c_str(), X_OK) == 0;
}

PrivateEngine::PrivateEngine() {
  setObjectName("PrivateEngine");
}

PrivateEngine::~PrivateEngine() {
  SetEngineGroupForDisplayLoss(0);
  if (child_) {
    delete notifier_;
    child_->Stop(ReadPrivateEngineSettings().stopWait);
  }
}

int PrivateEngine::Pid() const {
  return child_ ? static_cast<int>(child_->Pid()) : -1;
}

bool PrivateEngine::Start() {
  // A second start while one runs would orphan the first engine.
  if (child_) {
    Notify();
    return true;
  }
  const PrivateEngineSettings settings = ReadPrivateEngineSettings();
  CreatedFolders created;
  try {
    if (settings.command.empty()) throw std::runtime_error("PrivateEngineCommand is empty");
    const fs::path program = settings.command[0];
    std::error_code error;
    if (!fs::is_regular_file(program, error)) {
      throw std::runtime_error("no engine program at " + program.string());
    }
    if (settings.dataFolder.empty()) throw std::runtime_error("PrivateEnginePath is empty");
    const fs::path folder = settings.dataFolder;
    // Root files in the engine's folder would lock out the account that
    // normally runs it; root starts it as that account instead.
    std::optional<ChildCommand::Account> account;
    if (::geteuid() == 0) account = EngineAccount(settings.user);
    if (const std::optional<std::string> pid = ProcessUsingFolder(folder)) {
      throw std::runtime_error("process " + *pid + " is using " + folder.string() +
                               ": another engine works on this data folder");
    }
    CheckPortFree(settings.tcpPort);
    created.Make(folder);
    created.Make(folder / "log");
    if (account) {
      created.GiveTo(*account);
      CheckWritableBy(folder, *account, settings.user);
      CheckWritableBy(folder / "log", *account, settings.user);
      if (fs::is_directory(folder / "data", error)) {
        CheckWritableBy(folder / "data", *account, settings.user);
      }
    } else {
      CheckWritable(folder);
      CheckWritable(folder / "log");
    }

    ChildCommand command;
    command.runAs = account;
    command.argv = settings.command;
    command.workingFolder = folder.string();
    // The engine's own settings for where its files go and which port it
    // listens on; an operator's value in the console's environment wins.
    command.environment = {
        {"MSSQL_TCP_PORT", std::to_string(settings.tcpPort)},
        {"MSSQL_DATA_DIR", (folder / "data").string()},
        {"MSSQL_LOG_DIR", (folder / "data").string()},
        {"MSSQL_BACKUP_DIR", (folder / "Backup").string()},
        {"MSSQL_DUMP_DIR", (folder / "log").string()},
        {"MSSQL_LCID", "2052"},
        {"MSSQL_COLLATION", "Chinese_PRC_CI_AS"},
    };
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(command);
    if (child->WaitFor(kEngineSettleTime)) {
      throw std::runtime_error("the engine ended at once (" +
                               DescribeWaitStatus(child->WaitStatus().value_or(0)) +
                               "); its log may say why");
    }
    created.Keep();
    child_ = std::move(child);
  } catch (const std::exception& error) {
    EngineLog(std::string("start failed: ") + error.what());
    ui::ActiveMessageBoxes()->Show(std::string(kEngineStartFailed) + "\r\n" + error.what(), "提示",
                                   ui::MessageIcon::None);
    Notify();
    return false;
  }
  EngineLog("started, pid " + std::to_string(child_->Pid()) + ", port " +
            std::to_string(settings.tcpPort));
  if (settings.browserPort != 0) {
    // Without the answer a connection naming the instance cannot find the
    // engine; the engine itself runs either way, reachable by its port.
    try {
      browser_ = std::make_unique<InstanceBrowser>(static_cast<std::uint16_t>(settings.browserPort),
                                                   "VTSQLSERVER",
                                                   static_cast<std::uint16_t>(settings.tcpPort));
    } catch (const std::exception& error) {
      EngineLog(std::string("instance queries not answered: ") + error.what());
    }
  }
  SetEngineGroupForDisplayLoss(static_cast<pid_t>(child_->Pid()));
  SetPrivateEngineMode(true);
  Watch();
  Notify();
  return true;
}

void PrivateEngine::Watch() {
  if (child_->PidFd() >= 0) {
    notifier_ = new QSocketNotifier(child_->PidFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnEnded(); });
    return;
  }
  poller_ = new QTimer(this);
  connect(poller_, &QTimer::timeout, this, [this] {
    if (child_ && !child_->Running()) OnEnded();
  });
  poller_->start(500);
}

void PrivateEngine::OnEnded() {
  if (!child_ || !child_->WaitFor(std::chrono::milliseconds(0))) return;
  const std::string how = DescribeWaitStatus(child_->WaitStatus().value_or(0));
  Forget();
  EngineLog("ended by itself, " + how);
  // The engine is gone: new connections go back to the configured server,
  // and the start button can bring it up again.
  SetPrivateEngineMode(false);
  Notify();
  ui::ActiveMessageBoxes()->Show(kEngineEnded, "提示", ui::MessageIcon::Warning);
}

void PrivateEngine::Stop() {
  // A second click while the wait runs has nothing more to do.
  if (stopping_) return;
  if (child_) {
    stopping_ = true;
    delete notifier_;
    notifier_ = nullptr;
    delete poller_;
    poller_ = nullptr;
    const std::chrono::milliseconds grace = ReadPrivateEngineSettings().stopWait;
    ChildProcess& child = *child_;
    bool clean = false;
    WaitOffUiThread(kEngineStopping, [&child, grace, &clean] { clean = child.Stop(grace); });
    EngineLog(clean ? "stopped" : "did not shut down in time and was killed");
    Forget();
    stopping_ = false;
  }
  SetPrivateEngineMode(false);
  Notify();
}

void PrivateEngine::Forget() {
  SetEngineGroupForDisplayLoss(0);
  delete notifier_;
  notifier_ = nullptr;
  delete poller_;
  poller_ = nullptr;
  browser_.reset();
  child_.reset();
}

void PrivateEngine::Notify() {
  if (listener_) listener_();
}

}  // namespace quor::console
