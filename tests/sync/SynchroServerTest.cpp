// The synchroniser's scheduling and queue pump over the SQL Server stand-in
// (master with its catalogue tables and change queue, two account sets) and
// the cloud stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "platform/ui/ScriptedMessageBoxes.h"
#include "sync/SyncLog.h"
#include "sync/uDataSynchroServer.h"
#include "tests/support/cloud/CloudStandIn.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/net/LoopbackPort.h"
#include "tests/support/tds/Declare.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace quor::sync {
namespace {

using quor::test::CloudAnswer;
using quor::test::CloudRequest;
using quor::test::Col;
using quor::test::SqlType;

struct CatalogueRow {
  std::string vocation;
  std::string database;
  int cid;
  int autoSynchro;
  std::string companyKey;
};

struct QueueEntry {
  int indexId;
  std::string database;
  std::string vocation;
  std::string dataMode;
  int billId;
  int billType;
  std::string basicDb;
  std::string selfId;
};

// Each test fills catalogue_ and queue_, builds a TDataSynchroServer, then checks what is left in
// queue_, deleted_, log_ and the requests server_ and cloud_ recorded. Script's statement handlers
// read and change catalogue_ and queue_ at call time, under mutex_.
class SynchroServerTest : public ::testing::Test {
 protected:
  // The config path is set before any WriteSettings call, and the cache is reset first so no value
  // from an earlier test survives.
  void SetUp() override {
    ResetConfigCacheForTests();
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    // Lines are pushed under mutex_ because passes also run on other threads, started by
    // StartManualRun and std::async below.
    SetSyncLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    Script(server_);
    // When the form's AppCompanyKey is "bad", this path answers an empty id and SelfID. Catalogue
    // rows with key "bad" are the ones the tests mark as "the session fails". Every other key gets
    // id "31".
    cloud_.OnPath("/business/KEY268", [](const CloudRequest& request) {
      if (request.FormValue("AppCompanyKey") == "bad")
        return CloudAnswer::Json(R"({"id":"","SelfID":""})");
      return CloudAnswer::Json(R"({"id":"31","SelfID":"00001"})");
    });
    // Default answers for the other three paths. A test changes one by registering the path again,
    // as the page test does for each case.
    cloud_.OnPath("/business/KEY260", CloudAnswer::Json(R"({"ok":1})"));
    cloud_.OnPath("/business/KEY264", CloudAnswer::Json(R"({"ok":1})"));
    cloud_.OnPath("/business/KEY270", CloudAnswer::Json(R"({"ok":1})"));
  }

