// A driver for the phone's bill upload: the SQL Server stand-in with the
// phones' account set runs in a child process of its own; this process builds
// an upload file of N bill lines (bills of ten lines each) from the template,
// processes it through ProcessUpload as a phone's "<UploadBills>" would, and
// prints the time and this process's peak resident set while processing, at a
// tenth of the lines and at all of them (the lines are streamed, never
// collected, so the peak should not grow with them).
//
//   bench_phone_upload [lines, default 50000]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/StandInChild.h"
#include "mobile/UploadProcessor.h"
#include "platform/sql/Connection.h"
#include "platform/sqlite/Database.h"
#include "tests/support/accountset/AccountSet.h"
#include "tests/support/phone/PhoneAccountSet.h"
#include "tests/support/tds/Declare.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

constexpr int kLinesPerBill = 10;

// The template with `lines` sale lines written by a phone.
void MakeUpload(const fs::path& file, int lines) {
  fs::copy_file(QUOR_BENCH_DOWNLOAD_TEMPLATE, file, fs::copy_options::overwrite_existing);
  sqlite::Database db(file, sqlite::OpenMode::kReadWrite);
  sqlite::Transaction transaction(db);
  sqlite::Statement insert = db.Prepare(
      "INSERT INTO AZ_BillDetailAll (_ID, IsDownData, nDeletionFlag, nBillType, sBillNumber, "
      "ClientID, PersonID, StockID, WareID, fUnitRate, nWareQty, fPrice, fTotal, fReceived, "
      "fDiscount, nDateTime, UnitNo, UnitID, sMemo) VALUES (?, 'N', 0, 115, ?, '0000100001', "
      "'00002', '00001', ?, 1, 2, 5, 10, ?, 100, 1706745600000, 0, '00002', '手机开单')");
  for (int i = 0; i < lines; ++i) {
    insert.BindInteger(1, i + 1);
    insert.BindText(2, "XS-" + std::to_string(i / kLinesPerBill));
    insert.BindText(3, "00001" + std::to_string(10000 + i % 500));
    insert.BindInteger(4, i % kLinesPerBill == 0 ? 10 : 0);
    insert.Run();
    insert.Reset();
  }
  transaction.Commit();
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool stored = false;
};

Run Measure(int lines, const fs::path& file) {
  MakeUpload(file, lines);
  const bench::StandInChild child = bench::StartStandIn([](auto serveOn) {
    test::SqlServerStandIn server;
    test::AccountSet accountSet(server);
    test::PhoneAccountSet phone(accountSet);
    serveOn(server.Port());
  });
  Run run;
  {
    sql::Connection connection;
    sql::ConnectionSettings& settings = connection.Settings();
    settings.dataSource = "127.0.0.1," + std::to_string(child.port);
    settings.initialCatalog = test::kAccountSetDatabase;
    settings.userId = test::kAccountSetUser;
    settings.password = test::kAccountSetPassword;
    connection.Open();
    mobile::UploadOptions options;
    options.loginId = "01";
    options.dataBase = test::kAccountSetDatabase;
    bench::ResetPeakResident();
    const auto start = Clock::now();
    run.stored = mobile::ProcessUpload(connection, file, false, fs::temp_directory_path(), options);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKiB = bench::PeakResidentKiB();
  }
  bench::StopStandIn(child);
  fs::remove(file);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 50000;
  const fs::path file =
      fs::temp_directory_path() / ("bench_upload_bills_" + std::to_string(getpid()) + ".db");
  std::printf("phone upload: bills of %d lines, each through the bill writers\n", kLinesPerBill);
  for (const int n : {lines / 10, lines}) {
    const Run run = Measure(n, file);
    std::printf("%6d lines: %s in %.2f s (%.0f lines/s), peak RSS while processing %ld KiB\n", n,
                run.stored ? "stored" : "NOT stored", run.seconds, n / run.seconds, run.peakKiB);
  }
  return 0;
}
