// The SMS service on the modem simulator, with its local database in a
// temporary folder and the account set on the SQL Server stand-in: ordinary
// messages are stored, command messages from permitted phones are answered
// from the account set, others are refused, and the console's table edits.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "ServerPublic/ConfigStore.h"
#include "sms/Pdu.h"
#include "sms/SMSService.h"
#include "sms/SmsCommands.h"
#include "tests/sms/ModemTestSupport.h"
#include "tests/sms/PduVectors.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/tds/Declare.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace quor::sms::test {
namespace {

using quor::test::Col;
using quor::test::SqlType;

// The UTF-8 text of a submitted PDU.
std::string SubmittedText(const std::string& pdu) {
  // EXPECT rather than ASSERT means a PDU that fails to decode is reported, and whatever text was
  // decoded is still returned for the caller's comparison.
  TSMSItem item;
  EXPECT_TRUE(DecodeStoredPdu(pdu, item)) << pdu;
  return item.MsgText;
}

// Builds a service whose modem is the simulator and whose account set is the test SQL server. It
// counts every goods statement and collects every new-message notice.
class SmsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the configuration cache stops settings written by an earlier test from leaking into
    // this one.
    ResetConfigCacheForTests();
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    server_.AddLogin("sa", "Secret#1");
    server_.AddDatabase("SmsData");
    // The goods statement answers for the code it is given as a parameter.
    server_.OnStatementMatching(
        std::regex(".*FROM GOODS.*"), [this](const quor::test::StatementCall& call) {
          std::lock_guard<std::mutex> lock(mutex_);
          statements_.push_back(call);
          quor::test::ResultSet rows{
              {Col("LongName", SqlType::NVarChar, 50), Col("TotalValue", SqlType::Float)}, {}};
          if (!call.params.empty() && call.params[0].value.AsText() == "A01") {
            rows.rows.push_back({"长城润滑油", 12.5});
          }
          if (!call.params.empty() && call.params[0].value.AsText() == "B02") {
            rows.rows.push_back({"刹车片", 3.0});
          }
          quor::test::Reply reply;
          reply.resultSets.push_back(rows);
          return reply;
        });
    // The local database is created inside the test's temporary folder.
    service_ = std::make_unique<TSMSService>(folder_.Path() / "Data" / "MobilePhone.db");
    service_->SetTimings(FastTimings());
    sql::ConnectionSettings accountSet;
    accountSet.dataSource = "127.0.0.1," + std::to_string(server_.Port());
    accountSet.initialCatalog = "SmsData";
    accountSet.userId = "sa";
    accountSet.password = "Secret#1";
    accountSet.connectTimeoutSeconds = 5;
    service_->SetAccountSetConnection(accountSet);
    SmsSettings settings;
    settings.port = sim_.DevicePath();
    settings.database = "SmsData";
    settings.autoStart = true;
    service_->Start(settings, std::chrono::hours(1));  // opened by the test instead
    // KC quotes its placeholder while XS leaves it bare, so both template forms are in the store.
    service_->Store().AddCommand(
        {0, "KC", "select LongName, TotalValue from Goods where Code='<?\?\?>'", "库存"});
    service_->Store().AddCommand(
        {0, "XS", "select LongName, TotalValue from Goods where Code=<?\?\?>", ""});
    // Records each new-message notice as "phone:text" for the assertions to read.
    service_->OnNewMessage = [this](const std::string& phone, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      popups_.push_back(phone + ":" + text);
    };
  }

  void TearDown() override {
    // The service is destroyed first, so its modem stops before the configuration path is cleared.
    service_.reset();
    SetConfigFilePath({});
    ResetConfigCacheForTests();
  }

  std::size_t StatementCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statements_.size();
  }

  quor::testing::TempFolder folder_;
  quor::test::SqlServerStandIn server_;
  quor::test::ModemSimulator sim_;
  std::mutex mutex_;
  std::vector<quor::test::StatementCall> statements_;
  std::vector<std::string> popups_;
  std::unique_ptr<TSMSService> service_;
};

