// The console's test of the phone download: double-clicking the phone panel
// builds the download file of person "00000" for 2000-01-01 to 2020-01-01 at
// UpDown/down_bills.db below the program folder, on the phones' shared
// connection, so an operator can see what phones would receive.
#pragma once

#include <filesystem>

#include "MainForm.h"

namespace quor::mobile {
class TDataLocalServer;
}

namespace quor::console {

// Registers the tool "pnlMobile" (the panel's double-click). A build that fails
// is logged; the console goes on.
void AddPhoneTestBuild(MainFormEnvironment& environment, mobile::TDataLocalServer& server,
                       std::filesystem::path programFolder);

}  // namespace quor::console
