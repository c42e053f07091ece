// The bill members with algorithms of their own as clients call them, on the
// test account set's bill book: the header procedure chosen by Draft and
// lVchcode with every parameter from its own argument, server-side numbers in
// each format, two clients numbering one bill type at once, the line
// procedure chosen by Draft and nVchType with its serial numbers, posting with
// and without its change-queue row, deletion with the bill's annex folder, and
// the reset of the numbering counters.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BasicInfoTestSupport.h"
#include "ServerPublic/ServerGlobals.h"
#include "SessionFixture.h"
#include "platform/sql/ApplicationLock.h"
#include "tests/support/accountset/BillBook.h"

namespace quor::testing {
namespace {

namespace fs = std::filesystem;
using com::Variant;

constexpr int kSaleBill = 11;

// Every in-argument of InsertBillMaster with a value of its own; the integer
// arguments as integers.
std::map<std::string, Variant> MasterValues(int draft, int billId, const std::string& number) {
  // Each text argument gets "v-" followed by its own name, so a sent parameter shows which
  // argument it came from. szDate and MachineNum are then replaced with a real date and "01",
  // because numbering reads both. The seven integer arguments get 900 to 906 in list order, so no
  // two of them are equal. Draft, lVchcode, lVchtype and lNumber are set last and choose the case
  // under test.
  std::map<std::string, Variant> values;
  for (const char* name :
       {"OperatorID",  "CompanyID",    "szDate",          "Summary",         "Comment",
        "Btypeid",     "Etypeid",      "Ktypeid",         "Ktypeid2",        "Ifcheck",
        "Checke",      "szperiod",     "Accounte",        "Inputno",         "Redword",
        "nAttach",     "nBillType",    "szGatheringDate", "BalanceGridMode", "szProjectid",
        "iBackBillID", "iVIPDiscFlag", "iVIPSaveFlag",    "iVDisCount",      "iVCardOdd",
        "InvoiceType", "InvoiceNo",    "InvoiceDate",     "InvoiceSumTo",    "nTotal",
        "FreightID",   "ServeRate",    "ServeTerm",       "ChangeSumTo",     "DefDiscount",
        "DefTaxRate",  "MemoOne",      "MemoTwo",         "IsConveyBill",    "ShopID",
        "MachineNum",  "NetPayNumber"}) {
    values[name] = Variant(std::string("v-") + name);
  }
  values["szDate"] = Variant("2024-03-05");
  values["MachineNum"] = Variant("01");
  int next = 900;
  for (const char* name : {"iCardID", "ServeCount", "ServeDone", "IsRetailBill", "IsMobileBill",
                           "NormalChange", "IsPrepareBill"}) {
    values[name] = Variant::I4(next++);
  }
  values["Draft"] = Variant::I4(draft);
  values["lVchcode"] = Variant::I4(billId);
  values["lVchtype"] = Variant::I4(kSaleBill);
  values["lNumber"] = Variant(number);
  return values;
}

// The argument each header parameter takes, as the bill mapping gives it.
const std::map<std::string, std::string>& MasterMapping() {
  // The header tests look up each declared parameter here with at(), so a parameter that is
  // missing from this map throws and fails the test. Two parameters, @AuditingMan1 and
  // @InvoiceType, both take InvoiceType.
  static const std::map<std::string, std::string> kMapping = {
      {"@OperatorID", "OperatorID"},
      {"@CompanyID", "CompanyID"},
      {"@Date", "szDate"},
      {"@number", "lNumber"},
      {"@BillType", "lVchtype"},
      {"@summary", "Summary"},
      {"@Memo", "Comment"},
      {"@ClientID", "Btypeid"},
      {"@PersonID", "Etypeid"},
      {"@StockID", "Ktypeid"},
      {"@StockID2", "Ktypeid2"},
      {"@ifcheck", "Ifcheck"},
      {"@checke", "Checke"},
      {"@period", "szperiod"},
      {"@accounte", "Accounte"},
      {"@AuditingMan", "Inputno"},
      {"@draft", "Draft"},
      {"@Abolish", "Redword"},
      {"@nAdjunctCount", "nAttach"},
      {"@nBillMode", "nBillType"},
      {"@szGatheringDate", "szGatheringDate"},
      {"@BalanceGridMode", "BalanceGridMode"},
      {"@szProjectid", "szProjectid"},
      {"@DefDiscount", "DefDiscount"},
      {"@DefTaxRate", "DefTaxRate"},
      {"@MemoOne", "MemoOne"},
      {"@MemoTwo", "MemoTwo"},
      {"@NetPayNumber", "NetPayNumber"},
      {"@nSumTo", "nTotal"},
      {"@BillID", "lVchcode"},
      {"@ShopID", "ShopID"},
      {"@FreightID", "FreightID"},
      {"@AuditingMan1", "InvoiceType"},
      {"@VIPCardID", "iCardID"},
      {"@VIPDiscFlag", "iVIPDiscFlag"},
      {"@VIPSaveFlag", "iVIPSaveFlag"},
      {"@VIPDisCount", "iVDisCount"},
      {"@VIPCardOdd", "iVCardOdd"},
      {"@InvoiceType", "InvoiceType"},
      {"@InvoiceNo", "InvoiceNo"},
      {"@InvoiceDate", "InvoiceDate"},
      {"@InvoiceSumTo", "InvoiceSumTo"},
      {"@BackBillID", "iBackBillID"},
      {"@ServeRate", "ServeRate"},
      {"@ServeTerm", "ServeTerm"},
      {"@ChangeSumTo", "ChangeSumTo"},
      {"@IsConveyBill", "IsConveyBill"},
      {"@ServeCount", "ServeCount"},
      {"@ServeDone", "ServeDone"},
      {"@IsRetailBill", "IsRetailBill"},
      {"@NormalChange", "NormalChange"},
      {"@IsMobileBill", "IsMobileBill"},
      {"@IsPrepareBill", "IsPrepareBill"}};
  return kMapping;
}

// Every in-argument of InsertBillDetail with a value of its own.
std::map<std::string, Variant> DetailValues(int draft, int billType, const std::string& serials) {
  // Each text argument gets "d-" followed by its name, so the serial test can expect values such
  // as "d-nVchCode" in its calls. Draft, nVchType and SerialNo are set last because they choose
  // the procedures and the serial calls.
  std::map<std::string, Variant> values;
  for (const char* name :
       {"OperatorID",     "CompanyID",      "nVchCode",       "szatypeid",      "szbtypeid",
        "szetypeid",      "szktypeid",      "szktypeid2",     "szptypeid",      "PositionID",
        "PositionID2",    "dqty",           "dReferUnitRate", "dReferQuantity", "dDiscount",
        "dDiscountPrice", "dCostTotal",     "dCostPrice",     "szBlockno",      "nGoodNO",
        "dPrice",         "dtotal",         "szProdate",      "OverdueDate",    "GermNumber",
        "InspectNO",      "dTaxPrice",      "dTaxTotal",      "szMemo",         "szDate",
        "cUsedType",      "Period",         "dTax_Total",     "dTax",           "dDiscountTotal",
        "nCostMode",      "UnitNo",         "UnitID",         "UnitRate",       "nOrderBillType",
        "nOrderVchCode",  "nDlyOrder",      "SourceBillType", "SourceMasterID", "SourceDetailID",
        "dInvoceTotal",   "TicketQuantity", "TicketPrice",    "TicketSumTo",    "FigureLength",
        "FigureWidth",    "FigureHeight",   "FigureColor",    "FigureCustom1",  "FigureCustom2",
        "szProjectid",    "RetailPrice",    "DonateStatus",   "VipCardID",      "IsCardFreeWare",
        "PromoteID",      "ForceZeroCost",  "EligibleProve"}) {
    values[name] = Variant(std::string("d-") + name);
  }
  values["Draft"] = Variant::I4(draft);
  values["nVchType"] = Variant::I4(billType);
  values["SerialNo"] = Variant(serials);
  return values;
}

// This plays the same role for the line procedures. Each name from test::BillDetailParameters is
// looked up with at(), so a parameter missing here fails the test.
const std::map<std::string, std::string>& DetailMapping() {
  static const std::map<std::string, std::string> kMapping = {{"@OperatorID", "OperatorID"},
                                                              {"@CompanyID", "CompanyID"},
                                                              {"@BillID", "nVchCode"},
                                                              {"@AccountID", "szatypeid"},
                                                              {"@ClientID", "szbtypeid"},
                                                              {"@PersonID", "szetypeid"},
                                                              {"@StockID", "szktypeid"},
                                                              {"@StockID2", "szktypeid2"},
                                                              {"@WareID", "szptypeid"},
                                                              {"@PositionID", "PositionID"},
                                                              {"@PositionID2", "PositionID2"},
                                                              {"@Quantity", "dqty"},
                                                              {"@ReferUnitRate", "dReferUnitRate"},
                                                              {"@ReferQuantity", "dReferQuantity"},
                                                              {"@discount", "dDiscount"},
                                                              {"@discountprice", "dDiscountPrice"},
                                                              {"@CostSumTo", "dCostTotal"},
                                                              {"@costprice", "dCostPrice"},
                                                              {"@BlockNumber", "szBlockno"},
                                                              {"@WareNumber", "nGoodNO"},
                                                              {"@price", "dPrice"},
                                                              {"@SumTo", "dtotal"},
                                                              {"@ProduceDate", "szProdate"},
                                                              {"@OverdueDate", "OverdueDate"},
                                                              {"@GermNumber", "GermNumber"},
                                                              {"@InspectNO", "InspectNO"},
                                                              {"@taxprice", "dTaxPrice"},
                                                              {"@TaxAtion", "dTaxTotal"},
                                                              {"@Memo", "szMemo"},
                                                              {"@date", "szDate"},
                                                              {"@Orientation", "cUsedType"},
                                                              {"@period", "Period"},
                                                              {"@TaxSumTo", "dTax_Total"},
                                                              {"@tax", "dTax"},
                                                              {"@discountSumTo", "dDiscountTotal"},
                                                              {"@BillType", "nVchType"},
                                                              {"@nCostingMode", "nCostMode"},
                                                              {"@UnitNo", "UnitNo"},
                                                              {"@UnitID", "UnitID"},
                                                              {"@UnitRate", "UnitRate"},
                                                              {"@nOrderBillType", "nOrderBillType"},
                                                              {"@nOrderMasterID", "nOrderVchCode"},
                                                              {"@nOrderDetailID", "nDlyOrder"},
                                                              {"@SourceBillType", "SourceBillType"},
                                                              {"@SourceMasterID", "SourceMasterID"},
                                                              {"@SourceDetailID", "SourceDetailID"},
                                                              {"@dInvoiceSumTo", "dInvoceTotal"},
                                                              {"@TicketQuantity", "TicketQuantity"},
                                                              {"@TicketPrice", "TicketPrice"},
                                                              {"@TicketSumTo", "TicketSumTo"},
                                                              {"@FigureLength", "FigureLength"},
                                                              {"@FigureWidth", "FigureWidth"},
                                                              {"@FigureHeight", "FigureHeight"},
                                                              {"@FigureColor", "FigureColor"},
                                                              {"@FigureCustom1", "FigureCustom1"},
                                                              {"@FigureCustom2", "FigureCustom2"},
                                                              {"@szProjectid", "szProjectid"},
                                                              {"@RetailPrice", "RetailPrice"},
                                                              {"@DonateStatus", "DonateStatus"},
                                                              {"@VipCardID", "VipCardID"},
                                                              {"@IsCardFreeWare", "IsCardFreeWare"},
                                                              {"@PromoteID", "PromoteID"},
                                                              {"@ForceZeroCost", "ForceZeroCost"},
                                                              {"@EligibleProve", "EligibleProve"}};
  return kMapping;
}

// Null and empty variants become an empty string. This lets an argument's expected text be
// compared with test::TextOf of the sent parameter.
std::string TextOfVariant(const Variant& value) {
  return value.IsNull() || value.IsEmpty() ? std::string() : value.ToString();
}

// Returns the local date as yyyy-mm-dd, the form the counter reset writes into CurrentLoginDate.
// The 16-byte buffer holds the ten characters and the terminator.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

class BillHandlersTest : public SessionTest {
 protected:
  // Calls a member with the named in-arguments; returns the out slots in order.
  std::vector<Variant> CallMember(const char* member, const std::map<std::string, Variant>& values,
                                  CallResult* failure = nullptr) {
    // The arguments are built from the module's own member table, and the out slots are read only
    // after the call returns. When failure is given, the result is handed back without a check so
    // a test can expect an error. Otherwise S_OK is required, and the exception description is
    // printed on failure.
    ClientCall call = ClientArgs(module_->Table(), member, values);
    const CallResult result = Call(member, call.args);
    if (failure != nullptr) {
      *failure = result;
    } else {
      EXPECT_EQ(result.hr, com::S_OK) << result.excepInfo.description;
    }
    std::vector<Variant> outs;
    for (const OutSlot& slot : call.outs) outs.push_back(*slot.value);
    return outs;
  }

