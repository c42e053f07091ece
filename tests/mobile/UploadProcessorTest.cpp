// A phone's upload file processed against the mobile account set on the SQL
// Server stand-in: records found or created, their ids in the bill lines, one
// bill per bill number with its lines, payment lines and posting; the same
// upload again stores nothing; a refusal anywhere leaves the account set as it
// was; files that are no upload store nothing at all.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "PhoneDataFixture.h"
#include "mobile/UploadProcessor.h"
#include "tests/support/phone/PhoneAccountSet.h"

namespace quor::testing {
namespace {

using test::PhoneAccountSet;

// Parses a value's text as a number; text that is not a number gives 0, which ExpectValues accepts
// as a blank.
double NumberOf(const test::Value& value) {
  return std::strtod(test::TextOf(value).c_str(), nullptr);
}

// The phone's own rows next to rows it downloaded (with a SelfID, or marked
// downloaded), which the upload leaves alone.
constexpr const char* kPhoneRows = R"SQL(
INSERT INTO AZ_ClientInfo (_ID, SelfID, sClientCode, sClientName) VALUES
  (11, '0000100001', 'C-01', '华东贸易公司'),
  (9001, '', 'C-01', '华东贸易公司');
INSERT INTO AZ_ClientInfo (_ID, SelfID, sClientCode, sClientName, sAddress, sMovePhone, bIsVendor,
                           bIsCustomer, sMemo)
  VALUES (9002, NULL, 'C-09', 'O''Brien "新"', '北京路 1 号', '13800000000', 'Y', 'N', '手机');
INSERT INTO AZ_PersonInfo (_ID, SelfID, sPersonCode, sPersonName, sPersonPhone) VALUES
  (9101, '', 'P-9', '李四', '13900000000');
INSERT INTO AZ_StockInfo (_ID, SelfID, sStockCode, sStockName, sDescription) VALUES
  (9201, '', 'S-9', '二号仓', '手机建');
INSERT INTO AZ_OtherInfo (_ID, nFieldType, SelfID, sFieldName) VALUES (9301, 101, '', '盒'),
  (400002, 101, '00002', '箱');
INSERT INTO AZ_WareInfo (_ID, SelfID, sWareCode, sWareName, nWareUnit, fBuyPrice, fSalePrice,
                         fShowPrice, fMinPrice, fRetailPrice) VALUES
  (9401, '', 'W-9', '绿茶', 9301, 3.5, 5, 5.5, 4, 6),
  (9402, '', 'W-10', '红茶', 400002, 2, 4, 0, 0, 4.5);
INSERT INTO AZ_BillDetailAll (_ID, IsDownData, nDeletionFlag, nBillType, sBillNumber, nClientID,
    nPersonID, nStockID, nWareID, fUnitRate, nWareQty, fPrice, fTotal, fReceived, fDiscount,
    sSerialNo, nDateTime, UnitNo, UnitID, sMemo, sRefNo, sHeaderText) VALUES
  (1, 'N', 0, 115, 'A', 9002, 9101, 9201, 9401, 12, 24, 5, 120, 80, 0, 'A1' || char(10) || 'A2',
   1706745600000, 1, '00002', '手机单', NULL, NULL),
  (2, NULL, NULL, 115, 'A', 9001, 9101, 9201, 9402, 1, -3, 4, -12, 0, 95, NULL,
   1706745600000, 0, '00002', NULL, NULL, NULL),
  (3, '', 0, 171, '', 9002, 9101, 0, 0, 1, 0, 0, 0, 80, 0, NULL,
   1706832000000, 0, '', NULL, 'B', '收款'),
  (4, 'Y', 0, 115, 'XS-OLD', 11, 3, 5, 21, 1, 1, 1, 1, 0, 100, NULL, 1706745600000, 0, '',
   NULL, NULL, NULL),
  (5, 'N', 1, 115, 'DELETED', 11, 3, 5, 21, 1, 1, 1, 1, 0, 100, NULL, 1706745600000, 0, '',
   NULL, NULL, NULL);
)SQL";

// Starts with the server's own records the uploads can match: client 0000100001 with code C-01,
// and unit 00002 named 箱.
class UploadProcessorTest : public PhoneDataTest {
 protected:
  UploadProcessorTest() {
    phone_.AddRecord("AAAAABY", {"0000100001", "C-01", "华东贸易公司", 11});
    phone_.AddRecord("AAAAAFN", {"00002", "", "箱", 2});
  }

