// The download of one account set over the cloud stand-in (a service with
// tables) and the SQL Server stand-in (an account set that keeps what is
// stored and undoes rolled-back transactions): records and bills created,
// linked back and posted once; the trade and bill-type rules; bills whose
// lines fail; back-links that fail and are finished later; hostile texts;
// replies of the wrong shape.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/DownloadMapping.h"
#include "tests/support/files/TempFolder.h"
#include "tests/sync/CloudMappingFixture.h"

namespace quor::sync::testing {
namespace {

using nlohmann::json;

// Local 2026-03-05 10:00 and local 2026-02-01 07:30 (still 2026-01-31 in UTC).
constexpr std::int64_t kMarchFifth = 1772676000000;
constexpr std::int64_t kFebruaryFirst = 1769902200000;

// Reads a named parameter of a recorded call as text.
std::string Text(const test::ProcedureCall& call, const char* parameter) {
  return test::TextOf(call[parameter]);
}

// Empty text counts as 0. Other text goes through std::stod, which throws on non-numeric text and
// so ends the test.
double Number(const test::ProcedureCall& call, const char* parameter) {
  const std::string text = Text(call, parameter);
  return text.empty() ? 0 : std::stod(text);
}

// Adds a download helper and row builders to the mapping fixture. context_ persists across the
// passes of one test, and each Download overwrites its vocation and postAtOnce.
class DownloadMappingTest : public CloudMappingTest {
 protected:
  // "BZ" is the trade used unless a test passes another. The return value is the download's own
  // result.
  bool Download(const std::string& vocation = "BZ", bool postAtOnce = true) {
    context_.vocation = vocation;
    context_.postAtOnce = postAtOnce;
    return DownloadCloudChanges(client_, connection_, context_);
  }

  // Every master gets id 20 and BillID 0, and each line gets the bill's purchase_sn and BillID 0.
  // The KEY267 fetch therefore offers the master, and the line fetch, conditioned on purchase_sn,
  // finds its lines.
  void AddPurchase(const std::string& number, std::vector<json> lines) {
    tables_.Add("tb_purchase_info", {{"id", 20},
                                     {"purchase_sn", number},
                                     {"BillType", 112},
                                     {"item_type", 1},
                                     {"ClientID", "00001"},
                                     {"StockID", "00001"},
                                     {"AuditingManID", "00002"},
                                     {"total_amount", 41},
                                     {"discount", 95},
                                     {"remark", "手机开单"},
                                     {"AccountID", "0000100003"},
                                     {"state", 2},
                                     {"wipe_zero", 0},
                                     {"other_cost", 0},
                                     {"business_time", kMarchFifth},
                                     {"already_paid", 41},
                                     {"BillID", 0}});
    for (json& line : lines) {
      line["purchase_sn"] = number;
      line["BillID"] = 0;
      tables_.Add("tb_purchase_detail", line);
    }
  }

  // amount and true_amount are quantity × price, so 10 × 3.5 gives 35. discount is 100, true_price
  // equals price, and the retail price is one above the price.
  static json GoodsLine(int id, const char* ware, double quantity, double price) {
    return {{"id", id},
            {"WareID", ware},
            {"quantity", quantity},
            {"price", price},
            {"amount", quantity * price},
            {"discount", 100},
            {"true_price", price},
            {"true_amount", quantity * price},
            {"UnitID", "00001"},
            {"UnitNo", 0},
            {"UnitRate", 1},
            {"retail_price_area", price + 1}};
  }

