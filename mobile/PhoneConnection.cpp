#include "mobile/PhoneConnection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>

#include "ServerPublic/OnlineSessionTable.h"
#include "mobile/DownloadBuilder.h"
#include "mobile/FileArea.h"
#include "mobile/MobileDatabase.h"
#include "mobile/PhoneChannel.h"
#include "mobile/PhoneNames.h"
#include "mobile/PhoneText.h"
#include "mobile/ScopedFd.h"
#include "mobile/UploadProcessor.h"
#include "platform/log/Log.h"
#include "platform/text/AsciiText.h"

namespace quor::mobile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnswerSuccess = "<Success>";
constexpr std::string_view kAnswerFailure = "<Failure>";

enum class After { kContinue, kClose };

// Bytes of the regular files below `root`, links not followed.
std::uint64_t BytesBelow(const fs::path& root) {
  std::uint64_t bytes = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code statusError;
    if (it->is_regular_file(statusError) && !it->is_symlink(statusError)) {
      bytes += it->file_size(statusError);
    }
  }
  return bytes;
}

// Removes a file of the exchange folder on every way out of a command.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path file) : file_(std::move(file)) {}
  ~RemovedAtEnd() { Now(); }
  // Before an answer: once the phone has it, the file is gone.
  void Now() {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path file_;
};

class PhoneConnection {
 public:
  PhoneConnection(int fd, const PhonePeer& peer, const PhoneServerContext& context)
      : channel_(fd, context.settings.ioTimeout, context.settings.idleTimeout),
        peer_(peer),
        context_(context),
        area_(context.settings.fileRoot),
        folderName_(FolderNameOf(peer.clientAddress)),
        sessionName_(SessionNameOf(peer.connectionNumber)),
        exchangeFolder_(ExchangeFolderOf(context.programFolder, folderName_)) {}

  void Serve() {
    while (std::optional<std::string> command = channel_.ReadCommand()) {
      if (Handle(*command) == After::kClose) return;
    }
  }

 private:
  After Handle(const std::string& command) {
    if (command == "<ConnectOK>") return ConnectOk();
    if (command == "<DownBills>") return DownBills();
    if (command == "<UploadBills>") return UploadBills(false);
    if (command == "<TransferBills>") return UploadBills(true);
    if (command == "<DownFiles>") return DownFiles();
    if (command == "<UploadFiles>") return UploadFiles();
    if (command == "<ListDirFiles>") return ListDirFiles();
    if (command == "<Disconnect>") return Disconnect();
    return After::kClose;
  }

  After ConnectOk() {
    const std::string loginId = channel_.ReadLine();
    const std::string userName = channel_.ReadLine();
    loginId_ = loginId;
    channel_.ReadLine();  // sent by every phone, never used
    OnlineSessionTable& sessions = *context_.sessions;
    const int result = sessions.RegisterSession(sessionName_, context_.database->Name(), loginId,
                                                folderName_, peer_.clientAddress, userName);
    if (result == OnlineSessionTable::kRefused) {
      // The table did not change, but the console shows every login attempt.
      sessions.RequestRefresh();
      channel_.WriteLine("<OnlyAllowed>");
      return After::kClose;
    }
    // Made before the answer, so the phone's next command finds it.
    fs::create_directories(exchangeFolder_);
    channel_.WriteLine("<QUORSERVER>");
    return After::kContinue;
  }