TEST_F(SmsServiceTest, APermittedPhoneIsAnsweredFromTheAccountSet) {
  WriteConfig("SMS_TelLimit", "True");
  // The permitted number is stored in international form while the sender uses national form, so
  // the comparison must treat the two as equal.
  service_->Store().AddPhone({0, "张三", "+8613912345678"});  // international form in the list
  ASSERT_TRUE(service_->Modem().OpenModem());
  sim_.Deliver(kCommandDeliver);  // "#kc*a01" from 13912345678
  ASSERT_TRUE(
      sim_.WaitUntil([&] { return sim_.SubmittedPdus().size() == 1 && sim_.Sim().empty(); }));
  const std::string pdu = sim_.SubmittedPdus()[0];
  // The reply's PDU begins like the driver test's PDU for the same number, so it went to the
  // sender.
  EXPECT_EQ(pdu.substr(0, 30), "0011000D91683119325476F8000801");
  EXPECT_EQ(SubmittedText(pdu), "长城润滑油=12.5;");
  // The message text reached the account set as a parameter, never as statement text.
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(statements_.size(), 1u);
  // The parameter's value must be absent from the statement text and present only as its first
  // parameter.
  EXPECT_EQ(statements_[0].text.find("A01"), std::string::npos) << statements_[0].text;
  EXPECT_EQ(statements_[0].params[0].value.AsText(), "A01");
  EXPECT_TRUE(service_->Store().ListReceived().empty());  // commands are not stored
  EXPECT_TRUE(popups_.empty());
}

TEST_F(SmsServiceTest, APhoneNotPermittedGetsNoAnswerAndItsCommandIsDiscarded) {
  WriteConfig("SMS_TelLimit", "True");
  // The limit is on and the list holds only a different number, so the sender is not permitted.
  service_->Store().AddPhone({0, "李四", "13800000000"});
  ASSERT_TRUE(service_->Modem().OpenModem());
  sim_.Deliver(kCommandDeliver);
  ASSERT_TRUE(sim_.WaitUntil([&] { return sim_.Sim().empty(); }));
  // The refused phone gets no reply, causes no statement, and its message is not stored.
  EXPECT_TRUE(sim_.SubmittedPdus().empty());
  EXPECT_EQ(StatementCount(), 0u);
  EXPECT_TRUE(service_->Store().ListReceived().empty());
}

TEST_F(SmsServiceTest, AnOrdinaryMessageIsStoredShownAndThenDeletedFromTheSim) {
  ASSERT_TRUE(service_->Modem().OpenModem());
  sim_.Deliver(kChineseDeliver);
  ASSERT_TRUE(sim_.WaitUntil([&] { return sim_.Sim().empty(); }));
  const std::vector<ReceivedMessage> messages = service_->Store().ListReceived();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].phone, "13912345678");
  EXPECT_EQ(messages[0].text, "你好");
  // The stored stamp is 19 characters, the length of a stamp like "2024-03-15 10:30:45".
  EXPECT_EQ(messages[0].receivedAt.size(), 19u);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(popups_, std::vector<std::string>{"13912345678:你好"});
}

TEST_F(SmsServiceTest, AMessageThatCannotBeStoredStaysOnTheSim) {
  {
    SqliteDatabase db(folder_.Path() / "Data" / "MobilePhone.db");
    // With the table dropped, storing fails and the handler does not keep the message.
    db.ExecScript("DROP TABLE [接收短信];");
  }
  ASSERT_TRUE(service_->Modem().OpenModem());
  const int index = sim_.Deliver(kChineseDeliver);
  // The next command shows the driver went on without deleting it.
  ASSERT_TRUE(sim_.WaitUntil([&] {
    return sim_.Received().find("AT+CMGR=" + std::to_string(index)) != std::string::npos;
  }));
  std::string reply;
  // This listing goes through the same driver, so once it returns the reading of the message has
  // finished.
  ASSERT_TRUE(service_->Modem().ListSMS(0, reply));
  EXPECT_TRUE(sim_.Sim().contains(index));
}

