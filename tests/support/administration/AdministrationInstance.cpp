/*
 * Simulates, for tests, how a SQL Server instance answers the administration statements. The
 * constructor registers handlers with SqlServerStandIn for the version query, BACKUP, RESTORE,
 * catalogue select and insert, database and phone lookups, id lookup, and the creation and
 * execution of P_DeleteDataBase. Each handler records the statement text through Note, then reads
 * or changes shared state under one mutex, because handlers run on connection threads. That state
 * covers databases, catalogue rows with per-table id counters, phones, and the table the delete
 * procedure targets. Tests seed it with AddDatabase, AddCatalogueRow and AddPhone, and can stall
 * one rebuild with HoldNextRebuildFor and WaitUntilRebuildHeld. BACKUP and RESTORE read and write
 * real files on this machine.
 */
#include "tests/support/administration/AdministrationInstance.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/tds/Declare.h"

namespace quor::testing {
namespace {

namespace fs = std::filesystem;

// Prefix of the single line a backup file holds. Restore takes the logical name as the text after
// the first '=' up to the first newline, so "QUOR-TEST-BACKUP logical=Shop\n" gives "Shop".
constexpr const char* kBackupHeader = "QUOR-TEST-BACKUP logical=";

// Folds only 'A'..'Z' by adding 32. Every other byte, including multibyte UTF-8 names, passes
// through unchanged, so the case-insensitive comparisons in this file fold Latin letters only.
std::string Lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return text;
}

// Builds a reply that carries only a server error, with state 1 and severity 16.
test::Reply Error(int number, const std::string& message) {
  test::Reply reply;
  reply.error = test::ServerError{number, 1, 16, message};
  return reply;
}

// Builds a reply with no result set and no error. rows is the affected-row count the client sees,
// 0 unless given.
test::Reply Done(long long rows = 0) {
  test::Reply reply;
  reply.rowsAffected = rows;
  return reply;
}

// A name between brackets with "]]" undone.
std::string Unbracket(const std::string& quoted) {
  // Skips the first and last characters. On "]]" it keeps one ']' and steps over the second, so
  // "[a]]b]" yields "a]b". Input shorter than two characters yields an empty name.
  std::string name;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    name += quoted[i];
    if (quoted[i] == ']' && quoted[i + 1] == ']') ++i;
  }
  return name;
}

// Reads the whole file as raw bytes. It returns nullopt only when the file cannot be opened, so an
// empty file gives an empty string.
std::optional<std::string> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lower-case catalogue table a statement names after "master.dbo.".
std::string TableOf(const std::string& text) {
  // Matching ignores case and the pattern may sit anywhere in the text, so "FROM
  // MASTER.dbo.ValtoDataBaseBZ" gives "valtodatabasebz". With no match the result is the empty
  // string, and RowsOf then treats that as a table name.
  static const std::regex kTable(R"(master\.dbo\.(\w+))", std::regex::icase);
  std::smatch match;
  if (!std::regex_search(text, match, kTable)) return {};
  return Lower(match[1]);
}

