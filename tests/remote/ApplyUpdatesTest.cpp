// AS_ApplyUpdates on dspExecSQL after a client opened a SELECT of one table:
// the delta's records become statements on that table in one transaction,
// through the real driver to a scripted table on the stand-in; rows changed
// meanwhile, the error limit, several-table statements and malformed deltas.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "ServerPublic/SqlRoutines.h"
#include "platform/datasnap/DeltaReader.h"
#include "platform/datasnap/UpdateResolver.h"
#include "tests/platform/datasnap/DataPacketReader.h"
#include "tests/platform/datasnap/DeltaBuilder.h"
#include "tests/support/tds/ScriptedTable.h"

namespace quor::testing {
namespace {

using com::Variant;
using datasnap::test::Cell;
using datasnap::test::DeltaBuilder;
using Row = test::ScriptedTable::Row;

// The SELECT the client opens on dspExecSQL. Its single table, Goods, is where the delta's changes
// are applied.
constexpr const char* kSelect = "select ID, Name from Goods";

class ApplyUpdatesTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // Goods has an int ID and a Name of up to 20 characters. It starts with the four rows of
    // Initial, one of them with a NULL name.
    table_ = std::make_unique<test::ScriptedTable>(
        server_, "dbo", "Goods",
        std::vector<test::Column>{test::Col("ID", test::SqlType::Int),
                                  test::Col("Name", test::SqlType::VarChar, 20)},
        Initial());
    // The handler reads table_ at the time of each SELECT, so a fetch after Replace or Set sees
    // the current rows.
    server_.OnStatement(kSelect, [this](const test::StatementCall&) { return table_->Select(); });
  }

  // What AdoExecSQL does with bOpen true, then the client's fetch from dspExecSQL.
  void OpenAndFetch(const char* text = kSelect) {
    // bOpen true leaves the result open on dspExecSQL, so the following fetch and ApplyUpdates
    // work against these rows.
    ASSERT_EQ(ExecSqlText(module_->QryExecSQL(), text, true), 0);
    const datasnap::test::DataPacket packet = Fetch("dspExecSQL");
    // Four records, as in Initial. A statement that answers with fewer rows fails here, before any
    // apply.
    ASSERT_EQ(packet.records.size(), 4u);
  }

  struct Applied {
    CallResult result;
    // -1 until the call writes its error count.
    std::int32_t errorCount = -1;
  };

  Applied Apply(const std::vector<std::uint8_t>& delta, std::int32_t maxErrors,
                const char* provider = "dspExecSQL") {
    OutSlot errorCount = Out(Variant::I4(-1), com::VT_I4);
    // The owner out argument is required by AS_ApplyUpdates but never checked here.
    OutSlot owner = Out();
    Applied applied;
    applied.result = Call("AS_ApplyUpdates", {Variant(provider), Variant::Bytes(delta),
                                              Variant::I4(maxErrors), errorCount.ref, owner.ref});
    // The value is read even when the call failed, in which case the preset -1 remains.
    applied.errorCount = errorCount.value->ToI4();
    return applied;
  }

  // Row 5's name is NULL, which is the row that NullOriginalValuesFindTheirRowWithIsNull updates.
  static std::vector<Row> Initial() { return {{1, "a"}, {2, "b"}, {3, "c"}, {5, nullptr}}; }

  // An insert, a change of row 2 and a deletion of row 3.
  static std::vector<std::uint8_t> ThreeChanges() {
    // Four delta records: the insert is record 1, the original and modified pair are records 2 and
    // 3, and the deletion is record 4.
    return DeltaBuilder()
        .Record(datasnap::kRecordInserted, 4, "\xD0\xC2")  // "新" in code page 936
        .Record(datasnap::kRecordOriginal, 2, "b")
        .Record(datasnap::kRecordModified, 2, "bb")
        .Record(datasnap::kRecordDeleted, 3, "c")
        .Build();
  }

  // Only transaction requests, so a test can check that BEGIN TRAN came first and COMMIT TRAN
  // followed.
  std::vector<std::string> TransactionRequests() const {
    std::vector<std::string> texts;
    for (const test::Request& request : server_.Requests()) {
      if (request.kind == test::RequestKind::Transaction) texts.push_back(request.text);
    }
    return texts;
  }

  std::unique_ptr<test::ScriptedTable> table_;
};

