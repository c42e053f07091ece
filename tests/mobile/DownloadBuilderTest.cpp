// The phone's download file built from the account set on the SQL Server
// stand-in and read back with SQLite, table by table: the basic data of one
// person, the rights of every person, the bill lines of a date range, texts
// with quotes and Chinese, NULLs; phone text refused before any statement; a
// failing copy leaving no file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "PhoneDataFixture.h"
#include "mobile/DownloadBuilder.h"

namespace quor::testing {
namespace {

using test::Col;
using test::Decimal;
using test::Reply;
using test::ResultSet;
using test::SqlType;
using test::Value;

Reply Rows(std::vector<test::Column> columns, std::vector<std::vector<Value>> rows) {
  Reply reply;
  reply.resultSets.push_back(ResultSet{std::move(columns), std::move(rows)});
  return reply;
}

Cell T(const char* text) {
  return Cell(text);
}
const Cell kNull;

class DownloadBuilderTest : public PhoneDataTest {
 protected:
  void Answer(const std::string& pattern, Reply reply) {
    server_.OnStatementMatching(std::regex(pattern), std::move(reply));
  }

  void Build(const mobile::DownloadRequest& request) {
    mobile::BuildDownloadFile(connection_, request, TemplateFile(), target_);
  }

  Table Read(const std::string& sql) const { return ReadSqlite(target_, sql); }