  // A fresh upload file as the phone sends it: the template's tables with `rows`.
  std::filesystem::path Upload(const std::string& rows, const std::string& name = "A12345") {
    // The file name is `name` followed by upload_bills.db; overwrite_existing lets a test reuse a
    // name.
    const std::filesystem::path file = folder_.Path() / (name + "upload_bills.db");
    std::filesystem::copy_file(TemplateFile(), file,
                               std::filesystem::copy_options::overwrite_existing);
    ExecSqlite(file, rows);
    // With QUOR_PHONE_UPLOAD_CORPUS set, the small uploads are kept as seeds
    // of the upload check's fuzzer.
    if (const char* corpus = std::getenv("QUOR_PHONE_UPLOAD_CORPUS");
        corpus != nullptr && std::filesystem::file_size(file) <= 64 * 1024) {
      // Seeds are named after the test with a running number from seeds_; files larger than 64 KiB
      // are not kept.
      std::filesystem::copy_file(
          file,
          std::filesystem::path(corpus) /
              (::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("-") +
               std::to_string(++seeds_)),
          std::filesystem::copy_options::overwrite_existing);
    }
    return file;
  }

  // transfer goes straight to ProcessUpload, and the tests show it decides whether stored bills
  // are posted; folder_ is handed over as the folder to work in.
  bool Process(const std::filesystem::path& file, bool transfer,
               const std::string& loginId = "01") {
    mobile::UploadOptions options;
    options.loginId = loginId;
    options.dataBase = test::kAccountSetDatabase;
    return mobile::ProcessUpload(connection_, file, transfer, folder_.Path(), options);
  }

  // The account set as the tests compare it before and after.
  struct Snapshot {
    std::vector<PhoneAccountSet::Record> clients, persons, stores, wares, units;
    std::size_t bills;
    std::size_t marks;
    // Compared whole: every record of each table and the numbers of bills and marks.
    bool operator==(const Snapshot&) const = default;
  };
  // The tables in the order of the fields: clients, persons, stores, wares and units, by their
  // account-set names.
  Snapshot Take() const {
    return {phone_.Records("AAAAABY"), phone_.Records("AAAAADG"), phone_.Records("AAAAAEO"),
            phone_.Records("AAAAAFT"), phone_.Records("AAAAAFN"), phone_.Bills().size(),
            phone_.Marks().size()};
  }

