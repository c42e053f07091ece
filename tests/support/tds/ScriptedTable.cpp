#include "tests/support/tds/ScriptedTable.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "tests/support/tds/Declare.h"
#include "tests/support/tds/ScriptBook.h"

namespace quor::test {
namespace {

// Backslashes each regex metacharacter so the name matches literally: "[dbo].[Bills]" becomes
// "\[dbo\]\.\[Bills\]".
std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Split("a, b", ", ") gives {"a", "b"}. Text without the separator comes back as one part, and
// empty text as one empty part.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

// "@P3" -> the third parameter's value.
const Value& Marker(const StatementCall& call, const std::string& marker) {
  // A marker shorter than "@P" plus a digit, or not starting with "@P", is rejected; "@Px" fails
  // in std::stoul.
  if (marker.size() < 3 || marker.compare(0, 2, "@P") != 0) {
    throw std::runtime_error("not a parameter marker: " + marker);
  }
  const std::size_t index = std::stoul(marker.substr(2));
  // Markers count from 1, so "@P0" and any number past the last parameter throw.
  if (index == 0 || index > call.params.size()) {
    throw std::runtime_error("no parameter " + marker);
  }
  return call.params[index - 1].value;
}

bool IsNumber(const Value& value) {
  return value.GetKind() == Value::Kind::Integer || value.GetKind() == Value::Kind::Float ||
         value.GetKind() == Value::Kind::Decimal;
}

// SQL Server's "=": NULL equals nothing; numbers compare by value.
bool SqlEquals(const Value& a, const Value& b) {
  // NULL equals nothing, not even NULL, so a NULL column never meets "[c] = @P1".
  if (a.IsNull() || b.IsNull()) return false;
  // Integer 5 equals Decimal 5.00 because both compare as double.
  if (IsNumber(a) && IsNumber(b)) return a.AsDouble() == b.AsDouble();
  return a == b;
}

}  // namespace

ScriptedTable::ScriptedTable(SqlServerStandIn& server, std::string schema, std::string name,
                             std::vector<Column> columns, std::vector<Row> rows)
    : schema_(std::move(schema)),
      name_(std::move(name)),
      columns_(std::move(columns)),
      rows_(std::move(rows)) {
  // The escaped "[schema].[name]" that the write statements' patterns require literally.
  const std::string table = Escape("[" + schema_ + "].[" + name_ + "]");
  server.OnStatementMatching(
      std::regex(R"(SELECT OBJECT_SCHEMA_NAME\(OBJECT_ID\(@P1\)\) AS SchemaName, )"
                 R"(OBJECT_NAME\(OBJECT_ID\(@P2\)\) AS TableName)"),
      [this](const StatementCall& call) {
        // Only the first parameter's name is checked; the answer always carries this table's
        // schema and name when it is known.
        const std::string asked = tds::Lower(call.params.at(0).value.AsText());
        const std::string bare = tds::Lower(name_);
        const std::string owner = tds::Lower(schema_);
        // OBJECT_ID takes a database part and gives that database's id, which the two
        // name functions then look up in the current one: account sets restored from one
        // template share their ids, so a table of another set comes back as this one.
        const std::size_t dots = std::count(asked.begin(), asked.end(), '.');
        // "quordata02.dbo.bills" has two dots, so its database part is dropped, leaving
        // "dbo.bills", which counts as this table.
        const std::string twoParts = dots == 2 ? asked.substr(asked.find('.') + 1) : asked;
        const bool known = asked == bare || asked == "[" + bare + "]" ||
                           twoParts == owner + "." + bare ||
                           twoParts == "[" + owner + "].[" + bare + "]";
        Reply reply;
        reply.resultSets.push_back(
            {{Col("SchemaName", SqlType::NVarChar, 128), Col("TableName", SqlType::NVarChar, 128)},
             {known ? Row{schema_, name_} : Row{nullptr, nullptr}}});
        return reply;
      });
  server.OnStatementMatching(
      std::regex("INSERT INTO " + table + R"( (\(.*\) VALUES \(.*\)|DEFAULT VALUES))"),
      [this](const StatementCall& call) { return Insert(call); });
  server.OnStatementMatching(std::regex("UPDATE " + table + " SET .*"),
                             [this](const StatementCall& call) { return Update(call); });
  server.OnStatementMatching(std::regex("DELETE FROM " + table + "( WHERE .*)?"),
                             [this](const StatementCall& call) { return Delete(call); });
  server.OnStatementMatching(std::regex(R"(SAVE TRANSACTION (\w+))"),
                             [this](const StatementCall& call) {
                               std::lock_guard lock(mutex_);
                               Reply reply;
                               if (!beforeTransaction_) {
                                 reply.error = ServerError{628, 0, 16,
                                                           "Cannot issue SAVE TRANSACTION when "
                                                           "there is no active transaction."};
                               } else {
                                 // The savepoint is a full copy of the rows, keyed in lower case,
                                 // so the name matches without regard to case.
                                 savepoints_[tds::Lower(call.captures.at(0))] = rows_;
                               }
                               return reply;
                             });
  server.OnStatementMatching(
      std::regex(R"(ROLLBACK TRANSACTION (\w+))"), [this](const StatementCall& call) {
        std::lock_guard lock(mutex_);
        Reply reply;
        const auto found = savepoints_.find(tds::Lower(call.captures.at(0)));
        if (!beforeTransaction_ || found == savepoints_.end()) {
          reply.error = ServerError{6401, 1, 16,
                                    "Cannot roll back " + call.captures.at(0) +
                                        ". No transaction or savepoint of "
                                        "that name was found."};
        } else {
          // The savepoint stays, so the transaction can roll back to it again.
          rows_ = found->second;
        }
        return reply;
      });
  server.OnStatement("SELECT XACT_STATE() AS TransactionState", [this](const StatementCall&) {
    std::lock_guard lock(mutex_);
    Reply reply;
    reply.resultSets.push_back(
        {{Col("TransactionState", SqlType::SmallInt)}, {{Value(beforeTransaction_ ? 1 : 0)}}});
    return reply;
  });
  server.OnTransaction([this](const std::string& text) { Transaction(text); });
}

void ScriptedTable::FailStatements(const std::string& pattern, ServerError error,
                                   bool endsTransaction, int times) {
  std::lock_guard lock(mutex_);
  // Replaces any failure armed earlier; `times` is how many matching writes fail before writes
  // succeed again.
  failure_ = Failure{std::regex(pattern), std::move(error), endsTransaction, times};
}

// Called with mutex_ held. The whole text must match the pattern. A failing statement is logged
// but leaves the rows as they were, and the failure's endsTransaction reaches the reply.
std::optional<Reply> ScriptedTable::ScriptedFailure(const std::string& text) {
  if (!failure_ || failure_->times <= 0 || !std::regex_match(text, failure_->pattern)) {
    return std::nullopt;
  }
  --failure_->times;
  statements_.push_back(text);
  Reply reply;
  reply.error = failure_->error;
  reply.endsTransaction = failure_->endsTransaction;
  return reply;
}

Reply ScriptedTable::Select() const {
  std::lock_guard lock(mutex_);
  Reply reply;
  reply.resultSets.push_back({columns_, rows_});
  return reply;
}

std::vector<ScriptedTable::Row> ScriptedTable::Rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

void ScriptedTable::Replace(std::vector<Row> rows) {
  std::lock_guard lock(mutex_);
  rows_ = std::move(rows);
  statements_.clear();
}

void ScriptedTable::Set(std::size_t row, const std::string& column, Value value) {
  // ColumnIndex reads only columns_, which nothing here changes after construction, so it runs
  // before the lock.
  const std::size_t index = ColumnIndex("[" + column + "]");
  std::lock_guard lock(mutex_);
  rows_.at(row).at(index) = std::move(value);
}

std::vector<std::string> ScriptedTable::Statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

// Names compare in brackets and without regard to case; an unknown one throws with SQL Server's
// wording.
std::size_t ScriptedTable::ColumnIndex(const std::string& quotedName) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (tds::Lower("[" + columns_[i].name + "]") == tds::Lower(quotedName)) return i;
  }
  throw std::runtime_error("Invalid column name '" + quotedName + "'.");
}

