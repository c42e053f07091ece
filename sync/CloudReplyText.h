// How a cloud reply becomes JSON: the body is read as UTF-8 only when it says
// so (a charset "utf-8" in its Content-Type, or a UTF-8 byte order mark);
// every other reply is read as code page 936 (GBK), the cloud's own text.
// Nesting deeper than the parser should follow counts as no JSON.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quor::sync {

// The body as UTF-8 text.
std::string DecodeCloudReply(const std::string& body, const std::string& contentType);

// The JSON value of the decoded text; none when it is not JSON.
std::optional<nlohmann::json> ParseCloudJson(const std::string& utf8);

inline constexpr int kMaxCloudJsonDepth = 256;

}  // namespace quor::sync
