#include "tests/sync/CloudAccountBook.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "tests/support/tds/Declare.h"

namespace quor::sync::testing {
namespace {

using test::ProcedureCall;
using test::Reply;
using test::SqlType;

// Colour, size and size-group writers, as the account set declares them.
std::vector<test::ParamDecl> PaletteParams(const char* output) {
  // Ten parameters in declaration order; only the last, named by `output`, is an output parameter.
  return {test::Param("@OperatorID", SqlType::VarChar, 25),
          test::Param("@CompanyID", SqlType::VarChar, 25),
          test::Param("@Mode", SqlType::Char, 1),
          test::Param("@SelfID", SqlType::VarChar, 25),
          test::Param("@LongName", SqlType::NVarChar, 66),
          test::Param("@CodeName", SqlType::VarChar, 26),
          test::Param("@Memo", SqlType::NVarChar, 250),
          test::Param("@Bopomofo", SqlType::VarChar, 50),
          test::Param("@CurrRow", SqlType::Int),
          test::Output(test::Param(output, SqlType::VarChar, 25))};
}

// Case-insensitive ASCII comparison, so a refusal for "aaaaarq" also matches a call to "AAAAARQ".
// The cast to unsigned char keeps std::tolower defined for bytes above 127.
bool SameProcedureName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Placeholder handler for Declare: an empty Reply with nothing stored.
Reply NothingYet(const ProcedureCall&) {
  return {};
}

// Goes through stod and truncates, so a value sent as "12.0" or "12.7" gives 12. Empty or missing
// text gives 0; other non-numeric text makes stod throw.
std::int32_t WholeNumberOf(const test::Value& value) {
  const std::string text = test::TextOf(value);
  if (text.empty()) return 0;
  return static_cast<std::int32_t>(std::stod(text));
}

}  // namespace

// bills_ is built from the same account set, before the constructor body runs.
CloudAccountBook::CloudAccountBook(test::AccountSet& accountSet)
    : accountSet_(accountSet), bills_(accountSet) {
  test::SqlServerStandIn& server = accountSet_.Server();
  accountSet_.Declare({"AAAAATD", PaletteParams("@OutGroupID")}, NothingYet);
  accountSet_.Declare({"AAAAASC", PaletteParams("@NewSelfID")}, NothingYet);
  accountSet_.Declare({"AAAAATE", PaletteParams("@NewSelfID")}, NothingYet);
  accountSet_.Declare(
      {"AAAAARP",
       {test::Param("@OperatorID", SqlType::VarChar, 25),
        test::Param("@CompanyID", SqlType::VarChar, 25), test::Param("@BillID", SqlType::Int),
        test::Param("@DetailID", SqlType::Int), test::Param("@ColorID", SqlType::VarChar, 25),
        test::Param("@SizeID", SqlType::VarChar, 25),
        test::Param("@ColorGroupID", SqlType::VarChar, 25),
        test::Param("@SizeGroupID", SqlType::VarChar, 25), test::Param("@Quantity", SqlType::Float),
        test::Param("@BillMode", SqlType::VarChar, 1)}},
      NothingYet);
  // This writer reads its mode from "@MODE"; the others read it from "@Mode".
  OnWriter("AAAAATN", "@NewSelfID", "@MODE");
  OnWriter("AAAAAST", "@NewSelfID", "@Mode");
  OnWriter("AAAAASA", "@NewSelfID", "@Mode");
  OnWriter("AAAAATH", "@NewSelfID", "@Mode");
  OnWriter("AAAAATP", "@NewSelfID", "@Mode");
  OnWriter("AAAAASB", "@OutGroupID", "@Mode");
  OnWriter("AAAAATD", "@OutGroupID", "@Mode");
  OnWriter("AAAAASC", "@NewSelfID", "@Mode");
  OnWriter("AAAAATE", "@NewSelfID", "@Mode");
  // Stores a AAAABCT record only when a AAAAATP record with the same id as @WareID exists.
  // Otherwise it returns -1 and stores nothing.
  server.OnProcedure("AAAABCT", [this](const ProcedureCall& call) {
    if (std::optional<Reply> refused = Refusal(call)) return *refused;
    std::lock_guard lock(mutex_);
    Reply reply;
    reply.returnStatus = -1;
    for (const StoredRecord& ware : state_.records) {
      if (ware.procedure == "AAAAATP" && ware.id == test::TextOf(call["@WareID"])) {
        state_.records.push_back({"AAAABCT", ware.id, call});
        reply.returnStatus = 0;
        break;
      }
    }
    return reply;
  });
  // Bill-header writers: each call opens a new StoredBill (see Master).
  for (const char* procedure : {"AAAAARU", "AAAABBF", "AAAAART", "AAAAARV", "AAAABBD"}) {
    server.OnProcedure(procedure, [this](const ProcedureCall& call) { return Master(call); });
  }
  // Bill-line writers; each needs an existing @BillID (see Line).
  for (const char* procedure : {"AAAAARQ", "AAAAARS", "AAAAARR"}) {
    server.OnProcedure(procedure, [this](const ProcedureCall& call) { return Line(call); });
  }
  server.OnProcedure("AAAAARP", [this](const ProcedureCall& call) { return ColourSize(call); });
  server.OnProcedure("AAAABBL", [this](const ProcedureCall& call) { return Posting(call); });
  server.OnProcedure("AAAAAPG", [this](const ProcedureCall& call) { return Deletion(call); });
  for (const char* pattern :
       {"INSERT INTO AAAAACA .*", "INSERT INTO AAAAAEA .*", "Update AAAAAFT Set AppImgUrl.*",
        "Delete from AAAACGY .*", "INSERT INTO AAAACGY .*", "UPDATE AAAAAAR SET .*",
        "Select SelfID From AAAAAFN .*"}) {
    // Every statement that matches one of these patterns goes to Statement, which records it and
    // answers some of them.
    server.OnStatementMatching(std::regex(pattern),
                               [this](const test::StatementCall& call) { return Statement(call); });
  }
  // [\s\S]* rather than .* so the pattern also spans line breaks in the statement text, which
  // ECMAScript '.' does not match.
  server.OnStatementMatching(std::regex("(INSERT INTO|SELECT .* FROM|UPDATE) "
                                        "master\\.dbo\\.CloudDownloadLink [\\s\\S]*"),
                             [this](const test::StatementCall& call) { return Link(call); });
  server.OnTransaction([this](const std::string& text) { Transaction(text); });
}

// True from BEGIN TRAN until COMMIT TRAN or ROLLBACK TRAN, because only those clear the snapshot.
bool CloudAccountBook::InTransaction() const {
  std::lock_guard lock(mutex_);
  return beforeTransaction_.has_value();
}

std::vector<StoredLink> CloudAccountBook::Links() const {
  std::lock_guard lock(mutex_);
  // With a transaction open, the snapshot taken at BEGIN TRAN is the committed view.
  return beforeTransaction_ ? beforeTransaction_->links : state_.links;
}

Reply CloudAccountBook::Link(const test::StatementCall& call) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> p;
  for (const test::Parameter& param : call.params) p.push_back(test::TextOf(param.value));
  Reply reply;
  // Links are keyed by database, table and cloud id together.
  auto find = [&](const std::string& db, const std::string& table, const std::string& id) {
    return std::find_if(state_.links.begin(), state_.links.end(), [&](const StoredLink& link) {
      return link.database == db && link.table == table && link.cloudId == id;
    });
  };
  // rfind(prefix, 0) == 0 is a starts-with test. The insert's six parameters are database, table,
  // cloud id, local id, bill type and post flag. Its state starts at 0.
  if (call.text.rfind("INSERT", 0) == 0) {
    if (p.size() != 6) throw std::runtime_error("link insert with " + std::to_string(p.size()));
    if (find(p[0], p[1], p[2]) != state_.links.end()) {
      // A second insert with the same key fails like a primary-key violation and stores nothing.
      reply.error = test::ServerError{2627, 1, 14, "Violation of PRIMARY KEY constraint."};
      return reply;
    }
    state_.links.push_back({p[0], p[1], p[2], p[3], WholeNumberOf(call.params[4].value),
                            WholeNumberOf(call.params[5].value), 0});
    reply.rowsAffected = 1;
  } else if (call.text.rfind("UPDATE", 0) == 0) {
    // Parameter 0 is the new state; parameters 1 to 3 are the key. p.at throws when fewer
    // parameters arrive.
    auto link = find(p.at(1), p.at(2), p.at(3));
    if (link != state_.links.end()) link->state = WholeNumberOf(call.params[0].value);
    reply.rowsAffected = link != state_.links.end() ? 1 : 0;
  } else {
    // A select whose text contains "LinkState < 2" lists every link of the database and table with
    // state 0 or 1. Any other select lists only the link whose cloud id is parameter 2.
    const bool open = call.text.find("LinkState < 2") != std::string::npos;
    test::ResultSet rows{
        {test::Col("CloudID", SqlType::VarChar, 100), test::Col("LocalID", SqlType::VarChar, 25),
         test::Col("BillType", SqlType::Int), test::Col("PostBill", SqlType::Int),
         test::Col("LinkState", SqlType::Int)},
        {}};
    for (const StoredLink& link : state_.links) {
      if (link.database != p.at(0) || link.table != p.at(1)) continue;
      if (open ? link.state >= 2 : link.cloudId != p.at(2)) continue;
      rows.rows.push_back({link.cloudId, link.localId, link.billType, link.post, link.state});
    }
    reply.resultSets.push_back(rows);
  }
  return reply;
}