// Truncates any existing file. Returns true only if both the open and the write succeeded; Restore
// uses this to report error 5133.
bool WriteFile(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

// Walks from each opening quote to its closing quote, turning '' inside into one quote. For
// "values('a''b','c')" the result is {"a'b", "c"}. An unterminated literal runs to the end of the
// text and is still returned.
std::vector<std::string> QuotedTexts(const std::string& text) {
  std::vector<std::string> texts;
  std::size_t pos = 0;
  while ((pos = text.find('\'', pos)) != std::string::npos) {
    std::string value;
    ++pos;
    while (pos < text.size()) {
      if (text[pos] == '\'') {
        if (pos + 1 < text.size() && text[pos + 1] == '\'') {
          value += '\'';
          pos += 2;
          continue;
        }
        break;
      }
      value += text[pos++];
    }
    // Steps past the closing quote, so the next search does not take it as an opening quote.
    ++pos;
    texts.push_back(value);
  }
  return texts;
}

AdministrationInstance::AdministrationInstance(test::SqlServerStandIn& server,
                                               std::string catalogueTable)
    : server_(server), table_(std::move(catalogueTable)) {
  // Answers with one NVarChar(128) ProductVersion row holding version_. It reads version_ under
  // the mutex because SetProductVersion may run at the same time.
  server_.OnStatement(
      "Select Serverproperty('ProductVersion') As ProductVersion",
      [this](const test::StatementCall& call) {
        Note(call.text);
        std::lock_guard lock(mutex_);
        test::Reply reply;
        reply.resultSets.push_back(
            {{test::Col("ProductVersion", test::SqlType::NVarChar, 128)}, {{version_}}});
        return reply;
      });
  // Registers a handler for statements matching `pattern`. Each handler records the text through
  // Note before calling the member, so Statements() also lists statements that a handler rejects
  // with an error.
  const auto serve = [this](const char* pattern, test::Reply (AdministrationInstance::*handler)(
                                                     const test::StatementCall&)) {
    server_.OnStatementMatching(std::regex(pattern),
                                [this, handler](const test::StatementCall& call) {
                                  Note(call.text);
                                  return (this->*handler)(call);
                                });
  };
  serve(R"(Backup Database [\s\S]*)", &AdministrationInstance::Backup);
  // This pattern allows any leading whitespace, but Restore's own stricter regex then requires
  // exactly one leading space.
  serve(R"(\s*Restore Database [\s\S]*)", &AdministrationInstance::Restore);
  serve(R"(SELECT \* FROM master\.dbo\.\w+ WHERE \(DBName = [\s\S]*)",
        &AdministrationInstance::SelectCatalogue);
  serve(R"(insert into master\.dbo\.\w+\(DBName,DBCaption\)values[\s\S]*)",
        &AdministrationInstance::InsertCatalogue);
  serve(R"(SELECT \[Name\] FROM Master\.dbo\.sysdatabases where [\s\S]*)",
        &AdministrationInstance::SelectDatabase);
  serve(R"(SELECT \* FROM Master\.dbo\.QuorLoginUser where [\s\S]*)",
        &AdministrationInstance::SelectPhone);
  serve(R"(SELECT DBName FROM master\.dbo\.\w+ WHERE \[ID\]=[\s\S]*)",
        &AdministrationInstance::LookupId);
  // RebuildDeleteProcedure's drop and create batches, and nothing that calls the procedure.
  server_.OnStatementMatching(
      std::regex(R"(\s*(if exists \(select|CREATE\s+PROCEDURE)[\s\S]*P_DeleteDataBase[\s\S]*)"),
      [this](const test::StatementCall& call) {
        Note(call.text);
        return RebuildDeleteProcedure(call);
      });
  // The procedure is declared with an int @ID whether or not a CREATE has arrived. DeleteDatabase
  // answers 2812 until one has.
  server_.DeclareProcedure({"P_DeleteDataBase", {test::Param("@ID", test::SqlType::Int)}});
  server_.OnProcedure("P_DeleteDataBase",
                      [this](const test::ProcedureCall& call) { return DeleteDatabase(call); });
}

void AdministrationInstance::SetProductVersion(const std::string& version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

// Stores the lower-case name for this class's checks, then registers the name as given with the
// server, after the lock is released.
void AdministrationInstance::AddDatabase(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    databases_.insert(Lower(name));
  }
  server_.AddDatabase(name);
}

bool AdministrationInstance::HasDatabase(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return databases_.count(Lower(name)) > 0;
}

void AdministrationInstance::AddCatalogueRow(const std::string& dbName,
                                             const std::string& caption) {
  AddCatalogueRow(table_, dbName, caption);
}

std::vector<CatalogueRow> AdministrationInstance::CatalogueRows() const {
  return CatalogueRows(table_);
}

void AdministrationInstance::AddCatalogueRow(const std::string& table, const std::string& dbName,
                                             const std::string& caption) {
  std::lock_guard lock(mutex_);
  // Each table keeps its own counter, starting at 0 on first use, so a table's first row gets id
  // 1. InsertCatalogue advances the same counters.
  int& next = nextId_[Lower(table)];
  RowsOf(table).push_back({++next, dbName, caption});
}

std::vector<CatalogueRow> AdministrationInstance::CatalogueRows(const std::string& table) const {
  std::lock_guard lock(mutex_);
  const auto found = rows_.find(Lower(table));
  // Returns a copy, so callers can inspect it without holding the lock. An unknown table gives an
  // empty list.
  return found == rows_.end() ? std::vector<CatalogueRow>() : found->second;
}

// Map operator[] creates an empty list for an unknown table and so changes rows_. That is why the
// caller must already hold mutex_.
std::vector<CatalogueRow>& AdministrationInstance::RowsOf(const std::string& table) {
  return rows_[Lower(table)];
}

// Arms a one-shot hold: the next RebuildDeleteProcedure naming `table` will block. held_ is reset
// so that WaitUntilRebuildHeld waits for this new hold, not an earlier one.
void AdministrationInstance::HoldNextRebuildFor(const std::string& table,
                                                std::chrono::milliseconds longest) {
  std::lock_guard lock(mutex_);
  holdTable_ = Lower(table);
  holdLongest_ = longest;
  held_ = false;
}

bool AdministrationInstance::WaitUntilRebuildHeld(std::chrono::milliseconds longest) {
  std::unique_lock lock(mutex_);
  // Wakes on each notify of rebuilt_ and rechecks held_. When the time runs out it returns held_
  // as it stands.
  return rebuilt_.wait_for(lock, longest, [this] { return held_; });
}

// Only a CREATE batch changes state; the drop batch and anything else get an empty success. The
// table named after " From " becomes the target of later P_DeleteDataBase calls. Each creation
// increments rebuilds_ and wakes waiters.
test::Reply AdministrationInstance::RebuildDeleteProcedure(const test::StatementCall& call) {
  static const std::regex kCreate(R"(CREATE\s+PROCEDURE P_DeleteDataBase[\s\S]* From (\w+) where)");
  std::smatch match;
  if (!std::regex_search(call.text, match, kCreate)) return Done();
  const std::string table = Lower(match[1]);
  std::unique_lock lock(mutex_);
  deleteProcedureTable_ = table;
  // seen is this call's creation number. The hold below ends once a later creation raises
  // rebuilds_ above it.
  const int seen = ++rebuilds_;
  rebuilt_.notify_all();
  // Clearing holdTable_ before blocking means only one creation is held. wait_for releases mutex_
  // while it waits, so another connection's creation can overwrite deleteProcedureTable_ and wake
  // this one.
  if (!holdTable_.empty() && table == holdTable_) {
    holdTable_.clear();
    held_ = true;
    rebuilt_.notify_all();
    // SQL Server would let the next client's creation through meanwhile.
    rebuilt_.wait_for(lock, holdLongest_, [this, seen] { return rebuilds_ > seen; });
  }
  return Done();
}

void AdministrationInstance::FailCatalogueInsert(bool fail) {
  std::lock_guard lock(mutex_);
  failInsert_ = fail;
}

void AdministrationInstance::AddPhone(const std::string& telephone, const std::string& dataName,
                                      const std::string& userName) {
  std::lock_guard lock(mutex_);
  phones_[telephone] = {dataName, userName};
}

// The file holds only the header line, and Restore reads the logical name back from it.
void AdministrationInstance::WriteBackupFile(const fs::path& file, const std::string& logicalName) {
  WriteFile(file, kBackupHeader + logicalName + "\n");
}

std::vector<std::string> AdministrationInstance::Statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

void AdministrationInstance::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  statements_.push_back(text);
}

