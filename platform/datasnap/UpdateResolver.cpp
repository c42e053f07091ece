/*
 * Writes a client's delta back to one looked-up table as parameterized INSERT, UPDATE and DELETE
 * statements, and collects each failed change into an error packet. ApplyChanges first builds one
 * Column per server field, holding the quoted name plus blob and read-only flags from
 * DescribePacketField. Resolve then walks the records in order, remembering the last unchanged
 * record so that each modification is paired with its original values. Every change runs inside
 * one transaction after a savepoint, and the transaction state is checked after each change that
 * reached the server. A pass the server ended as deadlock victim is run once more. Failures become
 * rows of an ErrorPacket, whose columns mirror the delta's fields followed by three error columns.
 */
#include "UpdateResolver.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "DataPacketWriter.h"
#include "PacketField.h"
#include "PacketFormat.h"
#include "platform/sql/SqlError.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/text/AsciiText.h"

namespace quor::datasnap {
namespace {

// Field types are compared only on their low six bits.
constexpr std::uint16_t kTypeMask = 0x3F;
constexpr std::size_t kErrorMessageWidth = 1024;

// Doubles each ']', so "a]b" becomes "[a]]b]" and any name the server reports stays a single
// bracketed identifier.
std::string QuoteName(const std::string& name) {
  std::string quoted = "[";
  for (const char c : name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

// Blob columns never appear in a WHERE clause.
bool IsBlob(ValueForm form) {
  return form == ValueForm::kAnsiBlob || form == ValueForm::kUnicodeBlob ||
         form == ValueForm::kBinaryBlob;
}

// A delta field as a column the packet writer describes with the same type.
sql::Field ColumnOf(const DeltaField& field) {
  sql::Field column;
  column.name = field.name;
  // Nullable, so that Add can blank the delta columns with null values when a value does not fit.
  column.nullable = true;
  const bool isSigned = (field.type & kTypeMask) == packet::kSignedInteger;
  switch (field.type & kTypeMask) {
    case packet::kSignedInteger:
    case packet::kUnsignedInteger:
      column.kind = sql::ValueKind::kInteger;
      // Worked through: size 8 gives bigint and size 4 gives int. Size 2 gives smallint when
      // signed and int when unsigned, since 65535 exceeds smallint. Any other size gives smallint
      // when signed, as tinyint has no negatives, and tinyint when unsigned.
      column.typeName = field.size == 8   ? "bigint"
                        : field.size == 4 ? "int"
                        : field.size == 2 ? (isSigned ? "smallint" : "int")
                                          : (isSigned ? "smallint" : "tinyint");
      break;
    case packet::kBoolean:
      column.kind = sql::ValueKind::kBoolean;
      column.typeName = "bit";
      break;
    case packet::kFloat:
      column.kind = sql::ValueKind::kDouble;
      column.typeName = "float";
      break;
    case packet::kDate:
      column.kind = sql::ValueKind::kDateTime;
      column.typeName = "date";
      break;
    case packet::kTime:
      column.kind = sql::ValueKind::kDateTime;
      column.typeName = "time";
      break;
    case packet::kTimestamp:
      column.kind = sql::ValueKind::kDateTime;
      column.typeName = "datetime";
      break;
    case packet::kAnsiString:
      column.typeName = "varchar";
      // A width of 0 falls back to 255 characters.
      column.size = field.width != 0 ? field.width : 255;
      break;
    case packet::kUnicodeString:
      column.typeName = "nvarchar";
      column.size = field.width != 0 ? field.width : 255;
      break;
    // The remaining types are chosen by subtype; an unrecognized subtype becomes varbinary.
    default:
      if (field.subtype == "Text" || field.subtype == "Memo") {
        column.typeName = "text";
      } else if (field.subtype == "WideText") {
        column.typeName = "ntext";
      } else {
        column.kind = sql::ValueKind::kBytes;
        column.typeName = field.subtype == "Graphics" ? "image" : "varbinary";
      }
      break;
  }
  return column;
}

sql::Field ErrorColumn(const char* name, const char* typeName, sql::ValueKind kind,
                       std::size_t size) {
  sql::Field column;
  column.name = name;
  column.typeName = typeName;
  column.kind = kind;
  column.size = size;
  column.nullable = false;
  return column;
}

class ErrorPacket {
 public:
  // width_ is the delta's field count; every error row is cut or padded to it before the three
  // error columns are added.
  explicit ErrorPacket(const Delta& delta) : width_(delta.fields.size()) {
    std::vector<sql::Field> columns;
    for (const DeltaField& field : delta.fields) columns.push_back(ColumnOf(field));
    columns.push_back(ErrorColumn("ERROR_RECORDNO", "int", sql::ValueKind::kInteger, 10));
    columns.push_back(
        ErrorColumn("ERROR_MESSAGE", "nvarchar", sql::ValueKind::kText, kErrorMessageWidth));
    columns.push_back(ErrorColumn("ERROR_CODE", "int", sql::ValueKind::kInteger, 10));
    writer_.emplace(columns);
  }

  void Add(std::size_t recordIndex, std::vector<sql::Value> values, const std::string& message,
           int code) {
    values.resize(width_);
    // The record number counts from 1, so delta index 0 is reported as ERROR_RECORDNO 1.
    values.push_back(sql::Value::Integer(static_cast<std::int64_t>(recordIndex) + 1));
    values.push_back(sql::Value::Text(message));
    values.push_back(sql::Value::Integer(code));
    try {
      writer_->AddRow(values);
    } catch (const PacketError&) {
      // A value the client's own field cannot hold back: the error still goes out.
      for (std::size_t i = 0; i < width_; ++i) values[i] = sql::Value();
      // If this second AddRow throws as well, the exception leaves Add.
      writer_->AddRow(values);
    }
  }

  com::Variant Finish() {
    // A packet with no rows becomes Null, which is the answer for "nothing failed".
    if (writer_->RecordCount() == 0) return com::Variant::Null();
    return com::Variant::Bytes(writer_->Finish());
  }

 private:
  std::size_t width_;
  std::optional<DataPacketWriter> writer_;
};

// The values a record stands for: those of the unchanged record it follows,
// with the modification's changes applied over them.
std::vector<sql::Value> MergedValues(const DeltaRecord* original, const DeltaRecord& record) {
  // The result has the record's size. Where the record is unchanged and there is no original, as
  // for inserts and deletes, the value stays default. Example: original {1, 'a'} and modification
  // cells {kNotChanged, 'b'} give {1, 'b'}.
  std::vector<sql::Value> values(record.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (record.cells[i] == DeltaCell::kNotChanged) {
      if (original != nullptr) values[i] = original->values[i];
    } else {
      values[i] = record.values[i];
    }
  }
  return values;
}

// With maxErrors -1 the limit is never reached. With 0, the first error stops the pass (1 > 0);
// with 2, the third error does.
bool LimitReached(std::int32_t errorCount, std::int32_t maxErrors) {
  return maxErrors >= 0 && errorCount > maxErrors;
}

// Every change of the delta answered with `message` and `code` (counting up
// to maxErrors + 1).
com::Variant FailEveryChange(const Delta& delta, std::int32_t maxErrors, std::int32_t& errorCount,
                             const std::string& message, int code) {
  // The caller's count restarts here. Originals are tracked as in Resolve so that a modification
  // reports its merged values.
  errorCount = 0;
  ErrorPacket errors(delta);
  const DeltaRecord* original = nullptr;
  for (std::size_t r = 0; r < delta.records.size(); ++r) {
    const DeltaRecord& record = delta.records[r];
    if (!IsChange(record.status)) {
      original = &record;
      continue;
    }
    errors.Add(r, MergedValues(record.status == kRecordModified ? original : nullptr, record),
               message, code);
    ++errorCount;
    if (LimitReached(errorCount, maxErrors)) break;
  }
  return errors.Finish();
}

// field points into the span given to ApplyChanges, and that span must outlive these columns. blob
// keeps a column out of WHERE; readOnly keeps it out of INSERT and SET.
struct Column {
  const sql::Field* field;
  std::string quoted;
  bool blob;
  bool readOnly;
};

sql::Parameter ParameterFor(const sql::Field& field, sql::Value value) {
  // The parameter carries the server field's own type, size, precision and scale. Its empty name
  // leaves binding positional, in the order of the '?' markers.
  sql::Parameter parameter("", sql::ParamDirection::kInput, field.sqlType, field.typeName,
                           field.size, field.precision, field.scale);
  parameter.SetValue(std::move(value));
  return parameter;
}

struct Command {
  std::string text;
  std::vector<sql::Parameter> params;
};

// "WHERE [a] = ? AND [b] IS NULL" from the original values; false when no field
// can identify the row (every one is a blob).
bool AppendWhere(Command& command, const std::vector<Column>& columns,
                 const DeltaRecord& original) {
  // Cells of the original marked kNotChanged are skipped too. The parameters are appended after
  // any SET parameters, matching the order of the markers. Example: a = 5 and b null give " WHERE
  // [a] = ? AND [b] IS NULL" with one parameter, 5.
  std::string where;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].blob || original.cells[i] == DeltaCell::kNotChanged) continue;
    where += where.empty() ? " WHERE " : " AND ";
    if (original.cells[i] == DeltaCell::kNull) {
      where += columns[i].quoted + " IS NULL";
    } else {
      where += columns[i].quoted + " = ?";
      command.params.push_back(ParameterFor(*columns[i].field, original.values[i]));
    }
  }
  command.text += where;
  return !where.empty();
}

std::optional<Command> InsertCommand(const std::string& table, const std::vector<Column>& columns,
                                     const DeltaRecord& record) {
  Command command;
  std::string names;
  std::string markers;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // kNull and kNotChanged cells are left out, so the server applies its defaults to those
    // columns.
    if (columns[i].readOnly || record.cells[i] != DeltaCell::kValue) continue;
    if (!names.empty()) {
      names += ", ";
      markers += ", ";
    }
    names += columns[i].quoted;
    markers += "?";
    command.params.push_back(ParameterFor(*columns[i].field, record.values[i]));
  }
  // When there are no columns, DEFAULT VALUES still inserts a row; this function never returns
  // nullopt.
  command.text = names.empty()
                     ? "INSERT INTO " + table + " DEFAULT VALUES"
                     : "INSERT INTO " + table + " (" + names + ") VALUES (" + markers + ")";
  return command;
}

