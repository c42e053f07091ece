#include "sms/MessageStore.h"

#include <cstdio>
#include <ctime>

#include "sms/SmsLog.h"

namespace quor::sms {
namespace {

// The Access file's tables and columns, names kept. CmdSql is a view with an
// insert trigger, so the command dialog's inserts land in [短信命令], which
// the service reads.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS [接收短信] (ID INTEGER PRIMARY KEY AUTOINCREMENT, [来电] TEXT,
  [信息内容] TEXT, [接收时间] TEXT);
CREATE TABLE IF NOT EXISTS [短信命令] (ID INTEGER PRIMARY KEY AUTOINCREMENT, [命令标志] TEXT,
  [获取方法] TEXT, [备注] TEXT);
CREATE TABLE IF NOT EXISTS [手机权限] (ID INTEGER PRIMARY KEY AUTOINCREMENT, [名称] TEXT,
  [手机号码] TEXT);
CREATE VIEW IF NOT EXISTS CmdSql AS SELECT [命令标志], [获取方法], [备注] FROM [短信命令];
CREATE TRIGGER IF NOT EXISTS CmdSqlInsert INSTEAD OF INSERT ON CmdSql BEGIN
  INSERT INTO [短信命令] ([命令标志], [获取方法], [备注])
  VALUES (NEW.[命令标志], NEW.[获取方法], NEW.[备注]);
END;
)";

// A NULL cell, or a column past the end of the row, reads as empty text, so a NULL optional field
// becomes "" rather than an error.
std::string TextAt(const SqliteRow& row, std::size_t column) {
  return column < row.size() && row[column] ? *row[column] : std::string();
}

// Column 0 is the ID in every query of this file. It is an INTEGER PRIMARY KEY, so it is never
// NULL and std::stoll always gets digits.
std::int64_t IdAt(const SqliteRow& row) {
  return std::stoll(TextAt(row, 0));
}

// Expects the column order ID, keyword, sql, remark. The SELECTs in ListCommands, GetCommand and
// FindCommand all keep that order.
SmsCommand CommandOf(const SqliteRow& row) {
  return {IdAt(row), TextAt(row, 1), TextAt(row, 2), TextAt(row, 3)};
}

PermittedPhone PhoneOf(const SqliteRow& row) {
  return {IdAt(row), TextAt(row, 1), TextAt(row, 2)};
}

}  // namespace

// localtime_r fills a local std::tm, so concurrent callers do not share the C library's static
// buffer. The 19 characters plus the terminator fit in 32 bytes.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

namespace {

std::unique_ptr<SqliteDatabase> OpenMessageDatabase(const std::filesystem::path& file) {
  auto db = std::make_unique<SqliteDatabase>(file);
  // A sound file yields one row whose only cell is "ok". No rows, a NULL cell or a list of
  // problems counts as a failure, thrown as a SqliteError carrying SQLITE_CORRUPT so that the
  // constructor's catch sees it like an error the library raised.
  const std::vector<SqliteRow> check = db->Query("PRAGMA quick_check");
  if (check.empty() || !check[0].front() || *check[0].front() != "ok") {
    throw SqliteError("the integrity check failed", SQLITE_CORRUPT);
  }
  // The schema is run only after the check passes, and every statement is IF NOT EXISTS. An
  // existing file keeps its rows; a new file gets all three tables, the view and the trigger.
  db->ExecScript(kSchema);
  return db;
}

// "MobilePhone.db" -> "MobilePhone.db.damaged-20241213-142501" (with a
// counter when that exists already).
std::filesystem::path DatedAsideName(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::filesystem::path aside = file;
  aside += std::string(".damaged-") + stamp;
  // The counter starts at 2. If "...-142501" is taken, "...-142501-2" is tried, then "-3", until a
  // free name is found.
  for (int n = 2; std::filesystem::exists(aside); ++n) {
    aside = file;
    aside += std::string(".damaged-") + stamp + "-" + std::to_string(n);
  }
  return aside;
}

}  // namespace

MessageStore::MessageStore(const std::filesystem::path& file) {
  try {
    db_ = OpenMessageDatabase(file);
    // Success skips the set-aside path below.
    return;
  } catch (const SqliteError& error) {
    // A file that is busy, unreadable or unwritable is no damaged one: it
    // is left alone and the error goes to the caller.
    if (!error.Damaged() || !std::filesystem::exists(file)) throw;
    db_.reset();
    setAside_ = DatedAsideName(file);
    // The connection opened inside OpenMessageDatabase was destroyed while its exception unwound,
    // so the file is no longer held open here. A failing rename throws
    // std::filesystem::filesystem_error to the caller.
    std::filesystem::rename(file, setAside_);
    // A journal belongs to the damaged file and would be replayed into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::filesystem::path extra = file;
      extra += suffix;
      // Moving the companion files is best effort: a journal that cannot be moved is skipped
      // without stopping the constructor.
      std::error_code ignored;
      if (std::filesystem::exists(extra, ignored)) {
        std::filesystem::path extraAside = setAside_;
        extraAside += suffix;
        std::filesystem::rename(extra, extraAside, ignored);
      }
    }
    LogSms(file.string() + " is no usable database (" + error.what() + "); kept as " +
           setAside_.string() + ", a new empty one is used");
  }
  // A fresh file is created under the original name. If even that fails, the error reaches the
  // caller.
  db_ = OpenMessageDatabase(file);
}

