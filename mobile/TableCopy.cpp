/*
 * Copies a server query's result into an SQLite table. It builds one INSERT whose column list
 * comes from the result's own field names, then binds each row's values in field order and runs
 * the statement once per row. BindValue chooses the binding from each value's kind; the column's
 * kind only decides what a NULL becomes, and whole doubles and decimals go in as integers. Rows
 * arrive block by block: the loop writes the first block that Open brought, then each block
 * ReadNextBlock brings.
 */
#include "mobile/TableCopy.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ServerPublic/ServerGlobals.h"
#include "platform/sql/RecordSet.h"
#include "platform/sql/Statement.h"

namespace quor::mobile {
namespace {

std::string PhoneText(const std::string& text) {
  // Text with no double quote is returned as it is, without building a copy.
  if (text.find('"') == std::string::npos) return text;
  std::string out;
  // Each replaced quote grows the text by two bytes, so the extra room covers four quotes before
  // the string has to grow.
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '"') {
      out += "\xE2\x80\x9D";  // ”
    } else {
      out += c;
    }
  }
  return out;
}

// Each embedded double quote is doubled inside the surrounding pair, so a"b becomes "a""b" and any
// field name stays a single identifier.
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

bool FitsInteger(double value) {
  // 9.0e15 is below 2^53, where every whole double is still exact, so the int64 cast loses
  // nothing; 3.0 binds as 3, while 3.5, infinity and NaN bind as doubles.
  return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15;
}

void BindNumber(sqlite::Statement& insert, int index, double value) {
  if (FitsInteger(value)) {
    insert.BindInteger(index, static_cast<std::int64_t>(value));
  } else {
    insert.BindDouble(index, value);
  }
}

// Exact decimals ("12.0000", "-3.25") keep whole values exact as integers.
void BindDecimal(sqlite::Statement& insert, int index, const std::string& text) {
  const std::size_t point = text.find('.');
  // For "12.0000" the point is at 2 and only zeros follow, so the value is whole; "-3.25" has a 2
  // after the point, so it is not.
  const bool whole =
      point == std::string::npos || text.find_first_not_of('0', point + 1) == std::string::npos;
  const std::string integral = point == std::string::npos ? text : text.substr(0, point);
  // At most eighteen characters keeps the digits within the int64 range, so strtoll cannot
  // overflow; longer whole values fall back to a double.
  if (whole && integral.size() <= 18) {
    insert.BindInteger(index, std::strtoll(integral.c_str(), nullptr, 10));
  } else {
    insert.BindDouble(index, std::strtod(text.c_str(), nullptr));
  }
}

// `kind`: what the column's values are. A text column's NULL is the empty
// text, as phones have always read it (a number's NULL stays NULL).
void BindValue(sqlite::Statement& insert, int index, const sql::Value& value, sql::ValueKind kind) {
  // The value's own kind picks the binding; the column's `kind` matters only for NULL.
  switch (value.Kind()) {
    case sql::ValueKind::kNull:
      if (kind == sql::ValueKind::kText) {
        insert.BindText(index, "");
      } else {
        insert.BindNull(index);
      }
      break;
    case sql::ValueKind::kBoolean:
      insert.BindInteger(index, value.AsBoolean() ? 1 : 0);
      break;
    case sql::ValueKind::kInteger:
      insert.BindInteger(index, value.AsInteger());
      break;
    case sql::ValueKind::kDouble:
      BindNumber(insert, index, value.AsDouble());
      break;
    case sql::ValueKind::kDecimal:
      BindDecimal(insert, index, value.DecimalText());
      break;
    case sql::ValueKind::kDateTime:
      insert.BindText(index, value.AsText());
      break;
    case sql::ValueKind::kText:
      insert.BindText(index, PhoneText(value.AsText()));
      break;
    case sql::ValueKind::kBytes: {
      const std::vector<std::uint8_t> bytes = value.AsBytes();
      insert.BindBlob(index, bytes.data(), bytes.size());
      break;
    }
  }
}

}  // namespace

std::size_t CopyQueryIntoTable(sql::Connection& connection, sqlite::Database& file,
                               std::string_view table, const std::string& query) {
  sql::Statement select(connection, "PhoneDownload");
  select.SetParamCheck(false);
  select.SetText(query);
  // The server's command timeout bounds every wait for the account set's rows,
  // so a blocked query never holds the phones' connection for good.
  select.SetCommandTimeout(CommandTimeoutSeconds());
  // Open already reads the first block of up to kCopyBlockRows rows, and the loop below writes it
  // before asking for the next.
  sql::RecordSet& rows = select.Open(kCopyBlockRows);

  std::string columns;
  std::string markers;
  for (const sql::Field& field : rows.Fields()) {
    if (!columns.empty()) {
      columns += ",";
      markers += ",";
    }
    columns += QuotedName(field.name);
    markers += "?";
  }
  // Placeholders are numbered from 1 in field order, so row[i] binds to marker i+1.
  sqlite::Statement insert = file.Prepare("INSERT INTO " + std::string(table) + " (" + columns +
                                          ") VALUES (" + markers + ")");
  const std::size_t width = rows.Fields().size();
  std::size_t copied = 0;
  do {
    for (const sql::Row& row : rows.Rows()) {
      for (std::size_t i = 0; i < width && i < row.size(); ++i) {
        BindValue(insert, static_cast<int>(i + 1), row[i], rows.Fields()[i].kind);
      }
      insert.Run();
      // Reset readies the same prepared INSERT for the next row instead of preparing it again.
      insert.Reset();
      ++copied;
    }
  } while (rows.ReadNextBlock() > 0);
  select.Close();
  return copied;
}

}  // namespace quor::mobile
