// A small RAII layer over one SQLite database file: statements with bound
// text and integer parameters, never pasted values, and rows read as texts.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quor::sms {

class SqliteError : public std::runtime_error {
 public:
  explicit SqliteError(const std::string& message, int code = SQLITE_ERROR)
      : std::runtime_error(message), code_(code) {}
  // SQLite's result code (SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_BUSY, ...).
  int Code() const { return code_; }
  // The file is damaged, as opposed to busy, unreadable or unwritable.
  bool Damaged() const {
    return (code_ & 0xFF) == SQLITE_NOTADB || (code_ & 0xFF) == SQLITE_CORRUPT;
  }

 private:
  int code_;
};

using SqliteValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqliteRow = std::vector<std::optional<std::string>>;

class SqliteDatabase {
 public:
  // Creates the file (and its folder) when missing.
  explicit SqliteDatabase(const std::filesystem::path& file);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs statements without parameters (schema), one after another.
  void ExecScript(const std::string& sql);
  // Returns the rows changed.
  int Execute(const std::string& sql, const std::vector<SqliteValue>& params = {});
  std::vector<SqliteRow> Query(const std::string& sql, const std::vector<SqliteValue>& params = {});
  std::int64_t LastInsertId() const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quor::sms
