/*
 * Emulates one account set's stored procedures and SQL statements by registering handlers on the
 * account set's SqlServerStandIn. Each handler changes state_ under mutex_ and sets changed_ when
 * it writes. Transaction snapshots state_ at BEGIN TRAN and restores it on a rollback that follows
 * writes. Tests seed tables with AddRecord and read copies through the getters. They can script
 * the nth call of a procedure to fail, a success status, or a hold that delays a bill reply.
 * Failures, holds, success statuses and counters live outside state_, so a rollback never restores
 * them.
 */
#include "tests/support/phone/PhoneAccountSet.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

namespace quor::test {
namespace {

std::string PhoneLower(std::string text) {
  // Only ASCII capitals are lowered. Table names are keyed through this, so "AAAAAFN" and
  // "aaaaafn" name the same table.
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return text;
}

// SQL Server compares with the account set's case-insensitive collation and
// ignores trailing blanks.
bool SqlEquals(const std::string& a, const std::string& b) {
  // With this, "AB  " equals "ab", while a leading blank still makes two values differ.
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return PhoneLower(std::move(text));
  };
  return trimmed(a) == trimmed(b);
}

Reply RowsOfSelfId(const std::vector<std::string>& ids) {
  // Builds one result set with a single SelfID column of varchar(25). An empty id list gives a set
  // with no rows.
  ResultSet rows;
  rows.columns = {Col("SelfID", SqlType::VarChar, 25)};
  for (const std::string& id : ids) rows.rows.push_back({id});
  Reply reply;
  reply.resultSets.push_back(rows);
  return reply;
}

std::string ParamText(const StatementCall& call, std::size_t index) {
  // The error carries the statement text so a test shows which statement lacked a parameter.
  if (index >= call.params.size()) throw std::runtime_error("missing parameter in " + call.text);
  return TextOf(call.params[index].value);
}

}  // namespace

