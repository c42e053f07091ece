// Files below the program folder as clients see them: attachments and other
// files added, read, deleted and renamed by path, and a folder's listing with
// file times. Every path stays inside the program folder (ClientPath.h), and
// no command reaches the server's own files: its configuration (whose command
// settings the console runs), the program, the registry substitute, its state
// files, SQL Server's database and log files, or the program and Data folders.
#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ServerGlobals.h"
#include "platform/com/SafeArray.h"
#include "platform/registry/Registry.h"
#include "platform/text/AsciiText.h"
#include "platform/text/Encodings.h"
#include "remote/ClientArgument.h"
#include "remote/ClientPath.h"
#include "remote/methods/AdministrationHandlers.h"

namespace quor::remote {
namespace {

namespace fs = std::filesystem;

constexpr int kFileDone = 0;
constexpr int kFileNotDone = -1;

// A data block's length is a signed 32-bit number, so no reply frame carries
// more; the rest of the reply (the other arguments) needs a little room.
constexpr std::uintmax_t kLargestFileSent =
    static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max()) - 64 * 1024;

// SQL Server keeps its databases open in these; Linux has no sharing locks to
// keep a client from removing or replacing them under it.
constexpr const char* kSqlServerFileExtensions[] = {".mdf", ".ndf", ".ldf"};
// The server's own state below Data: the SMS database, the cloud link store
// and the phone template (SQLite keeps its journal beside a database).
constexpr const char* kStateFiles[] = {"MobilePhone.db", "MobilePhone.mdb",
                                       "CloudPendingLinks.json", "jxcdatabase.db"};
constexpr const char* kSqliteSideFiles[] = {"", "-journal", "-wal", "-shm"};

std::string LowerText(const fs::path& path) {
  return text::AsciiLower(path.lexically_normal().string());
}

fs::path CanonicalOf(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

std::optional<std::pair<dev_t, ino_t>> IdentityOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::make_pair(status.st_dev, status.st_ino);
}

// The files no command may touch, by name (letter case aside) and, for those
// that exist, by identity, so that a link of any kind to one is refused too.
class ProtectedFiles {
 public:
  ProtectedFiles() : program_(ProgramFolderPath()) {
    const StartupValues startup = Startup();
    const fs::path data = program_ / EntrySpelledAsOnDisk(program_, "Data");
    Add(ConfigFilePath());
    Add(program_ / startup.configFileName);
    if (!startup.programPath.empty()) Add(startup.programPath);
    Add(registry::Registry::DefaultPath());
    for (const char* file : kStateFiles) {
      for (const char* side : kSqliteSideFiles) Add(data / (std::string(file) + side));
    }
    // Every edition is the same program under another name beside it, each
    // with its own configuration: "QuorServerQX", "QuorServerQX.dat".
    const std::string name = fs::path(startup.programPath).filename().string();
    if (!startup.startupVocation.empty() && name.size() > startup.startupVocation.size() &&
        name.ends_with(startup.startupVocation)) {
      editionPrefix_ =
          text::AsciiLower(name.substr(0, name.size() - startup.startupVocation.size()));
    }
    folders_ = {LowerText(program_), LowerText(CanonicalOf(program_)), LowerText(data),
                LowerText(CanonicalOf(data))};
  }

  bool Covers(const fs::path& target) const {
    for (const fs::path& form : {target.lexically_normal(), CanonicalOf(target)}) {
      const std::string lower = LowerText(form);
      for (const std::string& name : names_) {
        if (lower == name) return true;
      }
      const std::string extension = text::AsciiLower(form.extension().string());
      for (const char* protectedExtension : kSqlServerFileExtensions) {
        if (extension == protectedExtension) return true;
      }
      if (!editionPrefix_.empty() && LowerText(form.parent_path()) == LowerText(program_) &&
          text::AsciiLower(form.filename().string()).starts_with(editionPrefix_)) {
        return true;
      }
    }
    // A file with more than one name may be any of the server's files under
    // another: which other names it has cannot be told from here.
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1) {
      return true;
    }
    const std::optional<std::pair<dev_t, ino_t>> identity = IdentityOf(target);
    return identity &&
           std::find(identities_.begin(), identities_.end(), *identity) != identities_.end();
  }

