// The SQLite wrapper on real files: rows streamed with bound values,
// transactions undone unless committed, work stopped from another thread or by
// its deadline or step budget, and files from outside opened so that nothing in
// them runs or is written.
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/files/TempFolder.h"

namespace quor::testing {
namespace {

using sqlite::Database;
using sqlite::Failure;
using sqlite::OpenMode;

// A recursive query that never ends by itself.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";

class DatabaseTest : public ::testing::Test {
 protected:
  // Made builds the file through its own kCreate connection, which closes before returning, so a
  // test can then open the finished file in another mode.
  std::filesystem::path Made(const std::string& sql) {
    const std::filesystem::path file = folder_.Path() / "made.db";
    Database db(file, OpenMode::kCreate);
    db.Exec(sql);
    return file;
  }
  TempFolder folder_;
};

TEST_F(DatabaseTest, BoundValuesComeBackAsTheyWentInAndATransactionIsUndoneUnlessCommitted) {
  Database db(folder_.Path() / "a.db", OpenMode::kCreate);
  db.Exec("CREATE TABLE t (a, b, c)");
  {
    // Commit makes the insert last; the second transaction below is destroyed without Commit, so
    // its DELETE is rolled back and the row is still there.
    sqlite::Transaction transaction(db);
    sqlite::Statement insert = db.Prepare("INSERT INTO t VALUES (?, ?, ?)");
    insert.BindText(1, "O'Brien \"x\"");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so getting it back proves
    // the value stayed a 64-bit integer.
    insert.BindInteger(2, 9007199254740993);
    insert.BindNull(3);
    insert.Run();
    transaction.Commit();
  }
  {
    sqlite::Transaction undone(db);
    db.Exec("DELETE FROM t");
  }
  sqlite::Statement rows = db.Prepare("SELECT a, b, c FROM t");
  ASSERT_TRUE(rows.Step());
  // Asking for "A" when the column is a expects ColumnIndex to match names regardless of case,
  // giving 0 here.
  EXPECT_EQ(rows.Text(rows.ColumnIndex("A")), "O'Brien \"x\"");
  EXPECT_EQ(rows.Integer(1), 9007199254740993);
  EXPECT_TRUE(rows.IsNull(2));
  EXPECT_FALSE(rows.OptionalText(2).has_value());
  EXPECT_FALSE(rows.Step());
}

TEST_F(DatabaseTest, AnotherThreadInterruptsARunningStatement) {
  Database db(folder_.Path() / "a.db", OpenMode::kCreate);
  sqlite::Statement endless = db.Prepare(kEndless);
  std::atomic<bool> running{false};
  // The stopper waits first for the main thread to be about to step, then for StepsUsed to show
  // the statement under way.
  std::thread stopper([&] {
    while (!running.load()) std::this_thread::yield();
    // Until the statement counts steps, interrupting it could come too early.
    while (db.StepsUsed() == 0) std::this_thread::yield();
    db.Interrupt();
  });
  running = true;
  try {
    // Step blocks inside the endless query until Interrupt from the other thread makes it throw.
    endless.Step();
    ADD_FAILURE() << "the endless query returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.cause(), Failure::Cause::kInterrupted);
  }
  stopper.join();
}

TEST_F(DatabaseTest, ADeadlineAStepBudgetOrAStopFlagEndsEndlessWork) {
  std::atomic<bool> stop{true};
  struct Case {
    const char* what;
    sqlite::Budget budget;
    Failure::Cause cause;
  };
  // The fields are a deadline, a step limit and a stop flag: the first case ends after about 50 ms
  // and the second after 100000 steps, both as kOverBudget, while the stop flag is already true
  // and ends the query as kInterrupted.
  const Case cases[] = {
      {"deadline",
       {std::chrono::steady_clock::now() + std::chrono::milliseconds(50), 0, nullptr},
       Failure::Cause::kOverBudget},
      {"steps",
       {std::chrono::steady_clock::time_point::max(), 100000, nullptr},
       Failure::Cause::kOverBudget},
      {"stop flag",
       {std::chrono::steady_clock::time_point::max(), 0, &stop},
       Failure::Cause::kInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database db(folder_.Path() / "a.db", OpenMode::kCreate);
    db.SetBudget(c.budget);
    sqlite::Statement endless = db.Prepare(kEndless);
    try {
      endless.Step();
      ADD_FAILURE() << "the endless query returned";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.cause(), c.cause);
    }
    // Within the budget the file is usable again.
    db.SetBudget({});
    // A fresh statement after SetBudget({}) must step, proving the failure did not leave the
    // connection stuck.
    sqlite::Statement one = db.Prepare("SELECT 1");
    EXPECT_TRUE(one.Step());
  }
}

TEST_F(DatabaseTest, AnUntrustedFileIsReadButNothingInItRunsAndNothingIsWritten) {
  // The view wraps the endless query and the trigger would copy each insert into log, so running
  // either would show.
  const std::filesystem::path file = Made(
      "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');"
      "CREATE TABLE log (a TEXT);"
      "CREATE VIEW v AS " +
      std::string(kEndless) +
      ";"
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); END;");
  Database db(file, OpenMode::kUntrusted);
  sqlite::Statement rows = db.Prepare("SELECT a FROM t");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Text(0), "x");
  // Each statement must throw under kUntrusted; the trailing comments name the guard that refuses
  // it.
  const char* refused[] = {
      "SELECT * FROM v",                     // views are off
      "INSERT INTO t VALUES ('y')",          // read only
      "ATTACH 'other.db' AS o",              // nothing attached
      "SELECT load_extension('libm.so.6')",  // no extensions
      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='x'",
      "SELECT zeroblob(2000000)",  // values stay small
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db.Exec(sql), Failure);
  }
  // A separate read-write connection then counts rows: t still has its one row and log none, so
  // neither the insert nor the trigger ran.
  Database check(file, OpenMode::kReadWrite);
  sqlite::Statement count =
      check.Prepare("SELECT (SELECT count(*) FROM t), (SELECT count(*) FROM log)");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.Integer(0), 1);
  EXPECT_EQ(count.Integer(1), 0);
}

}  // namespace
}  // namespace quor::testing
