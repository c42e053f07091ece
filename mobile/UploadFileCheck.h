// The whole-file check an uploaded phone file passes before anything of it is
// written anywhere: an SQLite file that reads without damage, whose tables the
// upload reads are plain tables with every column it reads, with no views or
// triggers anywhere, and with no more rows than an upload may bring. Phones
// are not authenticated, so the file is opened untrusted and every step of the
// check runs under the caller's time budget.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sqlite/Database.h"

namespace quor::mobile {

struct UploadLimits {
  std::uint64_t maxRows = 200'000;  // rows of the read tables together
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* stop = nullptr;  // set when the server stops
};

// The file opened as an upload is read: untrusted, under `limits`.
std::unique_ptr<sqlite::Database> OpenUpload(const std::filesystem::path& file,
                                             const UploadLimits& limits);

// Nothing when the file is fit for processing; otherwise why it is not.
std::optional<std::string> UploadFileFault(const std::filesystem::path& file,
                                           const UploadLimits& limits);

}  // namespace quor::mobile
