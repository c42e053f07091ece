// Creating, deleting, backing up and restoring account sets through the
// module, against a SQL Server instance on the stand-in that reads and writes
// the backup and database files in a temporary program folder: the results
// for every case that matters, the statements SQL Server receives, and names
// that could change a statement refused or quoted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SessionFixture.h"
#include "platform/sql/ProcedureCache.h"
#include "remote/AccountSetAdministration.h"
#include "remote/SqlServerPaths.h"
#include "tests/support/administration/AdministrationInstance.h"
#include "tests/support/files/TempFolder.h"

namespace quor::testing {
namespace {

namespace fs = std::filesystem;
using com::Variant;

// Fixture for the single-client tests. instance_ scripts the SQL Server side of the module's
// administration calls, and the inherited folder_ serves as the program folder where the Backup
// and Data subfolders are created and checked.
class AdministrationTest : public SessionTest {
 protected:
  void SetUp() override {
    // The base setup runs first. Then the login is configured and the account-set database is
    // added, so every test starts with that database present on the instance.
    SessionTest::SetUp();
    ConfigureLogin();
    instance_.AddDatabase(test::kAccountSetDatabase);
  }

  // Every backup, template and restored data file path in these tests is built under this folder.
  // Checking a path there is how a test sees where the module read or wrote.
  fs::path Program() const { return folder_.Path(); }

  // Calls `member` with `in` and one integer out argument; its value.
  int Result(const char* member, std::vector<Variant> in) {
    // 77 is preset so that a call which never writes its out argument shows up as 77, not as a
    // code a test expects, such as 0, -1 or -2.
    OutSlot result = Out(Variant::I4(77), com::VT_I4);
    // The integer out argument always goes last, after the caller's own arguments.
    in.push_back(result.ref);
    const CallResult call = Call(member, in);
    // EXPECT rather than ASSERT, so the out value is still returned and the caller's own
    // comparison reports as well.
    EXPECT_EQ(call.hr, com::S_OK) << member << ": " << call.excepInfo.description;
    return result.value->GetI4();
  }

  // Trade "BZ" is passed first. dir names the folder under the program folder, defaulting to
  // Backup, and file is the backup's file name within it.
  int Backup(const std::string& db, const std::string& file,
             const Variant& dir = Variant("Backup")) {
    return Result("BackupDatabase", {Variant("BZ"), Variant(db), Variant(file), dir});
  }

  // caption is what the catalogue row stores for the restored set. file may be a bare name, looked
  // up in dir, or a full path that is used as it is.
  int Restore(const std::string& db, const std::string& file, const std::string& caption,
              const Variant& dir = Variant("Backup")) {
    return Result("RestoreDatabase",
                  {Variant("BZ"), Variant(db), Variant(file), Variant(caption), dir});
  }

  // user and password are checked before anything else. A wrong pair gives -222, and the trailing
  // "9.33" is passed unchanged in every test.
  int Create(const std::string& user, const std::string& password, const std::string& db,
             const std::string& caption) {
    return Result("CreateDataBase", {Variant("BZ"), Variant(user), Variant(password), Variant(db),
                                     Variant(caption), Variant("9.33")});
  }

  // Statements and procedure calls that reached SQL Server (logins aside).
  std::size_t SqlRequests() const {
    // Tests clear the server's requests and then expect zero here, which shows that a call was
    // refused before any SQL was sent. Login requests are not counted.
    std::size_t count = 0;
    for (const test::Request& request : server_.Requests()) {
      if (request.kind != test::RequestKind::Login) ++count;
    }
    return count;
  }

  // A substring match over every statement the instance recorded. This lets a test check one
  // fragment, such as a quoted path, inside a long restore or backup statement.
  bool SentContaining(const std::string& part) const {
    const std::vector<std::string> statements = instance_.Statements();
    return std::any_of(statements.begin(), statements.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }

  // Writes both templates, each carrying the logical names DataBaseBZ_Data and DataBaseBZ_Log that
  // the restore statements move. CreateChoosesTheTemplateByTheServersVersion shows which version
  // picks which file.
  void WriteTemplates() {
    fs::create_directories(Program() / "Data");
    AdministrationInstance::WriteBackupFile(Program() / "Data" / "DataBaseBZ.DB", "DataBaseBZ");
    AdministrationInstance::WriteBackupFile(Program() / "Data" / "DataBaseBZ2008.DB", "DataBaseBZ");
  }

  // Declared in the derived class, so the base's server_ is constructed before instance_ binds to
  // it. "ValtoDataBaseBZ" is the catalogue database that TwoTradesTest calls kBZ.
  AdministrationInstance instance_{server_, "ValtoDataBaseBZ"};
};

// Another client's module: its own connection, named trade and calls.
class TradeClient {
 public:
  // Each client builds its own TDataModuleServer and connects at once with its trade, so two
  // clients hold separate connections within one process.
  explicit TradeClient(const std::string& vocation)
      : module_(std::make_shared<TDataModuleServer>()) {
    // The constructor cannot fail a test, so the connect result is kept here and
    // TwoTradesTest::SetUp asserts that it is 0.
    connected_ = Result("ConnectDb", {Variant(vocation)});
  }

