// Application locks as SQL Server keeps them (sp_getapplock / sp_releaseapplock): named
// resources per database, locked in one of five modes by a session or by a session's current
// transaction. Shared by every connection of one stand-in; each connection is one session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::test::tds {

enum class AppLockMode { Shared, Update, IntentShared, IntentExclusive, Exclusive };
enum class AppLockOwner { Transaction, Session };

// "Shared", "Update", ... as sp_getapplock spells them (case-insensitive); none when unknown.
std::optional<AppLockMode> ParseAppLockMode(std::string_view text);
std::optional<AppLockOwner> ParseAppLockOwner(std::string_view text);
// SQL Server's lock compatibility for the modes an application lock can take.
bool AppLockModesCompatible(AppLockMode held, AppLockMode wanted);

// The return codes of sp_getapplock.
constexpr int kAppLockGranted = 0;
constexpr int kAppLockGrantedAfterWait = 1;
constexpr int kAppLockTimedOut = -1;
constexpr int kAppLockCancelled = -2;
constexpr int kAppLockDeadlockVictim = -3;
constexpr int kAppLockCallError = -999;

class AppLocks {
 public:
  struct Request {
    std::uint64_t session = 0;
    std::uint64_t transaction = 0;  // the session's open transaction, 0 when none
    std::string database;
    std::string resource;  // compared byte for byte, as SQL Server does
    AppLockMode mode = AppLockMode::Exclusive;
    AppLockOwner owner = AppLockOwner::Transaction;
    // Milliseconds to wait for incompatible holders to go; negative: without end, 0: none.
    std::int64_t timeoutMs = -1;
  };

  // Grants the lock or says why not (one of the return codes above). While it waits,
  // `cancelled` is asked now and then; true ends the wait with kAppLockCancelled. A session
  // waiting on a session that (through others) waits on it is the deadlock victim.
  int Acquire(const Request& request, const std::function<bool()>& cancelled);
  // Gives back one grant of the resource held by the owner; false when it holds none.
  bool Release(std::uint64_t session, std::uint64_t transaction, const std::string& database,
               const std::string& resource, AppLockOwner owner);
  // Every grant of the transaction ends (commit or rollback).
  void EndTransaction(std::uint64_t session, std::uint64_t transaction);
  // Every grant of the session ends (it logged out or its connection went).
  void EndSession(std::uint64_t session);

 private:
  struct Grant {
    std::uint64_t session;
    std::uint64_t transaction;  // 0 for session grants
    AppLockOwner owner;
    AppLockMode mode;
  };
  using Key = std::pair<std::string, std::string>;  // database, resource

  bool Grantable(const Key& key, std::uint64_t session, AppLockMode mode) const;
  bool WaitsOnItself(std::uint64_t session) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, std::vector<Grant>> grants_;
  struct Waiting {
    Key key;
    AppLockMode mode;
  };
  std::map<std::uint64_t, Waiting> waiting_;
};

}  // namespace quor::test::tds