std::optional<Command> UpdateCommand(const std::string& table, const std::vector<Column>& columns,
                                     const DeltaRecord& original, const DeltaRecord& record) {
  Command command;
  std::string sets;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].readOnly || record.cells[i] == DeltaCell::kNotChanged) continue;
    sets += sets.empty() ? "" : ", ";
    // A null is written as a literal NULL, with no parameter.
    if (record.cells[i] == DeltaCell::kNull) {
      sets += columns[i].quoted + " = NULL";
    } else {
      sets += columns[i].quoted + " = ?";
      command.params.push_back(ParameterFor(*columns[i].field, record.values[i]));
    }
  }
  // Resolve runs nothing for this record and reports no error.
  if (sets.empty()) return std::nullopt;  // nothing changed
  command.text = "UPDATE " + table + " SET " + sets;
  if (!AppendWhere(command, columns, original)) {
    // Resolve catches this before any savepoint is taken and reports it with code 0.
    throw std::runtime_error("the record has no field its row could be found by");
  }
  return command;
}

Command DeleteCommand(const std::string& table, const std::vector<Column>& columns,
                      const DeltaRecord& original) {
  Command command;
  // Resolve passes the deleted record itself as `original`, so its own values locate the row.
  command.text = "DELETE FROM " + table;
  if (!AppendWhere(command, columns, original)) {
    throw std::runtime_error("the record has no field its row could be found by");
  }
  return command;
}