bool ScriptedTable::Matches(const Row& row, const std::string& where,
                            const StatementCall& call) const {
  if (where.empty()) return true;
  // Only "[c] IS NULL" and "[c] = @Pn" joined by " AND " are understood, for example "[Id] = @P1
  // AND [Posted] IS NULL"; anything else throws.
  for (const std::string& condition : Split(where, " AND ")) {
    static const std::regex isNull(R"((\[[^\]]+\]) IS NULL)");
    static const std::regex equals(R"((\[[^\]]+\]) = (@P[0-9]+))");
    std::smatch m;
    if (std::regex_match(condition, m, isNull)) {
      if (!row[ColumnIndex(m[1])].IsNull()) return false;
    } else if (std::regex_match(condition, m, equals)) {
      if (!SqlEquals(row[ColumnIndex(m[1])], Marker(call, m[2]))) return false;
    } else {
      throw std::runtime_error("condition not understood: " + condition);
    }
  }
  return true;
}

Reply ScriptedTable::Insert(const StatementCall& call) {
  // Columns the statement leaves out keep a default Value, the same value Update writes for NULL.
  Row row(columns_.size());
  static const std::regex values(R"(.* \((.*)\) VALUES \((.*)\))");
  std::smatch m;
  // DEFAULT VALUES does not match, so its row stays all defaults.
  if (std::regex_match(call.text, m, values)) {
    const std::vector<std::string> names = Split(m[1], ", ");
    const std::vector<std::string> markers = Split(m[2], ", ");
    if (names.size() != markers.size()) throw std::runtime_error("column and value counts differ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      row[ColumnIndex(names[i])] = Marker(call, markers[i]);
    }
  }
  std::lock_guard lock(mutex_);
  // Parsing comes first, so a statement that cannot be parsed throws even while a failure is
  // armed.
  if (std::optional<Reply> failed = ScriptedFailure(call.text)) return *failed;
  statements_.push_back(call.text);
  rows_.push_back(std::move(row));
  Reply reply;
  reply.rowsAffected = 1;
  return reply;
}

