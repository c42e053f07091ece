#include "sms/BatchSend.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quor::sms {
namespace {

using Clock = std::chrono::steady_clock;

struct BatchState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> results;
  bool begun = false;  // the first task of the batch has had its turn
  int inFlight = -1;   // the send under way, until its report
  bool markerReached = false;
  bool markerGone = false;
  Clock::time_point lastReport;
  int reports = 0;
};

}  // namespace

std::vector<bool> SendBatch(TSMSComm& modem, const std::vector<std::string>& phones,
                            const std::string& text, const ModemTimings& timings) {
  auto state = std::make_shared<BatchState>();
  state->results.assign(phones.size() + 1, false);
  if (!modem.Active()) return state->results;
  // The batch's time limits count from when its own sends begin, not while
  // it queues behind another batch.
  auto begins = [state](int index) {
    return [state, index] {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->begun) state->lastReport = Clock::now();
      state->begun = true;
      state->inFlight = index;
      state->changed.notify_all();
    };
  };
  const std::uint64_t group = modem.NewTaskGroup();
  for (std::size_t i = 0; i < phones.size(); ++i) {
    TSMSItem item;
    item.DestNumber = phones[i];
    item.MsgText = text;
    item.Tag = static_cast<int>(i);
    item.TagData = static_cast<int>(phones.size());
    modem.QueueSend(
        item, group,
        [state, i](const TSMSItem&, bool sent) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->results[i] = sent;
          state->lastReport = Clock::now();
          ++state->reports;
          if (state->inFlight == static_cast<int>(i)) state->inFlight = -1;
          state->changed.notify_all();
        },
        begins(static_cast<int>(i)));
  }
  const bool markerQueued = modem.QueueMarker(
      group,
      [state](bool reached) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->markerReached = reached;
        state->markerGone = true;
        state->inFlight = -1;
        state->changed.notify_all();
      },
      begins(static_cast<int>(phones.size())));
  const auto perSend = (timings.prompt + timings.latePrompt + timings.sendReply) *
                           std::max(1, modem.SendAttempts()) +
                       timings.batchFirstReport;
  std::unique_lock<std::mutex> lock(state->mutex);
  if (markerQueued) {
    while (!state->markerGone) {
      if (!state->begun) {
        // Every task ahead is bounded by its own waits, and a closing modem
        // fails the whole queue, marker included.
        state->changed.wait(lock, [&] { return state->begun || state->markerGone; });
        continue;
      }
      const auto bound = state->reports == 0 ? timings.batchFirstReport : perSend;
      if (!state->changed.wait_until(lock, state->lastReport + bound,
                                     [&] { return state->markerGone; }) &&
          Clock::now() >= state->lastReport + bound) {
        break;
      }
    }
  }
  const bool complete = state->markerReached;
  if (!complete) {
    lock.unlock();
    modem.DropQueued(group);
    lock.lock();
    // The send under way when the batch gave up reports within its own
    // time-outs; the client learns whether it went out.
    state->changed.wait(lock, [&] { return state->inFlight < 0 || state->markerGone; });
  }
  std::vector<bool> results = state->results;
  results.back() = complete;
  return results;
}

}  // namespace quor::sms
