/*
 * Builds the SQL Server batches that create the master database's catalogue table and its
 * companion tables, upgrade an older catalogue table to the current columns, move rows out of the
 * old-named table, and create the query and delete procedures. The batch text comes from constant
 * column definitions and line arrays, assembled by Join, CreateTableBatch, UpgradeBatch and the
 * procedure builders. Prepare and Run send each batch as one piece through the caller's statement.
 * Each table name the public functions receive passes TradeCodeOf before any batch is built from
 * it.
 */
#include "ServerPublic/MasterCatalogue.h"

#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/SqlNames.h"
#include "platform/sql/RecordSet.h"

namespace quor {
namespace {

// The line break between the pieces of one batch, as the statement component
// joins its lines.
constexpr std::string_view kLineBreak = "\r\n";

// The catalogue table's name is this prefix followed by the trade code; TradeCodeOf rejects any
// other name.
constexpr std::string_view kCatalogPrefix = "ValtoDataBase";
// The catalogue's name before the cloud columns came: migrated and dropped.
constexpr std::string_view kOldCatalogPrefix = "QuorDataBase";

// A column's name, used to look up its definition for upgrades, and its full text as it appears in
// both CREATE TABLE and ALTER TABLE ADD.
struct ColumnDefinition {
  std::string_view name;
  std::string_view definition;
};

// The catalogue table's columns in creation order; the upgrade steps add the
// same definitions to older tables.
constexpr ColumnDefinition kCatalogColumns[] = {
    {"ID", "[ID] [int] IDENTITY (1, 1) NOT NULL"},
    {"DBName", "[DBName] [varchar] (50) NULL"},
    {"DBCaption", "[DBCaption] [varchar] (50) NULL"},
    {"SetHide", "[SetHide] [int] NULL"},
    {"ShortcutKey", "[ShortcutKey] [varchar] (50) NULL"},
    {"VirtualDir", "[VirtualDir] [varchar] (50) NULL"},
    {"CompanyCDB", "[CompanyCDB] [varchar] (100) NOT NULL DEFAULT ('')"},
    {"CompanyCID", "[CompanyCID] [int] NOT NULL DEFAULT (0)"},
    {"CompanyKey", "[CompanyKey] [varchar] (100) NOT NULL DEFAULT ('')"},
    {"AutoSynchro", "[AutoSynchro] [int] NOT NULL DEFAULT (0)"},
    {"CreateTime", "[CreateTime] [datetime] NOT NULL DEFAULT (GetDate())"},
    {"Resouce", "[Resouce] [varchar] (100) NOT NULL DEFAULT ('')"},
};

// QuorLoginUser is only created when missing; no upgrade step touches it.
constexpr ColumnDefinition kLoginUserColumns[] = {
    {"TelePhone", "[TelePhone] [varchar] (50) NULL"},
    {"DataName", "[DataName] [varchar] (50) NULL"},
    {"UserName", "[UserName] [varchar] (50) NULL"},
};

// UploadAppServer's columns. The primary key is added after the CREATE TABLE rather than declared
// among these columns.
constexpr ColumnDefinition kUploadColumns[] = {
    {"IndexID", "[IndexID] [int] IDENTITY (1, 1) NOT NULL"},
    {"DataBase", "[DataBase] [varchar] (50) NOT NULL DEFAULT ('')"},
    {"Vocation", "[Vocation] [varchar] (50) NOT NULL DEFAULT ('')"},
    {"DataMode", "[DataMode] [varchar] (10) NOT NULL DEFAULT ('')"},
    {"BillID", "[BillID] [int] NOT NULL DEFAULT (0)"},
    {"BillType", "[BillType] [int] NOT NULL DEFAULT (0)"},
    {"BasicDB", "[BasicDB] [varchar] (50) NOT NULL DEFAULT ('')"},
    {"SelfID", "[SelfID] [varchar] (25) NOT NULL DEFAULT ('')"},
};

// Placed inside the create batch's begin...end, so the constraint is added only when the table is
// new.
constexpr std::string_view kUploadPrimaryKey =
    "   ALTER TABLE [dbo].[UploadAppServer] WITH NOCHECK ADD CONSTRAINT [PK_UploadAppServer] "
    "PRIMARY KEY CLUSTERED ([IndexID]) ON [PRIMARY]";

// The cloud download's links between cloud rows and local records.
constexpr ColumnDefinition kCloudLinkColumns[] = {
    {"DataBase", "[DataBase] [varchar] (50) NOT NULL DEFAULT ('')"},
    {"CloudTable", "[CloudTable] [varchar] (50) NOT NULL DEFAULT ('')"},
    {"CloudID", "[CloudID] [varchar] (100) NOT NULL DEFAULT ('')"},
    {"LocalID", "[LocalID] [varchar] (25) NOT NULL DEFAULT ('')"},
    {"BillType", "[BillType] [int] NOT NULL DEFAULT (0)"},
    {"PostBill", "[PostBill] [int] NOT NULL DEFAULT (0)"},
    {"LinkState", "[LinkState] [int] NOT NULL DEFAULT (0)"},
};

// The three-column key allows one link per database, cloud table and cloud row.
constexpr std::string_view kCloudLinkPrimaryKey =
    "   ALTER TABLE [dbo].[CloudDownloadLink] WITH NOCHECK ADD CONSTRAINT [PK_CloudDownloadLink] "
    "PRIMARY KEY CLUSTERED ([DataBase], [CloudTable], [CloudID]) ON [PRIMARY]";

// Each upgrade step tests one column and adds the columns that came with it.
struct UpgradeStep {
  // Its absence from the catalogue table is what makes the step run.
  std::string_view testedColumn;
  // Names looked up in kCatalogColumns; adding them all in one ALTER keeps columns that came
  // together from being added separately.
  std::vector<std::string_view> addedColumns;
};

// Steps run in this order, each testing the state the previous ones left. A table without
// CompanyCID gets CompanyCDB in the third step, so the fourth finds it and adds nothing. A table
// that has CompanyCID but lacks CompanyCDB gets CompanyCDB only from the fourth step.
const std::vector<UpgradeStep>& UpgradeSteps() {
  static const std::vector<UpgradeStep> steps = {
      {"ShortcutKey", {"ShortcutKey"}},
      {"VirtualDir", {"VirtualDir"}},
      {"CompanyCID", {"CompanyCDB", "CompanyCID", "CompanyKey", "AutoSynchro"}},
      {"CompanyCDB", {"CompanyCDB"}},
      {"CreateTime", {"CreateTime", "Resouce"}},
  };
  return steps;
}

// Yields a row only when P_QueryDataBase exists as a procedure; HasRows uses this to skip creating
// it again.
constexpr std::string_view kProcedureExistsQuery =
    " select * from sysobjects where id = object_id(N'[dbo].[P_QueryDataBase]') and "
    "OBJECTPROPERTY(id, N'IsProcedure') = 1";

// Procedure lines are joined with CR alone, as this system has always created
// them; SQL Server keeps a procedure's text exactly as it was sent.
constexpr std::string_view kProcedureLineBreak = "\r";

// The procedure runs SELECT * on whatever table name it is passed.
constexpr std::string_view kQueryProcedureLines[] = {
    " CREATE PROCEDURE P_QueryDataBase ( @DbName \tVARCHAR(3000) ) ",
    " AS                               ",
    " set nocount off                  ",
    " DECLARE @SQL\tVARCHAR(8000)      ",
    " SET @SQL='SELECT * FROM '+@DbName",
    " EXEC(@SQL)                       ",
    " return 0                         ",
};

// Dropping first lets the CREATE that follows succeed whether or not the procedure existed.
constexpr std::string_view kDropDeleteProcedure =
    " if exists (select * from sysobjects where id = object_id(N'[dbo].[P_DeleteDataBase]')"
    "\r\n"
    "   and OBJECTPROPERTY(id, N'IsProcedure') = 1) drop procedure [dbo].[P_DeleteDataBase]";

// The separator goes only between pieces: one piece is returned as is, and no pieces give an empty
// string.
template <typename Piece>
std::string Join(const std::vector<Piece>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

// Only catalogue columns can be upgraded. A name in UpgradeSteps that is missing here throws
// logic_error before its batch is run.
std::string_view DefinitionOf(std::string_view column) {
  for (const ColumnDefinition& c : kCatalogColumns) {
    if (c.name == column) return c.definition;
  }
  throw std::logic_error("no definition for catalogue column " + std::string(column));
}

// The "if exists ... Return else" guard makes the batch safe to run on every start, because an
// existing table is left untouched. Only the last column line lacks a comma (i + 1 < N): for the
// seven cloud link columns, line seven ends bare.
template <std::size_t N>
std::string CreateTableBatch(const std::string& table, const ColumnDefinition (&columns)[N],
                             std::string_view afterCreate = {}) {
  std::vector<std::string> pieces = {
      " if exists (select * from sysobjects where id = object_id(N'[dbo].[" + table + "]')",
      " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  Return else ",
      " begin ",
      "   CREATE TABLE [dbo].[" + table + "] (",
  };
  for (std::size_t i = 0; i < N; ++i) {
    pieces.push_back("    " + std::string(columns[i].definition) + (i + 1 < N ? "," : ""));
  }
  pieces.emplace_back("   ) ON [PRIMARY]");
  if (!afterCreate.empty()) pieces.emplace_back(afterCreate);
  pieces.emplace_back(" end ");
  return Join(pieces, kLineBreak);
}

// Builds one conditional ALTER TABLE per step, testing the column in the Master database. The step
// for CreateTime, for example, gives "ADD [CreateTime] [datetime] NOT NULL DEFAULT (GetDate()),
// [Resouce] ...".
std::string UpgradeBatch(const std::string& table, const UpgradeStep& step) {
  std::vector<std::string_view> definitions;
  for (std::string_view column : step.addedColumns) definitions.push_back(DefinitionOf(column));
  return " if Not exists(SELECT * FROM [Master].[dbo].SysObjects Tab inner join  "
         "[Master].[dbo].SysColumns Col ON Tab.id = Col.id And Tab.xtype = 'U'  Where "
         "Tab.ID=object_id('[Master].[dbo]." +
         table + "') And Col.Name In ('" + std::string(step.testedColumn) + "'))" +
         std::string(kLineBreak) + " ALTER TABLE [Master].[dbo]." + table + " ADD " +
         Join(definitions, ", ");
}

// Copies the five columns the old table held into the catalogue, then drops the old table, so a
// later run finds nothing to move. It relies on ShortcutKey and VirtualDir already existing.
std::string MigrationBatch(const std::string& table, const std::string& oldTable) {
  const std::vector<std::string> pieces = {
      " if exists (select * from sysobjects where id = object_id(N'[dbo].[" + oldTable + "]')",
      " and OBJECTPROPERTY(id, N'IsUserTable') = 1)  ",
      " begin ",
      "    INSERT INTO " + table + " (DBName, DBCaption, SetHide, ShortcutKey, VirtualDir)  ",
      "    SELECT DBName, DBCaption, SetHide, ShortcutKey, VirtualDir FROM " + oldTable,
      "    drop table [dbo].[" + oldTable + "]     ",
      " end ",
  };
  return Join(pieces, kLineBreak);
}

std::string QueryProcedureText() {
  return Join(std::vector<std::string_view>(std::begin(kQueryProcedureLines),
                                            std::end(kQueryProcedureLines)),
              kProcedureLineBreak);
}

// The procedure finds the database name by ID, drops that database and then deletes the catalogue
// row. It returns -1 without deleting the row when no row matches or the drop fails.
std::string DeleteProcedureText(const std::string& table) {
  const std::vector<std::string> lines = {
      " CREATE  PROCEDURE P_DeleteDataBase ",
      " (\t@ID int )AS                      ",
      " set nocount on                     ",
      " Declare @DBName VARCHAR(150)     ",
      " Declare @EXECSQL VARCHAR(150)      ",
      " Select @DBName=DBName From " + table + " where [ID]=@Id ",
      " if @@RowCount<1 Return -1          ",
      " SELECT @EXECSQL=' DROP DATABASE ' + @DBName ",
      " EXEC (@EXECSQL)                    ",
      " IF @@ERROR <> 0 Return -1          ",
      " delete from " + table + " where [ID]=@Id ",
      " Return 0                           ",
  };
  return Join(lines, kProcedureLineBreak);
}

// The trade code part of the catalogue table's name; throws when the name
// could carry anything but a plain identifier into the batches.
std::string_view TradeCodeOf(const std::string& table) {
  // For "ValtoDataBase01" the result is "01"; a name equal to the prefix alone gives an empty
  // code.
  if (!IsPlainSqlName(table) || !table.starts_with(kCatalogPrefix)) {
    throw CatalogueNameError(table);
  }
  return std::string_view(table).substr(kCatalogPrefix.size());
}

// The text goes out as one piece so that its line breaks reach the server as
// written; no text here has parameter markers.
void Prepare(sql::Statement& statement, const std::string& text) {
  // Closing and clearing parameters first keeps an open result or parameters from the statement's
  // earlier use out of this batch.
  statement.Close();
  statement.Params().Clear();
  statement.SetLines({text});
}

void Run(sql::Statement& statement, const std::string& text) {
  Prepare(statement, text);
  statement.Execute();
}

bool HasRows(sql::Statement& statement, const std::string& query) {
  Prepare(statement, query);
  const bool found = statement.Open().RecordCount() > 0;
  // Closed again so that the next Prepare starts from a closed statement.
  statement.Close();
  return found;
}

}  // namespace

CatalogueNameError::CatalogueNameError(const std::string& tableName)
    : std::invalid_argument("Invalid catalogue table name '" + tableName + "'") {}

// Takes the catalogue name from the server's current globals.
void EnsureMasterCatalogue(sql::Statement& statement) {
  EnsureMasterCatalogue(statement, CatalogTableName());
}

void EnsureMasterCatalogue(sql::Statement& statement, const std::string& catalogTableName) {
  // The old table's name is made from the catalogue's own name, not from a
  // second read of Vocation, so that a ConnectDb of another trade in between
  // cannot pair this trade's catalogue with another trade's old table.
  const std::string oldTable =
      std::string(kOldCatalogPrefix) + std::string(TradeCodeOf(catalogTableName));

  // The tables and column upgrades must come before the migration, whose INSERT needs ShortcutKey
  // and VirtualDir.
  Run(statement, CreateTableBatch(catalogTableName, kCatalogColumns));
  Run(statement, CreateTableBatch("QuorLoginUser", kLoginUserColumns));
  Run(statement, CreateTableBatch("UploadAppServer", kUploadColumns, kUploadPrimaryKey));
  for (const UpgradeStep& step : UpgradeSteps()) {
    Run(statement, UpgradeBatch(catalogTableName, step));
  }
  Run(statement, MigrationBatch(catalogTableName, oldTable));
  // CREATE PROCEDURE fails when the procedure exists, so it is sent only when the query finds
  // none.
  if (!HasRows(statement, std::string(kProcedureExistsQuery))) {
    Run(statement, QueryProcedureText());
  }
}

// Only creates the table; an existing CloudDownloadLink is left as it is, with no upgrade steps.
void EnsureCloudLinkTable(sql::Statement& statement) {
  Run(statement, CreateTableBatch("CloudDownloadLink", kCloudLinkColumns, kCloudLinkPrimaryKey));
}

void RebuildDeleteProcedure(sql::Statement& statement) {
  RebuildDeleteProcedure(statement, CatalogTableName());
}

void RebuildDeleteProcedure(sql::Statement& statement, const std::string& catalogTableName) {
  // Called only for its check, so an unfit name throws before the old procedure is dropped.
  TradeCodeOf(catalogTableName);
  Run(statement, std::string(kDropDeleteProcedure));
  Run(statement, DeleteProcedureText(catalogTableName));
}

}  // namespace quor