  // Built on the fixture's accountSet_; seeds_ numbers the corpus files.
  test::PhoneAccountSet phone_{accountSet_};
  int seeds_ = 0;
};

TEST_F(UploadProcessorTest, RecordsAndBillsAreStoredOnceEvenWhenTheUploadComesAgain) {
  const std::filesystem::path file = Upload(kPhoneRows);
  ASSERT_TRUE(Process(file, true));

  // The client the server has is not inserted again; the new one is, with the
  // phone's text exactly as written (quotes of both kinds).
  EXPECT_EQ(phone_.Created("AAAAASA"), 1);
  const test::ProcedureCall client = phone_.WriterCalls("AAAAASA").at(0);
  EXPECT_EQ(client["@LongName"], test::Value("O'Brien \"新\""));
  EXPECT_EQ(client["@CodeName"], test::Value("C-09"));
  EXPECT_EQ(client["@IsClient"], test::Value(2));
  EXPECT_EQ(client["@ManageTypes"], test::Value(-1));
  EXPECT_EQ(client["@Address"], test::Value("北京路 1 号"));
  EXPECT_EQ(client["@Memo"], test::Value("手机"));
  // The seeded client is record 0, so the one the upload wrote is record 1.
  const std::string newClient = phone_.Records("AAAAABY").at(1).selfId;
  EXPECT_EQ(phone_.Created("AAAAAST"), 1);
  EXPECT_EQ(phone_.Created("AAAAATH"), 1);
  EXPECT_EQ(phone_.Created("AAAAATN"), 1);
  // Both wares have an empty SelfID, so both are written.
  EXPECT_EQ(phone_.Created("AAAAATP"), 2);
  // A ware made on the phone with a unit made on the phone gets that unit.
  const std::string newUnit = phone_.Records("AAAAAFN").at(1).selfId;
  const std::vector<test::ProcedureCall> wares = phone_.WriterCalls("AAAAATP");
  ASSERT_EQ(wares.size(), 2u);
  // Ware 9401 names unit 9301, made on the phone, and gets the new unit; ware 9402 names 400002,
  // whose SelfID is 00002.
  EXPECT_EQ(wares[0]["@UnitID"], test::Value(newUnit));
  EXPECT_EQ(wares[1]["@UnitID"], test::Value("00002"));
  // One price call per ware, in the order the wares were written; the first carries ware 9401's
  // prices.
  const std::vector<test::ProcedureCall> prices = phone_.WriterCalls("AAAABCT");
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_DOUBLE_EQ(NumberOf(prices[0]["@PrepPrice2"]), 5.5);
  EXPECT_DOUBLE_EQ(NumberOf(prices[0]["@IntoPrice"]), 3.5);
  // A formula or symbol is 0 like every other price value, never NULL or ''.
  EXPECT_EQ(test::TextOf(prices[0]["@prepPrice1Formula"]), "0");
  EXPECT_EQ(test::TextOf(prices[0]["@MemberPrice5Symbol"]), "0");
  EXPECT_DOUBLE_EQ(NumberOf(prices[0]["@ShopPriceAdd"]), 0.0);

  const std::vector<PhoneAccountSet::Bill> bills = phone_.Bills();
  ASSERT_EQ(bills.size(), 2u);
  const PhoneAccountSet::Bill& a = bills[0];
  EXPECT_EQ(a.procedure, "AAAAART");
  EXPECT_EQ(a.call["@number"], test::Value("A"));
  EXPECT_EQ(a.call["@BillType"], test::Value("115"));
  EXPECT_EQ(a.call["@Date"], test::Value("2024-02-01"));
  EXPECT_EQ(a.call["@summary"], test::Value("手机制单"));
  EXPECT_EQ(a.call["@ClientID"], test::Value(newClient));
  EXPECT_DOUBLE_EQ(NumberOf(a.call["@nSumTo"]), 132.0);
  ASSERT_EQ(a.lines.size(), 3u);
  struct Line {
    const char* account;
    const char* client;
    double quantity, price, total, discount;
    const char* orientation;
  };
  const Line expected[] = {
      // unit rate 12: 24 pieces are 2 boxes at 60; discount 0 is 1
      {"0000100001", newClient.c_str(), 2, 60, 120, 1, "1001"},
      // the 80 received, on the cash account
      {"0000100003", newClient.c_str(), 0, 80, 80, 1, "1010"},
      // absolute quantity and total; discount 95 is 0.95; the server's client
      {"0000100001", "0000100001", 3, 4, 12, 0.95, "1001"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const test::ProcedureCall& line = a.lines[i].call;
    EXPECT_EQ(line["@AccountID"], test::Value(expected[i].account));
    EXPECT_EQ(line["@ClientID"], test::Value(expected[i].client));
    EXPECT_DOUBLE_EQ(NumberOf(line["@Quantity"]), expected[i].quantity);
    EXPECT_DOUBLE_EQ(NumberOf(line["@discountprice"]), expected[i].price);
    EXPECT_DOUBLE_EQ(NumberOf(line["@SumTo"]), expected[i].total);
    EXPECT_DOUBLE_EQ(NumberOf(line["@discount"]), expected[i].discount);
    EXPECT_EQ(line["@Orientation"], test::Value(expected[i].orientation));
    EXPECT_EQ(line["@BillID"], test::Value(std::to_string(a.id)));
  }
  // The serial text A1, newline, A2 is split at the newline into two serials.
  EXPECT_EQ(a.serials, (std::vector<std::string>{"A1", "A2"}));
  // The receipt: its number from sRefNo, its memo from sHeaderText, no payment line.
  const PhoneAccountSet::Bill& b = bills[1];
  EXPECT_EQ(b.call["@number"], test::Value("B"));
  EXPECT_EQ(b.call["@BillType"], test::Value("171"));
  EXPECT_EQ(b.call["@Memo"], test::Value("收款"));
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0].call["@AccountID"], test::Value("0000100003"));
  EXPECT_DOUBLE_EQ(NumberOf(b.lines[0].call["@SumTo"]), 80.0);
  EXPECT_TRUE(a.posted);
  EXPECT_TRUE(b.posted);

  // A is finished and posted before B is begun; the branch updates close the upload.
  const std::string idA = std::to_string(a.id);
  const std::string idB = std::to_string(b.id);
  // Bill A has three line events and bill B one, and each bill has two refer events before its
  // post.
  EXPECT_EQ(phone_.Events(),
            (std::vector<std::string>{"master A", "line " + idA, "line " + idA, "line " + idA,
                                      "refer " + idA, "refer " + idA, "post " + idA, "master B",
                                      "line " + idB, "refer " + idB, "refer " + idB, "post " + idB,
                                      "branch AAAAABG", "branch AAAAAAR"}));
  // One mark per stored bill.
  EXPECT_EQ(phone_.Marks().size(), 2u);
  EXPECT_EQ(phone_.Rollbacks(), 0);
  EXPECT_GE(phone_.Commits(), 1);
  // The upload is only read: the file is as the phone sent it.
  EXPECT_EQ(ReadSqlite(file, "SELECT count(*), count(ClientID) FROM AZ_BillDetailAll"),
            (Table{{"5", "0"}}));

