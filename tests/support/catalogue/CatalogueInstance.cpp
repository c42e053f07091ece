/*
 * Interprets the catalogue DDL batches a client sends to master and simulates the resulting tables
 * and stored procedures. It covers guarded table creation with an optional primary key, guarded
 * column addition, copying rows into a new table and dropping the old one, and dropping, querying
 * and creating procedures. Serve and ServeAnyBatch route statements to Apply, which picks a
 * handler by the batch's opening text; ServeQueryProcedure answers P_QueryDataBase by listing a
 * table. Each table keeps column order, definition texts, constraints and rows keyed by column,
 * all behind one mutex. Unreadable batches throw, while SQL errors come back as replies with SQL
 * Server's numbers.
 */
#include "tests/support/catalogue/CatalogueInstance.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace quor::testing {
namespace {

using test::Reply;
using test::ServerError;
using test::Value;

std::string Lower(std::string text) {
  // Casting to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces, tabs, CR and LF at both ends. An all-whitespace string gives an empty one.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text between `start` and the next `end` after it; throws when either is
// missing, which makes the stand-in answer with an error naming the batch.
std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  // Only the first `start` counts, so for "a [x] [y]" with "[" and "]" the result is "x".
  const auto from = text.find(start);
  if (from == std::string::npos) throw std::runtime_error("batch lacks '" + start + "'");
  const auto begin = from + start.size();
  const auto to = text.find(end, begin);
  if (to == std::string::npos) throw std::runtime_error("batch lacks '" + end + "'");
  return text.substr(begin, to - begin);
}

// The contents of the parenthesis that opens at text[open].
std::string Parenthesised(const std::string& text, std::size_t open) {
  // text[open] must be '('. The function counts nesting and returns the inner text when depth
  // falls back to 0, so for "f(a(b)c)d" with open 1 it gives "a(b)c".
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return text.substr(open + 1, i - open - 1);
  }
  throw std::runtime_error("unbalanced parentheses");
}

// Column definitions separated by commas outside parentheses.
std::vector<std::string> SplitDefinitions(const std::string& text) {
  // Commas inside parentheses do not split, so "[ID] [int] IDENTITY (1, 1), [B] [int]" gives two
  // definitions. A blank tail is dropped, but an empty part between two commas is kept as "".
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (const char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!Trim(current).empty()) parts.push_back(Trim(current));
  return parts;
}

std::vector<std::string> SplitNames(const std::string& text) {
  // A plain comma split with no quoting or nesting, used for INSERT and SELECT column lists.
  std::vector<std::string> names;
  std::stringstream in(text);
  std::string name;
  while (std::getline(in, name, ',')) names.push_back(Trim(name));
  return names;
}

std::string ColumnName(const std::string& definition) {
  return Between(definition, "[", "]");
}

bool IsIdentity(const std::string& definition) {
  // This is a substring test, so a definition mentioning identity anywhere counts.
  return Contains(Lower(definition), "identity");
}

// The value a new row or an added column takes without one given.
Value DefaultOf(const std::string& definition) {
  // Reads the text after the first "default". "('')" gives an empty string, "(getdate())" the
  // current time, and "(0)" the integer 0. No default gives null. Anything else throws, and so
  // does a parenthesised text that std::stoll cannot read.
  const std::string lower = Lower(definition);
  const auto at = lower.find("default");
  if (at == std::string::npos) return nullptr;
  const std::string expression = Trim(definition.substr(at + 7));
  if (expression == "('')") return "";
  if (Lower(expression) == "(getdate())") return CatalogueInstance::Now();
  if (expression.size() > 2 && expression.front() == '(' && expression.back() == ')') {
    return std::stoll(expression.substr(1, expression.size() - 2));
  }
  throw std::runtime_error("unknown default " + expression);
}

// The column a definition such as "[DBName] [varchar] (50) NULL" declares.
test::Column ColumnOf(const std::string& name, const std::string& definition) {
  // The type is the bracketed word after the column name. varchar takes its length from the first
  // parenthesis, so "[DBName] [varchar] (50) NULL" gives VarChar 50. Other types throw.
  const std::string type = Lower(Between(definition, "] [", "]"));
  if (type == "int") return {name, test::SqlType::Int};
  if (type == "datetime") return {name, test::SqlType::DateTime};
  if (type == "varchar") {
    return {name, test::SqlType::VarChar, std::stoi(Between(definition, "(", ")"))};
  }
  throw std::runtime_error("unknown column type " + type);
}

// Error replies carry the caller's state and always severity 16.
Reply Error(int number, int state, const std::string& message) {
  Reply reply;
  reply.error = ServerError{number, state, 16, message};
  return reply;
}

