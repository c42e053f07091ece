#include "mobile/uDataLocalServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/OnlineSessionTable.h"
#include "ServerPublic/ServerGlobals.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageBoxes.h"

namespace quor::mobile {

namespace {

// An upload or download file of an exchange folder: "A" and five digits then
// "upload_bills.db", or digits then "down_bills.db" (with ".building" while
// it is built).
bool IsExchangeFile(const std::string& name) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  constexpr std::string_view kUpload = "upload_bills.db";
  constexpr std::string_view kDown = "down_bills.db";
  std::string_view rest = name;
  if (rest.ends_with(".building")) rest.remove_suffix(std::string_view(".building").size());
  if (rest.size() == 6 + kUpload.size() && rest.starts_with('A') && rest.ends_with(kUpload)) {
    return digits(rest.substr(1, 5));
  }
  return rest.ends_with(kDown) && digits(rest.substr(0, rest.size() - kDown.size()));
}

}  // namespace

void RemoveLeftExchangeFiles(const std::filesystem::path& programFolder,
                             const std::filesystem::path& fileRoot) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path exchange = programFolder / "UpDown";
  for (const fs::directory_entry& folder : fs::directory_iterator(exchange, error)) {
    std::error_code status;
    if (!folder.is_directory(status) || folder.is_symlink(status)) continue;
    if (fs::equivalent(folder.path(), fileRoot, status)) continue;  // the phones' own files
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), status)) {
      std::error_code ignored;
      if (file.is_regular_file(ignored) && IsExchangeFile(file.path().filename().string())) {
        fs::remove(file.path(), ignored);
        log::Notice("mobile", "removed " + file.path().string() + ", left by an earlier run");
      }
    }
  }
}

TDataLocalServer::TDataLocalServer() : TDataLocalServer(std::filesystem::path(ProgramFolder())) {}

TDataLocalServer::TDataLocalServer(std::filesystem::path programFolder) {
  context_.programFolder = std::move(programFolder);
  context_.settings = ReadMobileSettings(context_.programFolder);
  context_.database = &database_;
  context_.sessions = &OnlineSessions();
  context_.stopping = &stopping_;
  if (!context_.settings.start) return;

  database_.Point(context_.settings.dataBase);
  RemoveLeftExchangeFiles(context_.programFolder, context_.settings.fileRoot);
  try {
    listener_ =
        std::make_unique<PhoneListener>(context_.settings.port, context_.settings.listenAddress);
  } catch (const std::exception& error) {
    log::Error("mobile", std::string("the phone service does not listen: ") + error.what());
    ui::ActiveMessageBoxes()->Show("因为212端口被占用，手机后台服务启动失败，继续启动其它服务。",
                                   "提示", ui::MessageIcon::Warning);
    return;
  }
  log::Notice("mobile", "listening for phones on port " + std::to_string(listener_->Port()) +
                            (context_.settings.listenAddress.empty()
                                 ? std::string()
                                 : " (address " + context_.settings.listenAddress + ")"));
  acceptThread_ = std::thread([this] { AcceptPhones(); });
}

TDataLocalServer::~TDataLocalServer() {
  // Seen by every upload between two steps and by SQLite's progress handler.
  stopping_ = true;
  if (listener_) {
    listener_->Stop();
    acceptThread_.join();
    {
      std::lock_guard guard(phonesMutex_);
      // Ends every read and write in progress; each thread then leaves its command.
      for (const auto& phone : phones_) {
        if (phone->socket.Valid()) ::shutdown(phone->socket.Get(), SHUT_RDWR);
      }
    }
    // A phone's query on the shared connection is cancelled instead of waited for.
    database_.Stop();
    for (const auto& phone : phones_) phone->thread.join();
    phones_.clear();
    listener_.reset();
  }
  try {
    WriteConfig(configkey::kFirstTimeUse, ConfigBool(true));
  } catch (const std::exception& error) {
    log::Warning("mobile", std::string(configkey::kFirstTimeUse) + " not written: " + error.what());
  }
}

void TDataLocalServer::SetMobileDatabase(const std::string& database) {
  database_.Point(database);
}

void TDataLocalServer::BuildDownload(const DownloadRequest& request,
                                     const std::filesystem::path& target) {
  database_.Run([&](sql::Connection& connection) {
    BuildDownloadFile(connection, request, DownloadTemplatePath(context_.programFolder), target);
  });
}

void TDataLocalServer::AcceptPhones() {
  while (std::optional<AcceptedPhone> accepted = listener_->Accept()) {
    JoinFinishedPhones();
    if (PhonesConnected() >= context_.settings.maxConnections) {
      // Closed at once: a thread per connection is what a crowd of silent
      // phones would otherwise take.
      log::Warning("mobile", "a phone from " + accepted->clientAddress +
                                 " refused: " + std::to_string(context_.settings.maxConnections) +
                                 " phones are connected");
      continue;
    }
    auto phone = std::make_unique<PhoneThread>();
    phone->socket = std::move(accepted->socket);
    PhoneThread* const raw = phone.get();
    std::lock_guard guard(phonesMutex_);
    try {
      phone->thread = std::thread([this, raw, address = std::move(accepted->clientAddress)] {
        // The thread's own id numbers the connection, as phones and the
        // online table have always seen it.
        const PhonePeer peer{address, static_cast<std::uint64_t>(::gettid())};
        ServePhoneConnection(raw->socket.Get(), peer, context_);
        // Closed here, at once, since the phone reads a download to the end of
        // the connection; under the lock, so shutdown never meets a reused number.
        std::lock_guard closing(phonesMutex_);
        raw->socket.Reset();
        raw->finished = true;
      });
    } catch (const std::system_error& error) {
      log::Error("mobile", std::string("no thread for a phone: ") + error.what());
      continue;  // the socket closes with `phone`
    }
    phones_.push_back(std::move(phone));
  }
}

std::size_t TDataLocalServer::PhonesConnected() {
  std::lock_guard guard(phonesMutex_);
  std::size_t connected = 0;
  for (const auto& phone : phones_) connected += phone->finished ? 0 : 1;
  return connected;
}

void TDataLocalServer::JoinFinishedPhones() {
  std::list<std::unique_ptr<PhoneThread>> finished;
  {
    std::lock_guard guard(phonesMutex_);
    for (auto it = phones_.begin(); it != phones_.end();) {
      if ((*it)->finished) {
        finished.push_back(std::move(*it));
        it = phones_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& phone : finished) phone->thread.join();
}

}  // namespace quor::mobile
