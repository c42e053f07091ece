/*
 * Checks an uploaded phone file unless the caller already did, then reads it under the upload
 * limits and imports its records and bills through the "PhoneProc" stored procedure inside one
 * transaction on the given connection. Records are imported before bills. Any exception leaves the
 * transaction without a commit and is logged, so the function returns false instead of throwing.
 */
#include "mobile/UploadProcessor.h"

#include <memory>
#include <optional>

#include "ServerPublic/ServerGlobals.h"
#include "mobile/UploadBills.h"
#include "mobile/UploadContext.h"
#include "mobile/UploadRecords.h"
#include "platform/log/Log.h"
#include "platform/sql/StoredProc.h"
#include "platform/sql/Transaction.h"

namespace quor::mobile {
namespace {

void LogUpload(const std::filesystem::path& file, const std::string& message) {
  log::Warning("mobile", "phone upload " + file.filename().string() + ": " + message);
}

}  // namespace

bool ProcessUpload(sql::Connection& connection, const std::filesystem::path& file, bool transfer,
                   const std::filesystem::path& programFolder, const UploadOptions& options) {
  // With checked set, the caller already ran UploadFileFault, so the whole-file check is not
  // repeated here.
  if (!options.checked) {
    if (const std::optional<std::string> fault = UploadFileFault(file, options.limits)) {
      LogUpload(file, *fault);
      return false;
    }
  }
  try {
    const std::unique_ptr<sqlite::Database> upload = OpenUpload(file, options.limits);
    sql::StoredProc proc(connection, "PhoneProc");
    proc.SetCommandTimeout(CommandTimeoutSeconds());
    UploadContext context{connection,
                          proc,
                          *upload,
                          transfer,
                          programFolder,
                          {},
                          options.loginId,
                          options.dataBase,
                          options.limits.deadline,
                          options.limits.stop};
    sql::Transaction transaction(connection);
    ImportPhoneRecords(context);
    ImportPhoneBills(context);
    // Checked once more after both imports, so the time budget is also tested just before the
    // commit.
    CheckUploadTime(context);
    transaction.Commit();
    return true;
  } catch (const std::exception& error) {
    LogUpload(file, std::string("nothing stored: ") + error.what());
    return false;
  }
}

}  // namespace quor::mobile