Reply Duplicate(const std::string& column, const std::string& table) {
  return Error(2705, 4,
               "Column names in each table must be unique. Column name '" + column +
                   "' in table '" + table + "' is specified more than once.");
}

}  // namespace

// Seeds a table. ID gets an identity int definition and every other column varchar(50) NULL, so
// ColumnOf can type them. nextIdentity ends one past the largest seeded ID: IDs 3 and 7 make it 8.
// With no rows or no ID column it stays 1. A later AddTable of the same name replaces the table.
void CatalogueInstance::AddTable(const std::string& name, const std::vector<std::string>& columns,
                                 const std::vector<std::vector<Value>>& rows) {
  std::lock_guard guard(mutex_);
  Table table{name, columns, {}, {}, {}, 1};
  for (const std::string& column : columns) {
    table.definitions.push_back(column == "ID" ? "[ID] [int] IDENTITY (1, 1) NOT NULL"
                                               : "[" + column + "] [varchar] (50) NULL");
  }
  for (const auto& values : rows) {
    Row row;
    // values.at throws when a row has fewer values than columns; extra values are ignored.
    for (std::size_t i = 0; i < columns.size(); ++i) row[columns[i]] = values.at(i);
    if (row.count("ID") != 0) {
      table.nextIdentity = std::max<long long>(table.nextIdentity, row["ID"].AsInt() + 1);
    }
    table.rows.push_back(std::move(row));
  }
  tables_[Lower(name)] = std::move(table);
}

void CatalogueInstance::AddProcedure(const std::string& name, const std::string& text) {
  std::lock_guard guard(mutex_);
  procedures_[Lower(name)] = text;
}

std::optional<CatalogueInstance::Table> CatalogueInstance::FindTable(
    const std::string& name) const {
  std::lock_guard guard(mutex_);
  const auto found = tables_.find(Lower(name));
  if (found == tables_.end()) return std::nullopt;
  // Returns a copy so that tests can read the table after the lock is released.
  return found->second;
}

std::optional<std::string> CatalogueInstance::ProcedureText(const std::string& name) const {
  std::lock_guard guard(mutex_);
  const auto found = procedures_.find(Lower(name));
  if (found == procedures_.end()) return std::nullopt;
  return found->second;
}

std::string CatalogueInstance::Describe() const {
  std::lock_guard guard(mutex_);
  std::ostringstream out;
  // Lists each table with its next identity, definitions, constraints and rows, then every
  // procedure with its full text.
  for (const auto& [key, table] : tables_) {
    out << "table " << table.name << " next " << table.nextIdentity << "\n";
    for (const std::string& definition : table.definitions) out << "  " << definition << "\n";
    for (const std::string& constraint : table.constraints)
      out << "  constraint " << constraint << "\n";
    for (const Row& row : table.rows) {
      out << "  row";
      for (const auto& [column, value] : row) out << " " << column << "=" << value.ToString();
      out << "\n";
    }
  }
  for (const auto& [key, text] : procedures_) out << "procedure " << key << "\n" << text << "\n";
  return out.str();
}

void CatalogueInstance::Serve(test::SqlServerStandIn& server,
                              const std::vector<std::string>& texts) {
  // Each given text is registered as its own statement, and all of them are routed to Apply.
  for (const std::string& text : texts) {
    server.OnStatement(text, [this](const test::StatementCall& call) { return Apply(call.text); });
  }
}

void CatalogueInstance::ServeAnyBatch(test::SqlServerStandIn& server) {
  // The regex reads the whole text; batches are short enough for its recursion.
  static const std::regex kCatalogueBatch(
      R"(\s*(if exists \(select \* from sysobjects|if Not exists\(SELECT \* FROM \[Master\])"
      R"(|select \* from sysobjects|CREATE\s+PROCEDURE)[\s\S]*)");
  // Routes batches that start with one of the four openings Apply knows. Anything else is left to
  // other handlers.
  server.OnStatementMatching(kCatalogueBatch,
                             [this](const test::StatementCall& call) { return Apply(call.text); });
}