std::vector<StoredRecord> CloudAccountBook::Records(const std::string& procedure) const {
  std::lock_guard lock(mutex_);
  // Same committed view as the other readers.
  const State& state = beforeTransaction_ ? *beforeTransaction_ : state_;
  std::vector<StoredRecord> found;
  for (const StoredRecord& record : state.records) {
    if (record.procedure == procedure) found.push_back(record);
  }
  return found;
}

std::vector<StoredBill> CloudAccountBook::Bills() const {
  std::lock_guard lock(mutex_);
  return beforeTransaction_ ? beforeTransaction_->bills : state_.bills;
}

std::vector<StoredStatement> CloudAccountBook::Statements() const {
  std::lock_guard lock(mutex_);
  return beforeTransaction_ ? beforeTransaction_->statements : state_.statements;
}

std::vector<std::string> CloudAccountBook::Transactions() const {
  std::lock_guard lock(mutex_);
  // Not part of the snapshot, so a rollback keeps the logged transaction commands.
  return transactions_;
}

void CloudAccountBook::Refuse(const std::string& procedure,
                              std::function<bool(const ProcedureCall&)> which, std::int32_t code) {
  std::lock_guard lock(mutex_);
  // Refusals are checked in the order they were added; the first match decides the code.
  refusals_.emplace_back(procedure, std::move(which), code);
}