  // A person who sees part of the account set: person 12 is "00002" of no
  // company (so the company "00001").
  void ScriptBasicData() {
    // Only this exact text gets the reply; the person index 12 turns into the id "00002" with an
    // empty company id, and the later statements are matched against those two values.
    server_.OnStatement(
        "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 12",
        Rows({Col("SelfID", SqlType::VarChar, 25), Col("CompanyID", SqlType::VarChar, 25)},
             {{"00002", ""}}));
    // The NULL phone and the password holding a double quote are later read back as '' and as
    // pw”1.
    Answer(
        R"(SELECT A\.IndexID AS _ID, A\.SelfID, A\.CodeName As sPersonCode.* FROM AAAAAND\('00002'\) A .*)",
        Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25),
              Col("sPersonCode", SqlType::VarChar, 26), Col("sPersonName", SqlType::NVarChar, 66),
              Col("sPersonPhone", SqlType::VarChar, 50), Col("nCompanyID", SqlType::Int),
              Col("nDeletionFlag", SqlType::Int), Col("sPersonPass", SqlType::VarChar, 50)},
             {{3, "00002", "P-02", "王小明", nullptr, 1, 170002, "pw\"1"}}));
    // The NULL opening amount must stay NULL in SQLite, while 1234.5600, -3.2500 and 0.0000 come
    // back as 1234.56, -3.25 and 0.0.
    Answer(
        R"(.* FROM AAAAAMR\('00002'\) A LEFT JOIN AAAAABW B ON A\.SelfID = B\.ClientID And B\.CompanyID='00001' .*)",
        Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25),
              Col("sClientCode", SqlType::VarChar, 26), Col("sClientName", SqlType::NVarChar, 66),
              Col("bIsVendor", SqlType::VarChar, 1), Col("bIsCustomer", SqlType::VarChar, 1),
              Col("InitReceiveTotal", SqlType::Money, 0, 19, 4),
              Col("ReceiveTotal", SqlType::Money, 0, 19, 4)},
             {{11, "0000100001", "C-01", "华东\"贸易\"公司", "N", "Y", nullptr,
               Decimal{"1234.5600"}},
              {12, "0000100002", "C-02", "O'Brien", "Y", "Y", Decimal{"-3.2500"},
               Decimal{"0.0000"}}}));
    Answer(R"(.* FROM AAAAANN\('00002'\) WHERE SelfID <> '00000' .*)",
           Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25),
                 Col("sStockName", SqlType::NVarChar, 66)},
                {{5, "00001", "主仓库"}}));
    // The server's reply already carries _ID with 120000 added (7 plus 120000 gives 120007), and
    // the pattern escapes the plus sign so that it matches literally.
    Answer(R"(SELECT IndexID \+ 120000 AS _ID, 102 AS nFieldType.* FROM AAAAANV\('00002'\) .*)",
           Rows({Col("_ID", SqlType::Int), Col("nFieldType", SqlType::Int),
                 Col("SelfID", SqlType::VarChar, 25), Col("sFieldName", SqlType::NVarChar, 66),
                 Col("sMemo", SqlType::VarChar, 20)},
                {{120007, 102, "00003", "饮料", "商品分类"}}));
    // Unit rows come back with _ID 400002 and no memo, so their sMemo and sIsActive read back as
    // NULL in AZ_OtherInfo.
    Answer(R"(SELECT \(IndexID \+ 400000\) AS _ID, 101 AS nFieldType.*)",
           Rows({Col("_ID", SqlType::Int), Col("nFieldType", SqlType::Int),
                 Col("SelfID", SqlType::VarChar, 25), Col("sFieldName", SqlType::NVarChar, 66)},
                {{400002, 101, "00002", "箱"}}));
    // Both rows belong to ware 21, and each has a NULL lowest price, which must stay NULL in the
    // file.
    Answer(
        R"(SELECT A\.IndexID \+ 100000 AS _ID.* INNER JOIN AAAAANV\('00002'\) A ON A\.SelfID = B\.WareID)",
        Rows({Col("_ID", SqlType::Int), Col("nWareID", SqlType::Int),
              Col("fUnitRate", SqlType::Float), Col("fSalePrice", SqlType::Money, 0, 19, 4),
              Col("fMinPrice", SqlType::Money, 0, 19, 4)},
             {{100021, 21, 1.0, Decimal{"12.5000"}, nullptr},
              {200003, 21, 12.0, Decimal{"150.0000"}, nullptr}}));
    // Ware 21 has a NULL bar code, which becomes '', and a NULL buy price, which stays NULL; the
    // bit values true and false are stored as 1 and 0.
    Answer(
        R"(SELECT A\.IndexID AS _ID, A\.SelfID, A\.LongName AS sWareName.*CompanyID='00001' GROUP BY WareID.*)",
        Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25),
              Col("sWareName", SqlType::NVarChar, 66), Col("sBarCode", SqlType::VarChar, 30),
              Col("fBuyPrice", SqlType::Float), Col("nStockQty", SqlType::Float),
              Col("nStrictSerial", SqlType::Bit)},
             {{21, "0000100001", "乌龙茶 \"500ml\"", nullptr, nullptr, 40.0, true},
              {22, "0000100002", "Green tea", "6901234", 2.75, 0.0, false}}));
    // One stock row for stock 5 and ware 21, flagged "Y".
    Answer(
        R"(SELECT 'Y' AS IsDownData, G\.IndexID AS _ID.*G\.CompanyID='00001' INNER JOIN AAAAANV\('00002'\) W .*)",
        Rows({Col("IsDownData", SqlType::VarChar, 1), Col("_ID", SqlType::Int),
              Col("nStockID", SqlType::Int), Col("nWareID", SqlType::Int),
              Col("nQuantity", SqlType::Float), Col("fCostPrice", SqlType::Money, 0, 19, 4)},
             {{"Y", 77, 5, 21, 40.0, Decimal{"3.2500"}}}));
    // Only CO_LongName and CO_Telephone show up in AZ_OtherInfo, as rows 2 and 3; row 4 is still
    // expected with an empty value, although no pair for it is scripted here.
    server_.OnStatement("SELECT * FROM AAAAAFH", Rows({Col("SubName", SqlType::VarChar, 30),
                                                       Col("SubValue", SqlType::NVarChar, 200)},
                                                      {{"CO_Version", "9.33"},
                                                       {"CO_LongName", "快乐\"小店'"},
                                                       {"CO_Telephone", "010-1234"}}));
  }

  // Bill 25 has two goods lines (line 2 arrives first), bill 26 one, bill 27
  // is a receipt; no store orders.
  void ScriptBills(const std::string& begin, const std::string& end) {
    // The dates are pasted into the pattern without escaping, so this only works for inputs made
    // of digits and hyphens, such as "2024-01-01".
    const std::string range = ".*M\\.IsMobileBill = 0 And D\\.\\[DATE\\] >= '" + begin +
                              "' AND D\\.\\[DATE\\] <= '" + end + "'";
    // Column list shared by the goods-line reply; _ID is a BigInt because a bill id times
    // 100000000 goes past the int range.
    const std::vector<test::Column> goods = {Col("_ID", SqlType::BigInt),
                                             Col("BillID", SqlType::Int),
                                             Col("IsDownData", SqlType::VarChar, 1),
                                             Col("nBillType", SqlType::Int),
                                             Col("nDateTime", SqlType::Numeric, 0, 38, 0),
                                             Col("fPrice", SqlType::Money, 0, 19, 4),
                                             Col("sBillNumber", SqlType::VarChar, 30),
                                             Col("fDiscount", SqlType::Float),
                                             Col("fReceived", SqlType::Money, 0, 19, 4),
                                             Col("sMemo", SqlType::NText)};
    Answer(
        R"(SELECT CAST\(D\.BillID AS bigint\)\*100000000\+D\.BillDetailID AS _ID.*FROM AAAACAX D)" +
            range,
        Rows(goods, {{2500000002LL, 25, "Y", 115, Decimal{"1706745600000"}, nullptr, "XS-25", 100.0,
                      Decimal{"50.0000"}, "第二行"},
                     {2500000001LL, 25, "Y", 115, Decimal{"1706745600000"}, Decimal{"5.0000"},
                      "XS-25", 95.0, Decimal{"50.0000"}, nullptr},
                     {2600000001LL, 26, "Y", 1361, Decimal{"1706832000000"}, Decimal{"2.5000"},
                      "DB-26", 100.0, Decimal{"30.0000"}, "调拨"}}));
    // The receipt's _ID is 27*200000000+1 = 5400000001; it keeps its own 80.0000 received amount
    // and an empty direction.
    Answer(
        R"(SELECT CAST\(D\.BillID AS bigint\)\*200000000\+D\.BillDetailID AS _ID.*FROM AAAAAAN D)" +
            range,
        Rows({Col("_ID", SqlType::BigInt), Col("BillID", SqlType::Int),
              Col("nBillType", SqlType::Int), Col("nStockDirection", SqlType::VarChar, 1),
              Col("fReceived", SqlType::Money, 0, 19, 4), Col("sRefNo", SqlType::VarChar, 30)},
             {{5400000001LL, 27, 171, "", Decimal{"80.0000"}, "SK-27"}}));
    // The third bill statement is still answered, with zero rows, so that the build can go past
    // it.
    Answer(
        R"(SELECT CAST\(D\.BillID AS bigint\)\*300000000\+D\.BillDetailID AS _ID.*FROM AAAAAAX D)" +
            range,
        Rows({Col("_ID", SqlType::BigInt), Col("BillID", SqlType::Int)}, {}));
  }

  // The download file lives in the fixture's folder; a sibling with ".building" appended is
  // checked after builds.
  std::filesystem::path target_ = folder_.Path() / "5120down_bills.db";
};

