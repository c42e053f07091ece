#include "ApplicationLock.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <exception>

#include "StoredProc.h"
#include "platform/log/Log.h"

namespace quor::sql {
namespace {

// The declarations are SQL Server's own, so the calls go by name without asking the server
// for them first: one round trip per lock and one per release.
Parameters LockDeclaration(bool acquire) {
  Parameters declaration;
  declaration.Add(Parameter("@RETURN_VALUE", ParamDirection::kReturnValue, SQL_INTEGER, "int"));
  declaration.Add(Parameter("@Resource", ParamDirection::kInput, SQL_WVARCHAR, "nvarchar", 255));
  if (acquire) {
    declaration.Add(Parameter("@LockMode", ParamDirection::kInput, SQL_VARCHAR, "varchar", 32));
  }
  declaration.Add(Parameter("@LockOwner", ParamDirection::kInput, SQL_VARCHAR, "varchar", 32));
  if (acquire) {
    declaration.Add(Parameter("@LockTimeout", ParamDirection::kInput, SQL_INTEGER, "int"));
  }
  return declaration;
}

}  // namespace

int AcquireApplicationLock(Connection& connection, const std::string& resource,
                           const std::string& mode, std::chrono::milliseconds timeout) {
  StoredProc proc(connection, "ApplicationLock");
  proc.SetProcedureName("sp_getapplock");
  proc.UseDeclaration(LockDeclaration(true), nullptr);
  proc.SetParamValue("@Resource", Value::Text(resource));
  proc.SetParamValue("@LockMode", Value::Text(mode));
  proc.SetParamValue("@LockOwner", Value::Text("Session"));
  proc.SetParamValue("@LockTimeout", Value::Integer(timeout.count()));
  proc.ExecProc();
  const Value& code = proc.ParamValue("@RETURN_VALUE");
  return code.IsNull() ? -999 : static_cast<int>(code.AsInteger());
}

bool ReleaseApplicationLock(Connection& connection, const std::string& resource) {
  StoredProc proc(connection, "ApplicationLock");
  proc.SetProcedureName("sp_releaseapplock");
  proc.UseDeclaration(LockDeclaration(false), nullptr);
  proc.SetParamValue("@Resource", Value::Text(resource));
  proc.SetParamValue("@LockOwner", Value::Text("Session"));
  try {
    proc.ExecProc();
  } catch (const SqlError&) {
    return false;  // SQL Server raises an error for a lock the session does not hold
  }
  const Value& code = proc.ParamValue("@RETURN_VALUE");
  return !code.IsNull() && code.AsInteger() == 0;
}

ApplicationLock::ApplicationLock(Connection& connection, std::string resource,
                                 std::chrono::milliseconds timeout)
    : connection_(connection), resource_(std::move(resource)) {
  const int code = AcquireApplicationLock(connection_, resource_, "Exclusive", timeout);
  if (code < 0) {
    throw SqlError("Cannot take the application lock \"" + resource_ + "\" (sp_getapplock " +
                   std::to_string(code) + ")");
  }
}

ApplicationLock::~ApplicationLock() {
  try {
    if (!ReleaseApplicationLock(connection_, resource_)) {
      // The link went meanwhile: the session, and with it the lock, ended on the server.
      log::Warning("sql", "application lock \"" + resource_ + "\" was no longer held at release");
    }
  } catch (const std::exception& e) {
    log::Warning("sql", "application lock \"" + resource_ + "\" not released: " + e.what());
  }
}

}  // namespace quor::sql
