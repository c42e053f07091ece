/*
 * Drives a GSM modem over port_ with AT commands. OpenModem runs the opening sequence and a full
 * SIM listing on the caller's thread, then starts a worker thread that owns the port. Other
 * threads reach the port only through Task objects in tasks_, guarded by tasksMutex_. Awaited
 * tasks go to the front and their callers block in RunAwaited with time bounds; queued sends and
 * markers report through callbacks. Between tasks, the worker arms and runs the periodic SIM
 * clean-up, retries failed deletes and polls for notices, which become read tasks. Received
 * messages go to OnReceiveSMS and are deleted from the SIM only once kept. The thread_local owner
 * lets handlers called on the owning thread use the port directly.
 */
#include "sms/SMSComm.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/metrics/Metrics.h"
#include "sms/Pdu.h"
#include "sms/SmsLog.h"

namespace quor::sms {
namespace {

using Clock = std::chrono::steady_clock;

// The modem whose port the current thread owns: the worker's, or the one
// being opened on this thread.
thread_local const TSMSComm* tPortOwner = nullptr;

// Sets tPortOwner for its scope and restores the previous owner on destruction, even when an
// exception leaves the scope.
class PortOwnership {
 public:
  explicit PortOwnership(const TSMSComm* modem) : previous_(tPortOwner) { tPortOwner = modem; }
  ~PortOwnership() { tPortOwner = previous_; }
  PortOwnership(const PortOwnership&) = delete;
  PortOwnership& operator=(const PortOwnership&) = delete;

 private:
  const TSMSComm* previous_;
};

// Event handlers belong to other parts of the server; one that throws must
// not end the worker or leave a task unfinished.
template <typename Handler, typename... Args>
void Raise(const char* name, const Handler& handler, Args&&... args) {
  // A missing handler is a no-op. Only std::exception is caught and logged; anything else still
  // propagates.
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    LogSms(std::string(name) + " failed: " + error.what());
  }
}

int CurrentHour() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour;
}

// The reply text given to every task that FailQueued ends.
constexpr const char* kClosedReason = "短信猫已关闭";
// RetryPendingDeletes drops an entry after this many failed retries and leaves it to the next
// listing.
constexpr int kDeleteTries = 3;

// What tells one stored message from another on the same index: its sender,
// its centre time stamp and its text.
std::string Fingerprint(const TSMSItem& item) {
  // The 0x1F separator keeps field boundaries apart: sender "12" with time "3" cannot match sender
  // "1" with time "23".
  return item.SenderNumber + '\x1F' + item.CentreTime + '\x1F' + item.MsgText;
}

bool IsReceived(const TSMSItem& item) {
  // Only items whose MsgStatus is 1 or 2 count as received. The worker's own reads and listings
  // delete items with any other status instead of handing them on.
  return item.MsgStatus == 1 || item.MsgStatus == 2;
}

}  // namespace

// started, done, result and reply are shared between the worker and a waiting caller, and are
// written under tasksMutex_. group 0 belongs to no batch, so DropQueued never removes such a task.
// awaited tells ReadDirect that a caller wants the item back rather than having it handed on.
struct TSMSComm::Task {
  enum class Kind { kSend = 1, kDelete = 4, kList = 5, kRead = 6, kMarker = 7 };
  Kind kind = Kind::kSend;
  bool awaited = false;
  bool started = false;
  bool done = false;
  bool result = false;
  TSMSItem item;
  int index = 0;
  int selector = 4;
  std::string reply;
  std::uint64_t group = 0;
  SentHandler onSent;
  std::function<void(bool)> onMarker;
  NotifyHandler onBegin;
};

// Gives the next multiple of interval after hour, wrapped to 0..23. Hour 13 with interval 6 gives
// 6*(2+1)=18; hour 22 gives 24%24=0; interval 24 always gives 0. interval must be at least 1, as
// SetDelSMSInteval enforces.
int NextCleanupHour(int hour, int interval) {
  return (interval * (hour / interval + 1)) % 24;
}

TSMSComm::TSMSComm() : hourSource_(&CurrentHour) {
  nextCleanupHour_ = sms::NextCleanupHour(hourSource_(), delSMSInterval_);
}

// The schedule is recomputed at once, so a test clock decides the first clean-up hour.
void TSMSComm::SetHourSource(std::function<int()> hourSource) {
  hourSource_ = std::move(hourSource);
  nextCleanupHour_ = sms::NextCleanupHour(hourSource_(), delSMSInterval_);
}

TSMSComm::~TSMSComm() {
  // Closes first so that the worker leaves its loop; the join below then finishes the thread.
  CloseModem();
  if (worker_.joinable()) worker_.join();
}

