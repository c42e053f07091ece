/*
 * Reads and writes the rows of master.dbo.CloudDownloadLink that belong to one database name, on
 * the connection the caller gives. Each method builds a statement named "CloudLinkQuery", binds
 * its parameters by name and then either executes it or opens it. ReadLinks turns the opened rows
 * into CloudLink values. Every query filters on DataBase and CloudTable, so links of different
 * account sets or tables never mix. Find and Open see a link only once Record has run on this
 * connection.
 */
#include "sync/CloudLinks.h"

#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"

namespace quor::sync {

namespace {

// A new link always starts at LinkState 0 (stored), whatever the passed link's state says;
// SetState is the only way to move it on. The post flag is stored as the integer 1 or 0.
constexpr const char* kInsertLink =
    "INSERT INTO master.dbo.CloudDownloadLink ([DataBase], CloudTable, CloudID, LocalID, "
    "BillType, PostBill, LinkState) VALUES (:DataBase, :CloudTable, :CloudID, :LocalID, "
    ":BillType, :PostBill, 0)";
// Matches on all three key columns; if several rows match, Find keeps only the first one read.
constexpr const char* kFindLink =
    "SELECT CloudID, LocalID, BillType, PostBill, LinkState FROM master.dbo.CloudDownloadLink "
    "WHERE [DataBase] = :DataBase AND CloudTable = :CloudTable AND CloudID = :CloudID";
// LinkState < 2 selects the stored and linked links, which are all the links that are not done.
constexpr const char* kOpenLinks =
    "SELECT CloudID, LocalID, BillType, PostBill, LinkState FROM master.dbo.CloudDownloadLink "
    "WHERE [DataBase] = :DataBase AND CloudTable = :CloudTable AND LinkState < 2 ORDER BY CloudID";
constexpr const char* kSetLinkState =
    "UPDATE master.dbo.CloudDownloadLink SET LinkState = :LinkState WHERE [DataBase] = "
    ":DataBase AND CloudTable = :CloudTable AND CloudID = :CloudID";

// Reads fields by position 0 to 4, so the column order of both SELECT lists above must stay
// CloudID, LocalID, BillType, PostBill, LinkState.
std::vector<CloudLink> ReadLinks(sql::RecordSet& rows) {
  std::vector<CloudLink> links;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    CloudLink link;
    link.cloudId = rows.FieldValue(0).AsText();
    link.localId = rows.FieldValue(1).AsText();
    link.billType = static_cast<std::int32_t>(rows.FieldValue(2).AsInteger());
    link.post = rows.FieldValue(3).AsInteger() != 0;
    // Any value of 0 or less maps to stored, 1 to linked, and anything above 1 to done (for
    // example 5 becomes kDone), so an unexpected stored value still lands in one of the three
    // states.
    const std::int64_t state = rows.FieldValue(4).AsInteger();
    link.state = state <= 0   ? LinkState::kStored
                 : state == 1 ? LinkState::kLinked
                              : LinkState::kDone;
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace

CloudLinks::CloudLinks(sql::Connection& accountSet, std::string database)
    : accountSet_(accountSet), database_(std::move(database)) {}

void CloudLinks::Record(const std::string& table, const CloudLink& link) {
  sql::Statement statement(accountSet_, "CloudLinkQuery");
  statement.SetText(kInsertLink);
  statement.Params().ByName("DataBase").SetValue(sql::Value::Text(database_));
  statement.Params().ByName("CloudTable").SetValue(sql::Value::Text(table));
  statement.Params().ByName("CloudID").SetValue(sql::Value::Text(link.cloudId));
  statement.Params().ByName("LocalID").SetValue(sql::Value::Text(link.localId));
  statement.Params().ByName("BillType").SetValue(sql::Value::Integer(link.billType));
  statement.Params().ByName("PostBill").SetValue(sql::Value::Integer(link.post ? 1 : 0));
  statement.Execute();
}

std::optional<CloudLink> CloudLinks::Find(const std::string& table, const std::string& cloudId) {
  sql::Statement statement(accountSet_, "CloudLinkQuery");
  statement.SetText(kFindLink);
  statement.Params().ByName("DataBase").SetValue(sql::Value::Text(database_));
  statement.Params().ByName("CloudTable").SetValue(sql::Value::Text(table));
  statement.Params().ByName("CloudID").SetValue(sql::Value::Text(cloudId));
  // Reuses the list reader for a one-row lookup; an empty result gives nullopt.
  std::vector<CloudLink> links = ReadLinks(statement.Open());
  if (links.empty()) return std::nullopt;
  return links.front();
}

std::vector<CloudLink> CloudLinks::Open(const std::string& table) {
  sql::Statement statement(accountSet_, "CloudLinkQuery");
  statement.SetText(kOpenLinks);
  statement.Params().ByName("DataBase").SetValue(sql::Value::Text(database_));
  statement.Params().ByName("CloudTable").SetValue(sql::Value::Text(table));
  return ReadLinks(statement.Open());
}

void CloudLinks::SetState(const std::string& table, const std::string& cloudId, LinkState state) {
  sql::Statement statement(accountSet_, "CloudLinkQuery");
  statement.SetText(kSetLinkState);
  // Writes the enum's underlying value 0, 1 or 2, which is the same scale ReadLinks maps back.
  statement.Params().ByName("LinkState").SetValue(sql::Value::Integer(static_cast<int>(state)));
  statement.Params().ByName("DataBase").SetValue(sql::Value::Text(database_));
  statement.Params().ByName("CloudTable").SetValue(sql::Value::Text(table));
  statement.Params().ByName("CloudID").SetValue(sql::Value::Text(cloudId));
  statement.Execute();
}

}  // namespace quor::sync