  // Master with its catalogue tables and change queue, and two account sets.
  void Script(quor::test::SqlServerStandIn& server) {
    // The same login that Options' connectionFor sends.
    server.AddLogin("sa", "Secret#1");
    // Only these two databases exist, so a catalogue row naming "Missing" cannot be opened.
    server.AddDatabase("QuorData01");
    server.AddDatabase("QuorData02");
    // The table of download links in master, created when missing; no link is stored yet.
    server.OnStatementMatching(
        std::regex("[\\s\\S]*CREATE TABLE \\[dbo\\]\\.\\[CloudDownloadLink\\][\\s\\S]*"),
        quor::test::Reply{});
    // Every other statement the uploads run in an account set finds one row (patterns
    // registered later are tried first).
    server.OnStatementMatching(
        std::regex("(SELECT|select) [\\s\\S]*"), [](const quor::test::StatementCall& call) {
          quor::test::Reply reply;
          // The single row's SelfID is the name of the database the statement ran in. For example,
          // a SELECT run in QuorData01 answers "QuorData01".
          reply.resultSets.push_back({{Col("SelfID", SqlType::VarChar, 25)}, {{call.database}}});
          return reply;
        });
    // This is registered after the catch-all SELECT, so it wins for reads of CloudDownloadLink. It
    // gives the link columns with no rows.
    server.OnStatementMatching(
        std::regex("SELECT CloudID, [\\s\\S]* FROM master\\.dbo\\.CloudDownloadLink [\\s\\S]*"),
        quor::test::Reply{{{{Col("CloudID", SqlType::VarChar, 100),
                             Col("LocalID", SqlType::VarChar, 25), Col("BillType", SqlType::Int),
                             Col("PostBill", SqlType::Int), Col("LinkState", SqlType::Int)},
                            {}}}});
    // Three catalogue tables are listed. The first test expects the union to hold selects for FZ
    // and BZ only.
    server.OnStatementMatching(
        std::regex("SELECT \\[name\\] FROM dbo\\.sysobjects WHERE \\[xtype\\] = 'u' AND \\[name\\] "
                   "LIKE 'ValtoDataBase%'"),
        quor::test::Reply{{{{Col("name", SqlType::VarChar, 128)},
                            {{"ValtoDataBaseFZ"}, {"ValtoDataBaseCW"}, {"ValtoDataBaseBZ"}}}}});
    // The account-set list: the catalogue rows that take part.
    server.OnStatementMatching(
        std::regex("SELECT 'FZ' As Vocation[\\s\\S]*"),
        [this](const quor::test::StatementCall& call) { return CatalogueReply(call.text); });
    // Served from queue_ and catalogue_ as they stand when the statement arrives, so rows added
    // during a pass show up in the next read.
    server.OnStatementMatching(std::regex("SELECT \\* FROM UploadAppServer A INNER JOIN[\\s\\S]*"),
                               [this](const quor::test::StatementCall&) { return QueueReply(); });
    // Removes the queue rows whose IndexID matches the statement's first parameter. It then
    // answers how many went.
    server.OnStatementMatching(
        std::regex("DELETE FROM UploadAppServer WHERE IndexID = .*"),
        [this](const quor::test::StatementCall& call) {
          std::lock_guard lock(mutex_);
          quor::test::Reply reply;
          // at(0) throws std::out_of_range if the DELETE carries no parameter.
          std::int64_t id = call.params.at(0).value.AsInt();
          auto before = queue_.size();
          queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                      [&](const QueueEntry& e) { return e.indexId == id; }),
                       queue_.end());
          // Recorded even when no row matched, so a repeated DELETE of one id would appear twice
          // here.
          deleted_.push_back(static_cast<int>(id));
          // For example, with queue {1, 3}, deleting 3 gives 2 - 1 = 1 row affected, and deleting
          // 3 again gives 0.
          reply.rowsAffected = static_cast<std::int64_t>(before - queue_.size());
          return reply;
        });
  }

  // The sink captures this, so it is cleared here before the fixture goes away. The config path
  // and cache are reset so the next test starts from the defaults.
  void TearDown() override {
    SetSyncLogSink({});
    SetConfigFilePath({});
    ResetConfigCacheForTests();
  }

  // Writes the file as a [ServerConfig] section with CRLF line ends. It then drops the cache and
  // reloads the switches, so a TDataSynchroServer built afterwards sees these values.
  void WriteSettings(const std::string& lines) {
    quor::testing::WriteText(folder_.Path() / "QuorServerBZ.dat", "[ServerConfig]\r\n" + lines);
    ResetConfigCacheForTests();
    LoadConsoleSwitches();
  }

  // `sqlPort` 0: the stand-in of the fixture.
  SynchroOptions Options(int timeoutSeconds = 5, std::uint16_t sqlPort = 0) {
    // The cloud endpoint is cloud_ on loopback. timeoutSeconds is lowered or raised by the
    // slow-cloud tests.
    SynchroOptions options;
    options.endpoint = CloudEndpoint{"127.0.0.1", cloud_.Port(), timeoutSeconds};
    // A nonzero port lets a test aim at a port where nothing listens yet, as in the late-start
    // test.
    std::uint16_t port = sqlPort != 0 ? sqlPort : server_.Port();
    options.connectionFor = [port](const std::string& catalog) {
      sql::ConnectionSettings settings;
      settings.dataSource = "127.0.0.1," + std::to_string(port);
      settings.initialCatalog = catalog;
      settings.userId = "sa";
      settings.password = "Secret#1";
      settings.connectTimeoutSeconds = 5;
      return settings;
    };
    return options;
  }

  // Server-side synchronisation: under these two switches the timer is enabled.
  static constexpr const char* kServerSynchronises =
      "UseClientAutoSynchro=False\r\nStartAutoSynchro=True\r\n";

  // Builds the account-set list from catalogue_, mirroring the union's WHERE CompanyCID > 0 And
  // AutoSynchro = 1. A vocation is included only when the statement text contains "FROM
  // ValtoDataBase<vocation> " with the trailing space. For example, text naming ValtoDataBaseFZ
  // yields only FZ rows.
  quor::test::Reply CatalogueReply(const std::string& text) {
    std::lock_guard lock(mutex_);
    quor::test::ResultSet rows{
        {Col("Vocation", SqlType::VarChar, 2), Col("DbName", SqlType::VarChar, 50),
         Col("CompanyCDB", SqlType::VarChar, 100), Col("CompanyCID", SqlType::Int),
         Col("CompanyKey", SqlType::VarChar, 100)},
        {}};
    // The trailing space keeps one vocation's table name from matching another that starts the
    // same way.
    for (const CatalogueRow& row : catalogue_)
      if (row.cid > 0 && row.autoSynchro == 1 &&
          text.find("FROM ValtoDataBase" + row.vocation + " ") != std::string::npos)
        rows.rows.push_back({row.vocation, row.database, "shop", row.cid, row.companyKey});
    return quor::test::Reply{{rows}};
  }

  // Emulates the INNER JOIN: each queue entry appears once per catalogue row that takes part and
  // has the same vocation and database. Entries whose account set is switched off, has cid 0 or is
  // absent are left out of the reply but stay in queue_. The column list repeats Vocation, once
  // from each side of the join.
  quor::test::Reply QueueReply() {
    std::lock_guard lock(mutex_);
    quor::test::ResultSet rows{
        {Col("IndexID", SqlType::Int), Col("DataBase", SqlType::VarChar, 50),
         Col("Vocation", SqlType::VarChar, 50), Col("DataMode", SqlType::VarChar, 10),
         Col("BillID", SqlType::Int), Col("BillType", SqlType::Int),
         Col("BasicDB", SqlType::VarChar, 50), Col("SelfID", SqlType::VarChar, 25),
         Col("Vocation", SqlType::VarChar, 2), Col("DBName", SqlType::VarChar, 50),
         Col("CompanyCDB", SqlType::VarChar, 100), Col("CompanyCID", SqlType::Int),
         Col("CompanyKey", SqlType::VarChar, 100)},
        {}};
    for (const QueueEntry& entry : queue_)
      for (const CatalogueRow& row : catalogue_)
        if (row.cid > 0 && row.autoSynchro == 1 && row.vocation == entry.vocation &&
            row.database == entry.database)
          rows.rows.push_back({entry.indexId, entry.database, entry.vocation, entry.dataMode,
                               entry.billId, entry.billType, entry.basicDb, entry.selfId,
                               row.vocation, row.database, "shop", row.cid, row.companyKey});
    // Orders by the queue Vocation, then DataBase. Being stable, it keeps queue order within one
    // account set; for example, FZ/QuorData01 rows 1, 2, 3 stay in that order ahead of
    // FZ/QuorData02.
    std::stable_sort(rows.rows.begin(), rows.rows.end(), [](const auto& a, const auto& b) {
      return std::make_pair(a[2].AsText(), a[1].AsText()) <
             std::make_pair(b[2].AsText(), b[1].AsText());
    });
    return quor::test::Reply{{rows}};
  }

  // Copies under mutex_ because handlers on server_ and cloud_ threads may change queue_. Ids come
  // in queue order.
  std::vector<int> QueuedIds() {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (auto& entry : queue_) ids.push_back(entry.indexId);
    return ids;
  }

  // Counts every statement server_ received whose text contains part.
  std::size_t MasterStatementsNaming(const std::string& part) {
    std::size_t count = 0;
    for (auto& request : server_.Requests())
      if (request.text.find(part) != std::string::npos) ++count;
    return count;
  }

  quor::testing::TempFolder folder_;
  quor::test::SqlServerStandIn server_;
  quor::test::CloudStandIn cloud_;
  std::mutex mutex_;  // guards the four members below
  // Catalogue rows that CatalogueReply and QueueReply read.
  std::vector<CatalogueRow> catalogue_;
  // The queue that QueueReply reads and the DELETE handler shrinks.
  std::vector<QueueEntry> queue_;
  // Every IndexID a DELETE named, in arrival order.
  std::vector<int> deleted_;
  // Lines captured from the sync log sink.
  std::vector<std::string> log_;
};

