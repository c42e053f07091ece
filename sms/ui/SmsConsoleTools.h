// The SMS windows as tools of the console's menu, by the object names of its
// items, and the pop-up for each new ordinary message. The modem reports a
// message on its own thread; the pop-up and a list window's refresh are
// posted to the UI thread and happen there only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>

#include "sms/ui/SmsWindows.h"

class QDialog;

namespace quor::sms::ui {

class SmsConsoleTools : public QObject {
 public:
  SmsConsoleTools(TSMSService& service, TfrmSetSMSSetup::Hooks hooks, QObject* parent = nullptr);
  ~SmsConsoleTools() override;

  // "miSmsPort", "miSmsCommands", "miSmsReceived" and "miSmsPhones".
  std::map<std::string, std::function<void()>> Tools();

  // From any thread: shows the pop-up and refreshes an open received list on
  // the UI thread.
  void NewMessage(const std::string& phone, const std::string& text);

  // Runs a window modally; by default exec(). Tests set it.
  std::function<int(QDialog&)> runModal;
  // How long a pop-up stays.
  int popupLifetimeMs = 3000;

 private:
  TSMSService& service_;
  TfrmSetSMSSetup::Hooks hooks_;
  QPointer<TfrmReceiveNoteList> receivedList_;
};

}  // namespace quor::sms::ui