  // The phone missed the answer and sends the same file again.
  const Snapshot before = Take();
  const std::size_t events = phone_.Events().size();
  // A new file name with the same rows, as a phone's resend produces.
  ASSERT_TRUE(Process(Upload(kPhoneRows, "A54321"), true));
  EXPECT_EQ(Take(), before);
  const std::vector<std::string> after = phone_.Events();
  // Only the two branch updates run again; no record, bill or mark is written.
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(events), after.end()),
            (std::vector<std::string>{"branch AAAAABG", "branch AAAAAAR"}));
}

TEST_F(UploadProcessorTest, TheLinesNameTheServerIdsOfTheRecordsMadeOnThePhone) {
  ASSERT_TRUE(Process(Upload(kPhoneRows), false));
  const std::string client = phone_.Records("AAAAABY").at(1).selfId;
  const std::string person = phone_.Records("AAAAADG").at(0).selfId;
  const std::string store = phone_.Records("AAAAAEO").at(0).selfId;
  const std::string ware = phone_.Records("AAAAAFT").at(0).selfId;
  const std::string otherWare = phone_.Records("AAAAAFT").at(1).selfId;
  const std::vector<PhoneAccountSet::Bill> bills = phone_.Bills();
  ASSERT_EQ(bills.size(), 2u);
  ASSERT_EQ(bills[0].lines.size(), 3u);
  const struct {
    std::size_t line;
    std::string client, person, store, ware;
  } expected[] = {{0, client, person, store, ware}, {2, "0000100001", person, store, otherWare}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.line);
    const test::ProcedureCall& line = bills[0].lines[e.line].call;
    EXPECT_EQ(line["@ClientID"], test::Value(e.client));
    EXPECT_EQ(line["@PersonID"], test::Value(e.person));
    EXPECT_EQ(line["@StockID"], test::Value(e.store));
    EXPECT_EQ(line["@WareID"], test::Value(e.ware));
  }
  // Not a transfer: nothing posted.
  for (const PhoneAccountSet::Bill& bill : bills) EXPECT_FALSE(bill.posted);
}

// Every parameter of a call: the named ones with their values, every other one
// sent as the blank of its type (empty text or 0), never as NULL.
void ExpectValues(const test::ProcedureCall& call,
                  const std::map<std::string, std::string>& named) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < call.names.size(); ++i) {
    std::string name = call.names[i];
    // Parameter names are lower-cased before the lookup, so the keys of `named` must be lower
    // case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(call.procedure + " " + call.names[i]);
    const test::Value& value = call.values[i];
    const auto expected = named.find(name);
    if (expected == named.end()) {
      if (!call.sent[i]) continue;  // the procedure's own default
      // An unnamed parameter that was sent must be empty text or a number equal to 0; NULL fails
      // at once.
      ASSERT_FALSE(value.IsNull());
      const std::string text = test::TextOf(value);
      EXPECT_TRUE(text.empty() || NumberOf(value) == 0.0) << text;
      continue;
    }
    seen.insert(name);
    ASSERT_TRUE(call.sent[i]);
    char* end = nullptr;
    // An expected value that parses whole as a number is compared numerically, so "132" equals
    // 132.0 and a code of digits such as "00001" is checked only as the number 1; an empty
    // expected value is compared as text.
    const double number = std::strtod(expected->second.c_str(), &end);
    if (!expected->second.empty() && *end == '\0') {
      EXPECT_DOUBLE_EQ(NumberOf(value), number);
    } else {
      EXPECT_EQ(test::TextOf(value), expected->second);
    }
  }
  // Each named value must match some parameter; a name no parameter has leaves seen short.
  EXPECT_EQ(seen.size(), named.size()) << "every named value is a parameter of " << call.procedure;
}