  DownloadContext context_;
};

// Seeds one row of each record kind, one purchase with two lines and one payment. It then checks
// what was written locally, what was linked back, the order of the cloud calls, and that a second
// pass repeats nothing.
TEST_F(DownloadMappingTest, AFullPassCreatesRecordsAndBillsAndLinksEachBack) {
  tables_.Add("tb_unit_info", {{"id", 1}, {"name", "箱"}});
  tables_.Add("tb_user_info", {{"id", 2},
                               {"real_name", "李四"},
                               {"user_name", "13800000000"},
                               {"cellphone", "13800000000"},
                               {"email", "li@example.cn"},
                               {"remark", "店员"}});
  tables_.Add("tb_customer_info", {{"id", 3},
                                   {"client_name", "华联超市"},
                                   {"phone", "010-1"},
                                   {"fax", "010-2"},
                                   {"client_name_py", "HLCS"},
                                   {"contacts", "王"}});
  tables_.Add("tb_supplier_info", {{"id", 4},
                                   {"supplier_name", "东方食品"},
                                   {"Fax", "021-9"},
                                   {"Handler", "赵"},
                                   {"supplier_name_py", "DFSP"}});
  tables_.Add("tb_storehouse_info",
              {{"id", 5}, {"storehouse_name", "总仓"}, {"BranchID", "00001"}});
  tables_.Add("tb_color_group", {{"id", 6}, {"name", "基本色"}});
  tables_.Add("tb_color_info", {{"id", 7}, {"name", "红"}, {"color_group_id", 6}});
  tables_.Add("tb_size_group", {{"id", 8}, {"name", "尺码"}});
  tables_.Add("tb_size_info", {{"id", 9}, {"name", "XL"}, {"size_group_id", 8}});
  tables_.Add("tb_goods_info", {{"id", 10},
                                {"name", "可乐"},
                                {"goods_sn", "KL-1"},
                                {"bar_code", "690123"},
                                {"factory_price", 2.5},
                                {"trade_price", 3},
                                {"retail_price_area", 3.5},
                                {"unit", "箱"},
                                {"Standard", "330ml"},
                                {"WareType", "饮料"},
                                {"imagine", "http://img/kl.png"}});
  tables_.Add("tb_goods_img", {{"id", 11},
                               {"goods_id", 10},
                               {"name", "front"},
                               {"type", 1},
                               {"url", "http://img/front.png"},
                               {"state", 1}});
  AddPurchase("CG-001", {GoodsLine(30, "00001", 10, 3.5), GoodsLine(31, "00002", 2, 3)});
  tables_.Add("tb_pay_records", {{"id", 40},
                                 {"business_sn", "SK-9"},
                                 {"BillType", 171},
                                 {"ClientID", "00001"},
                                 {"AuditingManID", "00002"},
                                 {"AccountID", "0000100003"},
                                 {"create_time", kFebruaryFirst},
                                 {"real_amount", 50},
                                 {"state", 2},
                                 {"BillID", 0}});

  ASSERT_TRUE(Download());

  // Each kind of record went through its writer with the cloud row's values.
  struct Expected {
    const char* cloudTable;
    const char* procedure;
    std::vector<std::pair<const char*, std::string>> sent;
  };
  // Each entry names the cloud table, the writer it must reach, and parameters that must carry the
  // row's values. The @Bopomofo values are the initials the names give, e.g. 李四 gives LS.
  const std::vector<Expected> records = {
      {"tb_unit_info", "AAAAATN", {{"@LongName", "箱"}, {"@Bopomofo", "X"}, {"@MODE", "I"}}},
      {"tb_user_info",
       "AAAAAST",
       {{"@LongName", "李四"}, {"@CodeName", "13800000000"}, {"@Bopomofo", "LS"}}},
      {"tb_customer_info",
       "AAAAASA",
       {{"@LongName", "华联超市"}, {"@IsClient", "1"}, {"@Linkman", "王"}, {"@FaxesNum", "010-2"}}},
      {"tb_storehouse_info",
       "AAAAATH",
       {{"@LongName", "总仓"}, {"@CodeName", "总仓"}, {"@BranchID", "00001"}}},
      {"tb_color_group", "AAAAASB", {{"@LongName", "基本色"}, {"@CodeName", "基本色"}}},
      {"tb_size_group", "AAAAATD", {{"@LongName", "尺码"}}},
      {"tb_color_info", "AAAAASC", {{"@LongName", "红"}}},
      {"tb_size_info", "AAAAATE", {{"@LongName", "XL"}}},
      {"tb_goods_info",
       "AAAAATP",
       {{"@LongName", "可乐"}, {"@CodeName", "KL-1"}, {"@UnitID", "00001"}, {"@WareType", "饮料"}}},
  };
  for (const Expected& e : records) {
    SCOPED_TRACE(e.cloudTable);
    const std::vector<StoredRecord> stored = book_.Records(e.procedure);
    // AAAAASA is expected twice because customers and suppliers share it; the supplier comes
    // second, with @IsClient 2.
    ASSERT_EQ(stored.size(), e.procedure == std::string("AAAAASA") ? 2u : 1u);
    for (const auto& [parameter, value] : e.sent) {
      EXPECT_EQ(Text(stored[0].call, parameter), value) << parameter;
    }
    // The company identifier of the session travels with every record.
    EXPECT_EQ(Text(stored[0].call, "@CompanyID"), "00002");
    // This is the back-link: each cloud row now holds the stored record's id in SelfID, which also
    // keeps the row out of the next fetch.
    const json cloudRows = tables_.Rows(e.cloudTable);
    ASSERT_EQ(cloudRows.size(), 1u);
    EXPECT_EQ(cloudRows[0]["SelfID"], stored[0].id);
  }
  EXPECT_EQ(Text(book_.Records("AAAAASA")[1].call, "@IsClient"), "2");
  EXPECT_EQ(tables_.Rows("tb_supplier_info")[0]["SelfID"], book_.Records("AAAAASA")[1].id);
  // The colour and size learned their group, and joined it locally.
  EXPECT_EQ(tables_.Rows("tb_color_info")[0]["GroupID"], book_.Records("AAAAASB")[0].id);
  EXPECT_EQ(tables_.Rows("tb_size_info")[0]["GroupID"], book_.Records("AAAAATD")[0].id);
  // The ware's prices were stored with it, and its image came down.
  const std::vector<StoredRecord> prices = book_.Records("AAAABCT");
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_DOUBLE_EQ(prices[0].call["@PriceRetail"].AsDouble(), 3.5);
  EXPECT_DOUBLE_EQ(prices[0].call["@IntoPrice"].AsDouble(), 2.5);
  EXPECT_EQ(Text(prices[0].call, "@AppImgUrl"), "http://img/kl.png");
  EXPECT_EQ(tables_.Rows("tb_goods_img")[0]["SelfID"], book_.Records("AAAAATP")[0].id);
  // Keeps each statement up to the first space after position 7. "INSERT INTO AAAAACA ..." gives
  // "INSERT INTO", and "Select SelfID ..." gives "Select SelfID".
  std::vector<std::string> statementStarts;
  for (const StoredStatement& statement : book_.Statements()) {
    statementStarts.push_back(statement.text.substr(0, statement.text.find(' ', 7)));
  }
  EXPECT_EQ(statementStarts,
            (std::vector<std::string>{"INSERT INTO", "INSERT INTO", "Select SelfID",
                                      "Update AAAAAFT", "Delete from", "INSERT INTO"}));

  // The purchase: master, cash line and two goods lines in one transaction, linked, posted.
  const std::vector<StoredBill> bills = book_.Bills();
  ASSERT_EQ(bills.size(), 2u);
  const StoredBill& purchase = bills[0];
  EXPECT_EQ(purchase.procedure, "AAAAART");
  EXPECT_EQ(Text(purchase.master, "@BillType"), "112");
  EXPECT_EQ(Text(purchase.master, "@number"), "CG-001");
  EXPECT_EQ(Text(purchase.master, "@Date"), "2026-03-05");
  // The summary is not the cloud remark; the expected text differs from the row's remark.
  EXPECT_EQ(Text(purchase.master, "@summary"), "手机制单");
  EXPECT_EQ(Text(purchase.master, "@PersonID"), "00002");
  // The cloud discount 95 arrives as the factor 0.95.
  EXPECT_DOUBLE_EQ(Number(purchase.master, "@DefDiscount"), 0.95);
  EXPECT_EQ(Text(purchase.master, "@IsMobileBill"), "1");
  ASSERT_EQ(purchase.lines.size(), 3u);
  EXPECT_EQ(Text(purchase.lines[0], "@AccountID"), "0000100003");
  // The first line is the payment line, with the row's AccountID, orientation 1010 and
  // already_paid 41. The goods lines follow with account 0000100001.
  EXPECT_EQ(Text(purchase.lines[0], "@Orientation"), "1010");
  EXPECT_DOUBLE_EQ(Number(purchase.lines[0], "@SumTo"), 41);
  EXPECT_EQ(Text(purchase.lines[1], "@AccountID"), "0000100001");
  EXPECT_EQ(Text(purchase.lines[1], "@WareID"), "00001");
  EXPECT_DOUBLE_EQ(Number(purchase.lines[1], "@Quantity"), 10);
  EXPECT_EQ(Text(purchase.lines[1], "@WareNumber"), "-9999");
  EXPECT_EQ(Text(purchase.lines[2], "@WareID"), "00002");
  EXPECT_EQ(purchase.postings, 1);
  // BillID is written back as text, because SetColumn stores every value as a string.
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], std::to_string(purchase.id));
  for (const json& line : tables_.Rows("tb_purchase_detail")) {
    EXPECT_EQ(line["BillID"], std::to_string(purchase.id));
  }
  // The payment record: its own type, one 1001 line, its date read with the eight hours.
  const StoredBill& payment = bills[1];
  EXPECT_EQ(Text(payment.master, "@BillType"), "171");
  EXPECT_EQ(Text(payment.master, "@Date"), "2026-02-01");
  ASSERT_EQ(payment.lines.size(), 1u);
  EXPECT_EQ(Text(payment.lines[0], "@Orientation"), "1001");
  EXPECT_DOUBLE_EQ(Number(payment.lines[0], "@SumTo"), 50);
  EXPECT_EQ(payment.postings, 1);
  EXPECT_EQ(tables_.Rows("tb_pay_records")[0]["BillID"], std::to_string(payment.id));

