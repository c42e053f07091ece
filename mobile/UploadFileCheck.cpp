/*
 * Decides whether an uploaded file may be read as a phone upload, returning the reason as text, or
 * nothing when it passes. UploadFileFault checks, in order, that the path is a regular file and
 * starts with the SQLite header. It then checks that the file holds only tables and indexes, that
 * each required table is plain and has its listed columns, that the file passes quick_check, and
 * that all listed tables together hold no more rows than the limit. The file is opened through
 * OpenUpload, in untrusted mode under the upload's deadline and stop flag. SQLite read failures
 * become a refusal message instead of escaping.
 */
#include "mobile/UploadFileCheck.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/text/AsciiText.h"

namespace quor::mobile {
namespace {

struct UploadTable {
  const char* name;
  std::vector<const char*> columns;
};

const std::vector<UploadTable>& UploadTables() {
  // Each listed table and column must exist; extra tables, extra indexes and extra columns are
  // allowed.
  static const std::vector<UploadTable> kTables = {
      {"AZ_ClientInfo",
       {"_ID", "SelfID", "sClientCode", "sClientName", "sAddress", "sLinkman", "sMovePhone",
        "sFaxNumber", "sTelephone", "sQQNumber", "sEMail", "sMemo", "sBopomofo", "bIsVendor",
        "bIsCustomer"}},
      {"AZ_PersonInfo",
       {"_ID", "SelfID", "sPersonCode", "sPersonName", "sPersonPhone", "sMail", "sAddress",
        "sBopomofo", "sMemo"}},
      {"AZ_StockInfo", {"_ID", "SelfID", "sStockCode", "sStockName", "sBopomofo", "sDescription"}},
      {"AZ_WareInfo",
       {"_ID", "SelfID", "sWareCode", "sWareName", "sBarCode", "sWareMemo", "fBuyPrice",
        "fSalePrice", "fShowPrice", "fMinPrice", "fRetailPrice", "nWareUnit", "sBopomofo"}},
      {"AZ_OtherInfo", {"_ID", "SelfID", "nFieldType", "sFieldName"}},
      {"AZ_BillDetailAll",
       {"_ID",       "nDeletionFlag",   "IsDownData", "nBillType",  "sBillNumber", "StockID",
        "nStockID",  "nStockDirection", "nDateTime",  "ClientID",   "nClientID",   "PersonID",
        "nPersonID", "WareID",          "nWareID",    "nWareUnit",  "UnitNo",      "UnitID",
        "fUnitRate", "nWareQty",        "fPrice",     "fTotal",     "fReceived",   "fDiscount",
        "sMemo",     "sSerialNo",       "sRefNo",     "sHeaderText"}},
  };
  return kTables;
}

bool HasSqliteHeader(const std::filesystem::path& file) {
  static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
  std::ifstream in(file, std::ios::binary);
  char header[sizeof kMagic] = {};
  // A file shorter than the header fails the read and is refused.
  if (!in.read(header, sizeof header)) return false;
  return std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

// What the schema says of one object.
struct SchemaObject {
  std::string type, sql;
};

// Column names (lower case) of a plain table; hidden and generated columns
// are computed by the file's own expressions and count as a refusal.
std::optional<std::string> ColumnsOf(sqlite::Database& db, const char* table,
                                     std::set<std::string>& columns) {
  sqlite::Statement info = db.Prepare("SELECT name, hidden FROM pragma_table_xinfo(?)");
  info.BindText(1, table);
  while (info.Step()) {
    if (info.Integer(1) != 0) {
      return std::string("the upload's table ") + table + " has a computed column " + info.Text(0);
    }
    // Names are lower-cased because SQLite compares column names without regard to case.
    columns.insert(text::AsciiLower(info.Text(0)));
  }
  return std::nullopt;
}

std::optional<std::string> SchemaFault(sqlite::Database& db) {
  std::map<std::string, SchemaObject> objects;  // by lower-case name
  sqlite::Statement schema = db.Prepare("SELECT type, name, sql FROM sqlite_master");
  while (schema.Step()) {
    const std::string type = schema.Text(0);
    // A phone writes tables and their indexes; anything that runs on its own
    // or stands in for a table is no phone's doing.
    if (type != "table" && type != "index") {
      return "the upload holds a " + type + " named " + schema.Text(1);
    }
    // Names and definitions are lower-cased, so lookups ignore case and the "virtual" test matches
    // however CREATE VIRTUAL TABLE is written.
    objects[text::AsciiLower(schema.Text(1))] = {type, text::AsciiLower(schema.Text(2))};
  }
  for (const UploadTable& table : UploadTables()) {
    const auto found = objects.find(text::AsciiLower(table.name));
    if (found == objects.end()) return std::string("the upload has no table ") + table.name;
    // An index carrying the table's name, or a virtual table, is refused.
    if (found->second.type != "table" || found->second.sql.find("virtual") != std::string::npos) {
      return std::string("the upload's ") + table.name + " is no plain table";
    }
    std::set<std::string> columns;
    if (std::optional<std::string> fault = ColumnsOf(db, table.name, columns)) return fault;
    for (const char* column : table.columns) {
      if (columns.count(text::AsciiLower(column)) == 0) {
        return std::string("the upload's table ") + table.name + " has no column " + column;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> SizeFault(sqlite::Database& db, std::uint64_t maxRows) {
  std::uint64_t rows = 0;
  for (const UploadTable& table : UploadTables()) {
    sqlite::Statement count = db.Prepare(std::string("SELECT count(*) FROM ") + table.name);
    // The total runs across all tables and is checked after each one, so the first table that
    // takes it past maxRows ends the count: with maxRows 1000, tables of 600 and 500 fail at the
    // second.
    if (count.Step()) rows += static_cast<std::uint64_t>(count.Integer(0));
    if (rows > maxRows) {
      return "the upload holds more than " + std::to_string(maxRows) + " rows";
    }
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<sqlite::Database> OpenUpload(const std::filesystem::path& file,
                                             const UploadLimits& limits) {
  auto db = std::make_unique<sqlite::Database>(file, sqlite::OpenMode::kUntrusted);
  db->SetBudget({limits.deadline, 0, limits.stop});
  return db;
}

std::optional<std::string> UploadFileFault(const std::filesystem::path& file,
                                           const UploadLimits& limits) {
  std::error_code status;
  // The error_code overload keeps an unreadable path from throwing; it simply fails the check.
  if (!std::filesystem::is_regular_file(file, status)) return "the upload file is missing";
  if (!HasSqliteHeader(file)) return "the upload is no SQLite file";
  try {
    const std::unique_ptr<sqlite::Database> db = OpenUpload(file, limits);
    // The schema is checked before counting, so every table SizeFault queries is known to exist as
    // a plain table.
    if (std::optional<std::string> fault = SchemaFault(*db)) return fault;
    sqlite::Statement check = db->Prepare("PRAGMA quick_check");
    while (check.Step()) {
      if (check.Text(0) != "ok") return "the upload file is damaged: " + check.Text(0);
    }
    if (std::optional<std::string> fault = SizeFault(*db, limits.maxRows)) return fault;
  } catch (const sqlite::Failure& error) {
    return std::string("the upload file cannot be read: ") + error.what();
  }
  return std::nullopt;
}

}  // namespace quor::mobile