TEST_F(ApplyUpdatesTest, InsertChangeAndDeleteBecomeStatementsOnTheTableInOneTransaction) {
  OpenAndFetch();
  // Cleared after the fetch, so the requests checked below come from the apply alone.
  server_.ClearRequests();
  const Applied applied = Apply(ThreeChanges(), -1);
  ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
  EXPECT_EQ(applied.errorCount, 0);
  // A null answer means no error packet, because every record was applied.
  EXPECT_TRUE(applied.result.value.IsNull());
  // Row 2 is changed in place, row 3 is gone, and the insert is appended at the end.
  EXPECT_EQ(table_->Rows(), (std::vector<Row>{{1, "a"}, {2, "bb"}, {5, nullptr}, {4, "新"}}));
  // The update sets every field and finds its row by every original value. The delete likewise
  // matches all of the row's values.
  EXPECT_EQ(
      table_->Statements(),
      (std::vector<std::string>{
          "INSERT INTO [dbo].[Goods] ([ID], [Name]) VALUES (@P1, @P2)",
          "UPDATE [dbo].[Goods] SET [ID] = @P1, [Name] = @P2 WHERE [ID] = @P3 AND [Name] = @P4",
          "DELETE FROM [dbo].[Goods] WHERE [ID] = @P1 AND [Name] = @P2"}));
  const std::vector<std::string> transactions = TransactionRequests();
  ASSERT_FALSE(transactions.empty());
  EXPECT_EQ(transactions.front(), "BEGIN TRAN");
  EXPECT_NE(std::find(transactions.begin(), transactions.end(), "COMMIT TRAN"), transactions.end());
  // The rows' own values, never the client's text, reached the statements.
  for (const std::string& text : table_->Statements()) {
    EXPECT_EQ(text.find("新"), std::string::npos) << text;
  }
}

TEST_F(ApplyUpdatesTest, NullOriginalValuesFindTheirRowWithIsNull) {
  OpenAndFetch();
  // The true flag marks the original Name as NULL, the state of row 5.
  const std::vector<std::uint8_t> delta = DeltaBuilder()
                                              .Record(datasnap::kRecordOriginal, 5, "", true)
                                              .Record(datasnap::kRecordModified, 5, "e", false)
                                              .Build();
  const Applied applied = Apply(delta, -1);
  ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
  EXPECT_EQ(applied.errorCount, 0);
  EXPECT_EQ(table_->Rows().back(), (Row{5, "e"}));
  EXPECT_EQ(
      table_->Statements().back(),
      "UPDATE [dbo].[Goods] SET [ID] = @P1, [Name] = @P2 WHERE [ID] = @P3 AND [Name] IS NULL");
}

TEST_F(ApplyUpdatesTest, BlobsAreWrittenButNeverUsedToFindTheRow) {
  // Name is a text blob here. Row 1's long value is what the delta's original record carries.
  test::ScriptedTable notes(
      server_, "dbo", "Notes",
      {test::Col("ID", test::SqlType::Int), test::Col("Name", test::SqlType::Text)},
      {{1, "长文本"}, {2, "b"}});
  server_.OnStatement("select * from Notes",
                      [&notes](const test::StatementCall&) { return notes.Select(); });
  ASSERT_EQ(ExecSqlText(module_->QryExecSQL(), "select * from Notes", true), 0);
  ASSERT_EQ(Fetch("dspExecSQL").records.size(), 2u);
  // kTextBlob makes the delta's Name field a blob, which matches this table.
  const std::vector<std::uint8_t> delta = DeltaBuilder(DeltaBuilder::kTextBlob)
                                              .Record(datasnap::kRecordOriginal, 1, "\xB3\xA4")
                                              .Record(datasnap::kRecordModified, 1, "new")
                                              .Record(datasnap::kRecordDeleted, 2, "b")
                                              .Build();
  const Applied applied = Apply(delta, -1);
  ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
  EXPECT_EQ(applied.errorCount, 0);
  // Row 1 takes the new text and row 2 is deleted. The blob plays no part in finding either row.
  EXPECT_EQ(notes.Rows(), (std::vector<Row>{{1, "new"}}));
  // The WHERE clauses use only ID, leaving the blob out.
  EXPECT_EQ(notes.Statements(),
            (std::vector<std::string>{
                "UPDATE [dbo].[Notes] SET [ID] = @P1, [Name] = @P2 WHERE [ID] = @P3",
                "DELETE FROM [dbo].[Notes] WHERE [ID] = @P1"}));
}

