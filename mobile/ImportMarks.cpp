/*
 * Keys each uploaded bill by a digest of its values, and records in master.dbo.QuorPhoneUploadBill
 * which bill a key produced for an account set and login. BillDigest feeds every byte into two
 * 64-bit FNV-1a streams and prints them as one 32-digit key. ImportMarks creates the table, looks
 * a key up and inserts a mark, binding all values as parameters on the connection it was given.
 */
#include "mobile/ImportMarks.h"

#include <cstdio>
#include <utility>

#include "ServerPublic/ServerGlobals.h"
#include "platform/sql/RecordSet.h"
#include "platform/sql/Statement.h"

namespace quor::mobile {
namespace {

// Parameters are unnamed and bind to the ? marks in the order they are added, so calls must follow
// the order of the placeholders.
void AddTextParam(sql::Statement& statement, std::string value) {
  statement.Params()
      .Add(sql::Parameter("", sql::ParamDirection::kInput))
      .SetValue(sql::Value::Text(std::move(value)));
}

}  // namespace

void BillDigest::Mix(unsigned char byte) {
  // Two FNV-1a streams with different offsets give a 128-bit key.
  first_ = (first_ ^ byte) * 0x100000001b3ULL;
  // The second stream sees each byte offset by 0x5b, wrapping within a byte, so its input differs
  // from the first stream's even with the same multiplier.
  second_ = (second_ ^ static_cast<unsigned char>(byte + 0x5b)) * 0x100000001b3ULL;
}

void BillDigest::AddValue(std::string_view value) {
  // The length first, so that no two lists of values read as the same bytes.
  const std::string length = std::to_string(value.size()) + ":";
  for (char c : length) Mix(static_cast<unsigned char>(c));
  for (char c : value) Mix(static_cast<unsigned char>(c));
}

void BillDigest::EndLine() {
  // A separator byte ends each line, so the same values split differently across lines give
  // different keys.
  Mix(0x1e);
}

std::string BillDigest::Key() const {
  char key[33];
  // Each half prints as 16 zero-padded hex digits; the buffer holds 32 digits and the terminator.
  std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(first_),
                static_cast<unsigned long long>(second_));
  return key;
}

ImportMarks::ImportMarks(sql::Connection& connection, std::string dataBase, std::string loginId)
    : connection_(connection), dataBase_(std::move(dataBase)), loginId_(std::move(loginId)) {}

void ImportMarks::Prepare() {
  connection_.Execute(
      "IF OBJECT_ID(N'master.dbo.QuorPhoneUploadBill', N'U') IS NULL CREATE TABLE "
      "master.dbo.QuorPhoneUploadBill (DataBaseName nvarchar(128) NOT NULL, LoginID "
      "nvarchar(100) NOT NULL, UploadKey varchar(40) NOT NULL, BillID int NOT NULL, BillNumber "
      "nvarchar(100) NULL, ImportTime datetime NOT NULL DEFAULT GETDATE(), PRIMARY KEY "
      "(DataBaseName, LoginID, UploadKey))");
}

std::optional<std::int32_t> ImportMarks::StoredBill(const std::string& key) {
  sql::Statement lookup(connection_, "PhoneUploadMark");
  lookup.SetCommandTimeout(CommandTimeoutSeconds());
  lookup.SetParamCheck(false);
  lookup.SetText(
      "SELECT BillID FROM master.dbo.QuorPhoneUploadBill WHERE DataBaseName = ? AND LoginID = ? "
      "AND UploadKey = ?");
  AddTextParam(lookup, dataBase_);
  AddTextParam(lookup, loginId_);
  AddTextParam(lookup, key);
  sql::RecordSet& rows = lookup.Open();
  // No row means no earlier upload marked this key for this account set and login.
  if (rows.Eof()) return std::nullopt;
  return static_cast<std::int32_t>(rows.FieldByName("BillID").AsInteger());
}

void ImportMarks::Mark(const std::string& key, std::int32_t billId, const std::string& billNumber) {
  sql::Statement insert(connection_, "PhoneUploadMark");
  insert.SetCommandTimeout(CommandTimeoutSeconds());
  insert.SetParamCheck(false);
  insert.SetText(
      "INSERT INTO master.dbo.QuorPhoneUploadBill (DataBaseName, LoginID, UploadKey, BillID, "
      "BillNumber) VALUES (?, ?, ?, ?, ?)");
  AddTextParam(insert, dataBase_);
  AddTextParam(insert, loginId_);
  AddTextParam(insert, key);
  insert.Params()
      .Add(sql::Parameter("", sql::ParamDirection::kInput))
      .SetValue(sql::Value::Integer(billId));
  AddTextParam(insert, billNumber);
  insert.Execute();
}

}  // namespace quor::mobile