// The interval setting is read as minutes. An unreadable or empty value falls back to ten minutes.
TEST_F(SynchroServerTest, TheListTakesEveryCatalogueButCwAndTheIntervalFallsBackToTenMinutes) {
  struct Case {
    const char* interval;
    long long milliseconds;
  };
  // Worked example: "30" gives 30 × 60000 = 1800000 ms; "abc" and "" give 600000.
  const Case cases[] = {{"abc", 600000}, {"1", 60000}, {"", 600000}, {"30", 1800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    WriteSettings(std::string(kServerSynchronises) + "AppSynchroInterval=" + c.interval + "\r\n");
    TDataSynchroServer synchro(Options());
    EXPECT_EQ(synchro.TimerInterval().count(), c.milliseconds);
    EXPECT_TRUE(synchro.TimerEnabled());
    // The three table names from sysobjects yield two selects joined by "UNION ALL"; CW has none.
    const auto& lines = synchro.AccountSetUnionQuery();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "SELECT 'FZ' As Vocation,[ID],[DBName],[DBCaption],[SetHide],[ShortcutKey],"
              "[VirtualDir],[CompanyCDB],[CompanyCID],[CompanyKey],[AutoSynchro] FROM "
              "ValtoDataBaseFZ WHERE CompanyCID > 0 And AutoSynchro = 1 ");
    EXPECT_EQ(lines[1], "UNION ALL");
    EXPECT_NE(lines[2].find("SELECT 'BZ' As Vocation"), std::string::npos);
  }
}

