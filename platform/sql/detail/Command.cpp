/*
 * Wraps one ODBC statement handle for a single run on a Connection. The constructor opens the
 * connection if needed, allocates the handle and registers it there. That registration lets the
 * connection's CloseLink call Release and its Cancel reach the handle; the destructor deregisters.
 * ExecuteDirect runs the text and records round-trip metrics, and Drain walks the remaining
 * results to add up row counts. Failures go through Fail, which lets the connection's NoteFailure
 * mark link loss and close before the error is thrown.
 */
#include "Command.h"

#include "../Connection.h"
#include "platform/metrics/Metrics.h"

namespace quor::sql::detail {

Command::Command(Connection& connection, int timeoutSeconds) : connection_(&connection) {
  connection.EnsureOpen();
  // dbc_ is valid here only because EnsureOpen ran first.
  stmt_ = std::make_unique<OdbcHandle>(SQL_HANDLE_STMT, connection.dbc_->Get());
  connection.Attach(this);
  if (timeoutSeconds > 0) {
    Check(SQLSetStmtAttrW(stmt_->Get(), SQL_ATTR_QUERY_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0),
          "SQLSetStmtAttr(QUERY_TIMEOUT)");
  }
}

Command::~Command() {
  // connection_ is null after Release, when the connection may already be gone.
  if (connection_ != nullptr) connection_->Detach(this);
}

SQLHSTMT Command::Handle() const {
  // After Release every use of the handle throws this instead of touching freed memory.
  if (!stmt_) throw SqlError("The connection was closed while the statement was in use");
  return stmt_->Get();
}

bool Command::ExecuteDirect(std::string_view text, bool scanEscapes) {
  // With NOSCAN on, the driver leaves escape sequences such as {call ...} unrewritten.
  Check(SQLSetStmtAttrW(Handle(), SQL_ATTR_NOSCAN,
                        reinterpret_cast<SQLPOINTER>(
                            static_cast<SQLULEN>(scanEscapes ? SQL_NOSCAN_OFF : SQL_NOSCAN_ON)),
                        0),
        "SQLSetStmtAttr(NOSCAN)");
  std::vector<SQLWCHAR> wide = ToWide(text);
  metrics::Count("quor_sql_round_trips_total");
  SQLRETURN rc;
  {
    const metrics::Timer timer("quor_sql_round_trip_duration_seconds", "");
    rc = SQLExecDirectW(Handle(), wide.data(), SQL_NTS);
  }
  // SQL_NO_DATA is success, so it is not counted as an error.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    metrics::Count("quor_errors_total", metrics::Label("kind", "sql"));
  }
  if (rc == SQL_NO_DATA) return false;
  Check(rc, "SQLExecDirect");
  return true;
}

long long Command::Drain(bool hasResults) {
  long long affected = -1;
  if (!hasResults) {
    // A searched UPDATE or DELETE that touched no row ends with SQL_NO_DATA.
    SQLLEN count = -1;
    if (Succeeded(SQLRowCount(Handle(), &count)) && count >= 0) affected = count;
    return affected;
  }
  for (;;) {
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(Handle(), &columns), "SQLNumResultCols");
    // Only results without columns add row counts; row sets are skipped without fetching. Counts 2
    // and then 3 give 0+2+3 = 5, starting from -1.
    if (columns == 0) {
      SQLLEN count = -1;
      if (Succeeded(SQLRowCount(Handle(), &count)) && count >= 0) {
        affected = (affected < 0 ? 0 : affected) + count;
      }
    }
    // SQLMoreResults discards the current result and moves to the next.
    const SQLRETURN rc = SQLMoreResults(Handle());
    if (rc == SQL_NO_DATA) return affected;
    Check(rc, "SQLMoreResults");
  }
}

void Command::Check(SQLRETURN rc, const char* what) {
  if (!Succeeded(rc)) Fail(what);
}

void Command::Fail(const char* what) {
  std::vector<Diagnostic> records = ReadDiagnostics(SQL_HANDLE_STMT, Handle());
  SqlError error = records.empty()
                       ? SqlError(std::string(what) + " failed without a diagnostic record")
                       : SqlError(std::move(records));
  // A released command has no connection to tell.
  if (connection_ != nullptr) connection_->NoteFailure(error);
  throw error;
}

void Command::Cancel() {
  if (stmt_) SQLCancel(stmt_->Get());
}

void Command::Release() {
  // Freed while the connection is still there; the owner may outlive it.
  stmt_.reset();
  connection_ = nullptr;
}

}  // namespace quor::sql::detail