PhoneAccountSet::PhoneAccountSet(AccountSet& accountSet)
    : accountSet_(accountSet), bills_(accountSet) {
  SqlServerStandIn& server = accountSet_.Server();
  // Four writers take their table from the @dbName parameter. The fifth writes to a fixed table
  // and reads its mode from "@MODE" spelled in capitals.
  const struct {
    const char* procedure;
    const char* table;  // nullptr: the @dbName parameter names it
    const char* modeParam;
  } writers[] = {{"AAAAASA", nullptr, "@Mode"},
                 {"AAAAAST", nullptr, "@Mode"},
                 {"AAAAATH", nullptr, "@Mode"},
                 {"AAAAATP", nullptr, "@Mode"},
                 {"AAAAATN", "AAAAAFN", "@MODE"}};
  for (const auto& writer : writers) {
    const std::string procedure = writer.procedure;
    const std::string table = writer.table != nullptr ? writer.table : "";
    const char* modeParam = writer.modeParam;
    // The procedure name, table and mode parameter are captured by value because the handler
    // outlives this loop.
    server.OnProcedure(procedure, [this, procedure, table, modeParam](const ProcedureCall& call) {
      return WriteRecord(procedure, table.empty() ? TextOf(call["@dbName"]) : table, modeParam,
                         call);
    });
  }
  server.OnProcedure("AAAABCT", [this](const ProcedureCall& call) {
    Reply reply;
    // FailsNow takes mutex_ itself and std::mutex is not recursive, so each handler calls it
    // before taking its own lock.
    if (FailsNow("AAAABCT")) {
      std::lock_guard lock(mutex_);
      reply.returnStatus = failures_["AAAABCT"].second;
      return reply;
    }
    std::lock_guard lock(mutex_);
    bool found = false;
    // The ware id is looked up in the "aaaaaft" table. An unknown id answers -2, yet the call is
    // still recorded.
    for (const Record& ware : state_.tables["aaaaaft"])
      found |= ware.selfId == TextOf(call["@WareID"]);
    if (!found) reply.returnStatus = -2;
    state_.writerCalls["AAAABCT"].push_back(call);
    changed_ = true;
    return reply;
  });
  for (const char* procedure : {"AAAAART", "AAAAARU"}) {
    const std::string name = procedure;
    server.OnProcedure(name, [this, name](const ProcedureCall& call) {
      Reply reply;
      if (FailsNow(name)) {
        std::lock_guard lock(mutex_);
        reply.returnStatus = failures_[name].second;
        return reply;
      }
      std::lock_guard lock(mutex_);
      Bill bill;
      // Bill ids come from one counter shared by both procedures, and the new id is returned as
      // the status.
      bill.id = state_.nextBillId++;
      bill.procedure = name;
      bill.call = call;
      state_.bills.push_back(bill);
      changed_ = true;
      state_.events.push_back("master " + TextOf(call["@number"]));
      changed_ = true;
      reply.returnStatus = bill.id;
      // A hold puts the delay on the reply and counts the call, so WaitUntilHeld can return once a
      // bill call is held.
      if (const auto hold = holds_.find(name); hold != holds_.end()) {
        reply.delay = hold->second;
        ++held_;
        heldChanged_.notify_all();
      }
      return reply;
    });
  }
  for (const char* procedure : {"AAAAARQ", "AAAAARR"}) {
    const std::string name = procedure;
    server.OnProcedure(name, [this, name](const ProcedureCall& call) {
      Reply reply;
      if (FailsNow(name)) {
        std::lock_guard lock(mutex_);
        reply.returnStatus = failures_[name].second;
        return reply;
      }
      std::lock_guard lock(mutex_);
      const std::string billId = TextOf(call["@BillID"]);
      for (Bill& bill : state_.bills) {
        // The bill is matched by the decimal text of its id. With no match, -1 is returned and
        // nothing is recorded.
        if (std::to_string(bill.id) == billId) {
          bill.lines.push_back({name, call});
          changed_ = true;
          state_.events.push_back("line " + billId);
          changed_ = true;
          reply.returnStatus = state_.nextLineId++;
          return reply;
        }
      }
      reply.returnStatus = -1;  // no such bill
      return reply;
    });
  }
  for (const char* procedure : {"AAAABBG", "AAAABBH"}) {
    server.OnProcedure(procedure, [this](const ProcedureCall& call) {
      // These serial writers have no failure scripting and always answer with an empty reply.
      std::lock_guard lock(mutex_);
      const std::string billId = TextOf(call["@BillID"]);
      for (Bill& bill : state_.bills) {
        if (std::to_string(bill.id) == billId) bill.serials.push_back(TextOf(call["@SerialNo"]));
        changed_ = true;
      }
      return Reply{};
    });
  }
  server.OnProcedure("AAAABBL", [this](const ProcedureCall& call) {
    Reply reply;
    // A scripted failure reports -1090 through @ErrorReturn, next to the scripted return status.
    if (FailsNow("AAAABBL")) {
      std::lock_guard lock(mutex_);
      reply.returnStatus = failures_["AAAABBL"].second;
      reply.outputs["@ErrorReturn"] = "-1090";
      return reply;
    }
    std::lock_guard lock(mutex_);
    const std::string billId = TextOf(call["@nBillID"]);
    for (Bill& bill : state_.bills) {
      // The "post" event is logged even when no bill matches the id.
      if (std::to_string(bill.id) == billId) bill.posted = changed_ = true;
    }
    state_.events.push_back("post " + billId);
    changed_ = true;
    reply.outputs["@ErrorReturn"] = "0";
    return reply;
  });

  // The two captures give Lookup the table name and the WHERE condition text.
  server.OnStatementMatching(
      std::regex(R"(SELECT SelfID FROM (\w+) WHERE (.+))", std::regex::icase),
      [this](const StatementCall& call) { return Lookup(call); });
  server.OnStatement(
      "IF OBJECT_ID(N'master.dbo.QuorPhoneUploadBill', N'U') IS NULL CREATE TABLE "
      "master.dbo.QuorPhoneUploadBill (DataBaseName nvarchar(128) NOT NULL, LoginID "
      "nvarchar(100) NOT NULL, UploadKey varchar(40) NOT NULL, BillID int NOT NULL, BillNumber "
      "nvarchar(100) NULL, ImportTime datetime NOT NULL DEFAULT GETDATE(), PRIMARY KEY "
      "(DataBaseName, LoginID, UploadKey))",
      Reply{});
  // Marks are kept by account set, login and key, joined here with '|'.
  const auto markKey = [](const StatementCall& call) {
    // The first three parameters are database name, login and upload key. They are joined with '|'
    // to key state_.marks.
    return ParamText(call, 0) + "|" + ParamText(call, 1) + "|" + ParamText(call, 2);
  };
  server.OnStatementMatching(
      std::regex(
          R"(SELECT BillID FROM master\.dbo\.QuorPhoneUploadBill WHERE DataBaseName = @P1 AND LoginID = @P2 AND UploadKey = @P3)"),
      [this, markKey](const StatementCall& call) {
        ResultSet rows;
        rows.columns = {Col("BillID", SqlType::Int)};
        std::lock_guard lock(mutex_);
        const auto found = state_.marks.find(markKey(call));
        // Answers with zero rows or one row, depending on whether a mark exists for the key.
        if (found != state_.marks.end()) rows.rows.push_back({found->second});
        Reply reply;
        reply.resultSets.push_back(rows);
        return reply;
      });
  server.OnStatementMatching(
      std::regex(
          R"(INSERT INTO master\.dbo\.QuorPhoneUploadBill \(DataBaseName, LoginID, UploadKey, BillID, BillNumber\) VALUES \(@P1, @P2, @P3, @P4, @P5\))"),
      [this, markKey](const StatementCall& call) {
        std::lock_guard lock(mutex_);
        const std::string key = markKey(call);
        Reply reply;
        // A second insert for the same key fails with error 2627, as the primary key would, and
        // keeps the first bill id.
        if (state_.marks.count(key) != 0) {
          reply.error = ServerError{2627, 1, 14, "Violation of PRIMARY KEY constraint"};
          return reply;
        }
        state_.marks[key] = static_cast<std::int32_t>(call.params.at(3).value.AsInt());
        changed_ = true;
        reply.rowsAffected = 1;
        return reply;
      });
  server.OnStatementMatching(std::regex(R"(UPDATE AAAAAAR SET Refer\w+ = .* WHERE BillID = (\d+))"),
                             [this](const StatementCall& call) {
                               std::lock_guard lock(mutex_);
                               // Changes no data; it logs "refer" with the bill id captured from
                               // the statement and reports no rows affected.
                               state_.events.push_back("refer " + call.captures.at(0));
                               changed_ = true;
                               Reply reply;
                               reply.rowsAffected = 0;
                               return reply;
                             });
  server.OnStatementMatching(
      std::regex(
          R"(UPDATE (AAAAABG|AAAAAAR) SET BranchID = ISNULL \(\(SELECT BranchID FROM AAAAADG WHERE SelfID = \w+\.PersonID\), ''\) WHERE BranchID = '')"),
      [this](const StatementCall& call) {
        std::lock_guard lock(mutex_);
        // Logs the captured table name only; no branch data is stored here.
        state_.events.push_back("branch " + call.captures.at(0));
        changed_ = true;
        Reply reply;
        reply.rowsAffected = 0;
        return reply;
      });
  server.OnTransaction([this](const std::string& text) { Transaction(text); });
}