TEST_F(ApplyUpdatesTest, RowChangedMeanwhileIsThatRecordsErrorAndTheLimitDecidesWhatStays) {
  struct Case {
    std::int32_t maxErrors;
    std::vector<Row> after;
  };
  const std::vector<Case> cases = {
      // No limit: the other two changes stay.
      {-1, {{1, "a"}, {2, "zz"}, {5, nullptr}, {4, "新"}}},
      {1, {{1, "a"}, {2, "zz"}, {5, nullptr}, {4, "新"}}},
      // One error is more than none: everything is rolled back.
      {0, {{1, "a"}, {2, "zz"}, {3, "c"}, {5, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MaxErrors " + std::to_string(c.maxErrors));
    // Each case starts from the initial rows and a fresh fetch, so the earlier cases' changes do
    // not carry over.
    table_->Replace(Initial());
    OpenAndFetch();
    // Index 1 is the row with ID 2. Its Name no longer matches the delta's original "b", so the
    // modification finds no row.
    table_->Set(1, "Name", "zz");  // another client changed row 2
    const Applied applied = Apply(ThreeChanges(), c.maxErrors);
    ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
    EXPECT_EQ(applied.errorCount, 1);
    // With -1 or 1, the single error stays within the limit, so the insert and the delete are
    // committed. With 0, everything is rolled back, but the other client's "zz" remains.
    EXPECT_EQ(table_->Rows(), c.after);
    const datasnap::test::DataPacket errors =
        datasnap::test::ReadDataPacket(applied.result.value.GetArray().Bytes());
    ASSERT_EQ(errors.records.size(), 1u);
    // The error packet's five fields are the record's ID and Name, the record number, the message
    // and the error code.
    ASSERT_EQ(errors.fields.size(), 5u);
    const std::vector<Cell>& cells = errors.records[0].cells;
    EXPECT_EQ(cells[0], Cell(std::int64_t{2}));
    EXPECT_EQ(cells[1], Cell(std::string("bb")));
    EXPECT_EQ(cells[2], Cell(std::int64_t{3}));  // the modification is record 3 of the delta
    EXPECT_EQ(cells[3], Cell(std::string(datasnap::kRecordChangedText)));
    EXPECT_EQ(cells[4], Cell(std::int64_t{0}));
  }
}

TEST_F(ApplyUpdatesTest, StatementOfSeveralTablesRefusesEachChangeNamingTheProvider) {
  const char* joined = "select g.ID, s.Name from Goods g join Stock s on s.ID = g.ID";
  // The joined statement is answered with Goods' rows, so the fetch succeeds and only the update
  // step can refuse it.
  server_.OnStatement(joined, [this](const test::StatementCall&) { return table_->Select(); });
  OpenAndFetch(joined);
  const Applied applied = Apply(ThreeChanges(), -1);
  ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
  // Three errors, one per change: the insert, the original and modified pair, and the deletion.
  EXPECT_EQ(applied.errorCount, 3);
  const datasnap::test::DataPacket errors =
      datasnap::test::ReadDataPacket(applied.result.value.GetArray().Bytes());
  ASSERT_EQ(errors.records.size(), 3u);
  for (const datasnap::test::PacketRecord& record : errors.records) {
    const auto* message = std::get_if<std::string>(&record.cells[3]);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->find("dspExecSQL"), std::string::npos) << *message;
  }
  EXPECT_TRUE(table_->Statements().empty());
}

// The messages and codes of an error packet, one per failed record.
std::vector<std::pair<std::string, std::int64_t>> ErrorsOf(const Variant& answer) {
  std::vector<std::pair<std::string, std::int64_t>> errors;
  // A null answer means no record failed.
  if (answer.IsNull()) return errors;
  const datasnap::test::DataPacket packet =
      datasnap::test::ReadDataPacket(answer.GetArray().Bytes());
  for (const datasnap::test::PacketRecord& record : packet.records) {
    const std::size_t width = record.cells.size();
    // Message and code are taken from the last two cells, whatever the packet's width. A cell of
    // another type gives "?" or -1.
    const auto* message = std::get_if<std::string>(&record.cells[width - 2]);
    const auto* code = std::get_if<std::int64_t>(&record.cells[width - 1]);
    errors.emplace_back(message ? *message : "?", code ? *code : -1);
  }
  return errors;
}

TEST_F(ApplyUpdatesTest, ARecordMatchingTwoRowsChangesNothingAndIsReported) {
  // Two identical rows with ID 2 and name b, so a WHERE built from the delta's original values
  // matches both.
  const std::vector<Row> twins = {{1, "a"}, {2, "b"}, {2, "b"}, {5, nullptr}};
  struct Case {
    const char* label;
    std::vector<std::uint8_t> delta;
    std::int32_t maxErrors;
    std::vector<Row> after;
  };
  const std::vector<Case> cases = {
      {"a deletion, the insert beside it stays",
       DeltaBuilder()
           .Record(datasnap::kRecordInserted, 4, "d")
           .Record(datasnap::kRecordDeleted, 2, "b")
           .Build(),
       -1,
       {{1, "a"}, {2, "b"}, {2, "b"}, {5, nullptr}, {4, "d"}}},
      {"a modification",
       DeltaBuilder()
           .Record(datasnap::kRecordOriginal, 2, "b")
           .Record(datasnap::kRecordModified, 2, "bb")
           .Build(),
       -1, twins},
      {"a deletion with no error allowed",
       DeltaBuilder()
           .Record(datasnap::kRecordInserted, 4, "d")
           .Record(datasnap::kRecordDeleted, 2, "b")
           .Build(),
       0, twins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    table_->Replace(twins);
    OpenAndFetch();
    const Applied applied = Apply(c.delta, c.maxErrors);
    ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
    EXPECT_EQ(applied.errorCount, 1);
    EXPECT_EQ(table_->Rows(), c.after);
    const auto errors = ErrorsOf(applied.result.value);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].first.find("matches 2 rows"), std::string::npos) << errors[0].first;
  }
}

TEST_F(ApplyUpdatesTest, ATableOfAnotherDatabaseIsRefusedNamingTheProvider) {
  // Account sets restored from one template share their object ids, so the
  // server would find the client's own Goods under another set's name.
  for (const char* text :
       {"select ID, Name from OtherSet.dbo.Goods", "select ID, Name from [OtherSet].[dbo].[Goods]",
        "select ID, Name from [Other'Set].dbo.Goods", "select ID, Name from [Other]]Set].dbo.Goods",
        "select ID, Name from OtherSet..Goods", "select ID, Name from [Go]]ods]",
        "select ID, Name from [Goods'; drop table Goods --]"}) {
    SCOPED_TRACE(text);
    server_.OnStatement(text, [this](const test::StatementCall&) { return table_->Select(); });
    OpenAndFetch(text);
    const Applied applied = Apply(ThreeChanges(), -1);
    ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
    EXPECT_EQ(applied.errorCount, 3);
    for (const auto& [message, code] : ErrorsOf(applied.result.value)) {
      EXPECT_NE(message.find("dspExecSQL"), std::string::npos) << message;
    }
    // Every case leaves the rows as they started and sends no statement.
    EXPECT_EQ(table_->Rows(), Initial());
    EXPECT_TRUE(table_->Statements().empty());
  }
  OpenAndFetch("select ID, Name from OtherSet.dbo.Goods");
  const auto errors = ErrorsOf(Apply(ThreeChanges(), -1).result.value);
  ASSERT_FALSE(errors.empty());
  // The message names the table as the client's statement wrote it.
  EXPECT_NE(errors[0].first.find("OtherSet.dbo.Goods"), std::string::npos) << errors[0].first;
  // The connection serves on: the client's own table takes the changes.
  OpenAndFetch();
  const Applied own = Apply(ThreeChanges(), -1);
  EXPECT_EQ(own.errorCount, 0);
  EXPECT_EQ(table_->Rows(), (std::vector<Row>{{1, "a"}, {2, "bb"}, {5, nullptr}, {4, "新"}}));
}

TEST_F(ApplyUpdatesTest, ATransactionTheServerEndedCommitsNothingAndADeadlockIsRetriedOnce) {
  // Error 1205, a deadlock victim, is retried once. Error 3609, a transaction ended in a trigger,
  // is not retried.
  const test::ServerError deadlock{1205, 51, 13,
                                   "Transaction (Process ID 57) was deadlocked on lock resources "
                                   "with another process and has been chosen as the deadlock "
                                   "victim. Rerun the transaction."};
  const test::ServerError trigger{3609, 1, 16,
                                  "The transaction ended in the trigger. The batch has been "
                                  "aborted."};
  struct Case {
    const char* label;
    test::ServerError error;
    int times;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"a deadlock victim once: the retry applies everything once", deadlock, 1, true},
      {"a deadlock victim twice", deadlock, 2, false},
      {"a trigger's rollback is not retried", trigger, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    table_->Replace(Initial());
    OpenAndFetch();
    // The change in the middle of the delta fails and the server rolls back.
    table_->FailStatements("UPDATE .*", c.error, true, c.times);
    const Applied applied = Apply(ThreeChanges(), -1);
    ASSERT_EQ(applied.result.hr, com::S_OK) << applied.result.excepInfo.description;
    // One deadlock: the retry applies all three changes exactly once, and no error packet comes
    // back.
    if (c.applied) {
      EXPECT_EQ(applied.errorCount, 0);
      EXPECT_TRUE(applied.result.value.IsNull());
      EXPECT_EQ(table_->Rows(), (std::vector<Row>{{1, "a"}, {2, "bb"}, {5, nullptr}, {4, "新"}}));
      continue;
    }
    // Otherwise every change is reported with the server's error number, and the table keeps its
    // initial rows.
    EXPECT_EQ(applied.errorCount, 3);
    EXPECT_EQ(table_->Rows(), Initial());
    const auto errors = ErrorsOf(applied.result.value);
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& [message, code] : errors) {
      EXPECT_EQ(code, c.error.number);
      EXPECT_NE(message.find(datasnap::kTransactionEndedText), std::string::npos) << message;
    }
    // Nothing ran after the transaction was gone.
    EXPECT_EQ(table_->Statements().back().rfind("UPDATE", 0), 0u) << table_->Statements().back();
  }
  // The module serves on.
  table_->Replace(Initial());
  OpenAndFetch();
  // A fresh apply afterwards succeeds, so the failures above left the connection usable.
  EXPECT_EQ(Apply(ThreeChanges(), -1).errorCount, 0);
}