  // The notices came where they belong: colours and sizes before goods, basic data before bills.
  const std::vector<std::string> paths = Paths();
  // Gives a path's index in the call log. An absent path gives the log's length, so it compares as
  // the latest.
  const auto at = [&](const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) - paths.begin();
  };
  EXPECT_LT(at("/business/KEY465"), at("/business/KEY463"));
  EXPECT_LT(at("/business/KEY463"), at("/business/KEY265"));
  EXPECT_LT(at("/business/KEY265"), at("/business/KEY267"));
  // Five KEY267 master fetches are expected, and only the conditions of the first and last are
  // pinned.
  const std::vector<test::CloudRequest> masters = CallsTo("KEY267");
  ASSERT_EQ(masters.size(), 5u);
  EXPECT_EQ(masters[0].FormValue("SQLAnd"), " And State=2 ");
  EXPECT_EQ(masters[4].FormValue("SQLAnd"), " And BillType In (171,172) ");
  const std::vector<test::CloudRequest> details = CallsTo("KEY466");
  ASSERT_EQ(details.size(), 1u);
  // This wording is the one form that CloudTables::Details understands.
  EXPECT_EQ(details[0].FormValue("SQLAnd"), " And A.purchase_sn = 'CG-001'");
  EXPECT_EQ(details[0].FormValue("SQLOrder"), "order by A.id, A.WareID ");

  // A second pass finds everything linked: nothing is stored or posted again.
  ASSERT_TRUE(Download());
  EXPECT_EQ(book_.Records("AAAAASA").size(), 2u);
  EXPECT_EQ(book_.Records("AAAAATP").size(), 1u);
  EXPECT_EQ(book_.Bills().size(), 2u);
  EXPECT_EQ(book_.Bills()[0].postings, 1);
}