// With clients synchronising, every entry point returns at once: nothing is read from SQL Server,
// nothing is sent, and the queue row stays.
TEST_F(SynchroServerTest, WhenClientsSynchroniseThereIsNoListAndPassesReturnAtOnce) {
  WriteSettings("UseClientAutoSynchro=True\r\nStartAutoSynchro=True\r\n");
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}};
  TDataSynchroServer synchro(Options());
  EXPECT_TRUE(synchro.AccountSetUnionQuery().empty());
  EXPECT_FALSE(synchro.TimerEnabled());
  EXPECT_FALSE(synchro.DownloadAllAccountSets());
  synchro.PumpUploadQueue();
  EXPECT_FALSE(synchro.SynchroTimerTimer());
  EXPECT_EQ(synchro.RunAllOnce(),
            (std::vector<std::string>{kNoAccountSetListText, kManualRunDoneText}));
  // No statement naming sysobjects or UploadAppServer shows that neither the list nor the queue
  // was read.
  EXPECT_EQ(MasterStatementsNaming("sysobjects"), 0u);
  EXPECT_EQ(MasterStatementsNaming("UploadAppServer"), 0u);
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_EQ(QueuedIds(), std::vector<int>{1});

  // Each text from RunAllOnce becomes one box, so two texts give two boxes.
  quor::ui::ScriptedMessageBoxes boxes;
  TDataSynchroServer::ShowManualRunMessages(boxes, synchro.RunAllOnce());
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, kNoAccountSetListText);
  EXPECT_EQ(boxes.Shown()[1].caption, "提示");
}