TEST_F(UploadProcessorTest, ABillHeaderAndAPaymentLineCarryExactlyTheirValues) {
  ASSERT_TRUE(Process(Upload(kPhoneRows), false));
  const std::string client = phone_.Records("AAAAABY").at(1).selfId;
  const std::string person = phone_.Records("AAAAADG").at(0).selfId;
  const std::string store = phone_.Records("AAAAAEO").at(0).selfId;
  const std::vector<PhoneAccountSet::Bill> bills = phone_.Bills();
  ASSERT_EQ(bills.size(), 2u);
  const PhoneAccountSet::Bill& a = bills[0];
  // The person also appears as the auditing man, and the header total 132 is the sum traced in the
  // first test.
  ExpectValues(a.call, {{"@operatorid", "00000"}, {"@companyid", "00001"},  {"@date", "2024-02-01"},
                        {"@number", "A"},         {"@backbillid", "0"},     {"@billtype", "115"},
                        {"@summary", "手机制单"}, {"@memo", "手机单"},      {"@clientid", client},
                        {"@personid", person},    {"@stockid", store},      {"@stockid2", ""},
                        {"@period", "1"},         {"@auditingman", person}, {"@draft", "1"},
                        {"@abolish", "F"},        {"@nbillmode", "0"},      {"@nsumto", "132"},
                        {"@defdiscount", "1"},    {"@isretailbill", "0"},   {"@normalchange", "0"},
                        {"@vipcardid", "0"},      {"@servecount", "0"},     {"@servedone", "0"},
                        {"@ismobilebill", "0"},   {"@ispreparebill", "0"}});
  ASSERT_EQ(a.lines.size(), 3u);
  // The payment line: the 80 received on account 0000100003 with orientation 1010, quantity 0 and
  // discount 1.
  ExpectValues(
      a.lines[1].call,
      {{"@operatorid", "00000"},     {"@companyid", "00001"}, {"@billid", std::to_string(a.id)},
       {"@accountid", "0000100003"}, {"@clientid", client},   {"@personid", person},
       {"@stockid", store},          {"@quantity", "0"},      {"@discount", "1"},
       {"@discountprice", "80"},     {"@sumto", "80"},        {"@date", "2024-02-01"},
       {"@orientation", "1010"},     {"@period", "1"},        {"@taxsumto", "80"},
       {"@discountsumto", "80"},     {"@billtype", "115"},    {"@unitrate", "1"},
       {"@ticketquantity", "2"},     {"@ticketsumto", "80"},  {"@eligibleprove", "1"}});
  // The goods line names no second store: the phone never sends one.
  EXPECT_EQ(test::TextOf(a.lines[0].call["@StockID2"]), "");
  EXPECT_FALSE(a.lines[0].call["@StockID2"].IsNull());
}

TEST_F(UploadProcessorTest, AFailureAnywhereLeavesTheAccountSetAsItWas) {
  struct Case {
    const char* procedure;
    int nth;
    std::int32_t status;
    bool writesBefore;  // something was written before the refusal
    const char* what;
  };
  // Each case arms FailCall so that the nth call to one procedure returns the status; the last
  // case shows that a line answered with 0 also counts as refused.
  const Case cases[] = {
      {"AAAAASA", 1, -3, false, "client writer refuses"},
      {"AAAABCT", 2, -2, true, "price update of the second ware refuses"},
      {"AAAAART", 2, -1, true, "second bill header refused"},
      {"AAAAARQ", 3, -7, true, "third line of the first bill refused"},
      {"AAAAARQ", 1, 0, true, "a line refused with the id 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The snapshot and the rollback count are read afresh for each case, since the account set
    // keeps what earlier passes left.
    const Snapshot before = Take();
    const int rollbacks = phone_.Rollbacks();
    phone_.FailCall(c.procedure, c.nth, c.status);
    // Only this pass's requests are searched for transaction endings.
    server_.ClearRequests();
    const std::filesystem::path file = Upload(kPhoneRows);
    EXPECT_FALSE(Process(file, true));
    EXPECT_EQ(Take(), before);
    // A rollback is counted only when something had been written before the refusal.
    EXPECT_EQ(phone_.Rollbacks(), rollbacks + (c.writesBefore ? 1 : 0));
    std::vector<std::string> endings;
    for (const test::Request& request : server_.Requests()) {
      if (request.kind == test::RequestKind::Transaction && request.text != "BEGIN TRAN") {
        endings.push_back(request.text);
      }
    }
    // The first ending after BEGIN TRAN is a rollback, and no commit appears anywhere in the pass.
    ASSERT_FALSE(endings.empty());
    EXPECT_EQ(endings.front(), "ROLLBACK TRAN");
    EXPECT_EQ(std::count(endings.begin(), endings.end(), "COMMIT TRAN"), 0);
    // The uploaded file is as the phone sent it.
    EXPECT_EQ(ReadSqlite(file, "SELECT count(*), count(ClientID) FROM AZ_BillDetailAll"),
              (Table{{"5", "0"}}));
  }
  // Once nothing fails, the same upload is stored whole.
  EXPECT_TRUE(Process(Upload(kPhoneRows), true));
  EXPECT_EQ(phone_.Bills().size(), 2u);
}

TEST_F(UploadProcessorTest, AWriterThatSucceedsWithAPositiveStatusStoresTheRecord) {
  // The client writer answers with status 1; a positive status is taken as success, not as a
  // refusal.
  phone_.AnswerSuccessWith("AAAAASA", 1);
  ASSERT_TRUE(Process(Upload(kPhoneRows), false));
  EXPECT_EQ(phone_.Created("AAAAASA"), 1);
  const std::string client = phone_.Records("AAAAABY").at(1).selfId;
  EXPECT_EQ(phone_.Bills().at(0).lines.at(0).call["@ClientID"], test::Value(client));
}

// Three bills posted in turn, the second refused by the account set: all three
// are stored, the second stays unposted, and the upload is a success.
TEST_F(UploadProcessorTest, APostingRefusalLeavesThatBillStoredAndUnposted) {
  const std::filesystem::path file = Upload(R"SQL(
INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber, StockID, WareID, nWareQty, fUnitRate,
    fPrice, fTotal, fDiscount, nDateTime) VALUES
  (1, 115, 'A', 'S1', 'W1', 1, 1, 2, 2, 100, 0),
  (2, 115, 'B', 'S1', 'W2', 5, 1, 2, 10, 100, 0),
  (3, 112, 'C', 'S1', 'W3', 1, 1, 9, 9, 100, 0);
)SQL");
  // The second call to AAAABBL returns -1090, refusing the posting of bill B only.
  phone_.FailCall("AAAABBL", 2, -1090);
  ASSERT_TRUE(Process(file, true));
  const std::vector<PhoneAccountSet::Bill> bills = phone_.Bills();
  ASSERT_EQ(bills.size(), 3u);
  EXPECT_TRUE(bills[0].posted);
  EXPECT_FALSE(bills[1].posted);
  EXPECT_TRUE(bills[2].posted);
  for (const PhoneAccountSet::Bill& bill : bills) EXPECT_EQ(bill.lines.size(), 1u);
  EXPECT_EQ(phone_.Rollbacks(), 0);
  // A bill whose posting was refused is still marked, so three marks.
  EXPECT_EQ(phone_.Marks().size(), 3u);
  // Sent again, nothing is stored twice, the refused bill included.
  ASSERT_TRUE(Process(Upload(R"SQL(
INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber, StockID, WareID, nWareQty, fUnitRate,
    fPrice, fTotal, fDiscount, nDateTime) VALUES
  (1, 115, 'A', 'S1', 'W1', 1, 1, 2, 2, 100, 0),
  (2, 115, 'B', 'S1', 'W2', 5, 1, 2, 10, 100, 0),
  (3, 112, 'C', 'S1', 'W3', 1, 1, 9, 9, 100, 0);
)SQL",
                             "A2"),
                      true));
  // The resend under the name A2 finds all three marks and stores no bill.
  EXPECT_EQ(phone_.Bills().size(), 3u);
}

