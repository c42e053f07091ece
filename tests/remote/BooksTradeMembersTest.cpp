// The accounting, cash, fixed-asset and wage members and the trade-edition
// members as clients call them, on the test account set: for a sample of
// every group and notation (typed arguments, results by position, by name and
// by the fixed name, in-out outputs, constants, not-sent arguments, selectors,
// prepared-only members, members with and without OperatorID and CompanyID,
// open argument lists), which procedure ran, which parameter received which
// value and what came back in which out argument. The expectations were
// written from the interface's member data, apart from the rows they check.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "ProcedureArguments.h"
#include "ServerPublic/ServerGlobals.h"

namespace quor::testing {
namespace {

using com::Variant;

// One argument as a row passes it to a member. By-value arguments use only `value`. The test loop
// turns by-reference ones into an Out slot of `type` that starts at `value`, and the row's
// `results` are read back from that slot after the call.
struct BooksArg {
  bool out = false;
  Variant value;  // in: the value sent; out: the slot's value before the call
  // Only by-reference arguments read this. VT_VARIANT is the default and is what BOut() gives when
  // no type is named; BIn leaves it there because the loop ignores it when `out` is false.
  com::VarType type = com::VT_VARIANT;
};

// Brace initialisation leaves `type` at VT_VARIANT, which is harmless because the test loop never
// reads it for a by-value argument.
BooksArg BIn(Variant value) {
  return {false, std::move(value)};
}

// A by-reference slot of the type the member declares, holding `start`
// (a number or text of that type when none is given).
BooksArg BOut(com::VarType type = com::VT_VARIANT, Variant start = {}) {
  // Only integer, double and text slots get a start of their own: BOut(com::VT_I4) holds 0,
  // BOut(com::VT_R8) holds 0.0 and BOut(com::VT_BSTR) holds empty text, while BOut() stays an
  // empty VT_VARIANT. An explicit start, as in BOut(com::VT_R8, 9.0), is kept as given.
  if (start.IsEmpty() && type == com::VT_I4) start = Variant::I4(0);
  if (start.IsEmpty() && type == com::VT_R8) start = Variant::R8(0);
  if (start.IsEmpty() && type == com::VT_BSTR) start = Variant("");
  // With `out` true, the loop routes this argument through Out and keeps its slot for reading
  // back.
  return {true, std::move(start), type};
}

// Every parameter declared with a default, so that one the member leaves out
// shows as not sent instead of failing the call.
test::ParamDecl PText(const char* name) {
  // Text parameters are declared as nvarchar of length 100 with a null default; PWhole and PReal
  // differ only in the SQL type, int or float.
  return WithDefault(test::Param(name, test::SqlType::NVarChar, 100), nullptr);
}
test::ParamDecl PWhole(const char* name) {
  return WithDefault(test::Param(name, test::SqlType::Int), nullptr);
}
test::ParamDecl PReal(const char* name) {
  return WithDefault(test::Param(name, test::SqlType::Float), nullptr);
}
test::ParamDecl POutText(const char* name) {
  // The output forms wrap the defaulted declarations, so each output parameter keeps the same null
  // default as its plain form.
  return test::Output(PText(name));
}
test::ParamDecl POutWhole(const char* name) {
  return test::Output(PWhole(name));
}
test::ParamDecl POutReal(const char* name) {
  return test::Output(PReal(name));
}

// The car-parts header and line procedures as the account set declares them;
// `withSelectors` false leaves out the parameters of the arguments that choose
// the procedure.
std::vector<test::ParamDecl> PartsHeaderParams(bool withSelectors) {
  // Both parts lists start with OperatorID and CompanyID. With the selector the header list has 14
  // parameters (2, then @Draft, then 11 names) and without it 13. The header rows pass 14 values
  // plus a trailing by-reference result, which is why they read their result at index 14.
  std::vector<test::ParamDecl> params = {PText("@OperatorID"), PText("@CompanyID")};
  if (withSelectors) params.push_back(PText("@Draft"));
  for (const char* name :
       {"@STBillID", "@QXBillID", "@WorkerID", "@CurrencyCode", "@CurrencyName", "@ServiceType",
        "@BatchOrder", "@DeductionSumTo", "@BackType", "@BackReason", "@CarID"}) {
    params.push_back(PText(name));
  }
  return params;
}

// Unlike the header's text @Draft, the line list carries two whole-number selector parameters,
// @Draft and @BillType. That makes 7 parameters with selectors and 5 without, and the line rows
// pass 7 values and read their result at index 7.
std::vector<test::ParamDecl> PartsLineParams(bool withSelectors) {
  std::vector<test::ParamDecl> params = {PText("@OperatorID"), PText("@CompanyID")};
  if (withSelectors) {
    params.push_back(PWhole("@Draft"));
    params.push_back(PWhole("@BillType"));
  }
  for (const char* name : {"@STBillID", "@STBillDetailID", "@AccountTypeID"}) {
    params.push_back(PText(name));
  }
  return params;
}

// A procedure a row declares on the account set. The name is also the key that Calls and LastCall
// look it up by, and `params` is the parameter list it is declared with.
struct BooksProcedure {
  const char* name;  // as declared, without ";1"
  std::vector<test::ParamDecl> params;
};

// One row of the table. Rows are filled by position, so each row's braces must follow the order of
// these fields, and trailing fields left out take their defaults.
struct BooksCase {
  const char* label;
  const char* member;
  std::vector<BooksProcedure> procedures;                 // the first must run, the others must not
  std::vector<BooksArg> args;                             // declared order
  std::vector<std::pair<const char*, std::string>> sent;  // parameter, text received
  // Parameters that must be absent from the call; this is checked only for rows that are not
  // prepared.
  std::vector<const char*> notSent;
  // The return status every declared procedure of the row replies with. Each row says where it
  // should surface: in `retVal` for the posting row (-3 gives "-3"), or in a trailing by-reference
  // argument (the area update's 0 at index 6). The row with status -17 expects its slot, started
  // at -1, to read 0.
  std::int32_t status = 0;
  std::map<std::string, test::Value> outputs;                // what the procedure leaves
  std::vector<std::pair<std::size_t, std::string>> results;  // argument index, text after
  std::optional<std::string> retVal;                         // the method's own value
  bool prepared = false;  // assigned only: the procedure must not run yet
};

// Turns an argument slot or the method's value into the text rows compare with. Deref follows a
// by-reference Variant to its target, so slots and plain values are handled alike.
std::string BooksText(const Variant& value) {
  const Variant& target = value.Deref();
  // Empty and null both give "", so here an unset slot cannot be told apart from a null output.
  if (target.IsEmpty() || target.IsNull()) return {};
  if (target.Type() == com::VT_R8) {
    char text[64];
    // %g keeps at most six significant digits and drops trailing zeros. So 10.0 gives "10",
    // 1500.25 gives "1500.25" and 0.25 gives "0.25", as the price-tracker and year-total rows
    // expect.
    std::snprintf(text, sizeof text, "%g", target.GetR8());
    return text;
  }
  // Every other type goes through ToString, including the I4 results such as 901 for "901".
  return target.ToString();
}

// clang-format off
const std::vector<BooksCase>& BooksCases() {
  // A function-local static builds the table once; its static storage keeps each row alive for the
  // handlers that capture it by reference. To read a row, take the posting one: it passes integer
  // 11, text "12" and a text slot holding "stale". The procedure must receive "11", "12" and an
  // empty @ErrorMessage, and it replies -3 with an @ErrorMessage output. Afterwards argument 2
  // holds that output and the method's value reads "-3".
  static const std::vector<BooksCase> kCases = {
      // Posting: typed integers, the error text sent empty, the result by position.
      {"posting", "AccChangeBillTransfer",
       {{"AAAABDK", {PWhole("@nOldVchcode"), PWhole("@nNewVchcode"), POutText("@ErrorMessage")}}},
       {BIn(Variant::I4(11)), BIn("12"), BOut(com::VT_BSTR, Variant("stale"))},
       {{"@nOldVchcode", "11"}, {"@nNewVchcode", "12"}, {"@ErrorMessage", ""}}, {},
       -3, {{"@ErrorMessage", "凭证已审核"}}, {{2, "凭证已审核"}}, "-3", false},
      {"new voucher header", "AccInsertVoucherMaster",
       {{"AAAABFP", {PWhole("@BillID"), PText("@Date"), PWhole("@ModeNo"), PWhole("@OriginVchcode"), PWhole("@vchtype"), PText("@Summary"), PWhole("@Counttype"), PWhole("@VoucherNo"), PText("@Abolish"), PText("@OldAbolish"), PWhole("@Period"), PText("@Checke"), PText("@Accounte"), PText("@AuditingMan"), PWhole("@Draft"), PWhole("@AdjunctCount"), PText("@szTemp1"), PText("@szTemp2")}},
        {"AAAABIP", {PWhole("@BillID"), PText("@Date")}}},
       {BIn(Variant::I4(0)), BIn("2026-12-01"), BIn(Variant::I4(2)), BIn(Variant::I4(3)), BIn(Variant::I4(4)), BIn("摘要"), BIn(Variant::I4(5)), BIn(Variant::I4(6)), BIn("a1"), BIn("a2"), BIn(Variant::I4(12)), BIn("c"), BIn("acc"), BIn("aud"), BIn(Variant::I4(1)), BIn(Variant::I4(2)), BIn("t1"), BIn("t2")},
       {{"@Date", "2026-12-01"}, {"@ModeNo", "2"}, {"@OriginVchcode", "3"}, {"@vchtype", "4"}, {"@Summary", "摘要"}, {"@Counttype", "5"}, {"@VoucherNo", "6"}, {"@Abolish", "a1"}, {"@OldAbolish", "a2"}, {"@Period", "12"}, {"@Checke", "c"}, {"@Accounte", "acc"}, {"@AuditingMan", "aud"}, {"@Draft", "1"}, {"@AdjunctCount", "2"}, {"@szTemp1", "t1"}, {"@szTemp2", "t2"}},
       {"@BillID"}, 901, {}, {}, "901", false},
      {"voucher header update", "AccInsertVoucherMaster",
       {{"AAAABIP", {PWhole("@BillID"), PText("@Date"), PWhole("@ModeNo"), PWhole("@OriginVchcode"), PWhole("@vchtype"), PText("@Summary"), PWhole("@Counttype"), PWhole("@VoucherNo"), PText("@Abolish"), PText("@OldAbolish"), PWhole("@period"), PText("@Checke"), PText("@Accounte"), PText("@AuditingMan"), PWhole("@Draft"), PWhole("@AdjunctCount"), PText("@szTemp1"), PText("@szTemp2")}},
        {"AAAABFP", {PText("@Date")}}},
       {BIn(Variant::I4(812)), BIn("2026-12-02"), BIn(Variant::I4(0)), BIn(Variant::I4(0)), BIn(Variant::I4(4)), BIn("s"), BIn(Variant::I4(0)), BIn(Variant::I4(0)), BIn(""), BIn(""), BIn(Variant::I4(11)), BIn(""), BIn(""), BIn(""), BIn(Variant::I4(0)), BIn(Variant::I4(0)), BIn(""), BIn("")},
       {{"@BillID", "812"}, {"@period", "11"}, {"@Date", "2026-12-02"}}, {}, 0, {}, {}, "0", false},
      {"new wage bill", "WagInsertBillMasterAll",
       {{"AAAABLK", {PWhole("@BillID"), PText("@Date"), PText("@Number"), PWhole("@vchtype"), PText("@Summary"), PText("@ClientID"), PText("@PersonID"), PText("@Projectid"), PWhole("@Period"), PText("@AuditingMan"), PWhole("@Draft"), PWhole("@AdjunctCount"), PReal("@SumTo"), PText("@szTemp1"), PText("@szTemp2")}},
        {"AAAABLZ", {PWhole("@BillID")}}},
       {BIn(Variant::I4(0)), BIn("2026-11-30"), BIn("W-7"), BIn(Variant::I4(120)), BIn("工资"), BIn("c1"), BIn("p1"), BIn("j1"), BIn(Variant::I4(11)), BIn("aud"), BIn(Variant::I4(0)), BIn(Variant::I4(1)), BIn(1234.5), BIn("x"), BIn("y")},
       {{"@Number", "W-7"}, {"@vchtype", "120"}, {"@SumTo", "1234.5"}, {"@Period", "11"}, {"@szTemp2", "y"}},
       {"@BillID"}, 77, {}, {}, "77", false},
      {"wage bill update", "WagInsertBillMasterAll",
       {{"AAAABLZ", {PWhole("@BillID"), PText("@Date"), PText("@Number"), PWhole("@vchtype"), PText("@Summary"), PText("@ClientID"), PText("@PersonID"), PText("@Projectid"), PWhole("@Period"), PText("@AuditingMan"), PWhole("@Draft"), PWhole("@AdjunctCount"), PReal("@SumTo"), PText("@szTemp1"), PText("@szTemp2")}}, {"AAAABLK", {PText("@Number")}}},
       {BIn(Variant::I4(55)), BIn(""), BIn("W-8"), BIn(Variant::I4(0)), BIn(""), BIn(""), BIn(""), BIn(""), BIn(Variant::I4(0)), BIn(""), BIn(Variant::I4(0)), BIn(Variant::I4(0)), BIn(0.0), BIn(""), BIn("")},
       {{"@BillID", "55"}, {"@Number", "W-8"}}, {}, 0, {}, {}, "0", false},
      // Create or update by lMode; ParentID names the parent or the record.
      {"new accounting customer", "AccInsertClientInfo",
       {{"AAAABFF", {PWhole("@lMode"), PText("@ParentID"), PText("@dbName"), PText("@LongName"), PText("@ShortName"), PText("@CodeName"), PText("@Telephone"), PText("@Address"), PText("@Postalcode"), PText("@Linkman"), PText("@TaxNumber"), PText("@Account"), PReal("@InitReceiveSumTo"), PReal("@InitPayableSumTo"), PText("@Memo"), PText("@Bopomofo"), PWhole("@IsClient"), PText("@AreaID"), PText("@Faxes"), PText("@prepPrice"), PText("@szTemp"), PText("@SelfID")}},
        {"AAAABIA", {PText("@SelfID")}}},
       {BIn(Variant::I4(0)), BIn("00001"), BIn("AAAAABY"), BIn("东方公司"), BIn("东方"), BIn("DF"), BIn("010"), BIn("北京"), BIn("100000"), BIn("王"), BIn("T1"), BIn("A1"), BIn(10.5), BIn(2.0), BIn("m"), BIn("dfgs"), BIn(Variant::I4(1)), BIn("00002"), BIn("fax"), BIn("3"), BIn("tmp"), BOut(com::VT_I4, Variant::I4(-9))},
       {{"@lMode", "0"}, {"@ParentID", "00001"}, {"@dbName", "AAAAABY"}, {"@LongName", "东方公司"}, {"@ShortName", "东方"}, {"@CodeName", "DF"}, {"@InitReceiveSumTo", "10.5"}, {"@IsClient", "1"}, {"@prepPrice", "3"}},
       {"@SelfID", "@szTemp"}, 5, {}, {{21, "5"}}, std::nullopt, false},
      {"accounting customer update", "AccInsertClientInfo",
       {{"AAAABIA", {PText("@SelfID"), PText("@ParentID"), PText("@dbName"), PText("@LongName"), PText("@ShortName"), PText("@CodeName"), PText("@Telephone"), PText("@Address"), PText("@Postalcode"), PText("@Linkman"), PText("@TaxNumber"), PText("@Account"), PReal("@InitReceiveSumTo"), PReal("@InitPayableSumTo"), PText("@Memo"), PText("@Bopomofo"), PWhole("@IsClient"), PText("@AreaID"), PText("@Faxes"), PText("@prepPrice")}},
        {"AAAABFF", {PText("@ParentID")}}},
       {BIn(Variant::I4(1)), BIn("0000100003"), BIn("AAAAABY"), BIn("西方公司"), BIn("西方"), BIn("XF"), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(0.0), BIn(0.0), BIn(""), BIn(""), BIn(Variant::I4(2)), BIn(""), BIn(""), BIn(""), BIn("tmp"), BOut(com::VT_I4)},
       {{"@SelfID", "0000100003"}, {"@LongName", "西方公司"}, {"@IsClient", "2"}},
       {"@ParentID"}, 0, {}, {{21, "0"}}, std::nullopt, false},
      {"accounting staff update", "AccInsertPersonInfo",
       {{"AAAABIJ", {PWhole("@lMode"), PText("@SelfID"), PText("@ParentID"), PText("@dbName"), PText("@LongName"), PText("@CodeName"), PText("@BranchID"), PText("@Telephone"), PText("@Address"), PText("@Memo"), PText("@Bopomofo"), PText("@BirthDay"), PText("@upperlimit")}},
        {"AAAABFJ", {PText("@ParentID")}}},
       {BIn("2"), BIn("0000200001"), BIn("AAAAADG"), BIn("李四"), BIn("LS"), BIn("00003"), BIn("139"), BIn("上海"), BIn("m"), BIn("ls"), BIn("1980-01-02"), BIn("500"), BOut(com::VT_I4)},
       {{"@lMode", "2"}, {"@SelfID", "0000200001"}, {"@LongName", "李四"}, {"@BirthDay", "1980-01-02"}, {"@upperlimit", "500"}},
       {"@ParentID"}, 3, {}, {{12, "3"}}, std::nullopt, false},
      {"accounting area update", "AccInsertAreaInfo",
       {{"AAAABHT", {PText("@SelfID"), PText("@LongName"), PText("@CodeName"), PText("@Memo"), PText("@Bopomofo")}},
        {"AAAABFC", {PText("@SelfID")}}},
       {BIn(Variant::I4(-1)), BIn("00004"), BIn("华北"), BIn("HB"), BIn(""), BIn("hb"), BOut(com::VT_I4)},
       {{"@SelfID", "00004"}, {"@LongName", "华北"}, {"@CodeName", "HB"}, {"@Bopomofo", "hb"}}, {}, 0, {}, {{6, "0"}}, std::nullopt, false},
      {"new accounting branch", "AccInsertBranchInfo",
       {{"AAAABFD", {PText("@ParentID"), PText("@LongName"), PText("@CodeName"), PText("@Memo"), PText("@Bopomofo")}},
        {"AAAABHZ", {PText("@ParentID")}}},
       {BIn(Variant()), BIn("00005"), BIn("销售部"), BIn("XS"), BIn("m"), BIn("xsb"), BOut(com::VT_I4)},
       {{"@ParentID", "00005"}, {"@LongName", "销售部"}}, {}, 0, {}, {{6, "0"}}, std::nullopt, false},
      // Outputs sent as 0 or empty and read back; an in-out number sent with its value.
      {"voucher renumbering", "AccVoucherRecordation",
       {{"AAAABIS", {PText("@cPubLib"), PText("@OperateID"), PText("@CheckEtype"), PText("@StartDate"), PText("@Enddate"), PWhole("@lSNumber"), PWhole("@lENumber"), POutWhole("@lVchCount"), POutWhole("@lVchRow"), POutWhole("@lNumber"), POutText("@sNumber")}}},
       {BIn("P"), BIn("00007"), BIn("1"), BIn("2026-01-01"), BIn("2026-12-31"), BIn(Variant::I4(1)), BIn(Variant::I4(90)), BOut(), BOut(), BOut(com::VT_I4, Variant::I4(40)), BOut(), BOut(com::VT_I4)},
       {{"@OperateID", "00007"}, {"@lSNumber", "1"}, {"@lENumber", "90"}, {"@lVchCount", "0"}, {"@lVchRow", "0"}, {"@lNumber", "40"}, {"@sNumber", ""}}, {},
       2, {{"@lVchCount", 12}, {"@lVchRow", 30}, {"@lNumber", 41}, {"@sNumber", "记-41"}},
       {{7, "12"}, {8, "30"}, {9, "41"}, {10, "记-41"}, {11, "2"}}, std::nullopt, false},
      {"doubles read back", "AccGetYearAllTotal",
       {{"AAAABEW", {PText("@lMode"), PText("@szAtypeId"), POutReal("@dDebittotal"), POutReal("@dLendTotal")}}},
       {BIn("Y"), BIn("0000300001"), BOut(com::VT_R8, 9.0), BOut(com::VT_R8, 9.0)},
       {{"@lMode", "Y"}, {"@szAtypeId", "0000300001"}, {"@dDebittotal", "0"}, {"@dLendTotal", "0"}}, {},
       0, {{"@dDebittotal", 1500.25}, {"@dLendTotal", 99.5}}, {{2, "1500.25"}, {3, "99.5"}}, std::nullopt, false},
      {"return value not read", "AccQueryBillMaster",
       {{"AAAABGI", {PWhole("@BillID")}}},
       {BIn("31"), BOut(com::VT_I4, Variant::I4(-1))},
       {{"@BillID", "31"}}, {}, -17, {}, {{1, "0"}}, std::nullopt, false},
      {"not sent", "AccSetSystemValue",
       {{"AAAABHJ", {PText("@szName"), PText("@szValue"), PText("@szMemo")}}},
       {BIn("BillNumberNewBill"), BIn("1"), BIn("备注"), BOut(com::VT_I4)},
       {{"@szName", "BillNumberNewBill"}, {"@szValue", "1"}}, {"@szMemo"}, 4, {}, {{3, "4"}}, std::nullopt, false},
      {"used record", "AccCheckBasicInfoIsUse",
       {{"AAAABDN", {PText("@Prm_TypeId"), PText("@Prm_TableName"), POutWhole("@Prm_Used")}}},
       {BIn("00009"), BIn("AAAAAFT"), BOut()},
       {{"@Prm_TypeId", "00009"}, {"@Prm_TableName", "AAAAAFT"}, {"@Prm_Used", "0"}}, {}, 6, {{"@Prm_Used", 1}}, {{2, "1"}}, std::nullopt, false},
      {"OperatorID after the result", "AccGetClientReceivable",
       {{"AAAABEK", {PText("@dbName"), PText("@ParentID"), PText("@DispArAp"), PText("@OperatorID")}}},
       {BIn("AAAAABY"), BIn("00000"), BIn("1"), BOut(com::VT_I4), BIn("00008")},
       {{"@dbName", "AAAAABY"}, {"@ParentID", "00000"}, {"@DispArAp", "1"}, {"@OperatorID", "00008"}}, {}, 8, {}, {{3, "8"}}, std::nullopt, false},
      {"OperatorID as OperateID", "AccQueryBasicInfo",
       {{"AAAABGF", {PText("@cMode"), PText("@ParentID"), PText("@OperateID"), PText("@OperatorID")}}},
       {BIn("A"), BIn("00000"), BIn("00008"), BOut(com::VT_I4)},
       {{"@cMode", "A"}, {"@OperateID", "00008"}}, {"@OperatorID"}, 1, {}, {{3, "1"}}, std::nullopt, false},
      {"prepared filter", "AccQuerySelectFiltrate",
       {{"AAAABHE", {PText("@Code"), PText("@LongName"), PText("@Stand"), PText("@Type"), PText("@Area"), PText("@dbName"), PText("@disparap"), PText("@OperatorID")}}},
       {BIn("c"), BIn("l"), BIn("s"), BIn("t"), BIn("a"), BIn("AAAAABY"), BIn("1"), BOut(com::VT_I4, Variant::I4(-1)), BIn("00008")},
       {}, {}, 0, {}, {{7, "0"}}, std::nullopt, true},
      {"prepared bill lines", "AccQueryBillDetail",
       {{"AAAABGH", {PWhole("@BillID")}}},
       {BIn(Variant::I4(812)), BOut(com::VT_I4, Variant::I4(-1))},
       {}, {}, 0, {}, {{1, "0"}}, std::nullopt, true},
      {"prepared open list", "CasQueryCheckCurrentMoney",
       {{"AAAABJG", {PText("@StartDate"), PText("@EndDate")}}},
       {BIn("2026-01-01"), BIn("2026-02-01"), BOut(com::VT_I4, Variant::I4(-1))},
       {}, {}, 0, {}, {{2, "0"}}, std::nullopt, true},
      {"trading convention", "GetSumOfActualSalary",
       {{"AAAAARD", {PText("@OperatorID"), PText("@CompanyID"), PText("@Year"), PText("@Month"), POutReal("@OutValue")}}},
       {BIn("00008"), BIn("01"), BIn("2026"), BIn("11"), BOut(com::VT_R8)},
       {{"@OperatorID", "00008"}, {"@CompanyID", "01"}, {"@Year", "2026"}, {"@Month", "11"}, {"@OutValue", "0"}}, {},
       0, {{"@OutValue", 88000.5}}, {{4, "88000.5"}}, std::nullopt, false},
      // Open lists: the named arguments to their parameters, further ones in order.
      {"open list with arrows", "AccDeleteSummaryInfo",
       {{"AAAABDZ", {PWhole("@lID"), PWhole("@lParID"), PText("@cModal"), PText("@szAfter"), PText("@szLast")}}},
       {BIn("4"), BIn("2"), BIn("D"), BIn("extra"), BOut(com::VT_I4)},
       {{"@lID", "4"}, {"@lParID", "2"}, {"@cModal", "D"}, {"@szAfter", "extra"}}, {"@szLast"}, 9, {}, {{4, "9"}}, std::nullopt, false},
      {"open list of the trading convention", "QueryAccountLinkOpposite",
       {{"AAAAATU", {PText("@OperatorID"), PText("@CompanyID"), PText("@AccountID"), PText("@ClientID")}}},
       {BIn("00008"), BIn("01"), BIn("0000100002"), BOut(com::VT_I4)},
       {{"@OperatorID", "00008"}, {"@CompanyID", "01"}, {"@AccountID", "0000100002"}}, {"@ClientID"}, 2, {}, {{3, "2"}}, std::nullopt, false},
      {"without a result", "AccQueryCurrentAccount",
       {{"AAAABGK", {PText("@szClientID"), PText("@szStartDate")}}},
       {BIn("0000100002"), BIn("2026-01-01")},
       {{"@szClientID", "0000100002"}, {"@szStartDate", "2026-01-01"}}, {}, 5, {}, {}, std::nullopt, false},

      // Trade editions.
      {"changed identifiers", "QX_UpdateBillData",
       {{"AAAABUU", {PText("@OperatorID"), PText("@CompanyID"), PText("@BillID"), PText("@ToBillID"), PText("@iWriteIntoPrice"), POutText("@szWareIDo"), POutText("@szClientIDo"), POutText("@szAccountIDo"), POutText("@szStockIDo")}}},
       {BIn("00008"), BIn("01"), BIn("100"), BIn("101"), BIn("1"), BOut(), BOut(), BOut(), BOut(), BOut(com::VT_I4)},
       {{"@BillID", "100"}, {"@ToBillID", "101"}, {"@szWareIDo", ""}, {"@szClientIDo", ""}, {"@szAccountIDo", ""}, {"@szStockIDo", ""}}, {},
       0, {{"@szWareIDo", "W1"}, {"@szClientIDo", "C1"}, {"@szAccountIDo", "A1"}, {"@szStockIDo", "K1"}},
       {{5, "W1"}, {6, "C1"}, {7, "A1"}, {8, "K1"}, {9, "0"}}, std::nullopt, false},
      {"user not sent", "QX_DeleteBillMaster",
       {{"AAAABPE", {PText("@OperatorID"), PText("@CompanyID"), PText("@UserGUID"), PText("@BillID"), PText("@BillType"), POutText("@OutWareID")}}},
       {BIn("00008"), BIn("01"), BIn("{guid}"), BIn("100"), BIn("11"), BOut(), BOut(com::VT_I4)},
       {{"@BillID", "100"}, {"@BillType", "11"}, {"@OutWareID", ""}}, {"@UserGUID"}, 0, {{"@OutWareID", "W9"}}, {{5, "W9"}, {6, "0"}}, std::nullopt, false},
      {"no OperatorID and CompanyID", "QX_SetSystemValue",
       {{"P_QX_SetSystemValue", {PText("@OperatorID"), PText("@CompanyID"), PText("@szName"), PText("@szValue"), PText("@szMemo")}}},
       {BIn("RepairHour"), BIn("45"), BIn("工时"), BOut(com::VT_I4)},
       {{"@szName", "RepairHour"}, {"@szValue", "45"}, {"@szMemo", "工时"}}, {"@OperatorID", "@CompanyID"}, 0, {}, {{3, "0"}}, std::nullopt, false},
      {"price tracker sent with the out values", "QX_QuerySingleRepairPriceTracker",
       {{"AAAABUC", {PText("@OperatorID"), PText("@CompanyID"), PText("@RepairID"), PText("@szClientID"), POutReal("@dCostPrice"), POutReal("@dSellPrice"), POutReal("@dBuyDiscount"), POutReal("@dSellDiscount")}}},
       {BIn("00008"), BIn("01"), BIn("R1"), BIn("C1"), BOut(com::VT_R8, 1.5), BOut(com::VT_R8, 2.5), BOut(com::VT_R8, 0.5), BOut(com::VT_R8, 0.25)},
       {{"@RepairID", "R1"}, {"@szClientID", "C1"}, {"@dCostPrice", "1.5"}, {"@dSellPrice", "2.5"}, {"@dBuyDiscount", "0.5"}, {"@dSellDiscount", "0.25"}}, {},
       -4, {{"@dCostPrice", 10.0}, {"@dSellPrice", 12.5}, {"@dBuyDiscount", 0.9}, {"@dSellDiscount", 0.8}},
       {{4, "10"}, {5, "12.5"}, {6, "0.9"}, {7, "0.8"}}, std::nullopt, false},
      {"parts bill header, not a draft", "QP_InsertBillMaster",
       {{"AAAABOX", PartsHeaderParams(true)}, {"AAAABOW", PartsHeaderParams(true)}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(0)), BIn("ST1"), BIn("QX1"), BIn("W1"), BIn("RMB"), BIn("人民币"), BIn("S"), BIn("B"), BIn("5"), BIn("T"), BIn("R"), BIn("CAR1"), BOut(com::VT_I4)},
       {{"@Draft", "0"}, {"@STBillID", "ST1"}, {"@QXBillID", "QX1"}, {"@CurrencyName", "人民币"}, {"@CarID", "CAR1"}}, {}, 70, {}, {{14, "70"}}, std::nullopt, false},
      {"parts bill header, a draft", "QP_InsertBillMaster",
       {{"AAAABOW", PartsHeaderParams(false)}, {"AAAABOX", PartsHeaderParams(true)}},
       {BIn("00008"), BIn("01"), BIn("3"), BIn("ST2"), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn(""), BIn("CAR2"), BOut(com::VT_I4)},
       {{"@STBillID", "ST2"}, {"@CarID", "CAR2"}}, {}, 71, {}, {{14, "71"}}, std::nullopt, false},
      {"parts line, not a draft", "QP_InsertBillDetail",
       {{"AAAABOT", PartsLineParams(true)}, {"AAAABOV", PartsLineParams(true)}, {"AAAABOU", PartsLineParams(true)}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(0)), BIn(Variant::I4(117)), BIn("ST1"), BIn("D1"), BIn("A1"), BOut(com::VT_I4)},
       {{"@Draft", "0"}, {"@BillType", "117"}, {"@STBillID", "ST1"}, {"@STBillDetailID", "D1"}, {"@AccountTypeID", "A1"}}, {}, 1, {}, {{7, "1"}}, std::nullopt, false},
      {"parts line of a borrowing", "QP_InsertBillDetail",
       {{"AAAABOV", PartsLineParams(false)}, {"AAAABOT", PartsLineParams(true)}, {"AAAABOU", PartsLineParams(true)}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(1)), BIn("118"), BIn("ST2"), BIn("D2"), BIn("A2"), BOut(com::VT_I4)},
       {{"@STBillID", "ST2"}}, {}, 2, {}, {{7, "2"}}, std::nullopt, false},
      {"parts line of an order", "QP_InsertBillDetail",
       {{"AAAABOU", PartsLineParams(true)}, {"AAAABOT", PartsLineParams(true)}, {"AAAABOV", PartsLineParams(true)}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(7)), BIn(Variant::I4(11)), BIn("ST3"), BIn("D3"), BIn("A3"), BOut(com::VT_I4)},
       {{"@STBillID", "ST3"}}, {}, 3, {}, {{7, "3"}}, std::nullopt, false},
      {"parts line, draft 8 is an ordinary draft", "QP_InsertBillDetail",
       {{"AAAABOT", PartsLineParams(true)}, {"AAAABOU", PartsLineParams(true)}, {"AAAABOV", PartsLineParams(true)}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(8)), BIn(Variant::I4(11)), BIn("ST4"), BIn("D4"), BIn("A4"), BOut(com::VT_I4)},
       {{"@STBillID", "ST4"}}, {}, 4, {}, {{7, "4"}}, std::nullopt, false},
      {"mode letter and in-out identifier", "YY_InsertDrugClassInfo",
       {{"AAAABWH", {PText("@OperatorID"), PText("@CompanyID"), PText("@Mode"), PText("@SelfID"), PText("@LongName"), PText("@CodeName"), PText("@Memo"), PText("@ManageClass"), PText("@Description"), PText("@UsePurpose"), PText("@UseExample"), PText("@Bopomofo"), PText("@CurrRow"), POutText("@NewSelfID")}}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(0)), BIn("00000"), BIn("抗生素"), BIn("KSS"), BIn("m"), BIn("甲类"), BIn("d"), BIn("p"), BIn("e"), BIn("kss"), BIn("3"), BOut(), BOut(com::VT_I4)},
       {{"@Mode", "I"}, {"@SelfID", "00000"}, {"@LongName", "抗生素"}, {"@CodeName", "KSS"}, {"@Memo", "m"}, {"@ManageClass", "甲类"}, {"@Bopomofo", "kss"}, {"@NewSelfID", ""}}, {},
       0, {{"@NewSelfID", "00012"}}, {{13, "00012"}, {14, "0"}}, std::nullopt, false},
      {"signature name as text", "YY_GetGSPCheckSignatureName",
       {{"AAAACEM", {PText("@OperatorID"), PText("@CompanyID"), PWhole("@nGspLim"), POutText("@szRet")}}},
       {BIn("00008"), BIn("01"), BIn("3"), BOut()},
       {{"@nGspLim", "3"}, {"@szRet", "0"}}, {}, 0, {{"@szRet", "质量负责人 张三"}}, {{3, "质量负责人 张三"}}, std::nullopt, false},
      {"signature identifier", "YY_GetGSPCheckSignatureID",
       {{"AAAACEL", {PText("@OperatorID"), PText("@CompanyID"), PWhole("@nGspLim"), POutWhole("@nRet")}}},
       {BIn("00008"), BIn("01"), BIn(Variant::I4(2)), BOut()},
       {{"@nGspLim", "2"}, {"@nRet", "0"}}, {}, 0, {{"@nRet", 6}}, {{3, "6"}}, std::nullopt, false},
      {"declared in-out, not read back", "YY_InsertGSPBillCustomReport",
       {{"AAAABWJ", {PText("@OperatorID"), PText("@CompanyID"), PText("@BillE"), POutText("@BillCode")}}},
       {BIn("00008"), BIn("01"), BIn("验收员"), BOut(com::VT_VARIANT, Variant("GSP-1")), BOut(com::VT_I4)},
       {{"@BillE", "验收员"}, {"@BillCode", "GSP-1"}}, {}, 12, {{"@BillCode", "GSP-2"}}, {{3, "GSP-1"}, {4, "12"}}, std::nullopt, false},
      {"open list with an output in its place and further arguments", "GetAccountOpposite",
       {{"AAAAAPY", {PText("@OperatorID"), PText("@CompanyID"), POutText("@AccountID"), PText("@AccountType"), PText("@Further")}}},
       {BIn("00008"), BIn("01"), BOut(), BIn("T"), BIn("more"), BOut(com::VT_I4)},
       {{"@AccountID", ""}, {"@AccountType", "T"}, {"@Further", "more"}}, {}, 21, {{"@AccountID", "1002"}}, {{2, "1002"}, {5, "21"}}, std::nullopt, false},
      {"open list with an in-out in its place and a further argument", "YY_InsertGSPBillCustomReport",
       {{"AAAABWJ", {PText("@OperatorID"), PText("@CompanyID"), PText("@BillE"), POutText("@BillCode"), PText("@BillDate")}}},
       {BIn("00008"), BIn("01"), BIn("验收员"), BOut(com::VT_VARIANT, Variant("GSP-1")), BIn("2026-12-13"), BOut(com::VT_I4)},
       {{"@BillE", "验收员"}, {"@BillCode", "GSP-1"}, {"@BillDate", "2026-12-13"}}, {}, 12, {{"@BillCode", "GSP-2"}}, {{3, "GSP-1"}, {5, "12"}}, std::nullopt, false},
      {"report bill master with further arguments", "YY_InsertGSPReportBillMaster",
       {{"AAAACHU", {PText("@OperatorID"), PText("@CompanyID"), PText("@BillE"), POutText("@BillCode"), PText("@BillDate"), PText("@Memo")}}},
       {BIn("00008"), BIn("01"), BIn("验收员"), BOut(com::VT_VARIANT, Variant("R-7")), BIn("2026-12-13"), BIn("m"), BOut(com::VT_I4)},
       {{"@BillE", "验收员"}, {"@BillCode", "R-7"}, {"@BillDate", "2026-12-13"}, {"@Memo", "m"}}, {}, 16, {{"@BillCode", "R-8"}}, {{3, "R-7"}, {6, "16"}}, std::nullopt, false},
      {"open list with arrows and the fixed name", "YY_InsertGSPUserCustomReport",
       {{"P_InsertUserCustomReport", {PText("@OperatorID"), PText("@CompanyID"), PText("@ID"), PText("@Name"), PText("@Memo"), PText("@Data"), PText("@Type"), PText("@Tag"), PText("@Ins"), PText("@Further")}}},
       {BIn("00008"), BIn("01"), BIn("1"), BIn("报表"), BIn("m"), BIn("data"), BIn("2"), BIn("0"), BIn("I"), BIn("more"), BOut(com::VT_I4)},
       {{"@ID", "1"}, {"@Name", "报表"}, {"@Data", "data"}, {"@Ins", "I"}, {"@Further", "more"}}, {}, 13, {}, {{10, "13"}}, std::nullopt, false},
      {"plain list entry", "QX_QueryPreferentialInfo",
       {{"AAAABTB", {PText("@OperatorID"), PText("@CompanyID"), PText("@cmode")}}},
       {BIn("00008"), BIn("01"), BIn("C"), BOut(com::VT_I4)},
       {{"@OperatorID", "00008"}, {"@CompanyID", "01"}, {"@cmode", "C"}}, {}, 14, {}, {{3, "14"}}, std::nullopt, false},
      {"food waste book by the fixed name", "SP_QueryFoodWasteBook",
       {{"AAAABVR", {PText("@OperatorID"), PText("@CompanyID"), PText("@WorkMode"), PText("@StartDate"), PText("@Enddate"), PText("@PersonID"), PText("@ClientID"), PText("@StockID")}}},
       {BIn("00008"), BIn("01"), BIn("1"), BIn("2026-01-01"), BIn("2026-01-31"), BIn("P"), BIn("C"), BIn("K"), BOut(com::VT_I4)},
       {{"@WorkMode", "1"}, {"@StockID", "K"}}, {}, 15, {}, {{8, "15"}}, std::nullopt, false},
      {"production planning", "SC_QueryMrpBuyAdvise",
       {{"P_SC_QueryMrpBuyAdvise", {PText("@OperatorID"), PText("@CompanyID"), PText("@cMode"), PText("@CustomParam")}}},
       {BIn("00008"), BIn("01"), BIn("B"), BIn("x=1"), BOut(com::VT_I4)},
       {{"@cMode", "B"}, {"@CustomParam", "x=1"}}, {}, 16, {}, {{4, "16"}}, std::nullopt, false},
  };
  // The table is returned by const reference, so every call in the test loop indexes the same
  // rows.
  return kCases;
}
// clang-format on