  int Connected() const { return connected_; }

  // Calls `member` with `in` and one integer out argument; its value, or
  // -999 when the call failed.
  int Result(const char* member, std::vector<Variant> in) {
    // The same preset 77 as the fixture's Result, so an unwritten out argument stays visible.
    OutSlot result = Out(Variant::I4(77), com::VT_I4);
    in.push_back(result.ref);
    com::DispId dispId = com::DISPID_UNKNOWN;
    // An unknown member name returns -999 without invoking anything.
    if (module_->GetIDsOfNames(member, dispId) != com::S_OK) return -999;
    // IDispatch takes its arguments last first, so the list is reversed. The out slot, appended
    // last, becomes element 0.
    const std::vector<Variant> dispatchOrder(in.rbegin(), in.rend());
    Variant value;
    com::ExcepInfo excepInfo;
    std::uint32_t argErr = 0;
    // Invoked directly on this client's own module rather than through the fixture's Call, which
    // goes to the fixture's module.
    const com::HResult hr = module_->Invoke(
        dispId, com::DISPATCH_METHOD, com::DispParams(dispatchOrder), &value, &excepInfo, &argErr);
    EXPECT_EQ(hr, com::S_OK) << member << ": " << excepInfo.description;
    // -999 sets a failed Invoke apart from every code the module itself answers with.
    return hr == com::S_OK ? result.value->GetI4() : -999;
  }

  // The catalogue id is the row number of the client's own trade catalogue. In TwoTradesTest, id 1
  // is SetBZ for the BZ client and SetCW for the CW client.
  int Delete(int id) {
    return Result("DeleteDataBase", {Variant(remote::kSilverKeeper), Variant(""), Variant::I4(id)});
  }

 private:
  std::shared_ptr<TDataModuleServer> module_;
  // -1 until ConnectDb writes its result.
  int connected_ = -1;
};

// Two trades, each with its own catalogue database holding one set under id 1. BZ's catalogue is
// kBZ with SetBZ, and CW's is kCW with SetCW.
class TwoTradesTest : public AdministrationTest {
 protected:
  void SetUp() override {
    AdministrationTest::SetUp();
    WriteTemplates();
    // CW gets only the 2008 template, which is enough for the server version scripted below.
    AdministrationInstance::WriteBackupFile(Program() / "Data" / "DataBaseCW2008.DB", "DataBaseCW");
    for (const char* name : {"SetBZ", "SetCW"}) instance_.AddDatabase(name);
    // These are the first rows of each catalogue, so both get id 1, and Delete(1) picks a
    // different set for each client.
    instance_.AddCatalogueRow(kBZ, "SetBZ", "trade BZ");
    instance_.AddCatalogueRow(kCW, "SetCW", "trade CW");
    // 10.50 reads as 10.5, which selects the 2008 templates. The create in the first test
    // therefore expects DataBaseBZ2008.DB.
    ScriptVersion("10.50.1600.1");
    // The CW client connects last, so the process-wide trade values are CW's.
    bzClient_ = std::make_unique<TradeClient>("BZ");
    cwClient_ = std::make_unique<TradeClient>("CW");
    // ASSERT inside SetUp stops the test before any body runs with an unconnected client.
    ASSERT_EQ(bz().Connected(), 0);
    ASSERT_EQ(cw().Connected(), 0);
  }