  After DownBills() {
    DownloadRequest request;
    request.personIndex = channel_.ReadLine();
    request.beginDate = channel_.ReadLine();
    request.endDate = channel_.ReadLine();
    // These texts end up in the builder's statements: the builder's own checks
    // run here already, before the phones' connection is taken. The person
    // index is read without surrounding blanks (" 1 " is the rights download).
    if (!IsPersonIndex(request.personIndex) || !IsCalendarDate(request.beginDate) ||
        !IsCalendarDate(request.endDate)) {
      throw PhoneChannelError("download asked with person index '" + request.personIndex +
                              "' and dates '" + request.beginDate + "', '" + request.endDate + "'");
    }
    fs::create_directories(exchangeFolder_);
    const fs::path target = DownloadFileOf(exchangeFolder_, peer_.connectionNumber);
    RemovedAtEnd removed(target);
    context_.database->Run([&](sql::Connection& connection) {
      BuildDownloadFile(connection, request, DownloadTemplatePath(context_.programFolder), target);
    });
    ScopedFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
      throw std::system_error(errno, std::generic_category(), "opening " + target.string());
    }
    // Held while the bytes go out: a build for the same name waits its turn
    // instead of rewriting the file under the phone.
    ::flock(file.Get(), LOCK_SH);
    channel_.WriteLine(kAnswerSuccess);
    channel_.SendFile(file.Get());
    removed.Now();  // sent: the phone has it, and the end of the connection follows
    channel_.FinishSending();
    return After::kClose;
  }

  // Reads the count line and the body into `fd` (negative: the body is read and
  // dropped). False when the body was refused or not stored; after a refused
  // count the connection is out of step and the caller closes it.
  // A body larger than `room` is read and dropped as well.
  bool ReceiveBody(int fd, bool& closeAfter,
                   std::uint64_t room = std::numeric_limits<std::uint64_t>::max()) {
    const BodyCount count = ParseBodyCount(channel_.ReadLine(), context_.settings.maxUpload);
    if (!count.acceptable) {
      closeAfter = true;
      return false;
    }
    if (count.bytes > room) {
      channel_.ReceiveBody(count.bytes, -1);
      return false;
    }
    return channel_.ReceiveBody(count.bytes, fd);
  }

  After Answer(bool success, bool closeAfter) {
    channel_.WriteLine(success ? kAnswerSuccess : kAnswerFailure);
    return closeAfter ? After::kClose : After::kContinue;
  }

  // Created exclusively, so two uploads from one address never share a file.
  ScopedFd CreateUploadFile(fs::path& path) {
    fs::create_directories(exchangeFolder_);
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> number(10000, 99999);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      path = exchangeFolder_ / UploadFileNameOf(number(random));
      ScopedFd file(
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (file.Valid()) return file;
      if (errno != EEXIST) break;
    }
    throw std::system_error(errno, std::generic_category(),
                            "creating an upload file in " + exchangeFolder_.string());
  }

  After UploadBills(bool transfer) {
    fs::path path;
    ScopedFd file = CreateUploadFile(path);
    RemovedAtEnd removed(path);
    bool closeAfter = false;
    bool stored = false;
    try {
      stored = ReceiveBody(file.Get(), closeAfter);
    } catch (const PhoneChannelError&) {
      // The phone stalled or left inside the body: it hears of the failure
      // if it still listens, and the connection ends, out of step as it is.
      removed.Now();
      TryAnswerFailure();
      throw;
    }
    stored = stored && ::close(file.Release()) == 0;
    bool imported = false;
    if (stored) {
      UploadOptions options;
      options.limits.maxRows = context_.settings.maxUploadRows;
      options.limits.deadline = std::chrono::steady_clock::now() + context_.settings.uploadTime;
      options.limits.stop = context_.stopping;
      options.loginId = loginId_;
      options.dataBase = context_.database->Name();
      // Checked before the phones' lock is taken: a file that is no upload
      // never holds up the other phones.
      if (const std::optional<std::string> fault = UploadFileFault(path, options.limits)) {
        log::Warning("mobile", "phone upload " + path.filename().string() + ": " + *fault);
      } else {
        options.checked = true;
        imported = context_.database->Run([&](sql::Connection& connection) {
          return ProcessUpload(connection, path, transfer, context_.programFolder, options);
        });
      }
    }
    removed.Now();
    return Answer(imported, closeAfter);
  }

  void TryAnswerFailure() {
    try {
      channel_.WriteLine(kAnswerFailure);
    } catch (const PhoneChannelError&) {
    }
  }

  After DownFiles() {
    const std::string folder = channel_.ReadLine();
    const std::string name = channel_.ReadLine();
    const std::optional<std::vector<std::string>> parts = FileArea::FolderParts(folder);
    ScopedFd file;
    if (parts && FileArea::IsPlainName(name)) {
      file = OpenPlainFileIn(area_.OpenFolder(*parts, false), name);
    }
    // Nothing is promised that cannot be sent; the phone may go on.
    if (!file.Valid()) return After::kContinue;
    channel_.WriteLine(kAnswerSuccess);
    channel_.SendFile(file.Get());
    channel_.FinishSending();
    return After::kClose;
  }

  After UploadFiles() {
    const std::string folder = channel_.ReadLine();
    const std::string name = channel_.ReadLine();
    const std::optional<std::vector<std::string>> parts = FileArea::FolderParts(folder);
    ScopedFd target;
    if (parts && FileArea::IsPlainName(name)) target = area_.OpenFolder(*parts, true);
    bool closeAfter = false;
    if (!MayWritePlainFileIn(target, name)) {
      // A refused name touches no disk; its body is read and dropped so the
      // next command is read where it starts.
      ReceiveBody(-1, closeAfter);
      return Answer(false, closeAfter);
    }
    IncomingFile incoming(target, name);
    // The file area's quota: what the area holds now and this body together.
    const std::uint64_t used = BytesBelow(area_.Root());
    const std::uint64_t room =
        used >= context_.settings.maxFileArea ? 0 : context_.settings.maxFileArea - used;
    bool stored = false;
    try {
      stored = ReceiveBody(incoming.Fd(), closeAfter, room);
    } catch (const PhoneChannelError&) {
      TryAnswerFailure();
      throw;
    }
    return Answer(stored && incoming.Commit(), closeAfter);
  }

  After ListDirFiles() {
    const std::string folder = channel_.ReadLine();
    const std::optional<std::vector<std::string>> parts = FileArea::FolderParts(folder);
    if (!parts) return After::kContinue;
    ScopedFd directory = area_.OpenFolder(*parts, true);
    if (!directory.Valid()) return After::kContinue;
    // The path as phones have always seen it: the area is the root of their tree.
    channel_.WriteLine("\\" + folder + "\\");
    for (const std::string& name : PlainFileNamesIn(directory)) channel_.WriteLine(name);
    channel_.WriteLine("");
    return After::kContinue;
  }

  After Disconnect() {
    OnlineSessionTable& sessions = *context_.sessions;
    if (!sessions.RemoveSession(sessionName_, folderName_, peer_.clientAddress)) {
      sessions.RequestRefresh();
    }
    return After::kClose;
  }

  PhoneChannel channel_;
  const PhonePeer& peer_;
  const PhoneServerContext& context_;
  FileArea area_;
  std::string folderName_;
  std::string sessionName_;
  std::string loginId_;  // as the phone's "<ConnectOK>" gave it
  fs::path exchangeFolder_;
};

}  // namespace

void ServePhoneConnection(int fd, const PhonePeer& peer, const PhoneServerContext& context) {
  try {
    PhoneConnection(fd, peer, context).Serve();
  } catch (const std::exception& error) {
    log::Notice("mobile", "connection " + std::to_string(peer.connectionNumber) + " from " +
                              peer.clientAddress + " ended: " + error.what());
  }
}

}  // namespace quor::mobile
