// Arbitrary bytes as a reply of the cloud service. The first line is the
// reply's Content-Type, the rest its body. The body is decoded as the
// synchroniser decodes it (UTF-8 only when declared, else GBK), parsed as
// JSON with the nesting bound, and walked the way the download walks fetch
// and session replies: rows, their members as text, integers, numbers,
// dates and typed values. The decoded text must be valid UTF-8, a parsed
// value must parse again from its own text to the same value, and nothing
// may escape; every sanitizer finding is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Encodings.h"
#include "sync/CloudClient.h"
#include "sync/CloudReplyText.h"
#include "sync/CloudRowMembers.h"

namespace {

// Members the download and the session read.
constexpr std::string_view kMembers[] = {
    "id",          "SelfID",       "name",      "BillType", "item_type",   "business_time",
    "create_time", "total_amount", "wipe_zero", "quantity", "price",       "WareID",
    "ColorID",     "GroupID",      "UnitRate",  "state",    "purchase_sn", "real_amount"};

void WalkRow(const nlohmann::json& row) {
  for (std::string_view name : kMembers) {
    const std::string text = quor::sync::RowText(row, name);
    if (!quor::text::IsValidUtf8(text)) std::abort();
    const std::int64_t whole = quor::sync::RowInteger(row, name);
    (void)quor::sync::RowNumber(row, name);
    (void)quor::sync::CloudMillisToDate(whole);
    (void)quor::sync::CutToCp936Bytes(text, 26);
    auto it = row.find(std::string(name));
    if (it != row.end()) (void)quor::sync::CloudValue(*it);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string contentType = newline == std::string::npos ? "" : input.substr(0, newline);
  const std::string body = newline == std::string::npos ? input : input.substr(newline + 1);

  const std::string text = quor::sync::DecodeCloudReply(body, contentType);
  if (!quor::text::IsValidUtf8(text)) std::abort();
  const auto value = quor::sync::ParseCloudJson(text);
  if (!value) return 0;
  const std::string again = value->dump();
  const auto reparsed = quor::sync::ParseCloudJson(again);
  if (!reparsed || *reparsed != *value) std::abort();

  std::size_t skipped = 0;
  for (const nlohmann::json* row : quor::sync::ReplyRows(&*value, skipped)) WalkRow(*row);
  if (value->is_object()) WalkRow(*value);
  return 0;
}