TEST_F(ModuleTest, BooksAndTradeEditionMembersSendEachArgumentWhereTheirRowsSay) {
  // Indexing by position keeps `c` a reference into the static table, which the handlers below
  // capture.
  for (std::size_t index = 0; index < BooksCases().size(); ++index) {
    const BooksCase& c = BooksCases()[index];
    // Every failure carries the row's label and member, since one test body checks all the rows.
    SCOPED_TRACE(std::string(c.label) + ": " + c.member);
    // Clearing the recorded calls first makes the empty and size-one checks below count only this
    // row's calls. Several rows share procedures, such as the two voucher header rows.
    accountSet_.ClearCalls();
    // Every procedure of the row is declared, including those that must not run, and each answers
    // with the row's status and outputs. The checks below then tell which one the member chose.
    for (const BooksProcedure& procedure : c.procedures) {
      // The handler ignores the call it receives; what the member sent is read afterwards from the
      // recorded calls.
      accountSet_.Declare({procedure.name, procedure.params}, [&c](const test::ProcedureCall&) {
        test::Reply reply;
        reply.returnStatus = c.status;
        reply.outputs = c.outputs;
        return reply;
      });
    }
    // `args` holds what is passed, in declared order. `slots` runs parallel to the row's arguments
    // and stays null at every by-value position, which the results check relies on.
    std::vector<Variant> args;
    std::vector<std::shared_ptr<Variant>> slots(c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (!c.args[i].out) {
        args.push_back(c.args[i].value);
        continue;
      }
      // Out gives the shared slot the member writes (`value`) and the by-reference Variant that is
      // passed (`ref`); only the slot is kept, for reading back.
      OutSlot slot = Out(c.args[i].value, c.args[i].type);
      slots[i] = slot.value;
      args.push_back(slot.ref);
    }
    // An ASSERT failure here ends the whole test. So a call refused at dispatch stops the
    // remaining rows rather than being reported alongside them.
    const CallResult result = Call(c.member, args);
    ASSERT_EQ(result.hr, com::S_OK) << result.excepInfo.description;

    // Only the first procedure may run. The parts line rows, for example, vary the draft and
    // bill-type arguments and expect a different one of their three declared procedures each time.
    const std::string ran = c.procedures.front().name;
    // Starting at 1 skips the procedure that should run; each of the others must have no recorded
    // call.
    for (std::size_t p = 1; p < c.procedures.size(); ++p) {
      EXPECT_TRUE(accountSet_.Calls(c.procedures[p].name).empty()) << c.procedures[p].name;
    }
    // A prepared row only assigns. Its first procedure must not run, and sent and notSent are not
    // checked, which is why those rows leave both empty. The next test covers their fetch.
    if (c.prepared) {
      EXPECT_TRUE(accountSet_.Calls(ran).empty()) << "a prepared member ran " << ran;
    } else {
      // Requiring exactly one call also fails a member that ran the procedure twice.
      ASSERT_EQ(accountSet_.Calls(ran).size(), 1u) << ran;
      const test::ProcedureCall call = accountSet_.LastCall(ran);
      // Each listed parameter must be present and read as the given text. The posting row's
      // integer 11 and text "12" both arrive as plain digits, and the new customer row's double
      // 10.5 arrives as "10.5".
      for (const auto& [parameter, text] : c.sent) {
        EXPECT_TRUE(call.WasSent(parameter)) << parameter;
        EXPECT_EQ(test::TextOf(call[parameter]), text) << parameter;
      }
      // The not-sent row passes a third value, yet its @szMemo must be absent from the call.
      for (const char* parameter : c.notSent) EXPECT_FALSE(call.WasSent(parameter)) << parameter;
    }
    // Results are read from the slots after the call. In the year-total row both slots start at
    // 9.0, the row expects them sent as "0", and they end as 1500.25 and 99.5, which BooksText
    // prints as "1500.25" and "99.5".
    for (const auto& [argument, text] : c.results) {
      // A results index that points at a by-value argument finds a null slot. The ASSERT stops
      // there instead of dereferencing it.
      ASSERT_NE(slots[argument], nullptr) << "argument " << argument;
      EXPECT_EQ(BooksText(*slots[argument]), text) << "argument " << argument;
    }
    // Rows without retVal leave the method's value unchecked. The posting, voucher header and wage
    // bill rows compare it, e.g. "901" for status 901.
    if (c.retVal) {
      EXPECT_EQ(BooksText(result.value), *c.retVal);
    }
  }
}

