// The server's counters and latency histograms, kept in one process-wide
// registry and written out in Prometheus's text format. Every family is
// declared in Metrics.cpp with its type and help text; counting into a family
// that is not declared there is a programming error and throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quor::metrics {

// One label pair, the value escaped as the text format wants:
// Label("member", "Login") gives member="Login".
std::string Label(const std::string& name, const std::string& value);

// Adds to a counter; `labels` is empty or pairs made by Label, joined by ",".
void Count(const std::string& family, const std::string& labels = "", std::uint64_t amount = 1);

// Records one duration in a histogram (in seconds, as the family's name says).
void Observe(const std::string& family, const std::string& labels,
             std::chrono::steady_clock::duration duration);

// The current value of a counter, or a histogram's count; 0 when never moved.
std::uint64_t Value(const std::string& family, const std::string& labels = "");

// Every declared family with its series, in the text format (version 0.0.4).
std::string RenderText();

// Text for a gauge computed at scrape time, with its HELP and TYPE lines.
std::string GaugeText(const std::string& family, const std::string& help, const std::string& labels,
                      double value);
// One more series of a gauge whose HELP and TYPE lines were already written.
std::string GaugeSample(const std::string& family, const std::string& labels, double value);

// Times a scope into a histogram.
class Timer {
 public:
  Timer(std::string family, std::string labels)
      : family_(std::move(family)), labels_(std::move(labels)) {}
  ~Timer() { Observe(family_, labels_, std::chrono::steady_clock::now() - start_); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  std::string family_;
  std::string labels_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace quor::metrics
