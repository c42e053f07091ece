/*
 * Keeps the grants of every application lock per database and resource, and settles requests
 * against them under one mutex. Acquire grants at once when Grantable finds every other session's
 * grant compatible. Otherwise it records the session in waiting_ and polls. On each turn it checks
 * WaitsOnItself for a deadlock cycle, then its time-out, then the caller's cancel, until a
 * Release, EndTransaction or EndSession notifies changed_ and the lock can be granted. A session's
 * own grants never block it, and one session may be listed several times on a resource, each grant
 * needing its own release.
 */
#include "tests/support/tds/AppLocks.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quor::test::tds {
namespace {

// Equal length plus an ASCII case-insensitive compare, so "shared" and "SHARED" both match
// "Shared".
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Spellings that ParseAppLockMode compares the request's text against.
const char* ModeName(AppLockMode mode) {
  switch (mode) {
    case AppLockMode::Shared:
      return "Shared";
    case AppLockMode::Update:
      return "Update";
    case AppLockMode::IntentShared:
      return "IntentShared";
    case AppLockMode::IntentExclusive:
      return "IntentExclusive";
    case AppLockMode::Exclusive:
      return "Exclusive";
  }
  return "";
}

}  // namespace

std::optional<AppLockMode> ParseAppLockMode(std::string_view text) {
  for (AppLockMode mode : {AppLockMode::Shared, AppLockMode::Update, AppLockMode::IntentShared,
                           AppLockMode::IntentExclusive, AppLockMode::Exclusive}) {
    if (SameWord(text, ModeName(mode))) return mode;
  }
  return std::nullopt;
}

std::optional<AppLockOwner> ParseAppLockOwner(std::string_view text) {
  if (SameWord(text, "Transaction")) return AppLockOwner::Transaction;
  if (SameWord(text, "Session")) return AppLockOwner::Session;
  return std::nullopt;
}

// Exclusive conflicts with every mode, Update with Update and IntentExclusive, and Shared with
// IntentExclusive; every other pair is compatible. For example, held Shared with wanted Update
// passes all four tests and returns true.
bool AppLockModesCompatible(AppLockMode held, AppLockMode wanted) {
  using M = AppLockMode;
  if (held == M::Exclusive || wanted == M::Exclusive) return false;
  auto either = [&](M a, M b) { return (held == a && wanted == b) || (held == b && wanted == a); };
  if (held == M::Update && wanted == M::Update) return false;
  if (either(M::Update, M::IntentExclusive)) return false;
  if (either(M::Shared, M::IntentExclusive)) return false;
  return true;
}

// A grant held by the asking session itself is skipped, so a session holding Exclusive can still
// take Shared on the same resource.
bool AppLocks::Grantable(const Key& key, std::uint64_t session, AppLockMode mode) const {
  auto it = grants_.find(key);
  if (it == grants_.end()) return true;
  return std::all_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
    return g.session == session || AppLockModesCompatible(g.mode, mode);
  });
}

// Walks the wait-for graph from `session`: each waiter leads to the other sessions whose grants on
// its wanted key block its mode, and meeting `session` again means a cycle.
bool AppLocks::WaitsOnItself(std::uint64_t session) const {
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> todo{session};
  while (!todo.empty()) {
    std::uint64_t waiter = todo.back();
    todo.pop_back();
    auto w = waiting_.find(waiter);
    if (w == waiting_.end()) continue;
    auto held = grants_.find(w->second.key);
    if (held == grants_.end()) continue;
    for (const Grant& g : held->second) {
      if (g.session == waiter || AppLockModesCompatible(g.mode, w->second.mode)) continue;
      if (g.session == session) return true;
      // seen keeps each session walked once, so a cycle that does not pass through `session`
      // cannot loop forever.
      if (seen.insert(g.session).second) todo.push_back(g.session);
    }
  }
  return false;
}

