/*
 * Opens, closes and tracks one ODBC connection to SQL Server, along with the statements created on
 * it. Open builds the connection string from the settings and connects through the shared ODBC
 * environment; after a lost link it also returns to the database that was current. Commands
 * register through Attach and Detach, so CloseLink can free each statement handle before
 * disconnecting, and Cancel can reach them from another thread under commandsMutex_. Failed calls
 * go through NoteFailure, which records the catalog in databaseToRestore_ and closes the link, so
 * the next EnsureOpen reopens it there.
 */
#include "Connection.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "detail/Command.h"
#include "detail/Odbc.h"
#include "detail/SqlText.h"
#include "platform/text/AsciiText.h"

namespace quor::sql {
namespace {

// Appended to the first non-warning diagnostic of a failed connect when integrated security is on.
constexpr const char* kKerberosNote =
    " (integrated security on this system uses Kerberos: it needs a valid ticket, from kinit "
    "or a keytab, and a service principal MSSQLSvc/host:port registered for the server)";

}  // namespace

Connection::Connection() = default;

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

Connection::~Connection() {
  Close();
}

void Connection::SetProperty(std::string_view name, std::string_view value) {
  settings_.SetProperty(name, value);
}

void Connection::Open() {
  // An open connection ignores settings changed since it opened.
  if (dbc_) return;
  const std::string connectionString = BuildConnectionString(settings_);
  std::shared_ptr<detail::OdbcHandle> environment = detail::SharedEnvironment();
  // The handle is given the environment's shared pointer as well as its raw handle.
  auto dbc = std::make_shared<detail::OdbcHandle>(SQL_HANDLE_DBC, environment->Get(), environment);
  // Zero or a negative value leaves the driver's own login timeout.
  if (settings_.connectTimeoutSeconds > 0) {
    detail::Check(
        SQLSetConnectAttrW(
            dbc->Get(), SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings_.connectTimeoutSeconds)), 0),
        SQL_HANDLE_DBC, dbc->Get(), "SQLSetConnectAttr(LOGIN_TIMEOUT)");
  }
  // SQL_NTS relies on the terminating zero that ToWide ends the buffer with; ChangeDatabase
  // subtracts that same unit from its length.
  std::vector<SQLWCHAR> wide = detail::ToWide(connectionString);
  const SQLRETURN rc = SQLDriverConnectW(dbc->Get(), nullptr, wide.data(), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
  std::fill(wide.begin(), wide.end(), 0);  // the password was in there
  // SQL_SUCCESS_WITH_INFO counts as connected.
  if (!detail::Succeeded(rc)) {
    std::vector<Diagnostic> records = detail::ReadDiagnostics(SQL_HANDLE_DBC, dbc->Get());
    if (records.empty()) {
      records.push_back({"08001", 0, -1, -1, "Could not connect to " + settings_.dataSource});
    }
    if (settings_.integratedSecurity) {
      for (Diagnostic& record : records) {
        // SQLSTATE class "01" holds warnings, so the note goes once, on the first real error.
        if (record.sqlState.rfind("01", 0) != 0) {
          record.message += kKerberosNote;
          break;
        }
      }
    }
    throw SqlError(std::move(records));
  }
  // dbc_ is set only after a successful connect, so Connected() never reports a half-made link.
  dbc_ = std::move(dbc);
  if (!databaseToRestore_.empty()) {
    // A connection that came back on another database would run the next
    // calls there, so failing to return closes it again.
    try {
      // The comparison ignores ASCII case, so "Sales" against "sales" causes no switch.
      if (!text::EqualsIgnoringAsciiCase(ReadCurrentCatalog(), databaseToRestore_)) {
        ChangeDatabase(databaseToRestore_);
      }
    } catch (...) {
      // CloseLink rather than Close keeps databaseToRestore_, so the next Open tries to return
      // again.
      CloseLink();
      throw;
    }
    databaseToRestore_.clear();
  }
}

void Connection::Close() {
  // Clearing this first is what separates a manual close from the close NoteFailure makes.
  databaseToRestore_.clear();
  CloseLink();
}

void Connection::CloseLink() {
  inTransaction_ = false;
  // Statements are freed while the link is still there; their owners may
  // outlive it and must then find them gone.
  {
    std::lock_guard guard(commandsMutex_);
    for (detail::Command* command : commands_) command->Release();
    commands_.clear();
  }
  if (dbc_) {
    // The result of SQLDisconnect is not checked; the handle is dropped either way.
    SQLDisconnect(dbc_->Get());
    dbc_.reset();
  }
}

void Connection::EnsureOpen() {
  if (!dbc_) Open();
}

void Connection::ChangeDatabase(const std::string& name) {
  // EnsureOpen may reopen a lost link and restore its database before this switch.
  EnsureOpen();
  std::vector<SQLWCHAR> wide = detail::ToWide(name);
  // The length is in bytes without the terminator: "abc" is 4 units, giving 3 * sizeof(SQLWCHAR)
  // bytes.
  const SQLRETURN rc =
      SQLSetConnectAttrW(dbc_->Get(), SQL_ATTR_CURRENT_CATALOG, wide.data(),
                         static_cast<SQLINTEGER>((wide.size() - 1) * sizeof(SQLWCHAR)));
  if (!detail::Succeeded(rc)) {
    std::vector<Diagnostic> records = detail::ReadDiagnostics(SQL_HANDLE_DBC, dbc_->Get());
    SqlError error = records.empty() ? SqlError("Could not change the database to '" + name + "'")
                                     : SqlError(std::move(records));
    // NoteFailure may close the connection before the error is thrown.
    NoteFailure(error);
    throw error;
  }
}

