/*
 * Adds one entry to the console's tool map: a closure that writes a fixed phone download file
 * below the program folder and logs the outcome.
 */
#include "PhoneTestBuild.h"

#include <exception>
#include <string>

#include "mobile/uDataLocalServer.h"
#include "platform/log/Log.h"

namespace quor::console {

void AddPhoneTestBuild(MainFormEnvironment& environment, mobile::TDataLocalServer& server,
                       std::filesystem::path programFolder) {
  // The server is captured by reference, so it must outlive the tools map; the folder is moved
  // into the closure.
  environment.tools["pnlMobile"] = [&server, folder = std::move(programFolder)] {
    const std::filesystem::path target = folder / "UpDown" / "down_bills.db";
    try {
      // Makes the UpDown folder before the build writes into it; a folder that already exists is
      // not an error.
      std::filesystem::create_directories(target.parent_path());
      server.BuildDownload({"00000", "2000-01-01", "2020-01-01"}, target);
      log::Info("console", "phone test download built at " + target.string());
    } catch (const std::exception& error) {
      log::Warning("console", std::string("phone test download not built: ") + error.what());
    }
  };
}

}  // namespace quor::console