// Trace of the expected result. Rows 1 and 3 are one record, sent once and both deleted. Row 4's
// bill type is not sent and it is deleted. Rows 2, 5 and 6 stay. Row 7 hits the refused session,
// row 8 the missing database, and rows 9 and 10 have no taking-part BZ row. Row 11 arrives
// mid-pass.
TEST_F(SynchroServerTest, ThePumpDeletesExactlyTheRowsItSentAndKeepsEveryFailure) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"},
                {"FZ", "QuorData02", 32, 1, "bad"},   // the session fails
                {"FZ", "Missing", 33, 1, "key"},      // the database cannot be opened
                {"BZ", "QuorData01", 0, 1, "key"},    // takes no part: no cloud identifier
                {"BZ", "QuorData02", 34, 0, "key"}};  // takes no part: switched off
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"},
            {2, "QuorData01", "FZ", "BASIC", 0, 0, "XYZ", "00001"},      // no upload for the table
            {3, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"},  // the same record again
            {4, "QuorData01", "FZ", "BILL", 7, 117, "", ""},             // a type that is not sent
            {5, "QuorData01", "FZ", "BILL", 8, 115, "", ""},             // its completion fails
            {6, "QuorData01", "FZ", "OTHER", 0, 0, "", ""},              // left alone
            {7, "QuorData02", "FZ", "BASIC", 0, 0, "AAAAADG", "00002"},
            {8, "Missing", "FZ", "BASIC", 0, 0, "AAAAADG", "00002"},
            {9, "QuorData01", "BZ", "BASIC", 0, 0, "AAAAADG", "00002"},
            {10, "QuorData02", "BZ", "BASIC", 0, 0, "AAAAADG", "00002"}};
  // Row 5 meets this status 500 and must stay queued.
  cloud_.OnPath("/business/KEY270", CloudAnswer::Status(500));
  // A row for the same record that arrives while the pass runs must wait for the next pass.
  std::atomic<bool> added{false};
  // exchange(true) makes only the first call append row 11. Row 11 names the same record as rows 1
  // and 3, so its survival shows the pass deletes the ids it read rather than every row for the
  // record.
  cloud_.OnPath("/business/KEY264", [&](const CloudRequest&) {
    if (!added.exchange(true)) {
      std::lock_guard lock(mutex_);
      queue_.push_back({11, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"});
    }
    return CloudAnswer::Json("{}");
  });
  TDataSynchroServer synchro(Options());
  synchro.PumpUploadQueue();

  EXPECT_EQ(QueuedIds(), (std::vector<int>{2, 5, 6, 7, 8, 9, 10, 11}));
  {
    std::lock_guard lock(mutex_);
    // Sorted because the order of the DELETEs is not part of the check.
    std::sort(deleted_.begin(), deleted_.end());
    EXPECT_EQ(deleted_, (std::vector<int>{1, 3, 4}));
  }
  // The record queued twice went up once; the refused session and the missing database sent
  // nothing.
  EXPECT_EQ(cloud_.RequestsTo("/business/KEY264").size(), 1u);
  // Only CID 31 appears, so nothing reached these paths for QuorData02 (cid 32).
  for (auto& request : cloud_.RequestsTo("/business/KEY260"))
    EXPECT_EQ(request.FormValue("CID"), "31");
  // Every DELETE names its row by a parameter.
  for (auto& request : server_.Requests()) {
    // No quote in the text, together with the handler reading params.at(0), shows the id travels
    // as a parameter.
    if (request.text.find("DELETE FROM UploadAppServer") != std::string::npos) {
      EXPECT_EQ(request.text.find("'"), std::string::npos) << request.text;
    }
  }
  std::lock_guard lock(mutex_);
  // mutex_ stays held from here to the end of the test, so the sink cannot add lines while log_ is
  // searched.
  auto logged = [&](const std::string& part) {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("queue row 2 (QuorData01, BASIC XYZ/00001) stays queued"));
  EXPECT_TRUE(logged("upload of QuorData02 skipped"));
  EXPECT_TRUE(logged("upload of Missing skipped"));
}

// Each case answers one path with an HTML page that is not JSON, and checks that the single queued
// row survives.
TEST_F(SynchroServerTest, APageThatIsNoJsonKeepsTheRowItAnswered) {
  struct Case {
    const char* path;  // the call answered with a proxy's page
    QueueEntry row;
  };
  const Case cases[] = {
      {"/business/KEY260", {1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}},
      {"/business/KEY264", {2, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}},
      {"/business/KEY260", {3, "QuorData01", "FZ", "BILL", 8, 115, "", ""}},
      {"/business/KEY270", {4, "QuorData01", "FZ", "BILL", 8, 112, "", ""}},
  };
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.row.dataMode);
    {
      std::lock_guard lock(mutex_);
      queue_ = {c.row};
    }
    // Resetting the three paths each time keeps one case's page from reaching the next case.
    cloud_.OnPath("/business/KEY260", CloudAnswer::Json(R"({"ok":1})"));
    cloud_.OnPath("/business/KEY264", CloudAnswer::Json(R"({"ok":1})"));
    cloud_.OnPath("/business/KEY270", CloudAnswer::Json(R"({"ok":1})"));
    cloud_.OnPath(c.path, CloudAnswer::Undeclared("<html><body>Please log in</body></html>"));
    // Cleared so RequestsTo(c.path) counts this case only.
    cloud_.ClearRequests();
    TDataSynchroServer synchro(Options());
    synchro.PumpUploadQueue();
    // Proves the page was actually met, not that the pass stopped before reaching it.
    EXPECT_FALSE(cloud_.RequestsTo(c.path).empty());
    EXPECT_EQ(QueuedIds(), std::vector<int>{c.row.indexId});
  }
}

// The cloud takes 4 s to answer but the timeout is 1 s. The pass must finish in under 4 s and keep
// both rows.
TEST_F(SynchroServerTest, ASlowCloudEndsThePassWithoutLosingRows) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"},
            {2, "QuorData01", "FZ", "BILL", 8, 112, "", ""}};
  cloud_.OnPath("/business/KEY264", CloudAnswer::Slow(std::chrono::seconds(4), "{}"));
  cloud_.OnPath("/business/KEY260", CloudAnswer::Slow(std::chrono::seconds(4), "{}"));
  TDataSynchroServer synchro(Options(1));
  auto started = std::chrono::steady_clock::now();
  synchro.PumpUploadQueue();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(QueuedIds(), (std::vector<int>{1, 2}));
}