void TSMSComm::SetTimingDelSMS(bool on) {
  timingDelSMS_ = on;
  // Turning the clean-up on or off always restarts the schedule from the current hour.
  nextCleanupHour_ = sms::NextCleanupHour(hourSource_(), delSMSInterval_);
}

void TSMSComm::SetDelSMSInteval(int hours) {
  if (hours < 1 || hours > 24) throw std::invalid_argument("短信清理周期应该设置在1~24小时之间！");
  delSMSInterval_ = hours;
  nextCleanupHour_ = sms::NextCleanupHour(hourSource_(), delSMSInterval_);
}

void TSMSComm::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    if (!port_.Connected()) OpenModem();
  } else {
    CloseModem();
  }
}

bool TSMSComm::OwnsPort() const {
  return tPortOwner == this;
}

// Empty before any byte has been read. n never exceeds the ring's capacity.
std::string TSMSComm::RecentBytes() const {
  std::lock_guard<std::mutex> lock(recentMutex_);
  const std::uint32_t count = recent_.Counter();
  if (count == 0) return {};
  const int n = static_cast<int>(std::min<std::uint32_t>(count, recent_.Capacity()));
  return recent_.TailText(1 - n);
}

// ---------------------------------------------------------------- lifecycle

bool TSMSComm::OpenModem() {
  // The lifecycle mutex keeps opening and closing on other threads from overlapping. StopWorker
  // ends any earlier worker, so no two threads ever drive the port.
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  StopWorker();
  active_ = false;
  Raise("OnBeforeOpenModem", OnBeforeOpenModem);
  port_.ClosePort();
  port_.OpenPort();
  // No worker runs yet, so handlers called during the opening (the receive handler,
  // OnAfterOpenModem) must use the port directly, as the owning thread, instead of queueing work
  // nobody would take.
  PortOwnership owner(this);
  // StopWorker left stopping_ set; without this reset, RunOpenSequence would make no attempt.
  stopping_ = false;
  bool opened = false;
  try {
    opened = RunOpenSequence();
    if (opened) {
      // Set before the first listing so that handlers see the modem as active and their SendSMS
      // calls pass the Active check.
      active_ = true;
      std::string reply;
      if (ListDirect(4, reply)) ProcessListing(reply, false, true);
      Raise("OnAfterOpenModem", OnAfterOpenModem);
      // CloseModem on the owning thread only sets stopping_. That is noticed here, and the opening
      // fails instead of starting a worker.
      if (stopping_) opened = false;  // a handler closed the modem
    }
  } catch (...) {
    // Any exception from the sequence or the listing closes the port and fails every queued task
    // before it propagates.
    active_ = false;
    port_.ClosePort();
    FailQueued(kClosedReason);
    throw;
  }
  if (!opened) {
    active_ = false;
    FailQueued(kClosedReason);
    port_.ClosePort();
    return false;
  }
  StartWorker();
  return true;
}

bool TSMSComm::RunOpenSequence() {
  // Up to three attempts. A failed first write, or any answer other than OK to AT+CMGF or AT+CNMI,
  // starts the next one. stopping_ ends the attempts early.
  for (int attempt = 0; attempt < 3 && !stopping_; ++attempt) {
    Pause(timings_.openAttemptPause);
    port_.PurgePort();
    if (!port_.WritePort("AT\r")) continue;
    Pause(timings_.commandPause);
    Write("AT\r");
    Pause(timings_.commandPause);
    Write("ATE0L1V0&C1&D2S0=1S7=20\r");
    Pause(timings_.commandPause);
    port_.PurgePort();
    // Bytes are purged and the line reader is cleared before each awaited command, so no partial
    // line from earlier is joined to its answer.
    reader_.Reset();
    Write("AT+CMGF=0\r");
    if (AwaitResult(timings_.openReply, false, false).result != Await::kOk) continue;
    port_.PurgePort();
    Pause(timings_.openAttemptPause);
    reader_.Reset();
    Write("AT+CNMI=3,1,0,0,1\r");
    Pause(timings_.commandPause);
    if (AwaitResult(timings_.openReply, false, false).result == Await::kOk) return true;
  }
  return false;
}

void TSMSComm::CloseModem() {
  // The owning thread cannot join itself, so only flags are set. The worker leaves its loop after
  // the handler returns, and its tail fails the queue and closes the port.
  if (OwnsPort()) {
    // From an event handler: the thread that owns the port (the worker, or
    // the one opening the modem) stops once the handler has returned.
    stopping_ = true;
    active_ = false;
    return;
  }
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  StopWorker();
  active_ = false;
  FailQueued(kClosedReason);
  port_.ClosePort();
}