// A prepared member leaves its component ready: the client's fetch through
// the component's provider is what runs the procedure, once, with the values
// the member assigned.
TEST_F(ModuleTest, PreparedBooksMembersRunWhenTheirProviderIsFetched) {
  // One prepared member: the procedure and the provider it goes through, the procedure's declared
  // parameters, the by-value inputs passed before the trailing result, and the text each parameter
  // must receive once fetched.
  struct PreparedCase {
    const char* member;
    const char* procedure;
    const char* provider;
    std::vector<test::ParamDecl> params;
    std::vector<Variant> ins;
    std::vector<std::pair<const char*, std::string>> sent;
  };
  // The three cases name different procedures, so Calls counts per case without clearing between
  // them.
  const std::vector<PreparedCase> cases = {
      {"AccQueryBillDetail",
       "AAAABGH",
       "VchProvider",
       {PWhole("@BillID")},
       {Variant::I4(812)},
       {{"@BillID", "812"}}},
      {"CasQueryCheckCurrentMoney",
       "AAAABJG",
       "QueryProvider",
       {PText("@StartDate"), PText("@EndDate")},
       {Variant("2026-01-01"), Variant("2026-02-01")},
       {{"@StartDate", "2026-01-01"}, {"@EndDate", "2026-02-01"}}},
      {"AccQueryAccountCollect",
       "AAAABFV",
       "QueryProvider",
       {PText("@OperatorID"), POutWhole("@VoucherCount"), POutWhole("@HaveKeepAcnt"),
        POutWhole("@AttachCount")},
       {Variant("00008")},
       {{"@OperatorID", "00008"},
        {"@VoucherCount", "0"},
        {"@HaveKeepAcnt", "0"},
        {"@AttachCount", "0"}}},
  };
  for (const PreparedCase& c : cases) {
    SCOPED_TRACE(c.member);
    // The stub replies status -2 and two one-column rows. nRet is still expected to read 0,
    // because the procedure has not run when the member returns.
    accountSet_.Declare({c.procedure, c.params}, [](const test::ProcedureCall&) {
      test::Reply reply;
      reply.returnStatus = -2;
      reply.resultSets.push_back({{test::Col("Line", test::SqlType::Int)}, {{1}, {2}}});
      return reply;
    });
    // Starting nRet at -1 shows that the member wrote the 0 rather than leaving the slot alone.
    OutSlot nRet = Out(Variant::I4(-1), com::VT_I4);
    // The case's inputs come first and the result slot last, in the member's declared order.
    std::vector<Variant> args = c.ins;
    args.push_back(nRet.ref);
    const CallResult result = Call(c.member, args);
    ASSERT_EQ(result.hr, com::S_OK) << result.excepInfo.description;
    EXPECT_EQ(nRet.value->ToI4(), 0);
    // Assigning alone must not run the procedure.
    EXPECT_TRUE(accountSet_.Calls(c.procedure).empty());

    // The fetch is what runs it: the packet must carry the stub's two rows, and the procedure must
    // have exactly one call.
    const datasnap::test::DataPacket packet = Fetch(c.provider);
    EXPECT_EQ(packet.records.size(), 2u);
    ASSERT_EQ(accountSet_.Calls(c.procedure).size(), 1u);
    const test::ProcedureCall call = accountSet_.LastCall(c.procedure);
    // The fetched call carries what the member assigned. The AccQueryAccountCollect case expects
    // its three output parameters sent as "0", although the client passed only the operator.
    for (const auto& [parameter, text] : c.sent) {
      EXPECT_EQ(test::TextOf(call[parameter]), text) << parameter;
    }
  }
}