// Eight distinct records, and a 20 s answer under a 30 s timeout, so only the stop can end the
// pass early.
TEST_F(SynchroServerTest, AStopDuringASlowPassIsQuickAndLosesNoRow) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  for (int id = 1; id <= 8; ++id)
    queue_.push_back(
        {id, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "0000" + std::to_string(id)});
  std::promise<void> uploading;
  std::atomic<int> uploads{0};
  cloud_.OnPath("/business/KEY260", [&](const CloudRequest&) {
    // The count makes set_value run once; a second call on the promise would throw
    // std::future_error.
    if (++uploads == 1) uploading.set_value();
    return CloudAnswer::Slow(std::chrono::seconds(20), "{}");
  });
  // Held in a unique_ptr so that reset can time the destructor.
  auto synchro = std::make_unique<TDataSynchroServer>(Options(30));
  ASSERT_TRUE(synchro->StartManualRun(nullptr));
  ASSERT_EQ(uploading.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto started = std::chrono::steady_clock::now();
  // Destroying the object mid-pass must finish within 5 s, keep all eight rows and send no second
  // upload.
  synchro.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(QueuedIds(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(cloud_.RequestsTo("/business/KEY260").size(), 1u);
}

// Nothing listens on this port yet.
TEST_F(SynchroServerTest, AServerStartedBeforeSqlServerSynchronisesOnceItListens) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}};
  // Where SQL Server will listen; nothing does yet.
  const std::uint16_t port = quor::testing::FreeLoopbackPort();
  TDataSynchroServer synchro(Options(5, port));
  // With SQL Server unreachable the list stays empty, but the timer is on and a tick still reports
  // true.
  EXPECT_TRUE(synchro.AccountSetUnionQuery().empty());
  EXPECT_TRUE(synchro.TimerEnabled());
  EXPECT_TRUE(synchro.SynchroTimerTimer());  // SQL Server is still starting
  EXPECT_TRUE(cloud_.Requests().empty());

  quor::test::SqlServerStandInOptions late;
  late.port = port;
  quor::test::SqlServerStandIn started(late);
  // The new server reads the same fixture catalogue_ and queue_, so its DELETE empties queue_.
  Script(started);
  EXPECT_TRUE(synchro.SynchroTimerTimer());
  // The next tick builds the three-line list and sends the row.
  EXPECT_EQ(synchro.AccountSetUnionQuery().size(), 3u);
  EXPECT_EQ(cloud_.RequestsTo("/business/KEY264").size(), 1u);
  EXPECT_EQ(QueuedIds(), std::vector<int>{});
}

// The KEY268 answer waits up to 10 s for open. The predicate covers spurious wakeups and an open
// that came before the wait.
TEST_F(SynchroServerTest, ATickNeverOverlapsAManualRun) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}};
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  cloud_.OnPath("/business/KEY268", [&](const CloudRequest&) {
    std::unique_lock lock(gateMutex);
    gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    return CloudAnswer::Json(R"({"id":"31","SelfID":"00001"})");
  });
  TDataSynchroServer synchro(Options());
  ASSERT_TRUE(synchro.TimerEnabled());
  // Receives the texts handed to the manual run's callback.
  std::promise<std::vector<std::string>> texts;
  ASSERT_TRUE(synchro.StartManualRun(
      [&](std::vector<std::string> shown) { texts.set_value(std::move(shown)); }));
  ASSERT_TRUE(
      cloud_.WaitForRequests(1, std::chrono::seconds(10)));  // the manual run is in its pass
  // While the manual run is in its pass: the timer is off, a tick returns false and sends nothing,
  // a second manual run is refused, and the cloud still holds one request.
  EXPECT_FALSE(synchro.TimerEnabled());
  EXPECT_TRUE(synchro.PassRunning());
  EXPECT_FALSE(synchro.SynchroTimerTimer());  // skipped, nothing sent
  EXPECT_FALSE(synchro.StartManualRun(nullptr));
  EXPECT_EQ(cloud_.Requests().size(), 1u);
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  auto future = texts.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::vector<std::string>{kManualRunDoneText});
  // When the pass ends the timer comes back on and the queue is empty.
  EXPECT_TRUE(synchro.TimerEnabled());
  EXPECT_EQ(QueuedIds(), std::vector<int>{});
  EXPECT_TRUE(synchro.SynchroTimerTimer());  // with the pass over, a tick runs
}