Reply ScriptedTable::Update(const StatementCall& call) {
  // The lazy SET part stops at " WHERE ". "SET [A] = @P1, [B] = NULL WHERE [Id] = @P2" gives two
  // assignments and the condition.
  static const std::regex shape(R"(.* SET (.*?)(?: WHERE (.*))?)");
  std::smatch m;
  if (!std::regex_match(call.text, m, shape)) throw std::runtime_error("UPDATE not understood");
  const std::string where = m[2];
  std::vector<std::pair<std::size_t, Value>> sets;
  for (const std::string& item : Split(m[1], ", ")) {
    static const std::regex assign(R"((\[[^\]]+\]) = (NULL|@P[0-9]+))");
    std::smatch a;
    if (!std::regex_match(item, a, assign)) throw std::runtime_error("SET not understood: " + item);
    // Columns and markers are resolved before the lock, so a bad name throws before anything is
    // logged or changed.
    sets.emplace_back(ColumnIndex(a[1]), a[2] == "NULL" ? Value() : Marker(call, a[2]));
  }
  std::lock_guard lock(mutex_);
  if (std::optional<Reply> failed = ScriptedFailure(call.text)) return *failed;
  statements_.push_back(call.text);
  std::int64_t touched = 0;
  for (Row& row : rows_) {
    if (!Matches(row, where, call)) continue;
    for (const auto& [index, value] : sets) row[index] = value;
    ++touched;
  }
  Reply reply;
  reply.rowsAffected = touched;
  return reply;
}

Reply ScriptedTable::Delete(const StatementCall& call) {
  // Without a WHERE clause every row is deleted.
  static const std::regex shape(R"(DELETE FROM \S+(?: WHERE (.*))?)");
  std::smatch m;
  if (!std::regex_match(call.text, m, shape)) throw std::runtime_error("DELETE not understood");
  const std::string where = m[1];
  std::lock_guard lock(mutex_);
  if (std::optional<Reply> failed = ScriptedFailure(call.text)) return *failed;
  statements_.push_back(call.text);
  std::int64_t touched = 0;
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (Matches(*it, where, call)) {
      it = rows_.erase(it);
      ++touched;
    } else {
      ++it;
    }
  }
  Reply reply;
  reply.rowsAffected = touched;
  return reply;
}

void ScriptedTable::Transaction(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Only these exact texts act: BEGIN TRAN snapshots the rows, ROLLBACK TRAN restores the
  // snapshot, COMMIT TRAN drops it, and any other text changes nothing.
  if (text == "BEGIN TRAN") {
    beforeTransaction_ = rows_;
  } else if (text == "ROLLBACK TRAN") {
    if (beforeTransaction_) rows_ = *beforeTransaction_;
    beforeTransaction_.reset();
  } else if (text == "COMMIT TRAN") {
    beforeTransaction_.reset();
  }
  // A savepoint lives only as long as its transaction.
  if (!beforeTransaction_) savepoints_.clear();
}

}  // namespace quor::test
