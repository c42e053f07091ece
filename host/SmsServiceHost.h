// The SMS service for the life of the process: created with the server's
// settings over Data/MobilePhone.db in the program folder, its modem offered
// to the remote SMS members, and closed (modem and all) when the host ends.
#pragma once

#include <memory>

namespace quor::console {
struct MainFormEnvironment;
}
namespace quor::sms {
class TSMSService;
}
namespace quor::sms::ui {
class SmsConsoleTools;
}

namespace quor {

class SmsServiceHost {
 public:
  // A service that cannot start (its database unreadable) is reported and
  // left out; the remote SMS members then answer as for an inactive modem.
  SmsServiceHost();
  ~SmsServiceHost();
  SmsServiceHost(const SmsServiceHost&) = delete;
  SmsServiceHost& operator=(const SmsServiceHost&) = delete;

  // The SMS windows as the console's tools, and the pop-up for new messages.
  void AddTo(console::MainFormEnvironment& environment);
  // Null when the service could not start.
  sms::TSMSService* Service() { return service_.get(); }

 private:
  std::unique_ptr<sms::TSMSService> service_;
  std::unique_ptr<sms::ui::SmsConsoleTools> tools_;  // before the service goes
};

}  // namespace quor