// The whole text must be "Backup Database [name] to disk='path'" with nothing after it, or error
// 102 is returned. The path is then taken as the first quoted literal, with doubled quotes undone.
test::Reply AdministrationInstance::Backup(const test::StatementCall& call) {
  static const std::regex kBackup(
      R"(Backup Database (\[(?:[^\]]|\]\])*\]) to disk='((?:[^']|'')*)')");
  std::smatch match;
  if (!std::regex_match(call.text, match, kBackup)) return Error(102, "Incorrect syntax");
  const std::string name = Unbracket(match[1]);
  const std::string file = QuotedTexts(call.text).at(0);
  std::lock_guard lock(mutex_);
  // An unknown database gives 911 before the path is examined.
  if (databases_.count(Lower(name)) == 0) {
    return Error(911, "Database '" + name +
                          "' does not exist. Make sure that the name is entered correctly.");
  }
  // SQL Server on Linux takes only full paths here (and its "D:\\" paths are no
  // files of this machine's tests).
  if (file.empty() || file.front() != '/') {
    return Error(3201, "Cannot open backup device '" + file + "'. Operating system error 2.");
  }
  // SQL Server appends a backup set to an existing file; the member never lets it.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  // The line always names DataBaseBZ, whatever database is backed up. A later Restore of this file
  // therefore expects the moves DataBaseBZ_Data and DataBaseBZ_Log.
  out << kBackupHeader << "DataBaseBZ\n";
  if (!out)
    return Error(3201, "Cannot open backup device '" + file + "'. Operating system error 2.");
  return Done();
}

