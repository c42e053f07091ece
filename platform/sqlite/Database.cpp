#include "platform/sqlite/Database.h"

namespace quor::sqlite {
namespace {

// Virtual-machine steps between two looks at the budget: often enough to stop
// within a few milliseconds, rarely enough to cost nothing measurable.
constexpr int kStepsPerCheck = 1000;

// What one value or one statement of an untrusted file may take: phone rows
// hold short texts, and nothing outside needs more.
constexpr int kUntrustedValueBytes = 1'000'000;
constexpr int kUntrustedSqlBytes = 100'000;
constexpr int kUntrustedExprDepth = 100;
// Page cache of an untrusted file in KiB (negative: KiB, as SQLite reads it).
constexpr const char* kUntrustedCache = "PRAGMA cache_size=-2048";

void Configure(sqlite3* db, int option, int value) {
  sqlite3_db_config(db, option, value, nullptr);
}

}  // namespace

Database::Database(const std::filesystem::path& file, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::kCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::kUntrusted:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  const int code = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    throw Failure("SQLite cannot open " + file.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  try {
    if (mode == OpenMode::kUntrusted) ApplyUntrustedLimits();
  } catch (...) {
    // A file that is no database fails here; the destructor does not run.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  sqlite3_progress_handler(db_, kStepsPerCheck, &Database::OnProgress, this);
}

void Database::ApplyUntrustedLimits() {
  // A file from outside is data, never code: nothing of its schema runs on
  // its own, and nothing it holds reaches the rest of the system.
  Configure(db_, SQLITE_DBCONFIG_DEFENSIVE, 1);
  Configure(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
  Configure(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  Configure(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
  Configure(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
  Configure(db_, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kUntrustedValueBytes);
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, kUntrustedSqlBytes);
  sqlite3_limit(db_, SQLITE_LIMIT_EXPR_DEPTH, kUntrustedExprDepth);
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  Exec(kUntrustedCache);
  Exec("PRAGMA cell_size_check=ON");
  Exec("PRAGMA mmap_size=0");
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

int Database::OnProgress(void* self) {
  auto* db = static_cast<Database*>(self);
  db->steps_ += kStepsPerCheck;
  const Budget& budget = db->budget_;
  if (budget.stop != nullptr && budget.stop->load()) {
    db->stopCause_ = Failure::Cause::kInterrupted;
    return 1;
  }
  if ((budget.maxSteps != 0 && db->steps_ > budget.maxSteps) ||
      std::chrono::steady_clock::now() > budget.deadline) {
    db->stopCause_ = Failure::Cause::kOverBudget;
    return 1;
  }
  return 0;
}

void Database::SetBudget(const Budget& budget) {
  budget_ = budget;
  steps_ = 0;
}

void Database::Interrupt() {
  stopCause_ = Failure::Cause::kInterrupted;
  sqlite3_interrupt(db_);
}

void Database::Exec(const std::string& sql) {
  char* error = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    std::string message =
        "SQLite \"" + sql + "\": " + (error != nullptr ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    throw Failure(message,
                  (code & 0xff) == SQLITE_INTERRUPT ? StopCause() : Failure::Cause::kError);
  }
}

Statement Database::Prepare(std::string_view sql) {
  return Statement(*this, sql);
}

int Database::Changes() const {
  return sqlite3_changes(db_);
}

Transaction::Transaction(Database& db) : db_(db) {
  db_.Exec("BEGIN TRANSACTION");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const Failure&) {
    // A failed statement may already have ended the transaction.
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  open_ = false;
}

}  // namespace quor::sqlite