void CatalogueInstance::ServeQueryProcedure(test::SqlServerStandIn& server) {
  // Until a procedure named p_querydatabase exists, through AddProcedure or a CREATE batch, the
  // handler answers 2812. After that it lists the table its @DbName argument names.
  server.DeclareProcedure({"P_QueryDataBase", {{"@DbName", test::SqlType::VarChar, 3000}}});
  server.OnProcedure("P_QueryDataBase", [this](const test::ProcedureCall& call) {
    {
      // The lock is scoped because SelectAll takes mutex_ again.
      std::lock_guard guard(mutex_);
      if (procedures_.count("p_querydatabase") == 0) {
        return Error(2812, 62, "Could not find stored procedure 'P_QueryDataBase'.");
      }
    }
    // A null argument becomes an empty name, which SelectAll reports as error 208.
    return SelectAll(call["@DbName"].IsNull() ? std::string() : call["@DbName"].AsText());
  });
}

Reply CatalogueInstance::SelectAll(const std::string& objectName) const {
  // Keeps only the part after the last dot and drops surrounding brackets, so "[Master].[dbo].[T]"
  // and "T" name the same table. With no dot, rfind gives npos, and npos + 1 wraps to 0, keeping
  // the whole text.
  std::string name = objectName.substr(objectName.rfind('.') + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  std::lock_guard guard(mutex_);
  const auto found = tables_.find(Lower(name));
  // The error names the object as the caller wrote it.
  if (found == tables_.end()) return Error(208, 1, "Invalid object name '" + objectName + "'.");
  const Table& table = found->second;
  test::ResultSet rows;
  // Column types come from the stored definitions, so a definition that ColumnOf cannot read makes
  // the whole select throw.
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    rows.columns.push_back(ColumnOf(table.columns[c], table.definitions[c]));
  }
  for (const Row& row : table.rows) {
    std::vector<Value> values;
    for (const std::string& column : table.columns) {
      const auto value = row.find(column);
      // A column missing from a row reads as null.
      values.push_back(value == row.end() ? Value() : value->second);
    }
    rows.rows.push_back(std::move(values));
  }
  Reply reply;
  reply.resultSets.push_back(std::move(rows));
  return reply;
}

// The caller must hold mutex_. The returned pointer stays usable until that table's entry is
// erased or replaced.
CatalogueInstance::Table* CatalogueInstance::Find(const std::string& name) {
  const auto found = tables_.find(Lower(name));
  return found == tables_.end() ? nullptr : &found->second;
}

// mutex_ is held for the whole batch, so batches from different connections apply one at a time.
// The IsUserTable guard leads to CreateTable for a CREATE and to Migrate for an INSERT; the
// IsProcedure guard drops the procedure. The Not exists guard adds columns, the sysobjects select
// queries a procedure, and CREATE with PROCEDURE early on creates one.
Reply CatalogueInstance::Apply(const std::string& text) {
  std::lock_guard guard(mutex_);
  const std::string batch = Trim(text);
  if (batch.starts_with("if exists (select * from sysobjects where id = object_id(N'[dbo].[")) {
    const std::string name = Between(batch, "object_id(N'[dbo].[", "]')");
    if (Contains(batch, "N'IsUserTable') = 1)") && Contains(batch, "CREATE TABLE")) {
      return CreateTable(batch, name);
    }
    if (Contains(batch, "N'IsUserTable') = 1)") && Contains(batch, "INSERT INTO")) {
      return Migrate(batch, name);
    }
    // Dropping a missing procedure does nothing and succeeds.
    if (Contains(batch, "N'IsProcedure') = 1) drop procedure [dbo].[" + name + "]")) {
      procedures_.erase(Lower(name));
      return {};
    }
  }
  if (batch.starts_with("if Not exists(SELECT * FROM [Master].[dbo].SysObjects Tab")) {
    return AddColumns(batch);
  }
  if (batch.starts_with("select * from sysobjects where id = object_id(N'[dbo].[")) {
    return ProcedureQuery(batch);
  }
  // CreateProcedure gets the untrimmed text, which it stores as the procedure's text. The word
  // check is limited to the first 20 characters, so a CREATE TABLE batch that mentions a procedure
  // later is not taken for one.
  if (batch.starts_with("CREATE") && Contains(batch.substr(0, 20), "PROCEDURE")) {
    return CreateProcedure(text);
  }
  // A recognised guard whose body matches none of its forms also ends here.
  throw std::runtime_error("the catalogue instance cannot read this batch");
}