// Takes mutex_ itself, so every handler calls it before taking the lock, because std::mutex is not
// recursive. A refused call stores nothing; only returnStatus is set.
std::optional<Reply> CloudAccountBook::Refusal(const ProcedureCall& call) {
  std::lock_guard lock(mutex_);
  for (const auto& [procedure, which, code] : refusals_) {
    if (SameProcedureName(procedure, call.procedure) && which(call)) {
      Reply reply;
      reply.returnStatus = code;
      return reply;
    }
  }
  return std::nullopt;
}

void CloudAccountBook::OnWriter(const std::string& procedure, const char* output,
                                const char* modeParameter) {
  accountSet_.Server().OnProcedure(
      procedure, [this, procedure, output, modeParameter](const ProcedureCall& call) {
        if (std::optional<Reply> refused = Refusal(call)) return *refused;
        // Any mode other than "I" is answered with -9 and nothing is stored, before Record is
        // reached.
        if (test::TextOf(call[modeParameter]) != "I") {
          Reply reply;
          reply.returnStatus = -9;  // the download only creates
          return reply;
        }
        return Record(procedure, output, call);
      });
}

// Ids count per procedure from 1 and have five digits: the first AAAAATN record is "00001", the
// second "00002". The id is stored with the call and returned in the output parameter.
Reply CloudAccountBook::Record(const std::string& procedure, const char* output,
                               const ProcedureCall& call) {
  std::lock_guard lock(mutex_);
  char id[16];
  std::snprintf(id, sizeof id, "%05d", ++state_.nextId[procedure]);
  state_.records.push_back({procedure, id, call});
  Reply reply;
  reply.outputs[output] = std::string(id);
  return reply;
}

// Caller must hold mutex_. The pointer is valid only until state_.bills changes.
StoredBill* CloudAccountBook::BillById(std::int32_t id) {
  for (StoredBill& bill : state_.bills) {
    if (bill.id == id) return &bill;
  }
  return nullptr;
}

// Bill ids start at 501 and rise by one per header, across all header procedures. The new id is
// the return status, e.g. 501 for the first bill.
Reply CloudAccountBook::Master(const ProcedureCall& call) {
  if (std::optional<Reply> refused = Refusal(call)) return *refused;
  std::lock_guard lock(mutex_);
  StoredBill bill;
  bill.id = state_.nextBill++;
  bill.procedure = call.procedure;
  bill.master = call;
  state_.bills.push_back(bill);
  Reply reply;
  reply.returnStatus = bill.id;
  return reply;
}

// A line for an unknown @BillID returns -2 and is not stored. Line ids start at 9001, shared
// across all bills, and are returned as the status. The quantity is kept under that line id, 0
// when empty.
Reply CloudAccountBook::Line(const ProcedureCall& call) {
  if (std::optional<Reply> refused = Refusal(call)) return *refused;
  std::lock_guard lock(mutex_);
  Reply reply;
  StoredBill* bill = BillById(WholeNumberOf(call["@BillID"]));
  if (bill == nullptr) {
    reply.returnStatus = -2;
    return reply;
  }
  bill->lines.push_back(call);
  reply.returnStatus = state_.nextLine++;
  const std::string quantity = test::TextOf(call["@Quantity"]);
  bill->quantities[reply.returnStatus] = quantity.empty() ? 0 : std::stod(quantity);
  return reply;
}