// Person 12 over the first quarter of 2024 exercises every basic-data table and all three bill
// statements.
TEST_F(DownloadBuilderTest, BasicDataOfAPersonAndTheBillLinesOfTheRange) {
  ScriptBasicData();
  ScriptBills("2024-01-01", "2024-03-31");
  Build({"12", "2024-01-01", "2024-03-31"});

  // Texts in UTF-8 with ” for ", a NULL text as '' (a NULL number stays NULL), money exact,
  // whole numbers as integers.
  EXPECT_EQ(Read("SELECT _ID, SelfID, sPersonName, sPersonPhone, nDeletionFlag, sPersonPass FROM "
                 "AZ_PersonInfo"),
            (Table{{T("3"), T("00002"), T("王小明"), T(""), T("170002"), T("pw”1")}}));
  // Single and double quotes are treated differently: O'Brien keeps its apostrophe, while the
  // double quotes in the client name become ”.
  EXPECT_EQ(Read("SELECT _ID, sClientName, bIsVendor, InitReceiveTotal, ReceiveTotal FROM "
                 "AZ_ClientInfo ORDER BY _ID"),
            (Table{{T("11"), T("华东”贸易”公司"), T("N"), kNull, T("1234.56")},
                   {T("12"), T("O'Brien"), T("Y"), T("-3.25"), T("0.0")}}));
  EXPECT_EQ(Read("SELECT _ID, SelfID, sStockName FROM AZ_StockInfo"),
            (Table{{T("5"), T("00001"), T("主仓库")}}));
  // REAL columns read back with a decimal point even for whole values, as in 1.0 and 12.0.
  EXPECT_EQ(Read("SELECT _ID, nWareID, fUnitRate, fSalePrice, fMinPrice FROM AZ_WareMultiUnit "
                 "ORDER BY _ID"),
            (Table{{T("100021"), T("21"), T("1.0"), T("12.5"), kNull},
                   {T("200003"), T("21"), T("12.0"), T("150.0"), kNull}}));
  // A NULL text gives '' but a NULL float stays NULL, all within the same row.
  EXPECT_EQ(Read("SELECT _ID, sWareName, sBarCode, fBuyPrice, nStockQty, nStrictSerial FROM "
                 "AZ_WareInfo ORDER BY _ID"),
            (Table{{T("21"), T("乌龙茶 ”500ml”"), T(""), kNull, T("40.0"), T("1")},
                   {T("22"), T("Green tea"), T("6901234"), T("2.75"), T("0.0"), T("0")}}));
  EXPECT_EQ(Read("SELECT IsDownData, _ID, nStockID, nWareID, nQuantity, fCostPrice FROM "
                 "AZ_StockWare"),
            (Table{{T("Y"), T("77"), T("5"), T("21"), T("40.0"), T("3.25")}}));
  // Classes, units, then the company rows, whose texts are stored exactly as
  // the account set holds them (a quote of either kind included).
  EXPECT_EQ(
      Read("SELECT _ID, nFieldType, SelfID, sFieldName, sFieldValue, sMemo, sIsActive FROM "
           "AZ_OtherInfo ORDER BY _ID"),
      (Table{{T("2"), T("1001"), kNull, T("公司名称"), T("快乐\"小店'"), T("公司名称"), T("Y")},
             {T("3"), T("1002"), kNull, T("公司电话"), T("010-1234"), T("公司电话"), T("Y")},
             {T("4"), T("1003"), kNull, T("公司地址"), T(""), T("公司地址"), T("Y")},
             {T("120007"), T("102"), T("00003"), T("饮料"), kNull, T("商品分类"), kNull},
             {T("400002"), T("101"), T("00002"), T("箱"), kNull, kNull, kNull}}));

  // Line ids past int's range; the received amount once per bill, on its
  // first line; a receipt keeps its own; a NULL price stays NULL and the
  // rows after it are there.
  EXPECT_EQ(Read("SELECT _ID, BillID, nBillType, nDateTime, fPrice, sBillNumber, fDiscount, "
                 "fReceived, sMemo FROM AZ_BillDetailAll WHERE nBillType <> 171 ORDER BY _ID"),
            (Table{{T("2500000001"), T("25"), T("115"), T("1706745600000"), T("5.0"), T("XS-25"),
                    T("95.0"), T("50.0"), T("")},
                   {T("2500000002"), T("25"), T("115"), T("1706745600000"), kNull, T("XS-25"),
                    T("100.0"), T("0.0"), T("第二行")},
                   {T("2600000001"), T("26"), T("1361"), T("1706832000000"), T("2.5"), T("DB-26"),
                    T("100.0"), T("30.0"), T("调拨")}}));
  // The receipt line from the second statement sits in the same table as the goods lines and is
  // told apart only by nBillType 171.
  EXPECT_EQ(Read("SELECT _ID, nBillType, nStockDirection, fReceived, sRefNo FROM AZ_BillDetailAll "
                 "WHERE nBillType = 171"),
            (Table{{T("5400000001"), T("171"), T(""), T("80.0"), T("SK-27")}}));
  // No rights statement is scripted for person 12, so the rights table stays empty.
  EXPECT_TRUE(Read("SELECT * FROM AZ_UserLimit").empty());
  // The nine tables are the template's, with its columns and their affinities.
  EXPECT_EQ(Read("SELECT count(*) FROM sqlite_master WHERE type='table'"), (Table{{T("9")}}));
  // The declared types INT, REAL and TEXT come from the template file, not from the server's
  // column types.
  EXPECT_EQ(
      Read("SELECT name, type FROM pragma_table_info('AZ_BillDetailAll') WHERE name IN "
           "('_ID', 'sSerialNo', 'fReceived') ORDER BY name"),
      (Table{{T("_ID"), T("INT")}, {T("fReceived"), T("REAL")}, {T("sSerialNo"), T("TEXT")}}));
  // After a build succeeds, the temporary ".building" file must be gone.
  EXPECT_FALSE(std::filesystem::exists(target_.string() + ".building"));
}

