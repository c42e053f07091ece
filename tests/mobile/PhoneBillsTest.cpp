// Downloads and uploads of bills end to end: scripted phones over real TCP,
// the download file built from the account set on the SQL Server stand-in and
// read back with SQLite, uploads stored in the stand-in's phone account set,
// and two phones at once taking turns on the one shared connection.
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <thread>

#include "console/PhoneTestBuild.h"
#include "platform/sql/ApplicationLock.h"
#include "platform/sql/Connection.h"
#include "tests/mobile/PhoneServerFixture.h"
#include "tests/support/phone/PhoneAccountSet.h"

namespace quor::mobile::testing {
namespace {

namespace fs = std::filesystem;
using quor::test::Col;
using quor::test::Decimal;
using quor::test::Reply;
using quor::test::ResultSet;
using quor::test::SqlType;

// Wraps one result set in a reply. The optional delay holds back the answer, which lets tests make
// two builds overlap in time.
Reply RowsReply(std::vector<quor::test::Column> columns,
                std::vector<std::vector<quor::test::Value>> rows,
                std::chrono::milliseconds delay = {}) {
  Reply reply;
  reply.resultSets.push_back(ResultSet{std::move(columns), std::move(rows)});
  reply.delay = delay;
  return reply;
}

// The single-column answers of `sql` on an SQLite file; NULL reads as "NULL".
std::vector<std::string> SqliteColumn(const fs::path& file, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  // The file is opened read-only, so reading back a received download never changes it.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // Only column 0 of each row is read, so every query passed in must select a single value.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // `sqlite3_column_text` gives null for SQL NULL, so a NULL value shows up as the text
        // "NULL" and still lines up with the other rows.
        values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    } else {
      // A failure is recorded without stopping the test, and the values read so far are returned,
      // so later checks still run and report.
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    // Finalize and close both run even when prepare or open failed; SQLite accepts a null
    // statement or handle there.
    sqlite3_finalize(statement);
  } else {
    ADD_FAILURE() << "not an SQLite file: " << file;
  }
  sqlite3_close(db);
  return values;
}

// Runs one or more SQL statements on an SQLite file, opened for writing. Tests use it to fill
// copies of the download template with upload rows.
void RunSqlite(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // `ASSERT_EQ` inside a void helper only returns from the helper, so the calling test carries on
  // even if the open failed.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Reads the whole file as raw bytes, to be sent as an upload body.
std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh server fixture, a template database under Data, and a temporary folder
// for files the phones receive.
class PhoneBillsTest : public PhoneServerFixture {
 protected:
  void SetUp() override {
    PhoneServerFixture::SetUp();
    // The template is copied to Data/jxcdatabase.db before the server starts. The `FilesLeft`
    // checks expect it to be the only file left after every exchange.
    fs::create_directories(ProgramFolder() / "Data");
    fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, ProgramFolder() / "Data" / "jxcdatabase.db");
  }

  // A person the account set does not know still gets the bill lines of the
  // range: one sale line whose number names the person.
  void ScriptDownload(const std::string& person, const std::string& begin, const std::string& end,
                      std::chrono::milliseconds delay = {}) {
    // The person lookup answers with no rows, so the build goes on with a person the account set
    // does not know.
    sqlServer_.OnStatement(
        "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = " + person,
        RowsReply({Col("SelfID", SqlType::VarChar, 25), Col("CompanyID", SqlType::VarChar, 25)}, {},
                  delay));
    // The pattern needs the quoted begin date and then the quoted end date. Scripts for different
    // ranges therefore match only their own build's statements.
    const std::string range = ".*'" + begin + "'.*'" + end + "'.*";
    // Only the AAAACAX query returns a row, and its bill number carries the person's text. Its
    // memo has straight double quotes, which come back from the download as curly ones.
    sqlServer_.OnStatementMatching(
        std::regex(".*FROM AAAACAX D" + range),
        RowsReply({Col("_ID", SqlType::BigInt), Col("BillID", SqlType::Int),
                   Col("IsDownData", SqlType::VarChar, 1), Col("nBillType", SqlType::Int),
                   Col("fPrice", SqlType::Money, 0, 19, 4),
                   Col("sBillNumber", SqlType::VarChar, 30), Col("sMemo", SqlType::NText)},
                  {{2500000001LL, 25, "Y", 115, Decimal{"5.0000"}, "XS-" + person,
                    "\"带引号\" 的备注"}}));
    sqlServer_.OnStatementMatching(
        std::regex(".*FROM AAAAAAN D" + range),
        RowsReply({Col("_ID", SqlType::BigInt), Col("BillID", SqlType::Int)}, {}));
    sqlServer_.OnStatementMatching(
        std::regex(".*FROM AAAAAAX D" + range),
        RowsReply({Col("_ID", SqlType::BigInt), Col("BillID", SqlType::Int)}, {}));
  }

  // A download request is the tag followed by three lines: person, begin date and end date. No
  // login is needed before it.
  void SendDownBills(PhoneClient& phone, const std::string& person, const std::string& begin,
                     const std::string& end) {
    phone.SendLine("<DownBills>");
    phone.SendLine(person);
    phone.SendLine(begin);
    phone.SendLine(end);
  }

  // The file a phone received, kept where the test can open it.
  fs::path Received(const std::string& bytes, const std::string& name) {
    const fs::path file = received_.Path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Holds the received files outside the program folder, so `FilesLeft` does not count them.
  quor::testing::TempFolder received_;
};

// A full download for person 99: after login, `<Success>` comes, then the file bytes, and then the
// server closes the connection.
TEST_F(PhoneBillsTest, DownBillsSendsTheBuiltFileThenClosesAndDeletesIt) {
  ScriptDownload("99", "2024-02-01", "2024-02-29");
  WriteSettings();
  StartServer();
  PhoneClient phone(port_, "127.0.5.1");
  EXPECT_EQ(phone.Login("99", "李四"), "<QUORSERVER>");
  SendDownBills(phone, "99", "2024-02-01", "2024-02-29");
  EXPECT_EQ(phone.ReadLine(), "<Success>");
  const std::string bytes = phone.ReadToEnd();
  // Every SQLite database starts with the 16-byte header "SQLite format 3" plus a NUL. This shows
  // the bytes after `<Success>` are the database itself.
  ASSERT_TRUE(bytes.starts_with(std::string("SQLite format 3\0", 16)));

  const fs::path file = Received(bytes, "down.db");
  EXPECT_EQ(SqliteColumn(file, "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-99"});
  // The memo was scripted as "\"带引号\" 的备注" with straight quotes. It comes back with both quotes as
  // ”.
  EXPECT_EQ(SqliteColumn(file, "SELECT sMemo FROM AZ_BillDetailAll"),
            std::vector<std::string>{"”带引号” 的备注"});
  // The file was named after the connection and is gone once sent.
  EXPECT_TRUE(fs::is_directory(ProgramFolder() / "UpDown" / "127_0_5_1"));
  // The build's file under UpDown/127_0_5_1 has already been deleted; only the Data template is
  // still there.
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

// Only the person-1 lookup, which returns SelfID "00000", is scripted, together with two rights
// queries. The download takes the rights path and not the bill queries of `ScriptDownload`.
TEST_F(PhoneBillsTest, ARightsDownloadAsksForPersonOneWithBlanksAround) {
  sqlServer_.OnStatement(
      "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 1",
      RowsReply({Col("SelfID", SqlType::VarChar, 25), Col("CompanyID", SqlType::VarChar, 25)},
                {{"00000", "00001"}}));
  sqlServer_.OnStatementMatching(
      std::regex(R"(SELECT A\.IndexID AS _ID.* FROM AAAAADG A LEFT JOIN AAAAACV B .*)"),
      RowsReply({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25)}, {{7, "00007"}}));
  // The limit text is 406 slots of seven characters, all '0'. Setting the first character of slot
  // 308 to '1' is expected to come out as window 308 active ("Y").
  std::string limit(7 * 406, '0');
  limit[7 * 308] = '1';
  sqlServer_.OnStatementMatching(
      std::regex(R"(SELECT A\.IndexID AS nPersonID, B\.Limit FROM AAAAADG A INNER JOIN .*)"),
      RowsReply({Col("nPersonID", SqlType::Int), Col("Limit", SqlType::Text)}, {{7, limit}}));
  WriteSettings();
  StartServer();
  PhoneClient phone(port_, "127.0.5.8");
  // The person text " 1 " has blanks around it, yet it must reach the scripted statement "IndexID
  // = 1" exactly.
  SendDownBills(phone, " 1 ", "2000-01-01", "2020-01-01");
  EXPECT_EQ(phone.ReadLine(), "<Success>");
  const fs::path file = Received(phone.ReadToEnd(), "rights.db");
  EXPECT_EQ(SqliteColumn(file, "SELECT count(*) FROM AZ_UserLimit WHERE nPersonID = 7"),
            std::vector<std::string>{"68"});
  EXPECT_EQ(SqliteColumn(file, "SELECT sIsActive FROM AZ_UserLimit WHERE nWindowID = 308"),
            std::vector<std::string>{"Y"});
}

// `BuildDownload` is called directly on the running server and writes to a target the caller
// chose. It uses the same account-set connection as the phones.
TEST_F(PhoneBillsTest, TheConsoleBuildsADownloadFileOnTheSharedConnection) {
  ScriptDownload("99", "2000-01-01", "2020-01-01");
  WriteSettings();
  StartServer();
  const fs::path target = ProgramFolder() / "UpDown" / "down_bills.db";
  fs::create_directories(target.parent_path());
  server_->BuildDownload({"99", "2000-01-01", "2020-01-01"}, target);
  EXPECT_EQ(SqliteColumn(target, "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-99"});
  // Clearing the mobile database name makes the next build throw `std::runtime_error`.
  server_->SetMobileDatabase("");
  EXPECT_THROW(server_->BuildDownload({"99", "2000-01-01", "2020-01-01"}, target),
               std::runtime_error)
      << "without an account set there is nothing to build from";
}

// The console's phone panel tool builds a download for person "00000" into UpDown/down_bills.db.
TEST_F(PhoneBillsTest, DoubleClickingThePhonePanelBuildsTheTestDownloadOfPersonZero) {
  ScriptDownload("00000", "2000-01-01", "2020-01-01");
  WriteSettings();
  StartServer();
  console::MainFormEnvironment environment;
  console::AddPhoneTestBuild(environment, *server_, ProgramFolder());
  ASSERT_EQ(environment.tools.count("pnlMobile"), 1u);
  // `at` would throw if the tool were missing; the `ASSERT_EQ` above has already checked that it
  // exists.
  environment.tools.at("pnlMobile")();
  EXPECT_EQ(SqliteColumn(ProgramFolder() / "UpDown" / "down_bills.db",
                         "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-00000"});
  // Without an account set the double-click builds nothing and the console goes on.
  fs::remove(ProgramFolder() / "UpDown" / "down_bills.db");
  server_->SetMobileDatabase("");
  // With no account set chosen, the tool must return without throwing and without writing a file.
  environment.tools.at("pnlMobile")();
  EXPECT_FALSE(fs::exists(ProgramFolder() / "UpDown" / "down_bills.db"));
}

// No statements are scripted, so the server's first query fails. The phone then sees the
// connection closed with no line at all, and no build file is left behind.
TEST_F(PhoneBillsTest, AFailingBuildEndsTheConnectionWithoutAnAnswerOrAFile) {
  // Nothing scripted: the account set fails the first statement.
  WriteSettings();
  StartServer();
  PhoneClient phone(port_, "127.0.5.2");
  SendDownBills(phone, "7", "2024-02-01", "2024-02-29");
  EXPECT_TRUE(phone.ClosedByServer());
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

// Each script delays every answer by 300 ms, so the two downloads are in progress at the same
// time.
TEST_F(PhoneBillsTest, TwoPhonesDownloadingAtOnceTakeTurnsOnTheSharedConnection) {
  using namespace std::chrono_literals;
  ScriptDownload("98", "2024-01-01", "2024-01-31", 300ms);
  ScriptDownload("99", "2024-02-01", "2024-02-29", 300ms);
  WriteSettings();
  StartServer();
  PhoneClient first(port_, "127.0.5.3");
  PhoneClient second(port_, "127.0.5.4");
  // Requests from startup are cleared, so only the two builds' statements are counted.
  sqlServer_.ClearRequests();
  SendDownBills(first, "98", "2024-01-01", "2024-01-31");
  SendDownBills(second, "99", "2024-02-01", "2024-02-29");
  EXPECT_EQ(first.ReadLine(), "<Success>");
  EXPECT_EQ(second.ReadLine(), "<Success>");
  EXPECT_EQ(SqliteColumn(Received(first.ReadToEnd(), "first.db"),
                         "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-98"});
  EXPECT_EQ(SqliteColumn(Received(second.ReadToEnd(), "second.db"),
                         "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-99"});

  // Each build's statements arrive together: one phone's, then the other's.
  std::string order;
  // Each build sends four statements. The person lookup names "IndexID = 9x", and the three bill
  // queries name the begin date. Each statement is marked A or B, and any interleaving of the two
  // builds would show up as a mixed string.
  for (const quor::test::Request& request : sqlServer_.Requests()) {
    if (request.kind != quor::test::RequestKind::Batch &&
        request.kind != quor::test::RequestKind::Rpc) {
      continue;
    }
    const std::string& text = request.text;
    if (text.find("IndexID = 98") != std::string::npos ||
        text.find("'2024-01-01'") != std::string::npos) {
      order += 'A';
    } else if (text.find("IndexID = 99") != std::string::npos ||
               text.find("'2024-02-01'") != std::string::npos) {
      order += 'B';
    }
  }
  EXPECT_TRUE(order == "AAAABBBB" || order == "BBBBAAAA") << order;
}

// Another connection takes the "PhoneWork" application lock in exclusive mode with a zero wait.
// The return value 0 shows it got the lock at once.
TEST_F(PhoneBillsTest, ADownloadWaitsWhileAnotherServerWorksOnThePhonesAccountSet) {
  ScriptDownload("99", "2024-02-01", "2024-02-29");
  WriteSettings();
  StartServer();
  // Another server's phone work on the same account set, through the same SQL Server.
  sql::Connection otherServer;
  otherServer.Settings().dataSource = "127.0.0.1," + std::to_string(sqlServer_.Port());
  otherServer.Settings().initialCatalog = quor::test::kAccountSetDatabase;
  otherServer.Settings().userId = quor::test::kAccountSetUser;
  otherServer.Settings().password = quor::test::kAccountSetPassword;
  ASSERT_EQ(sql::AcquireApplicationLock(otherServer, "PhoneWork", "Exclusive",
                                        std::chrono::milliseconds(0)),
            0);
  // Counts the requests so far whose text contains `part`, whatever their kind.
  auto requestsNaming = [this](const std::string& part) {
    std::size_t count = 0;
    for (const quor::test::Request& request : sqlServer_.Requests()) {
      count += request.text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
  };
  PhoneClient phone(port_, "127.0.5.6");
  SendDownBills(phone, "99", "2024-02-01", "2024-02-29");
  // Waits until two sp_getapplock calls were seen (the other connection's and the server's), or
  // until the build's date shows up. Either way, the check below decides whether the build waited.
  while (requestsNaming("sp_getapplock") < 2 && requestsNaming("'2024-02-01'") == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(requestsNaming("'2024-02-01'"), 0u) << "the build ran while the other server worked";
  // Releasing the lock lets the waiting build go on, and the phone then gets its file.
  ASSERT_TRUE(sql::ReleaseApplicationLock(otherServer, "PhoneWork"));
  EXPECT_EQ(phone.ReadLine(), "<Success>");
  EXPECT_EQ(SqliteColumn(Received(phone.ReadToEnd(), "waited.db"),
                         "SELECT sBillNumber FROM AZ_BillDetailAll"),
            std::vector<std::string>{"XS-99"});
}

// A phone's upload: a client made on the phone and one sale with a line.
constexpr const char* kUploadRows = R"SQL(
INSERT INTO AZ_ClientInfo (_ID, SelfID, sClientCode, sClientName, bIsVendor, bIsCustomer)
  VALUES (9002, NULL, 'C-09', 'O''Brien "新"', 'N', 'Y');
INSERT INTO AZ_PersonInfo (_ID, SelfID, sPersonCode, sPersonName) VALUES (9101, '', 'P-9', '李四');
INSERT INTO AZ_StockInfo (_ID, SelfID, sStockCode, sStockName) VALUES (9201, '', 'S-9', '二号仓');
INSERT INTO AZ_OtherInfo (_ID, nFieldType, SelfID, sFieldName) VALUES (9301, 101, '', '盒');
INSERT INTO AZ_WareInfo (_ID, SelfID, sWareCode, sWareName, nWareUnit, fBuyPrice, fSalePrice,
                         fShowPrice, fMinPrice, fRetailPrice)
  VALUES (9401, '', 'W-9', '绿茶', 9301, 3.5, 5, 5.5, 4, 6);
INSERT INTO AZ_BillDetailAll (_ID, IsDownData, nDeletionFlag, nBillType, sBillNumber, nClientID,
    nPersonID, nStockID, nWareID, fUnitRate, nWareQty, fPrice, fTotal, fReceived, fDiscount,
    nDateTime, UnitNo, UnitID)
  VALUES (1, 'N', 0, 115, 'A', 9002, 9101, 9201, 9401, 1, 2, 5, 10, 0, 0, 1706745600000, 0, '');
)SQL";

// `PhoneAccountSet` serves the phone account-set calls over `accountSet_`, so stored bills can be
// inspected. The client row has a NULL SelfID and a name with both kinds of quotes.
TEST_F(PhoneBillsTest, AnUploadIsStoredOnceAndPostedWhenTransferred) {
  quor::test::PhoneAccountSet phoneAccounts(accountSet_);
  WriteSettings();
  StartServer();
  const fs::path upload = received_.Path() / "upload.db";
  fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, upload);
  RunSqlite(upload, kUploadRows);
  const std::string bytes = FileBytes(upload);

  PhoneClient phone(port_, "127.0.5.5");
  phone.SendLine("<TransferBills>");
  phone.SendBody(bytes);
  EXPECT_EQ(phone.ReadLine(), "<Success>");
  ASSERT_EQ(phoneAccounts.Bills().size(), 1u);
  EXPECT_TRUE(phoneAccounts.Bills()[0].posted);
  // The transfer created exactly one AAAAASA object; this count is checked again after the same
  // file is sent a second time.
  EXPECT_EQ(phoneAccounts.Created("AAAAASA"), 1);

  // The same file again, as after an answer the phone never got: nothing twice.
  phone.SendLine("<UploadBills>");
  phone.SendBody(bytes);
  EXPECT_EQ(phone.ReadLine(), "<Success>");
  EXPECT_EQ(phoneAccounts.Bills().size(), 1u);
  EXPECT_EQ(phoneAccounts.Created("AAAAASA"), 1);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

// The AAAAART call is held for ten minutes. Stopping the server while it waits must cancel the
// query on the wire and roll the upload back.
TEST_F(PhoneBillsTest, AStopDuringAnUploadCancelsItsQueryAndRollsItBack) {
  quor::test::PhoneAccountSet phoneAccounts(accountSet_);
  // The bill header's answer would come only after ten minutes.
  phoneAccounts.HoldCalls("AAAAART", std::chrono::minutes(10));
  WriteSettings();
  StartServer();
  const fs::path upload = received_.Path() / "upload.db";
  fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, upload);
  RunSqlite(upload, kUploadRows);
  PhoneClient phone(port_, "127.0.5.7");
  phone.SendLine("<TransferBills>");
  phone.SendBody(FileBytes(upload));
  // The server is stopped only once the upload is known to be inside the held call.
  ASSERT_TRUE(phoneAccounts.WaitUntilHeld(kPhoneWait));
  // The rollback count before the stop, so that exactly one more rollback can be required.
  const int rollbacks = phoneAccounts.Rollbacks();

  // Destroying the server object stops it. All the checks below run after it has returned.
  server_.reset();  // the server stops

  std::size_t attentions = 0;
  for (const quor::test::Request& request : sqlServer_.Requests()) {
    // An Attention request is the protocol's way to cancel a running query. At least one must have
    // been sent.
    if (request.kind == quor::test::RequestKind::Attention) ++attentions;
  }
  EXPECT_GE(attentions, 1u) << "the held query was cancelled, not waited for";
  EXPECT_EQ(phoneAccounts.Rollbacks(), rollbacks + 1);
  EXPECT_TRUE(phoneAccounts.Bills().empty());
  EXPECT_EQ(phoneAccounts.Created("AAAAASA"), 0);
  // The connection ends with no line at all, so the phone is never told that an upload which was
  // undone succeeded.
  EXPECT_EQ(phone.ReadLine(), std::nullopt) << "no <Success> for an upload that was undone";
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

// One upload holds a million bill lines while another phone sends a normal one. The big one must
// fail without storing anything, and the other must still succeed.
TEST_F(PhoneBillsTest, AMillionLineUploadFailsWholeWhileAnotherPhoneIsServed) {
  quor::test::PhoneAccountSet phoneAccounts(accountSet_);
  WriteSettings();
  StartServer();
  const fs::path huge = received_.Path() / "huge.db";
  fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, huge);
  // A recursive CTE makes rows with `_ID` 1 to 1000000. Each row has type 115 and bill number 'A'.
  RunSqlite(huge,
            "INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber) WITH RECURSIVE c(x) AS "
            "(SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000) SELECT x, 115, 'A' FROM c;");
  const fs::path upload = received_.Path() / "upload.db";
  fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, upload);
  RunSqlite(upload, kUploadRows);

  PhoneClient hostile(port_, "127.0.5.9");
  PhoneClient other(port_, "127.0.5.10");
  hostile.SendLine("<UploadBills>");
  hostile.SendBody(FileBytes(huge));
  other.SendLine("<UploadBills>");
  other.SendBody(FileBytes(upload));
  // The other phone is read first, so it gets its answer without waiting for the big upload to
  // finish.
  EXPECT_EQ(other.ReadLine(), "<Success>");
  EXPECT_EQ(hostile.ReadLine(), "<Failure>");
  ASSERT_EQ(phoneAccounts.Bills().size(), 1u) << "only the other phone's bill";
  EXPECT_EQ(phoneAccounts.Bills()[0].lines.size(), 1u);
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

// An empty body, plain text, and a bare 16-byte SQLite header each fail in turn on the same
// connection. A failure answers `<Failure>` and leaves the connection open for the next request.
TEST_F(PhoneBillsTest, UploadsThatAreNoUploadFileFailAndLeaveNothing) {
  quor::test::PhoneAccountSet phoneAccounts(accountSet_);
  WriteSettings();
  StartServer();
  PhoneClient phone(port_, "127.0.5.6");
  for (const std::string& body :
       {std::string(), std::string("not an SQLite file"), std::string("SQLite format 3\0", 16)}) {
    SCOPED_TRACE(body.size());
    phone.SendLine("<UploadBills>");
    phone.SendBody(body);
    EXPECT_EQ(phone.ReadLine(), "<Failure>");
  }
  EXPECT_TRUE(phoneAccounts.Bills().empty());
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Data/jxcdatabase.db"}));
}

}  // namespace
}  // namespace quor::mobile::testing
