/*
 * Emulates a PDU-mode GSM modem on the master side of a pseudo-terminal, so a driver can talk to
 * it as to a serial device. A background thread (Run) polls the master and a wake pipe and logs
 * every byte read. Unless the modem is dead, each byte goes to Feed, which builds command lines or
 * PDU text and passes finished commands to Execute and Answer. Test-thread calls share one mutex
 * with that thread and write to the master directly. Changes of interest notify one condition
 * variable, which WaitUntil and the noise thread wait on.
 */
#include "tests/support/modem/ModemSimulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quor::test {
namespace {

// SIM indices run from 1 to this value; FreeIndexLocked and AT+CMGD both use this range.
constexpr int kSimCapacity = 40;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// -1 for characters that are no hex (a test may store garbage on purpose).
int HexOctet(const std::string& hex, std::size_t pos) {
  int value = 0;
  // Reads at most two characters from pos and stops early at the end of the string, so "07" gives
  // 7 and a lone trailing "A" gives 10.
  for (std::size_t i = pos; i < pos + 2 && i < hex.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
  }
  return value;
}

// The TPDU length the modem reports and expects: the PDU without its
// service-centre field.
int TpduLength(const std::string& pdu) {
  // The first octet counts the octets of the service-centre field that follow it. A PDU of 40 hex
  // characters starting "07" is 20 octets, so the result is 20 - 7 - 1 = 12. An odd length loses
  // its last character in the division.
  if (pdu.size() < 2) return 0;
  const int sca = HexOctet(pdu, 0);
  if (sca < 0) return 0;
  return static_cast<int>(pdu.size() / 2) - sca - 1;
}

int NumberAfter(const std::string& command, const std::string& prefix) {
  try {
    // std::stoi stops at the first non-digit, so "AT+CMGR=3,0" gives 3. Empty or non-numeric text
    // throws and becomes -1.
    return std::stoi(command.substr(prefix.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

ModemSimulator::ModemSimulator() {
  int fds[2];
  // The pipe lets other threads wake Run from its blocking poll. The thread starts last so both
  // ends exist before Run polls them.
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { Run(); });
}

ModemSimulator::~ModemSimulator() {
  StopNoise();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is set under the lock before the wake byte is written. Run reads stop_ only after poll
    // returns, and it does so under the same mutex. The pipe is closed only after the join,
    // because Run polls wakeRead_ until it exits.
    stop_ = true;
  }
  (void)!::write(wakeWrite_, "x", 1);
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string ModemSimulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> ModemSimulator::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> ModemSimulator::SubmittedPdus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return submitted_;
}

std::map<int, SimMessage> ModemSimulator::Sim() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sim_;
}

int ModemSimulator::FreeIndexLocked() const {
  // The caller must hold mutex_. Returns the lowest unused index, or -1 once all 40 are taken.
  for (int index = 1; index <= kSimCapacity; ++index) {
    if (!sim_.contains(index)) return index;
  }
  return -1;
}

int ModemSimulator::Store(const std::string& pdu, int stat) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = FreeIndexLocked();
  // When the SIM is full, nothing is stored and -1 is returned, but waiters are still notified.
  if (index > 0) sim_[index] = {stat, pdu};
  changed_.notify_all();
  return index;
}

int ModemSimulator::Deliver(const std::string& pdu, bool crOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  // When the SIM is full, nothing is stored, no indication is written and -1 is returned.
  const int index = FreeIndexLocked();
  if (index < 0) return index;
  sim_[index] = {0, pdu};
  WriteLocked("+CMTI: \"SM\"," + std::to_string(index) + (crOnly ? "\r" : "\r\n"));
  changed_.notify_all();
  return index;
}

void ModemSimulator::Emit(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(bytes);
}

void ModemSimulator::ReplyNext(const std::string& prefix, const std::string& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Faults queue in call order. The prefix is upper-cased here because Answer compares it with the
  // upper-cased command.
  faults_.push_back({Fault::Kind::kReply, Upper(prefix), reply, {}});
}

void ModemSimulator::SilenceNext(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({Fault::Kind::kSilence, Upper(prefix), {}, {}});
}

void ModemSimulator::DelayNext(const std::string& prefix, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({Fault::Kind::kDelay, Upper(prefix), {}, delay});
}

void ModemSimulator::InjectDuringNextSend(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one injection is pending at a time; a second call replaces the first.
  injectDuringSend_ = bytes;
}

void ModemSimulator::SilenceNextPdu() {
  std::lock_guard<std::mutex> lock(mutex_);
  silenceNextPdu_ = true;
}

void ModemSimulator::DeliverAfterNext(const std::string& prefix, const std::string& pdu) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({Fault::Kind::kDeliverAfter, Upper(prefix), pdu, {}});
}