Reply CatalogueInstance::CreateTable(const std::string& batch, const std::string& guardName) {
  if (Find(guardName) != nullptr) return {};  // "Return": the table exists
  const std::string head = "CREATE TABLE [dbo].[";
  const std::string name = Between(batch, head, "]");
  // A guard naming another table does not stop creation, so an existing table with the created
  // name gives 2714.
  if (Find(name) != nullptr) {
    return Error(2714, 6, "There is already an object named '" + name + "' in the database.");
  }
  // The column list is the first parenthesis after the table name. Everything from there on is
  // searched for the primary key.
  const std::size_t open = batch.find('(', batch.find(head) + head.size() + name.size());
  Table table{name, {}, {}, {}, {}, 1};
  for (const std::string& definition : SplitDefinitions(Parenthesised(batch, open))) {
    const std::string column = ColumnName(definition);
    // Names compare case-sensitively here, so [ID] and [id] are both accepted.
    if (std::find(table.columns.begin(), table.columns.end(), column) != table.columns.end()) {
      return Duplicate(column, name);
    }
    table.columns.push_back(column);
    table.definitions.push_back(definition);
  }
  const std::string rest = batch.substr(open);
  // Only a constraint added in the same batch on this table is recorded. Every key column must
  // exist, or 1911 is returned and the table is not created.
  if (Contains(rest, "ALTER TABLE [dbo].[" + name + "] WITH NOCHECK ADD CONSTRAINT [")) {
    const std::string constraint = Between(rest, "ADD CONSTRAINT [", "]");
    // "([A])" or "([A], [B], ...)": each key column must exist.
    std::string keys;
    std::string list = Between(rest, "PRIMARY KEY CLUSTERED ([", "])");
    // Keys are separated by "], [": "ID], [DBName" yields ID, then DBName. start then moves past
    // the 4-character separator beyond list.size(), which ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find("], [", start);
      if (end == std::string::npos) end = list.size();
      const std::string key = list.substr(start, end - start);
      if (std::find(table.columns.begin(), table.columns.end(), key) == table.columns.end()) {
        return Error(1911, 1,
                     "Column name '" + key + "' does not exist in the target table or view.");
      }
      keys += (keys.empty() ? "" : ", ") + key;
      start = end + 4;
    }
    // Stored as, for example, "PK_T PRIMARY KEY CLUSTERED (ID, DBName)", which is the form
    // Describe prints.
    table.constraints.push_back(constraint + " PRIMARY KEY CLUSTERED (" + keys + ")");
  }
  tables_[Lower(name)] = std::move(table);
  return {};
}

// If the guarded table already has the tested column, nothing happens. Otherwise every added
// definition is checked before any is applied, so a duplicate (2705) or a NOT NULL column without
// a default on a non-empty table (4901) leaves the table unchanged.
Reply CatalogueInstance::AddColumns(const std::string& batch) {
  const std::string guarded = Between(batch, "Where Tab.ID=object_id('[Master].[dbo].", "')");
  const std::string tested = Between(batch, "And Col.Name In ('", "'))");
  // A missing guarded table counts as lacking the column, so the ALTER goes ahead and answers 4902
  // if its own target is missing.
  if (const Table* table = Find(guarded)) {
    const auto& columns = table->columns;
    if (std::find(columns.begin(), columns.end(), tested) != columns.end()) return {};
  }
  const std::string name = Between(batch, "ALTER TABLE [Master].[dbo].", " ADD ");
  Table* table = Find(name);
  if (table == nullptr) {
    return Error(4902, 1,
                 "Cannot find the object \"" + name +
                     "\" because it does not exist or you do not have permissions.");
  }
  // The definitions are everything after the first " ADD ", split on top-level commas.
  const auto definitions = SplitDefinitions(batch.substr(batch.find(" ADD ") + 5));
  std::vector<std::string> added;
  for (const std::string& definition : definitions) {
    const std::string column = ColumnName(definition);
    const bool present =
        std::find(table->columns.begin(), table->columns.end(), column) != table->columns.end() ||
        std::find(added.begin(), added.end(), column) != added.end();
    if (present) return Duplicate(column, table->name);
    const std::string lower = Lower(definition);
    // Identity columns pass this check even when they are NOT NULL.
    if (!table->rows.empty() && Contains(lower, "not null") && !Contains(lower, "default") &&
        !IsIdentity(definition)) {
      return Error(4901, 1,
                   "ALTER TABLE only allows columns to be added that can contain nulls, or have "
                   "a DEFAULT definition specified. Column '" +
                       column + "' cannot be added to non-empty table '" + table->name +
                       "' because it does not satisfy these conditions.");
    }
    added.push_back(column);
  }
  for (const std::string& definition : definitions) {
    const std::string column = ColumnName(definition);
    table->columns.push_back(column);
    table->definitions.push_back(definition);
    // Each existing row gets the new column's default, or null when none is declared.
    for (Row& row : table->rows) row[column] = DefaultOf(definition);
  }
  return {};
}

