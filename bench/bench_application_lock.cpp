// What the application lock in SQL Server adds to a bill number: the counter's read and
// advance (two procedure calls, as GetBillNumber makes them) alone, and with the lock taken
// before and released after (two more round trips). Against the SQL Server stand-in on
// loopback, so the figures are round trips through FreeTDS, not SQL Server's own lock
// manager. Wall-clock: the process's CPU time includes the stand-in's threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/sql/ApplicationLock.h"
#include "platform/sql/Connection.h"
#include "platform/sql/StoredProc.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace {

namespace t = quor::test;

constexpr const char* kLockUser = "sa";
constexpr const char* kLockPassword = "Bench#1";
constexpr const char* kLockDatabase = "QuorBench";

// A counter procedure shaped like the numbering one: the work code in, the counter out.
t::SqlServerStandIn& CounterServer() {
  static std::unique_ptr<t::SqlServerStandIn> server = [] {
    auto s = std::make_unique<t::SqlServerStandIn>();
    s->AddLogin(kLockUser, kLockPassword);
    s->AddDatabase(kLockDatabase);
    t::ProcedureDecl decl;
    decl.name = "Counter";
    decl.params = {{"@Work", t::SqlType::Int},
                   {"@BillType", t::SqlType::Int},
                   {"@Number", t::SqlType::VarChar, 30, 0, 0, t::ParamDirection::InputOutput}};
    s->DeclareProcedure(decl);
    s->OnProcedure("Counter", [](const t::ProcedureCall&) {
      t::Reply reply;
      reply.outputs["@Number"] = "41";
      return reply;
    });
    return s;
  }();
  return *server;
}

quor::sql::ConnectionSettings CounterSettings() {
  quor::sql::ConnectionSettings settings;
  settings.dataSource = "127.0.0.1," + std::to_string(CounterServer().Port());
  settings.initialCatalog = kLockDatabase;
  settings.userId = kLockUser;
  settings.password = kLockPassword;
  return settings;
}

void ReadAndAdvance(quor::sql::StoredProc& proc) {
  for (int work : {2, 4}) {
    proc.SetParamValue("@Work", quor::sql::Value::Integer(work));
    proc.SetParamValue("@BillType", quor::sql::Value::Integer(11));
    proc.ExecProc();
  }
}

void BM_CounterReadAndAdvance(benchmark::State& state, bool locked) {
  quor::sql::Connection connection(CounterSettings());
  quor::sql::StoredProc proc(connection, "Counter");
  proc.SetProcedureName("Counter");
  proc.RefreshParameters();
  for (auto _ : state) {
    if (locked) {
      quor::sql::ApplicationLock lock(connection, "BillNumber:11", std::chrono::seconds(30));
      ReadAndAdvance(proc);
    } else {
      ReadAndAdvance(proc);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_CounterReadAndAdvance, without_lock, false)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CounterReadAndAdvance, with_application_lock, true)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