// A user code is the name cut to 26 bytes, never inside a character. Bytes are counted at two per
// ideograph, as the first case's 13 characters making 26 bytes shows.
TEST_F(DownloadMappingTest, LongNamesGiveUserCodesOfAtMost26Bytes) {
  struct Case {
    std::string name;
    std::string userCode;
  };
  const std::string thirty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
  // With A in front, twelve ideographs make 25 bytes and a thirteenth would make 27, so the code
  // stops at 25.
  const std::vector<Case> cases = {
      {thirty, "一二三四五六七八九十甲乙丙"},       // 13 characters, 26 bytes
      {"A" + thirty, "A一二三四五六七八九十甲乙"},  // the 26th byte would split a character
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"短名", "短名"},
  };
  // Customer and storehouse rows share each id, 101 to 104, in separate tables, and both must get
  // the same user code.
  int id = 100;
  for (const Case& c : cases) {
    tables_.Add("tb_customer_info", {{"id", ++id}, {"client_name", c.name}});
    tables_.Add("tb_storehouse_info", {{"id", id}, {"storehouse_name", c.name}});
  }
  ASSERT_TRUE(Download());
  const std::vector<StoredRecord> customers = book_.Records("AAAAASA");
  const std::vector<StoredRecord> storehouses = book_.Records("AAAAATH");
  ASSERT_EQ(customers.size(), cases.size());
  ASSERT_EQ(storehouses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Text(customers[i].call, "@LongName"), cases[i].name);
    EXPECT_EQ(Text(customers[i].call, "@CodeName"), cases[i].userCode);
    EXPECT_EQ(Text(storehouses[i].call, "@CodeName"), cases[i].userCode);
  }
}

// In the FZ trade a ware's rows fold into one goods line plus one colour/size line per row; in BZ
// each row stays a goods line of its own.
TEST_F(DownloadMappingTest, AGarmentBillKeepsOneGoodsLinePerWareAndItsColourSizeLines) {
  tables_.Add("tb_sale_info", {{"id", 50},
                               {"orders_sn", "XS-7"},
                               {"item_type", 1},
                               {"ClientID", "00003"},
                               {"StockID", "00001"},
                               {"PersonID", "00004"},
                               {"AuditingManID", "00002"},
                               {"already_paid", 60},
                               {"state", 2},
                               {"business_time", kMarchFifth}});
  // Three rows of the one ware 00007, given as colour, size and quantity.
  const std::vector<std::tuple<const char*, const char*, double>> rows = {
      {"00001", "00001", 1}, {"00002", "00002", 2}, {"00001", "00003", 3}};
  int id = 60;
  for (const auto& [colour, size, quantity] : rows) {
    json line = GoodsLine(++id, "00007", quantity, 10);
    line["orders_sn"] = "XS-7";
    line["ColorID"] = colour;
    line["SizeID"] = size;
    line["ColorGroupID"] = "00001";
    line["SizeGroupID"] = "00001";
    tables_.Add("tb_sale_detail", line);
  }
  ASSERT_TRUE(Download("FZ"));
  const std::vector<StoredBill> bills = book_.Bills();
  ASSERT_EQ(bills.size(), 1u);
  const StoredBill& sale = bills[0];
  EXPECT_EQ(Text(sale.master, "@BillType"), "115");
  EXPECT_EQ(Text(sale.master, "@PersonID"), "00004");  // the salesman handles a sale
  ASSERT_EQ(sale.lines.size(), 2u);                    // the cash line and one goods line
  EXPECT_EQ(Text(sale.lines[1], "@WareID"), "00007");
  // The size "00002" marks a gift line, decided by the first row of the ware.
  EXPECT_EQ(Text(sale.lines[1], "@DonateStatus"), "0");
  ASSERT_EQ(sale.colourSizes.size(), 3u);
  // quantities is keyed by detail id, so its last key is the largest. It is taken here as the
  // goods line that the colour/size lines point at.
  const std::int32_t goodsLine = std::prev(sale.quantities.end())->first;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const test::ProcedureCall& line = sale.colourSizes[i];
    // Every colour/size line refers to the goods line and carries its row's colour, size and
    // quantity, in row order.
    EXPECT_EQ(line["@DetailID"].AsInt(), goodsLine);
    EXPECT_EQ(Text(line, "@ColorID"), std::get<0>(rows[i]));
    EXPECT_EQ(Text(line, "@SizeID"), std::get<1>(rows[i]));
    EXPECT_DOUBLE_EQ(line["@Quantity"].AsDouble(), std::get<2>(rows[i]));
    EXPECT_EQ(Text(line, "@BillMode"), "D");
  }
  // After the quantity update the goods line holds the sum of its three rows.
  EXPECT_DOUBLE_EQ(sale.quantities.at(goodsLine), 6);
  EXPECT_EQ(sale.postings, 1);

  // Other trades keep one goods line per row and no colour/size lines.
  tables_.Add("tb_sale_info", {{"id", 51}, {"orders_sn", "XS-8"}, {"item_type", 1}, {"state", 2}});
  for (int row = 0; row < 3; ++row) {
    json line = GoodsLine(70 + row, "00007", 1, 10);
    line["orders_sn"] = "XS-8";
    line["ColorID"] = "00001";
    line["SizeID"] = "00001";
    tables_.Add("tb_sale_detail", line);
  }
  ASSERT_TRUE(Download("BZ"));
  ASSERT_EQ(book_.Bills().size(), 2u);
  // Three goods lines plus the one account line.
  EXPECT_EQ(book_.Bills()[1].lines.size(), 4u);
  EXPECT_TRUE(book_.Bills()[1].colourSizes.empty());
}

