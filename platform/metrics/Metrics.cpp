/*
 * Counters and latency histograms live in one process-wide map, keyed first by family name and
 * then by the label string, behind a single mutex. Count and Observe first check the family and
 * its kind against the declared table, which throws for an unknown or mismatched family, and then
 * add to the series under the lock. RenderText walks the declared table in its own order and
 * writes HELP and TYPE lines even for families with no series yet. Gauges never enter the map:
 * GaugeText and GaugeSample only format a value the caller computed.
 */
#include "Metrics.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quor::metrics {
namespace {

enum class Kind { Counter, Histogram };

struct FamilyInfo {
  const char* name;
  Kind kind;
  const char* help;
};

// The families the server counts. Durations are in seconds, sizes in bytes.
constexpr FamilyInfo kFamilies[] = {
    {"quor_member_calls_total", Kind::Counter, "Remote member calls by member name."},
    {"quor_member_call_duration_seconds", Kind::Histogram,
     "Time from a member call's arrival to its reply being ready."},
    {"quor_errors_total", Kind::Counter, "Failures by kind."},
    {"quor_sql_round_trips_total", Kind::Counter, "Statements sent to SQL Server."},
    {"quor_sql_round_trip_duration_seconds", Kind::Histogram,
     "Time SQL Server took to answer a statement."},
    {"quor_connections_refused_total", Kind::Counter,
     "Client connections refused or dropped at accept, by port and reason."},
    {"quor_cloud_passes_total", Kind::Counter, "Cloud synchronisation passes by result."},
    {"quor_sms_sent_total", Kind::Counter, "Short messages the modem accepted for sending."},
    {"quor_sms_failed_total", Kind::Counter, "Short messages the modem did not send."},
    {"quor_sms_received_total", Kind::Counter, "Short messages read from the modem."},
};

// Upper bounds in seconds. Buckets are cumulative: 0.003 s is counted in the nine buckets from
// 0.005 up to 5.0, but not in 0.001 or 0.0025. A value above 5.0 shows only in the +Inf bucket,
// which is the count.
constexpr std::array<double, 11> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                             0.1,   0.25,   0.5,   1.0,  5.0};

// For a counter only count is used and holds its value; for a histogram, count is the number of
// observations and sum their total seconds.
struct Series {
  std::uint64_t count = 0;
  double sum = 0;
  std::array<std::uint64_t, kBuckets.size()> buckets{};
};

struct Registry {
  std::mutex mutex;
  // The label string is the key exactly as given, so the same pairs written in another order make
  // a separate series; std::map keeps series sorted by that text in the output.
  std::map<std::string, std::map<std::string, Series>> families;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

const FamilyInfo& Declared(const std::string& family, Kind kind) {
  for (const FamilyInfo& info : kFamilies) {
    // Both name and kind must match, so Count into a histogram family throws just like an
    // undeclared name. The check runs before the lock is taken.
    if (family == info.name && info.kind == kind) return info;
  }
  throw std::logic_error("undeclared metric " + family);
}

std::string Number(double value) {
  char text[64];
  // %.17g keeps enough digits for a double to read back exactly, so 0.1 prints as
  // 0.10000000000000001 in the le labels.
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

std::string Braced(const std::string& labels) {
  return labels.empty() ? "" : "{" + labels + "}";
}

std::string WithLabel(const std::string& labels, const std::string& extra) {
  // The le pair always goes after the series' own labels.
  return "{" + (labels.empty() ? extra : labels + "," + extra) + "}";
}

}  // namespace

std::string Label(const std::string& name, const std::string& value) {
  std::string text = name + "=\"";
  // Only backslash, double quote and newline are escaped; every other byte passes through
  // unchanged.
  for (char c : value) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text + "\"";
}

void Count(const std::string& family, const std::string& labels, std::uint64_t amount) {
  Declared(family, Kind::Counter);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.families[family][labels].count += amount;
}

void Observe(const std::string& family, const std::string& labels,
             std::chrono::steady_clock::duration duration) {
  Declared(family, Kind::Histogram);
  const double seconds = std::chrono::duration<double>(duration).count();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  Series& series = registry.families[family][labels];
  ++series.count;
  series.sum += seconds;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    // There is no break after the first match, so every bucket with a bound at or above the value
    // is incremented.
    if (seconds <= kBuckets[i]) ++series.buckets[i];
  }
}

// No declaration check here: an unknown family or label string reads as 0.
std::uint64_t Value(const std::string& family, const std::string& labels) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.families.find(family);
  if (found == registry.families.end()) return 0;
  const auto series = found->second.find(labels);
  return series == found->second.end() ? 0 : series->second.count;
}

std::string RenderText() {
  Registry& registry = TheRegistry();
  // The lock is held for the whole render, so the output is one consistent snapshot.
  std::lock_guard lock(registry.mutex);
  std::string text;
  for (const FamilyInfo& info : kFamilies) {
    text += std::string("# HELP ") + info.name + " " + info.help + "\n";
    text += std::string("# TYPE ") + info.name + " " +
            (info.kind == Kind::Counter ? "counter" : "histogram") + "\n";
    const auto found = registry.families.find(info.name);
    // A family that has never been counted gets only its HELP and TYPE lines.
    if (found == registry.families.end()) continue;
    for (const auto& [labels, series] : found->second) {
      if (info.kind == Kind::Counter) {
        text += info.name + Braced(labels) + " " + std::to_string(series.count) + "\n";
        continue;
      }
      const std::string base = info.name;
      for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        text += base + "_bucket" + WithLabel(labels, Label("le", Number(kBuckets[i]))) + " " +
                std::to_string(series.buckets[i]) + "\n";
      }
      // The +Inf bucket holds every observation, so its value equals count.
      text += base + "_bucket" + WithLabel(labels, "le=\"+Inf\"") + " " +
              std::to_string(series.count) + "\n";
      text += base + "_sum" + Braced(labels) + " " + Number(series.sum) + "\n";
      text += base + "_count" + Braced(labels) + " " + std::to_string(series.count) + "\n";
    }
  }
  return text;
}

std::string GaugeText(const std::string& family, const std::string& help, const std::string& labels,
                      double value) {
  // Neither the family nor the help text is checked against the declared table.
  return "# HELP " + family + " " + help + "\n# TYPE " + family + " gauge\n" +
         GaugeSample(family, labels, value);
}

std::string GaugeSample(const std::string& family, const std::string& labels, double value) {
  return family + Braced(labels) + " " + Number(value) + "\n";
}

}  // namespace quor::metrics
