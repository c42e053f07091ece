/*
 * Keeps what one account set's download shares. The constructor opens the account set, takes its
 * database name for the log prefix and builds the cloud links from it. The writers add the
 * session's identifiers and go through one stored-procedure component. Execute and QueryText reuse
 * one statement, setting its text and named parameters again on each call.
 */
#include "sync/DownloadPass.h"

#include "platform/sql/Connection.h"
#include "sync/SyncLog.h"

namespace quor::sync {

DownloadPass::DownloadPass(CloudClient& client, sql::Connection& accountSet,
                           const DownloadContext& context)
    : client_(client),
      accountSet_(accountSet),
      context_(context),
      proc_(accountSet, "CloudProc"),
      query_(accountSet, "CloudQuery") {
  // The connection is opened first so its current database name can be read, and links_ is built
  // only after that name is known.
  accountSet_.Open();
  database_ = accountSet_.CurrentDatabase();
  links_.emplace(accountSet_, database_);
}

void DownloadPass::Log(const std::string& text) const {
  SyncLog("cloud download " + database_ + ": " + text);
}

remote::WriteResult DownloadPass::WriteRecord(std::string_view writer,
                                              remote::RecordValues values) {
  // The identifiers go after the caller's values, so each write carries the operator and company
  // of whichever cloud session is open now.
  values.emplace_back("OperatorID", client_.Session().operatorId);
  values.emplace_back("CompanyID", client_.Session().companyId);
  return remote::WriteRecordValues(writer, proc_, values);
}

remote::BillWriteResult DownloadPass::WriteBill(std::string_view writer,
                                                remote::RecordValues values) {
  values.emplace_back("OperatorID", client_.Session().operatorId);
  values.emplace_back("CompanyID", client_.Session().companyId);
  return remote::WriteBillValues(writer, proc_, values);
}

long long DownloadPass::Execute(const std::string& text,
                                std::initializer_list<std::pair<const char*, sql::Value>> values) {
  query_.SetText(text);
  for (const auto& [name, value] : values) query_.Params().ByName(name).SetValue(value);
  return query_.Execute();
}

std::string DownloadPass::QueryText(
    const std::string& text, std::initializer_list<std::pair<const char*, sql::Value>> values) {
  query_.SetText(text);
  for (const auto& [name, value] : values) query_.Params().ByName(name).SetValue(value);
  sql::RecordSet& rows = query_.Open();
  std::string first;
  // No row and no field both give an empty string, so a caller cannot tell an empty first value
  // from a missing row.
  if (!rows.Eof() && !rows.Fields().empty()) first = rows.FieldValue(0).AsText();
  // Closed before returning so the shared statement is free for the next Execute or QueryText
  // call.
  query_.Close();
  return first;
}

bool DownloadPass::Succeeded(const CloudReply& reply, const std::string& what) const {
  if (!reply.Failed()) return true;
  Log(what + ": " + reply.errorText);
  return false;
}

}  // namespace quor::sync