  static constexpr const char* kBZ = "ValtoDataBaseBZ";
  static constexpr const char* kCW = "ValtoDataBaseCW";
  std::unique_ptr<TradeClient> bzClient_;
  std::unique_ptr<TradeClient> cwClient_;
  // Valid only after SetUp has created both clients.
  TradeClient& bz() { return *bzClient_; }
  TradeClient& cw() { return *cwClient_; }
};

TEST_F(TwoTradesTest, EachClientDeletesCreatesAndRestoresInItsOwnTradesCatalogue) {
  // Id 1 in BZ's catalogue is SetBZ. CW's set with the same id must survive.
  EXPECT_EQ(bz().Delete(1), 0);
  EXPECT_FALSE(instance_.HasDatabase("SetBZ"));
  EXPECT_TRUE(instance_.HasDatabase("SetCW"));
  EXPECT_TRUE(instance_.CatalogueRows(kBZ).empty());
  EXPECT_EQ(instance_.CatalogueRows(kCW).size(), 1u);

  // The template and the catalogue of the client's own trade, whoever connected last.
  EXPECT_EQ(
      bz().Result("CreateDataBase", {Variant("BZ"), Variant(remote::kSilverKeeper), Variant(""),
                                     Variant("NewBZ"), Variant("b"), Variant("9.33")}),
      0);
  // The BZ template is chosen even though CW connected after BZ.
  EXPECT_TRUE(SentContaining("Restore Database [NewBZ] from disk='" +
                             (Program() / "Data" / "DataBaseBZ2008.DB").string() +
                             "' With move 'DataBaseBZ_Data'"));
  // Both backups are written, each with its own trade's logical names, so each restore must use
  // its own trade's file.
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "cw.bak", "DataBaseCW");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "bz.bak", "DataBaseBZ");
  EXPECT_EQ(cw().Result("RestoreDatabase", {Variant("CW"), Variant("NewCW"), Variant("cw.bak"),
                                            Variant("c"), Variant("Backup")}),
            0);
  EXPECT_EQ(bz().Result("RestoreDatabase", {Variant("BZ"), Variant("OtherBZ"), Variant("bz.bak"),
                                            Variant("b2"), Variant("Backup")}),
            0);
  // Ids are not reused after a delete. Row 1 was deleted, so NewBZ gets 2 and OtherBZ gets 3.
  EXPECT_EQ(instance_.CatalogueRows(kBZ),
            (std::vector<CatalogueRow>{{2, "NewBZ", "b"}, {3, "OtherBZ", "b2"}}));
  EXPECT_EQ(instance_.CatalogueRows(kCW),
            (std::vector<CatalogueRow>{{1, "SetCW", "trade CW"}, {2, "NewCW", "c"}}));
  // A CW set of the same name as a BZ one is checked against the CW catalogue only.
  EXPECT_EQ(cw().Delete(2), 0);
  EXPECT_FALSE(instance_.HasDatabase("NewCW"));
  EXPECT_TRUE(instance_.HasDatabase("NewBZ"));
}

TEST_F(TwoTradesTest, TwoTradesDeletingAtOnceNeverCallTheOthersProcedure) {
  // The BZ client's rebuilt procedure is held until the CW client's rebuild
  // arrives (or a while): nothing may slip in between the rebuild and its call.
  instance_.HoldNextRebuildFor(kBZ, std::chrono::milliseconds(1500));
  int bzResult = 77;
  int cwResult = 77;
  // Results are preset to 77, so a thread that never stored its result is caught by the checks
  // below.
  std::thread bzCall([&] { bzResult = bz().Delete(1); });
  // Both threads are joined whatever happens, so a failure here is reported, not fatal.
  EXPECT_TRUE(instance_.WaitUntilRebuildHeld(std::chrono::seconds(20)));
  std::thread cwCall([&] { cwResult = cw().Delete(1); });
  bzCall.join();
  cwCall.join();
  // Both answering 0, with both sets and both catalogue rows gone, shows that each delete ran its
  // own trade's procedure despite the overlap.
  EXPECT_EQ(bzResult, 0);
  EXPECT_EQ(cwResult, 0);
  EXPECT_FALSE(instance_.HasDatabase("SetBZ"));
  EXPECT_FALSE(instance_.HasDatabase("SetCW"));
  EXPECT_TRUE(instance_.CatalogueRows(kBZ).empty());
  EXPECT_TRUE(instance_.CatalogueRows(kCW).empty());
}

TEST_F(AdministrationTest, DeleteWithANullOrNonNumericIdAnswersMinusOneAndDropsNothing) {
  instance_.AddDatabase("Kept");
  instance_.AddCatalogueRow("Kept", "x");
  // Null, empty, non-numeric text, and text that starts with a digit but carries more. The last
  // shows that a leading number is not enough.
  const std::vector<Variant> ids = {Variant::Null(), Variant(), Variant("abc"), Variant("1; drop")};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const Variant& id = ids[i];
    EXPECT_EQ(Result("DeleteDataBase", {Variant("SilverKeeper"), Variant(""), id}), -1);
  }
  // The one catalogued set is still there after all four refusals.
  EXPECT_TRUE(instance_.HasDatabase("Kept"));
  EXPECT_EQ(instance_.CatalogueRows().size(), 1u);
}