bool TSMSComm::ReopenWith(const std::function<void(TComPort&)>& change) {
  const bool wasOpen = Active();
  CloseModem();
  // The change is applied while the modem is closed. A modem that was not open stays closed, and
  // the call returns false.
  change(port_);
  return wasOpen ? OpenModem() : false;
}

void TSMSComm::StartWorker() {
  stopping_ = false;
  worker_ = std::thread([this] { WorkerLoop(); });
}

void TSMSComm::StopWorker() {
  {
    // stopping_ is set under the lock that waiters use, so Pause and RunAwaited cannot miss the
    // notify that follows.
    std::lock_guard<std::mutex> lock(tasksMutex_);
    stopping_ = true;
  }
  tasksChanged_.notify_all();
  // Called from the worker itself, the join is skipped: a thread cannot join itself.
  if (worker_.joinable() && std::this_thread::get_id() != worker_.get_id()) worker_.join();
}

void TSMSComm::WorkerLoop() {
  PortOwnership owner(this);
  bool lost = false;
  // Each pass does at most one thing, in this order: a queued task, an armed clean-up, the
  // pending-delete retries, then a bounded poll for notices.
  while (!stopping_) {
    std::shared_ptr<Task> task;
    try {
      CheckCleanupHour();
      {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        if (!tasks_.empty()) {
          task = tasks_.front();
          tasks_.pop_front();
          // started is set under the lock, so RunAwaited's first wait sees it and no longer takes
          // the task back from the queue.
          task->started = true;
        }
      }
      if (task) {
        if (task->onBegin) Raise("task begins", task->onBegin);
        RunTask(*task);
        {
          std::lock_guard<std::mutex> lock(tasksMutex_);
          // RunTask has already stored result, so a woken waiter reads a final value.
          task->done = true;
        }
        tasksChanged_.notify_all();
        continue;
      }
      // The state is 1 when armed, 2 while running and 0 again afterwards; CheckCleanupHour arms
      // only from 0.
      if (cleanupState_ == 1) {
        cleanupState_ = 2;
        LogSms("periodic SIM clean-up");
        Raise("OnBeforeTimingDelSMS", OnBeforeTimingDelSMS);
        std::string reply;
        if (ListDirect(4, reply)) ProcessListing(reply, false, true);
        Raise("OnAfterTimingDelSMS", OnAfterTimingDelSMS);
        cleanupState_ = 0;
        continue;
      }
      RetryPendingDeletes();
      // A modem that never pauses must not keep the tasks waiting: the poll
      // ends when one is queued, and at the latest after idlePoll.
      const Clock::time_point pollEnd = Clock::now() + timings_.idlePoll;
      char c = 0;
      while (!stopping_ && Clock::now() < pollEnd && !TasksWaiting() && ReadByte(c)) {
        if (reader_.Push(c) == ModemLineReader::Event::kLine &&
            ClassifyModemLine(reader_.Line()) == ModemLineKind::kNotice) {
          HandleNotice(reader_.Line());
        }
      }
    } catch (const std::exception& error) {
      // The device went away (a USB modem unplugged) or failed: the modem
      // is closed and every caller waiting on it learns so.
      LogSms(std::string("modem closed: ") + error.what());
      // The task that was running when the port failed is marked done and failed, so its waiting
      // caller returns at once.
      if (task) {
        {
          std::lock_guard<std::mutex> lock(tasksMutex_);
          task->done = true;
          task->result = false;
        }
        tasksChanged_.notify_all();
      }
      lost = true;
      break;
    }
  }
  // Runs on a normal stop and on a lost device alike; only a loss raises OnModemLost.
  active_ = false;
  FailQueued(kClosedReason);
  port_.ClosePort();
  if (lost) Raise("OnModemLost", OnModemLost);
}

void TSMSComm::FailQueued(const std::string& reason) {
  std::deque<std::shared_ptr<Task>> failed;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    // The queue is emptied under the lock. The callbacks below run without it, so a handler that
    // enqueues again does not deadlock on tasksMutex_. The task being run is no longer in tasks_
    // and is not touched.
    failed.swap(tasks_);
    for (const std::shared_ptr<Task>& task : failed) {
      task->done = true;
      task->result = false;
      task->reply = reason;
    }
  }
  tasksChanged_.notify_all();
  if (!failed.empty())
    LogSms(std::to_string(failed.size()) + " queued modem tasks failed: " + reason);
  for (const std::shared_ptr<Task>& task : failed) {
    if (task->onSent) Raise("send report", task->onSent, task->item, false);
    if (task->onMarker) Raise("batch end", task->onMarker, false);
  }
}

// ---------------------------------------------------------------- tasks

