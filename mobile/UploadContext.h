// What the steps of one upload share: the mobile connection with its
// stored-procedure component, the uploaded file, and the refusal that stops an
// upload when a writer reports a failure code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"
#include "platform/sql/Connection.h"
#include "platform/sql/StoredProc.h"
#include "platform/sqlite/Database.h"

namespace quor::mobile {

class UploadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Server ids of the rows the phone made, by the phone's _ID (see PhoneIdKey):
// the bill lines name their client, person, store and ware by that _ID. The
// uploaded file is only read, so the ids are kept here instead of in it.
struct PhoneIds {
  std::map<std::string, std::string> clients, persons, stores, wares;
};

struct UploadContext {
  sql::Connection& connection;
  sql::StoredProc& proc;
  sqlite::Database& file;
  bool transfer = false;
  std::filesystem::path programFolder;
  PhoneIds ids;
  // Who sent the upload and where it goes: the duplicate marks are theirs.
  std::string loginId;
  std::string dataBase;
  // Past it, or once `stop` is set, the upload ends unfinished (rolled back).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* stop = nullptr;
};

// Throws UploadRefused once the upload's time is up or the server stops.
void CheckUploadTime(const UploadContext& context);

// Constants every business operation of an upload is given.
inline constexpr const char* kPhoneOperator = "00000";
inline constexpr const char* kPhoneCompany = "00001";
inline constexpr const char* kPhoneVocation = "Phone";

// The SelfID of the first row of `table` whose CodeName and LongName equal
// `code` and `name` (an empty one is left out of the condition); empty when
// none. Both are sent as parameters.
std::string LookUpSelfId(sql::Connection& connection, std::string_view table,
                         const std::string& code, const std::string& name);
// The SelfID of the row of `table` with IndexID `index`; empty when none.
std::string LookUpSelfIdByIndex(sql::Connection& connection, std::string_view table,
                                std::int64_t index);

// An uploaded row's value read as a whole number, when it is one.
std::optional<std::int64_t> WholeNumber(const std::string& text);
// The key a phone _ID is compared by: a whole number in its decimal form (so
// 12, "12" and 12.0 meet), any other text as it stands.
std::string PhoneIdKey(const std::string& text);

}  // namespace quor::mobile
