/*
 * Connects the SMS service to the console. The constructor takes over the service's OnNewMessage
 * so each new message is posted to the UI thread. Tools hands out menu actions that open each SMS
 * window modally through runModal. While the received list is open, NewMessage also refreshes it
 * after the pop-up.
 */
#include "sms/ui/SmsConsoleTools.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>

#include "sms/SMSService.h"

namespace quor::sms::ui {

SmsConsoleTools::SmsConsoleTools(TSMSService& service, TfrmSetSMSSetup::Hooks hooks,
                                 QObject* parent)
    : QObject(parent), service_(service), hooks_(std::move(hooks)) {
  // Runs the window's own event loop until the window closes.
  runModal = [](QDialog& dialog) { return dialog.exec(); };
  QPointer<SmsConsoleTools> self(this);
  // This replaces any earlier handler, so the last SmsConsoleTools built for the service gets the
  // messages; phone and text are captured by value, so the posted call owns its copies.
  service_.OnNewMessage = [self](const std::string& phone, const std::string& text) {
    // Only the pointer crosses threads; it is looked at on the UI thread,
    // where this object is destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, phone, text] {
          if (self) self->NewMessage(phone, text);
        },
        Qt::QueuedConnection);
  };
}

SmsConsoleTools::~SmsConsoleTools() = default;

void SmsConsoleTools::NewMessage(const std::string& phone, const std::string& text) {
  // A call from another thread posts itself to the application object's thread, so the window work
  // below only runs there.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    QPointer<SmsConsoleTools> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, phone, text] {
          if (self) self->NewMessage(phone, text);
        },
        Qt::QueuedConnection);
    return;
  }
  TfrmPopupNewNote::ShowNew(phone, text, popupLifetimeMs);
  if (receivedList_) receivedList_->Refresh();
}

std::map<std::string, std::function<void()>> SmsConsoleTools::Tools() {
  std::map<std::string, std::function<void()>> tools;
  tools["miSmsPort"] = [this] {
    // Each window lives on the stack for the length of its modal run; the tools capture this, so
    // they must not run after this object is gone.
    TfrmSetSMSSetup dialog(service_, hooks_);
    runModal(dialog);
  };
  tools["miSmsCommands"] = [this] {
    TfrmNoteChangeList list(service_.Store());
    list.runEdit = runModal;
    runModal(list);
  };
  tools["miSmsReceived"] = [this] {
    TfrmReceiveNoteList list(service_.Store());
    // Set only while the list is shown, so a message arriving meanwhile refreshes it; the QPointer
    // also clears itself if the list is destroyed first.
    receivedList_ = &list;
    runModal(list);
    receivedList_ = nullptr;
  };
  tools["miSmsPhones"] = [this] {
    TfrmPhoneLimitList list(service_.Store());
    list.runEdit = runModal;
    runModal(list);
  };
  return tools;
}

}  // namespace quor::sms::ui