TEST_F(AdministrationTest, ABackupIsNeverOverwrittenAndItsDeletionCountsOnce) {
  // kAccountSetDatabase is the database added in SetUp. The statement below shows it as
  // [QuorData01].
  EXPECT_EQ(Backup(test::kAccountSetDatabase, "monday.bak"), 0);
  const fs::path file = Program() / "Backup" / "monday.bak";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(SentContaining("Backup Database [QuorData01] to disk='" + file.string() + "'"));
  // The content is kept so the refused second backup can be shown to leave the file byte for byte
  // as it was.
  const std::string written = ReadText(file);

  server_.ClearRequests();
  // The same file name again gives -1 before any SQL is sent, because an existing backup file is
  // never replaced.
  EXPECT_EQ(Backup(test::kAccountSetDatabase, "monday.bak"), -1);
  EXPECT_EQ(ReadText(file), written);
  EXPECT_EQ(SqlRequests(), 0u);

  // "[#Delete#]" as the database name deletes the named backup file instead of writing one.
  // Neither this nor the repeat below sends SQL.
  EXPECT_EQ(Backup("[#Delete#]", "monday.bak"), 0);
  EXPECT_FALSE(fs::exists(file));
  // The file is already gone, so the second deletion gives -1 rather than a second success.
  EXPECT_EQ(Backup("[#Delete#]", "monday.bak"), -1);
  EXPECT_EQ(SqlRequests(), 0u);
}

TEST_F(AdministrationTest, ABackupOfAMissingDatabaseOrWithoutNamesFails) {
  // An unknown database gives -1 and leaves no file behind.
  EXPECT_EQ(Backup("NoSuchSet", "x.bak"), -1);
  EXPECT_FALSE(fs::exists(Program() / "Backup" / "x.bak"));
  // Names made only of spaces count as missing. This holds for the database and for the file.
  EXPECT_EQ(Backup(" ", "x.bak"), -1);
  EXPECT_EQ(Backup(test::kAccountSetDatabase, "  "), -1);
}

TEST_F(AdministrationTest, TheBackupFolderKeepsTheLetterCaseFoundOnDisk) {
  // A lower-case backup folder already exists. On a case-sensitive file system, asking for BACKUP
  // must reuse it rather than create a second folder.
  fs::create_directories(Program() / "backup");
  EXPECT_EQ(Backup(test::kAccountSetDatabase, "a.bak", Variant("BACKUP")), 0);
  EXPECT_TRUE(fs::is_regular_file(Program() / "backup" / "a.bak"));
  EXPECT_FALSE(fs::exists(Program() / "Backup"));
}

TEST_F(AdministrationTest, RestoreTakesABareNameFromTheBackupFolderAndAFullPathAsItIs) {
  fs::create_directories(Program() / "Backup");
  fs::create_directories(Program() / "Archive");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "bare.bak", "DataBaseBZ");
  AdministrationInstance::WriteBackupFile(Program() / "Archive" / "full.bak", "DataBaseBZ");
  // Written with backslashes as a Windows client would send it. The statement below still shows
  // the native path, so the path was converted.
  std::string full = (Program() / "Archive" / "full.bak").string();
  std::replace(full.begin(), full.end(), '/', '\\');

  EXPECT_EQ(Restore("SetOne", "bare.bak", "总公司"), 0);
  // The logical files of the backup, DataBaseBZ_Data and DataBaseBZ_Log, are moved to <set>.mdf
  // and <set>.ldf in the program's Data folder.
  EXPECT_TRUE(SentContaining(
      " Restore Database [SetOne] from disk='" + (Program() / "Backup" / "bare.bak").string() +
      "' With move 'DataBaseBZ_Data' to '" + (Program() / "Data" / "SetOne.mdf").string() +
      "', move 'DataBaseBZ_Log' to '" + (Program() / "Data" / "SetOne.ldf").string() + "'"));
  EXPECT_EQ(Restore("SetTwo", full, "分店"), 0);
  EXPECT_TRUE(SentContaining("from disk='" + (Program() / "Archive" / "full.bak").string() + "'"));
  EXPECT_TRUE(fs::is_regular_file(Program() / "Data" / "SetTwo.mdf"));
  // Rows are numbered in order of restore and keep their captions exactly as given, non-ASCII text
  // included.
  EXPECT_EQ(instance_.CatalogueRows(),
            (std::vector<CatalogueRow>{{1, "SetOne", "总公司"}, {2, "SetTwo", "分店"}}));

  // Catalogued already: -2, before any restore is tried.
  EXPECT_EQ(Restore("setone", "bare.bak", "again"), -2);
  // No such backup: -1 without asking SQL Server.
  server_.ClearRequests();
  // A missing backup file is found on disk before anything is sent.
  EXPECT_EQ(Restore("SetThree", "missing.bak", "x"), -1);
  EXPECT_EQ(SqlRequests(), 0u);
}