// item_type chooses the writer, bill type, draft flag and client: 0 is a retail sale with no
// client, 1 a sale and 2 a sale return. wipe_zero and other_cost add account lines.
TEST_F(DownloadMappingTest, SaleTypesDecideVoucherDraftClientAndAccountLines) {
  struct Case {
    const char* label;
    int itemType;
    double wipeZero;
    double otherCost;
    const char* procedure;
    const char* billType;
    const char* draft;
    const char* client;
    std::vector<std::pair<const char*, double>> accountLines;  // account, amount
  };
  // For the retail sale, 100 paid with 0.5 wiped gives a first line of 99.5 and a 0.5 line on the
  // wipe account. A wipe of 0.000001 still lowers the first line to 99.999999 but adds no line of
  // its own.
  const std::vector<Case> cases = {
      {"a retail sale",
       0,
       0.5,
       0,
       "AAAAARV",
       "117",
       "3",
       "",
       {{"", 99.5}, {"000040000300006", 0.5}}},
      {"a rounding left-over is no discount",
       0,
       0.000001,
       0,
       "AAAAARV",
       "117",
       "3",
       "",
       {{"", 99.999999}}},
      {"a sale with freight",
       1,
       0,
       8,
       "AAAAART",
       "115",
       "1",
       "00003",
       {{"", 100}, {"000040000300005", 8}}},
      {"a sale return",
       2,
       1,
       0,
       "AAAAART",
       "116",
       "1",
       "00003",
       {{"", 100}, {"000040000300006", 1}}},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Every master has state 1 and an empty AccountID.
    tables_.Add("tb_sale_info", {{"id", ++id},
                                 {"orders_sn", "S" + std::to_string(id)},
                                 {"item_type", c.itemType},
                                 {"ClientID", "00003"},
                                 {"AccountID", ""},
                                 {"already_paid", 100},
                                 {"wipe_zero", c.wipeZero},
                                 {"other_cost", c.otherCost},
                                 {"state", 1}});
    json line = GoodsLine(100 + id, "00007", 1, 100);
    line["orders_sn"] = "S" + std::to_string(id);
    tables_.Add("tb_sale_detail", line);
  }
  ASSERT_TRUE(Download());
  const std::vector<StoredBill> bills = book_.Bills();
  ASSERT_EQ(bills.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const StoredBill& bill = bills[i];
    EXPECT_EQ(bill.procedure, c.procedure);
    EXPECT_EQ(Text(bill.master, "@BillType"), c.billType);
    EXPECT_EQ(Text(bill.master, "@draft"), c.draft);
    EXPECT_EQ(Text(bill.master, "@ClientID"), c.client);
    EXPECT_EQ(Text(bill.master, "@summary"), "手机草稿");
    // There is one goods line after the account lines, which the loop checks in order.
    ASSERT_EQ(bill.lines.size(), c.accountLines.size() + 1);
    for (std::size_t l = 0; l < c.accountLines.size(); ++l) {
      EXPECT_EQ(Text(bill.lines[l], "@AccountID"), c.accountLines[l].first);
      EXPECT_NEAR(Number(bill.lines[l], "@SumTo"), c.accountLines[l].second, 1e-9);
      EXPECT_EQ(Text(bill.lines[l], "@ClientID"), c.client);
    }
    // The goods line always comes last and uses account 0000100001.
    EXPECT_EQ(Text(bill.lines.back(), "@AccountID"), "0000100001");
  }
}

// The writer AAAAARQ refuses the 00009 line with -3 while refuseWare holds. The whole bill must be
// rolled back, left unlinked and logged, then stored whole once the refusal is lifted.
TEST_F(DownloadMappingTest, ABillWhoseLinesFailIsRemovedAgainAndComesBackWhole) {
  AddPurchase("CG-002", {GoodsLine(30, "00001", 1, 5), GoodsLine(31, "00009", 1, 6)});
  bool refuseWare = true;
  book_.Refuse(
      "AAAAARQ",
      [&refuseWare](const test::ProcedureCall& call) {
        return refuseWare && test::TextOf(call["@WareID"]) == "00009";
      },
      -3);
  ASSERT_TRUE(Download());
  // Master, cash line and first goods line were undone with the refused line.
  EXPECT_TRUE(book_.Bills().empty());
  const std::vector<std::string> transactions = book_.Transactions();
  EXPECT_NE(std::find(transactions.begin(), transactions.end(), "ROLLBACK TRAN"),
            transactions.end());
  EXPECT_TRUE(CallsTo("KEY263").empty());  // the cloud bill keeps BillID 0
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], 0);
  EXPECT_TRUE(Logged("CG-002: its lines were not stored"));

  // The master still has BillID 0, so the next pass offers it again.
  refuseWare = false;
  ASSERT_TRUE(Download());
  const std::vector<StoredBill> bills = book_.Bills();
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0].lines.size(), 3u);
  EXPECT_EQ(bills[0].postings, 1);
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], std::to_string(bills[0].id));
}

// A refused price call costs the ware its record and its link, and a refused bill header stores no
// lines; both are logged with their codes.
TEST_F(DownloadMappingTest, RefusedRecordsAndHeadersLeaveNothingAndAreOfferedAgain) {
  tables_.Add("tb_goods_info", {{"id", 10}, {"name", "雪碧"}, {"retail_price_area", 3}});
  AddPurchase("CG-003", {GoodsLine(30, "00001", 1, 5)});
  // The prices are refused: the ware goes with them. The header is refused: no lines.
  book_.Refuse(
      "AAAABCT", [](const test::ProcedureCall&) { return true; }, -4);
  book_.Refuse(
      "AAAAART", [](const test::ProcedureCall&) { return true; }, -1);
  ASSERT_TRUE(Download());
  EXPECT_TRUE(book_.Records("AAAAATP").empty());
  // value() gives "" when SelfID is absent, so this checks that no link was written.
  EXPECT_EQ(tables_.Rows("tb_goods_info")[0].value("SelfID", ""), "");
  EXPECT_TRUE(book_.Bills().empty());
  // The lines are fetched before the bill's transaction opens, once.
  EXPECT_EQ(CallsTo("KEY466").size(), 1u);
  EXPECT_TRUE(Logged("UpdateWareInfoAppend refused it (-4)"));
  EXPECT_TRUE(Logged("InsertBillMaster refused it (-1)"));
}