int AppLocks::Acquire(const Request& request, const std::function<bool()>& cancelled) {
  // A transaction-owned lock needs an open transaction; without one the answer is -999.
  if (request.owner == AppLockOwner::Transaction && request.transaction == 0) {
    return kAppLockCallError;
  }
  const Key key{request.database, request.resource};
  // Session grants are stored with transaction 0, which is what Release and EndTransaction match
  // against.
  const Grant grant{request.session,
                    request.owner == AppLockOwner::Transaction ? request.transaction : 0,
                    request.owner, request.mode};
  std::unique_lock<std::mutex> lock(mutex_);
  if (Grantable(key, request.session, request.mode)) {
    grants_[key].push_back(grant);
    return kAppLockGranted;
  }
  // A time-out of 0 answers -1 at once and never enters waiting_.
  if (request.timeoutMs == 0) return kAppLockTimedOut;
  const auto start = std::chrono::steady_clock::now();
  waiting_[request.session] = Waiting{key, request.mode};
  int result = kAppLockGrantedAfterWait;
  for (;;) {
    // Checked before the first wait while the mutex is still held. The later of two sessions
    // closing a cycle therefore finds it first, and it removes its own waiting_ entry before the
    // mutex is released. The earlier waiter never sees the cycle and keeps waiting.
    if (WaitsOnItself(request.session)) {
      result = kAppLockDeadlockVictim;
      break;
    }
    // A negative time-out never expires. With 300, for example, -1 comes back only after at least
    // 300 ms.
    if (request.timeoutMs > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(request.timeoutMs)) {
      result = kAppLockTimedOut;
      break;
    }
    // Short slices so a cancel from the client (which arrives on the socket, not here) and a
    // deadlock formed by a later waiter are both noticed.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
    // Getting the lock here leaves result at 1, granted after waiting.
    if (Grantable(key, request.session, request.mode)) {
      grants_[key].push_back(grant);
      break;
    }
    // cancelled runs without the mutex, so a slow check, such as reading the client's socket, does
    // not hold up other sessions.
    lock.unlock();
    bool stop = false;
    try {
      stop = cancelled && cancelled();
    } catch (...) {
      lock.lock();
      waiting_.erase(request.session);
      throw;
    }
    lock.lock();
    if (stop) {
      result = kAppLockCancelled;
      break;
    }
  }
  waiting_.erase(request.session);
  return result;
}

bool AppLocks::Release(std::uint64_t session, std::uint64_t transaction,
                       const std::string& database, const std::string& resource,
                       AppLockOwner owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = grants_.find(Key{database, resource});
  if (it == grants_.end()) return false;
  const std::uint64_t ownedBy = owner == AppLockOwner::Transaction ? transaction : 0;
  // A transaction release without an open transaction matches nothing.
  if (owner == AppLockOwner::Transaction && transaction == 0) return false;
  std::vector<Grant>& list = it->second;
  // The latest grant goes first, so a lock taken twice is held until released twice.
  for (auto g = list.rbegin(); g != list.rend(); ++g) {
    if (g->session == session && g->owner == owner && g->transaction == ownedBy) {
      // std::next(g).base() is the forward iterator to the same element that g points at.
      list.erase(std::next(g).base());
      // A resource left with no grants loses its key, so Grantable answers true at once for it.
      if (list.empty()) grants_.erase(it);
      // Wakes every waiter so it checks Grantable again before its 20 ms slice ends.
      changed_.notify_all();
      return true;
    }
  }
  return false;
}

void AppLocks::EndTransaction(std::uint64_t session, std::uint64_t transaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = grants_.begin(); it != grants_.end();) {
    // Only this transaction's grants go; the session's own session-owned grants stay.
    std::erase_if(it->second, [&](const Grant& g) {
      return g.session == session && g.owner == AppLockOwner::Transaction &&
             g.transaction == transaction;
    });
    it = it->second.empty() ? grants_.erase(it) : std::next(it);
  }
  changed_.notify_all();
}

void AppLocks::EndSession(std::uint64_t session) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = grants_.begin(); it != grants_.end();) {
    // Grants of both owners end, whatever the transaction.
    std::erase_if(it->second, [&](const Grant& g) { return g.session == session; });
    it = it->second.empty() ? grants_.erase(it) : std::next(it);
  }
  changed_.notify_all();
}

}  // namespace quor::test::tds