TEST_F(UploadProcessorTest, TheSameBillFromTwoPhonesIsStoredForEach) {
  const char* rows = R"SQL(
INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber, StockID, WareID, nWareQty, fUnitRate,
    fPrice, fTotal, fDiscount, nDateTime) VALUES (1, 115, 'A', 'S1', 'W1', 1, 1, 2, 2, 100, 0);
)SQL";
  // Marks are kept per database and login, so login 02 stores its own copy of the same bill.
  ASSERT_TRUE(Process(Upload(rows, "A1"), false, "01"));
  ASSERT_TRUE(Process(Upload(rows, "A2"), false, "02"));
  EXPECT_EQ(phone_.Bills().size(), 2u) << "two phones, two sales";
  ASSERT_TRUE(Process(Upload(rows, "A3"), false, "02"));
  EXPECT_EQ(phone_.Bills().size(), 2u) << "the second phone sending again stores nothing";
  const std::map<std::string, std::int32_t> marks = phone_.Marks();
  ASSERT_EQ(marks.size(), 2u);
  // std::map keeps the marks sorted by key, so the first key is login 01's and the last is login
  // 02's.
  EXPECT_TRUE(marks.begin()->first.starts_with(std::string(test::kAccountSetDatabase) + "|01|"));
  EXPECT_TRUE(marks.rbegin()->first.starts_with(std::string(test::kAccountSetDatabase) + "|02|"));
}

TEST_F(UploadProcessorTest, ALineOfTypeZeroOrATransferWithoutPartnerStoresNothing) {
  // Either set of rows fails the whole upload, a line of type 0 beside a sale or a 1361 row
  // without a 136 row, so even the valid bill A is not stored.
  const char* cases[] = {
      "INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber) VALUES (1, 115, 'A'), (2, 0, "
      "'B');",
      "INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber, StockID) VALUES (1, 115, 'A', "
      "NULL), (2, 1361, 'C', 'S1');",
  };
  for (const char* rows : cases) {
    SCOPED_TRACE(rows);
    EXPECT_FALSE(Process(Upload(rows), false));
    EXPECT_TRUE(phone_.Bills().empty());
  }
}