// After the kill the bill must exist once and unposted, and the restarted passes must post it once
// and link it.
TEST_F(DownloadMappingTest, APassKilledBetweenCommitAndLinkLeavesOneBillPostedOnceAfterRestart) {
  AddPurchase("CG-301", {GoodsLine(30, "00001", 1, 5)});
  // The pass runs in a child process, killed (SIGKILL) the moment its first
  // back-link reaches the cloud: the bill is committed, the cloud learns
  // nothing.
  std::atomic<pid_t> child{0};
  std::atomic<bool> killed{false};
  std::mutex killedMutex;
  std::condition_variable killedChanged;
  // The killed flag lets every later KEY263 call through. The spin waits for the parent to store
  // the child's pid, since the child's request can arrive before the parent does so.
  tables_.Intercept([&](const test::CloudRequest& request) -> std::optional<test::CloudAnswer> {
    if (request.path != "/business/KEY263" || killed.load()) return std::nullopt;
    while (child.load() == 0) std::this_thread::yield();
    ::kill(child.load(), SIGKILL);
    {
      std::lock_guard lock(killedMutex);
      killed = true;
    }
    killedChanged.notify_all();
    // Returning before Answer leaves the cloud row unlinked, and Dropped gives no answer at all.
    return test::CloudAnswer::Dropped();
  });
  // Settings and endpoint are copied before fork, so the child builds its own connection and
  // client instead of sharing the parent's.
  const sql::ConnectionSettings settings = connection_.Settings();
  const CloudEndpoint endpoint = client_.Endpoint();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit, which skips atexit handlers and static destructors, so
  // gtest's teardown does not run in it.
  if (pid == 0) {
    sql::Connection connection;
    connection.Settings() = settings;
    CloudClient client(endpoint);
    std::string error;
    DownloadContext context;
    context.vocation = "BZ";
    if (client.OpenCloudSession("shop", "key", error))
      DownloadCloudChanges(client, connection, context);
    ::_exit(0);
  }
  // Storing the pid releases the interceptor's wait.
  child = pid;
  {
    std::unique_lock lock(killedMutex);
    // Waits up to 60 seconds for the kill; if it never comes, the parent kills the child itself,
    // so the test cannot hang.
    if (!killedChanged.wait_for(lock, std::chrono::seconds(60), [&] { return killed.load(); }))
      ::kill(pid, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that exited normally never reached its back-link.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child pass ended before its back-link";
  // The commit survived the kill: there is one bill, and it is not posted.
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 0);

  // The restart: a pass in this process.
  tables_.Intercept(nullptr);
  ASSERT_TRUE(Download());
  ASSERT_TRUE(Download());
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 1);
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], std::to_string(book_.Bills()[0].id));
}

// A colour without any group member and a size with an empty GroupID both get no record and no
// link, and each is logged by table and row id.
TEST_F(DownloadMappingTest, ColoursAndSizesWithoutAGroupAreSkippedAndLogged) {
  tables_.Add("tb_color_info", {{"id", 7}, {"name", "红"}});
  tables_.Add("tb_size_info", {{"id", 9}, {"name", "XL"}, {"GroupID", ""}});
  ASSERT_TRUE(Download());
  EXPECT_TRUE(book_.Records("AAAAASC").empty());
  EXPECT_TRUE(book_.Records("AAAAATE").empty());
  EXPECT_EQ(tables_.Rows("tb_color_info")[0].value("SelfID", ""), "");
  EXPECT_EQ(tables_.Rows("tb_size_info")[0].value("SelfID", ""), "");
  EXPECT_TRUE(Logged("tb_color_info row 7: no group"));
  EXPECT_TRUE(Logged("tb_size_info row 9: no group"));
}

// Counts every cloud request, and those made while the account set reports an open transaction;
// the interceptor answers nothing itself. The counters are atomics because the interceptor may run
// off the test's thread.
TEST_F(DownloadMappingTest, NoCloudRequestIsMadeWhileATransactionIsOpen) {
  tables_.Add("tb_customer_info", {{"id", 3}, {"client_name", "华联超市"}});
  tables_.Add("tb_goods_info", {{"id", 10}, {"name", "雪碧"}, {"retail_price_area", 3}});
  AddPurchase("CG-201", {GoodsLine(30, "00001", 1, 5), GoodsLine(31, "00002", 2, 6)});
  AddPurchase("CG-202", {GoodsLine(32, "00001", 3, 7)});
  std::atomic<int> during{0};
  std::atomic<int> requests{0};
  tables_.Intercept([&](const test::CloudRequest&) -> std::optional<test::CloudAnswer> {
    ++requests;
    if (book_.InTransaction()) ++during;
    return std::nullopt;
  });
  ASSERT_TRUE(Download());
  EXPECT_EQ(book_.Bills().size(), 2u);
  EXPECT_GT(requests.load(), 0);
  EXPECT_EQ(during.load(), 0);
}