// The store fails, its table comes back, the service restarts: the message
// (marked read by the first reading) is stored, and only then deleted.
TEST_F(SmsServiceTest, AMessageWhoseStoreFailedIsStoredAtTheNextListingThenDeleted) {
  const std::filesystem::path file = folder_.Path() / "Data" / "MobilePhone.db";
  {
    SqliteDatabase db(file);
    // The table is renamed rather than dropped, so it can be restored later with its columns
    // intact.
    db.ExecScript("ALTER TABLE [接收短信] RENAME TO [接收短信_away];");
  }
  ASSERT_TRUE(service_->Modem().OpenModem());
  const int index = sim_.Deliver(kChineseDeliver);
  ASSERT_TRUE(sim_.WaitUntil([&] {
    return sim_.Received().find("AT+CMGR=" + std::to_string(index)) != std::string::npos;
  }));
  std::string reply;
  ASSERT_TRUE(service_->Modem().ListSMS(0, reply));  // the read has finished
  ASSERT_TRUE(sim_.Sim().contains(index));
  EXPECT_EQ(sim_.Sim().at(index).stat, 1);  // read now
  {
    SqliteDatabase db(file);
    db.ExecScript("ALTER TABLE [接收短信_away] RENAME TO [接收短信];");
  }
  // Closing and reopening runs the opening listing, which hands on the read message. Now that the
  // store works, the message is kept and then deleted.
  service_->Modem().CloseModem();
  ASSERT_TRUE(service_->Modem().OpenModem());
  const std::vector<ReceivedMessage> messages = service_->Store().ListReceived();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "你好");
  EXPECT_TRUE(sim_.Sim().empty());
}

TEST_F(SmsServiceTest, OldTemplateFormsRunAndKeywordsMatchWithoutRegardToCase) {
  service_->Store().AddCommand(
      {0, "nk", "select LongName, TotalValue from Goods where Code=N'<?\?\?>'", ""});
  // The keyword is stored with spaces and mixed case, yet "#tp" still has to match it.
  service_->Store().AddCommand(
      {0, " Tp ", "select top <?\?\?> LongName, TotalValue from Goods order by Code", ""});
  ASSERT_TRUE(service_->Modem().OpenModem());
  EXPECT_EQ(service_->AnswerFor("#NK*a01"), "长城润滑油=12.5;");
  // An empty result is answered as "parameter=无数据;", here with the parameter 3.
  EXPECT_EQ(service_->AnswerFor("#tp*3"), "3=无数据;");
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(statements_.size(), 2u);
  // The N prefix in front of the quoted placeholder is dropped along with the quotes.
  EXPECT_EQ(statements_[0].text.find("N?"), std::string::npos) << statements_[0].text;
  // The statement text is upper-cased.
  EXPECT_NE(statements_[0].text.find("CODE="), std::string::npos) << statements_[0].text;
  EXPECT_NE(statements_[1].text.find("SELECT TOP 3 LONGNAME"), std::string::npos)
      << statements_[1].text;
}

TEST_F(SmsServiceTest, SmsMaxPartsIsReadWithItsDefaultAndBoundsTheModem) {
  // With SMS_MaxParts unset, the setting reads as 10 and the modem is given the same limit.
  EXPECT_EQ(ReadSmsSettings().maxParts, 10);
  EXPECT_EQ(service_->Modem().MaxParts(), 10);
  WriteConfig("SMS_MaxParts", "2");
  SmsSettings settings = ReadSmsSettings();
  EXPECT_EQ(settings.maxParts, 2);
  settings.port = sim_.DevicePath();
  // Start passes the new part limit on to the modem.
  service_->Start(settings, std::chrono::hours(1));
  ASSERT_TRUE(service_->Modem().OpenModem());
  EXPECT_FALSE(service_->Modem().SendSMS("10086", std::string(141, 'a')));  // three parts
  EXPECT_TRUE(sim_.SubmittedPdus().empty());
  // 140 characters fit in two parts, which is within the limit of 2.
  EXPECT_TRUE(service_->Modem().SendSMS("10086", std::string(140, 'a')));
  EXPECT_EQ(sim_.SubmittedPdus().size(), 2u);
}

