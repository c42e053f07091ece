// A prepared SQLite statement: bound values, stepped row by row, columns read
// by position or name. Made by Database::Prepare.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor::sqlite {

class Database;

class Failure : public std::runtime_error {
 public:
  enum class Cause {
    kError,        // SQLite refused or failed
    kInterrupted,  // Interrupt or the stop flag
    kOverBudget,   // the deadline passed or the steps ran out
  };
  explicit Failure(const std::string& what, Cause cause = Cause::kError)
      : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  // Parameters count from 1, as SQLite numbers them.
  void BindNull(int index);
  void BindInteger(int index, std::int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, std::string_view value);
  void BindBlob(int index, const void* data, std::size_t size);

  // True while a row is there; Failure for an error or a stop.
  bool Step();
  // Makes the statement ready for the next Step with new bindings.
  void Reset();
  // Steps to the end (statements without rows).
  void Run();

  int ColumnCount() const;
  std::string ColumnName(int index) const;
  bool IsNull(int index) const;
  // NULL reads as the empty text.
  std::string Text(int index) const;
  std::optional<std::string> OptionalText(int index) const;
  double Double(int index) const;
  std::int64_t Integer(int index) const;
  // Index of the result column named `name` (letter case ignored), -1 when absent.
  int ColumnIndex(std::string_view name) const;

 private:
  void Check(int code, const char* what) const;
  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quor::sqlite
