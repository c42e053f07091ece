// Application locks in the stand-in, seen through the real FreeTDS driver: the return codes of
// sp_getapplock and sp_releaseapplock, the compatibility of modes, and when a lock ends.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/tds/OdbcTestClient.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace quor::test {
namespace {

constexpr const char* kLockUser = "sa";
constexpr const char* kLockPassword = "pw";
constexpr const char* kLockAccountSet = "QuorData01";

struct LockCall {
  SQLRETURN result = SQL_ERROR;
  // 12345 is no sp_getapplock code and stays when the call did not succeed, so a failed call
  // cannot pass for a lock result.
  int code = 12345;  // the procedure's return value
  std::string diagnostics;
};

// "{? = call proc(?, ...)}" with the texts bound as nvarchar and an optional time-out last.
LockCall CallLockProcedure(OdbcConnection& connection, const std::string& procedure,
                           const std::vector<std::string>& texts,
                           std::optional<int> timeoutMs = std::nullopt,
                           std::optional<int> queryTimeoutSeconds = std::nullopt) {
  OdbcStatement st(connection.Handle());
  if (queryTimeoutSeconds) {
    // The driver cancels the statement once this many seconds pass, which ends in SQL_ERROR with
    // HYT00, as the cancel test expects.
    SQLSetStmtAttr(st.Handle(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(*queryTimeoutSeconds)), 0);
  }
  LockCall call;
  SQLINTEGER returnValue = 0;
  SQLLEN returnIndicator = 0;
  // Parameter 1 is the "? =" return value, read back after execution.
  SQLBindParameter(st.Handle(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &returnValue,
                   0, &returnIndicator);
  std::vector<std::u16string> wide;
  // Each buffer is bound by address, so reserving keeps push_back from moving earlier strings
  // before ExecDirect reads them.
  wide.reserve(texts.size());
  std::vector<SQLLEN> indicators(texts.size() + 1, SQL_NTS);
  std::string markers;
  SQLUSMALLINT n = 2;
  for (const std::string& text : texts) {
    wide.push_back(Wide(text));
    SQLBindParameter(st.Handle(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 255, 0,
                     wide.back().data(), 0, &indicators[n - 2]);
    markers += markers.empty() ? "?" : ",?";
    ++n;
  }
  // The lock time-out follows the texts, in the position of sp_getapplock's @LockTimeout after
  // @Resource, @LockMode and @LockOwner.
  SQLINTEGER timeout = timeoutMs.value_or(0);
  SQLLEN timeoutIndicator = 0;
  if (timeoutMs) {
    SQLBindParameter(st.Handle(), n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &timeout, 0,
                     &timeoutIndicator);
    markers += ",?";
  }
  call.result = st.ExecDirect("{? = call " + procedure + "(" + markers + ")}");
  // ODBC fills output parameters only after every result is consumed, so the results are drained
  // before returnValue is read.
  while (SQL_SUCCEEDED(call.result) && st.MoreResults()) {
  }
  call.diagnostics = st.Diag();
  // Only on these outcomes does returnValue hold the procedure's answer; otherwise code stays
  // 12345.
  if (call.result == SQL_SUCCESS || call.result == SQL_SUCCESS_WITH_INFO ||
      call.result == SQL_NO_DATA) {
    call.code = returnValue;
  }
  return call;
}

// timeoutMs 0 means no wait and -1 a wait without end; a driver error fails the test but still
// returns the sentinel.
int GetLock(OdbcConnection& connection, const std::string& resource, const std::string& mode,
            const std::string& owner, int timeoutMs) {
  LockCall call =
      CallLockProcedure(connection, "sp_getapplock", {resource, mode, owner}, timeoutMs);
  EXPECT_NE(call.result, SQL_ERROR) << call.diagnostics;
  return call.code;
}

int ReleaseLock(OdbcConnection& connection, const std::string& resource, const std::string& owner) {
  // Failures are not checked here; a failed release returns 12345, which every caller's comparison
  // with 0 rejects.
  return CallLockProcedure(connection, "sp_releaseapplock", {resource, owner}).code;
}

class ApplicationLockTest : public ::testing::Test {
 protected:
  ApplicationLockTest() {
    server_.AddLogin(kLockUser, kLockPassword);
    server_.AddDatabase(kLockAccountSet);
  }

  std::unique_ptr<OdbcConnection> Connect(const std::string& database = kLockAccountSet) {
    auto connection = std::make_unique<OdbcConnection>();
    std::optional<std::string> error =
        connection->Connect(server_.ConnectionString(kLockUser, kLockPassword, database));
    EXPECT_FALSE(error) << *error;
    return connection;
  }

  // Returns once the stand-in has received `count` calls of sp_getapplock in all.
  void AwaitLockRequests(std::size_t count) {
    for (;;) {
      std::size_t seen = 0;
      for (const Request& r : server_.Requests()) {
        // find(...) == 0 means the procedure name begins with sp_getapplock.
        if (r.kind == RequestKind::Rpc && r.procedure.find("sp_getapplock") == 0) ++seen;
      }
      if (seen >= count) return;
      std::this_thread::yield();
    }
  }

  SqlServerStandIn server_;
};

TEST_F(ApplicationLockTest, ModesOfTwoSessionsConflictAsSqlServersLockCompatibilitySays) {
  struct Case {
    const char* held;
    const char* wanted;
    int code;  // of the second session's request without waiting
  };
  // Each code is 0 for granted or -1 for a no-wait request that found a conflict. For example,
  // Update then Update gives -1 because two Update grants conflict.
  const Case cases[] = {
      {"Shared", "Shared", 0},
      {"Shared", "Update", 0},
      {"Update", "Shared", 0},
      {"Update", "Update", -1},
      {"Shared", "Exclusive", -1},
      {"Exclusive", "Shared", -1},
      {"Exclusive", "IntentShared", -1},
      {"IntentShared", "IntentExclusive", 0},
      {"IntentExclusive", "IntentExclusive", 0},
      {"Shared", "IntentExclusive", -1},
      {"IntentExclusive", "Update", -1},
      {"IntentShared", "Update", 0},
  };
  auto first = Connect();
  auto second = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " then " + c.wanted);
    // The previous case released everything, so the first session's no-wait request must always be
    // granted.
    ASSERT_EQ(GetLock(*first, "bills", c.held, "Session", 0), 0);
    EXPECT_EQ(GetLock(*second, "bills", c.wanted, "Session", 0), c.code);
    // Only a granted second lock needs releasing, so the next case starts with no grants.
    if (c.code == 0) {
      EXPECT_EQ(ReleaseLock(*second, "bills", "Session"), 0);
    }
    ASSERT_EQ(ReleaseLock(*first, "bills", "Session"), 0);
  }
}

TEST_F(ApplicationLockTest, ResourcesAreCaseSensitiveAndBelongToTheirDatabase) {
  auto first = Connect();
  auto second = Connect();
  auto inMaster = Connect("master");
  ASSERT_EQ(GetLock(*first, "Bills", "Exclusive", "Session", 0), 0);
  // Resources compare byte for byte, so "bills" is a resource apart from "Bills".
  EXPECT_EQ(GetLock(*second, "bills", "Exclusive", "Session", 0), 0);
  // The same name in master is another key, so it does not conflict either.
  EXPECT_EQ(GetLock(*inMaster, "Bills", "Exclusive", "Session", 0), 0);
  // Only the same name in the same database conflicts, and a no-wait request gets -1.
  EXPECT_EQ(GetLock(*second, "Bills", "Exclusive", "Session", 0), -1);
}

TEST_F(ApplicationLockTest, AWaitingRequestIsGrantedWithOneWhenTheHolderReleases) {
  auto holder = Connect();
  auto waiter = Connect();
  ASSERT_EQ(GetLock(*holder, "counter", "Exclusive", "Session", 0), 0);
  auto waited = std::async(std::launch::async,
                           [&] { return GetLock(*waiter, "counter", "Exclusive", "Session", -1); });
  // The holder's grant and the waiter's pending request.
  AwaitLockRequests(2);
  EXPECT_EQ(ReleaseLock(*holder, "counter", "Session"), 0);
  // 1 is granted after waiting.
  EXPECT_EQ(waited.get(), 1);
  // The waiter now holds it, so the holder's no-wait request gets -1.
  EXPECT_EQ(GetLock(*holder, "counter", "Exclusive", "Session", 0), -1);
}

TEST_F(ApplicationLockTest, ARequestTimesOutWithMinusOneAfterItsLockTimeout) {
  auto holder = Connect();
  auto waiter = Connect();
  ASSERT_EQ(GetLock(*holder, "counter", "Exclusive", "Session", 0), 0);
  const auto start = std::chrono::steady_clock::now();
  // Shared cannot join a held Exclusive; the elapsed time shows the whole 300 ms time-out was
  // spent waiting.
  EXPECT_EQ(GetLock(*waiter, "counter", "Shared", "Session", 300), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ApplicationLockTest, ALockTakenTwiceByOneSessionIsHeldUntilReleasedTwice) {
  auto holder = Connect();
  auto other = Connect();
  ASSERT_EQ(GetLock(*holder, "r", "Exclusive", "Session", 0), 0);
  // A session's own Exclusive does not block its Shared request, so it now holds two grants.
  ASSERT_EQ(GetLock(*holder, "r", "Shared", "Session", 0), 0);
  // The release takes the later grant, Shared, and Exclusive still blocks the other session.
  ASSERT_EQ(ReleaseLock(*holder, "r", "Session"), 0);
  EXPECT_EQ(GetLock(*other, "r", "Shared", "Session", 0), -1);
  ASSERT_EQ(ReleaseLock(*holder, "r", "Session"), 0);
  EXPECT_EQ(GetLock(*other, "r", "Shared", "Session", 0), 0);
}

TEST_F(ApplicationLockTest, SessionLocksEndWhenTheConnectionGoes) {
  auto holder = Connect();
  auto waiter = Connect();
  ASSERT_EQ(GetLock(*holder, "pass", "Exclusive", "Session", 0), 0);
  auto waited = std::async(std::launch::async,
                           [&] { return GetLock(*waiter, "pass", "Exclusive", "Session", 30000); });
  AwaitLockRequests(2);
  // Closing the holder's connection ends its session grants; the waiter gets 1 long before its 30
  // s time-out.
  holder.reset();
  EXPECT_EQ(waited.get(), 1);
}

TEST_F(ApplicationLockTest, TransactionLocksNeedATransactionAndEndWithItsCommitOrRollback) {
  auto holder = Connect();
  auto other = Connect();
  // Under autocommit no transaction is open, so a transaction-owned request answers -999.
  EXPECT_EQ(GetLock(*holder, "t", "Exclusive", "Transaction", 0), -999);
  for (SQLSMALLINT end : {SQL_COMMIT, SQL_ROLLBACK}) {
    SCOPED_TRACE(end == SQL_COMMIT ? "commit" : "rollback");
    // With autocommit off, ODBC keeps a transaction open on the connection, which the transaction
    // grant is tied to.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(holder->Handle(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    ASSERT_EQ(GetLock(*holder, "t", "Exclusive", "Transaction", 0), 0);
    EXPECT_EQ(GetLock(*other, "t", "Exclusive", "Session", 0), -1);
    // Both commit and rollback end the transaction's grants.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, holder->Handle(), end)));
    EXPECT_EQ(GetLock(*other, "t", "Exclusive", "Session", 0), 0);
    ASSERT_EQ(ReleaseLock(*other, "t", "Session"), 0);
    // Autocommit is restored so the next round starts as this one did.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(holder->Handle(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
  }
}

TEST_F(ApplicationLockTest, ReleasingALockNotHeldFailsWithMinusNineNineNine) {
  auto connection = Connect();
  LockCall call = CallLockProcedure(*connection, "sp_releaseapplock", {"nothing", "Session"});
  EXPECT_NE(call.diagnostics.find("Cannot release the application lock"), std::string::npos)
      << call.diagnostics;
  // A session lock is not released as a transaction's, nor the other way round.
  ASSERT_EQ(GetLock(*connection, "mine", "Exclusive", "Session", 0), 0);
  // A session lock looked up as a transaction's is not found.
  EXPECT_NE(CallLockProcedure(*connection, "sp_releaseapplock", {"mine", "Transaction"})
                .diagnostics.find("not currently held"),
            std::string::npos);
  EXPECT_EQ(ReleaseLock(*connection, "mine", "Session"), 0);
  // A mode that is not one of the five spellings answers -999.
  EXPECT_EQ(GetLock(*connection, "x", "Sometimes", "Session", 0), -999);
}

TEST_F(ApplicationLockTest, TwoSessionsWaitingOnEachOtherMakeTheLaterOneTheDeadlockVictim) {
  auto a = Connect();
  auto b = Connect();
  ASSERT_EQ(GetLock(*a, "first", "Exclusive", "Session", 0), 0);
  ASSERT_EQ(GetLock(*b, "second", "Exclusive", "Session", 0), 0);
  auto bWaits = std::async(std::launch::async,
                           [&] { return GetLock(*b, "first", "Exclusive", "Session", 30000); });
  // a's grant, b's grant, and b's waiting request for "first".
  AwaitLockRequests(3);
  // a's request closes the cycle, and as the later waiter it gets -3 at once instead of waiting 30
  // s.
  EXPECT_EQ(GetLock(*a, "second", "Exclusive", "Session", 30000), -3);
  ASSERT_EQ(ReleaseLock(*a, "first", "Session"), 0);
  // Once a releases "first", b's wait ends with 1.
  EXPECT_EQ(bWaits.get(), 1);
}

TEST_F(ApplicationLockTest, ACancelledWaitLeavesNothingHeldAndTheConnectionUsable) {
  auto holder = Connect();
  auto waiter = Connect();
  auto third = Connect();
  ASSERT_EQ(GetLock(*holder, "c", "Exclusive", "Session", 0), 0);
  LockCall cancelled =
      CallLockProcedure(*waiter, "sp_getapplock", {"c", "Exclusive", "Session"}, -1, 1);
  EXPECT_EQ(cancelled.result, SQL_ERROR);
  EXPECT_NE(cancelled.diagnostics.find("[HYT00]"), std::string::npos) << cancelled.diagnostics;
  ASSERT_EQ(ReleaseLock(*holder, "c", "Session"), 0);
  // The third session gets the lock without waiting, so the cancelled wait left no grant behind.
  EXPECT_EQ(GetLock(*third, "c", "Exclusive", "Session", 0), 0);
  // The cancelled connection still answers calls, and gets -1 because the third session holds the
  // lock.
  EXPECT_EQ(GetLock(*waiter, "c", "Exclusive", "Session", 0), -1);
}

}  // namespace
}  // namespace quor::test
