#include "transport/ServerThread.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "transport/TransportLog.h"

namespace quor::transport {

void ReleaseUnusedStack() {
  // This thread's usable stack, above its guard page; empty when the system
  // cannot say (the pages are then simply kept).
  struct Bounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
  };
  thread_local const Bounds bounds = [] {
    Bounds found;
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return found;
    void* address = nullptr;
    std::size_t size = 0;
    if (::pthread_attr_getstack(&attributes, &address, &size) == 0) {
      found.low = reinterpret_cast<std::uintptr_t>(address);
      found.high = found.low + size;
    }
    ::pthread_attr_destroy(&attributes);
    return found;
  }();
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The frame address, not a local's: a sanitizer may keep locals elsewhere.
  // Everything below this frame is free once the call to madvise has its
  // return address and wrapper frame, for which 1 KiB is ample.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (frame <= bounds.low || frame >= bounds.high || frame - bounds.low < 1024 + page) return;
  const std::uintptr_t end = (frame - 1024) & ~(page - 1);
  // Advice only: a refusal costs memory, never correctness.
  ::madvise(reinterpret_cast<void*>(bounds.low), end - bounds.low, MADV_DONTNEED);
}

ServerThread::~ServerThread() {
  Join();
}

void ServerThread::Start(std::function<void()> body, std::size_t stackSize) {
  body_ = std::move(body);
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes)) {
    throw std::system_error(error, std::generic_category(), "thread attributes");
  }
  int error = ::pthread_attr_setstacksize(&attributes, stackSize);
  if (error == 0) error = ::pthread_create(&handle_, &attributes, &ServerThread::Run, this);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "creating a thread");
  started_ = true;
}

void ServerThread::Join() {
  if (!started_) return;
  ::pthread_join(handle_, nullptr);
  started_ = false;
}

void* ServerThread::Run(void* self) {
  // The body catches what it can; nothing may unwind out of a thread.
  try {
    static_cast<ServerThread*>(self)->body_();
  } catch (const std::exception& error) {
    LogTransport(std::string("a server thread ended by an error: ") + error.what());
  } catch (...) {
    LogTransport("a server thread ended by an unknown error");
  }
  return nullptr;
}

void RaiseConnectionThreadPriority() {
  static std::atomic<bool> refusalLogged{false};
  const id_t thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  // Per thread on Linux: the PRIO_PROCESS "process" of a thread id is that
  // thread alone.
  if (::setpriority(PRIO_PROCESS, thread, current - 1) == 0) return;
  if (!refusalLogged.exchange(true)) {
    LogTransport("connection threads keep normal priority: raising it needs LimitNICE=-1 (" +
                 std::generic_category().message(errno) + ")");
  }
}

}  // namespace quor::transport