TEST_F(AdministrationTest, AnOfflineSetIsRestoredWithoutACatalogueRow) {
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "b.bak", "DataBaseBZ");
  // The set named ShopOffline is restored but gets no catalogue row and no insert statement.
  EXPECT_EQ(Restore("ShopOffline", "b.bak", "门店"), 0);
  EXPECT_TRUE(instance_.HasDatabase("ShopOffline"));
  EXPECT_TRUE(instance_.CatalogueRows().empty());
  EXPECT_FALSE(SentContaining("insert into"));
}

TEST_F(AdministrationTest, AFailedCatalogueInsertReportsMinusOneAndDropsNothing) {
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "b.bak", "DataBaseBZ");
  // The catalogue insert is made to fail, so the restore itself succeeds and only the row is
  // missing.
  instance_.FailCatalogueInsert(true);
  EXPECT_EQ(Restore("Orphan", "b.bak", "x"), -1);
  // The call answers -1, yet the restored database and its data file stay, and no DROP is sent to
  // undo them.
  EXPECT_TRUE(instance_.HasDatabase("Orphan"));
  EXPECT_TRUE(fs::is_regular_file(Program() / "Data" / "Orphan.mdf"));
  EXPECT_FALSE(SentContaining("DROP"));
}

TEST_F(AdministrationTest, ARestoreForgetsTheParameterListsRememberedForThatDatabase) {
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "b.bak", "DataBaseBZ");
  sql::ProcedureCache& cache = sql::ProcedureCache::Shared();
  const std::string server = module_->ADOConnection1().Settings().dataSource;
  // Cache keys combine server, database and procedure, so the two keys differ only in the
  // database, Fresh or Other.
  const std::string key = sql::ProcedureCache::KeyOf(server, "Fresh", "AAAAASN;1");
  const std::string other = sql::ProcedureCache::KeyOf(server, "Other", "AAAAASN;1");
  sql::Parameters declaration;
  declaration.Add(sql::Parameter("@RETURN_VALUE", sql::ParamDirection::kReturnValue));
  // Any declaration will do. Only whether the key is still present is checked.
  cache.Store(key, declaration);
  cache.Store(other, declaration);
  EXPECT_EQ(Restore("Fresh", "b.bak", "x"), 0);
  // Restoring Fresh removes that database's entry and leaves Other's, so a restored set is never
  // called with parameter lists remembered from before.
  EXPECT_FALSE(cache.Find(key).has_value());
  EXPECT_TRUE(cache.Find(other).has_value());
}

TEST_F(AdministrationTest, CreateChoosesTheTemplateByTheServersVersion) {
  WriteTemplates();
  struct Case {
    const char* version;
    const char* templateFile;
  };
  int index = 0;
  // 10.50 and 16.0 take the 2008 template, while 10.0 and 9.00 take the older one. The cut
  // therefore lies above 10.0 and at or below 10.5.
  for (const Case& c : std::vector<Case>{{"10.50.1600.1", "DataBaseBZ2008.DB"},
                                         {"16.0.4135.4", "DataBaseBZ2008.DB"},
                                         {"10.0.1600.22", "DataBaseBZ.DB"},
                                         {"9.00.5000.00", "DataBaseBZ.DB"}}) {
    SCOPED_TRACE(c.version);
    instance_.SetProductVersion(c.version);
    // Each case uses a fresh name, NewSet1 to NewSet4, because a name already catalogued is
    // refused.
    const std::string name = "NewSet" + std::to_string(++index);
    EXPECT_EQ(Create(test::kAccountSetUser, test::kAccountSetPassword, name, "新账套"), 0);
    EXPECT_TRUE(SentContaining(" Restore Database [" + name + "] from disk='" +
                               (Program() / "Data" / c.templateFile).string() + "'"));
    EXPECT_TRUE(instance_.HasDatabase(name));
  }
  // One catalogue row for each of the four creates.
  EXPECT_EQ(instance_.CatalogueRows().size(), 4u);
  // NewSet1 is catalogued by the first case, so a create with that name gives -2.
  EXPECT_EQ(Create("SilverKeeper", "anything", "NewSet1", "x"), -2);
}

