/*
 * Start queues the window's work onto the event loop, and Stop queues the loop's end. Stop does
 * nothing unless Start ran since the last Stop, so a repeated Stop is ignored.
 */
#include "console/SocketService.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "console/SocketForm.h"
#include "platform/log/Log.h"

namespace quor::console {

TSocketService::TSocketService(std::string name, std::string displayName, TSocketForm& form)
    : name_(std::move(name)), displayName_(std::move(displayName)), form_(form) {}

void TSocketService::Start(std::function<void(std::size_t listening)> started) {
  started_ = true;
  // The guarded pointer lets the queued call do nothing if the window is destroyed before the loop
  // runs it.
  QPointer<TSocketForm> form(&form_);
  QMetaObject::invokeMethod(
      &form_,
      [form, name = name_, started = std::move(started)] {
        if (!form) return;
        // A window the desktop already initialised is only asked how many ports listen.
        if (!form->Initialised()) form->Initialise(/*fromService=*/true);
        const std::size_t listening = form->ListeningPorts();
        if (listening > 0) log::Notice("service", name + ": service started");
        if (started) started(listening);
      },
      Qt::QueuedConnection);
}

void TSocketService::Stop() {
  if (!started_) return;
  started_ = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  log::Notice("service", name_ + ": service stopping");
}

}  // namespace quor::console