// Two servers on one SQL Server: the first is held inside its upload pass by the cloud until
// the test opens the gate.
class TwoServersSynchroTest : public SynchroServerTest {
 protected:
  // The base SetUp runs first so the config path and handlers exist before WriteSettings. Five
  // distinct SelfIDs keep the rows from being merged as one record.
  void SetUp() override {
    SynchroServerTest::SetUp();
    WriteSettings(kServerSynchronises);
    catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
    for (int id = 1; id <= 5; ++id)
      queue_.push_back(
          {id, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "0000" + std::to_string(id)});
    // The first KEY260 caller marks held_ and blocks until open_. Every later caller answers at
    // once.
    cloud_.OnPath("/business/KEY260", [this](const CloudRequest&) {
      std::unique_lock lock(gateMutex_);
      if (!held_) {
        held_ = true;
        heldChanged_.notify_all();
        heldChanged_.wait(lock, [this] { return open_; });
      }
      return CloudAnswer::Json(R"({"ok":1})");
    });
  }

  // Returns once the first server's first upload has arrived and is blocked.
  void AwaitFirstHeld() {
    std::unique_lock lock(gateMutex_);
    heldChanged_.wait(lock, [this] { return held_; });
  }

  // Notifies under the lock so the held call cannot miss open_.
  void OpenGate() {
    std::lock_guard lock(gateMutex_);
    open_ = true;
    heldChanged_.notify_all();
  }

  std::size_t CloudRequestsTo(const char* path) { return cloud_.RequestsTo(path).size(); }

  std::mutex gateMutex_;
  std::condition_variable heldChanged_;
  // Set once, by the first KEY260 call.
  bool held_ = false;
  bool open_ = false;
};

// While the first server is held in its pass, the second's pump and download make no KEY268
// request. After the gate opens, the five rows have gone up once each and all are deleted.
TEST_F(TwoServersSynchroTest, APassOfOneServerMakesTheOthersSkipAndEveryRowGoesUpOnce) {
  TDataSynchroServer first(Options());
  TDataSynchroServer second(Options());
  // Runs on its own thread. get below rethrows anything the pass threw.
  auto firstPass = std::async(std::launch::async, [&] { first.PumpUploadQueue(); });
  AwaitFirstHeld();
  const std::size_t sessionsBefore = CloudRequestsTo("/business/KEY268");
  second.PumpUploadQueue();
  second.DownloadAllAccountSets();
  EXPECT_EQ(CloudRequestsTo("/business/KEY268"), sessionsBefore);  // the second stayed away
  OpenGate();
  firstPass.get();
  second.PumpUploadQueue();  // with the first one's pass over, the second may run: nothing left
  EXPECT_EQ(QueuedIds(), std::vector<int>{});
  EXPECT_EQ(CloudRequestsTo("/business/KEY260"), 5u);  // one upload per row
  std::lock_guard lock(mutex_);
  std::sort(deleted_.begin(), deleted_.end());
  EXPECT_EQ(deleted_, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Dropping the connections ends the first server's sessions mid-pass; the second can then run.
TEST_F(TwoServersSynchroTest, AServerGoneMidPassLosesNoRowAndItsPassLockEnds) {
  auto first = std::make_unique<TDataSynchroServer>(Options());
  TDataSynchroServer second(Options());
  auto firstPass = std::async(std::launch::async, [&] { first->PumpUploadQueue(); });
  AwaitFirstHeld();
  // The first server's links to SQL Server go, as when its process is killed: SQL Server ends
  // its sessions and with them its pass lock. Its rows stay queued.
  server_.DropConnections();
  // The first is held at its first upload, so nothing has been deleted yet.
  EXPECT_EQ(QueuedIds(), (std::vector<int>{1, 2, 3, 4, 5}));
  second.PumpUploadQueue();
  EXPECT_EQ(QueuedIds(), std::vector<int>{});
  // Every row went up from the second server; the one the first had in flight went up twice.
  EXPECT_EQ(CloudRequestsTo("/business/KEY260"), 6u);
  // Opening the gate lets the held call return so the first thread can end before first is
  // destroyed.
  OpenGate();
  firstPass.get();
  first.reset();
}

// The timer is on only when clients do not synchronise and the server does. SetServerSynchronises
// changes the setting without touching the timer until the next client switch.
TEST_F(SynchroServerTest, TheConsoleSwitchesStoreTheirSettingAndFollowTheTimerRule) {
  WriteSettings(kServerSynchronises);
  TDataSynchroServer synchro(Options());
  EXPECT_TRUE(synchro.TimerEnabled());
  synchro.SetClientSynchronises(true);
  EXPECT_FALSE(synchro.TimerEnabled());
  EXPECT_TRUE(UseClientAutoSynchro());
  // Dropping the cache makes ReadConfig read the file, proving the switch wrote it.
  ResetConfigCacheForTests();
  EXPECT_EQ(ReadConfig("UseClientAutoSynchro", ""), "True");
  synchro.SetClientSynchronises(false);
  EXPECT_TRUE(synchro.TimerEnabled());
  synchro.SetServerSynchronises(false);  // the dialog's save leaves the timer alone
  EXPECT_TRUE(synchro.TimerEnabled());
  // With server synchronising off, a tick does nothing.
  EXPECT_FALSE(synchro.SynchroTimerTimer());
  synchro.SetPostAtOnce(false);
  EXPECT_FALSE(synchro.PostAtOnce());
  synchro.SetClientSynchronises(false);  // the rule now says off
  EXPECT_FALSE(synchro.TimerEnabled());
}

// The missing database gets no session, and the "bad" key gets an empty session. QuorData01,
// listed last, still downloads.
TEST_F(SynchroServerTest, OneAccountSetFailingDoesNotStopTheDownloadOfTheOthers) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "Missing", 33, 1, "key"},     // the database cannot be opened
                {"FZ", "QuorData02", 32, 1, "bad"},  // the session fails
                {"FZ", "QuorData01", 31, 1, "key"}};
  TDataSynchroServer synchro(Options());
  EXPECT_TRUE(synchro.DownloadAllAccountSets());
  auto requests = cloud_.Requests();
  EXPECT_EQ(cloud_.RequestsTo("/business/KEY268").size(), 2u);  // none for the missing database
  std::size_t downloadCalls = 0;
  // Every request besides sessions carries CID 31, so the failed sets sent nothing past the
  // session.
  for (const CloudRequest& request : requests) {
    if (request.path == "/business/KEY268") continue;
    ++downloadCalls;
    EXPECT_EQ(request.FormValue("CID"), "31") << request.path;
  }
  EXPECT_GT(downloadCalls, 0u);
}

