#include "console/DisplayLoss.h"

#include <signal.h>
#include <unistd.h>

#include <QtGlobal>

#include <atomic>
#include <cstdio>

#include "platform/log/Log.h"

namespace quor::console {
namespace {

std::atomic<pid_t> engineGroup{0};
QtMessageHandler previousHandler = nullptr;

extern "C" void EndWithoutDisplay(int) {
  const pid_t group = engineGroup.load();
  if (group > 0) ::kill(-group, SIGTERM);
  ::_exit(0);
}

// Never returns: Qt would end the process right after its message, and no
// Qt event loop can run on this thread once its display connection is broken.
[[noreturn]] void ParkWindowThread() {
  struct sigaction action {};
  action.sa_handler = EndWithoutDisplay;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Said once the way to end it is in place.
  log::Warning("console", kDisplayLostLine);
  for (;;) ::pause();
}

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
    ParkWindowThread();
  }
  if (previousHandler) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

}  // namespace

void KeepServingWhenTheDisplayGoesAway() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousHandler = qInstallMessageHandler(WatchMessages);
}

void SetEngineGroupForDisplayLoss(pid_t group) {
  engineGroup = group;
}

}  // namespace quor::console