// The five quoted literals are, in order: backup file, data logical name, data path, log logical
// name, log path. Errors come in this order: unreadable backup 3201, wrong logical names 3234,
// existing database 3154, unwritable target 5133. Only after all checks pass is the database
// added.
test::Reply AdministrationInstance::Restore(const test::StatementCall& call) {
  static const std::regex kRestore(
      R"( Restore Database (\[(?:[^\]]|\]\])*\]) from disk='(?:[^']|'')*' With move '(?:[^']|'')*' to '(?:[^']|'')*', move '(?:[^']|'')*' to '(?:[^']|'')*')");
  if (!std::regex_match(call.text, kRestore)) return Error(102, "Incorrect syntax near 'Restore'.");
  std::smatch match;
  // The database is the first bracketed name in the text, because the paths are quoted and come
  // after it.
  std::regex_search(call.text, match, std::regex(R"(\[(?:[^\]]|\]\])*\])"));
  const std::string name = Unbracket(match[0]);
  const std::vector<std::string> texts = QuotedTexts(call.text);
  const std::string& backup = texts.at(0);
  const std::optional<std::string> content = ReadFile(backup);
  if (!content) {
    return Error(3201, "Cannot open backup device '" + backup + "'. Operating system error 2.");
  }
  // For a file written by WriteBackupFile(f, "Shop"), logical is "Shop", so the moves must name
  // "Shop_Data" and "Shop_Log".
  const std::string logical =
      content->substr(content->find('=') + 1, content->find('\n') - content->find('=') - 1);
  if (texts.at(1) != logical + "_Data" || texts.at(3) != logical + "_Log") {
    return Error(3234,
                 "Logical file '" + texts.at(1) + "' is not part of database '" + name + "'.");
  }
  {
    // The lock is scoped because AddDatabase below takes mutex_ itself. std::mutex is not
    // recursive, so holding it there would deadlock.
    std::lock_guard lock(mutex_);
    if (databases_.count(Lower(name)) > 0) {
      return Error(3154, "The backup set holds a backup of a database other than the existing '" +
                             name + "' database.");
    }
  }
  // The data file is written first. If it succeeds and the log file then fails, the data file
  // stays on disk and the database is not added.
  for (const std::string& file : {texts.at(2), texts.at(4)}) {
    if (!WriteFile(file, "database file of " + name + "\n")) {
      return Error(5133, "Directory lookup for the file \"" + file + "\" failed.");
    }
  }
  AddDatabase(name);
  return Done();
}

// Returns every row of the named table whose DBName equals the first quoted literal, comparing
// with ASCII case folding. No match gives an empty three-column result set.
test::Reply AdministrationInstance::SelectCatalogue(const test::StatementCall& call) {
  const std::string name = QuotedTexts(call.text).at(0);
  test::ResultSet rows{
      {test::Col("ID", test::SqlType::Int), test::Col("DBName", test::SqlType::VarChar, 50),
       test::Col("DBCaption", test::SqlType::VarChar, 50)},
      {}};
  std::lock_guard lock(mutex_);
  for (const CatalogueRow& row : RowsOf(TableOf(call.text))) {
    if (Lower(row.dbName) == Lower(name)) rows.rows.push_back({row.id, row.dbName, row.caption});
  }
  test::Reply reply;
  reply.resultSets.push_back(rows);
  return reply;
}