// The event log carries the server's own time, whatever the client sends.
TEST_F(ModuleTest, EventLogIsStampedWithTheServersTime) {
  // @Date is part of the declaration so the test can read the value the member puts there.
  accountSet_.Declare({"AAAABHH",
                       {PText("@Mode"), PText("@Date"), PText("@HostName"), PText("@EmployeeID"),
                        PText("@AAAAADG"), PText("@Event")}},
                      [](const test::ProcedureCall&) {
                        test::Reply reply;
                        reply.returnStatus = 1;
                        return reply;
                      });
  // `before` and `after` bracket the call in whole seconds, and the stamp must fall between them.
  const std::time_t before = std::time(nullptr);
  OutSlot nRet = Out(Variant::I4(0), com::VT_I4);
  // The client's own date text lies far outside that bracket, so forwarding it would fail the
  // range check below.
  const CallResult result = Call("AccQuerySystemEventLog",
                                 {Variant("L"), Variant("1999-01-01 00:00:00"), Variant("PC-7"),
                                  Variant("00008"), Variant("AAAAADG"), Variant("登录"), nRet.ref});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(result.hr, com::S_OK) << result.excepInfo.description;
  // nRet reads back the stub's status 1.
  EXPECT_EQ(nRet.value->ToI4(), 1);
  const test::ProcedureCall call = accountSet_.LastCall("AAAABHH");
  EXPECT_EQ(test::TextOf(call["@Mode"]), "L");
  EXPECT_EQ(test::TextOf(call["@HostName"]), "PC-7");
  EXPECT_EQ(test::TextOf(call["@EmployeeID"]), "00008");
  EXPECT_EQ(test::TextOf(call["@AAAAADG"]), "AAAAADG");
  EXPECT_EQ(test::TextOf(call["@Event"]), "登录");
  const std::string stamp = test::TextOf(call["@Date"]);
  // The stamp must be text in year-month-day hour:minute:second form before it is parsed.
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  std::tm parsed{};
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr);
  // tm_isdst -1 lets mktime decide daylight saving itself, so the stamp is read as local time in
  // either season.
  parsed.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&parsed);
  // One second of slack on each side allows for truncation to whole seconds. A stamp taken in a
  // different time zone would miss by hours and fail.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);
}

