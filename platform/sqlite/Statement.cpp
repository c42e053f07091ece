/*
 * Wraps one sqlite3_stmt for its Database. The constructor prepares the text, the binders attach
 * values to parameters, Step advances row by row, and the column readers read the current row.
 * Each failing SQLite call becomes a Failure carrying the connection's error message. An
 * interrupted step takes its cause from Database::StopCause, which separates a stop from an error.
 * The object owns the handle and finalizes it once; a moved-from object holds null.
 */
#include "platform/sqlite/Statement.h"

#include <strings.h>

#include <cstring>

#include "platform/sqlite/Database.h"

namespace quor::sqlite {

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  const int code =
      sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (code != SQLITE_OK) {
    throw Failure("SQLite cannot prepare \"" + std::string(sql) +
                  "\": " + sqlite3_errmsg(db.Handle()));
  }
  // sqlite3_prepare_v2 succeeds with a null statement when the text holds only blanks or comments,
  // so this is refused here rather than left for later calls.
  if (stmt_ == nullptr) throw Failure("SQLite statement is empty");
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  // Only the new object keeps the handle, so exactly one destructor finalizes it.
  other.stmt_ = nullptr;
}

void Statement::Check(int code, const char* what) const {
  if (code != SQLITE_OK) throw Failure(std::string(what) + ": " + sqlite3_errmsg(db_->Handle()));
}

void Statement::BindNull(int index) {
  Check(sqlite3_bind_null(stmt_, index), "SQLite bind");
}

void Statement::BindInteger(int index, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, index, value), "SQLite bind");
}

void Statement::BindDouble(int index, double value) {
  Check(sqlite3_bind_double(stmt_, index, value), "SQLite bind");
}

void Statement::BindText(int index, std::string_view value) {
  Check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      "SQLite bind");
}

void Statement::BindBlob(int index, const void* data, std::size_t size) {
  // A null pointer would bind SQL NULL, so a zero-length blob gets a non-null empty pointer
  // instead.
  Check(sqlite3_bind_blob64(stmt_, index, size == 0 ? "" : data, size, SQLITE_TRANSIENT),
        "SQLite bind");
}

bool Statement::Step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  const std::string what = std::string("SQLite step of \"") + sqlite3_sql(stmt_) +
                           "\": " + sqlite3_errmsg(db_->Handle());
  // Extended result codes keep the primary code in the low byte, so this mask catches every
  // interrupt variant.
  if ((code & 0xff) == SQLITE_INTERRUPT) throw Failure(what, db_->StopCause());
  throw Failure(what);
}

void Statement::Reset() {
  // The result of reset is ignored because it repeats the last step's error, which Step has
  // already thrown. Clearing the bindings leaves every parameter NULL, so none keeps a value from
  // the previous run.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::Run() {
  while (Step()) {
  }
}

int Statement::ColumnCount() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::ColumnName(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name == nullptr ? std::string() : std::string(name);
}

bool Statement::IsNull(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string Statement::Text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  if (text == nullptr) return {};
  // The length is read after sqlite3_column_text, so it counts the UTF-8 form, and any embedded
  // NUL bytes are kept.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::OptionalText(int index) const {
  if (IsNull(index)) return std::nullopt;
  return Text(index);
}

double Statement::Double(int index) const {
  return sqlite3_column_double(stmt_, index);
}

std::int64_t Statement::Integer(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

int Statement::ColumnIndex(std::string_view name) const {
  const int count = ColumnCount();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    // The length check together with strncasecmp over exactly that many bytes makes a whole-name
    // match that ignores case. When names repeat, the first matching column wins.
    if (column != nullptr && std::strlen(column) == name.size() &&
        strncasecmp(column, name.data(), name.size()) == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace quor::sqlite
