// The link between a cloud row and the local record or bill the download made
// of it, kept in SQL Server beside the change queue (master's table
// CloudDownloadLink, keyed by account set, cloud table and cloud id). A link
// is written in the same transaction as its local record, so that a crash
// right after the commit still knows the record; its state then follows the
// cloud: stored, told its local identifier (linked), and for a bill posted.
// A later pass finishes what is left open, whether or not the cloud offers the
// row again, and a row the cloud offers again is never stored twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::sql {
class Connection;
}

namespace quor::sync {

enum class LinkState : int {
  kStored = 0,  // the local record exists; the cloud does not know it yet
  kLinked = 1,  // the cloud knows it; the bill still waits for its posting
  kDone = 2,
};

struct CloudLink {
  std::string cloudId;  // the row's "id", or a bill's number on the cloud
  std::string localId;  // the record's SelfID, or the local bill number
  std::int32_t billType = 0;
  bool post = false;  // a bill to post once it is linked
  LinkState state = LinkState::kStored;
};

class CloudLinks {
 public:
  // Links of `database`, read and written on `accountSet` (which may be inside
  // a transaction of the caller's).
  CloudLinks(sql::Connection& accountSet, std::string database);

  // Inside the transaction that stores the record.
  void Record(const std::string& table, const CloudLink& link);
  std::optional<CloudLink> Find(const std::string& table, const std::string& cloudId);
  // The links of `table` that are not done, in cloud id order.
  std::vector<CloudLink> Open(const std::string& table);
  void SetState(const std::string& table, const std::string& cloudId, LinkState state);

 private:
  sql::Connection& accountSet_;
  std::string database_;
};

}  // namespace quor::sync