// Colour/size lines are kept whole; their quantities only reach the bill's lines through the
// quantity update in Statement.
Reply CloudAccountBook::ColourSize(const ProcedureCall& call) {
  if (std::optional<Reply> refused = Refusal(call)) return *refused;
  std::lock_guard lock(mutex_);
  Reply reply;
  StoredBill* bill = BillById(WholeNumberOf(call["@BillID"]));
  if (bill == nullptr) {
    reply.returnStatus = -2;
    return reply;
  }
  bill->colourSizes.push_back(call);
  return reply;
}

Reply CloudAccountBook::Posting(const ProcedureCall& call) {
  if (std::optional<Reply> refused = Refusal(call)) return *refused;
  std::lock_guard lock(mutex_);
  Reply reply;
  // This procedure names the bill @nBillID, unlike the line writers. A found bill only counts the
  // posting and reports @ErrorReturn "0".
  StoredBill* bill = BillById(WholeNumberOf(call["@nBillID"]));
  if (bill == nullptr) {
    reply.returnStatus = -2;
    return reply;
  }
  ++bill->postings;
  reply.outputs["@ErrorReturn"] = "0";
  return reply;
}

Reply CloudAccountBook::Deletion(const ProcedureCall& call) {
  std::lock_guard lock(mutex_);
  const std::int32_t id = WholeNumberOf(call["@BillID"]);
  // Removes the bill with its lines; an unknown id removes nothing and still returns an empty
  // reply.
  std::erase_if(state_.bills, [id](const StoredBill& bill) { return bill.id == id; });
  return {};
}

Reply CloudAccountBook::Statement(const test::StatementCall& call) {
  std::lock_guard lock(mutex_);
  std::vector<test::Value> params;
  for (const test::Parameter& param : call.params) params.push_back(param.value);
  // Every statement is recorded first, whatever it is answered with below.
  state_.statements.push_back({call.text, params});
  Reply reply;
  static const std::regex kLineQuantities(
      R"(UPDATE AAAAAAR SET Quantity=TB\.Quantity FROM \(SELECT BillID,DetailID,Sum\(Quantity\))"
      R"(Quantity FROM AAAAAAS D WHERE BillID=(\d+) GROUP BY BillID,DetailID\) TB WHERE )"
      R"(AAAAAAR\.BillID=TB\.BillID AND AAAAAAR\.BillDetailID=TB\.DetailID And )"
      R"(AAAAAAR\.BillID=(\d+))");
  std::smatch match;
  if (std::regex_match(call.text, match, kLineQuantities) && match[1] == match[2]) {
    // Each goods line takes the sum of its colour/size lines.
    StoredBill* bill = BillById(std::stoi(match[1]));
    if (bill != nullptr) {
      std::map<std::int32_t, double> sums;
      for (const ProcedureCall& line : bill->colourSizes) {
        sums[WholeNumberOf(line["@DetailID"])] += line["@Quantity"].AsDouble();
      }
      for (const auto& [detail, sum] : sums) {
        // Only details the bill already has a line for are updated. The row count still counts
        // every distinct detail seen in the colour/size lines.
        if (bill->quantities.count(detail) != 0) bill->quantities[detail] = sum;
      }
      reply.rowsAffected = static_cast<std::int64_t>(sums.size());
    }
  } else if (call.text.rfind("Select SelfID From AAAAAFN", 0) == 0) {
    test::ResultSet units{{test::Col("SelfID", SqlType::VarChar, 25)}, {}};
    // Answers with the ids of AAAAATN records whose @LongName equals the statement's first
    // parameter; no parameter gives an empty result set.
    for (const StoredRecord& unit : state_.records) {
      if (unit.procedure == "AAAAATN" && !params.empty() &&
          test::TextOf(unit.call["@LongName"]) == test::TextOf(params[0])) {
        units.rows.push_back({unit.id});
      }
    }
    reply.resultSets.push_back(units);
  } else if (!reply.rowsAffected) {
    reply.rowsAffected = 1;
  }
  return reply;
}

void CloudAccountBook::Transaction(const std::string& text) {
  std::lock_guard lock(mutex_);
  transactions_.push_back(text);
  // Only these three exact texts act on state; any other text is just logged.
  if (text == "BEGIN TRAN") {
    beforeTransaction_ = state_;
  } else if (text == "ROLLBACK TRAN") {
    // The snapshot replaces everything stored since BEGIN TRAN; without a snapshot this only logs
    // the text.
    if (beforeTransaction_) state_ = *beforeTransaction_;
    beforeTransaction_.reset();
  } else if (text == "COMMIT TRAN") {
    beforeTransaction_.reset();
  }
}

}  // namespace quor::sync::testing