// Person index 1 resolves to id "00000", which takes the path that copies every person and their
// rights.
TEST_F(DownloadBuilderTest, PersonOneGetsEveryPersonAndTheirRights) {
  server_.OnStatement(
      "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 1",
      Rows({Col("SelfID", SqlType::VarChar, 25), Col("CompanyID", SqlType::VarChar, 25)},
           {{"00000", "00001"}}));
  // The pattern requires the person query to take id '00000' or rows where NodeSum = 0.
  Answer(
      R"(SELECT A\.IndexID AS _ID.* FROM AAAAADG A LEFT JOIN AAAAACV B ON A\.SelfID = B\.PersonID WHERE A\.SelfID = '00000' OR NodeSum = 0)",
      Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25),
            Col("sPersonName", SqlType::NVarChar, 66), Col("sPersonPass", SqlType::VarChar, 50)},
           {{1, "00000", "系统管理员", "admin"}, {7, "00007", "张三", ""}}));
  // Person 7: rights 112, 308 and 405; person 8: blanks only (no rows);
  // person 9: right 0 only.
  std::string limit(7 * 406, '0');
  // The limit string is 7*406 = 2842 characters long; the rights land at positions 784, 2156 and
  // 2835.
  for (int right : {112, 308, 405}) limit[static_cast<std::size_t>(7 * right)] = '1';
  // Person 8's limit holds only spaces, and person 9's single "1" sits at position 0.
  Answer(R"(SELECT A\.IndexID AS nPersonID, B\.Limit FROM AAAAADG A INNER JOIN AAAAACV B .*)",
         Rows({Col("nPersonID", SqlType::Int), Col("Limit", SqlType::Text)},
              {{7, limit}, {8, "   "}, {9, "1"}}));
  // The index with spaces around it is accepted, and it must still reach the exact IndexID = 1
  // statement.
  Build({" 1 ", "2000-01-01", "2020-01-01"});

  EXPECT_EQ(Read("SELECT _ID, SelfID, sPersonName, sPersonPass FROM AZ_PersonInfo ORDER BY _ID"),
            (Table{{T("1"), T("00000"), T("系统管理员"), T("admin")},
                   {T("7"), T("00007"), T("张三"), T("")}}));
  const Table rights = Read(
      "SELECT _id, nCompanyID, nPersonID, nWindowID, sWinCaption, sIsActive, nSortNo FROM "
      "AZ_UserLimit ORDER BY _id");
  // 136 rows means person 8 produced none.
  ASSERT_EQ(rights.size(), 136u);
  // The first row is person 7's window 308, with _id 10000000 and sort number 0.
  EXPECT_EQ(rights.front(), (std::vector<Cell>{T("10000000"), T("1"), T("7"), T("308"),
                                               T("商品资料"), T("Y"), T("0")}));
  // Row 67 still belongs to person 7, with sort number 67.
  EXPECT_EQ(rights[67], (std::vector<Cell>{T("10000067"), T("1"), T("7"), T("80004"), T("关于我们"),
                                           T("Y"), T("67")}));
  // _id keeps counting across persons (10000068) and does not restart.
  EXPECT_EQ(rights[68][0], T("10000068"));
  // Row 68 starts person 9.
  EXPECT_EQ(rights[68][2], T("9"));
  // Looks up a person and window pair and returns its sIsActive text; "missing" makes a case fail
  // when no such row exists.
  const auto active = [&](const char* person, const char* window) {
    for (const auto& row : rights) {
      if (row[2] == T(person) && row[3] == T(window)) return *row[5];
    }
    return std::string("missing");
  };
  struct Case {
    const char* person;
    const char* window;
    const char* expected;
  };
  // Each case pins one window's active flag to the rights set in the limit strings above.
  const Case cases[] = {
      {"7", "800112", "Y"},  // right 112 at position 784
      {"7", "112", "Y"},    {"7", "308", "Y"},   {"7", "338", "N"},
      {"7", "70112", "Y"},  // 405 and 112
      {"7", "70113", "N"},  // 405 without 113
      {"7", "78135", "N"},  // 405 without 135
      {"7", "800115", "N"}, {"7", "70001", "Y"}, {"7", "80001", "Y"},
      {"9", "308", "N"},    {"9", "70001", "Y"}, {"9", "70112", "N"},
      {"9", "574", "N"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(active(c.person, c.window), c.expected) << c.person << "/" << c.window;
  }
  // The person-1 path scripts no other statements, so these tables must come out empty.
  for (const char* empty : {"AZ_WareInfo", "AZ_ClientInfo", "AZ_BillDetailAll", "AZ_OtherInfo"}) {
    EXPECT_TRUE(Read(std::string("SELECT * FROM ") + empty).empty()) << empty;
  }
}

