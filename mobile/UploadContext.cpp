/*
 * Looks up server SelfIDs by code and name, or by IndexID, through parameterised queries bounded
 * by the server's command timeout. It also normalises phone _ID values into comparable keys and
 * checks an upload's stop flag and deadline.
 */
#include "mobile/UploadContext.h"

#include <cerrno>
#include <cstdlib>

#include "ServerPublic/ServerGlobals.h"
#include "platform/sql/RecordSet.h"
#include "platform/sql/Statement.h"

namespace quor::mobile {
namespace {

std::string FirstSelfId(sql::Statement& lookup) {
  sql::RecordSet& rows = lookup.Open();
  // No row gives an empty id, which callers read as not found.
  if (rows.Eof()) return {};
  return rows.FieldByName("SelfID").AsText();
}

}  // namespace

std::string LookUpSelfId(sql::Connection& connection, std::string_view table,
                         const std::string& code, const std::string& name) {
  std::string text = "SELECT SelfID FROM " + std::string(table) + " WHERE ";
  std::vector<std::string> values;
  if (!code.empty()) {
    text += "CodeName = ?";
    values.push_back(code);
  }
  // With neither code nor name, the LongName condition is still used, so the query always has a
  // WHERE condition.
  if (!name.empty() || code.empty()) {
    if (!values.empty()) text += " AND ";
    text += "LongName = ?";
    values.push_back(name);
  }
  sql::Statement lookup(connection, "PhoneUploadLookup");
  lookup.SetCommandTimeout(CommandTimeoutSeconds());
  lookup.SetParamCheck(false);
  lookup.SetText(text);
  // Parameters are added in the same order as their markers appear in the text.
  for (std::string& value : values) {
    lookup.Params()
        .Add(sql::Parameter("", sql::ParamDirection::kInput))
        .SetValue(sql::Value::Text(std::move(value)));
  }
  return FirstSelfId(lookup);
}

std::string LookUpSelfIdByIndex(sql::Connection& connection, std::string_view table,
                                std::int64_t index) {
  sql::Statement lookup(connection, "PhoneUploadLookup");
  lookup.SetCommandTimeout(CommandTimeoutSeconds());
  lookup.SetParamCheck(false);
  lookup.SetText("SELECT SelfID FROM " + std::string(table) + " WHERE [IndexID] = ?");
  lookup.Params()
      .Add(sql::Parameter("", sql::ParamDirection::kInput))
      .SetValue(sql::Value::Integer(index));
  return FirstSelfId(lookup);
}

std::optional<std::int64_t> WholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be consumed and in range: "12" gives 12, while "12x" and overflowing
  // digits fall through to the next attempt.
  if (errno == 0 && end != nullptr && *end == '\0') return value;
  // SQLite reads a REAL column's whole numbers back as "12.0".
  const double number = std::strtod(text.c_str(), &end);
  // "12.0" gives 12; "12.5", values at or beyond 9.0e15, and trailing text give nothing.
  if (end != nullptr && *end == '\0' &&
      number == static_cast<double>(static_cast<long long>(number)) && number > -9.0e15 &&
      number < 9.0e15) {
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::string PhoneIdKey(const std::string& text) {
  // 12, "12" and "12.0" all give "12"; any other text, such as "a7", is its own key.
  if (const std::optional<std::int64_t> number = WholeNumber(text)) return std::to_string(*number);
  return text;
}

void CheckUploadTime(const UploadContext& context) {
  // The stop flag is checked before the deadline. A null flag means only the deadline counts, and
  // the default deadline never passes.
  if (context.stop != nullptr && context.stop->load()) {
    throw UploadRefused("the server is stopping");
  }
  if (std::chrono::steady_clock::now() > context.deadline) {
    throw UploadRefused("the upload took longer than it may");
  }
}

}  // namespace quor::mobile
