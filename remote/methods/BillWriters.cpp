/*
 * Runs the shared bill writers. WriteBillValues checks the writer name, puts the caller's named
 * values into the member's declared argument slots and converts them, then hands them to a routine
 * for that member. Each routine picks a stored procedure and fills, executes and reads it through
 * RunRow, and at the end every non-In argument is collected as an output. InsertBillMaster picks
 * one of five procedures and runs a copy of its row adapted by kMasterFeeds; InsertBillDetail
 * follows its procedure with one serial procedure per serial entry; DeleteBillMaster also removes
 * the bill's annex folder. SlotOf finds arguments by counting non-return arguments, so its slots
 * are the DispatchArgs indexes.
 */
#include "remote/methods/BillWriters.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/com/VariantConvert.h"
#include "platform/datasnap/VariantValue.h"
#include "platform/text/AsciiText.h"
#include "remote/ClientPath.h"
#include "remote/SerialText.h"
#include "remote/methods/ArgumentText.h"
#include "remote/methods/CallPattern.h"
#include "remote/methods/MethodCatalogue.h"

namespace quor::remote {
namespace {

namespace fs = std::filesystem;

// Order matters: BillMasterProcedure returns these by index, and each MasterFeed's parameter array
// is read with the same index, so reordering one without the other sends arguments to the wrong
// parameters.
constexpr std::array<std::string_view, 5> kMasterProcedures = {
    "AAAAARU;1", "AAAABBF;1", "AAAAART;1", "AAAAARV;1", "AAAABBD;1"};

// Where each argument of InsertBillMaster that not every procedure takes goes,
// per procedure in the order of kMasterProcedures; empty: not sent.
struct MasterFeed {
  // Compared with the row's argument names by plain comparison in MasterRowFor, so letter case
  // must agree.
  std::string_view argument;
  // One entry per procedure in kMasterProcedures order; a non-empty entry replaces the argument's
  // parameter name, an empty one marks the argument as not sent.
  std::array<std::string_view, 5> parameter;
};

// clang-format off
constexpr MasterFeed kMasterFeeds[] = {
    {"lVchcode", {"", "@BillID", "", "", "@BillID"}},
    {"iBackBillID", {"", "", "@BackBillID", "@BackBillID", "@BackBillID"}},
    {"iCardID", {"", "", "@VIPCardID", "@VIPCardID", "@VIPCardID"}},
    {"iVIPDiscFlag", {"", "", "@VIPDiscFlag", "@VIPDiscFlag", "@VIPDiscFlag"}},
    {"iVIPSaveFlag", {"", "", "@VIPSaveFlag", "@VIPSaveFlag", "@VIPSaveFlag"}},
    {"iVDisCount", {"", "", "@VIPDisCount", "@VIPDisCount", "@VIPDisCount"}},
    {"iVCardOdd", {"", "", "@VIPCardOdd", "@VIPCardOdd", "@VIPCardOdd"}},
    {"InvoiceType", {"@AuditingMan1", "@AuditingMan1", "@InvoiceType", "@InvoiceType", "@InvoiceType"}},
    {"InvoiceNo", {"", "", "@InvoiceNo", "@InvoiceNo", "@InvoiceNo"}},
    {"InvoiceDate", {"", "", "@InvoiceDate", "@InvoiceDate", "@InvoiceDate"}},
    {"InvoiceSumTo", {"", "", "@InvoiceSumTo", "@InvoiceSumTo", "@InvoiceSumTo"}},
    {"FreightID", {"@FreightID", "@FreightID", "@FreightID", "", "@FreightID"}},
    {"ServeRate", {"", "", "@ServeRate", "", "@ServeRate"}},
    {"ServeTerm", {"", "", "@ServeTerm", "", "@ServeTerm"}},
    {"ServeCount", {"", "", "@ServeCount", "", "@ServeCount"}},
    {"ServeDone", {"", "", "@ServeDone", "", "@ServeDone"}},
    {"ChangeSumTo", {"", "", "@ChangeSumTo", "", "@ChangeSumTo"}},
    {"IsRetailBill", {"", "", "@IsRetailBill", "", "@IsRetailBill"}},
    {"IsMobileBill", {"", "", "@IsMobileBill", "", ""}},
    {"NormalChange", {"", "", "@NormalChange", "", "@NormalChange"}},
    {"IsPrepareBill", {"", "", "@IsPrepareBill", "", ""}},
    {"IsConveyBill", {"", "", "@IsConveyBill", "", "@IsConveyBill"}},
    {"ShopID", {"@ShopID", "", "@ShopID", "@ShopID", ""}},
};
// clang-format on

std::int32_t IntegerArgument(std::string_view member, std::string_view name,
                             const com::Variant& value) {
  com::Variant number;
  // Anything but S_OK counts as failure, so a value that does not convert to a 4-byte integer
  // stops the write before that member's procedure runs.
  if (com::TryChangeType(value, com::VT_I4, number) != com::S_OK) {
    throw std::runtime_error(std::string(member) + ": " + std::string(name) + " \"" +
                             TextOf(value) + "\" is no whole number; nothing was stored");
  }
  return number.GetI4();
}

// Maps a name to its DispatchArgs index by counting only non-return arguments and ignoring letter
// case; e.g. arguments (RetVal r, In a, Out b) give a slot 0 and b slot 1. Every call in this file
// passes a fixed name, so a missing one is a logic_error.
std::size_t SlotOf(const MethodDescription& method, std::string_view name) {
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    if (text::EqualsIgnoringAsciiCase(argument.name, name)) return slot;
    ++slot;
  }
  throw std::logic_error(std::string(method.name) + " has no argument " + std::string(name));
}

// InsertBillMaster's row with the parameters of one of its five procedures.
const MethodDescription& MasterRowFor(std::string_view procedure) {
  // Built on first use, the static map holds one adapted copy of the InsertBillMaster row per
  // procedure; later calls only look up. C++ runs this initializer once even when first calls
  // overlap.
  static const std::map<std::string_view, MethodDescription> kRows = [] {
    std::map<std::string_view, MethodDescription> rows;
    for (std::size_t p = 0; p < kMasterProcedures.size(); ++p) {
      // Each procedure starts from the base row so one procedure's rewrites never carry into
      // another's copy.
      MethodDescription row = BillRow("InsertBillMaster");
      row.procedure = kMasterProcedures[p];
      for (Argument& argument : row.arguments) {
        for (const MasterFeed& feed : kMasterFeeds) {
          // Arguments with no entry in kMasterFeeds keep the base row's parameter and send rule
          // for all five procedures.
          if (feed.argument != argument.name) continue;
          if (feed.parameter[p].empty()) {
            argument.send = SendRule::kNotSent;
          } else {
            argument.parameter = feed.parameter[p];
          }
        }
      }
      rows.emplace(kMasterProcedures[p], std::move(row));
    }
    return rows;
  }();
  // at throws std::out_of_range for a name outside kMasterProcedures; BillMasterProcedure only
  // returns members of it.
  return kRows.at(procedure);
}

// The order is fixed: PrepareProcedure clears and reloads the parameter list, so anything assigned
// earlier would be lost, and results are read only after ExecProc. FillBlanks runs only when named
// is given. An empty procedure means the row's own procedure.
void RunRow(sql::StoredProc& proc, const MethodDescription& row, com::DispatchArgs& args,
            std::string_view procedure = {}, const std::vector<bool>* named = nullptr) {
  PrepareProcedure(proc, procedure.empty() ? row.procedure : procedure);
  if (named != nullptr) FillBlanks(proc, row, *named, args);
  AssignArguments(proc, row, args);
  proc.ExecProc();
  ReadResults(proc, row, args);
}

// Accepts a single name only: refuses empty, ".", "..", any ".." inside, slash, backslash, colon
// and bytes below 0x20 or equal to 0x7f; e.g. "a..b" is refused too.
bool IsPlainFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast keeps bytes 0x80 and above, negative as signed char, from being taken for control
    // characters, so non-ASCII names pass.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

const MethodDescription& BillRow(std::string_view name) {
  // Searches bill members first, then stock-serial members, with exact letter case; the first
  // match wins.
  for (const auto* family : {&BillMethods(), &StockSerialMethods()}) {
    for (const MethodDescription& method : *family) {
      if (method.name == name) return method;
    }
  }
  throw std::logic_error("no bill member " + std::string(name));
}

const std::vector<std::string>& SharedBillWriterNames() {
  static const std::vector<std::string> kNames = {"InsertBillMaster", "InsertBillDetail",
                                                  "InsertBillDetailColorSize", "UpdateBillTransfer",
                                                  "DeleteBillMaster"};
  // WriteBillValues refuses any writer not in this list.
  return kNames;
}

const com::Variant& BillWriteResult::Output(std::string_view name) const {
  // Linear search ignoring letter case; with duplicate names the first in declared order is
  // returned.
  for (const auto& [outName, value] : outputs) {
    if (text::EqualsIgnoringAsciiCase(outName, name)) return value;
  }
  throw std::out_of_range("no out argument " + std::string(name));
}

std::string_view BillMasterProcedure(const com::Variant& draft, const com::Variant& billId) {
  const std::int32_t mode = IntegerArgument("InsertBillMaster", "Draft", draft);
  const std::int32_t bill = IntegerArgument("InsertBillMaster", "lVchcode", billId);
  // Draft 0 or 8: lVchcode 0 picks the first procedure, any other value the second. Other drafts:
  // 0 picks the third, -100 the fourth, anything else the fifth; e.g. Draft 3 with lVchcode 57
  // gives kMasterProcedures[4].
  if (mode == 0 || mode == 8) return bill == 0 ? kMasterProcedures[0] : kMasterProcedures[1];
  if (bill == 0) return kMasterProcedures[2];
  return bill == -100 ? kMasterProcedures[3] : kMasterProcedures[4];
}

std::string_view BillDetailProcedure(const com::Variant& draft, const com::Variant& billType) {
  const std::int32_t mode = IntegerArgument("InsertBillDetail", "Draft", draft);
  const std::int32_t type = IntegerArgument("InsertBillDetail", "nVchType", billType);
  // Draft 0 takes "AAAAARQ;1" even for nVchType 117 or 118. Other drafts take "AAAAARS;1" for
  // those two types, "AAAAARR;1" for Draft 7 or 8, and "AAAAARQ;1" otherwise; e.g. Draft 8 with
  // nVchType 117 gives "AAAAARS;1".
  if (mode == 0) return "AAAAARQ;1";
  if (type == 117 || type == 118) return "AAAAARS;1";
  if (mode == 7 || mode == 8) return "AAAAARR;1";
  return "AAAAARQ;1";
}

std::optional<std::string> AnnexFolderName(std::string_view userGuid, std::int32_t billType,
                                           std::int32_t billId) {
  // The user part is checked on its own first, then the assembled name again; negative ids give
  // names such as "@g_5_-3", which still pass.
  if (!IsPlainFolderName(userGuid)) return std::nullopt;
  std::string name =
      "@" + std::string(userGuid) + "_" + std::to_string(billType) + "_" + std::to_string(billId);
  if (!IsPlainFolderName(name)) return std::nullopt;
  return name;
}

void WriteBillMaster(sql::StoredProc& proc, com::DispatchArgs& args,
                     const std::vector<bool>* named) {
  const MethodDescription& row = BillRow("InsertBillMaster");
  // Slots come from the base row; MasterRowFor changes only parameters and send rules, not the
  // argument list, so the same slots hold in the adapted row.
  const std::string_view procedure =
      BillMasterProcedure(args[SlotOf(row, "Draft")], args[SlotOf(row, "lVchcode")]);
  RunRow(proc, MasterRowFor(procedure), args, {}, named);
}

void WriteBillDetail(sql::StoredProc& proc, com::DispatchArgs& args,
                     const std::vector<bool>* named) {
  const MethodDescription& row = BillRow("InsertBillDetail");
  const com::Variant& draft = args[SlotOf(row, "Draft")];
  const std::string_view procedure = BillDetailProcedure(draft, args[SlotOf(row, "nVchType")]);
  // Parsed before RunRow, while the SerialNo slot still holds the caller's text, because
  // ReadResults writes outputs back into args.
  const std::vector<SerialEntry> serials = SerialEntries(TextOf(args[SlotOf(row, "SerialNo")]), 2);
  RunRow(proc, row, args, procedure, named);
  const std::size_t retSlot = SlotOf(row, "nRet");
  const std::int32_t lineId = args[retSlot].ToI4();
  // A detail line id of zero or less skips the serial pass, and nRet keeps that value.
  if (lineId <= 0) return;

  const MethodDescription& serialRow =
      BillRow(IntegerArgument("InsertBillDetail", "Draft", draft) == 7 ? "UpdateBillSerialOrder"
                                                                       : "UpdateBillSerialDraft");
  // The lambda returns by value, so each serial call gets its own copies, read after the main
  // procedure has run.
  const auto in = [&](const char* name) { return args[SlotOf(row, name)]; };
  std::int32_t outcome = 0;
  for (const SerialEntry& entry : serials) {
    // Positional values: index 4 carries the new line id, and index 12, seeded with 0, is read
    // back as the outcome.
    com::DispatchArgs serialArgs({in("OperatorID"), in("CompanyID"), in("nVchType"), in("nVchCode"),
                                  com::Variant::I4(lineId), in("szDate"), in("szptypeid"),
                                  in("szbtypeid"), in("szktypeid"), in("szetypeid"),
                                  com::Variant(entry.serial), com::Variant(entry.remark),
                                  com::Variant::I4(0)});
    RunRow(proc, serialRow, serialArgs);
    outcome = serialArgs[12].ToI4();
    // Stops at the first refused serial, and later entries are not stored. With no serial entries
    // nRet becomes 0, replacing the line id.
    if (outcome != 0) break;
  }
  args[retSlot] = com::Variant::I4(outcome);
}

void WriteBillTransfer(sql::StoredProc& proc, com::DispatchArgs& args,
                       const std::vector<bool>* named) {
  const MethodDescription& row = BillRow("UpdateBillTransfer");
  // These four arguments are emptied before sending, so whatever the caller passed for them never
  // reaches the procedure.
  for (const char* name : {"szWareIDo", "szClientIDo", "szAccountIDo", "szStockIDo"}) {
    args[SlotOf(row, name)] = com::Variant();
  }
  RunRow(proc, row, args, {}, named);
  const std::size_t result = SlotOf(row, "iReturn");
  // A zero iReturn is replaced by the @ErrorReturn parameter converted to an integer; a nonzero
  // one is kept.
  if (args[result].ToI4() == 0) {
    args[result] =
        com::ChangeType(datasnap::ToVariant(proc.ParamValue("@ErrorReturn")), com::VT_I4);
  }
}

void WriteBillDeletion(sql::StoredProc& proc, com::DispatchArgs& args,
                       const fs::path& programFolder) {
  const MethodDescription& row = BillRow("DeleteBillMaster");
  // Both ids are converted and the folder name is built before the procedure runs, so a
  // non-integer id stops the deletion before anything changes.
  const std::int32_t billType =
      IntegerArgument("DeleteBillMaster", "nBillType", args[SlotOf(row, "nBillType")]);
  const std::int32_t billId =
      IntegerArgument("DeleteBillMaster", "nBillID", args[SlotOf(row, "nBillID")]);
  const std::optional<std::string> annex =
      AnnexFolderName(TextOf(args[SlotOf(row, "UserGUID")]), billType, billId);
  RunRow(proc, row, args);
  // When the name was refused or no program folder was given, no folder is touched; the database
  // deletion has already run either way.
  if (!annex || programFolder.empty()) return;
  const std::optional<fs::path> folder = ResolveClientPath({programFolder}, "Annex\\" + *annex);
  // A missing annex folder is no error; the deletion just ends.
  if (!folder || !IsFolder(*folder)) return;
  std::error_code error;
  // With the error_code overload, failure is written into error instead of being thrown.
  fs::remove_all(*folder, error);  // the outcome is not reported
}

BillWriteResult WriteBillValues(std::string_view writer, sql::StoredProc& proc,
                                const RecordValues& values, const fs::path& programFolder) {
  const auto& names = SharedBillWriterNames();
  // Exact match with letter case, since the dispatch below compares names with ==.
  if (std::find(names.begin(), names.end(), writer) == names.end()) {
    throw std::invalid_argument(std::string(writer) + " is no bill writer");
  }
  const MethodDescription& row = BillRow(writer);
  const com::MemberInfo member = DispatchMemberOf(row);
  std::vector<bool> named;
  // named marks, per declared slot, whether values supplied it, and is later passed on for
  // FillBlanks.
  std::vector<com::Variant> declared = ValuesInDeclaredOrder(writer, member, values, named);
  for (std::size_t slot = 0; slot < member.params.size(); ++slot) {
    const com::ParamInfo& param = member.params[slot];
    // VARIANT parameters keep the caller's value as it is; the others are converted to their
    // declared type now, so a mismatch fails before any procedure runs.
    if (param.type == com::VT_VARIANT) continue;
    com::Variant converted;
    if (com::Failed(com::TryChangeType(declared[slot], param.type, converted))) {
      throw std::invalid_argument(std::string(writer) + ": argument " + param.name +
                                  " does not convert to " + com::VarTypeName(param.type));
    }
    declared[slot] = std::move(converted);
  }
  com::DispatchArgs args(std::move(declared));
  if (writer == "InsertBillMaster") {
    WriteBillMaster(proc, args, &named);
  } else if (writer == "InsertBillDetail") {
    WriteBillDetail(proc, args, &named);
  } else if (writer == "UpdateBillTransfer") {
    WriteBillTransfer(proc, args, &named);
  } else if (writer == "DeleteBillMaster") {
    WriteBillDeletion(proc, args, programFolder);
  } else {
    // InsertBillDetailColorSize, the only other accepted name, runs its row's own procedure with
    // no extra steps.
    RunRow(proc, row, args, {}, &named);
  }
  BillWriteResult result;
  for (std::size_t slot = 0; slot < member.params.size(); ++slot) {
    // Every argument that is not In is reported with the value its routine left; e.g.
    // WriteBillDetail's nRet after the serial pass.
    if (member.params[slot].mode == com::ParamMode::In) continue;
    result.outputs.emplace_back(member.params[slot].name, args[slot]);
  }
  return result;
}

}  // namespace quor::remote