// No row for index 99, so the basic data is skipped but the bills are still copied.
TEST_F(DownloadBuilderTest, APersonIndexWithoutPersonStillGetsTheBills) {
  server_.OnStatement(
      "SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 99",
      Rows({Col("SelfID", SqlType::VarChar, 25), Col("CompanyID", SqlType::VarChar, 25)}, {}));
  // The range is February of a leap year, ending on the 29th.
  ScriptBills("2024-02-01", "2024-02-29");
  Build({"99", "2024-02-01", "2024-02-29"});
  EXPECT_TRUE(Read("SELECT * FROM AZ_PersonInfo").empty());
  EXPECT_TRUE(Read("SELECT * FROM AZ_OtherInfo").empty());
  // Four rows: three goods lines plus one receipt, with nothing from the empty third statement.
  EXPECT_EQ(Read("SELECT count(*) FROM AZ_BillDetailAll"), (Table{{T("4")}}));
}

// Each request carries one bad field: injected SQL, an empty value, full-width digits, too many
// digits, an impossible date, the wrong separator, or a missing leading zero.
TEST_F(DownloadBuilderTest, PhoneTextThatIsNoIndexOrDateNeverReachesAStatement) {
  const mobile::DownloadRequest cases[] = {
      {"1 OR 1=1", "2024-01-01", "2024-01-31"},
      {"", "2024-01-01", "2024-01-31"},
      {"12a", "2024-01-01", "2024-01-31"},
      {"１２", "2024-01-01", "2024-01-31"},
      {"1234567890123456789", "2024-01-01", "2024-01-31"},
      {"12", "2024-02-30", "2024-03-01"},
      {"12", "2023-02-29", "2023-03-01"},
      {"12", "2024/01/01", "2024-01-31"},
      {"12", "2024-01-01' OR '1'='1", "2024-01-31"},
      {"12", "2024-01-01", ""},
      {"12", "2024-1-01", "2024-01-31"},
      {"12", "2024-13-01", "2024-01-31"},
  };
  // An existing file proves that refusals do not touch the target.
  std::ofstream(target_) << "an old download";
  for (const mobile::DownloadRequest& request : cases) {
    SCOPED_TRACE(request.personIndex + " / " + request.beginDate + " / " + request.endDate);
    // Every refusal must be std::invalid_argument, thrown before any work is done.
    EXPECT_THROW(Build(request), std::invalid_argument);
  }
  // The server saw no statement at all across all twelve refusals.
  EXPECT_TRUE(WorkRequests().empty());
  // A refusal builds nothing, so the old file is left to whoever owns it.
  EXPECT_TRUE(std::filesystem::exists(target_));
}