// A message text and the exact answer expected for it.
struct AnswerCase {
  const char* text;
  const char* answer;
};

TEST_F(SmsServiceTest, CommandTextsAndTheirAnswers) {
  // Items are separated by ';' and each has the form keyword*parameter. The answers are joined
  // with a ';' after each one. An unknown keyword and a query with no row both give
  // "parameter=无数据;". The values 12.5 and 3.0 print as 12.5 and 3.
  const AnswerCase cases[] = {
      {"#", ""},
      {"#kc", ""},
      {"#KC*A01;XS*B02", "长城润滑油=12.5;刹车片=3;"},
      {" #kc*a01 ", "长城润滑油=12.5;"},
      {"#KC*Z99", "Z99=无数据;"},                 // no row
      {"#NO*A01", "A01=无数据;"},                 // no such command
      {"#KC*A01;;*x;a*b*c", "长城润滑油=12.5;"},  // only keyword*parameter items ask
  };
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(service_->AnswerFor(c.text), c.answer) << c.text;
  }
}

TEST_F(SmsServiceTest, OnlyTheConfiguredPrefixMakesACommand) {
  TSMSItem item;
  item.SenderNumber = "13912345678";
  // The full-width sign is not the configured prefix, so the text is stored as an ordinary
  // message.
  item.MsgText = "＃kc*a01";  // full-width
  EXPECT_TRUE(service_->HandleReceivedSMS(item));
  ASSERT_EQ(service_->Store().ListReceived().size(), 1u);
  SmsSettings settings = service_->Settings();
  // With an empty prefix no text counts as a command, so "#kc*a01" is stored as well.
  settings.prefix = "";
  service_->Start(settings, std::chrono::hours(1));
  item.MsgText = "#kc*a01";
  EXPECT_TRUE(service_->HandleReceivedSMS(item));
  EXPECT_EQ(service_->Store().ListReceived().size(), 2u);
  // Neither message led to an account-set statement.
  EXPECT_EQ(StatementCount(), 0u);
}

TEST_F(SmsServiceTest, WithoutTheLimitEveryPhoneMayAskAndWithAnEmptyListNone) {
  // With the limit off, every phone may ask. With the limit on and an empty list, every phone is
  // blocked.
  EXPECT_FALSE(service_->IsPhoneBlocked("13912345678"));
  WriteConfig("SMS_TelLimit", "True");
  EXPECT_TRUE(service_->IsPhoneBlocked("13912345678"));
  // The stored number contains spaces, and it still matches the +86 form, the 86 form and the bare
  // national form. A number differing in one digit does not match.
  service_->Store().AddPhone({0, "王五", "139 1234 5678"});
  EXPECT_FALSE(service_->IsPhoneBlocked("+8613912345678"));
  EXPECT_FALSE(service_->IsPhoneBlocked("8613912345678"));
  EXPECT_TRUE(service_->IsPhoneBlocked("13912345679"));
}

TEST_F(SmsServiceTest, SavingThePortWhileOpenReopensTheModemOnTheNewDevice) {
  ASSERT_TRUE(service_->Modem().OpenModem());
  quor::test::ModemSimulator other;
  // Applying new port settings while the modem is open reopens it on the other simulator. Its log
  // starts with the opening sequence, and sends go only to the new device.
  ASSERT_TRUE(service_->ApplyPortSettings(other.DevicePath(), 115200, 2));
  EXPECT_TRUE(service_->Modem().Active());
  EXPECT_EQ(service_->Modem().ComPort().DevicePath(), other.DevicePath());
  EXPECT_EQ(other.Received().substr(0, 7), "AT\rAT\rA");
  EXPECT_TRUE(service_->Modem().SendSMS("10086", "hello"));
  EXPECT_EQ(other.SubmittedPdus().size(), 1u);
  EXPECT_TRUE(sim_.SubmittedPdus().empty());
}