void MessageStore::StoreReceived(const std::string& phone, const std::string& text,
                                 const std::string& receivedAt) {
  // The lock is held for the whole statement, because the connection is shared by the modem worker
  // and the console.
  std::lock_guard<std::mutex> lock(mutex_);
  db_->Execute("INSERT INTO [接收短信] ([来电], [信息内容], [接收时间]) VALUES (?, ?, ?)",
               {phone, text, receivedAt});
}

std::vector<ReceivedMessage> MessageStore::ListReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedMessage> messages;
  for (const SqliteRow& row :
       db_->Query("SELECT ID, [来电], [接收时间], [信息内容] FROM [接收短信] ORDER BY ID")) {
    // The SELECT lists the time before the text, while the struct holds the text before the time,
    // so columns 3 and 2 are taken crosswise.
    messages.push_back({IdAt(row), TextAt(row, 1), TextAt(row, 3), TextAt(row, 2)});
  }
  return messages;
}

bool MessageStore::DeleteReceived(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // True only when a row with that ID existed; an unknown ID gives false.
  return db_->Execute("DELETE FROM [接收短信] WHERE [ID] = ?", {id}) > 0;
}

int MessageStore::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the number of rows removed, which is 0 for an empty table.
  return db_->Execute("DELETE FROM [接收短信]");
}

std::vector<SmsCommand> MessageStore::ListCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SmsCommand> commands;
  for (const SqliteRow& row :
       db_->Query("SELECT ID, [命令标志], [获取方法], [备注] FROM [短信命令] ORDER BY ID")) {
    commands.push_back(CommandOf(row));
  }
  return commands;
}

std::optional<SmsCommand> MessageStore::GetCommand(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto rows =
      db_->Query("SELECT ID, [命令标志], [获取方法], [备注] FROM [短信命令] WHERE ID = ?", {id});
  if (rows.empty()) return std::nullopt;
  return CommandOf(rows[0]);
}

std::optional<SmsCommand> MessageStore::FindCommand(const std::string& keyword) {
  std::lock_guard<std::mutex> lock(mutex_);
  // TRIM on both sides ignores surrounding blanks. COLLATE NOCASE folds only ASCII letters. When
  // several keywords match, ORDER BY ID makes the oldest row win.
  const auto rows = db_->Query(
      "SELECT ID, [命令标志], [获取方法], [备注] FROM [短信命令] "
      "WHERE TRIM([命令标志]) = TRIM(?) COLLATE NOCASE ORDER BY ID",
      {keyword});
  if (rows.empty()) return std::nullopt;
  return CommandOf(rows[0]);
}

std::int64_t MessageStore::AddCommand(const SmsCommand& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The insert goes through CmdSql's INSTEAD OF trigger, which writes the row into [短信命令].
  db_->Execute("INSERT INTO CmdSql ([命令标志], [获取方法], [备注]) VALUES (?, ?, ?)",
               {command.keyword, command.sql, command.remark});
  return db_->LastInsertId();
}

bool MessageStore::UpdateCommand(const SmsCommand& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The update goes to the table itself, because CmdSql has only an insert trigger. An ID that
  // matches no row gives false.
  return db_->Execute(
             "UPDATE [短信命令] SET [命令标志] = ?, [获取方法] = ?, [备注] = ? WHERE ID = ?",
             {command.keyword, command.sql, command.remark, command.id}) > 0;
}

bool MessageStore::DeleteCommand(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_->Execute("DELETE FROM [短信命令] WHERE [ID] = ?", {id}) > 0;
}

std::vector<PermittedPhone> MessageStore::ListPhones() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PermittedPhone> phones;
  for (const SqliteRow& row :
       db_->Query("SELECT ID, [名称], [手机号码] FROM [手机权限] ORDER BY ID")) {
    phones.push_back(PhoneOf(row));
  }
  return phones;
}

std::optional<PermittedPhone> MessageStore::GetPhone(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto rows = db_->Query("SELECT ID, [名称], [手机号码] FROM [手机权限] WHERE ID = ?", {id});
  if (rows.empty()) return std::nullopt;
  return PhoneOf(rows[0]);
}

std::int64_t MessageStore::AddPhone(const PermittedPhone& phone) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The insert goes straight to the table, so LastInsertId is the new row's ID.
  db_->Execute("INSERT INTO [手机权限] ([名称], [手机号码]) VALUES (?, ?)",
               {phone.name, phone.phone});
  return db_->LastInsertId();
}

bool MessageStore::UpdatePhone(const PermittedPhone& phone) {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_->Execute("UPDATE [手机权限] SET [名称] = ?, [手机号码] = ? WHERE ID = ?",
                      {phone.name, phone.phone, phone.id}) > 0;
}

bool MessageStore::DeletePhone(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_->Execute("DELETE FROM [手机权限] WHERE [ID] = ?", {id}) > 0;
}

}  // namespace quor::sms
