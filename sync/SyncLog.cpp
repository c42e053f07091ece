/*
 * Sends each sync log line either to a replaceable sink or to the server logger. One mutex covers
 * both, so lines never interleave and a sink change never races a line in flight.
 */
#include "sync/SyncLog.h"

#include <mutex>

#include "platform/log/Log.h"

namespace quor::sync {

namespace {

std::mutex& SyncLogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& SyncLogSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void SyncLog(const std::string& line) {
  std::lock_guard lock(SyncLogMutex());
  // The sink runs while the non-recursive mutex is held, so a sink must not call SyncLog itself.
  if (SyncLogSink())
    SyncLogSink()(line);
  else
    log::Info("sync", line);
}

void SetSyncLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(SyncLogMutex());
  SyncLogSink() = std::move(sink);
}

}  // namespace quor::sync