// With the host cleared, a tick and a manual run both complete. No request is made, row 1 stays,
// and the log line appears once across both passes.
TEST_F(SynchroServerTest, WithoutACloudHostNoRequestIsMadeAndTheLogSaysSoOnce) {
  WriteSettings(kServerSynchronises);
  catalogue_ = {{"FZ", "QuorData01", 31, 1, "key"}};
  queue_ = {{1, "QuorData01", "FZ", "BASIC", 0, 0, "AAAAAFT", "00001"}};
  SynchroOptions options = Options();
  options.endpoint.host.clear();
  TDataSynchroServer synchro(options);
  EXPECT_TRUE(synchro.SynchroTimerTimer());
  EXPECT_EQ(synchro.RunAllOnce(), std::vector<std::string>{kManualRunDoneText});
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_EQ(QueuedIds(), std::vector<int>{1});
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& line) {
                            return line.find("CloudHost is empty") != std::string::npos;
                          }),
            1);
}

// Defaults are an empty host, port 8080 and timeout 30. The host is trimmed. A non-numeric port or
// 70000, above 65535, falls back to 8080, and a timeout of 0 or -3 falls back to 30.
TEST_F(SynchroServerTest, TheCloudEndpointComesFromItsSettings) {
  struct Case {
    const char* lines;
    const char* host;
    int port;
    int timeout;
  };
  const Case cases[] = {
      {"", "", 8080, 30},
      {"CloudHost= cloud.example \r\nCloudPort=9090\r\nCloudTimeoutSeconds=5\r\n", "cloud.example",
       9090, 5},
      {"CloudHost=10.0.0.7\r\nCloudPort=abc\r\nCloudTimeoutSeconds=0\r\n", "10.0.0.7", 8080, 30},
      {"CloudPort=70000\r\nCloudTimeoutSeconds=-3\r\n", "", 8080, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteSettings(c.lines);
    CloudEndpoint endpoint = ReadCloudEndpoint();
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.timeoutSeconds, c.timeout);
  }
}

}  // namespace
}  // namespace quor::sync