void ModemSimulator::StartNoise(const std::string& chunk, std::chrono::milliseconds every) {
  // Joining any earlier noise thread first keeps at most one writer. noiseStop_ is reset under the
  // lock before the new thread starts, so that thread does not see the old stop request.
  StopNoise();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    noiseStop_ = false;
  }
  noise_ = std::thread([this, chunk, every] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!noiseStop_ && !stop_) {
      WriteLocked(chunk);
      // The wait releases the mutex between chunks, so the modem keeps answering. Any notify on
      // changed_ also wakes it, but the predicate returns it to sleep until the period ends or a
      // stop is requested.
      changed_.wait_for(lock, every, [&] { return noiseStop_ || stop_; });
    }
  });
}

void ModemSimulator::StopNoise() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    noiseStop_ = true;
  }
  // The join happens outside the lock, because the noise thread needs the mutex to see noiseStop_
  // and leave its loop.
  changed_.notify_all();
  if (noise_.joinable()) noise_.join();
}

void ModemSimulator::SetDead(bool dead) {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_ = dead;
}

void ModemSimulator::Unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unplug_ = true;
  }
  (void)!::write(wakeWrite_, "x", 1);
  // Only Run closes the master, after poll returns. This call blocks until that has happened,
  // after which Run has exited and WriteLocked writes nothing.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pty_.MasterFd() < 0; });
}

bool ModemSimulator::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // done runs without the mutex, so it may call the locking getters such as Received() without
    // deadlocking on the non-recursive mutex.
    lock.unlock();
    const bool holds = done();
    lock.lock();
    if (holds) return true;
    // A wake before the deadline, including a spurious one, loops back to re-check done. On
    // timeout, done is checked one last time.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return done();
    }
  }
}