TEST_F(ApplyUpdatesTest, BadInputFailsTheCallAndLeavesTheTableAsItWas) {
  const std::vector<Row> before = table_->Rows();
  // Before any fetch the provider holds no rows the changes could belong to.
  Applied applied = Apply(ThreeChanges(), -1);
  EXPECT_EQ(applied.result.hr, com::DISP_E_EXCEPTION);
  EXPECT_NE(applied.result.excepInfo.description.find("no rows open"), std::string::npos)
      << applied.result.excepInfo.description;

  OpenAndFetch();
  // The second field named otherwise than the rows' own.
  std::vector<std::uint8_t> wrongFields = ThreeChanges();
  const std::string name = "Name";
  // Finds the field name "Name" in the delta's bytes. Replacing its second byte turns it into
  // "Nome", which the fetched rows do not have.
  const auto at = std::search(wrongFields.begin(), wrongFields.end(), name.begin(), name.end());
  ASSERT_NE(at, wrongFields.end());
  at[1] = 'o';
  struct Case {
    const char* label;
    std::vector<std::uint8_t> delta;
    std::int32_t maxErrors;
  };
  const std::vector<Case> cases = {
      {"MaxErrors below -1", ThreeChanges(), -2},
      {"a modification without its original", DeltaBuilder().Record(8, 2, "x").Build(), -1},
      {"an unknown status", DeltaBuilder().Record(0x30, 2, "x").Build(), -1},
      {"a field the rows do not have", wrongFields, -1},
      {"not a data packet", std::vector<std::uint8_t>{1, 2, 3}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    applied = Apply(c.delta, c.maxErrors);
    // Each malformed input fails the whole call with an exception and a description, rather than
    // returning an error packet.
    EXPECT_EQ(applied.result.hr, com::DISP_E_EXCEPTION);
    EXPECT_FALSE(applied.result.excepInfo.description.empty());
  }
  // None of the refused deltas changed a row or sent a statement.
  EXPECT_EQ(table_->Rows(), before);
  EXPECT_TRUE(table_->Statements().empty());
  // The module still serves the client.
  EXPECT_EQ(Apply(ThreeChanges(), -1).result.hr, com::S_OK);
}

}  // namespace
}  // namespace quor::testing