  // The annex folders used by DeleteBillMaster live under this folder.
  fs::path Program() const { return folder_.Path(); }

  // Reads the @number of the latest call to the procedure, which is the bill number the header
  // procedure received.
  std::string SentNumber(const char* procedure) {
    return test::TextOf(accountSet_.LastCall(procedure)["@number"]);
  }

  // book_ is set up over accountSet_ from the base fixture. The system values, formats, counters
  // and results it sets are what the members read.
  test::BillBook book_{accountSet_};
};

// BillNumberNewBill is "0" here, so no number is assigned and the number-reading procedure AAAAAQE
// must never run.
TEST_F(BillHandlersTest, EachDraftAndBillCombinationRunsItsHeaderProcedureWithItsOwnParameters) {
  book_.SetSystemValue("BillNumberNewBill", "0");
  struct Case {
    int draft;
    int billId;
    const char* procedure;
  };
  // Draft 0 or 8 with bill id 0 selects AAAAARU. Draft 0 with 305 or draft 8 with -100 selects
  // AAAABBF. Draft 1 or 7 with 0 selects AAAAART. Draft 1 with -100 selects AAAAARV. Draft 1 with
  // 305 and draft 2 with -1 both select AAAABBD.
  const std::vector<Case> cases = {{0, 0, "AAAAARU"},    {8, 0, "AAAAARU"},   {0, 305, "AAAABBF"},
                                   {8, -100, "AAAABBF"}, {1, 0, "AAAAART"},   {7, 0, "AAAAART"},
                                   {1, -100, "AAAAARV"}, {1, 305, "AAAABBD"}, {2, -1, "AAAABBD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.draft) + "/" + std::to_string(c.billId));
    accountSet_.ClearCalls();
    // The header procedure's result comes back as the single out slot. For bill id 305 the
    // procedure returns 1305, and the client must see 1305.
    book_.SetMasterResult(c.billId + 1000);
    const std::map<std::string, Variant> values = MasterValues(c.draft, c.billId, "XS-0007");
    const std::vector<Variant> outs = CallMember("InsertBillMaster", values);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].ToI4(), c.billId + 1000);
    const test::ProcedureCall call = accountSet_.LastCall(c.procedure);
    const std::vector<std::string> declared = test::BillMasterParameters(c.procedure);
    // Every parameter the chosen procedure declares must be sent, and its value must equal the
    // argument the mapping names.
    for (const std::string& parameter : declared) {
      const std::string& argument = MasterMapping().at(parameter);
      EXPECT_TRUE(call.WasSent(parameter)) << parameter;
      EXPECT_EQ(test::TextOf(call[parameter]), TextOfVariant(values.at(argument))) << parameter;
    }
    // Exactly one header procedure may run per call, so each of the other four must have no calls.
    for (const char* other : {"AAAAARU", "AAAABBF", "AAAAART", "AAAAARV", "AAAABBD"}) {
      if (std::string(other) != c.procedure) {
        EXPECT_TRUE(accountSet_.Calls(other).empty()) << other;
      }
    }
    EXPECT_TRUE(accountSet_.Calls("AAAAAQE").empty());
  }
}

// With numbering on ("1"), a number the client supplies ("ABC") is sent as given and no counter is
// read. After that, the values "0", "", "yes" and "2" all leave an empty number empty.
TEST_F(BillHandlersTest, AGivenNumberIsKeptAndAnUnassignedOneStaysEmpty) {
  book_.SetFormat(kSaleBill, "yyyymmdd[0000]");
  book_.SetSystemValue("BillNumberNewBill", "1");
  CallMember("InsertBillMaster", MasterValues(1, 0, "ABC"));
  EXPECT_EQ(SentNumber("AAAAART"), "ABC");
  EXPECT_TRUE(accountSet_.Calls("AAAAAQE").empty());

  for (const char* off : {"0", "", "yes", "2"}) {
    SCOPED_TRACE(off);
    book_.SetSystemValue("BillNumberNewBill", off);
    CallMember("InsertBillMaster", MasterValues(1, 0, ""));
    EXPECT_EQ(SentNumber("AAAAART"), "");
    EXPECT_TRUE(accountSet_.Calls("AAAAAQE").empty());
  }
}

// With numbering on, the number is built from the machine number and then the bill type's format
// row, applied to the bill date and the counter plus one.
TEST_F(BillHandlersTest, NumbersFollowTheFormatRowOfTheirBillType) {
  book_.SetSystemValue("BillNumberNewBill", "1");
  struct Case {
    const char* machine;
    std::optional<std::string> format;
    std::int64_t counter;
    const char* date;
    const char* expected;  // a pattern
  };
  // Worked case: machine "01", format yyyymmdd[0000], counter 41 and date 2024-03-05 give "01" +
  // "20240305" + "0042". A quoted literal is kept, the \r is dropped, and counter 100 overflows
  // [00] to "100". A format without brackets adds no counter. "d/m/yy [0]" gives day and month
  // without padding. With no format row at all, only a date and time is expected.
  const std::vector<Case> cases = {
      {"01", "yyyymmdd[0000]", 41, "2024-03-05", "01202403050042"},
      {"M-7", "yymmdd-[000000]", 0, "2024-12-31", "M-7241231-000001"},
      {"01", "\"XS\"yyyy\rmmdd[00]", 99, "2024-03-05", "01XS20240305100"},
      {"02", "yyyy-mm-dd", 5, "2024-03-05", "022024-03-05"},
      {"03", "[0000]", 9, "", "030010"},
      {"04", "d/m/yy [0]", 6, "2024-03-05", "045-3-24 7"},
      {"05", "yyyymmdd[0000]", 1, "not a date", "05\\d{8}0002"},
      {"06", std::nullopt, 3, "2024-03-05", "2024-03-05 \\d\\d:\\d\\d:\\d\\d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    book_.SetFormat(kSaleBill, c.format);
    book_.SetCounter(kSaleBill, c.counter);
    std::map<std::string, Variant> values = MasterValues(1, 0, "");
    values["MachineNum"] = Variant(c.machine);
    values["szDate"] = Variant(c.date);
    CallMember("InsertBillMaster", values);
    // The expected text is a regular expression, so the cases with an unreadable date or no format
    // can match digits they do not fix.
    EXPECT_TRUE(std::regex_match(SentNumber("AAAAART"), std::regex(c.expected)))
        << SentNumber("AAAAART");
    // The counter read sends the machine number, @nWork "2", bill type "11" and an empty @szDate,
    // whatever the case's date is.
    const test::ProcedureCall read = accountSet_.LastCall("AAAAAQE");
    EXPECT_EQ(test::TextOf(read["@MachineNum"]), c.machine);
    EXPECT_EQ(test::TextOf(read["@nWork"]), "2");
    EXPECT_EQ(test::TextOf(read["@nBillType"]), "11");
    EXPECT_EQ(test::TextOf(read["@szDate"]), "");
    EXPECT_EQ(book_.Counter(kSaleBill), c.counter) << "BillNumberEffect is not 2";
  }
  // The format row is read with this exact query text, which carries the bill type number.
  const test::ProcedureCall format = accountSet_.LastCall("AAAAAPU");
  EXPECT_EQ(test::TextOf(format["@szSql"]), "Select SNFormat from AAAAABQ where BillType=11");
}

// Every case starts from counter 41 with format "[0000]", so an assigned number is always "01" +
// "0042".
TEST_F(BillHandlersTest, TheCounterAdvancesWhenNumbersTakeEffectOrTheBillIsConsumedAtOnce) {
  book_.SetSystemValue("BillNumberNewBill", "1");
  book_.SetFormat(kSaleBill, "[0000]");
  struct Case {
    const char* effect;
    int billId;
    const char* procedure;
    std::int64_t after;  // counter before: 41
    const char* number;
  };
  // Effect "0" with bill id -100 (AAAAARV) advances the counter to 42, and so does effect "2" with
  // bill id 0. Effect "1" still sends the number but leaves the counter at 41. Effect "2" with
  // bill id 305 (AAAABBD) sends no number and leaves the counter untouched.
  const std::vector<Case> cases = {{"0", -100, "AAAAARV", 42, "010042"},
                                   {"2", 0, "AAAAART", 42, "010042"},
                                   {"1", 0, "AAAAART", 41, "010042"},
                                   {"2", 305, "AAAABBD", 41, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + "/" + std::to_string(c.billId));
    book_.SetSystemValue("BillNumberEffect", c.effect);
    book_.SetCounter(kSaleBill, 41);
    CallMember("InsertBillMaster", MasterValues(1, c.billId, ""));
    EXPECT_EQ(SentNumber(c.procedure), c.number);
    EXPECT_EQ(book_.Counter(kSaleBill), c.after);
  }
}

// Two modules, each on its own connection and thread, each insert 20 bills with numbering effect
// "2". The test requires 40 distinct numbers, a counter of 40 at the end, and no overlapping
// counter reads.
TEST_F(BillHandlersTest, TwoClientsNumberingOneBillTypeAtOnceNeverShareANumber) {
  book_.SetSystemValue("BillNumberNewBill", "1");
  book_.SetSystemValue("BillNumberEffect", "2");
  book_.SetFormat(kSaleBill, "[000000]");
  constexpr int kBillsEach = 20;
  std::vector<std::shared_ptr<TDataModuleServer>> modules = {
      Connected(std::make_shared<TDataModuleServer>()),
      Connected(std::make_shared<TDataModuleServer>())};
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (const auto& module : modules) {
    // The thread calls Invoke directly instead of CallMember, so no gtest assertion runs off the
    // main thread. Failures are only counted.
    clients.emplace_back([&failures, module] {
      for (int bill = 0; bill < kBillsEach; ++bill) {
        ClientCall call = ClientArgs(module->Table(), "InsertBillMaster", MasterValues(1, 0, ""));
        com::DispId dispId = com::DISPID_UNKNOWN;
        module->GetIDsOfNames("InsertBillMaster", dispId);
        // DISPPARAMS holds the arguments last first, so the client-order arguments are reversed
        // before Invoke.
        const std::vector<Variant> dispatchOrder(call.args.rbegin(), call.args.rend());
        Variant result;
        com::ExcepInfo info;
        std::uint32_t argErr = 0;
        if (module->Invoke(dispId, com::DISPATCH_METHOD, com::DispParams(dispatchOrder), &result,
                           &info, &argErr) != com::S_OK) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> numbers;
  for (const test::ProcedureCall& call : accountSet_.Calls("AAAAART")) {
    numbers.insert(test::TextOf(call["@number"]));
  }
  EXPECT_EQ(numbers.size(), 2u * kBillsEach);
  EXPECT_EQ(book_.Counter(kSaleBill), 2 * kBillsEach);
  EXPECT_EQ(book_.OverlappingReads(), 0);
}

// A second connection takes the exclusive application lock "BillNumber:11" before numbering
// starts. The call must wait on that lock and must not read or advance counter 7 until the lock is
// released.
TEST_F(BillHandlersTest, NumberingWaitsWhileAnotherServerHoldsTheBillTypesCounterInSqlServer) {
  book_.SetSystemValue("BillNumberNewBill", "1");
  book_.SetSystemValue("BillNumberEffect", "2");
  book_.SetFormat(kSaleBill, "[000000]");
  book_.SetCounter(kSaleBill, 7);
  // Another server's session on the same account set, numbering the same bill type.
  sql::Connection otherServer;
  ConnectToStandIn(otherServer.Settings());
  const std::string resource = "BillNumber:" + std::to_string(kSaleBill);
  // A result of 0 from the lock acquire means it was granted at once, so the other connection
  // holds the lock before the member is called.
  ASSERT_EQ(
      sql::AcquireApplicationLock(otherServer, resource, "Exclusive", std::chrono::milliseconds(0)),
      0);
  // Counts the sp_getapplock requests seen by server_. The other connection's request is one of
  // them, and a second shows the member has asked for the lock.
  auto lockRequests = [this] {
    std::size_t count = 0;
    for (const test::Request& r : server_.Requests()) {
      count += r.text.find("sp_getapplock") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  auto numbering = std::async(std::launch::async,
                              [this] { CallMember("InsertBillMaster", MasterValues(1, 0, "")); });
  // Polls every millisecond until the member has requested the lock or has already finished. If it
  // finished early, the next check fails.
  while (lockRequests() < 2 &&
         numbering.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  EXPECT_NE(numbering.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the number was assigned while another server held the counter";
  EXPECT_EQ(book_.Counter(kSaleBill), 7);
  ASSERT_TRUE(sql::ReleaseApplicationLock(otherServer, resource));
  numbering.get();
  // After the release, counter 7 advances to 8, and with machine "01" and format [000000] this
  // gives "01" + "000008".
  EXPECT_EQ(SentNumber("AAAAART"), "01000008");  // the machine number, then the counter
  EXPECT_EQ(book_.Counter(kSaleBill), 8);
}

// A non-numeric Draft, lVchcode or lVchtype fails with the argument's name in the description
// before any counter read or insert. A counter stored as "", "abc" or "12x" fails with a message
// naming bill type 11, and no bill is inserted.
TEST_F(BillHandlersTest, BadHeadersFailBeforeAnythingIsNumberedOrStored) {
  book_.SetSystemValue("BillNumberNewBill", "1");
  book_.SetFormat(kSaleBill, "[0000]");
  struct Case {
    const char* name;
    Variant value;
    const char* message;
  };
  const std::vector<Case> cases = {{"Draft", Variant("draft"), "Draft"},
                                   {"lVchcode", Variant("x12"), "lVchcode"},
                                   {"lVchtype", Variant("sale"), "lVchtype"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accountSet_.ClearCalls();
    std::map<std::string, Variant> values = MasterValues(1, 0, "");
    values[c.name] = c.value;
    CallResult failure;
    CallMember("InsertBillMaster", values, &failure);
    EXPECT_NE(failure.hr, com::S_OK);
    EXPECT_NE(failure.excepInfo.description.find(c.message), std::string::npos)
        << failure.excepInfo.description;
    EXPECT_TRUE(accountSet_.Calls("AAAAAQE").empty());
    EXPECT_TRUE(accountSet_.Calls("AAAAART").empty());
  }
  for (const char* counter : {"", "abc", "12x"}) {
    SCOPED_TRACE(counter);
    book_.SetCounterText(kSaleBill, counter);
    accountSet_.ClearCalls();
    CallResult failure;
    CallMember("InsertBillMaster", MasterValues(1, 0, ""), &failure);
    EXPECT_NE(failure.hr, com::S_OK);
    EXPECT_NE(failure.excepInfo.description.find("counter of bill type 11"), std::string::npos)
        << failure.excepInfo.description;
    EXPECT_TRUE(accountSet_.Calls("AAAAART").empty());
  }
}

TEST_F(BillHandlersTest, EachDraftAndBillTypeRunsItsLineProcedureWithItsOwnParameters) {
  struct Case {
    int draft;
    int billType;
    const char* procedure;
  };
  // Draft 0 with bill type 117 uses AAAAARQ. Draft 1 with 117 and draft 8 with 118 use AAAAARS.
  // Draft 7 or 8 with bill type 11 uses AAAAARR. Draft 1 with 11 and draft 3 with 34 fall back to
  // AAAAARQ.
  const std::vector<Case> cases = {{0, 117, "AAAAARQ"}, {1, 117, "AAAAARS"}, {8, 118, "AAAAARS"},
                                   {7, 11, "AAAAARR"},  {8, 11, "AAAAARR"},  {1, 11, "AAAAARQ"},
                                   {3, 34, "AAAAARQ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.draft) + "/" + std::to_string(c.billType));
    accountSet_.ClearCalls();
    const std::map<std::string, Variant> values = DetailValues(c.draft, c.billType, "");
    const std::vector<Variant> outs = CallMember("InsertBillDetail", values);
    // The first out slot carries the line procedure's result (57 here), and the second carries
    // nRet, which is 0 when there are no serials.
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].ToI4(), 57);
    EXPECT_EQ(outs[1].ToI4(), 0);
    const test::ProcedureCall call = accountSet_.LastCall(c.procedure);
    for (const std::string& parameter : test::BillDetailParameters()) {
      EXPECT_EQ(test::TextOf(call[parameter]),
                TextOfVariant(values.at(DetailMapping().at(parameter))))
          << parameter;
    }
    // Exactly one of the three line procedures runs per call.
    EXPECT_EQ(accountSet_.Calls("AAAAARQ").size() + accountSet_.Calls("AAAAARS").size() +
                  accountSet_.Calls("AAAAARR").size(),
              1u);
  }
}

TEST_F(BillHandlersTest, AStoredLineRunsOneSerialCallPerSerialNumberWithItsRemark) {
  // Lines pair up as serial then remark: ("SN1", ""), ("  ", "x"), ("SN3", "m3"). The pair whose
  // serial is blank is skipped along with its remark, which leaves two calls.
  const std::string sixLines = "SN1\r\n\r\n  \r\nx\r\nSN3\r\nm3";
  for (const int draft : {1, 7}) {
    SCOPED_TRACE(draft);
    accountSet_.ClearCalls();
    const std::vector<Variant> outs =
        CallMember("InsertBillDetail", DetailValues(draft, kSaleBill, sixLines));
    EXPECT_EQ(outs[0].ToI4(), 57);
    EXPECT_EQ(outs[1].ToI4(), 0);
    // Draft 7 sends serials through AAAABBH and draft 1 through AAAABBG. The other procedure must
    // not run.
    const char* serial = draft == 7 ? "AAAABBH" : "AAAABBG";
    EXPECT_TRUE(accountSet_.Calls(draft == 7 ? "AAAABBG" : "AAAABBH").empty());
    const std::vector<test::ProcedureCall> calls = accountSet_.Calls(serial);
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> expected = {{"SN1", ""}, {"SN3", "m3"}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(test::TextOf(calls[i]["@SerialNo"]), expected[i].first);
      EXPECT_EQ(test::TextOf(calls[i]["@Memo"]), expected[i].second);
      // Each serial call carries the stored line's id (57) and copies the bill id, date, ware,
      // client, stock, person, operator and company from the line's own arguments.
      EXPECT_EQ(test::TextOf(calls[i]["@LineNumber"]), "57");
      EXPECT_EQ(test::TextOf(calls[i]["@BillType"]), "11");
      EXPECT_EQ(test::TextOf(calls[i]["@BillID"]), "d-nVchCode");
      EXPECT_EQ(test::TextOf(calls[i]["@BillDate"]), "d-szDate");
      EXPECT_EQ(test::TextOf(calls[i]["@WareID"]), "d-szptypeid");
      EXPECT_EQ(test::TextOf(calls[i]["@ClientID"]), "d-szbtypeid");
      EXPECT_EQ(test::TextOf(calls[i]["@StockID"]), "d-szktypeid");
      EXPECT_EQ(test::TextOf(calls[i]["@PersonID"]), "d-szetypeid");
      EXPECT_EQ(test::TextOf(calls[i]["@OperatorID"]), "d-OperatorID");
      EXPECT_EQ(test::TextOf(calls[i]["@CompanyID"]), "d-CompanyID");
    }
  }
}

TEST_F(BillHandlersTest, LineResultsAndSerialFailuresReachTheClient) {
  struct Case {
    const char* label;
    std::int32_t lineResult;
    std::string serials;
    std::vector<std::int32_t> serialResults;
    std::int32_t outDetailId, nRet;
    std::size_t serialCalls;
  };
  // A line result of -3 is passed back in both out slots and stops all serial calls. A result of 0
  // also stops them, with nRet 0. The second serial returning -9 stops after two calls and makes
  // nRet -9. An odd last serial is still stored without a remark, and a trailing line break adds
  // no call.
  const std::vector<Case> cases = {
      {"stored", 57, "A\nr", {}, 57, 0, 1},
      {"refused line", -3, "A\nr\nB\ns", {}, -3, -3, 0},
      {"zero line", 0, "A\nr", {}, 0, 0, 0},
      {"second serial refused", 57, "A\nr\nB\ns\nC\nt", {0, -9, 0}, 57, -9, 2},
      {"last serial without remark", 57, "A\nr\nB", {}, 57, 0, 2},
      {"line break at the end", 57, "A\nr\n", {}, 57, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    accountSet_.ClearCalls();
    book_.SetDetailResult(c.lineResult);
    book_.QueueSerialResults(c.serialResults);
    const std::vector<Variant> outs =
        CallMember("InsertBillDetail", DetailValues(1, kSaleBill, c.serials));
    EXPECT_EQ(outs[0].ToI4(), c.outDetailId);
    EXPECT_EQ(outs[1].ToI4(), c.nRet);
    EXPECT_EQ(accountSet_.Calls("AAAABBG").size(), c.serialCalls);
  }
  // Lines split on \r\n as well, so a lone last serial "B" is sent with an empty @Memo.
  book_.SetDetailResult(57);
  CallMember("InsertBillDetail", DetailValues(1, kSaleBill, "A\r\nr\r\nB"));
  EXPECT_EQ(test::TextOf(accountSet_.LastCall("AAAABBG")["@Memo"]), "");
}

TEST_F(BillHandlersTest, BadLineArgumentsFailBeforeTheLineIsStored) {
  // A non-numeric Draft or nVchType fails with its name in the description, and neither the line
  // nor any serial is stored.
  for (const char* name : {"Draft", "nVchType"}) {
    SCOPED_TRACE(name);
    std::map<std::string, Variant> values = DetailValues(1, kSaleBill, "A\nr");
    values[name] = Variant("seven");
    CallResult failure;
    CallMember("InsertBillDetail", values, &failure);
    EXPECT_NE(failure.hr, com::S_OK);
    EXPECT_NE(failure.excepInfo.description.find(name), std::string::npos);
    EXPECT_TRUE(accountSet_.Calls("AAAAARQ").empty());
    EXPECT_TRUE(accountSet_.Calls("AAAABBG").empty());
  }
}

// Builds the posting arguments for bill 305 of type 11. Only the vocation and the phone mark vary
// between tests.
std::map<std::string, Variant> PostingValues(const char* vocation, int isMobile) {
  return {{"OperatorID", Variant("op-1")},        {"CompanyID", Variant("co-2")},
          {"Vocation", Variant(vocation)},        {"nBillID", Variant::I4(305)},
          {"nBillType", Variant::I4(kSaleBill)},  {"iWriteIntoPrice", Variant("1")},
          {"IsMobileBill", Variant::I4(isMobile)}};
}

TEST_F(BillHandlersTest, PostingReportsTheErrorReturnForAZeroAndHandsBackTheChangedRecords) {
  struct Case {
    std::int32_t result;
    std::optional<std::int32_t> errorReturn;
    std::int32_t expected;
  };
  // A zero result is replaced by the procedure's @ErrorReturn. When the procedure leaves
  // @ErrorReturn unchanged, the -1090 the member sent in comes back. A non-zero result such as 5
  // or -2 is reported as it is.
  const std::vector<Case> cases = {
      {0, std::nullopt, -1090}, {0, 0, 0}, {0, -7, -7}, {5, 0, 5}, {-2, std::nullopt, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    book_.SetPostingResult(c.result, c.errorReturn);
    const std::vector<Variant> outs = CallMember("UpdateBillTransfer", PostingValues("FZ", 0));
    ASSERT_EQ(outs.size(), 5u);
    EXPECT_EQ(outs[0].ToI4(), c.expected);
    // The four remaining out slots pass back the changed-record texts the posting procedure
    // returned for bill 305.
    EXPECT_EQ(outs[1].ToString(), "W-305");
    EXPECT_EQ(outs[2].ToString(), "C-305");
    EXPECT_EQ(outs[3].ToString(), "A-305");
    EXPECT_EQ(outs[4].ToString(), "S-305");
  }
  // These checks look at the last call, the -2 case. @ErrorReturn goes in as -1090 and @szWareIDo
  // as empty text.
  const test::ProcedureCall call = accountSet_.LastCall("AAAABBL");
  EXPECT_EQ(test::TextOf(call["@OperatorID"]), "op-1");
  EXPECT_EQ(test::TextOf(call["@CompanyID"]), "co-2");
  EXPECT_EQ(test::TextOf(call["@nBillID"]), "305");
  EXPECT_EQ(test::TextOf(call["@iWriteIntoPrice"]), "1");
  EXPECT_EQ(test::TextOf(call["@ErrorReturn"]), "-1090");
  EXPECT_EQ(test::TextOf(call["@szWareIDo"]), "");
}

TEST_F(BillHandlersTest, APostingGetsAQueueRowOnlyWhenTheServerSynchronisesAndItSucceeded) {
  QueueRecorder queue(server_);
  struct Case {
    const char* label;
    bool clientSynchronises;
    const char* start;
    int isMobile;
    std::optional<std::int32_t> errorReturn;
    bool queued;
  };
  // Only the first case queues a row: server synchronisation, start "True", a bill that is not
  // from a phone, and a posting that succeeded. Any one of these missing means no row.
  const std::vector<Case> cases = {
      {"posted", kServerSynchronises, "True", 0, 0, true},
      {"phone bill", kServerSynchronises, "True", 1, 0, false},
      {"failed posting", kServerSynchronises, "True", 0, std::nullopt, false},
      {"client synchronises", true, "True", 0, 0, false},
      {"server synchronisation off", kServerSynchronises, "False", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SynchroSettings settings(c.clientSynchronises, c.start);
    queue.Clear();
    book_.SetPostingResult(0, c.errorReturn);
    CallMember("UpdateBillTransfer", PostingValues("FZ", c.isMobile));
    const std::vector<QueueRow> rows = queue.Rows();
    if (!c.queued) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    // The row holds the data name, the vocation, the bill id and the bill type as text, and its
    // statement text contains the 'BILL' literal.
    EXPECT_EQ(rows[0], (QueueRow{"QuorData01", "FZ", "305", "11"}));
    EXPECT_NE(queue.Texts()[0].find("'BILL'"), std::string::npos);
  }
  SynchroSettings settings(kServerSynchronises, "True");
  queue.Clear();
  book_.SetPostingResult(0, 0);
  // A vocation with quotes and SQL punctuation must arrive in the row exactly as sent.
  CallMember("UpdateBillTransfer", PostingValues("F'Z); DROP TABLE x--", 0));
  ASSERT_EQ(queue.Rows().size(), 1u);
  EXPECT_EQ(queue.Rows()[0].vocation, "F'Z); DROP TABLE x--");
}

TEST_F(BillHandlersTest, BadPostingArgumentsFailBeforeTheBillIsPosted) {
  SynchroSettings settings(kServerSynchronises, "True");
  QueueRecorder queue(server_);
  // Each of nBillID, nBillType and IsMobileBill given as text fails with its name in the
  // description.
  for (const char* name : {"nBillID", "nBillType", "IsMobileBill"}) {
    SCOPED_TRACE(name);
    std::map<std::string, Variant> values = PostingValues("FZ", 0);
    values[name] = Variant("three");
    CallResult failure;
    CallMember("UpdateBillTransfer", values, &failure);
    EXPECT_NE(failure.hr, com::S_OK);
    EXPECT_NE(failure.excepInfo.description.find(name), std::string::npos);
  }
  CallResult failure;
  // A 51-character vocation is refused, and the checks below show that no posting call was made
  // and no row was queued.
  CallMember("UpdateBillTransfer", PostingValues(std::string(51, 'V').c_str(), 0), &failure);
  EXPECT_NE(failure.hr, com::S_OK);
  EXPECT_TRUE(accountSet_.Calls("AAAABBL").empty());
  EXPECT_TRUE(queue.Rows().empty());
}

TEST_F(BillHandlersTest, PostingNeedsThePhoneMarkAndBillTypeOnlyWhenAQueueRowMayBeDue) {
  QueueRecorder queue(server_);
  struct Case {
    const char* label;
    const char* start;
    Variant isMobile;
    Variant billType;
    Variant billId;
  };
  // When synchronisation is off, the phone mark and bill type are never converted, so null or text
  // is accepted. A phone's bill needs neither the bill type nor the bill id. In all four cases the
  // posting runs once and queues no row.
  const std::vector<Case> cases = {
      {"synchronisation off, no phone mark", "False", Variant::Null(), Variant::I4(kSaleBill),
       Variant::I4(305)},
      {"synchronisation off, no bill type", "False", Variant::I4(0), Variant::Null(),
       Variant::I4(305)},
      {"synchronisation off, texts", "False", Variant("x"), Variant("y"), Variant::I4(305)},
      {"a phone's bill, no bill type or number", "True", Variant::I4(1), Variant::Null(),
       Variant::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SynchroSettings settings(kServerSynchronises, c.start);
    queue.Clear();
    accountSet_.ClearCalls();
    book_.SetPostingResult(0, 0);
    std::map<std::string, Variant> values = PostingValues("FZ", 0);
    values["IsMobileBill"] = c.isMobile;
    values["nBillType"] = c.billType;
    values["nBillID"] = c.billId;
    const std::vector<Variant> outs = CallMember("UpdateBillTransfer", values);
    ASSERT_EQ(outs.size(), 5u);
    EXPECT_EQ(outs[0].ToI4(), 0);
    EXPECT_EQ(accountSet_.Calls("AAAABBL").size(), 1u);
    EXPECT_TRUE(queue.Rows().empty());
  }
}

TEST_F(BillHandlersTest, DeletingABillRemovesItsAnnexFolderAndNothingOutsideIt) {
  // An annex folder is named "@" + UserGUID + "_" + bill type + "_" + bill id. For G1, 11 and 305
  // that is "@G1_11_305", and the other user's "@G2_11_305" must survive.
  const fs::path annex = Program() / "Annex";
  const auto makeFolder = [](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "a.jpg") << "picture";
  };
  makeFolder(annex / "@G1_11_305" / "inner");
  makeFolder(annex / "@G2_11_305");
  makeFolder(Program() / "keep");
  // The delete procedure's result -4 must come back unchanged, even though it is not zero.
  book_.SetDeleteResult(-4);
  const std::vector<Variant> outs = CallMember("DeleteBillMaster", {{"OperatorID", Variant("op")},
                                                                    {"CompanyID", Variant("co")},
                                                                    {"UserGUID", Variant("G1")},
                                                                    {"nBillType", Variant::I4(11)},
                                                                    {"nBillID", Variant::I4(305)}});
  EXPECT_EQ(outs[0].ToI4(), -4);
  EXPECT_FALSE(fs::exists(annex / "@G1_11_305"));
  EXPECT_TRUE(fs::exists(annex / "@G2_11_305" / "a.jpg"));
  EXPECT_EQ(test::TextOf(accountSet_.LastCall("AAAAAPG")["@BillID"]), "305");
  // The delete procedure receives exactly three parameters, and one of them is @BillID 305.
  EXPECT_EQ(accountSet_.LastCall("AAAAAPG").names.size(), 3u);

  // No folder: not an error.
  CallMember(
      "DeleteBillMaster",
      {{"UserGUID", Variant("G9")}, {"nBillType", Variant::I4(11)}, {"nBillID", Variant::I4(1)}});

  // UserGUID values with separators, parent references or a colon still run the delete procedure
  // once. No file outside the user's own annex folder may disappear, so "keep" and G2's folder
  // must remain.
  for (const char* guid : {"../../keep", "..\\keep", "x/../../keep", "G\\..", "a:b", ".."}) {
    SCOPED_TRACE(guid);
    accountSet_.ClearCalls();
    CallMember("DeleteBillMaster", {{"UserGUID", Variant(guid)},
                                    {"nBillType", Variant::I4(11)},
                                    {"nBillID", Variant::I4(305)}});
    EXPECT_EQ(accountSet_.Calls("AAAAAPG").size(), 1u);
    EXPECT_TRUE(fs::exists(Program() / "keep" / "a.jpg"));
    EXPECT_TRUE(fs::exists(annex / "@G2_11_305" / "a.jpg"));
  }
  CallResult failure;
  accountSet_.ClearCalls();
  // A non-numeric nBillType fails before the delete procedure runs.
  CallMember(
      "DeleteBillMaster",
      {{"UserGUID", Variant("G2")}, {"nBillType", Variant("sale")}, {"nBillID", Variant::I4(305)}},
      &failure);
  EXPECT_NE(failure.hr, com::S_OK);
  EXPECT_TRUE(accountSet_.Calls("AAAAAPG").empty());
}

// Runs SetBillNumberCount against a system table where the CountMax update succeeds with an empty
// reply, unless a test overrides that reply.
class BillCounterResetTest : public BillHandlersTest {
 protected:
  void SetUp() override {
    BillHandlersTest::SetUp();
    // This reply is registered after the base SetUp so it applies to every reset in these tests.
    accountSet_.OnSql("Update AAAACEH Set CountMax = 0", test::Reply{});
  }

  // Returns SetBillNumberCount's result, which is 0 on success and -1 on failure.
  int Reset() {
    const std::vector<Variant> outs = CallMember("SetBillNumberCount", {});
    return outs.at(0).ToI4();
  }
};

TEST_F(BillCounterResetTest, CountersAreResetByTheRuleOfTheirPeriod) {
  const std::string today = Today();
  const int year = std::stoi(today.substr(0, 4));
  const int month = std::stoi(today.substr(5, 2));
  // These dates differ from today only in the month (01, or 02 in January), only in the year, or
  // only in the day (01, or 02 on the first).
  const std::string otherMonth =
      std::to_string(year) + "-" + (month == 1 ? "02" : "01") + today.substr(7);
  const std::string lastYear = std::to_string(year - 1) + today.substr(4);
  const std::string otherDay = today.substr(0, 8) + (today.substr(8) == "01" ? "02" : "01");
  struct Case {
    const char* increase;
    std::string last;
    bool reset;
  };
  // "1" resets on a new month or year but not on the same day. "0" resets only when the year
  // changes, and "" resets on a year change. "x" does not reset on a month change. "2" resets on a
  // new day. "3" does not reset across years. An empty stored date never resets.
  const std::vector<Case> cases = {
      {"1", otherMonth, true},  {"1", lastYear, true}, {"1", today, false},
      {"0", otherMonth, false}, {"0", lastYear, true}, {"", lastYear, true},
      {"x", otherMonth, false}, {"2", otherDay, true}, {"2", today, false},
      {"3", lastYear, false},   {"1", "", false},      {"2", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.increase) + " " + c.last);
    book_.SetSystemValue("BillNumberIncrease", c.increase);
    book_.SetSystemValue("CurrentLoginDate", c.last);
    book_.SetSystemValue("BillNumberMaxInc", "17");
    // Only the writes made by this call count, so earlier writes are cut off by position.
    const std::size_t writesBefore = book_.SystemValueWrites().size();
    accountSet_.ClearCalls();
    const std::vector<Variant> outs = CallMember("SetBillNumberCount", {});
    EXPECT_EQ(outs.at(0).ToI4(), 0);
    const std::vector<std::string> all = book_.SystemValueWrites();
    const std::vector<std::string> writes(all.begin() + static_cast<std::ptrdiff_t>(writesBefore),
                                          all.end());
    EXPECT_EQ(!writes.empty(), c.reset);
    if (writes.empty()) {
      EXPECT_TRUE(accountSet_.Calls("AAAAAPU").empty());
      EXPECT_EQ(book_.SystemValue("BillNumberMaxInc"), "17");
      continue;
    }
    // A reset writes today's date first and then zeroes BillNumberMaxInc, in that order, and runs
    // the CountMax update. Without a reset nothing is written, no update runs and BillNumberMaxInc
    // stays "17".
    EXPECT_EQ(writes, (std::vector<std::string>{"CurrentLoginDate", "BillNumberMaxInc"}));
    EXPECT_EQ(book_.SystemValue("CurrentLoginDate"), today);
    EXPECT_EQ(book_.SystemValue("BillNumberMaxInc"), "0");
    EXPECT_EQ(test::TextOf(accountSet_.LastCall("AAAAAPU")["@szSql"]),
              "Update AAAACEH Set CountMax = 0");
  }
}

TEST_F(BillCounterResetTest, AFailingStepReportsMinusOne) {
  book_.SetSystemValue("BillNumberIncrease", "0");
  book_.SetSystemValue("CurrentLoginDate", "1999-01-01");
  // An update that fails with a server error makes the whole reset report -1.
  accountSet_.OnSql("Update AAAACEH Set CountMax = 0",
                    test::Reply{.error = test::ServerError{208, 1, 16, "Invalid object name"}});
  EXPECT_EQ(Reset(), -1);
  // The update still fails here, and with a stored login date that is not a date the result is
  // also -1.
  book_.SetSystemValue("CurrentLoginDate", "March");
  EXPECT_EQ(Reset(), -1);
}

TEST_F(BillCounterResetTest, TheAccountingEditionsValuesFollowTheModulesOwnTradeCode) {
  // These are the values served by the declared AAAABES read. Increase "0" with a 1999 date calls
  // for a year reset.
  std::map<std::string, std::string> accounting = {{"BillNumberIncrease", "0"},
                                                   {"CurrentLoginDate", "1999-01-01"}};
  accountSet_.Declare({"AAAABES",
                       {test::Param("@prm_Name", test::SqlType::VarChar, 100),
                        test::Output(test::Param("@prm_Return", test::SqlType::VarChar, 100))}},
                      [&accounting](const test::ProcedureCall& call) {
                        test::Reply reply;
                        reply.outputs["@prm_Return"] = accounting[test::TextOf(call["@prm_Name"])];
                        return reply;
                      });
  accountSet_.Declare({"AAAABHJ",
                       {test::Param("@szName", test::SqlType::VarChar, 100),
                        test::Param("@szValue", test::SqlType::VarChar, 100)}},
                      [](const test::ProcedureCall&) { return test::Reply{}; });
  book_.SetSystemValue("BillNumberIncrease", "3");

  // Another client connecting as "CW" changes the process-wide code only.
  SetVocation("CW");
  EXPECT_EQ(Reset(), 0);
  EXPECT_TRUE(accountSet_.Calls("AAAABES").empty());
  EXPECT_FALSE(accountSet_.Calls("AAAAARE").empty());

  // Once the module's own trade code is "CW", reads go through AAAABES and writes through AAAABHJ,
  // even though the process-wide code is now "BZ". The "3" stored in book_ is ignored.
  module_->SetTradeCode("CW");
  SetVocation("BZ");
  accountSet_.ClearCalls();
  EXPECT_EQ(Reset(), 0);
  EXPECT_TRUE(accountSet_.Calls("AAAAARE").empty());
  const std::vector<test::ProcedureCall> writes = accountSet_.Calls("AAAABHJ");
  // The accounting values call for a reset, so two writes follow: the date first, set to today,
  // then BillNumberMaxInc.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(test::TextOf(writes[0]["@szName"]), "CurrentLoginDate");
  EXPECT_EQ(test::TextOf(writes[0]["@szValue"]), Today());
  EXPECT_EQ(test::TextOf(writes[1]["@szName"]), "BillNumberMaxInc");
}

}  // namespace
}  // namespace quor::testing
