/*
 * Posts one form per call over a libcurl easy handle that lives as long as the poster. Each Post
 * resets the handle, points the body, header and progress callbacks at state on its own stack,
 * runs the exchange synchronously and returns only a 2xx reply. Every other outcome becomes an
 * HttpError: an abort, an oversized reply, a transport error or a status outside 2xx. The
 * library's process-wide initialisation runs once, before the first handle is made.
 */
#include "sync/HttpPoster.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quor::sync {

namespace {

void InitialiseCurlOnce() {
  static std::once_flag once;
  // call_once runs the global initialisation a single time, even when posters are built on several
  // threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpPostProgress {
  std::string body;
  std::string statusLine;
  std::size_t limit = 0;
  bool tooLarge = false;
  const std::atomic<bool>* abort = nullptr;
};

// Called by the library several times a second while an exchange waits.
int CheckHttpAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* progress = static_cast<HttpPostProgress*>(user);
  // A non-zero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which Post
  // reports as a stop.
  return progress->abort != nullptr && progress->abort->load() ? 1 : 0;
}

std::size_t CollectHttpBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* progress = static_cast<HttpPostProgress*>(user);
  std::size_t bytes = size * count;
  // The bytes already kept count too: with a limit of 1000 and 900 bytes kept, a 200-byte chunk is
  // refused whole, even though part of it would fit.
  if (progress->body.size() + bytes > progress->limit) {
    progress->tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  progress->body.append(data, bytes);
  return bytes;
}

std::size_t CollectHttpStatusLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* progress = static_cast<HttpPostProgress*>(user);
  std::string line(data, size * count);
  // Header lines arrive one at a time and only status lines are kept. A later one overwrites an
  // earlier one, so after an interim reply the final status line remains.
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    progress->statusLine = line;
  }
  return size * count;
}

// Frees the header list on every way out of Post, thrown errors included.
struct CurlHeaderList {
  curl_slist* list = nullptr;
  ~CurlHeaderList() { curl_slist_free_all(list); }
};

}  // namespace

HttpPoster::HttpPoster() {
  InitialiseCurlOnce();
  handle_ = curl_easy_init();
  // A poster never exists without a handle.
  if (handle_ == nullptr) throw HttpError("the HTTP client could not be created");
}

HttpPoster::~HttpPoster() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpReply HttpPoster::Post(const std::string& url, const std::string& body,
                           const std::vector<std::string>& headers, int timeoutSeconds,
                           std::size_t maxReplyBytes, bool once) {
  // A stop that is already set fails the call before any option is set or any connection is made.
  if (abort_ != nullptr && abort_->load()) throw HttpError("stopped before the request was sent");
  CURL* curl = static_cast<CURL*>(handle_);
  // The reset clears the options of the previous call, whose callback data pointed at that call's
  // stack.
  curl_easy_reset(curl);
  HttpPostProgress progress;
  progress.limit = maxReplyBytes;
  progress.abort = abort_;
  CurlHeaderList headerList;
  for (const auto& line : headers) {
    curl_slist* grown = curl_slist_append(headerList.list, line.c_str());
    // On failure the list built so far is still in headerList, so its destructor frees it.
    if (grown == nullptr) throw HttpError("out of memory for the request headers");
    headerList.list = grown;
  }
  // Waiting for "100 Continue" would cost every large batch a round trip.
  headerList.list = curl_slist_append(headerList.list, "Expect:");
  // On failure libcurl writes a readable message here; it is preferred below to the generic text
  // for the code.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // The body is not copied by this option, so it must live until curl_easy_perform returns; it is
  // the caller's argument and does.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.list);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
  // Only plain http is allowed, and a redirect reply is returned as is rather than followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // With zero or a negative time-out neither limit is set, and the library's defaults apply.
  if (timeoutSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectHttpBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHttpStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // The transfer-info callback only runs with progress turned on; without this line the abort flag
  // would never be looked at during an exchange.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckHttpAbort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  if (once) {
    // The library resends a request by itself only on a reused connection.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  CURLcode code = curl_easy_perform(curl);
  // The checks are ordered: a refused oversized body also ends the transfer with an error code, so
  // tooLarge is tested before the generic error.
  if (code == CURLE_ABORTED_BY_CALLBACK) throw HttpError("stopped while waiting for the cloud");
  if (progress.tooLarge)
    throw HttpError("the reply is larger than " + std::to_string(maxReplyBytes) + " bytes");
  if (code != CURLE_OK)
    throw HttpError(errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code));
  HttpReply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // For example, a 404 throws with the server's own status line, such as "HTTP/1.1 404 Not Found",
  // or with "HTTP status 404" when none came.
  if (reply.status < 200 || reply.status > 299)
    throw HttpError(progress.statusLine.empty() ? "HTTP status " + std::to_string(reply.status)
                                                : progress.statusLine);
  char* contentType = nullptr;
  // The content-type pointer belongs to the handle, so it is copied into the reply before the next
  // call resets the handle.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    reply.contentType = contentType;
  reply.body = std::move(progress.body);
  return reply;
}

}  // namespace quor::sync
