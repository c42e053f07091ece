// The catalogue batches against the SQL Server stand-in through the real
// driver: the stand-in keeps a small master database (CatalogueInstance) that
// answers the batches' existence tests and changes as their CREATE, ALTER,
// INSERT and DROP say, so a batch that does the wrong thing shows in the state.
#include "ServerPublic/MasterCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/SqlNames.h"
#include "platform/sql/Connection.h"
#include "platform/sql/SqlError.h"
#include "tests/support/catalogue/CatalogueInstance.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace quor {
namespace {

using testing::CatalogueInstance;
using testing::TempFolder;
using Value = test::Value;

// The batches as they must reach SQL Server, written out in full.

std::string CreateCatalogTable(const std::string& t) {
  // The existence test returns from the batch when the user table is already there, so the create
  // batch can be sent on every run. Its column list is the full current layout, which the upgrade
  // batches reach from older layouts.
  return " if exists (select * from sysobjects where id = object_id(N'[dbo].[" + t +
         "]')\r\n"
         " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  Return else \r\n"
         " begin \r\n"
         "   CREATE TABLE [dbo].[" +
         t +
         "] (\r\n"
         "    [ID] [int] IDENTITY (1, 1) NOT NULL,\r\n"
         "    [DBName] [varchar] (50) NULL,\r\n"
         "    [DBCaption] [varchar] (50) NULL,\r\n"
         "    [SetHide] [int] NULL,\r\n"
         "    [ShortcutKey] [varchar] (50) NULL,\r\n"
         "    [VirtualDir] [varchar] (50) NULL,\r\n"
         "    [CompanyCDB] [varchar] (100) NOT NULL DEFAULT (''),\r\n"
         "    [CompanyCID] [int] NOT NULL DEFAULT (0),\r\n"
         "    [CompanyKey] [varchar] (100) NOT NULL DEFAULT (''),\r\n"
         "    [AutoSynchro] [int] NOT NULL DEFAULT (0),\r\n"
         "    [CreateTime] [datetime] NOT NULL DEFAULT (GetDate()),\r\n"
         "    [Resouce] [varchar] (100) NOT NULL DEFAULT ('')\r\n"
         "   ) ON [PRIMARY]\r\n"
         " end ";
}

const std::string kCreateLoginUser =
    " if exists (select * from sysobjects where id = object_id(N'[dbo].[QuorLoginUser]')\r\n"
    " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  Return else \r\n"
    " begin \r\n"
    "   CREATE TABLE [dbo].[QuorLoginUser] (\r\n"
    "    [TelePhone] [varchar] (50) NULL,\r\n"
    "    [DataName] [varchar] (50) NULL,\r\n"
    "    [UserName] [varchar] (50) NULL\r\n"
    "   ) ON [PRIMARY]\r\n"
    " end ";

// The primary key is added inside the same begin and end, so it is only added when the table is
// created and never twice.
const std::string kCreateUploadQueue =
    " if exists (select * from sysobjects where id = object_id(N'[dbo].[UploadAppServer]')\r\n"
    " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  Return else \r\n"
    " begin \r\n"
    "   CREATE TABLE [dbo].[UploadAppServer] (\r\n"
    "    [IndexID] [int] IDENTITY (1, 1) NOT NULL,\r\n"
    "    [DataBase] [varchar] (50) NOT NULL DEFAULT (''),\r\n"
    "    [Vocation] [varchar] (50) NOT NULL DEFAULT (''),\r\n"
    "    [DataMode] [varchar] (10) NOT NULL DEFAULT (''),\r\n"
    "    [BillID] [int] NOT NULL DEFAULT (0),\r\n"
    "    [BillType] [int] NOT NULL DEFAULT (0),\r\n"
    "    [BasicDB] [varchar] (50) NOT NULL DEFAULT (''),\r\n"
    "    [SelfID] [varchar] (25) NOT NULL DEFAULT ('')\r\n"
    "   ) ON [PRIMARY]\r\n"
    "   ALTER TABLE [dbo].[UploadAppServer] WITH NOCHECK ADD CONSTRAINT [PK_UploadAppServer] "
    "PRIMARY KEY CLUSTERED ([IndexID]) ON [PRIMARY]\r\n"
    " end ";

// Sends ALTER only when no column named `column` exists on the master table, and `added` may hold
// more than that one column. The CompanyCID step, for example, also adds CompanyCDB, so a table
// that has CompanyCDB but lacks CompanyCID fails on the duplicate.
std::string Upgrade(const std::string& t, const std::string& column, const std::string& added) {
  return " if Not exists(SELECT * FROM [Master].[dbo].SysObjects Tab inner join  "
         "[Master].[dbo].SysColumns Col ON Tab.id = Col.id And Tab.xtype = 'U'  Where "
         "Tab.ID=object_id('[Master].[dbo]." +
         t + "') And Col.Name In ('" + column + "'))\r\n ALTER TABLE [Master].[dbo]." + t +
         " ADD " + added;
}

// Copies the five shared columns into the catalogue and then drops the old table. ID takes new
// identity values and the newer columns take their defaults. When the old table is absent, nothing
// happens.
std::string Migration(const std::string& t, const std::string& o) {
  return " if exists (select * from sysobjects where id = object_id(N'[dbo].[" + o +
         "]')\r\n"
         " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  \r\n"
         " begin \r\n"
         "    INSERT INTO " +
         t +
         " (DBName, DBCaption, SetHide, ShortcutKey, VirtualDir)  \r\n"
         "    SELECT DBName, DBCaption, SetHide, ShortcutKey, VirtualDir FROM " +
         o +
         "\r\n"
         "    drop table [dbo].[" +
         o +
         "]     \r\n"
         " end ";
}

// Its result decides whether kCreateQueryProcedure is sent at all.
const std::string kQueryProcedureExists =
    " select * from sysobjects where id = object_id(N'[dbo].[P_QueryDataBase]') and "
    "OBJECTPROPERTY(id, N'IsProcedure') = 1";

// Lines joined with CR alone.
const std::string kCreateQueryProcedure =
    " CREATE PROCEDURE P_QueryDataBase ( @DbName \tVARCHAR(3000) ) \r"
    " AS                               \r"
    " set nocount off                  \r"
    " DECLARE @SQL\tVARCHAR(8000)      \r"
    " SET @SQL='SELECT * FROM '+@DbName\r"
    " EXEC(@SQL)                       \r"
    " return 0                         ";

// Drops whatever procedure of that name exists, so the create that follows never meets an older
// body.
const std::string kDropDeleteProcedure =
    " if exists (select * from sysobjects where id = object_id(N'[dbo].[P_DeleteDataBase]')\r\n"
    "   and OBJECTPROPERTY(id, N'IsProcedure') = 1) drop procedure [dbo].[P_DeleteDataBase]";

// The catalogue's table name is compiled into the body, so the procedure must be rebuilt when that
// name changes. It returns -1 when no row has the ID or when DROP DATABASE fails, and it deletes
// the catalogue row only after the drop succeeds.
std::string CreateDeleteProcedure(const std::string& t) {
  return " CREATE  PROCEDURE P_DeleteDataBase \r"
         " (\t@ID int )AS                      \r"
         " set nocount on                     \r"
         " Declare @DBName VARCHAR(150)     \r"
         " Declare @EXECSQL VARCHAR(150)      \r"
         " Select @DBName=DBName From " +
         t +
         " where [ID]=@Id \r"
         " if @@RowCount<1 Return -1          \r"
         " SELECT @EXECSQL=' DROP DATABASE ' + @DBName \r"
         " EXEC (@EXECSQL)                    \r"
         " IF @@ERROR <> 0 Return -1          \r"
         " delete from " +
         t +
         " where [ID]=@Id \r"
         " Return 0                           ";
}

// Every batch of EnsureMasterCatalogue in order; the last one only runs when
// P_QueryDataBase is missing.
std::vector<std::string> EnsureBatches(const std::string& t, const std::string& o) {
  // There are eleven batches, at indexes 0 to 10: the catalogue, the logins, the queue, five
  // upgrade steps (3 to 7), the migration (8), the procedure query (9) and the procedure create
  // (10).
  return {
      CreateCatalogTable(t),
      kCreateLoginUser,
      kCreateUploadQueue,
      Upgrade(t, "ShortcutKey", "[ShortcutKey] [varchar] (50) NULL"),
      Upgrade(t, "VirtualDir", "[VirtualDir] [varchar] (50) NULL"),
      Upgrade(t, "CompanyCID",
              "[CompanyCDB] [varchar] (100) NOT NULL DEFAULT (''), [CompanyCID] [int] NOT NULL "
              "DEFAULT (0), [CompanyKey] [varchar] (100) NOT NULL DEFAULT (''), [AutoSynchro] "
              "[int] NOT NULL DEFAULT (0)"),
      Upgrade(t, "CompanyCDB", "[CompanyCDB] [varchar] (100) NOT NULL DEFAULT ('')"),
      Upgrade(t, "CreateTime",
              "[CreateTime] [datetime] NOT NULL DEFAULT (GetDate()), [Resouce] [varchar] (100) "
              "NOT NULL DEFAULT ('')"),
      Migration(t, o),
      kQueryProcedureExists,
      kCreateQueryProcedure,
  };
}

// A prefix of the expected batches, for runs that stop at a failure or skip the final create.
// count must not exceed the size of the list.
std::vector<std::string> FirstOf(const std::vector<std::string>& batches, std::size_t count) {
  return {batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The create batch's column order, which is also the order the upgrade steps append in, so an
// upgraded table compares equal.
const std::vector<std::string> kFullCatalogColumns = {
    "ID",         "DBName",     "DBCaption",  "SetHide",     "ShortcutKey", "VirtualDir",
    "CompanyCDB", "CompanyCID", "CompanyKey", "AutoSynchro", "CreateTime",  "Resouce"};

// A stand-in holding a CatalogueInstance that answers the batches for one
// trade code, and a module-like connection to it on master.
class Rig {
 public:
  // The names come from the trade code; "BZ", for example, gives ValtoDataBaseBZ and
  // QuorDataBaseBZ. ClearRequests runs after Open, so requests made while opening do not show up
  // in Batches.
  explicit Rig(const std::string& code = "BZ")
      : table_("ValtoDataBase" + code), oldTable_("QuorDataBase" + code) {
    server.AddLogin("sa", "secret");
    instance.Serve(server, EnsureBatches(table_, oldTable_));
    instance.Serve(server, {kDropDeleteProcedure, CreateDeleteProcedure(table_)});
    connection.Open();
    server.ClearRequests();
  }

  const std::string& Table() const { return table_; }
  const std::string& OldTable() const { return oldTable_; }

  // The batches the stand-in received, in order; each must have run on master.
  std::vector<std::string> Batches() const {
    std::vector<std::string> texts;
    for (const auto& request : server.Requests()) {
      // Only batch requests are collected, and each one is checked to have run with master as the
      // current database.
      if (request.kind != test::RequestKind::Batch) continue;
      EXPECT_EQ(request.database, "master");
      texts.push_back(request.text);
    }
    return texts;
  }

  test::SqlServerStandIn server;
  CatalogueInstance instance;
  // Declared after server because members are initialised in declaration order, and this
  // initialiser reads server.Port().
  sql::Connection connection{ConnectionRecipe(
      SqlLogin{"127.0.0.1," + std::to_string(server.Port()), false, "sa", "secret"}, "master", 5)};
  // The single statement passed to every catalogue function under test.
  sql::Statement statement{connection, "CreateGetZt"};

 private:
  std::string table_;
  std::string oldTable_;
};

class MasterCatalogueTest : public ::testing::Test {
 protected:
  // Points the config file into the temporary folder and drops any cached settings, so no test
  // sees another test's settings. TearDown undoes both.
  void SetUp() override {
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    ResetConfigCacheForTests();
  }
  void TearDown() override {
    SetConfigFilePath({});
    ResetConfigCacheForTests();
  }

  TempFolder folder_;
};

// On an empty instance, all eleven batches are sent and every object is created. The second run
// sends ten: the query finds P_QueryDataBase, so its create is skipped. An unchanged Describe
// shows that the other batches altered nothing.
TEST_F(MasterCatalogueTest,
       EmptyInstanceGetsTheTablesAndListingProcedureAndASecondRunChangesNothing) {
  Rig rig;
  EnsureMasterCatalogue(rig.statement, rig.Table());

  const auto all = EnsureBatches(rig.Table(), rig.OldTable());
  EXPECT_EQ(rig.Batches(), all);
  const auto catalog = rig.instance.FindTable("ValtoDataBaseBZ");
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->columns, kFullCatalogColumns);
  EXPECT_TRUE(catalog->constraints.empty()) << "the catalogue has no primary key";
  const auto logins = rig.instance.FindTable("QuorLoginUser");
  ASSERT_TRUE(logins.has_value());
  EXPECT_EQ(logins->columns, (std::vector<std::string>{"TelePhone", "DataName", "UserName"}));
  const auto queue = rig.instance.FindTable("UploadAppServer");
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(queue->columns, (std::vector<std::string>{"IndexID", "DataBase", "Vocation", "DataMode",
                                                      "BillID", "BillType", "BasicDB", "SelfID"}));
  EXPECT_EQ(queue->constraints,
            (std::vector<std::string>{"PK_UploadAppServer PRIMARY KEY CLUSTERED (IndexID)"}));
  EXPECT_EQ(rig.instance.ProcedureText("P_QueryDataBase"), kCreateQueryProcedure);
  EXPECT_EQ(rig.instance.ProcedureText("P_QueryDataBase")->find('\n'), std::string::npos)
      << "the procedure's lines are joined with CR alone";

  const std::string before = rig.instance.Describe();
  rig.server.ClearRequests();
  EnsureMasterCatalogue(rig.statement, rig.Table());
  EXPECT_EQ(rig.instance.Describe(), before);
  EXPECT_EQ(rig.Batches(), FirstOf(all, all.size() - 1)) << "the procedure exists already";
}

// The same create batch is sent twice. The second time it returns early, so one table remains,
// keyed by database, cloud table and cloud ID.
TEST_F(MasterCatalogueTest, TheCloudLinkTableIsCreatedOnceKeyedByAccountSetTableAndCloudId) {
  Rig rig;
  const std::string create =
      " if exists (select * from sysobjects where id = object_id(N'[dbo].[CloudDownloadLink]')\r\n"
      " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  Return else \r\n"
      " begin \r\n"
      "   CREATE TABLE [dbo].[CloudDownloadLink] (\r\n"
      "    [DataBase] [varchar] (50) NOT NULL DEFAULT (''),\r\n"
      "    [CloudTable] [varchar] (50) NOT NULL DEFAULT (''),\r\n"
      "    [CloudID] [varchar] (100) NOT NULL DEFAULT (''),\r\n"
      "    [LocalID] [varchar] (25) NOT NULL DEFAULT (''),\r\n"
      "    [BillType] [int] NOT NULL DEFAULT (0),\r\n"
      "    [PostBill] [int] NOT NULL DEFAULT (0),\r\n"
      "    [LinkState] [int] NOT NULL DEFAULT (0)\r\n"
      "   ) ON [PRIMARY]\r\n"
      "   ALTER TABLE [dbo].[CloudDownloadLink] WITH NOCHECK ADD CONSTRAINT "
      "[PK_CloudDownloadLink] PRIMARY KEY CLUSTERED ([DataBase], [CloudTable], [CloudID]) ON "
      "[PRIMARY]\r\n"
      " end ";
  rig.instance.Serve(rig.server, {create});
  EnsureCloudLinkTable(rig.statement);
  EnsureCloudLinkTable(rig.statement);
  EXPECT_EQ(rig.Batches(), (std::vector<std::string>{create, create}));
  const auto links = rig.instance.FindTable("CloudDownloadLink");
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->columns,
            (std::vector<std::string>{"DataBase", "CloudTable", "CloudID", "LocalID", "BillType",
                                      "PostBill", "LinkState"}));
  EXPECT_EQ(links->constraints,
            (std::vector<std::string>{
                "PK_CloudDownloadLink PRIMARY KEY CLUSTERED (DataBase, CloudTable, CloudID)"}));
}

// Each case seeds two rows in an older layout. Every layout that upgrades cleanly sends all eleven
// batches, because P_QueryDataBase does not exist yet.
TEST_F(MasterCatalogueTest, OlderCatalogueLayoutsGainTheMissingColumnsInOrder) {
  const std::vector<std::string> oldest = {"ID", "DBName", "DBCaption", "SetHide"};
  const std::vector<std::string> withDirectory = {"ID",      "DBName",      "DBCaption",
                                                  "SetHide", "ShortcutKey", "VirtualDir"};
  std::vector<std::string> withCloud = withDirectory;
  withCloud.insert(withCloud.end(), {"CompanyCDB", "CompanyCID", "CompanyKey", "AutoSynchro"});
  std::vector<std::string> halfCloud = withDirectory;
  halfCloud.push_back("CompanyCDB");

  const struct {
    const char* name;
    std::vector<std::string> columns;
    int expectedError;  // 0: every column ends up present in order
    std::size_t batchesSent;
  } cases[] = {
      {"oldest layout", oldest, 0, 11},
      {"with shortcut and web directory", withDirectory, 0, 11},
      {"with the cloud columns", withCloud, 0, 11},
      {"complete", kFullCatalogColumns, 0, 11},
      // Step three adds CompanyCDB again and fails; nothing after it runs.
      {"CompanyCDB without CompanyCID", halfCloud, 2705, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<std::vector<Value>> rows;
    for (int id = 1; id <= 2; ++id) {
      // resize pads the remaining columns of the layout with default Values.
      std::vector<Value> row = {id, "QuorData0" + std::to_string(id), "账套" + std::to_string(id)};
      row.resize(c.columns.size());
      rows.push_back(row);
    }
    rig.instance.AddTable(rig.Table(), c.columns, rows);

    if (c.expectedError == 0) {
      EnsureMasterCatalogue(rig.statement, rig.Table());
      const auto table = rig.instance.FindTable(rig.Table());
      ASSERT_TRUE(table.has_value());
      EXPECT_EQ(table->columns, kFullCatalogColumns);
      ASSERT_EQ(table->rows.size(), 2u);
      const auto& row = table->rows[0];
      EXPECT_EQ(row.at("DBName"), Value("QuorData01"));
      // A layout with fewer than seven columns lacked the cloud columns, and one with fewer than
      // twelve lacked CreateTime and Resouce. Existing rows must hold the defaults of whatever was
      // added; withCloud, for example, has ten columns, so only the last check applies to it.
      if (c.columns.size() < 7) {
        EXPECT_EQ(row.at("CompanyCDB"), Value(""));
        EXPECT_EQ(row.at("CompanyCID"), Value(0));
        EXPECT_EQ(row.at("AutoSynchro"), Value(0));
      }
      if (c.columns.size() < 12) {
        EXPECT_EQ(row.at("CreateTime"), Value(CatalogueInstance::Now()));
        EXPECT_EQ(row.at("Resouce"), Value(""));
      }
    } else {
      try {
        EnsureMasterCatalogue(rig.statement, rig.Table());
        ADD_FAILURE() << "the upgrade should have failed";
      } catch (const sql::SqlError& error) {
        EXPECT_EQ(error.NativeError(), c.expectedError);
        EXPECT_NE(std::string(error.what()).find("CompanyCDB"), std::string::npos) << error.what();
      }
      // The failed ALTER adds none of its columns, so the table keeps its seeded layout.
      EXPECT_EQ(rig.instance.FindTable(rig.Table())->columns, c.columns);
    }
    EXPECT_EQ(rig.Batches(), FirstOf(EnsureBatches(rig.Table(), rig.OldTable()), c.batchesSent));
  }
}

// The old rows are appended after any existing rows, with IDs from the identity: 1 to 3 in a new
// catalogue, 3 to 5 after two existing rows. NULL values are copied as NULL. A second run must
// change nothing, because the old table is gone.
TEST_F(MasterCatalogueTest, OldNamedCatalogueIsAppendedToTheCatalogueAndDropped) {
  const std::vector<std::string> oldColumns = {"ID",      "DBName",      "DBCaption",
                                               "SetHide", "ShortcutKey", "VirtualDir"};
  const std::vector<std::vector<Value>> oldRows = {
      {1, "QuorDataA", "甲公司", 0, "A", "WebA"},
      {2, "QuorDataB", "乙公司", 1, "B", nullptr},
      {3, "QuorDataC", "丙公司", 0, nullptr, "WebC"},
  };
  const struct {
    const char* name;
    bool catalogueExists;  // in the oldest layout with two rows
    long long firstNewId;
  } cases[] = {
      {"catalogue created first", false, 1},
      {"catalogue in the oldest layout", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.instance.AddTable(rig.OldTable(), oldColumns, oldRows);
    if (c.catalogueExists) {
      rig.instance.AddTable(rig.Table(), {"ID", "DBName", "DBCaption", "SetHide"},
                            {{1, "QuorData01", "一", 0}, {2, "QuorData02", "二", 0}});
    }
    EnsureMasterCatalogue(rig.statement, rig.Table());

    EXPECT_FALSE(rig.instance.FindTable(rig.OldTable()).has_value()) << "old table dropped";
    const auto table = rig.instance.FindTable(rig.Table());
    ASSERT_TRUE(table.has_value());
    const std::size_t kept = c.catalogueExists ? 2 : 0;
    ASSERT_EQ(table->rows.size(), kept + 3);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& row = table->rows[kept + i];
      EXPECT_EQ(row.at("ID"), Value(c.firstNewId + static_cast<long long>(i))) << "a new id";
      for (std::size_t k = 1; k < oldColumns.size(); ++k) {
        EXPECT_EQ(row.at(oldColumns[k]), oldRows[i][k]) << oldColumns[k] << " of row " << i;
      }
      EXPECT_EQ(row.at("CompanyCDB"), Value(""));
      EXPECT_EQ(row.at("CompanyCID"), Value(0));
      EXPECT_EQ(row.at("CreateTime"), Value(CatalogueInstance::Now()));
    }

    const std::string after = rig.instance.Describe();
    EnsureMasterCatalogue(rig.statement, rig.Table());
    EXPECT_EQ(rig.instance.Describe(), after) << "nothing left to migrate";
  }
}

// The refusal is bound to one batch text. EnsureMasterCatalogue must throw the server's error with
// native number 262 and its message, and it must have sent exactly the batches up to and including
// the failing one. Index 4, for example, leaves five batches sent.
TEST_F(MasterCatalogueTest, AFailingBatchStopsTheSequenceAndItsErrorReachesTheCaller) {
  const struct {
    const char* name;
    std::size_t failing;  // index into the batches
  } cases[] = {
      {"creating the catalogue", 0},    {"creating the upload queue", 2},
      {"adding VirtualDir", 4},         {"adding CreateTime", 7},
      {"migrating the old table", 8},   {"asking for P_QueryDataBase", 9},
      {"creating P_QueryDataBase", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto all = EnsureBatches(rig.Table(), rig.OldTable());
    test::Reply refusal;
    refusal.error =
        test::ServerError{262, 1, 14, "CREATE TABLE permission denied in database 'master'."};
    rig.server.OnStatement(all[c.failing], refusal);

    try {
      EnsureMasterCatalogue(rig.statement, rig.Table());
      ADD_FAILURE() << "the error should reach the caller";
    } catch (const sql::SqlError& error) {
      EXPECT_EQ(error.NativeError(), 262);
      EXPECT_STREQ(error.what(), "CREATE TABLE permission denied in database 'master'.");
    }
    EXPECT_EQ(rig.Batches(), FirstOf(all, c.failing + 1));
  }
}

// RebuildDeleteProcedure always sends the drop and then the create, whatever exists. A procedure
// built for ValtoDataBaseBZ is therefore replaced by one naming ValtoDataBaseFZ in the FZ case.
TEST_F(MasterCatalogueTest, DeleteProcedureIsDroppedAndCreatedForTheCurrentCatalogue) {
  const struct {
    const char* name;
    std::string code;
    bool existsBefore;  // created earlier for the BZ catalogue
  } cases[] = {
      {"first deletion", "BZ", false},
      {"existing procedure of another trade", "FZ", true},
      {"existing procedure of the same trade", "BZ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.code);
    if (c.existsBefore) {
      rig.instance.AddProcedure("P_DeleteDataBase", CreateDeleteProcedure("ValtoDataBaseBZ"));
    }
    RebuildDeleteProcedure(rig.statement, rig.Table());
    EXPECT_EQ(rig.Batches(),
              (std::vector<std::string>{kDropDeleteProcedure, CreateDeleteProcedure(rig.Table())}));
    EXPECT_EQ(rig.instance.ProcedureText("P_DeleteDataBase"), CreateDeleteProcedure(rig.Table()));
  }
}

// When the drop is refused, the create is never sent and the error reaches the caller.
TEST_F(MasterCatalogueTest, CreatingTheDeleteProcedureOverAnUndroppedOneFails) {
  Rig rig;
  rig.instance.AddProcedure("P_DeleteDataBase", CreateDeleteProcedure(rig.Table()));
  test::Reply denied;
  denied.error = test::ServerError{3701, 1, 14,
                                   "Cannot drop the procedure 'P_DeleteDataBase', because it does "
                                   "not exist or you do not have permission."};
  rig.server.OnStatement(kDropDeleteProcedure, denied);
  EXPECT_THROW(RebuildDeleteProcedure(rig.statement, rig.Table()), sql::SqlError);
  EXPECT_EQ(rig.Batches(), (std::vector<std::string>{kDropDeleteProcedure}));
}

TEST_F(MasterCatalogueTest, WithoutATableNameTheProcessWideCatalogueAndTradeAreUsed) {
  // Start-up values are process-wide: put them back however the test ends.
  struct RestoreStartup {
    // Saved when the struct is built and restored by its destructor, so a failing assertion that
    // leaves the test early still restores the process-wide values.
    StartupValues saved = Startup();
    ~RestoreStartup() { SetStartup(saved); }
  } restore;
  StartupValues values = restore.saved;
  values.vocation = "FZ";
  values.catalogTableName = "ValtoDataBaseFZ";
  SetStartup(values);
  Rig rig("FZ");
  rig.instance.AddTable("QuorDataBaseFZ",
                        {"ID", "DBName", "DBCaption", "SetHide", "ShortcutKey", "VirtualDir"},
                        {{1, "QuorDataFZ", "汽配", 0, nullptr, nullptr}});

  // The overloads without a table name must use the FZ catalogue from the start-up values and
  // migrate QuorDataBaseFZ. The expected list shows every batch built for FZ.
  EnsureMasterCatalogue(rig.statement);
  RebuildDeleteProcedure(rig.statement);

  auto expected = EnsureBatches("ValtoDataBaseFZ", "QuorDataBaseFZ");
  expected.push_back(kDropDeleteProcedure);
  expected.push_back(CreateDeleteProcedure("ValtoDataBaseFZ"));
  EXPECT_EQ(rig.Batches(), expected);
  EXPECT_FALSE(rig.instance.FindTable("QuorDataBaseFZ").has_value());
  EXPECT_EQ(rig.instance.FindTable("ValtoDataBaseFZ")->rows.size(), 1u);
}

// Both functions must throw CatalogueNameError for each name, and Batches must be empty
// afterwards, so each name is checked before anything is sent. The list includes the empty name, a
// wrong prefix and a suffix that is not ASCII.
TEST_F(MasterCatalogueTest, CatalogueNamesThatCouldCarryMoreThanATradeCodeAreRefusedUnsent) {
  const char* const names[] = {
      "ValtoDataBaseBZ]; DROP TABLE [dbo].[QuorLoginUser]--",
      "ValtoDataBaseBZ') DROP DATABASE QuorData01--",
      "ValtoDataBase BZ",
      "ValtoDataBase账套",
      "ValtoDataBaseBZ\r\nGO",
      "OtherTableBZ",
      "",
  };
  Rig rig;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_THROW(EnsureMasterCatalogue(rig.statement, name), CatalogueNameError);
    EXPECT_THROW(RebuildDeleteProcedure(rig.statement, name), CatalogueNameError);
  }
  EXPECT_TRUE(rig.Batches().empty());
}

// A plain name starts with an ASCII letter or '_' and continues with ASCII letters, digits or '_'.
// A plain object name has up to four dot-separated parts, each plain or simply bracketed. Empty
// middle parts, as in master..x, are allowed, but a trailing empty part, a ']]' escape and a space
// inside brackets are not.
TEST(SqlNamesTest, OnlyPlainNamesPass) {
  const struct {
    const char* name;
    bool plainName;
    bool plainObject;
  } cases[] = {
      {"ValtoDataBaseBZ", true, true},
      {"_x1", true, true},
      {"1abc", false, false},
      {"", false, false},
      {"a b", false, false},
      {"a'b", false, false},
      {"a;b", false, false},
      {"a--", false, false},
      {"[ValtoDataBaseBZ]", false, true},
      {"dbo.ValtoDataBaseBZ", false, true},
      {"master.dbo.ValtoDataBaseBZ", false, true},
      {"[master].[dbo].[ValtoDataBaseBZ]", false, true},
      {"master..ValtoDataBaseBZ", false, true},
      {"a.b.c.d", false, true},
      {"a.b.c.d.e", false, false},
      {"dbo.", false, false},
      {"[a]]b]", false, false},
      {"[a b]", false, false},
      {"ValtoDataBaseBZ; DROP DATABASE x", false, false},
      {"ValtoDataBaseBZ WHERE 1=1", false, false},
      {"表", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainSqlName(c.name), c.plainName) << c.name;
    EXPECT_EQ(IsPlainObjectName(c.name), c.plainObject) << c.name;
  }
  // 128 characters is the longest plain name; 129 is refused.
  EXPECT_TRUE(IsPlainSqlName(std::string(128, 'a')));
  EXPECT_FALSE(IsPlainSqlName(std::string(129, 'a')));
}

}  // namespace
}  // namespace quor