// After the line is stored, each serial number with its remark goes to the
// serial member with the line's identifier; blank serial lines are skipped,
// the first refusal ends the pass, and nRet keeps the line's identifier.
TEST_F(ModuleTest, RepairPartLineStoresItsSerialNumbersAfterTheLine) {
  // One run of the part-line member: what the line procedure replies, the serial text passed, and
  // which serial call refuses.
  struct SerialCase {
    const char* label;
    // The line procedure's status. The member must pass it on as nRet and as @IndexID on every
    // serial call.
    std::int32_t lineResult;
    // Alternating serial and remark lines, separated by CRLF or by a bare LF.
    std::string serialText;
    std::int32_t refuseAt;  // the serial call (1-based) that answers 1; 0: none
    std::vector<std::pair<std::string, std::string>> expected;  // serial, remark per call
  };
  // Tracing the first case, the text splits into S1, first, a blank line, skipped, S3 and third;
  // the blank serial and its remark are dropped, leaving two calls. In "refused" the second call
  // answers 1, so S3 never goes out. A line result of 0 or -5 gives no serial calls at all.
  const std::vector<SerialCase> cases = {
      {"pairs with a blank one",
       31,
       "S1\r\nfirst\r\n  \r\nskipped\r\nS3\r\nthird",
       0,
       {{"S1", "first"}, {"S3", "third"}}},
      {"last remark missing", 32, "S1\nfirst\nS2", 0, {{"S1", "first"}, {"S2", ""}}},
      {"refused", 33, "S1\r\na\r\nS2\r\nb\r\nS3\r\nc", 2, {{"S1", "a"}, {"S2", "b"}}},
      {"line not stored", 0, "S1\r\na", 0, {}},
      {"refused line", -5, "S1\r\na", 0, {}},
      {"no serial numbers", 34, "", 0, {}},
  };
  // The line procedure has 31 declared parameters. The member gets 27 values for @lMode through
  // @UnitRate, then the serial text and the memo, then nRet: 32 arguments in all, with @SerialNo
  // left unsent.
  std::vector<test::ParamDecl> lineParams = {PText("@OperatorID"), PText("@CompanyID")};
  for (const char* name :
       {"@lMode",          "@BillID",        "@BillDetailID",   "@SerialID",      "@STBillID",
        "@STBillDetailID", "@PartID",        "@RepairDetailID", "@AccountTypeID", "@FactoryCode",
        "@FactoryName",    "@Quantity",      "@Price",          "@SumTo",         "@Discount",
        "@DiscountPrice",  "@DiscountSumTo", "@StockID",        "@PositionID",    "@CostingMode",
        "@BlockNumber",    "@WareNumber",    "@ProduceDate",    "@CostPrice",     "@UnitNo",
        "@UnitID",         "@UnitRate",      "@SerialNo",       "@Memo"}) {
    lineParams.push_back(PText(name));
  }
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing lets Calls count only this case's serial calls.
    accountSet_.ClearCalls();
    // The line handler replies with the case's lineResult whatever it receives.
    accountSet_.Declare({"AAAABPU", lineParams}, [&c](const test::ProcedureCall&) {
      test::Reply reply;
      reply.returnStatus = c.lineResult;
      return reply;
    });
    // Counts this case's serial calls; the handler below increments it before comparing.
    int serialCalls = 0;
    accountSet_.Declare({"AAAABUZ",
                         {PText("@OperatorID"), PText("@CompanyID"), PWhole("@IndexID"),
                          PText("@SerialNo"), PText("@Memo")}},
                        [&](const test::ProcedureCall&) {
                          test::Reply reply;
                          // Pre-increment numbers the calls from 1, so refuseAt 2 refuses the
                          // second call and refuseAt 0 never matches.
                          reply.returnStatus = ++serialCalls == c.refuseAt ? 1 : 0;
                          return reply;
                        });
    std::vector<Variant> args = {Variant("00008"), Variant("01")};
    // v0 to v26 fill the 27 line fields, from @lMode through @UnitRate in order.
    for (int i = 0; i < 27; ++i) args.emplace_back("v" + std::to_string(i));
    args.emplace_back(c.serialText);
    args.emplace_back("line memo");
    OutSlot nRet = Out(Variant::I4(-1), com::VT_I4);
    args.push_back(nRet.ref);
    const CallResult result = Call("QX_InsertBillDetailPart", args);
    ASSERT_EQ(result.hr, com::S_OK) << result.excepInfo.description;
    // nRet carries the line's status in every case, including 0 and -5, where no serial call
    // follows.
    EXPECT_EQ(nRet.value->ToI4(), c.lineResult);

    const test::ProcedureCall line = accountSet_.LastCall("AAAABPU");
    // The serial text goes only to the serial procedure, never to the line's own @SerialNo.
    EXPECT_FALSE(line.WasSent("@SerialNo"));
    // The first and last of the 27 values pin the mapping at both ends. The memo must still reach
    // @Memo, even though the serial text before it is not sent.
    EXPECT_EQ(test::TextOf(line["@lMode"]), "v0");
    EXPECT_EQ(test::TextOf(line["@UnitRate"]), "v26");
    EXPECT_EQ(test::TextOf(line["@Memo"]), "line memo");
    const std::vector<test::ProcedureCall> serials = accountSet_.Calls("AAAABUZ");
    // The count is checked first, so the loop compares only calls that exist.
    ASSERT_EQ(serials.size(), c.expected.size());
    for (std::size_t i = 0; i < serials.size(); ++i) {
      EXPECT_EQ(test::TextOf(serials[i]["@OperatorID"]), "00008");
      EXPECT_EQ(test::TextOf(serials[i]["@CompanyID"]), "01");
      // Every serial call carries the line's status as its @IndexID, e.g. "31" in the first case.
      EXPECT_EQ(test::TextOf(serials[i]["@IndexID"]), std::to_string(c.lineResult));
      EXPECT_EQ(test::TextOf(serials[i]["@SerialNo"]), c.expected[i].first);
      EXPECT_EQ(test::TextOf(serials[i]["@Memo"]), c.expected[i].second);
    }
  }
}