// Copies every row of the guarded old table into the INSERT target, then drops the table named in
// "drop table". A missing old table means the guard skipped the batch. The two column lists pair
// up by position and must name existing columns, or 207 is returned. The reply counts the copied
// rows.
Reply CatalogueInstance::Migrate(const std::string& batch, const std::string& oldName) {
  const Table* source = Find(oldName);
  if (source == nullptr) return {};
  const std::string targetName = Between(batch, "INSERT INTO ", " (");
  Table* target = Find(targetName);
  if (target == nullptr) return Error(208, 1, "Invalid object name '" + targetName + "'.");
  const auto targetColumns = SplitNames(Between(batch, "INSERT INTO " + targetName + " (", ")"));
  const auto sourceColumns = SplitNames(Between(batch, "SELECT ", " FROM "));
  // The source name runs from " FROM " to the line's CRLF, so the batch must use CRLF line ends.
  const std::string fromName = Trim(Between(batch, " FROM ", "\r\n"));
  if (Lower(fromName) != Lower(oldName) || targetColumns.size() != sourceColumns.size()) {
    throw std::runtime_error("the migration reads another table or column list");
  }
  for (std::size_t i = 0; i < targetColumns.size(); ++i) {
    const auto& inTarget = target->columns;
    const auto& inSource = source->columns;
    if (std::find(inTarget.begin(), inTarget.end(), targetColumns[i]) == inTarget.end()) {
      return Error(207, 1, "Invalid column name '" + targetColumns[i] + "'.");
    }
    if (std::find(inSource.begin(), inSource.end(), sourceColumns[i]) == inSource.end()) {
      return Error(207, 1, "Invalid column name '" + sourceColumns[i] + "'.");
    }
  }
  // Every check, including whether the dropped table exists, runs before any row is copied, so an
  // error leaves both tables unchanged.
  const std::string dropped = Between(batch, "drop table [dbo].[", "]");
  if (Find(dropped) == nullptr) {
    return Error(3701, 5,
                 "Cannot drop the table '" + dropped +
                     "', because it does not exist or you do not have permission.");
  }
  for (const Row& old : source->rows) {
    Row row;
    for (std::size_t c = 0; c < target->columns.size(); ++c) {
      const std::string& column = target->columns[c];
      // Identity columns draw from nextIdentity even when the column list then overwrites them, so
      // the counter advances once per copied row for each identity column.
      row[column] = IsIdentity(target->definitions[c]) ? Value(target->nextIdentity++)
                                                       : DefaultOf(target->definitions[c]);
    }
    for (std::size_t i = 0; i < targetColumns.size(); ++i) {
      const auto value = old.find(sourceColumns[i]);
      row[targetColumns[i]] = value == old.end() ? Value() : value->second;
    }
    target->rows.push_back(std::move(row));
  }
  Reply reply;
  // The count is read before the erase because source points into tables_, and dropping the old
  // table destroys it.
  reply.rowsAffected = static_cast<std::int64_t>(source->rows.size());
  tables_.erase(Lower(dropped));
  return reply;
}

// Returns one row when the procedure exists and none otherwise. The name is echoed as the query
// wrote it; the id and xtype values are fixed.
Reply CatalogueInstance::ProcedureQuery(const std::string& batch) const {
  const std::string name = Between(batch, "object_id(N'[dbo].[", "]')");
  if (!Contains(batch, "OBJECTPROPERTY(id, N'IsProcedure') = 1")) {
    throw std::runtime_error("the query does not ask for a procedure");
  }
  test::ResultSet objects{{{"name", test::SqlType::NVarChar, 128},
                           {"id", test::SqlType::Int},
                           {"xtype", test::SqlType::Char, 2}},
                          {}};
  if (procedures_.count(Lower(name)) != 0) objects.rows.push_back({name, 1977058079, "P "});
  Reply reply;
  reply.resultSets.push_back(std::move(objects));
  return reply;
}

Reply CatalogueInstance::CreateProcedure(const std::string& text) {
  // Reads the first three whitespace-separated words, so "CREATE PROCEDURE P_X @a int AS ..."
  // gives "P_X". A bracketed or schema-qualified name such as "[dbo].[P_X]" is stored whole,
  // lowered.
  std::istringstream in(text);
  std::string create, procedure, name;
  in >> create >> procedure >> name;
  if (Lower(procedure) != "procedure") throw std::runtime_error("not a CREATE PROCEDURE");
  // An existing name answers 2714 and keeps the old text, so a new CREATE must follow a drop.
  if (procedures_.count(Lower(name)) != 0) {
    return Error(2714, 3, "There is already an object named '" + name + "' in the database.");
  }
  procedures_[Lower(name)] = text;
  return {};
}

}  // namespace quor::testing