// The customer's link and the purchase's link fail with status 500. The record and the bill are
// stored once, the bill stays unposted, and the stored links let later passes finish both.
TEST_F(DownloadMappingTest, FailedBackLinksAreFinishedLaterWithoutSecondRecordsOrPostings) {
  tables_.Add("tb_customer_info", {{"id", 3}, {"client_name", "华联超市"}});
  AddPurchase("CG-004", {GoodsLine(30, "00001", 1, 5)});
  // Only the column calls for these two tables fail; the fetches and every other link pass
  // through.
  tables_.Intercept([](const test::CloudRequest& request) -> std::optional<test::CloudAnswer> {
    const std::string table = request.FormValue("tableName").value_or("");
    if ((request.path == "/business/KEY262" && table == "tb_customer_info") ||
        (request.path == "/business/KEY263" && table == "tb_purchase_info")) {
      return test::CloudAnswer::Status(500, "try later");
    }
    return std::nullopt;
  });
  // Links below state 2 are still open.
  auto openLinks = [&] {
    std::size_t open = 0;
    for (const StoredLink& link : book_.Links()) open += link.state < 2 ? 1 : 0;
    return open;
  };
  ASSERT_TRUE(Download());
  EXPECT_EQ(openLinks(), 2u);
  EXPECT_EQ(book_.Records("AAAAASA").size(), 1u);
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 0);  // not posted before the cloud knows the bill

  // A pass that still cannot link makes nothing new either.
  ASSERT_TRUE(Download());
  EXPECT_EQ(book_.Records("AAAAASA").size(), 1u);
  EXPECT_EQ(book_.Bills().size(), 1u);

  // The links are kept in SQL Server: a later pass (a new process) finishes them.
  tables_.Intercept(nullptr);
  ASSERT_TRUE(Download());
  EXPECT_EQ(openLinks(), 0u);
  EXPECT_EQ(book_.Records("AAAAASA").size(), 1u);
  EXPECT_EQ(tables_.Rows("tb_customer_info")[0]["SelfID"], book_.Records("AAAAASA")[0].id);
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 1);
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], std::to_string(book_.Bills()[0].id));

  // A further pass posts nothing again.
  ASSERT_TRUE(Download());
  EXPECT_EQ(book_.Bills()[0].postings, 1);
}

// LoseAnswers applies the purchase's link in the cloud but drops the reply. The first pass must
// therefore leave the bill unposted while the cloud row already holds its BillID.
TEST_F(DownloadMappingTest, ABackLinkWhoseAnswerIsLostIsPostedOnceAndLinked) {
  AddPurchase("CG-106", {GoodsLine(30, "00001", 1, 5)});
  // The cloud applies the master's link but its answer never arrives: the
  // cloud does not offer the bill again.
  tables_.LoseAnswers([](const test::CloudRequest& request) {
    return request.path == "/business/KEY263" &&
           request.FormValue("tableName") == std::optional<std::string>("tb_purchase_info");
  });
  ASSERT_TRUE(Download());
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 0);
  EXPECT_EQ(tables_.Rows("tb_purchase_info")[0]["BillID"], std::to_string(book_.Bills()[0].id));

  // With replies restored, the cloud no longer offers the bill because its BillID is set, so
  // finishing it rests on the stored link.
  tables_.LoseAnswers(nullptr);
  // Three passes must post the bill exactly once and bring every stored link to state 2.
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(Download());
  ASSERT_EQ(book_.Bills().size(), 1u);
  EXPECT_EQ(book_.Bills()[0].postings, 1);
  for (const StoredLink& link : book_.Links()) EXPECT_EQ(link.state, 2) << link.table;
}

// Cloud texts holding quotes, SQL fragments and line breaks must reach the account set as
// parameters, with their text unchanged.
TEST_F(DownloadMappingTest, HostileCloudTextsAreStoredAsWrittenNeverRun) {
  const std::string name = "O'Brien'); DELETE FROM AAAAABY;--";
  const std::string unit = "箱'; DROP TABLE AAAAAFN;--";
  const std::string group = "00001'); DELETE FROM AAAAACA;--";
  tables_.Add("tb_unit_info", {{"id", 1}, {"name", unit}});
  tables_.Add("tb_customer_info", {{"id", 3}, {"client_name", name}, {"remark", "a\r\nb"}});
  tables_.Add("tb_color_info", {{"id", 7}, {"name", "红"}, {"GroupID", group}});
  tables_.Add("tb_goods_info", {{"id", 10}, {"name", "可乐"}, {"unit", unit}});
  tables_.Add("tb_goods_img", {{"id", 11}, {"goods_id", 10}, {"name", name}, {"url", name}});
  // A bill number that would end the cloud's own condition is not used at all.
  AddPurchase("X' OR '1'='1", {GoodsLine(30, "00001", 1, 5)});
  ASSERT_TRUE(Download());

  // The name, and a memo holding CR LF, are stored exactly as written.
  EXPECT_EQ(Text(book_.Records("AAAAASA").at(0).call, "@LongName"), name);
  EXPECT_EQ(Text(book_.Records("AAAAASA").at(0).call, "@Memo"), "a\r\nb");
  EXPECT_EQ(Text(book_.Records("AAAAATN").at(0).call, "@LongName"), unit);
  // The unit lookup found the hostile unit by its name, as a parameter.
  EXPECT_EQ(Text(book_.Records("AAAAATP").at(0).call, "@UnitID"),
            book_.Records("AAAAATN").at(0).id);
  // There are five statements in all. None may hold the DELETE or DROP fragments in its text, and
  // each must carry parameters.
  const std::vector<StoredStatement> statements = book_.Statements();
  ASSERT_EQ(statements.size(), 5u);
  for (const StoredStatement& statement : statements) {
    SCOPED_TRACE(statement.text);
    EXPECT_EQ(statement.text.find("DELETE FROM"), std::string::npos);
    EXPECT_EQ(statement.text.find("DROP"), std::string::npos);
    EXPECT_FALSE(statement.params.empty());
  }
  // The group text travels whole as the first parameter, behind a placeholder.
  EXPECT_EQ(statements[0].text, "INSERT INTO AAAAACA (GroupID, ColorID) VALUES (@P1, @P2)");
  EXPECT_EQ(test::TextOf(statements[0].params[0]), group);
  EXPECT_EQ(test::TextOf(statements[1].params[0]), unit);
  EXPECT_EQ(test::TextOf(statements[3].params[1]), name);  // the image's name
  // The bill with the quoted number stores nothing and fetches no lines; only the log notes it.
  EXPECT_TRUE(book_.Bills().empty());
  EXPECT_TRUE(CallsTo("KEY466").empty());
  EXPECT_TRUE(Logged("was left alone"));
}