TEST_F(UploadProcessorTest, TransfersAssembliesAndStoreOrdersTakeTheirSpecialValues) {
  // The six rows make four bills: C from a 1361 row and a 136 row, D from 1351 and 135 rows, E
  // from a 4011 row and F from a 300 row.
  const std::filesystem::path file = Upload(R"SQL(
INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber, StockID, WareID, nWareQty, fUnitRate,
    fPrice, fTotal, fDiscount, nDateTime) VALUES
  (1, 1361, 'C', 'S1', NULL, 0, 1, 0, 0, 100, 0),
  (2, 136, 'C', 'S2', 'W1', 5, 1, 2, 10, 100, 0),
  (3, 1351, 'D', 'S3', 'W2', 1, 1, 9, 9, 100, 0),
  (4, 135, 'D', 'S4', 'W3', 2, 1, 4, 8, 100, 0),
  (5, 4011, 'E', 'S5', 'W4', 1, 1, 1, 1, 100, 0),
  (6, 300, 'F', 'S6', 'W5', -4, 2, 3, 12, 100, 0);
)SQL");
  ASSERT_TRUE(Process(file, false));
  const std::vector<PhoneAccountSet::Bill> bills = phone_.Bills();
  ASSERT_EQ(bills.size(), 4u);
  struct Expected {
    const char* number;
    const char* procedure;
    const char* type;
    const char* draft;
    const char* mode;
    std::vector<std::vector<std::string>> lines;  // procedure, store, second store, orientation
  };
  // C is stored as type 136 with the 136 row's store S2 and the 1361 row's S1 as its second store;
  // D's two lines keep their stores with orientations 1001 and 1002; E becomes type 135 with mode
  // 401; F uses another pair of procedures, is no draft and has no second store.
  const Expected expected[] = {
      {"C", "AAAAART", "136", "1", "0", {{"AAAAARQ", "S2", "S1", "1001"}}},
      {"D",
       "AAAAART",
       "135",
       "1",
       "0",
       {{"AAAAARQ", "S3", "S3", "1001"}, {"AAAAARQ", "S4", "S4", "1002"}}},
      {"E", "AAAAART", "135", "1", "401", {{"AAAAARQ", "S5", "S5", "1002"}}},
      {"F", "AAAAARU", "300", "0", "0", {{"AAAAARR", "S6", "", "1001"}}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].number);
    const PhoneAccountSet::Bill& bill = bills[i];
    EXPECT_EQ(bill.call["@number"], test::Value(expected[i].number));
    EXPECT_EQ(bill.procedure, expected[i].procedure);
    EXPECT_EQ(bill.call["@BillType"], test::Value(expected[i].type));
    EXPECT_EQ(bill.call["@draft"], test::Value(expected[i].draft));
    EXPECT_EQ(bill.call["@nBillMode"], test::Value(expected[i].mode));
    // The bill's second store is compared with the value expected for its first line.
    EXPECT_EQ(bill.call["@StockID2"], test::Value(expected[i].lines[0][2]));
    ASSERT_EQ(bill.lines.size(), expected[i].lines.size());
    for (std::size_t j = 0; j < bill.lines.size(); ++j) {
      const test::ProcedureCall& line = bill.lines[j].call;
      EXPECT_EQ(bill.lines[j].procedure, expected[i].lines[j][0]);
      EXPECT_EQ(line["@StockID"], test::Value(expected[i].lines[j][1]));
      // The phone never sends a line's second store; the bill carries it.
      EXPECT_EQ(line["@StockID2"], test::Value(""));
      EXPECT_EQ(line["@Orientation"], test::Value(expected[i].lines[j][3]));
    }
  }
  // A store order keeps the quantity as written: no absolute value, no unit rate.
  EXPECT_DOUBLE_EQ(NumberOf(bills[3].lines[0].call["@Quantity"]), -4.0);
  // The price 6 is the row's price 3 times its unit rate 2, while the quantity -4 is left as
  // written.
  EXPECT_DOUBLE_EQ(NumberOf(bills[3].lines[0].call["@price"]), 6.0);
  // Bill C's single line takes the ware W1 from its 136 row, the 1361 row having none.
  EXPECT_EQ(bills[0].lines[0].call["@WareID"], test::Value("W1"));
}

TEST_F(UploadProcessorTest, AnEmptyBillTableIsASuccessThatStillSetsTheBranches) {
  // SELECT 1 leaves the template's tables empty.
  ASSERT_TRUE(Process(Upload("SELECT 1;"), true));
  EXPECT_TRUE(phone_.Bills().empty());
  EXPECT_EQ(phone_.Events(), (std::vector<std::string>{"branch AAAAABG", "branch AAAAAAR"}));
}