bool TSMSComm::Enqueue(std::shared_ptr<Task> task, bool front) {
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    // Refused while stopping or inactive. A taskCapacity_ below 1 means no limit; with a capacity
    // of 10 and 10 tasks queued, the eleventh is refused.
    if (stopping_ || !active_) return false;
    if (taskCapacity_ >= 1 && tasks_.size() >= static_cast<std::size_t>(taskCapacity_)) {
      return false;
    }
    if (front) {
      tasks_.push_front(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  tasksChanged_.notify_all();
  return true;
}

bool TSMSComm::TasksWaiting() {
  std::lock_guard<std::mutex> lock(tasksMutex_);
  return !tasks_.empty();
}

// With the default timings, one send part takes 1000+2*5000+2000+30000+50 = 43050 ms. With no part
// limit (10 parts assumed) and 3 attempts, that is 43050*10*3 ms. A delete takes 500+1000+2000 =
// 3500 ms, and a list or read 1500+20000+40*3500 = 161500 ms.
std::chrono::milliseconds TSMSComm::TaskBound(const Task& task) const {
  const auto command = timings_.preamblePause + timings_.drainLimit;
  switch (task.kind) {
    case Task::Kind::kSend: {
      const int parts = maxParts_ >= 1 ? maxParts_ : 10;
      const auto part = timings_.drainLimit + 2 * timings_.prompt + timings_.latePrompt +
                        timings_.sendReply + timings_.unicodePartPause;
      return part * parts * std::max(1, sendAttempts_);
    }
    case Task::Kind::kDelete:
      return command + timings_.deleteReply;
    case Task::Kind::kList:
    case Task::Kind::kRead:
      // A client's listing also hands on and deletes what it found.
      return command + timings_.replyTotal + 40 * (command + timings_.deleteReply);
    case Task::Kind::kMarker:
      return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(0);
}

// The caller waits for its turn at most as long as the longest task ahead
// may take (awaited tasks go to the front, so one runs before it), then for
// its own task's waits. A task that has not begun by then is taken back.
bool TSMSComm::RunAwaited(std::shared_ptr<Task> task) {
  // startBy allows for one longest possible send ahead, because awaited tasks jump to the front.
  // Both bounds are fixed before queueing.
  task->awaited = true;
  Task longest;
  longest.kind = Task::Kind::kSend;
  const auto slack = std::chrono::seconds(1);
  const Clock::time_point startBy = Clock::now() + TaskBound(longest) + slack;
  const auto ownBound = TaskBound(*task) + slack;
  if (!Enqueue(task, true)) return false;
  std::unique_lock<std::mutex> lock(tasksMutex_);
  // When neither begun nor finished by startBy, the task is removed under the lock and marked
  // done, so the worker never runs it.
  if (!tasksChanged_.wait_until(lock, startBy, [&] { return task->done || task->started; })) {
    const auto queued = std::find(tasks_.begin(), tasks_.end(), task);
    if (queued != tasks_.end()) tasks_.erase(queued);
    task->done = true;
    task->result = false;
    lock.unlock();
    LogSms("a modem task waited too long for its turn and was given up");
    return false;
  }
  // The worker still runs the task to its end; only the caller stops waiting and is told it
  // failed.
  if (!tasksChanged_.wait_for(lock, ownBound, [&] { return task->done; })) {
    lock.unlock();
    LogSms("a modem task outlived its time-outs; its caller is told it failed");
    return false;
  }
  return task->result;
}

void TSMSComm::RunTask(Task& task) {
  bool result = false;
  switch (task.kind) {
    case Task::Kind::kSend:
      result = SendDirect(task.item, task.onSent);
      break;
    case Task::Kind::kDelete:
      result = DeleteDirect(task.index);
      break;
    case Task::Kind::kList:
      result = ListDirect(task.selector, task.reply);
      // A client's listing marks unread messages as read; they are handed
      // to the receive handler here so the service does not lose them.
      if (result) ProcessListing(task.reply, true, task.selector == 4);
      break;
    case Task::Kind::kRead:
      result = ReadDirect(task.index, task.awaited, task.item);
      break;
    case Task::Kind::kMarker:
      result = true;
      Raise("batch end", task.onMarker, true);
      break;
  }
  std::lock_guard<std::mutex> lock(tasksMutex_);
  // Stored under the lock because a caller may read it as soon as done is set.
  task.result = result;
}

bool TSMSComm::WithinMaxParts(const std::string& text) const {
  // A maxParts_ below 1 means no limit. With maxParts_ 2, a text that splits into 3 parts is
  // refused.
  if (maxParts_ < 1) return true;
  return SplitIntoParts(text, encodeStyle_).size() <= static_cast<std::size_t>(maxParts_);
}

bool TSMSComm::SendSMS(const std::string& number, const std::string& text) {
  if (!Active() || number.empty() || text.empty()) return false;
  if (!WithinMaxParts(text)) {
    LogSms("a text of more than " + std::to_string(maxParts_) + " parts was refused");
    return false;
  }
  TSMSItem item;
  item.DestNumber = number;
  item.MsgText = text;
  // On the owning thread, a queued task would wait for this very thread, so the send runs
  // directly.
  if (OwnsPort()) return SendDirect(item, nullptr);
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kSend;
  task->item = item;
  return RunAwaited(task);
}

bool TSMSComm::ListSMS(int selector, std::string& reply) {
  reply.clear();
  if (!Active()) return false;
  if (OwnsPort()) return ListDirect(selector, reply);
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kList;
  task->selector = selector;
  const bool result = RunAwaited(task);
  std::lock_guard<std::mutex> lock(tasksMutex_);
  // On failure the caller gets an empty reply, not the text a failed task may carry.
  reply = result ? task->reply : std::string();
  return result;
}

bool TSMSComm::DeleteSMS(int index) {
  if (!Active() || index < 0) return false;
  if (OwnsPort()) return DeleteDirect(index);
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kDelete;
  task->index = index;
  return RunAwaited(task);
}

bool TSMSComm::QueueSend(TSMSItem item, std::uint64_t group, SentHandler onFinished,
                         NotifyHandler onBegin) {
  // Refused texts call neither handler. There is no Active check here; Enqueue refuses when the
  // modem is inactive or stopping.
  if (item.DestNumber.empty() || item.MsgText.empty()) return false;
  if (!WithinMaxParts(item.MsgText)) {
    LogSms("a text of more than " + std::to_string(maxParts_) + " parts was refused");
    return false;
  }
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kSend;
  task->item = std::move(item);
  task->group = group;
  task->onSent = std::move(onFinished);
  task->onBegin = std::move(onBegin);
  return Enqueue(task, false);
}

bool TSMSComm::QueueMarker(std::uint64_t group, std::function<void(bool)> onReached,
                           NotifyHandler onBegin) {
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kMarker;
  task->group = group;
  task->onMarker = std::move(onReached);
  task->onBegin = std::move(onBegin);
  return Enqueue(task, false);
}

void TSMSComm::DropQueued(std::uint64_t group) {
  std::vector<std::shared_ptr<Task>> dropped;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // Group 0 never matches, so ungrouped tasks stay. The task already taken by the worker is
      // not in tasks_ and runs on.
      if ((*it)->group == group && group != 0) {
        (*it)->done = true;
        dropped.push_back(*it);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  tasksChanged_.notify_all();
  for (const std::shared_ptr<Task>& task : dropped) {
    // Reports run after the lock is released: every dropped send reports unsent and a dropped
    // marker reports false.
    if (task->onSent) Raise("send report", task->onSent, task->item, false);
    if (task->onMarker) Raise("batch end", task->onMarker, false);
  }
}

void TSMSComm::CheckCleanupHour() {
  if (!timingDelSMS_ || cleanupState_ != 0) return;
  if (hourSource_() != nextCleanupHour_) return;
  // The next hour advances when the clean-up is armed, so the same hour does not arm it again once
  // the run resets the state to 0. With interval 6 and next hour 18, the clean-up arms at 18 and
  // the next one is set to 0.
  nextCleanupHour_ = (nextCleanupHour_ + delSMSInterval_) % 24;
  cleanupState_ = 1;
}

// ---------------------------------------------------------------- port work

void TSMSComm::Pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(tasksMutex_);
  // Only stopping_ ends the wait early; a task notify wakes it, but the predicate keeps it
  // waiting.
  tasksChanged_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

void TSMSComm::Write(const std::string& bytes) {
  // A timed-out write is only logged; the caller notices the missing answer.
  if (!port_.WritePort(bytes)) LogSms("write to the modem timed out");
}

bool TSMSComm::ReadByte(char& c) {
  std::string byte;
  if (!port_.ReadPort(1, byte)) return false;
  c = byte[0];
  std::lock_guard<std::mutex> lock(recentMutex_);
  // Every byte read also goes into the recent-bytes ring that RecentBytes shows.
  recent_.PushByte(static_cast<std::uint8_t>(c));
  return true;
}

void TSMSComm::HandleNotice(const std::string& line) {
  const int index = NoticeIndex(line);
  // A negative index means the notice line carried none.
  if (index < 0) {
    LogSms("indication without an index: " + line);
    return;
  }
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::kRead;
  task->index = index;
  // Not queued (a full task list, a modem still opening): the next listing
  // finds the message on the SIM.
  if (!Enqueue(task, true))
    LogSms("new message " + std::to_string(index) + " left for the next listing");
}

void TSMSComm::DrainInput() {
  const Clock::time_point end = Clock::now() + timings_.drainLimit;
  bool prompted = false;
  char c = 0;
  // Bounded by drainLimit even when the modem keeps sending. Notices met on the way are acted on.
  while (!stopping_ && Clock::now() < end && ReadByte(c)) {
    const ModemLineReader::Event event = reader_.Push(c);
    if (event == ModemLineReader::Event::kPrompt) prompted = true;
    if (event == ModemLineReader::Event::kLine &&
        ClassifyModemLine(reader_.Line()) == ModemLineKind::kNotice) {
      HandleNotice(reader_.Line());
    }
  }
  // A prompt seen while draining means the modem is waiting for PDU text, so it is cancelled
  // before the next command.
  if (prompted) CancelPduInput();
}

void TSMSComm::Preamble() {
  // The preamble runs in this order: pause, drain what came unasked, purge, then clear the reader,
  // so a command's answer starts on a clean line.
  Pause(timings_.preamblePause);
  DrainInput();
  port_.PurgePort();
  reader_.Reset();
}

TSMSComm::Outcome TSMSComm::AwaitResult(std::chrono::milliseconds limit, bool silenceMode,
                                        bool collect) {
  Outcome outcome;
  const Clock::time_point start = Clock::now();
  Clock::time_point since = start;
  while (!stopping_) {
    // In normal mode the limit counts from the start. In silence mode each byte moves `since`, so
    // the limit is a gap between bytes. A time-out returns the outcome without kOk.
    if (Clock::now() - since >= limit) return outcome;
    // Silence never comes from a port that streams without a pause.
    if (silenceMode && Clock::now() - start >= timings_.replyTotal) return outcome;
    char c = 0;
    if (!ReadByte(c)) continue;
    if (silenceMode) since = Clock::now();
    const ModemLineReader::Event event = reader_.Push(c);
    if (event != ModemLineReader::Event::kLine) continue;
    const std::string& line = reader_.Line();
    switch (ClassifyModemLine(line)) {
      case ModemLineKind::kNotice:
        HandleNotice(line);
        break;
      // RING lines neither end the wait nor go into the collected text.
      case ModemLineKind::kRing:
        break;
      case ModemLineKind::kOk:
        outcome.result = Await::kOk;
        return outcome;
      case ModemLineKind::kError:
        if (collect) outcome.text += line + "\r\n";
        outcome.result = Await::kError;
        return outcome;
      case ModemLineKind::kInfo:
        if (collect) outcome.text += line + "\r\n";
        break;
    }
  }
  return outcome;
}

TSMSComm::Prompt TSMSComm::AwaitPrompt(std::chrono::milliseconds limit) {
  const Clock::time_point start = Clock::now();
  while (!stopping_ && Clock::now() - start < limit) {
    char c = 0;
    if (!ReadByte(c)) continue;
    const ModemLineReader::Event event = reader_.Push(c);
    if (event == ModemLineReader::Event::kPrompt) return Prompt::kPrompt;
    if (event != ModemLineReader::Event::kLine) continue;
    const ModemLineKind kind = ClassifyModemLine(reader_.Line());
    if (kind == ModemLineKind::kNotice) HandleNotice(reader_.Line());
    // An ERROR line ends the wait; an OK line does not.
    if (kind == ModemLineKind::kError) return Prompt::kError;
  }
  return Prompt::kTimeout;
}

bool TSMSComm::AwaitLatePrompt() {
  const Clock::time_point start = Clock::now();
  while (!stopping_ && Clock::now() - start < timings_.latePrompt) {
    char c = 0;
    if (!ReadByte(c)) continue;
    const ModemLineReader::Event event = reader_.Push(c);
    if (event == ModemLineReader::Event::kPrompt) return true;
    if (event != ModemLineReader::Event::kLine) continue;
    const ModemLineKind kind = ClassifyModemLine(reader_.Line());
    if (kind == ModemLineKind::kNotice) HandleNotice(reader_.Line());
    // An OK or ERROR line means the modem answered the command instead of prompting, so nothing
    // needs cancelling.
    if (kind == ModemLineKind::kOk || kind == ModemLineKind::kError) return false;
  }
  return false;
}

// Only a modem that prompted is waiting for PDU text; an ESC sent to one in
// command mode would become part of the next command line.
void TSMSComm::CancelPduInput() {
  Write("\x1B");
  AwaitResult(timings_.prompt, false, false);
  reader_.Reset();
}

bool TSMSComm::SendPart(const std::string& number, const std::string& part) {
  SubmitCommand submit;
  try {
    // A part that cannot be encoded fails without touching the port.
    submit = BuildSubmit(number, part, encodeStyle_);
  } catch (const PduError& error) {
    LogSms(std::string("message not sent: ") + error.what());
    return false;
  }
  DrainInput();  // a late prompt of an earlier send is ended first
  reader_.Reset();
  Write(submit.command);
  switch (AwaitPrompt(timings_.prompt)) {
    case Prompt::kPrompt:
      break;
    case Prompt::kError:
      return false;
    case Prompt::kTimeout:
      if (AwaitLatePrompt()) CancelPduInput();
      return false;
  }
  Write(submit.pdu);
  // After Ctrl-Z the modem is back in command mode whatever it answers; a
  // late answer is read past by the next command's preamble.
  const Outcome outcome = AwaitResult(timings_.sendReply, false, true);
  if (outcome.result == Await::kError) return false;
  // Without the +CMGS reference line, the send counts as failed; OK alone is not enough.
  return outcome.text.find("+CMGS") != std::string::npos;
}

TSMSComm::SendRecord TSMSComm::LastSend() const {
  std::lock_guard lock(lastSendMutex_);
  return lastSend_;
}

bool TSMSComm::SendDirect(TSMSItem item, const SentHandler& onFinished) {
  const std::vector<std::string> parts = SplitIntoParts(item.MsgText, encodeStyle_);
  // An empty part list reports failure.
  bool allSent = !parts.empty();
  int attempts = 0;
  for (const std::string& part : parts) {
    TSMSItem partItem = item;
    partItem.MsgText = part;
    Raise("OnBeforeSendSMS", OnBeforeSendSMS, partItem);
    bool sent = false;
    // attempts counts failures across all parts of the message. With 3 attempts, two failures on
    // the first part leave one for the second.
    while (!sent && attempts < sendAttempts_ && !stopping_) {
      sent = SendPart(item.DestNumber, part);
      if (!sent) ++attempts;
    }
    // Applies after each part, whether or not it was sent.
    if (encodeStyle_ == TEncodeStyle::esUnicode) Pause(timings_.unicodePartPause);
    Raise("OnAfterSendSMS", OnAfterSendSMS, partItem, sent);
    if (!sent) {
      allSent = false;
      break;
    }
  }
  // Counted once per message, not once per part.
  metrics::Count(allSent ? "quor_sms_sent_total" : "quor_sms_failed_total");
  {
    std::lock_guard lock(lastSendMutex_);
    lastSend_ = {std::chrono::system_clock::now(), allSent, item.DestNumber};
  }
  if (onFinished) Raise("send report", onFinished, item, allSent);
  return allSent;
}

bool TSMSComm::ListDirect(int selector, std::string& reply) {
  Preamble();
  // A selector outside 0..4 lists everything (4).
  const int status = selector >= 0 && selector <= 4 ? selector : 4;
  Write("AT+CMGL=" + std::to_string(status) + "\r");
  const Outcome outcome = AwaitResult(timings_.listSilence, true, true);
  if (outcome.result != Await::kOk) {
    reply = outcome.text;
    return false;
  }
  reply = outcome.text + "0\r";
  return true;
}

bool TSMSComm::ReadDirect(int index, bool awaited, TSMSItem& item) {
  Preamble();
  Write("AT+CMGR=" + std::to_string(index) + "\r");
  const Outcome outcome = AwaitResult(timings_.readSilence, true, true);
  if (outcome.result != Await::kOk) return false;
  const std::optional<TSMSItem> parsed = ParseCmgrReply(outcome.text, index);
  if (!parsed) {
    LogSms("message " + std::to_string(index) + " does not parse; it stays on the SIM");
    return false;
  }
  item = *parsed;
  // A caller's read only gets the item back. A read started by a notice hands received messages on
  // and deletes everything else.
  if (!awaited) {
    if (IsReceived(item)) {
      HandOnReceived(item);
    } else {
      DeleteOrRemember(item);
    }
  }
  return true;
}

void TSMSComm::HandOnReceived(const TSMSItem& item) {
  // Kept before, its delete failed: delete it, never hand it on twice.
  if (IsPendingDelete(item)) {
    DeleteOrRemember(item);
    return;
  }
  KeepAndDelete(item);
}

void TSMSComm::DeleteOrRemember(const TSMSItem& item) {
  if (DeleteDirect(item.MsgIndex)) {
    // A successful delete removes any pending entry for that index.
    std::erase_if(pendingDeletes_,
                  [&](const PendingDelete& entry) { return entry.index == item.MsgIndex; });
  } else {
    NoteFailedDelete(item);
  }
}

bool TSMSComm::IsPendingDelete(const TSMSItem& item) const {
  const std::string fingerprint = Fingerprint(item);
  return std::any_of(pendingDeletes_.begin(), pendingDeletes_.end(),
                     [&](const PendingDelete& entry) {
                       return entry.index == item.MsgIndex && entry.fingerprint == fingerprint;
                     });
}

// Hands an unread message to the receive handler and deletes it from the
// SIM as soon as the handler has kept it; a message nobody kept stays.
bool TSMSComm::KeepAndDelete(const TSMSItem& item) {
  bool kept = false;
  if (OnReceiveSMS) {
    try {
      // With no handler, or a handler that throws, the message counts as not kept and stays on the
      // SIM.
      kept = OnReceiveSMS(item);
    } catch (const std::exception& error) {
      LogSms(std::string("receiving a message failed: ") + error.what());
    }
  }
  if (kept) metrics::Count("quor_sms_received_total");
  if (!kept) {
    LogSms("message " + std::to_string(item.MsgIndex) + " was not kept; it stays on the SIM");
    return false;
  }
  DeleteOrRemember(item);
  return true;
}

// Every received message on the SIM, read or not, was stored nowhere unless
// it is a pending delete: reading it (by anyone) marks it read, so the read
// state says nothing about whether the service has it.
void TSMSComm::ProcessListing(const std::string& reply, bool clientListing, bool wholeSim) {
  std::vector<int> listed;
  for (std::string_view chunk : SplitListing(reply)) {
    const std::optional<TSMSItem> item = ParseCmglEntry(chunk);
    if (!item) {
      LogSms("a listed message does not parse; it stays on the SIM");
      continue;
    }
    listed.push_back(item->MsgIndex);
    if (IsReceived(*item)) {
      HandOnReceived(*item);
    } else if (!clientListing) {
      DeleteOrRemember(*item);
    }
  }
  // What a whole listing no longer shows has gone; its index may be reused.
  if (wholeSim) {
    // An index missing from a whole listing has been emptied, so a pending entry for it is
    // dropped.
    std::erase_if(pendingDeletes_, [&](const PendingDelete& entry) {
      return std::find(listed.begin(), listed.end(), entry.index) == listed.end();
    });
  }
}

void TSMSComm::RetryPendingDeletes() {
  if (pendingDeletes_.empty()) return;
  std::vector<PendingDelete> retry;
  // Entries are swapped out and re-added as they fail, so DeleteOrRemember cannot change the list
  // while it is walked. Once stopping, the rest are kept unchanged.
  retry.swap(pendingDeletes_);
  for (PendingDelete& entry : retry) {
    if (stopping_) {
      pendingDeletes_.push_back(entry);
      continue;
    }
    if (VerifyAndDelete(entry)) continue;
    // One that keeps failing is left for the next listing, which finds it
    // if it is still there.
    if (++entry.tries < kDeleteTries) {
      pendingDeletes_.push_back(entry);
    } else {
      LogSms("message " + std::to_string(entry.index) +
             " could not be deleted; left for the next listing");
    }
  }
}

bool TSMSComm::VerifyAndDelete(PendingDelete& entry) {
  Preamble();
  Write("AT+CMGR=" + std::to_string(entry.index) + "\r");
  const Outcome outcome = AwaitResult(timings_.readSilence, true, true);
  // ERROR on a read means the index is empty, so the entry is settled.
  if (outcome.result == Await::kError) return true;  // the index is empty: it went
  if (outcome.result != Await::kOk) return false;
  const std::optional<TSMSItem> parsed = ParseCmgrReply(outcome.text, entry.index);
  if (!parsed) return false;  // a late answer of the earlier command, or garbage
  // The read comes before the delete so that a reused index is never wiped.
  if (Fingerprint(*parsed) != entry.fingerprint) {
    // Another message took the index after ours went: it is not ours to
    // delete; its indication or the next listing hands it on.
    return true;
  }
  return DeleteDirect(entry.index);
}

void TSMSComm::NoteFailedDelete(const TSMSItem& item) {
  const std::string fingerprint = Fingerprint(item);
  for (PendingDelete& entry : pendingDeletes_) {
    // One entry per index. A newer message on that index replaces the fingerprint but keeps the
    // try count.
    if (entry.index == item.MsgIndex) {
      entry.fingerprint = fingerprint;
      return;
    }
  }
  pendingDeletes_.push_back({item.MsgIndex, fingerprint, 0});
}

bool TSMSComm::DeleteDirect(int index) {
  Preamble();
  Write("AT+CMGD=" + std::to_string(index) + "\r");
  // Success means an OK answer within deleteReply; an ERROR or a time-out gives false.
  return AwaitResult(timings_.deleteReply, false, false).result == Await::kOk;
}

}  // namespace quor::sms