// Members that read the return value by the fixed name still answer when the
// connection's return-value name is another; the others then fail.
TEST_F(ModuleTest, FixedNameMembersReadTheReturnValueByItsOwnName) {
  // The procedure behind the fixed-name member replies 21, and the one behind the by-name member
  // replies 22, so each value can be traced to its call.
  accountSet_.Declare({"AAAABWK", {PText("@OperatorID"), PText("@CompanyID")}},
                      [](const test::ProcedureCall&) {
                        test::Reply reply;
                        reply.returnStatus = 21;
                        return reply;
                      });
  accountSet_.Declare({"AAAABRG",
                       {PText("@OperatorID"), PText("@CompanyID"), PText("@cMode"),
                        PText("@IndexID"), PText("@Direction"), PText("@Condition")}},
                      [](const test::ProcedureCall&) {
                        test::Reply reply;
                        reply.returnStatus = 22;
                        return reply;
                      });
  // The name is restored right after both calls and before any ASSERT can end the test, so the
  // change never outlives this test.
  const std::string saved = ReturnValueName();
  // The connection gets another return-value name while both calls run.
  SetReturnValueName("@Status");
  OutSlot fixed = Out(Variant::I4(0), com::VT_I4);
  const CallResult fixedCall =
      Call("YY_InsertGSPWorkFlowControl", {Variant("00008"), Variant("01"), fixed.ref});
  OutSlot byName = Out(Variant::I4(0), com::VT_I4);
  const CallResult byNameCall =
      Call("QX_QueryBasicInfo", {Variant("00008"), Variant("01"), Variant("A"), Variant("1"),
                                 Variant("0"), Variant(""), byName.ref});
  SetReturnValueName(saved);
  ASSERT_EQ(fixedCall.hr, com::S_OK) << fixedCall.excepInfo.description;
  // The fixed-name member still reads its procedure's 21.
  EXPECT_EQ(fixed.value->ToI4(), 21);
  // The other member must fail, with a description naming "@Status", the name it looked for.
  EXPECT_NE(byNameCall.hr, com::S_OK);
  EXPECT_NE(byNameCall.excepInfo.description.find("@Status"), std::string::npos)
      << byNameCall.excepInfo.description;
  // It still ran its procedure once, so its failure comes after the call, when reading the value
  // back.
  EXPECT_EQ(accountSet_.Calls("AAAABRG").size(), 1u);
}