long long Run(sql::Connection& connection, const Command& command, int commandTimeout) {
  sql::Statement statement(connection, "ApplyUpdates");
  statement.SetCommandTimeout(commandTimeout);
  statement.SetParamCheck(false);
  statement.SetLines({command.text});
  for (const sql::Parameter& parameter : command.params) statement.Params().Add(parameter);
  // Resolve takes this result as the number of rows the statement touched.
  return statement.Execute();
}

// Each change runs after this savepoint; a change that fails or does not touch
// exactly one row is rolled back to it, so nothing of that record stays.
constexpr const char* kSavepoint = "ApplyUpdatesRecord";
// SQL Server's error number for a deadlock victim.
constexpr int kDeadlockVictim = 1205;

void RunText(sql::Connection& connection, const std::string& text, int commandTimeout) {
  Run(connection, Command{text, {}}, commandTimeout);
}

// XACT_STATE(): 1 a transaction that can commit, 0 none, -1 one that can only
// be rolled back.
int TransactionState(sql::Connection& connection, int commandTimeout) {
  sql::Statement state(connection, "ApplyUpdates");
  state.SetCommandTimeout(commandTimeout);
  state.SetParamCheck(false);
  state.SetLines({"SELECT XACT_STATE() AS TransactionState"});
  sql::RecordSet& records = state.Open();
  // No row or a NULL counts as 0, which Resolve treats the same as an ended transaction.
  const int value = records.Eof() || records.FieldValue(0).IsNull()
                        ? 0
                        : static_cast<int>(records.FieldValue(0).AsInteger());
  state.Close();
  return value;
}

std::string AmbiguousText(long long rows) {
  // For example, 3 gives "Record matches 3 rows of the table ...".
  return "Record matches " + std::to_string(rows) +
         " rows of the table and cannot tell which one it is; nothing of it was applied";
}