void ModemSimulator::WriteLocked(const std::string& bytes) {
  // Partial writes are continued. An error or a zero-byte write drops the rest silently, and
  // nothing is written once the master is closed.
  if (pty_.MasterFd() < 0) return;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(pty_.MasterFd(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void ModemSimulator::Run() {
  while (true) {
    // The master fd is read again on every pass. A wake byte returns poll even when the driver is
    // silent.
    pollfd fds[2] = {{pty_.MasterFd(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    ::poll(fds, 2, -1);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return;
    if (unplug_) {
      pty_.CloseMaster();
      changed_.notify_all();
      return;
    }
    if (fds[1].revents & POLLIN) {
      // Draining the wake pipe makes the next poll block again instead of spinning.
      char drain[16];
      (void)!::read(wakeRead_, drain, sizeof drain);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    char buffer[512];
    const ssize_t n = ::read(pty_.MasterFd(), buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      // Bytes are logged even while dead, so tests can see what the driver sent to a modem that is
      // off.
      received_.push_back(buffer[i]);
      if (!dead_) Feed(buffer[i]);
    }
    changed_.notify_all();
  }
}

void ModemSimulator::Feed(char c) {
  // In PDU mode, Ctrl-Z submits the collected text, ESC drops it and answers OK, and CR and LF are
  // skipped.
  if (inPdu_) {
    if (c == 0x1A) {
      inPdu_ = false;
      FinishSend(pdu_);
      pdu_.clear();
    } else if (c == 0x1B) {
      inPdu_ = false;
      pdu_.clear();
      Result(true);
    } else if (c != '\r' && c != '\n') {
      pdu_.push_back(c);
    }
    return;
  }
  // LF is ignored and CR ends a command line. An empty line produces no echo, log entry or answer.
  if (c == '\n') return;
  if (c != '\r') {
    line_.push_back(c);
    return;
  }
  std::string command = line_;
  line_.clear();
  if (command.empty()) return;
  // The echo carries the line as received, before upper-casing, and goes out before the answer.
  // This is why the ATE0 line itself is still echoed.
  if (echo_) WriteLocked(command + "\r");
  commands_.push_back(command);
  Execute(command);
}

void ModemSimulator::Info(const std::string& text) {
  // Verbose mode frames the text as CR LF text CR LF. After V0, it is sent as text CR LF only.
  WriteLocked(verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n");
}

void ModemSimulator::Result(bool ok) {
  if (verbose_) {
    WriteLocked(ok ? "\r\nOK\r\n" : "\r\nERROR\r\n");
  } else {
    // After V0, 0 means OK and 4 means ERROR, each ended by a bare CR.
    WriteLocked(ok ? "0\r" : "4\r");
  }
}

void ModemSimulator::RawError(const std::string& text) {
  // A scripted "ERROR" follows the current result mode. Any other text, such as "+CMS ERROR: 500",
  // is sent as a line with no final result code.
  if (text == "ERROR") {
    Result(false);
  } else {
    Info(text);
  }
}

void ModemSimulator::Execute(const std::string& command) {
  const std::string upper = Upper(command);
  std::string deliverAfter;
  // The first matching deliver-after fault is taken out before Answer, so the new message's
  // "+CMTI" follows the reply, even when the reply is silenced.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != Fault::Kind::kDeliverAfter || upper.rfind(it->prefix, 0) != 0) continue;
    deliverAfter = it->reply;
    faults_.erase(it);
    break;
  }
  Answer(upper);
  if (!deliverAfter.empty()) {
    const int index = FreeIndexLocked();
    if (index < 0) return;
    sim_[index] = {0, deliverAfter};
    WriteLocked("+CMTI: \"SM\"," + std::to_string(index) + "\r\n");
    changed_.notify_all();
  }
}

void ModemSimulator::Answer(const std::string& upper) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Only the first matching fault of another kind is used. It is copied before erase because
    // erase invalidates it.
    if (it->kind == Fault::Kind::kDeliverAfter || upper.rfind(it->prefix, 0) != 0) continue;
    const Fault fault = *it;
    faults_.erase(it);
    if (fault.kind == Fault::Kind::kSilence) return;
    if (fault.kind == Fault::Kind::kReply) {
      RawError(fault.reply);
      return;
    }
    // A delay releases the mutex while sleeping, so tests and the noise thread keep running. The
    // normal answer follows after the mutex is taken back.
    mutex_.unlock();
    std::this_thread::sleep_for(fault.delay);
    mutex_.lock();
    break;
  }
  if (upper == "AT") {
    Result(true);
  } else if (upper.rfind("AT+CMGF=", 0) == 0 || upper.rfind("AT+CNMI=", 0) == 0) {
    Result(true);
  } else if (upper.rfind("AT+CMGL=", 0) == 0) {
    const int selector = NumberAfter(upper, "AT+CMGL=");
    // Selector 4 lists every stored message and 0 to 3 list one status. Listed unread messages
    // become read, so AT+CMGL=0 asked twice lists them only the first time.
    if (selector < 0 || selector > 4) {
      Result(false);
      return;
    }
    for (auto& [index, message] : sim_) {
      if (selector != 4 && message.stat != selector) continue;
      Info("+CMGL: " + std::to_string(index) + "," + std::to_string(message.stat) + ",," +
           std::to_string(TpduLength(message.pdu)) + (verbose_ ? "\r\n" : "\r\n") + message.pdu);
      if (message.stat == 0) message.stat = 1;
    }
    Result(true);
  } else if (upper.rfind("AT+CMGR=", 0) == 0) {
    const auto found = sim_.find(NumberAfter(upper, "AT+CMGR="));
    if (found == sim_.end()) {
      // An unknown index answers "+CMS ERROR: 321" with no final OK, and so does a command without
      // a number.
      Info("+CMS ERROR: 321");
      return;
    }
    Info("+CMGR: " + std::to_string(found->second.stat) + ",," +
         std::to_string(TpduLength(found->second.pdu)) + "\r\n" + found->second.pdu);
    if (found->second.stat == 0) found->second.stat = 1;
    Result(true);
  } else if (upper.rfind("AT+CMGD=", 0) == 0) {
    const int index = NumberAfter(upper, "AT+CMGD=");
    // Deleting an index in 1..40 that holds nothing still answers OK.
    if (index < 1 || index > kSimCapacity) {
      Info("+CMS ERROR: 321");
      return;
    }
    sim_.erase(index);
    Result(true);
  } else if (upper.rfind("AT+CMGS=", 0) == 0) {
    // The PDU bytes that follow do not reach commands_, so FinishSend finds this AT+CMGS line as
    // the last command.
    inPdu_ = true;
    pdu_.clear();
    WriteLocked("\r\n> ");
  } else if (upper.rfind("AT", 0) == 0 && upper.size() > 2 && upper[2] != '+') {
    // Any basic command without '+' is accepted. E0 or V0 anywhere in it, as in "ATE0V0", turns
    // echo or verbose mode off, and nothing here turns them back on.
    if (upper.find("E0") != std::string::npos) echo_ = false;
    if (upper.find("V0") != std::string::npos) verbose_ = false;
    Result(true);
  } else {
    Result(false);
  }
}

void ModemSimulator::FinishSend(const std::string& pdu) {
  const std::string command = commands_.empty() ? std::string() : commands_.back();
  // The announced length comes from the AT+CMGS line. The PDU is recorded before the silence
  // check, so silenced sends still appear in SubmittedPdus.
  const int announced = NumberAfter(Upper(command), "AT+CMGS=");
  submitted_.push_back(pdu);
  if (silenceNextPdu_) {
    silenceNextPdu_ = false;
    return;
  }
  if (!injectDuringSend_.empty()) {
    WriteLocked(injectDuringSend_);
    injectDuringSend_.clear();
  }
  // With AT+CMGS=12 and a 20-octet PDU starting "07", 20 - 7 - 1 = 12 matches. The answer is then
  // "+CMGS: 1" followed by OK, and the reference rises by one on each accepted send.
  if (announced != TpduLength(pdu)) {
    Info("+CMS ERROR: 304");
    return;
  }
  Info("+CMGS: " + std::to_string(++reference_));
  Result(true);
}

}  // namespace quor::test