test::Reply AdministrationInstance::InsertCatalogue(const test::StatementCall& call) {
  const std::vector<std::string> values = QuotedTexts(call.text);
  std::lock_guard lock(mutex_);
  // Exactly two literals, DBName and DBCaption, are expected. Any other count answers 8152 and
  // inserts nothing, the same as a forced failure.
  if (failInsert_ || values.size() != 2) {
    return Error(8152, "String or binary data would be truncated.");
  }
  const std::string table = TableOf(call.text);
  // Shares the table's counter with AddCatalogueRow, so two seeded rows (ids 1 and 2) make the
  // first insert id 3.
  RowsOf(table).push_back({++nextId_[table], values[0], values[1]});
  return Done(1);
}

test::Reply AdministrationInstance::SelectDatabase(const test::StatementCall& call) {
  const std::string name = QuotedTexts(call.text).at(0);
  test::ResultSet rows{{test::Col("Name", test::SqlType::NVarChar, 128)}, {}};
  std::lock_guard lock(mutex_);
  // Echoes the name as the client wrote it, not as it is stored.
  if (databases_.count(Lower(name)) > 0) rows.rows.push_back({name});
  test::Reply reply;
  reply.resultSets.push_back(rows);
  return reply;
}

test::Reply AdministrationInstance::SelectPhone(const test::StatementCall& call) {
  const std::string telephone = QuotedTexts(call.text).at(0);
  test::ResultSet rows{{test::Col("TelePhone", test::SqlType::VarChar, 50),
                        test::Col("DataName", test::SqlType::VarChar, 50),
                        test::Col("UserName", test::SqlType::VarChar, 50)},
                       {}};
  std::lock_guard lock(mutex_);
  // Phones match by exact text, with no case folding, unlike database names.
  const auto found = phones_.find(telephone);
  if (found != phones_.end()) {
    rows.rows.push_back({telephone, found->second.first, found->second.second});
  }
  test::Reply reply;
  reply.resultSets.push_back(rows);
  return reply;
}

test::Reply AdministrationInstance::LookupId(const test::StatementCall& call) {
  // The id is the integer after the last '='. std::stoi skips leading whitespace and ignores
  // trailing characters, so "[ID]= 7 " gives 7. It throws when no digits follow.
  const int id = std::stoi(call.text.substr(call.text.rfind('=') + 1));
  test::ResultSet rows{{test::Col("DBName", test::SqlType::VarChar, 50)}, {}};
  std::lock_guard lock(mutex_);
  // Every row with the id is returned, though ids assigned here are unique per table.
  for (const CatalogueRow& row : RowsOf(TableOf(call.text))) {
    if (row.id == id) rows.rows.push_back({row.dbName});
  }
  test::Reply reply;
  reply.resultSets.push_back(rows);
  return reply;
}

test::Reply AdministrationInstance::DeleteDatabase(const test::ProcedureCall& call) {
  // A null @ID becomes -1. No assigned id is -1, because ids start at 1, so nothing is deleted.
  const long long id = call["@ID"].IsNull() ? -1 : call["@ID"].AsInt();
  std::lock_guard lock(mutex_);
  test::Reply reply;
  // The return status stays -1 unless a row is deleted. A delete removes the first row with the id
  // from the table the latest CREATE named, and removes its database from databases_.
  reply.returnStatus = -1;
  if (deleteProcedureTable_.empty()) {
    reply.error =
        test::ServerError{2812, 62, 16, "Could not find stored procedure 'P_DeleteDataBase'."};
    return reply;
  }
  std::vector<CatalogueRow>& rows = RowsOf(deleteProcedureTable_);
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    if (row->id == id) {
      databases_.erase(Lower(row->dbName));
      // erase invalidates the iterator, so the loop must break at once.
      rows.erase(row);
      reply.returnStatus = 0;
      break;
    }
  }
  return reply;
}

}  // namespace quor::testing
