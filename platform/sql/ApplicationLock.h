// An application lock held in SQL Server (sp_getapplock) for the life of an object: every
// server process and every connection on that SQL Server sees it, so work guarded by it never
// interleaves across servers. Locks belong to the connection's current database and to its
// session; they end when released, and by themselves when the session ends (a server that
// dies cannot leave one behind).
//
//   sql::ApplicationLock lock(connection, "BillNumber:12", std::chrono::seconds(30));
//   ... read and advance the counter ...
//   // the destructor releases it
#pragma once

#include <chrono>
#include <string>

#include "SqlError.h"

namespace quor::sql {

class Connection;

// What sp_getapplock answered: 0 granted, 1 granted after a wait, -1 timed out, -2 cancelled,
// -3 deadlock victim, -999 a wrong call.
int AcquireApplicationLock(Connection& connection, const std::string& resource,
                           const std::string& mode, std::chrono::milliseconds timeout);
// True when the session held the lock and gave it back.
bool ReleaseApplicationLock(Connection& connection, const std::string& resource);

class ApplicationLock {
 public:
  // Waits up to `timeout` for an exclusive session lock on `resource`; throws SqlError naming
  // the resource and the answer when it is not granted.
  ApplicationLock(Connection& connection, std::string resource, std::chrono::milliseconds timeout);
  ~ApplicationLock();
  ApplicationLock(const ApplicationLock&) = delete;
  ApplicationLock& operator=(const ApplicationLock&) = delete;

 private:
  Connection& connection_;
  std::string resource_;
};

}  // namespace quor::sql