struct RecordError {
  std::size_t record;
  std::vector<sql::Value> values;
  std::string message;
  int code;
};

// The server's error that ended the transaction.
struct EndedTransaction {
  std::string message;
  int code = 0;
};

struct Resolution {
  std::vector<RecordError> errors;
  // When set, the transaction was rolled back, and errors holds only what came before the end.
  std::optional<EndedTransaction> ended;  // then nothing was committed
};

// One pass over the delta in one transaction: committed unless the errors
// exceed maxErrors or the server ended the transaction on its own.
Resolution Resolve(sql::Connection& connection, const std::string& quotedTable,
                   const std::vector<Column>& columns, const Delta& delta, std::int32_t maxErrors,
                   int commandTimeout) {
  Resolution resolution;
  std::int32_t errorCount = 0;
  sql::Transaction transaction(connection);
  const DeltaRecord* original = nullptr;
  for (std::size_t r = 0; r < delta.records.size(); ++r) {
    const DeltaRecord& record = delta.records[r];
    if (!IsChange(record.status)) {
      original = &record;
      continue;
    }
    // `before` is non-null only for modifications. CheckDeltaRecords guarantees an original record
    // directly precedes each one, so *before below is valid.
    const DeltaRecord* before = record.status == kRecordModified ? original : nullptr;
    std::string message;
    int code = 0;
    // ran records that statements reached the server; only then are the state query and the
    // savepoint rollback issued.
    bool ran = false;
    try {
      std::optional<Command> command;
      if (record.status == kRecordInserted) {
        command = InsertCommand(quotedTable, columns, record);
      } else if (record.status == kRecordDeleted) {
        command = DeleteCommand(quotedTable, columns, record);
      } else {
        command = UpdateCommand(quotedTable, columns, *before, record);
      }
      if (command) {
        ran = true;
        RunText(connection, std::string("SAVE TRANSACTION ") + kSavepoint, commandTimeout);
        const long long rows = Run(connection, *command, commandTimeout);
        // An unhandled count still ran its statement. The savepoint rollback below undoes it, so 0
        // or 2 touched rows leave nothing behind.
        if (rows == 0) {
          message = kRecordChangedText;
        } else if (rows != 1) {
          message = AmbiguousText(rows);
        }
      }
    } catch (const sql::SqlError& error) {
      // A lost link leaves Resolve and ApplyChanges; no error packet is built.
      if (error.IsConnectionLost()) throw;
      message = error.what();
      code = error.NativeError();
    } catch (const std::exception& error) {
      message = error.what();
    }
    // A deadlock, a trigger's ROLLBACK or XACT_ABORT ends the transaction on
    // the server; whatever ran before it is gone and what runs after it would
    // not be part of one.
    if (ran && TransactionState(connection, commandTimeout) != 1) {
      resolution.ended = EndedTransaction{
          message.empty() ? std::string("the server ended the transaction") : message, code};
      transaction.Rollback();
      return resolution;
    }
    if (message.empty()) continue;
    if (ran) RunText(connection, std::string("ROLLBACK TRANSACTION ") + kSavepoint, commandTimeout);
    resolution.errors.push_back({r, MergedValues(before, record), message, code});
    ++errorCount;
    // Breaking here leaves errorCount above maxErrors, so the check below rolls back the whole
    // pass.
    if (LimitReached(errorCount, maxErrors)) break;
  }
  if (LimitReached(errorCount, maxErrors)) {
    transaction.Rollback();
  } else {
    // Committing keeps every change that succeeded; failed ones were already undone to their
    // savepoints. With maxErrors -1, a pass with failures still commits the rest.
    transaction.Commit();
  }
  return resolution;
}

}  // namespace

void CheckDeltaFields(const Delta& delta, std::span<const sql::Field> fields,
                      const std::string& provider) {
  // The delta is matched to the fields by position. ApplyChanges relies on this when it pairs
  // columns[i] with delta field i.
  if (delta.fields.size() != fields.size()) {
    throw std::runtime_error("the changes sent to provider " + provider + " have " +
                             std::to_string(delta.fields.size()) + " fields, its rows " +
                             std::to_string(fields.size()));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const PacketField described = DescribePacketField(fields[i]);
    // Names are compared without ASCII case, and types on their masked bits as DescribePacketField
    // gives them for the server field.
    if (!text::EqualsIgnoringAsciiCase(delta.fields[i].name, fields[i].name) ||
        (delta.fields[i].type & kTypeMask) != (described.type & kTypeMask)) {
      throw std::runtime_error(
          "field " + std::to_string(i + 1) + " of the changes sent to provider " + provider +
          " (\"" + delta.fields[i].name + "\") is not its field \"" + fields[i].name + "\"");
    }
  }
}