// A table copy that fails midway must abort the whole build.
TEST_F(DownloadBuilderTest, AFailingCopyFailsTheBuildAndLeavesNoFile) {
  ScriptBasicData();
  Reply broken = Rows({Col("_ID", SqlType::Int), Col("SelfID", SqlType::VarChar, 25)},
                      {{21, "0000100001"}, {22, "0000100002"}, {23, "0000100003"}});
  // The error arrives after one of the three rows has been sent.
  broken.error = test::ServerError{8115, 2, 16, "Arithmetic overflow error converting to int."};
  broken.errorAfterRows = 1;
  // This pattern catches the ware statement, which is now answered with the broken reply.
  Answer(R"(SELECT A\.IndexID AS _ID, A\.SelfID, A\.LongName AS sWareName.*)", broken);
  ScriptBills("2024-01-01", "2024-03-31");
  // The old download must be removed even though the new one fails.
  std::ofstream(target_) << "an old download";
  EXPECT_ANY_THROW(Build({"12", "2024-01-01", "2024-03-31"}));
  // Neither the final file nor the temporary file survives the failure.
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_FALSE(std::filesystem::exists(target_.string() + ".building"));
  // Nothing after the failing table was asked for.
  for (const std::string& text : WorkRequests()) {
    // AAAACAX is the goods-line statement from ScriptBills; none of the sent statements may name
    // it, so the build stops at the failing table.
    EXPECT_EQ(text.find("AAAACAX"), std::string::npos) << text;
  }
}

