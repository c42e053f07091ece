/*
 * Turns JSON reply members into typed variants and converts cloud millisecond times to and from
 * local date-times by a fixed eight-hour shift, clamping so that the conversion stays inside the
 * range a date-time holds.
 */
#include <algorithm>
#include <cstdint>

#include "sync/CloudClient.h"

namespace quor::sync {

com::Variant CloudValue(const nlohmann::json& member) {
  switch (member.type()) {
    case nlohmann::json::value_t::number_integer:
      return com::Variant::I8(member.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto value = member.get<std::uint64_t>();
      // Values above INT64_MAX, such as 2^63, cannot fit in I8, so they become a double and lose
      // exactness beyond 2^53.
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return com::Variant::R8(double(value));
      return com::Variant::I8(static_cast<std::int64_t>(value));
    }
    case nlohmann::json::value_t::number_float:
      return com::Variant::R8(member.get<double>());
    case nlohmann::json::value_t::boolean:
      return com::Variant::Bool(member.get<bool>());
    case nlohmann::json::value_t::string:
      return com::Variant::String(member.get<std::string>());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      return com::Variant::String(
          member.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    default:
      return com::Variant();
  }
}

namespace {

constexpr std::int64_t kCloudOffsetMillis = 8LL * 3600 * 1000;
// 0001-01-01 00:00 and 9999-12-31 23:59:59.999, the range a date-time holds.
constexpr std::int64_t kEarliestMillis = -62135596800000LL;
constexpr std::int64_t kLatestMillis = 253402300799999LL;

}  // namespace

sql::DateTime CloudMillisToDateTime(std::int64_t millis) {
  // A cloud time beyond any calendar date (a damaged reply) is held at the
  // range's end instead of overflowing.
  const std::int64_t bounded =
      std::clamp(millis, kEarliestMillis - kCloudOffsetMillis, kLatestMillis - kCloudOffsetMillis);
  return sql::DateTime::FromEpochMillis(bounded + kCloudOffsetMillis);
}

std::int64_t DateTimeToCloudMillis(const sql::DateTime& local) {
  // This direction has no clamp; local 1970-01-01 08:00 gives 0.
  return local.ToEpochMillis() - kCloudOffsetMillis;
}

}  // namespace quor::sync
