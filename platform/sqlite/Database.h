// One SQLite file: statements are prepared and stepped row by row, values are
// always bound, never pasted into statement text. Work on a file can be bounded
// by a deadline and a step budget and stopped from another thread, so a file
// that makes SQLite work without end costs its caller a failure, not a thread.
// Files that come from outside are opened untrusted: read-only, with views,
// triggers, extensions and schema functions switched off.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sqlite/Statement.h"

namespace quor::sqlite {

enum class OpenMode {
  kCreate,     // a new file (its folder must exist), read and written
  kReadWrite,  // an existing file, read and written
  kUntrusted,  // an existing file from outside, read only
};

// How much work the statements of a file may do from SetBudget on.
struct Budget {
  // Past this moment every statement fails.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Virtual-machine steps in all; 0: no limit.
  std::uint64_t maxSteps = 0;
  // Statements fail once this is set (it is read, never written).
  const std::atomic<bool>* stop = nullptr;
};

class Database {
 public:
  Database(const std::filesystem::path& file, OpenMode mode);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Statements without parameters, one after another.
  void Exec(const std::string& sql);
  Statement Prepare(std::string_view sql);
  // Rows changed by the last statement.
  int Changes() const;
  sqlite3* Handle() const { return db_; }

  // Ends the statement running now (and any started until it returns) with
  // Failure::Cause::kInterrupted. Safe from any thread while the file is open.
  void Interrupt();

  void SetBudget(const Budget& budget);
  // Steps counted since SetBudget.
  std::uint64_t StepsUsed() const { return steps_; }

  // Why the last statement that stopped early stopped (used by Statement).
  Failure::Cause StopCause() const { return stopCause_.load(); }

 private:
  static int OnProgress(void* self);
  void ApplyUntrustedLimits();

  sqlite3* db_ = nullptr;
  Budget budget_;
  std::uint64_t steps_ = 0;
  std::atomic<Failure::Cause> stopCause_{Failure::Cause::kInterrupted};
};

// BEGIN on construction; ROLLBACK on destruction unless Commit ran.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace quor::sqlite