void CheckDeltaRecords(const Delta& delta, std::int32_t maxErrors, const std::string& provider) {
  if (maxErrors < -1) {
    throw std::runtime_error("MaxErrors is " + std::to_string(maxErrors) +
                             "; it must be -1 (no limit) or a number of errors from 0");
  }
  for (std::size_t r = 0; r < delta.records.size(); ++r) {
    const std::uint8_t status = delta.records[r].status;
    const bool valid = status == kRecordOriginal || status == kRecordInserted ||
                       status == kRecordDeleted || status == kRecordModified;
    // A modification must come directly after an original, so the first record can never be one,
    // and "original, modified, modified" fails at the third record.
    const bool paired =
        status != kRecordModified || (r > 0 && delta.records[r - 1].status == kRecordOriginal);
    if (!valid || !paired) {
      throw std::runtime_error("record " + std::to_string(r + 1) +
                               " of the changes sent to provider " + provider + " has status " +
                               std::to_string(status) + " out of order");
    }
  }
}

bool HasChanges(const Delta& delta) {
  for (const DeltaRecord& record : delta.records) {
    if (IsChange(record.status)) return true;
  }
  return false;
}

com::Variant RefuseChanges(const Delta& delta, std::int32_t maxErrors, std::int32_t& errorCount,
                           const std::string& message) {
  // Refused changes carry no server error, so their code is 0.
  return FailEveryChange(delta, maxErrors, errorCount, message, 0);
}

std::optional<std::string> LookUpTable(sql::Connection& connection, const std::string& name,
                                       int commandTimeout) {
  sql::Statement lookup(connection, "ApplyUpdates");
  lookup.SetCommandTimeout(commandTimeout);
  lookup.SetParamCheck(false);
  // The name is sent only as a parameter, twice, and never becomes statement text. OBJECT_ID
  // resolves it in the current database, and an unknown name yields NULLs.
  lookup.SetLines(
      {"SELECT OBJECT_SCHEMA_NAME(OBJECT_ID(?)) AS SchemaName, "
       "OBJECT_NAME(OBJECT_ID(?)) AS TableName"});
  for (int i = 0; i < 2; ++i) {
    sql::Parameter parameter("", sql::ParamDirection::kInput);
    parameter.SetValue(sql::Value::Text(name));
    lookup.Params().Add(std::move(parameter));
  }
  sql::RecordSet& records = lookup.Open();
  if (records.Eof()) return std::nullopt;
  const sql::Value schema = records.FieldByName("SchemaName");
  const sql::Value table = records.FieldByName("TableName");
  lookup.Close();
  if (schema.IsNull() || table.IsNull()) return std::nullopt;
  // Both parts are quoted again from the server's own spelling, for example "[dbo].[Goods]".
  return QuoteName(schema.AsText()) + "." + QuoteName(table.AsText());
}

com::Variant ApplyChanges(sql::Connection& connection, const std::string& quotedTable,
                          std::span<const sql::Field> fields, const Delta& delta,
                          std::int32_t maxErrors, std::int32_t& errorCount, int commandTimeout) {
  std::vector<Column> columns;
  for (const sql::Field& field : fields) {
    const PacketField described = DescribePacketField(field);
    columns.push_back({&field, QuoteName(field.name), IsBlob(described.form),
                       (described.attributes & packet::kReadOnly) != 0});
  }
  const Resolution first =
      Resolve(connection, quotedTable, columns, delta, maxErrors, commandTimeout);
  // A deadlock victim's work is all undone, so the whole delta may run once more.
  const Resolution outcome =
      first.ended && first.ended->code == kDeadlockVictim
          ? Resolve(connection, quotedTable, columns, delta, maxErrors, commandTimeout)
          : first;
  if (outcome.ended) {
    // -1 reports every change whatever maxErrors is, and errorCount receives the total.
    return FailEveryChange(delta, -1, errorCount,
                           outcome.ended->message + "; " + kTransactionEndedText,
                           outcome.ended->code);
  }
  // When the limit stopped the pass, errorCount ends up as maxErrors + 1.
  errorCount = 0;
  ErrorPacket errors(delta);
  for (const RecordError& error : outcome.errors) {
    errors.Add(error.record, error.values, error.message, error.code);
    ++errorCount;
  }
  return errors.Finish();
}

}  // namespace quor::datasnap
