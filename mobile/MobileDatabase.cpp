/*
 * Changes, checks and stops the shared phone connection under its timed lock, while the
 * account-set name has a lock of its own so Name never waits for work.
 */
#include "mobile/MobileDatabase.h"

#include <chrono>

#include "ServerPublic/ConnectionRecipe.h"
#include "platform/log/Log.h"

namespace quor::mobile {

void MobileDatabase::Point(const std::string& dataBase) {
  std::lock_guard guard(mutex_);
  // Closing first means a failed open below leaves the connection closed, not still on the old
  // account set.
  connection_.Close();
  {
    std::lock_guard nameGuard(nameMutex_);
    name_ = dataBase;
  }
  if (!IsMobileDataBaseChosen(dataBase)) return;
  try {
    connection_.Settings() = ConnectionRecipe(ConfiguredLogin("(LOCAL)", true), dataBase);
    connection_.Open();
  } catch (const std::exception& error) {
    log::Warning("mobile",
                 "the phones' account set " + dataBase + " could not be opened: " + error.what());
  }
}

void MobileDatabase::Stop() {
  // Set before taking the lock, so any work that gets the lock afterwards sees it and throws
  // instead of starting.
  stopped_ = true;
  while (!mutex_.try_lock_for(std::chrono::milliseconds(50))) connection_.Cancel();
  mutex_.unlock();
}

std::string MobileDatabase::Name() const {
  std::lock_guard guard(nameMutex_);
  return name_;
}

bool MobileDatabase::Connected() const {
  std::lock_guard guard(mutex_);
  return connection_.Connected();
}

}  // namespace quor::mobile