TEST_F(SmsServiceTest, TheWindowsEditTheThreeTables) {
  MessageStore& store = service_->Store();
  const auto commands = store.ListCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].keyword, "KC");
  EXPECT_EQ(commands[0].remark, "库存");
  SmsCommand edited = commands[1];
  edited.sql = "select 1";
  EXPECT_TRUE(store.UpdateCommand(edited));
  EXPECT_EQ(store.GetCommand(edited.id)->sql, "select 1");
  EXPECT_TRUE(store.DeleteCommand(edited.id));
  EXPECT_FALSE(store.GetCommand(edited.id));
  EXPECT_EQ(store.ListCommands().size(), 1u);

  const std::int64_t phone = store.AddPhone({0, "赵六", "13700000000"});
  EXPECT_TRUE(store.UpdatePhone({phone, "赵六", "13700000001"}));
  EXPECT_EQ(store.GetPhone(phone)->phone, "13700000001");
  EXPECT_TRUE(store.DeletePhone(phone));
  EXPECT_TRUE(store.ListPhones().empty());

  // Quotes and semicolons in the text are stored and listed unchanged.
  store.StoreReceived("10086", "a'b; drop table x", "2024-01-02 03:04:05");
  store.StoreReceived("10010", "second", "2024-01-02 03:04:06");
  const auto received = store.ListReceived();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].text, "a'b; drop table x");
  EXPECT_TRUE(store.DeleteReceived(received[0].id));
  // ClearReceived returns the number of rows it removed, which is 1 after the earlier delete.
  EXPECT_EQ(store.ClearReceived(), 1);
  EXPECT_TRUE(store.ListReceived().empty());
}

TEST(SmsCommandText, TemplatesBindTheParameterWhereThePlaceholderStands) {
  struct Case {
    const char* sqlTemplate;
    const char* sql;
    std::vector<std::string> values;
  };
  // A quoted placeholder, with or without an N or n prefix, becomes a single "?". Any % inside the
  // quotes moves into the bound value. Quotes without a placeholder are left as they are. The n at
  // the end of "in" is not treated as a prefix. The rest of the text is upper-cased.
  const Case cases[] = {
      {"select * from t where c='<?\?\?>'", "SELECT * FROM T WHERE C=?", {"A'1"}},
      {"select * from t where c=<?\?\?>", "SELECT * FROM T WHERE C=?", {"A'1"}},
      {"select * from t where c like '%<?\?\?>%' and d='x'",
       "SELECT * FROM T WHERE C LIKE ? AND D='X'",
       {"%A'1%"}},
      {"select 'it''s' from t", "SELECT 'IT''S' FROM T", {}},
      {"select * from t where c=N'<?\?\?>'", "SELECT * FROM T WHERE C=?", {"A'1"}},
      {"select * from t where c=n'%<?\?\?>'", "SELECT * FROM T WHERE C=?", {"%A'1"}},
      {"select * from t where in'<?\?\?>'", "SELECT * FROM T WHERE IN?", {"A'1"}},
      {"select top <?\?\?> * from t", "SELECT TOP (?) * FROM T", {"A'1"}},
  };
  for (const Case& c : cases) {
    const BoundStatement bound = BindTemplate(c.sqlTemplate, "A'1");
    EXPECT_EQ(bound.sql, c.sql) << c.sqlTemplate;
    EXPECT_EQ(bound.values, c.values) << c.sqlTemplate;
  }
}