// Each round swaps the reply to the unit fetch and adds a storehouse named for the round. Each
// pass thus shows both what the bad reply stored and that the rest of the pass went on.
TEST_F(DownloadMappingTest, RepliesOfTheWrongShapeStoreNothingAndThePassGoesOn) {
  struct Case {
    const char* label;
    std::string unitsReply;  // the answer to the unit fetch
    std::vector<std::string> storedUnits;
    const char* logged;  // the reason the log gives; none for a reply that is fine
  };
  // In the third case only the object element is a row, so one unit, 盒, is stored and 3 elements
  // are logged. In the last case a text id and a numeric name are accepted, and the name is stored
  // as 12.5.
  const std::vector<Case> cases = {
      {"an object instead of rows",
       R"({"id":1,"name":"箱"})",
       {},
       "tb_unit_info: the reply is no list of rows"},
      {"no JSON at all", "<html>busy</html>", {}, "tb_unit_info: the reply is no JSON"},
      {"elements that are no rows",
       R"([1,"x",null,{"id":5,"name":"盒"}])",
       {"盒"},
       "tb_unit_info: 3 elements were no rows"},
      {"a row without its id",
       R"([{"name":"袋"}])",
       {},
       "tb_unit_info: a row without \"id\" was left alone"},
      {"members of other types", R"([{"id":"6","name":12.5}])", {"12.5"}, nullptr},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = book_.Records("AAAAATN").size();
    // The lambda refers to c in cases, which outlives the interceptor until it is replaced after
    // the loop.
    tables_.Intercept([&c](const test::CloudRequest& request) -> std::optional<test::CloudAnswer> {
      if (request.path == "/business/KEY266" &&
          request.FormValue("tableName") == std::string("tb_unit_info")) {
        return test::CloudAnswer::Json(c.unitsReply);
      }
      return std::nullopt;
    });
    // ids run from 1 to 5 by round.
    tables_.Add("tb_storehouse_info", {{"id", ++round}, {"storehouse_name", c.label}});
    ASSERT_TRUE(Download());
    const std::vector<StoredRecord> units = book_.Records("AAAAATN");
    ASSERT_EQ(units.size(), before + c.storedUnits.size());
    for (std::size_t i = 0; i < c.storedUnits.size(); ++i) {
      EXPECT_EQ(Text(units[before + i].call, "@LongName"), c.storedUnits[i]);
    }
    // The last case logs nothing to check.
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    // The rest of the pass went on: the storehouse of this round was stored.
    const std::vector<StoredRecord> storehouses = book_.Records("AAAAATH");
    // There is one storehouse per round, so the count equals round.
    ASSERT_EQ(storehouses.size(), static_cast<std::size_t>(round));
    EXPECT_EQ(Text(storehouses.back().call, "@LongName"), c.label);
  }

  // Lines of the wrong shape drop their bill.
  tables_.Intercept([](const test::CloudRequest& request) -> std::optional<test::CloudAnswer> {
    if (request.path == "/business/KEY466") return test::CloudAnswer::Json(R"({"rows":[]})");
    return std::nullopt;
  });
  AddPurchase("CG-005", {GoodsLine(30, "00001", 1, 5)});
  ASSERT_TRUE(Download());
  EXPECT_TRUE(book_.Bills().empty());
  // A master row missing its members is stored with empty values and zeros.
  tables_.Intercept(nullptr);
  // A payment row with only a number and no id is still offered by KEY267 and still stored.
  tables_.Add("tb_pay_records", {{"business_sn", "SK-1"}});
  ASSERT_TRUE(Download());
  // Two bills: CG-005 comes back whole once the interceptor is gone, followed by the payment.
  ASSERT_EQ(book_.Bills().size(), 2u);
  const StoredBill payment = book_.Bills()[1];
  EXPECT_EQ(Text(payment.master, "@number"), "SK-1");
  EXPECT_EQ(Text(payment.master, "@BillType"), "0");
  // 1970-01-01 is the date that 0 ms gives with the eight-hour offset.
  EXPECT_EQ(Text(payment.master, "@Date"), "1970-01-01");
}

// With the session's company id cleared, the download fails before any cloud request.
TEST_F(DownloadMappingTest, NothingIsFetchedWithoutASession) {
  client_.Session().cid.clear();
  tables_.Add("tb_unit_info", {{"id", 1}, {"name", "箱"}});
  EXPECT_FALSE(Download());
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_TRUE(book_.Records("AAAAATN").empty());
}

}  // namespace
}  // namespace quor::sync::testing