std::string Connection::CurrentDatabase() const {
  return dbc_ ? ReadCurrentCatalog() : "";
}

std::string Connection::ReadCurrentCatalog() const {
  // 260 units first; a longer name reports its byte length with SQL_SUCCESS_WITH_INFO. For
  // example, 600 bytes with 2-byte units resizes to 301 units and reads again.
  std::vector<SQLWCHAR> buffer(260);
  SQLINTEGER length = 0;
  SQLRETURN rc =
      SQLGetConnectAttrW(dbc_->Get(), SQL_ATTR_CURRENT_CATALOG, buffer.data(),
                         static_cast<SQLINTEGER>(buffer.size() * sizeof(SQLWCHAR)), &length);
  if (rc == SQL_SUCCESS_WITH_INFO &&
      static_cast<std::size_t>(length) >= buffer.size() * sizeof(SQLWCHAR)) {
    buffer.resize(static_cast<std::size_t>(length) / sizeof(SQLWCHAR) + 1);
    rc = SQLGetConnectAttrW(dbc_->Get(), SQL_ATTR_CURRENT_CATALOG, buffer.data(),
                            static_cast<SQLINTEGER>(buffer.size() * sizeof(SQLWCHAR)), &length);
  }
  detail::Check(rc, SQL_HANDLE_DBC, dbc_->Get(), "SQLGetConnectAttr(CURRENT_CATALOG)");
  // Capped at one unit short of the buffer, so a truncated read never goes past it.
  const std::size_t units =
      std::min(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), buffer.size() - 1);
  return detail::FromWide(buffer.data(), units);
}

long long Connection::Execute(std::string_view sql) {
  // Command opens a closed connection and applies the command timeout; escape scanning is off, so
  // braces reach the server as written.
  detail::Command command(*this, settings_.commandTimeoutSeconds);
  return command.Drain(command.ExecuteDirect(sql, /*scanEscapes=*/false));
}

void Connection::BeginTransaction() {
  // Transactions do not nest.
  if (inTransaction_) throw SqlError("a transaction is already open on this connection");
  EnsureOpen();
  detail::Check(
      SQLSetConnectAttrW(dbc_->Get(), SQL_ATTR_AUTOCOMMIT,
                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
      SQL_HANDLE_DBC, dbc_->Get(), "SQLSetConnectAttr(AUTOCOMMIT_OFF)");
  // Set only once autocommit is off, so a failed switch leaves no transaction recorded.
  inTransaction_ = true;
}

void Connection::EndTransaction(bool commit) {
  if (!inTransaction_) return;
  // Cleared first, so a failing end never leaves a transaction recorded as open.
  inTransaction_ = false;
  // With the link gone the server has already rolled back: a rollback succeeds quietly, a commit
  // throws.
  if (!dbc_) {
    if (commit) throw SqlError("the link to the server was lost; the transaction was rolled back");
    return;
  }
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->Get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
  // Autocommit is restored even when SQLEndTran failed; its own result is not checked.
  SQLSetConnectAttrW(dbc_->Get(), SQL_ATTR_AUTOCOMMIT,
                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  if (!detail::Succeeded(rc)) {
    std::vector<Diagnostic> records = detail::ReadDiagnostics(SQL_HANDLE_DBC, dbc_->Get());
    SqlError error = records.empty() ? SqlError("SQLEndTran failed without a diagnostic record")
                                     : SqlError(std::move(records));
    NoteFailure(error);
    throw error;
  }
}

bool Connection::LinkDead() const {
  if (!dbc_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttrW(dbc_->Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  // A driver that cannot answer is taken as a live link.
  return detail::Succeeded(rc) && dead == SQL_CD_TRUE;
}

void Connection::NoteFailure(SqlError& error) {
  if (!dbc_) return;
  // Errors that are not link loss leave the connection open.
  if (!error.IsConnectionLost() && !LinkDead()) return;
  error.MarkConnectionLost();
  // The driver remembers the database from the server's last report, so a
  // "USE" inside a client's statement is honoured as well.
  try {
    databaseToRestore_ = ReadCurrentCatalog();
  } catch (const SqlError&) {
    // Falls back to the initial catalog when the driver cannot report one.
    databaseToRestore_ = settings_.initialCatalog;
  }
  CloseLink();
}

void Connection::Attach(detail::Command* command) {
  std::lock_guard guard(commandsMutex_);
  commands_.push_back(command);
}

void Connection::Detach(detail::Command* command) {
  std::lock_guard guard(commandsMutex_);
  // Removes every occurrence of the pointer.
  commands_.erase(std::remove(commands_.begin(), commands_.end(), command), commands_.end());
}

void Connection::Cancel() {
  std::lock_guard guard(commandsMutex_);
  // Holding the mutex keeps CloseLink from freeing a handle during SQLCancel.
  for (detail::Command* command : commands_) command->Cancel();
}

}  // namespace quor::sql
