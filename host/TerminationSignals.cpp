/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that only write the signal number as one byte
 * into a non-blocking pipe. A QSocketNotifier on the read end calls OnReadable on the event loop's
 * thread, which drains the pipe and then either runs the reload callback or quits the application.
 * The write end is shared with the handler through an atomic.
 */
#include "host/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/log/Log.h"

namespace quor::host {
namespace {

// -1 while no instance exists; the constructor refuses to run while it holds a descriptor.
std::atomic<int> signalPipe{-1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int number) {
  // The write can change errno under the interrupted code, so the handler restores it before
  // returning.
  int savedErrno = errno;
  int fd = signalPipe.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a pending request; losing this byte is fine.
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (signalPipe.load() >= 0) throw std::logic_error("termination signals already handled");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "signal pipe");
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  signalPipe.store(writeFd_);
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
  // Default handling goes back before the pipe closes, so a signal arriving now never writes into
  // a closed descriptor.
  signalPipe.store(-1);
  notifier_.reset();
  ::close(readFd_);
  ::close(writeFd_);
}

void TerminationSignals::OnReadable() {
  unsigned char byte = 0;
  bool quit = false;
  bool reload = false;
  // The pipe is non-blocking, so the loop ends once it is empty; all bytes queued since the last
  // wake-up are handled together.
  while (::read(readFd_, &byte, 1) == 1) {
    if (byte == SIGHUP) {
      reload = true;
      continue;
    }
    // Only the first quitting signal is kept; SIGTERM then SIGINT leaves Received() at SIGTERM's
    // number.
    if (received_ == 0) received_ = byte;
    quit = true;
  }
  // A SIGHUP drained together with a quitting signal is dropped, since the loop is ending anyway.
  if (reload && !quit) {
    if (reload_) {
      reload_();
    } else {
      log::Notice("host", "SIGHUP: nothing to reload");
    }
  }
  if (quit) QCoreApplication::quit();
}

}  // namespace quor::host