  // The program folder, Data, or a folder holding a protected file.
  bool CoversFolder(const fs::path& folder) const {
    for (const fs::path& form : {folder.lexically_normal(), CanonicalOf(folder)}) {
      const std::string lower = LowerText(form);
      if (std::find(folders_.begin(), folders_.end(), lower) != folders_.end()) return true;
    }
    if (Covers(folder)) return true;
    if (!IsFolder(folder)) return false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (Covers(it->path())) return true;
    }
    return static_cast<bool>(error);
  }

 private:
  void Add(const fs::path& file) {
    if (file.empty()) return;
    names_.push_back(LowerText(file));
    names_.push_back(LowerText(CanonicalOf(file)));
    if (const std::optional<std::pair<dev_t, ino_t>> identity = IdentityOf(file)) {
      identities_.push_back(*identity);
    }
  }

  fs::path program_;
  std::vector<std::string> names_;
  std::vector<std::pair<dev_t, ino_t>> identities_;
  std::vector<std::string> folders_;
  std::string editionPrefix_;
};

std::optional<fs::path> ProgramFolderEntry(const com::Variant& argument) {
  const std::optional<std::string> text = TextArgument(argument);
  if (!text) return std::nullopt;
  return ResolveClientPath({ProgramFolderPath()}, *text);
}

void WriteWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("OperateServerFile: cannot write " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("OperateServerFile: cannot write " + path.string());
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
  if (!IsRegularFile(path)) throw std::runtime_error("OperateServerFile: no file " + path.string());
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw std::runtime_error("OperateServerFile: cannot read " + path.string());
  if (size > kLargestFileSent) {
    throw std::runtime_error("OperateServerFile: " + path.filename().string() + " has " +
                             std::to_string(size) + " bytes, more than one reply can carry (" +
                             std::to_string(kLargestFileSent) + " bytes)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("OperateServerFile: cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Windows never renames onto an existing name; rename(2) would replace it.
bool RenameEntry(const fs::path& from, const fs::path& to) {
  if (EntryExists(to)) return false;
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

std::string LocalTimeText(const fs::file_time_type& written) {
  const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

com::Variant OperateServerFile(TDataModuleServer& module, const MethodDescription& method,
                               com::DispatchArgs& args) {
  args[5] = com::Variant::I4(kFileNotDone);
  const std::optional<std::string> command = TextArgument(args[1]);
  const std::optional<fs::path> target = ProgramFolderEntry(args[2]);
  if (!command || !target) return {};
  const ProtectedFiles protectedFiles;
  const bool folderCommand = *command == "[DELD]" || *command == "[REND]";
  if (folderCommand ? protectedFiles.CoversFolder(*target) : protectedFiles.Covers(*target)) {
    return {};
  }
  bool done = false;
  if (*command == "[ADD]") {
    const com::Variant& content = args[4].Deref();
    if (!content.IsArray()) {
      throw std::invalid_argument("OperateServerFile: vFileVariant is not a byte array");
    }
    WriteWholeFile(*target, content.GetArray().Bytes());
    done = true;
  } else if (*command == "[GET]") {
    args[4] = com::Variant::Bytes(ReadWholeFile(*target));
    done = true;
  } else if (*command == "[DEL]") {
    std::error_code error;
    done = IsRegularFile(*target) && fs::remove(*target, error) && !error;
  } else if (*command == "[DELD]") {
    std::error_code error;
    done = IsFolder(*target) && fs::remove_all(*target, error) > 0 && !error;
  } else if (*command == "[REN]" || *command == "[REND]") {
    const std::optional<fs::path> newName = ProgramFolderEntry(args[3]);
    if (newName && (protectedFiles.Covers(*newName) || protectedFiles.CoversFolder(*newName))) {
      return {};
    }
    const bool present = *command == "[REN]" ? IsRegularFile(*target) : IsFolder(*target);
    done = newName && present && RenameEntry(*target, *newName);
  }
  args[5] = com::Variant::I4(done ? kFileDone : kFileNotDone);
  return {};
}

com::Variant GetDirectoryFileList(TDataModuleServer& module, const MethodDescription& method,
                                  com::DispatchArgs& args) {
  args[2] = com::Variant::Null();
  const std::optional<fs::path> folder = ProgramFolderEntry(args[1]);
  if (!folder) return {};
  const fs::path program = ProgramFolderPath();
  fs::create_directories(program / EntrySpelledAsOnDisk(program, "Annex"));
  std::error_code made;
  fs::create_directories(*folder, made);
  if (!IsFolder(*folder)) return {};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(*folder)) {
    std::error_code error;
    if (entry.is_directory(error)) continue;
    const fs::file_time_type written = entry.last_write_time(error);
    if (error) continue;
    entries.emplace_back(entry.path().filename().string(), LocalTimeText(written));
  }
  std::sort(entries.begin(), entries.end());
  std::string lines;
  for (const auto& [name, time] : entries) lines += name + "|" + time + "\r\n";
  const std::string bytes = text::Utf8ToGbk(lines, text::OnError::kReplace);
  args[2] = com::Variant::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return {};
}

}  // namespace quor::remote
