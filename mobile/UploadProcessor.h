// Turns a phone's upload file into account-set data: the records and bills made
// on the phone, all in one transaction on the mobile connection, so an upload is
// stored whole or not at all and an upload sent again stores nothing twice.
#pragma once

#include <filesystem>
#include <string>

#include "mobile/UploadFileCheck.h"
#include "platform/sql/Connection.h"

namespace quor::mobile {

struct UploadOptions {
  UploadLimits limits;
  // The phone's login (the first line after "<ConnectOK>", empty when it sent
  // none) and the account set: the duplicate marks are kept per both.
  std::string loginId;
  std::string dataBase;
  // The caller ran UploadFileFault on the file already (outside the phones' lock).
  bool checked = false;
};

// Runs the upload processing on the uploaded SQLite file `file`; `transfer` posts the bills.
// True only when the whole upload was stored (one transaction on `connection`); false after a
// rollback for any refusal or failure (reason logged). Never throws for bad files. The file is
// only read.
bool ProcessUpload(sql::Connection& connection, const std::filesystem::path& file, bool transfer,
                   const std::filesystem::path& programFolder, const UploadOptions& options = {});

}  // namespace quor::mobile