// The template path points into a Data folder with no such file.
TEST_F(DownloadBuilderTest, ATemplateThatIsNotThereFailsTheBuild) {
  ScriptBasicData();
  EXPECT_THROW(mobile::BuildDownloadFile(connection_, {"12", "2024-01-01", "2024-01-31"},
                                         folder_.Path() / "Data" / "jxcdatabase.db", target_),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(target_));
  // A failed build must not create the template either.
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "Data" / "jxcdatabase.db"));
}

// A shared lock held on the target stands for a transfer in progress.
TEST_F(DownloadBuilderTest, AFileStillBeingSentIsLeftAsItIs) {
  std::ofstream(target_) << "being sent";
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of any child process.
  const int sender = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(sender, 0);
  // LOCK_SH lets other readers lock too, while making an exclusive lock on the file fail.
  ASSERT_EQ(::flock(sender, LOCK_SH), 0);
  ScriptBasicData();
  // The build returns without throwing even though it did nothing.
  Build({"12", "2024-01-01", "2024-03-31"});
  ::close(sender);
  std::ifstream in(target_);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The locked file keeps its old content, byte for byte.
  EXPECT_EQ(content, "being sent");
  // No statement was sent, so the lock is checked before any query.
  EXPECT_TRUE(WorkRequests().empty());
}

}  // namespace
}  // namespace quor::testing