TEST(SmsCommandText, ARowCountAfterTopIsWrittenAsItsDigits) {
  // A digits-only value after TOP is written into the text and binds no value. A non-numeric
  // value, or TOP with brackets, stays a bound parameter.
  EXPECT_EQ(BindTemplate("select top <?\?\?> * from t", "25").sql, "SELECT TOP 25 * FROM T");
  EXPECT_TRUE(BindTemplate("select top <?\?\?> * from t", "25").values.empty());
  EXPECT_EQ(BindTemplate("select top (<?\?\?>) * from t", "25").sql, "SELECT TOP (?) * FROM T");
}

TEST(SmsServiceStart, ADamagedLocalDatabaseIsKeptAsideAndAFreshOneServes) {
  quor::testing::TempFolder folder;
  const std::filesystem::path file = folder.Path() / "Data" / "MobilePhone.db";
  std::filesystem::create_directories(file.parent_path());
  std::string garbage;
  // 200 copies of a 21-character phrase make 4200 bytes that are not a database.
  for (int i = 0; i < 200; ++i) garbage += "this is no database; ";
  {
    std::ofstream out(file, std::ios::binary);
    out << garbage;
  }
  ::testing::internal::CaptureStderr();
  std::unique_ptr<TSMSService> service;
  ASSERT_NO_THROW(service = std::make_unique<TSMSService>(file));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // SetAside returns where the unreadable file was kept. It sits beside the original, its name
  // ends in eight digits, a dash and six digits, its bytes are unchanged, and its path appears in
  // the log.
  const std::filesystem::path aside = service->Store().SetAside();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(aside.parent_path(), file.parent_path());
  EXPECT_TRUE(std::regex_match(aside.filename().string(),
                               std::regex(R"(MobilePhone\.db\.damaged-\d{8}-\d{6})")))
      << aside;
  std::ifstream kept(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
  EXPECT_NE(log.find(aside.string()), std::string::npos) << log;
  // The new file serves the service and its clients.
  service->Store().StoreReceived("10086", "hello", "2024-01-02 03:04:05");
  EXPECT_EQ(service->Store().ListReceived().size(), 1u);
  quor::test::ModemSimulator sim;
  service->SetTimings(FastTimings());
  service->Modem().ComPort().SetPort(sim.DevicePath());
  ASSERT_TRUE(service->Modem().OpenModem());
  // The new file works for storing and listing, and a send through the gateway reaches the
  // simulator.
  EXPECT_TRUE(service->Gateway()->SendMessage("10086", "hello"));
}

// The server is killed after reading a message it could not store; the
// restarted server finds it read on the SIM, stores it, and only then deletes it.
TEST(SmsServiceCrash, AMessageNotStoredWhenTheServerWasKilledIsStoredAfterTheRestart) {
  quor::testing::TempFolder folder;
  const std::filesystem::path file = folder.Path() / "MobilePhone.db";
  MessageStore(file).ListReceived();  // creates the tables
  // Every store fails until the trigger goes.
  SqliteDatabase(file).ExecScript(
      "CREATE TRIGGER StoreFails BEFORE INSERT ON [接收短信] BEGIN "
      "SELECT RAISE(ABORT, 'store failed'); END;");
  quor::test::ModemSimulator sim;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, and the child does not inherit the
  // read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string device = sim.DevicePath();
  const std::string database = file.string();
  char* const args[] = {const_cast<char*>(QUOR_SMS_SERVICE_CHILD),
                        const_cast<char*>(database.c_str()), const_cast<char*>(device.c_str()),
                        nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, QUOR_SMS_SERVICE_CHILD, &actions, nullptr, args, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char said[8] = {};
  // One byte of the buffer is kept free, so the zero-initialised array always stays terminated.
  ASSERT_GT(::read(out[0], said, sizeof said - 1), 0);  // "open" once the modem is open
  ::close(out[0]);
  const int index = sim.Deliver(kChineseDeliver);
  ASSERT_TRUE(sim.WaitUntil([&] {
    const auto messages = sim.Sim();
    // The test waits until the child has read the message, marking it read, before killing the
    // child.
    return messages.contains(index) && messages.at(index).stat == 1;  // read by the child
  }));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The killed child never stored the message, and it never deleted it either.
  EXPECT_TRUE(sim.Sim().contains(index));
  SqliteDatabase(file).ExecScript("DROP TRIGGER StoreFails;");

  // The restarted service's opening listing finds the read message, stores it now that the trigger
  // is gone, and then deletes it.
  TSMSService restarted(file);
  restarted.SetTimings(FastTimings());
  restarted.Modem().ComPort().SetPort(device);
  ASSERT_TRUE(restarted.Modem().OpenModem());
  const std::vector<ReceivedMessage> messages = restarted.Store().ListReceived();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "你好");
  EXPECT_TRUE(sim.Sim().empty());
}

// Busy is not damaged: another program holding the file must never cost its rows.
TEST(SmsServiceStart, ALocalDatabaseHeldByAnotherProgramIsNeverSetAside) {
  quor::testing::TempFolder folder;
  const std::filesystem::path file = folder.Path() / "MobilePhone.db";
  MessageStore(file).StoreReceived("10086", "kept", "2024-01-02 03:04:05");
  {
    SqliteDatabase holder(file);
    // An exclusive transaction in another connection keeps the service from opening the file.
    // Construction throws SqliteError, no damaged copy is made, and the stored row remains.
    holder.ExecScript("BEGIN EXCLUSIVE;");
    EXPECT_THROW(TSMSService service(file), SqliteError);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(MessageStore(file).ListReceived().size(), 1u);
}

TEST(SmsServiceStart, AnUnpluggedModemIsOpenedAgainWhenItsDeviceReturns) {
  quor::testing::TempFolder folder;
  // The service opens the symbolic link, so a new simulator can be put behind the same path after
  // the first one is unplugged.
  const std::filesystem::path link = folder.Path() / "ttyModem";
  auto sim = std::make_unique<quor::test::ModemSimulator>();
  std::filesystem::create_symlink(sim->DevicePath(), link);
  ::testing::internal::CaptureStderr();
  {
    TSMSService service(folder.Path() / "MobilePhone.db");
    service.SetTimings(FastTimings());
    service.Modem().ComPort().SetPort(link.string());
    ASSERT_TRUE(service.Modem().OpenModem());
    sim->Unplug();
    sim.reset();
    quor::test::ModemSimulator back;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(back.DevicePath(), link);
    // The driver reopened on its own: the opening sequence, ending in the listing, reached the
    // returned device.
    ASSERT_TRUE(
        back.WaitUntil([&] { return back.Received().find("AT+CMGL=4\r") != std::string::npos; }));
    EXPECT_TRUE(service.Modem().Active());
    EXPECT_TRUE(service.Modem().SendSMS("10086", "hello"));
    EXPECT_EQ(back.SubmittedPdus().size(), 1u);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log reports both the loss of the device and its return.
  EXPECT_NE(log.find("went away"), std::string::npos) << log;
  EXPECT_NE(log.find("is back"), std::string::npos) << log;
}

TEST(SmsCommandText, PhonesCompareInNationalAndInternationalForm) {
  // National and +86 forms match, 0086 and 86 match, and spaces and dashes are ignored. A number
  // with a different country code does not match its bare local form, and two empty numbers are
  // not the same.
  EXPECT_TRUE(SamePhone("13912345678", "+8613912345678"));
  EXPECT_TRUE(SamePhone("008613912345678", "8613912345678"));
  EXPECT_TRUE(SamePhone("+85291234567", "+852 9123-4567"));
  EXPECT_FALSE(SamePhone("+85291234567", "91234567"));
  EXPECT_FALSE(SamePhone("", ""));
  // Empty fields are kept, including the one after a trailing separator.
  EXPECT_EQ(SplitText("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
}

}  // namespace
}  // namespace quor::sms::test