void PhoneAccountSet::AddRecord(const std::string& table, Record record) {
  // The table name is lowered to form the key, so later lookups in any letter case find this
  // record.
  std::lock_guard lock(mutex_);
  state_.tables[PhoneLower(table)].push_back(std::move(record));
}

std::vector<PhoneAccountSet::Record> PhoneAccountSet::Records(const std::string& table) const {
  std::lock_guard lock(mutex_);
  // Returns a copy, or an empty list for a table nothing was written to.
  const auto found = state_.tables.find(PhoneLower(table));
  return found == state_.tables.end() ? std::vector<Record>{} : found->second;
}

int PhoneAccountSet::Created(const std::string& procedure) const {
  std::lock_guard lock(mutex_);
  const auto found = state_.created.find(procedure);
  return found == state_.created.end() ? 0 : found->second;
}

std::vector<ProcedureCall> PhoneAccountSet::WriterCalls(const std::string& procedure) const {
  std::lock_guard lock(mutex_);
  const auto found = state_.writerCalls.find(procedure);
  return found == state_.writerCalls.end() ? std::vector<ProcedureCall>{} : found->second;
}

std::vector<PhoneAccountSet::Bill> PhoneAccountSet::Bills() const {
  std::lock_guard lock(mutex_);
  return state_.bills;
}

std::map<std::string, std::int32_t> PhoneAccountSet::Marks() const {
  std::lock_guard lock(mutex_);
  return state_.marks;
}

std::vector<std::string> PhoneAccountSet::Events() const {
  std::lock_guard lock(mutex_);
  return state_.events;
}

void PhoneAccountSet::FailCall(const std::string& procedure, int nth, std::int32_t returnStatus) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier plan for the procedure, and the count starts from this call.
  failures_[procedure] = {nth, returnStatus};
}

void PhoneAccountSet::AnswerSuccessWith(const std::string& procedure, std::int32_t status) {
  std::lock_guard lock(mutex_);
  successStatus_[procedure] = status;
}

void PhoneAccountSet::HoldCalls(const std::string& procedure, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  holds_[procedure] = delay;
}

bool PhoneAccountSet::WaitUntilHeld(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // held_ only grows in the code here, so once a hold has been counted this returns true at once.
  return heldChanged_.wait_for(lock, wait, [this] { return held_ > 0; });
}

bool PhoneAccountSet::WaitForRollbacks(int count, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Rollbacks notify the same condition variable as held calls, so this wakes on either and
  // re-checks the count.
  return heldChanged_.wait_for(lock, wait, [this, count] { return rollbacks_ >= count; });
}

int PhoneAccountSet::Commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

int PhoneAccountSet::Rollbacks() const {
  std::lock_guard lock(mutex_);
  return rollbacks_;
}