TEST(ProductVersion, TheFirstFiveCharactersReadAsMajorVersionAndItsFraction) {
  struct Case {
    const char* text;
    double number;
  };
  // "10.50.1600.1" is cut to "10.50" and reads 10.5. Text without a leading number, including
  // ".50", reads 0 rather than failing.
  for (const Case& c : std::vector<Case>{{"10.50", 10.5},
                                         {"10.0.", 10},
                                         {"9.00.", 9},
                                         {"11.0.", 11},
                                         {"16.0.", 16},
                                         {"", 0},
                                         {"abc", 0},
                                         {".50", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(remote::ProductVersionNumber(c.text), c.number);
  }
}

TEST_F(AdministrationTest, CreateAndDeleteRefuseAWrongAdministratorWithoutAnyStatement) {
  WriteTemplates();
  instance_.AddCatalogueRow("Victim", "x");
  server_.ClearRequests();
  // A wrong password or a wrong user both give -222 from Create, while Delete with a wrong pair
  // gives -2. None of them sends a statement.
  EXPECT_EQ(Create(test::kAccountSetUser, "wrong", "NewSet", "x"), -222);
  EXPECT_EQ(Create("someone", test::kAccountSetPassword, "NewSet", "x"), -222);
  EXPECT_EQ(Result("DeleteDataBase", {Variant("sa"), Variant("wrong"), Variant::I4(1)}), -2);
  EXPECT_EQ(SqlRequests(), 0u);
  // The catalogued row is untouched by the refused delete.
  EXPECT_EQ(instance_.CatalogueRows().size(), 1u);
}

TEST_F(AdministrationTest, DeleteDropsACataloguedSetAndAnUnknownIdGivesMinusOne) {
  instance_.AddDatabase("Gone");
  instance_.AddCatalogueRow("Gone", "x");
  // SilverKeeper with an empty password is accepted here. The drop goes through the procedure
  // P_DeleteDataBase.
  EXPECT_EQ(Result("DeleteDataBase", {Variant("SilverKeeper"), Variant(""), Variant::I4(1)}), 0);
  EXPECT_FALSE(instance_.HasDatabase("Gone"));
  EXPECT_TRUE(instance_.CatalogueRows().empty());
  EXPECT_TRUE(SentContaining("P_DeleteDataBase"));
  // A valid administrator with an id missing from the catalogue gives -1.
  EXPECT_EQ(Result("DeleteDataBase", {Variant(test::kAccountSetUser),
                                      Variant(test::kAccountSetPassword), Variant::I4(9)}),
            -1);
}

TEST_F(AdministrationTest, HostileNamesNeverReachAStatement) {
  WriteTemplates();
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "b.bak", "DataBaseBZ");
  // Quote and bracket breakouts, separators, a path, a leading digit, 51 characters, an embedded
  // NUL and a non-ASCII byte. Each must be refused by backup, restore and create.
  const std::vector<std::string> names = {"x'; DROP DATABASE master --",
                                          "x]; DROP DATABASE master --",
                                          "a;b",
                                          "a b",
                                          "a/b",
                                          "..",
                                          "1abc",
                                          std::string(51, 'n'),
                                          std::string("a\0b", 3),
                                          "\xff"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    server_.ClearRequests();
    EXPECT_EQ(Backup(name, "n.bak"), -1);
    EXPECT_EQ(Restore(name, "b.bak", "caption"), -1);
    EXPECT_EQ(Create("SilverKeeper", "", name, "caption"), -1);
    // All three refusals happen before any statement reaches the server.
    EXPECT_EQ(SqlRequests(), 0u);
  }
  // Bare names that climb out of the folder, are rooted, name a drive, or climb out through a
  // subfolder are all refused.
  for (const char* file : {"..\\n.bak", "\\etc\\n.bak", "C:\\n.bak", "sub\\..\\..\\n.bak"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Backup(test::kAccountSetDatabase, file), -1);
    EXPECT_EQ(Restore("Safe", file, "x"), -1);
  }
  // Backup folder arguments that leave the program folder or name another drive are refused too.
  for (const char* dir : {"..", "..\\..\\tmp", "\\etc", "D:\\Backup"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(Backup(test::kAccountSetDatabase, "n.bak", Variant(dir)), -1);
    EXPECT_EQ(Restore("Safe", "b.bak", "x", Variant(dir)), -1);
  }
  // A caption of 51 characters fails the restore, and the set Safe is never created by any of the
  // refused calls.
  EXPECT_EQ(Restore("Safe", "b.bak", std::string(51, 'c')), -1);
  EXPECT_FALSE(instance_.HasDatabase("Safe"));
  // Nothing was written beside the program folder by any of the climbing paths.
  EXPECT_EQ(fs::exists(Program().parent_path() / "n.bak"), false);
}

TEST_F(AdministrationTest, QuotesInCaptionsArriveDoubledAndAreStoredAsTyped) {
  fs::create_directories(Program() / "Backup");
  AdministrationInstance::WriteBackupFile(Program() / "Backup" / "b.bak", "DataBaseBZ");
  EXPECT_EQ(Restore("Quoted", "b.bak", "O'Brien's; --"), 0);
  // The statement carries each quote doubled inside the string literal, while the stored caption
  // keeps the text exactly as typed.
  EXPECT_TRUE(SentContaining("values('Quoted','O''Brien''s; --')"));
  EXPECT_EQ(instance_.CatalogueRows().back().caption, "O'Brien's; --");
}

TEST_F(AdministrationTest, SqlServerSeesTheProgramFolderUnderTheConfiguredPath) {
  // Paths sent to SQL Server are rebuilt under this folder, taking its separators: forward slashes
  // here and backslashes for D:\Quor. The backup results are not checked, only the text sent.
  WriteConfig(remote::kSqlServerProgramFolderKey, "/var/opt/mssql/quor/");
  Backup(test::kAccountSetDatabase, "mapped.bak");
  EXPECT_TRUE(SentContaining("to disk='/var/opt/mssql/quor/Backup/mapped.bak'"));
  WriteConfig(remote::kSqlServerProgramFolderKey, "D:\\Quor");
  Backup(test::kAccountSetDatabase, "mapped2.bak");
  EXPECT_TRUE(SentContaining("to disk='D:\\Quor\\Backup\\mapped2.bak'"));
}

TEST_F(AdministrationTest, AConfiguredBackupFolderTakesTheBackupsWhateverTheClientsFolder) {
  TempFolder elsewhere;
  // With a backup folder configured, the "Backup" argument is overridden. Backups are written
  // there, and restores by bare name are read from there.
  WriteConfig(configkey::kDataBackupPath, (elsewhere.Path() / "dumps").string());
  EXPECT_EQ(Backup(test::kAccountSetDatabase, "a.bak", Variant("Backup")), 0);
  EXPECT_TRUE(fs::is_regular_file(elsewhere.Path() / "dumps" / "a.bak"));
  EXPECT_EQ(Restore("FromDumps", "a.bak", "x"), 0);
  // The program's own Backup folder is never created.
  EXPECT_FALSE(fs::exists(Program() / "Backup"));
}

TEST_F(AdministrationTest, SystemDataClearSendsItsSwitchesToTheClearingProcedure) {
  accountSet_.Declare({"AAAABAN",
                       {test::Param("@OperatorID", test::SqlType::VarChar, 20),
                        test::Param("@CompanyID", test::SqlType::VarChar, 20),
                        test::Param("@lBeginPeriod", test::SqlType::Int),
                        test::Param("@iBillDetailDraft", test::SqlType::Int),
                        test::Param("@lBasicinfo", test::SqlType::Int),
                        test::Param("@lOrderBill", test::SqlType::Int),
                        test::Param("@lVipCard", test::SqlType::Int)}},
                      [](const test::ProcedureCall&) {
                        test::Reply reply;
                        reply.returnStatus = 3;
                        return reply;
                      });
  EXPECT_EQ(
      Result("SystemDataClear", {Variant("00001"), Variant("00002"), Variant::I4(1), Variant::I4(2),
                                 Variant::I4(3), Variant::I4(4), Variant::I4(5)}),
      3);
  // Each switch reaches its own parameter in declaration order: operator, company, then the five
  // switches 1 to 5.
  const test::ProcedureCall call = accountSet_.LastCall("AAAABAN");
  EXPECT_EQ(test::TextOf(call["@OperatorID"]), "00001");
  EXPECT_EQ(test::TextOf(call["@CompanyID"]), "00002");
  EXPECT_EQ(call["@lBeginPeriod"].AsInt(), 1);
  EXPECT_EQ(call["@iBillDetailDraft"].AsInt(), 2);
  EXPECT_EQ(call["@lBasicinfo"].AsInt(), 3);
  EXPECT_EQ(call["@lOrderBill"].AsInt(), 4);
  EXPECT_EQ(call["@lVipCard"].AsInt(), 5);
}

TEST_F(AdministrationTest, GetDataBaseCountsTheDatabasesOfThatName) {
  EXPECT_EQ(Result("GetDataBase", {Variant(test::kAccountSetDatabase)}), 1);
  EXPECT_EQ(Result("GetDataBase", {Variant("NoSuchSet")}), 0);
  // A quote in the name is doubled in the lookup, so the injected condition matches nothing and
  // the count is 0.
  EXPECT_EQ(Result("GetDataBase", {Variant("x' or '1'='1")}), 0);
  EXPECT_TRUE(SentContaining("where [Name]='x'' or ''1''=''1'"));
}

TEST_F(AdministrationTest, PhonesFindTheirAccountSetOnlyWhileTheSwitchIsOn) {
  instance_.AddPhone("13912345678", "QuorData01", "张三");
  // A row whose phone is itself the injection text. Only a literal lookup of exactly that text may
  // find it.
  instance_.AddPhone("1' or '1'='1", "Wrong", "Wrong");
  const auto ask = [this](const std::string& phone) {
    // The out slots are preset to 7 and "stale", so each answer shows that the call overwrote all
    // three.
    OutSlot on = Out(Variant::I4(7), com::VT_I4);
    OutSlot data = Out(Variant("stale"), com::VT_BSTR);
    OutSlot user = Out(Variant("stale"), com::VT_BSTR);
    const CallResult call =
        Call("GetPhoneToDataBase", {Variant(phone), on.ref, data.ref, user.ref});
    EXPECT_EQ(call.hr, com::S_OK) << call.excepInfo.description;
    return std::vector<std::string>{std::to_string(on.value->GetI4()), data.value->GetString(),
                                    user.value->GetString()};
  };
  // With the switch off, the answer is 0 with empty names, even for a known phone.
  EXPECT_EQ(ask("13912345678"), (std::vector<std::string>{"0", "", ""}));
  WriteConfig(configkey::kUsePhoneToDataBase, "True");
  EXPECT_EQ(ask("13912345678"), (std::vector<std::string>{"1", "QuorData01", "张三"}));
  // With the switch on, an unknown phone still answers 1 but with empty names.
  EXPECT_EQ(ask("13800000000"), (std::vector<std::string>{"1", "", ""}));
  EXPECT_EQ(ask("1' or '1'='1"), (std::vector<std::string>{"1", "Wrong", "Wrong"}));
  EXPECT_TRUE(SentContaining("where [TelePhone]='1'' or ''1''=''1'"));
}

TEST_F(AdministrationTest, GetMobileDataBaseReportsTheSwitchAndTheName) {
  const auto ask = [this] {
    OutSlot on = Out(Variant::I4(7), com::VT_I4);
    OutSlot name = Out(Variant("stale"), com::VT_BSTR);
    const CallResult call = Call("GetMobileDataBase", {on.ref, name.ref});
    EXPECT_EQ(call.hr, com::S_OK) << call.excepInfo.description;
    return std::make_pair(on.value->GetI4(), name.value->GetString());
  };
  // Both settings unset: 0 and an empty name over the preset values.
  EXPECT_EQ(ask(), std::make_pair(0, std::string()));
  WriteConfig(configkey::kUseMobileDataBase, "True");
  WriteConfig(configkey::kMobileDataBase, "QuorData01");
  EXPECT_EQ(ask(), std::make_pair(1, std::string("QuorData01")));
}

}  // namespace
}  // namespace quor::testing
