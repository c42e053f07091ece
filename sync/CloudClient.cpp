/*
 * Talks to the cloud service by posting URL-encoded forms over HTTP and reading JSON replies.
 * OpenCloudSession must succeed first: it sets the session cookie and the cid that HasSession
 * tests and that the later calls send as CID. Each request goes through Send, which puts
 * CompanyCDB ahead of the call's own fields. SendBody then builds the URL and headers, posts
 * through the owned HttpPoster, adds to the running timings and decodes the reply. HTTP and SQL
 * errors are caught and returned as the reply's errorText.
 */
#include "sync/CloudClient.h"

#include <ctime>

#include "platform/sql/Connection.h"
#include "platform/sql/SqlError.h"
#include "platform/sql/Statement.h"
#include "sync/CloudForm.h"
#include "sync/CloudReplyText.h"
#include "sync/CloudRows.h"
#include "sync/HttpPoster.h"
#include "sync/PinyinInitials.h"
#include "sync/SyncLog.h"

namespace quor::sync {

namespace {

bool IsBlankCloudText(const std::string& text) {
  // Also true for empty text, since find_first_not_of then returns npos.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// "YYYY-MM-DD hh:mm:ss", the short-date and long-time form the server uses.
std::string CloudCookieTime() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fills a struct owned by the caller, so concurrent calls share no state; the
  // 19-character result fits the 32-byte buffer.
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  // Counts CPU time used by the calling thread only.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr const char* kNoCloudHostText = "no cloud host is set (setting CloudHost)";

}  // namespace

CloudClient::CloudClient(CloudEndpoint endpoint)
    : endpoint_(std::move(endpoint)), poster_(std::make_unique<HttpPoster>()) {}

CloudClient::~CloudClient() = default;

void CloudClient::SetAbortFlag(const std::atomic<bool>* abort) {
  // The flag is passed straight to the poster; the client keeps no copy.
  poster_->SetAbortFlag(abort);
}

bool CloudClient::HasSession() const {
  // A blank cid means no session; OpenCloudSession clears it at the start and leaves it cleared on
  // every failure.
  return !IsBlankCloudText(session_.cid);
}

CloudReply CloudClient::SendBody(const std::string& path, const std::string& body, CallKind kind,
                                 bool needsSession) {
  CloudReply reply;
  // Without a session, a call that needs one sends nothing and returns a default reply, with
  // nothing logged.
  if (needsSession && !HasSession()) return reply;
  if (endpoint_.host.empty()) {
    // The log line appears once per client, but every call still returns the error text.
    if (!hostMissingLogged_)
      SyncLog("the setting CloudHost is empty: no request goes to the cloud service");
    hostMissingLogged_ = true;
    reply.errorText = kNoCloudHostText;
    return reply;
  }
  std::string host = endpoint_.host.find(':') != std::string::npos && endpoint_.host[0] != '['
                         ? "[" + endpoint_.host + "]"
                         : endpoint_.host;
  std::string url = "http://" + host + ":" + std::to_string(endpoint_.port) + path;
  std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded",
                                      "User-Agent: Mozilla/5.0", "Accept: text/html, */*"};
  // The session cookie goes with every request once OpenCloudSession has set it.
  if (!session_.cookie.empty()) headers.push_back("Cookie: " + session_.cookie);
  // Failed posts also add to the timings and the request count.
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = ThreadCpuTime();
  std::optional<HttpReply> http;
  try {
    // Replies are capped at kMaxCloudReplyBytes, and the last argument is true only for change
    // calls.
    http = poster_->Post(url, body, headers, endpoint_.timeoutSeconds, kMaxCloudReplyBytes,
                         kind == CallKind::kChange);
  } catch (const HttpError& error) {
    reply.errorText = error.what();
  }
  times_.wall += std::chrono::steady_clock::now() - wallStart;
  times_.cpu += ThreadCpuTime() - cpuStart;
  ++times_.requests;
  if (!http) {
    SyncLog(path + ": " + reply.errorText);
    return reply;
  }
  // The body is decoded according to its content type before parsing; reply.json stays empty when
  // the body is not JSON.
  reply.json = ParseCloudJson(DecodeCloudReply(http->body, http->contentType));
  if (!reply.json) {
    // Only change calls treat a non-JSON reply as an error; a read call that gets an HTML page
    // back returns no JSON and no error text.
    if (kind == CallKind::kChange)
      reply.errorText = "the reply is no JSON (HTTP " + std::to_string(http->status) + ", " +
                        (http->contentType.empty() ? "no content type" : http->contentType) + ")";
    SyncLog(path + ": the reply is no JSON");
  }
  return reply;
}

CloudReply CloudClient::Send(const std::string& path, std::initializer_list<Field> fields,
                             CallKind kind, bool needsSession) {
  // Checked here as well, so no form is built for a call that will not be sent.
  if (needsSession && !HasSession()) return {};
  CloudFormFields form;
  // CompanyCDB always comes first, then the fields in the order given.
  form.reserve(fields.size() + 1);
  form.emplace_back("CompanyCDB", session_.companyCode);
  for (const Field& field : fields) form.emplace_back(field.name, field.value);
  return SendBody(path, EncodeCloudForm(form), kind, needsSession);
}

bool CloudClient::OpenCloudSession(const std::string& companyCode, const std::string& companyKey,
                                   std::string& errorText) {
  // Any old session is dropped before the attempt, so a failure leaves none.
  session_.cid.clear();
  errorText.clear();
  // The cookie is set before the request because SendBody adds it from session_; it stays set even
  // when opening fails.
  session_.cookie =
      "DelphiSession=" + PinyinInitials(companyCode) + "-" + companyKey + "-" + CloudCookieTime();
  CloudFormFields form = {{"AppCompanyCDB", companyCode}, {"AppCompanyKey", companyKey}};
  // This request does not need a session, since it is the one that creates it.
  CloudReply reply = SendBody("/business/KEY268", EncodeCloudForm(form), CallKind::kRead, false);
  if (reply.Failed()) {
    errorText = std::string(kSessionFailedText) + reply.errorText;
    return false;
  }
  if (!reply.json || !reply.json->is_object()) {
    errorText = std::string(kSessionFailedText) + "the reply is no JSON object";
    return false;
  }
  // Strings come back as they are and integers through dump, so 42 gives "42"; null, a missing
  // member or any other type gives empty text.
  auto memberText = [&](const char* name) -> std::string {
    auto it = reply.json->find(name);
    if (it == reply.json->end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    return {};
  };
  session_.cid = memberText("id");
  std::string companyId = memberText("SelfID");
  // A blank SelfID falls back to the fixed "00001".
  session_.companyId = IsBlankCloudText(companyId) ? "00001" : companyId;
  if (IsBlankCloudText(session_.cid)) {
    session_.cid.clear();
    // A reply without a usable id fails with the bare session-failed text.
    errorText = kSessionFailedText;
    return false;
  }
  return true;
}

CloudReply CloudClient::UploadTableRows(sql::Connection& accountSet, const std::string& tableName,
                                        const std::string& sqlText) {
  if (!HasSession()) return {};
  sql::Statement query(accountSet, "AdoDataSet");
  query.SetParamCheck(false);
  CloudReply reply;
  try {
    query.SetText(sqlText);
    sql::RecordSet& records = query.Open();
    // Rows go in batches, each starting at the previous batch's next row; the loop ends after the
    // last batch or at the first failed reply, and that reply is the one returned.
    std::size_t start = 0;
    for (;;) {
      CloudRowBatch batch = SerializeRowsToJson(records, start);
      reply = Send("/business/KEY260",
                   {{"tableName", tableName}, {"CID", session_.cid}, {"tableData", batch.json}},
                   CallKind::kChange);
      if (reply.Failed() || batch.end) break;
      start = batch.next;
    }
  } catch (const sql::SqlError& error) {
    // An SQL error replaces any earlier reply, so the caller sees only the SQL error text.
    reply = CloudReply{};
    reply.errorText = error.what();
    SyncLog("upload of " + tableName + ": " + reply.errorText);
  }
  return reply;
}

CloudReply CloudClient::SetColumn(const char* path, const std::string& table,
                                  const std::string& colName, const std::string& colValue,
                                  const std::string& ifName, const std::string& ifValue) {
  // Shared by the two column setters, which differ only in path.
  return Send(path,
              {{"tableName", table},
               {"ColName", colName},
               {"ColValue", colValue},
               {"IfName", ifName},
               {"IfValue", ifValue}},
              CallKind::kChange);
}

CloudReply CloudClient::SetCloudColumn(const std::string& table, const std::string& colName,
                                       const std::string& colValue, const std::string& ifName,
                                       const std::string& ifValue) {
  return SetColumn("/business/KEY262", table, colName, colValue, ifName, ifValue);
}

CloudReply CloudClient::SetCloudBillColumn(const std::string& table, const std::string& colName,
                                           const std::string& colValue, const std::string& ifName,
                                           const std::string& ifValue) {
  return SetColumn("/business/KEY263", table, colName, colValue, ifName, ifValue);
}

CloudReply CloudClient::NotifyBasicUploaded() {
  // Notifications carry only CID besides CompanyCDB.
  return Send("/business/KEY264", {{"CID", session_.cid}}, CallKind::kChange);
}

CloudReply CloudClient::NotifyBasicDownloaded() {
  return Send("/business/KEY265", {{"CID", session_.cid}}, CallKind::kChange);
}

CloudReply CloudClient::FetchUnlinkedRows(const std::string& table) {
  // SelfID is sent as an empty value.
  return Send("/business/KEY266", {{"tableName", table}, {"CID", session_.cid}, {"SelfID", ""}},
              CallKind::kRead);
}

CloudReply CloudClient::FetchBillMasters(const std::string& table, const std::string& sqlAnd) {
  // BillID is fixed at 0, and the order is sent empty.
  return Send("/business/KEY267",
              {{"tableName", table},
               {"CID", session_.cid},
               {"BillID", "0"},
               {"SQLAnd", sqlAnd},
               {"SQLOrder", ""}},
              CallKind::kRead);
}

CloudReply CloudClient::NotifyBillUploaded(const std::string& tableLetter, std::int32_t billId) {
  // billId is sent as decimal text.
  return Send("/business/KEY270",
              {{"CID", session_.cid}, {"Table", tableLetter}, {"BillID", std::to_string(billId)}},
              CallKind::kChange);
}

CloudReply CloudClient::FetchJoinedRows(const std::string& table, const std::string& column) {
  // The call sends an empty SQLAnd, so no extra condition applies.
  return Send("/business/KEY463",
              {{"tableName", table},
               {"CID", session_.cid},
               {"SelfID", ""},
               {"Column", column},
               {"SQLAnd", ""}},
              CallKind::kRead);
}

CloudReply CloudClient::NotifyColorSizeDownloaded() {
  return Send("/business/KEY465", {{"CID", session_.cid}}, CallKind::kChange);
}

CloudReply CloudClient::FetchBillDetails(const std::string& table, const std::string& sqlAnd,
                                         const std::string& sqlOrder) {
  return Send("/business/KEY466",
              {{"tableName", table},
               {"CID", session_.cid},
               {"BillID", "0"},
               {"SQLAnd", sqlAnd},
               {"SQLOrder", sqlOrder}},
              CallKind::kRead);
}

}  // namespace quor::sync