bool PhoneAccountSet::FailsNow(const std::string& procedure) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(procedure);
  // With nth 2, the first call lowers the count to 1 and passes, and the second lowers it to 0 and
  // fails. Later calls see 0 and pass, and nth 0 or less never fails.
  if (found == failures_.end() || found->second.first <= 0) return false;
  return --found->second.first == 0;
}

Reply PhoneAccountSet::WriteRecord(const std::string& procedure, const std::string& table,
                                   const char* modeParam, const ProcedureCall& call) {
  Reply reply;
  if (FailsNow(procedure)) {
    std::lock_guard lock(mutex_);
    reply.returnStatus = failures_[procedure].second;
    return reply;
  }
  std::lock_guard lock(mutex_);
  // The call is recorded before the mode is checked, so a rejected call still shows up in
  // WriterCalls.
  state_.writerCalls[procedure].push_back(call);
  changed_ = true;
  if (TextOf(call[modeParam]) != "I") {
    reply.returnStatus = -1;
    return reply;
  }
  std::vector<Record>& records = state_.tables[PhoneLower(table)];
  const std::string code = TextOf(call["@CodeName"]);
  for (const Record& record : records) {
    // An empty code never conflicts. Otherwise a match ignoring case and trailing blanks answers
    // -3 and adds nothing.
    if (!code.empty() && SqlEquals(record.code, code)) {
      reply.returnStatus = -3;  // the code is taken
      return reply;
    }
  }
  char id[16];
  // The id is "00001" followed by the table's new record count in five digits, so the third record
  // of a table gets "0000100003". indexId comes from one counter shared by all tables.
  std::snprintf(id, sizeof id, "%05d", static_cast<int>(records.size()) + 1);
  Record record{std::string("00001") + id, code, TextOf(call["@LongName"]), state_.nextIndex++};
  records.push_back(record);
  ++state_.created[procedure];
  changed_ = true;
  reply.outputs["@NewSelfID"] = record.selfId;
  // The reply keeps its default status unless AnswerSuccessWith set one for this procedure.
  if (const auto status = successStatus_.find(procedure); status != successStatus_.end()) {
    reply.returnStatus = status->second;
  }
  return reply;
}

Reply PhoneAccountSet::Lookup(const StatementCall& call) {
  const std::string table = call.captures.at(0);
  const std::string condition = call.captures.at(1);
  std::lock_guard lock(mutex_);
  // Indexing with [] adds an empty entry for a table never written, so an unknown table gives no
  // rows instead of an error.
  const std::vector<Record>& records = state_.tables[PhoneLower(table)];
  std::vector<std::string> ids;
  // Conditions are matched as exact text. Only these four shapes are accepted, and any other is
  // refused with server error 102.
  if (condition == "[IndexID] = @P1") {
    const std::int64_t index = call.params.at(0).value.AsInt();
    for (const Record& record : records) {
      if (record.indexId == index) ids.push_back(record.selfId);
    }
    return RowsOfSelfId(ids);
  }
  std::optional<std::string> code;
  std::optional<std::string> name;
  if (condition == "CodeName = @P1 AND LongName = @P2") {
    code = ParamText(call, 0);
    name = ParamText(call, 1);
  } else if (condition == "CodeName = @P1") {
    code = ParamText(call, 0);
  } else if (condition == "LongName = @P1") {
    name = ParamText(call, 0);
  } else {
    Reply refused;
    refused.error = ServerError{102, 1, 15, "the phone account set has no lookup " + condition};
    return refused;
  }
  for (const Record& record : records) {
    // A missing code or name acts as a wildcard, so "LongName = @P1" returns every record with
    // that name.
    if ((!code || SqlEquals(record.code, *code)) && (!name || SqlEquals(record.name, *name))) {
      ids.push_back(record.selfId);
    }
  }
  return RowsOfSelfId(ids);
}

void PhoneAccountSet::Transaction(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (text == "BEGIN TRAN") {
    // The snapshot covers state_ only. changed_ is cleared so that only writes made after the
    // BEGIN count.
    before_ = state_;
    changed_ = false;
    return;
  } else if (text == "COMMIT TRAN") {
    before_.reset();
    ++commits_;
  } else if (text == "ROLLBACK TRAN") {
    // The driver also ends the empty transaction it begins after a commit;
    // only a rollback that undoes writes counts.
    if (before_ && changed_) {
      // A rollback with no snapshot, or with no writes since the BEGIN, changes nothing and is not
      // counted.
      state_ = *before_;
      ++rollbacks_;
      heldChanged_.notify_all();
    }
    before_.reset();
  }
  // Any other transaction text only clears changed_.
  changed_ = false;
}

}  // namespace quor::test