TEST_F(UploadProcessorTest, AFileThatIsNoUploadStoresNothing) {
  // Six files that are no upload: text, an empty file, a SQLite header followed by junk, a file
  // without AZ_WareInfo, a bill table lacking most columns, and a path with no file.
  const std::filesystem::path notSqlite = folder_.Path() / "text.db";
  std::ofstream(notSqlite) << "<UploadBills>\r\nthis is no database\r\n";
  const std::filesystem::path empty = folder_.Path() / "empty.db";
  std::ofstream{empty};
  const std::filesystem::path damaged = folder_.Path() / "damaged.db";
  {
    std::ofstream out(damaged, std::ios::binary);
    out.write("SQLite format 3\0", 16);
    out << std::string(4000, '\x7f');
  }
  const std::filesystem::path noTable = Upload("DROP TABLE AZ_WareInfo;", "A1");
  const std::filesystem::path noColumn = Upload(
      "DROP TABLE AZ_BillDetailAll; CREATE TABLE AZ_BillDetailAll (_ID INTEGER, nBillType "
      "INTEGER, sBillNumber TEXT); INSERT INTO AZ_BillDetailAll VALUES (1, 115, 'A');",
      "A2");
  const std::filesystem::path cases[] = {notSqlite, empty,    damaged,
                                         noTable,   noColumn, folder_.Path() / "missing.db"};
  for (const std::filesystem::path& file : cases) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_FALSE(Process(file, true));
  }
  // WorkRequests is empty: the account set was asked nothing for any of them.
  EXPECT_TRUE(WorkRequests().empty());
  // The file lacking columns still holds its one row, as the processing only reads an upload.
  EXPECT_EQ(ReadSqlite(noColumn, "SELECT count(*) FROM AZ_BillDetailAll"), (Table{{"1"}}));
}

// Files an unauthenticated phone could send to make the server work without
// end or hold every line: each is refused whole before the account set is
// asked anything, and the processing comes back.
TEST_F(UploadProcessorTest, HostileUploadsAreRefusedBeforeAnythingIsStored) {
  // A recursive query with no end, from which the views and rows below are built.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  // Every column of a bill line, filled from the endless query, so the view looks like a complete
  // bill table.
  const std::string lineColumns =
      "SELECT x AS _ID, 0 AS BillID, 'N' AS IsDownData, 0 AS nDeletionFlag, 115 AS nBillType, "
      "'' AS StockID, 0 AS nStockID, 0 AS nStockDirection, 0 AS nDateTime, '' AS ClientID, 0 AS "
      "nClientID, '' AS PersonID, 0 AS nPersonID, '' AS WareID, 0 AS nWareID, 0 AS nWareUnit, 0 "
      "AS UnitNo, '' AS UnitID, 1 AS fUnitRate, 1 AS nWareQty, 1 AS fPrice, 1 AS fTotal, 0 AS "
      "fReceived, 100 AS fDiscount, x AS sBillNumber, '' AS sMemo, '' AS sSerialNo, '' AS sRefNo, "
      "'' AS sHeaderText FROM c";
  struct Case {
    const char* what;
    std::string rows;
  };
  const Case cases[] = {
      {"the bill table is a view over an endless query",
       "DROP TABLE AZ_BillDetailAll; CREATE VIEW AZ_BillDetailAll AS " + endless + lineColumns +
           ";"},
      {"a trigger beside the tables",
       "CREATE TABLE Kept (a); CREATE TRIGGER KeepLines BEFORE DELETE ON AZ_BillDetailAll BEGIN "
       "INSERT INTO Kept VALUES (old._ID); END;"},
      {"an endless query in a view nobody names",
       "CREATE VIEW Spin AS " + endless + "SELECT x FROM c;"},
      {"a column computed by the file",
       "DROP TABLE AZ_StockInfo; CREATE TABLE AZ_StockInfo (_ID INTEGER, SelfID TEXT, sStockCode "
       "TEXT, sStockName TEXT, sBopomofo TEXT, sDescription TEXT AS (printf('%.*c', 900000, "
       "'x')));"},
      {"a million bill lines", "INSERT INTO AZ_BillDetailAll (_ID, nBillType, sBillNumber) " +
                                   endless + "SELECT x, 115, 'A' FROM c LIMIT 1000000;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only this pass's requests count.
    server_.ClearRequests();
    // Process must return at all, and with false; a case that kept the processing running would
    // stall the test here.
    EXPECT_FALSE(Process(Upload(c.rows), true));
    EXPECT_TRUE(WorkRequests().empty());
    EXPECT_TRUE(phone_.Bills().empty());
  }
}

}  // namespace
}  // namespace quor::testing
