// The check every uploaded phone file passes, on whole files: whatever the
// bytes, it answers fit or unfit within its time budget, without crashing,
// hanging or writing to the file.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mobile/UploadFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("fuzz_phone_upload." + std::to_string(::getpid()) + ".db");
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  quor::mobile::UploadLimits limits;
  limits.maxRows = 10'000;
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Fit or unfit (the server then answers <Failure>), the check must come back.
  quor::mobile::UploadFileFault(file, limits);
  std::filesystem::remove(file);
  return 0;
}