// Refused calls: the HRESULT of the dispatch rules for argument counts and
// types, a clear failure naming the member for a selector that is no number,
// and nothing at all reaches SQL Server.
TEST_F(ModuleTest, RefusedBooksAndTradeCallsSendNothing) {
  // One refused call and the outcome dispatch must give it.
  struct RefusedCase {
    const char* label;
    const char* member;
    std::vector<Variant> args;  // an out argument is passed as a by-reference integer
    com::HResult hr;      // E_UNEXPECTED: the member failed (DISP_E_EXCEPTION with that scode)
    const char* message;  // part of the error description; empty: not checked
  };
  // Each call makes a fresh by-reference integer slot, so no two cases share one.
  const auto ret = [] { return Out(Variant::I4(0), com::VT_I4).ref; };
  // Counts as traced: the posting member takes three arguments and gets two. QX_SetSystemValue
  // takes its three values plus the result and gets five. The parts line member takes eight and
  // gets four. The type cases send text where the table's rows send numbers.
  const std::vector<RefusedCase> cases = {
      {"too few", "AccChangeBillTransfer", {Variant::I4(1), ret()}, com::DISP_E_BADPARAMCOUNT, ""},
      {"too many",
       "QX_SetSystemValue",
       {Variant("a"), Variant("b"), Variant("c"), Variant("d"), ret()},
       com::DISP_E_BADPARAMCOUNT,
       ""},
      {"too few for a selector",
       "QP_InsertBillDetail",
       {Variant("00008"), Variant("01"), Variant::I4(0), ret()},
       com::DISP_E_BADPARAMCOUNT,
       ""},
      {"integer that is no number",
       "AccChangeBillTransfer",
       {Variant("eleven"), Variant::I4(12), Out(Variant(""), com::VT_BSTR).ref},
       com::DISP_E_TYPEMISMATCH,
       ""},
      {"double that is no number",
       "AccInsertVoucherDetail",
       {Variant::I4(1), Variant(""), Variant::I4(1), Variant(""), Variant(""), Variant(""),
        Variant(""), Variant("a lot"), Variant(0.0), Variant(0.0), Variant(0.0), Variant(""),
        Variant(""), Variant::I4(0), Variant(""), Variant(""), Variant("")},
       com::DISP_E_TYPEMISMATCH,
       ""},
      {"record mode that is no number",
       "AccInsertClientInfo",
       {Variant("U"), Variant("00001"), Variant(""), Variant(""), Variant(""), Variant(""),
        Variant(""),  Variant(""),      Variant(""), Variant(""), Variant(""), Variant(""),
        Variant(""),  Variant(""),      Variant(""), Variant(""), Variant(""), Variant(""),
        Variant(""),  Variant(""),      Variant(""), ret()},
       com::E_UNEXPECTED,
       "AccInsertClientInfo: lMode \"U\""},
      {"empty record mode text",
       "AccInsertAreaInfo",
       {Variant(""), Variant("00001"), Variant(""), Variant(""), Variant(""), Variant(""), ret()},
       com::E_UNEXPECTED,
       "AccInsertAreaInfo: lMode"},
      {"draft that is no number",
       "QP_InsertBillMaster",
       {Variant("00008"), Variant("01"), Variant("draft"), Variant(""), Variant(""), Variant(""),
        Variant(""), Variant(""), Variant(""), Variant(""), Variant(""), Variant(""), Variant(""),
        Variant(""), ret()},
       com::E_UNEXPECTED,
       "QP_InsertBillMaster: Draft \"draft\""},
      {"bill type that is no number",
       "QP_InsertBillDetail",
       {Variant("00008"), Variant("01"), Variant::I4(1), Variant("sale"), Variant(""), Variant(""),
        Variant(""), ret()},
       com::E_UNEXPECTED,
       "QP_InsertBillDetail: BillType \"sale\""},
      {"mode letter that is no number",
       "YY_InsertDrugTypeInfo",
       {Variant("00008"), Variant("01"), Variant("new"), Variant(""), Variant(""), Variant(""),
        Variant(""), Variant(""), Variant(""), Out().ref, ret()},
       com::E_UNEXPECTED,
       "YY_InsertDrugTypeInfo: lMode"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.member);
    // Clearing the server's request record makes the final check count only this case.
    server_.ClearRequests();
    const CallResult result = Call(c.member, c.args);
    // E_UNEXPECTED marks a failure inside the member, which shows as DISP_E_EXCEPTION with
    // E_UNEXPECTED in scode. Every other expectation is compared as the HRESULT itself.
    if (c.hr == com::E_UNEXPECTED) {
      EXPECT_EQ(result.hr, com::DISP_E_EXCEPTION) << result.excepInfo.description;
      EXPECT_EQ(result.excepInfo.scode, com::E_UNEXPECTED);
    } else {
      EXPECT_EQ(result.hr, c.hr) << result.excepInfo.description;
    }
    // An empty message skips the description check; the count and type mismatches leave it empty.
    if (*c.message != '\0') {
      EXPECT_NE(result.excepInfo.description.find(c.message), std::string::npos)
          << result.excepInfo.description;
    }
    // Whatever the refusal, no request may reach the server.
    EXPECT_TRUE(server_.Requests().empty()) << server_.Requests().size() << " requests";
  }
}

}  // namespace
}  // namespace quor::testing
