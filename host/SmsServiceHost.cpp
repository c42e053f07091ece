/*
 * Owns the SMS service and its console tools for the host's lifetime. The constructor opens
 * Data/MobilePhone.db in the program folder, starts the service with the stored SMS settings and
 * registers its gateway with the remote layer. On any exception it logs the error and leaves
 * service_ null, and AddTo then adds no tools.
 */
#include "host/SmsServiceHost.h"

#include <filesystem>
#include <string>

#include "ServerPublic/ServerGlobals.h"
#include "console/ConsoleDataBases.h"
#include "console/MainForm.h"
#include "platform/log/Log.h"
#include "platform/sql/Connection.h"
#include "remote/SmsGateway.h"
#include "sms/SMSService.h"
#include "sms/ui/SmsConsoleTools.h"

namespace quor {

SmsServiceHost::SmsServiceHost() {
  try {
    const std::filesystem::path file =
        std::filesystem::path(ProgramFolder()) / "Data" / "MobilePhone.db";
    service_ = std::make_unique<sms::TSMSService>(file);
    service_->Start(sms::ReadSmsSettings());
    remote::RegisterSmsGateway(service_->Gateway());
  } catch (const std::exception& error) {
    log::Error("SMS", std::string("the SMS service did not start: ") + error.what());
    // Discarding the object makes Service() return null rather than a service whose start threw.
    service_.reset();
  }
}

// The gateway is withdrawn from the remote layer first; the tools, which hold a reference to the
// service, are released before the service itself.
SmsServiceHost::~SmsServiceHost() {
  remote::RegisterSmsGateway(nullptr);
  tools_.reset();
  service_.reset();
}

void SmsServiceHost::AddTo(console::MainFormEnvironment& environment) {
  if (!service_) return;
  sms::ui::TfrmSetSMSSetup::Hooks hooks;
  // The account sets offered for interactive messages; none while SQL Server
  // cannot be reached (the name can still be typed).
  hooks.listDataBases = []() -> std::vector<std::string> {
    try {
      sql::Connection master(console::ConsoleMasterRecipe(false));
      master.Open();
      return console::ListAccountSetDatabases(master);
    } catch (const std::exception& error) {
      log::Warning("SMS", std::string("account sets not listed: ") + error.what());
      return {};
    }
  };
  tools_ = std::make_unique<sms::ui::SmsConsoleTools>(*service_, hooks);
  // Each tool is stored under its item name, so an entry of the same name already in the
  // environment is replaced.
  for (auto& [item, open] : tools_->Tools()) environment.tools[item] = open;
}

}  // namespace quor
