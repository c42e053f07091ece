// The bill half of the download: each cloud bill without a local bill
// number becomes a local bill with its account and goods lines, is told its
// local number, and is posted when the account set posts downloaded bills.
#include <cmath>
#include <exception>
#include <optional>

#include "platform/sql/Transaction.h"
#include "sync/CloudRowMembers.h"
#include "sync/DownloadPass.h"
#include "sync/UploadSql.h"

namespace quor::sync {
namespace {

using com::Variant;
using Row = nlohmann::json;

enum class BillKind { kPurchase, kSale, kTransfer, kStoreOrder, kPayment };

// Compares the master table name exactly; any name not listed here, including an empty one, falls
// through to kPayment and is read with the payment members.
BillKind BillKindOf(const CloudBillTable& table) {
  if (table.masterTable == "tb_purchase_info") return BillKind::kPurchase;
  if (table.masterTable == "tb_sale_info") return BillKind::kSale;
  if (table.masterTable == "tb_transfer_order") return BillKind::kTransfer;
  if (table.masterTable == "tb_store_order") return BillKind::kStoreOrder;
  return BillKind::kPayment;
}

// Amounts below this are rounding left-overs, not discounts or freight.
constexpr double kNoAmount = 0.00001;

// The bill's number travels inside SQL conditions that the cloud applies to
// its own tables, so a number that could end its literal is refused.
bool IsPlainBillNumber(const std::string& number) {
  // Length is counted in bytes, so an empty number or one longer than 100 bytes is refused, and a
  // multibyte character uses several of the 100.
  if (number.empty() || number.size() > 100) return false;
  for (const char c : number) {
    // Through unsigned char, bytes 0x80 and up compare as large values and pass, so UTF-8 text is
    // kept, while control bytes below 0x20 and DEL are refused together with the quote and
    // backslash characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\' || c == '"' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// A downloaded master row read into the values of the local bill.
struct CloudBill {
  std::string number;
  // The local bill type ReadCloudBill derives from the kind and the row; it also picks voucher,
  // draft and the line rules in WriteBillLines.
  std::int32_t type = 0;
  // Sent as the master's lVchcode: -100 for types 117 and 118, 0 otherwise.
  std::int32_t voucher = 0;
  // Sent with the master and every account line: 3 for types 117 and 118, 0 for 300, else 1.
  std::int32_t draft = 1;
  std::string client;
  std::string handler;
  std::string storehouse;
  // Set only for transfers, from OutStockID; empty for every other kind.
  std::string storehouse2;
  std::string auditor;
  std::string summary;
  std::string remark;
  std::string account;
  std::string date;
  double total = 0;
  double discount = 0;
  // real_amount for payments, already_paid for the rest, less wipeZero when the type comes out as
  // 117.
  double paid = 0;
  // wipeZero and otherCost each become an extra account line only when their size exceeds
  // kNoAmount.
  double wipeZero = 0;
  double otherCost = 0;
};

// Every member is read from the row first; the kind then fixes the type, and the type in turn may
// override voucher, draft and client.
CloudBill ReadCloudBill(const Row& row, const CloudBillTable& table, BillKind kind) {
  CloudBill bill;
  bill.number = RowText(row, table.numberMember);
  const auto rowType = static_cast<std::int32_t>(RowInteger(row, "BillType"));
  const std::int64_t itemType = RowInteger(row, "item_type");
  bill.client = RowText(row, "ClientID");
  bill.auditor = RowText(row, "AuditingManID");
  // Only sales take the handler from PersonID; every other kind uses the auditor as handler.
  bill.handler = kind == BillKind::kSale ? RowText(row, "PersonID") : bill.auditor;
  if (kind == BillKind::kTransfer) {
    bill.storehouse = RowText(row, "InStockID");
    bill.storehouse2 = RowText(row, "OutStockID");
  } else {
    bill.storehouse = RowText(row, "StockID");
  }
  bill.total = RowNumber(row, "total_amount");
  bill.discount = RowNumber(row, "discount");
  bill.remark = RowText(row, "remark");
  bill.account = RowText(row, "AccountID");
  bill.wipeZero = RowNumber(row, "wipe_zero");
  bill.otherCost = RowNumber(row, "other_cost");
  const bool payment = kind == BillKind::kPayment;
  bill.paid = RowNumber(row, payment ? "real_amount" : "already_paid");
  // Payments date the bill by create_time, all other kinds by business_time, both cloud
  // milliseconds turned into a date.
  bill.date = CloudMillisToDate(RowInteger(row, payment ? "create_time" : "business_time"));
  // The summary is one of two fixed texts, chosen only by whether state equals 2.
  bill.summary = RowInteger(row, "state") == 2 ? "手机制单" : "手机草稿";
  switch (kind) {
    case BillKind::kPurchase:
      // Purchases: item_type 1 gives 112, 2 gives 113, any other value keeps the row's own
      // BillType.
      bill.type = itemType == 1 ? 112 : itemType == 2 ? 113 : rowType;
      break;
    case BillKind::kSale:
      // Sales never keep BillType: item_type 1 gives 115, 2 gives 116, anything else 117.
      bill.type = itemType == 1 ? 115 : itemType == 2 ? 116 : 117;
      // For 117 the wiped amount is taken off the payment: already_paid 100 with wipe_zero 0.5
      // leaves paid 99.5.
      if (bill.type == 117) bill.paid -= bill.wipeZero;
      break;
    case BillKind::kTransfer:
      bill.type = 136;
      break;
    case BillKind::kStoreOrder:
      bill.type = 300;
      break;
    case BillKind::kPayment:
      bill.type = rowType;
      break;
  }
  // 118 is reached only when a purchase or payment row carries BillType 118; for it and 117 the
  // client is cleared, so the master and every account line go out with an empty client.
  if (bill.type == 117 || bill.type == 118) {
    bill.voucher = -100;
    bill.draft = 3;
    bill.client.clear();
  } else if (bill.type == 300) {
    bill.voucher = 0;
    bill.draft = 0;
  }
  return bill;
}

// An empty or null output reads as 0: a refusal for the master's nRet, which must exceed 0, but a
// success for line nRet checks (>= 0) and for posting's iReturn (== 0).
std::int32_t BillOutputInteger(const remote::BillWriteResult& result, std::string_view name) {
  const Variant& value = result.Output(name);
  return value.IsEmpty() || value.IsNull() ? 0 : value.ToI4();
}

// One account line of the bill; false when the line was refused.
bool WriteAccountLine(DownloadPass& pass, const CloudBill& bill, std::int32_t billId,
                      const std::string& account, double amount, int usedType) {
  // The amount goes both as total and discounted total; client, handler, storehouse, date, draft
  // and type are the master's, so the line matches its bill.
  const remote::BillWriteResult line =
      pass.WriteBill("InsertBillDetail", {{"nVchCode", Variant::I4(billId)},
                                          {"szatypeid", account},
                                          {"szbtypeid", bill.client},
                                          {"szetypeid", bill.handler},
                                          {"szktypeid", bill.storehouse},
                                          {"dtotal", Variant::R8(amount)},
                                          {"dDiscountTotal", Variant::R8(amount)},
                                          {"cUsedType", Variant::I4(usedType)},
                                          {"szDate", bill.date},
                                          {"Draft", Variant::I4(bill.draft)},
                                          {"nVchType", Variant::I4(bill.type)},
                                          {"UnitRate", Variant::I4(1)}});
  // Only a negative nRet counts as a refusal; 0 passes.
  return BillOutputInteger(line, "nRet") >= 0;
}

// The master, its account lines and its goods lines (fetched before, so that
// no cloud exchange happens while the bill's transaction holds its locks);
// the bill number, or 0 when anything was refused (the caller's transaction
// then undoes it all).
std::int32_t WriteLocalBill(DownloadPass& pass, const CloudBillTable& table, BillKind kind,
                            const CloudBill& bill, const nlohmann::json& lines) {
  // DefDiscount is the cloud discount divided by 100, so a discount of 95 is sent as 0.95.
  const remote::BillWriteResult master =
      pass.WriteBill("InsertBillMaster", {{"lVchcode", Variant::I4(bill.voucher)},
                                          {"szDate", bill.date},
                                          {"lNumber", bill.number},
                                          {"iBackBillID", Variant::I4(0)},
                                          {"lVchtype", Variant::I4(bill.type)},
                                          {"Summary", bill.summary},
                                          {"Comment", bill.remark},
                                          {"Btypeid", bill.client},
                                          {"Etypeid", bill.handler},
                                          {"Ktypeid", bill.storehouse},
                                          {"Ktypeid2", bill.storehouse2},
                                          {"Inputno", bill.auditor},
                                          {"Draft", Variant::I4(bill.draft)},
                                          {"Redword", "F"},
                                          {"nTotal", Variant::R8(bill.total)},
                                          {"IsMobileBill", Variant::I4(1)},
                                          {"DefDiscount", Variant::R8(bill.discount / 100)}});
  // The master's nRet is the new local bill id; 0 or below means refused, and no line is written.
  const std::int32_t billId = BillOutputInteger(master, "nRet");
  if (billId <= 0) {
    pass.Log(table.masterTable + " " + bill.number + ": InsertBillMaster refused it (" +
             std::to_string(billId) + ")");
    return 0;
  }
  const bool payment = kind == BillKind::kPayment;
  // The first account line is written even when paid is 0; payments use used type 1001, all other
  // kinds 1010.
  bool stored =
      WriteAccountLine(pass, bill, billId, bill.account, bill.paid, payment ? 1001 : 1010);
  // Each extra line is tried only while everything before it was stored, so the first refusal ends
  // the chain.
  if (stored && std::fabs(bill.wipeZero) > kNoAmount) {
    stored = WriteAccountLine(pass, bill, billId, "000040000300006", bill.wipeZero, 1011);
  }
  if (stored && std::fabs(bill.otherCost) > kNoAmount) {
    stored = WriteAccountLine(pass, bill, billId, "000040000300005", bill.otherCost, 1014);
  }
  if (!stored) {
    pass.Log(table.masterTable + " " + bill.number + ": an account line was refused");
    return 0;
  }
  // Payments have no goods lines, so the fetched lines are not used for them.
  if (payment) return billId;

  const DownloadedBill values{billId,       bill.type,       bill.client,
                              bill.handler, bill.storehouse, bill.date};
  if (!WriteBillLines(pass, table.detailTable, lines, values)) {
    pass.Log(table.masterTable + " " + bill.number + ": its lines were not stored; the bill " +
             "is dropped and comes again next pass");
    return 0;
  }
  // The first UPDATE sums each goods line's colour/size quantities into it; the second then
  // recomputes the sums from that new quantity, so the order matters. Two colour/size rows of 3
  // and 2 give Quantity 5 and SumTo 5 × Price.
  if (IsGarmentTrade(pass.Context().vocation)) {
    // The goods line of a ware counts what its colour/size lines hold.
    const std::string id = std::to_string(billId);
    pass.Execute(
        "UPDATE AAAAAAR SET Quantity=TB.Quantity FROM (SELECT BillID,DetailID,Sum(Quantity)"
        "Quantity FROM AAAAAAS D WHERE BillID=" +
            id +
            " GROUP BY BillID,DetailID) TB "
            "WHERE AAAAAAR.BillID=TB.BillID AND AAAAAAR.BillDetailID=TB.DetailID And "
            "AAAAAAR.BillID=" +
            id,
        {});
    pass.Execute(
        "UPDATE AAAAAAR SET SumTo=Quantity*Price,DiscountSumTo=Quantity*DiscountPrice,"
        "TaxSumTo=Quantity*TaxPrice,CostSumTo=Quantity*CostPrice WHERE BillID = " +
            id,
        {});
  }
  return billId;
}

// The cloud rows learn the local bill number: the lines first, so that a bill
// whose master is linked never has lines still waiting.
bool LinkBill(DownloadPass& pass, const CloudBillTable& table, BillKind kind,
              const std::string& number, std::int32_t billId) {
  const std::string id = std::to_string(billId);
  // A table without a detail table only links its master.
  if (!table.detailTable.empty()) {
    // Transfer and store-order lines are matched by store_order_no; other kinds by the master's
    // own number member.
    const bool byStoreOrder = kind == BillKind::kTransfer || kind == BillKind::kStoreOrder;
    // When the lines cannot be linked the master is left unlinked and false is returned, so
    // FinishBill keeps the link in its stored state.
    if (!pass.Succeeded(pass.Client().SetCloudBillColumn(
                            table.detailTable, "BillID", id,
                            byStoreOrder ? "store_order_no" : table.numberMember, number),
                        table.detailTable + " " + number + ": back-link to bill " + id)) {
      return false;
    }
  }
  return pass.Succeeded(
      pass.Client().SetCloudBillColumn(table.masterTable, "BillID", id, table.numberMember, number),
      table.masterTable + " " + number + ": back-link to bill " + id);
}

// Posting and the link's last state change are one transaction: a crash
// between them cannot post a bill twice.
void PostBill(DownloadPass& pass, const CloudBillTable& table, const CloudLink& link) {
  // A localId that std::stoi cannot read throws before the transaction opens; DownloadBillsIn
  // catches and logs it per bill.
  const std::int32_t billId = std::stoi(link.localId);
  sql::Transaction transaction(pass.AccountSet());
  const remote::BillWriteResult posted =
      pass.WriteBill("UpdateBillTransfer", {{"Vocation", pass.Context().vocation},
                                            {"nBillID", Variant::I4(billId)},
                                            {"nBillType", Variant::I4(link.billType)},
                                            {"iWriteIntoPrice", Variant::I4(0)},
                                            {"IsMobileBill", Variant::I4(1)}});
  // iReturn 0 means posted; any other value is logged below.
  const std::int32_t result = BillOutputInteger(posted, "iReturn");
  if (result != 0) {
    // Refused by the account set's own rules: trying again each pass would
    // not change them, so the bill is left for the desktop to post.
    pass.Log(table.masterTable + " " + link.cloudId + ": bill " + link.localId +
             " was stored but not posted (" + std::to_string(result) + ")");
  }
  // The link becomes done whether posting succeeded or was refused, so a bill is posted at most
  // once.
  pass.Links().SetState(table.masterTable, link.cloudId, LinkState::kDone);
  // Commit comes last, after both the posting and the state change have been made.
  transaction.Commit();
}

// Takes a stored bill as far as it can go: linked in the cloud (lines, then
// master), then posted when it is to be.
void FinishBill(DownloadPass& pass, const CloudBillTable& table, BillKind kind, CloudLink link) {
  // Only a stored link needs its back-link; a linked one goes straight to posting.
  if (link.state == LinkState::kStored) {
    const std::int32_t billId = std::stoi(link.localId);
    if (!LinkBill(pass, table, kind, link.cloudId, billId)) return;  // finished next pass
    // With post false the link goes from stored directly to done; with post true it becomes linked
    // and is posted in this same call.
    link.state = link.post ? LinkState::kLinked : LinkState::kDone;
    pass.Links().SetState(table.masterTable, link.cloudId, link.state);
  }
  // The link is taken by value, so the state set above is the one tested here.
  if (link.state == LinkState::kLinked) PostBill(pass, table, link);
}

// The lines of a cloud bill, fetched before its transaction opens; none when
// they could not be fetched or read.
std::optional<nlohmann::json> FetchBillLines(DownloadPass& pass, const CloudBillTable& table,
                                             BillKind kind, const std::string& number) {
  // Without a detail table the bill has an empty list of lines and still counts as fetched.
  if (table.detailTable.empty()) return nlohmann::json::array();
  const bool byStoreOrder = kind == BillKind::kTransfer || kind == BillKind::kStoreOrder;
  // The number is spliced between single quotes into a condition the cloud applies, e.g. number P1
  // gives " And A.store_order_no = 'P1'" for a transfer; IsPlainBillNumber has already refused
  // quotes and backslashes.
  const std::string filter = std::string(byStoreOrder ? " And A.store_order_no = '"
                                                      : " And A." + table.numberMember + " = '") +
                             number + "'";
  CloudReply reply = pass.Client().FetchBillDetails(table.detailTable, filter, table.detailOrder);
  if (!pass.Succeeded(reply, "fetching " + table.detailTable)) return std::nullopt;
  // Lines that cannot be read are not the same as a bill without lines.
  if (!reply.json || !reply.json->is_array()) {
    pass.Log(table.detailTable + ": the reply is no list of lines");
    return std::nullopt;
  }
  return std::move(*reply.json);
}

void DownloadOneBill(DownloadPass& pass, const CloudBillTable& table, BillKind kind,
                     const Row& row) {
  const CloudBill bill = ReadCloudBill(row, table, kind);
  // The number is checked before any lookup or fetch, since it keys the link and travels in cloud
  // conditions.
  if (!IsPlainBillNumber(bill.number)) {
    pass.Log(table.masterTable + ": a bill numbered \"" + bill.number +
             "\" was left alone (no number, or one that cannot travel in a condition)");
    return;
  }
  // A known bill is never written locally again; its earlier local bill is reused.
  if (const std::optional<CloudLink> known = pass.Links().Find(table.masterTable, bill.number)) {
    // Offered again: the cloud has not learned the bill, whatever our link says.
    CloudLink link = *known;
    // A done link only has its cloud back-link retried; the result is not used and nothing is
    // posted.
    if (link.state == LinkState::kDone) {
      LinkBill(pass, table, kind, link.cloudId, std::stoi(link.localId));
      return;
    }
    FinishBill(pass, table, kind, link);
    return;
  }
  // Lines are fetched before the transaction opens so that no cloud exchange happens while it
  // holds locks.
  const std::optional<nlohmann::json> lines = FetchBillLines(pass, table, kind, bill.number);
  if (!lines) {
    pass.Log(table.masterTable + " " + bill.number + ": its lines could not be fetched; the " +
             "bill comes again next pass");
    return;
  }
  // A new link starts stored with no local id; whether to post comes from the context's
  // postAtOnce.
  CloudLink link{bill.number, "", bill.type, pass.Context().postAtOnce, LinkState::kStored};
  {
    sql::Transaction transaction(pass.AccountSet());
    const std::int32_t billId = WriteLocalBill(pass, table, kind, bill, *lines);
    // No link is recorded, so the next pass treats the bill as new.
    if (billId <= 0) return;  // rolled back
    link.localId = std::to_string(billId);
    // The link is recorded in the bill's own transaction, so the bill and its link are stored
    // together or not at all.
    pass.Links().Record(table.masterTable, link);
    transaction.Commit();
  }
  // Linking runs after the commit; if the cloud fails here the bill stays stored with a stored
  // link, which Open returns next pass.
  FinishBill(pass, table, kind, link);
}

}  // namespace

// Links left open are finished first, then the masters are fetched and downloaded one by one;
// false means stopped or the fetch failed, while a bill's own failures are only logged.
bool DownloadBillsIn(DownloadPass& pass, const CloudBillTable& table) {
  const BillKind kind = BillKindOf(table);
  // Bills stored earlier whose link or posting was left open, whether or not
  // the cloud offers them again.
  for (const CloudLink& link : pass.Links().Open(table.masterTable)) {
    // Stopping is checked before each bill, so a stop leaves the remaining links open for the next
    // pass.
    if (pass.Stopping()) return false;
    // Exceptions are caught per bill, so one bill that throws does not stop the rest.
    try {
      pass.Log(table.masterTable + " " + link.cloudId + ": finishing bill " + link.localId +
               " stored earlier");
      FinishBill(pass, table, kind, link);
    } catch (const std::exception& error) {
      pass.Log(table.masterTable + " " + link.cloudId + ": " + error.what());
    }
  }
  if (pass.Stopping()) return false;
  const CloudReply reply = pass.Client().FetchBillMasters(table.masterTable, table.stateFilter);
  if (!pass.Succeeded(reply, "fetching " + table.masterTable)) return false;
  // A missing JSON reply and a non-list are both failures; only the logged text tells them apart.
  if (!reply.json || !reply.json->is_array()) {
    pass.Log(table.masterTable +
             (reply.json ? ": the reply is no list of bills" : ": the reply is no JSON") +
             "; nothing stored");
    return false;
  }
  std::size_t skipped = 0;
  const std::vector<const Row*> rows = ReplyRows(reply.json ? &*reply.json : nullptr, skipped);
  // Elements that are no rows are logged, but the rows that were read are still downloaded.
  if (skipped != 0) {
    pass.Log(table.masterTable + ": " + std::to_string(skipped) + " elements were no bills");
  }
  for (const Row* row : rows) {
    if (pass.Stopping()) return false;
    try {
      DownloadOneBill(pass, table, kind, *row);
    } catch (const std::exception& error) {
      pass.Log(table.masterTable + " " + RowText(*row, table.numberMember) + ": " + error.what());
    }
  }
  // True even when some bills were refused or threw.
  return true;
}

// Same reply checks as FetchBillLines, but the lines are written at once, inside whatever
// transaction the caller holds.
bool DownloadBillDetailsIn(DownloadPass& pass, const std::string& detailTable,
                           const std::string& filter, const std::string& order,
                           const DownloadedBill& bill) {
  const CloudReply reply = pass.Client().FetchBillDetails(detailTable, filter, order);
  if (!pass.Succeeded(reply, "fetching " + detailTable)) return false;
  // Lines that cannot be read are not the same as a bill without lines.
  if (!reply.json || !reply.json->is_array()) {
    pass.Log(detailTable + ": the reply is no list of lines");
    return false;
  }
  return WriteBillLines(pass, detailTable, *reply.json, bill);
}

bool WriteBillLines(DownloadPass& pass, const std::string& detailTable, const nlohmann::json& lines,
                    const DownloadedBill& bill) {
  std::size_t skipped = 0;
  // Unlike master rows, a single element that is no row refuses the whole set before any line is
  // written.
  const std::vector<const Row*> rows = ReplyRows(&lines, skipped);
  if (skipped != 0) {
    pass.Log(detailTable + ": " + std::to_string(skipped) + " elements were no lines");
    return false;
  }
  const bool garment = IsGarmentTrade(pass.Context().vocation);
  // Quantity member per type: 136 reads transfer_number, 300 reads number, every other type reads
  // quantity.
  const char* quantityMember = bill.billType == 136   ? "transfer_number"
                               : bill.billType == 300 ? "number"
                                                      : "quantity";
  // Colour/size mode per type: 117 and 118 give R, 300 gives O, all others D.
  const char* colourSizeMode = bill.billType == 117 || bill.billType == 118 ? "R"
                               : bill.billType == 300                       ? "O"
                                                                            : "D";
  // Store-order lines get draft 7, all others 1, whatever the master's draft is.
  const std::int32_t lineDraft = bill.billType == 300 ? 7 : 1;
  bool anyLine = false;
  std::string lastWare;
  std::int32_t lastLine = 0;
  for (const Row* row : rows) {
    const Row& line = *row;
    const std::string ware = RowText(line, "WareID");
    const double quantity = RowNumber(line, quantityMember);
    const std::string colour = RowText(line, "ColorID");
    const std::string size = RowText(line, "SizeID");
    // Garment rows arrive ordered by ware; one goods line carries them all.
    if (!garment || !anyLine || ware != lastWare) {
      // Price feeds both price and tax price, true_amount both tax and discounted totals, and
      // discount is divided by 100; DonateStatus is 1 only for size 00002.
      const remote::BillWriteResult written = pass.WriteBill(
          "InsertBillDetail",
          {{"nVchCode", Variant::I4(bill.billId)},
           {"szatypeid", "0000100001"},
           {"szbtypeid", bill.client},
           {"szetypeid", bill.handler},
           {"szktypeid", bill.storehouse},
           {"szptypeid", ware},
           {"dqty", Variant::R8(quantity)},
           {"dDiscount", Variant::R8(RowNumber(line, "discount") / 100)},
           {"dDiscountPrice", Variant::R8(RowNumber(line, "true_price"))},
           {"nGoodNO", Variant::I4(-9999)},
           {"dPrice", Variant::R8(RowNumber(line, "price"))},
           {"dTaxPrice", Variant::R8(RowNumber(line, "price"))},
           {"dtotal", Variant::R8(RowNumber(line, "amount"))},
           {"szDate", bill.date},
           {"cUsedType", Variant::I4(1001)},
           {"dTax_Total", Variant::R8(RowNumber(line, "true_amount"))},
           {"dDiscountTotal", Variant::R8(RowNumber(line, "true_amount"))},
           {"Draft", Variant::I4(lineDraft)},
           {"nVchType", Variant::I4(bill.billType)},
           {"UnitNo", Variant::I4(static_cast<std::int32_t>(RowInteger(line, "UnitNo")))},
           {"UnitID", RowText(line, "UnitID")},
           {"UnitRate", Variant::R8(RowNumber(line, "UnitRate"))},
           {"RetailPrice", Variant::R8(RowNumber(line, "retail_price_area"))},
           {"DonateStatus", Variant::I4(size == "00002" ? 1 : 0)},
           {"EligibleProve", Variant::I4(1)}});
      // A negative nRet refuses the whole set at once; lines already written are left to the
      // caller's transaction.
      if (BillOutputInteger(written, "nRet") < 0) {
        pass.Log(detailTable + ": the line of ware " + ware + " was refused (" +
                 std::to_string(BillOutputInteger(written, "nRet")) + ")");
        return false;
      }
      // Colour/size rows attach to this OutDetailID; when it reads below 1 they are skipped
      // without a log.
      lastLine = BillOutputInteger(written, "OutDetailID");
      lastWare = ware;
      anyLine = true;
    }
    // A colour/size line is written only in garment trade, under a goods line with an id, and when
    // both colour and size are present.
    if (garment && lastLine >= 1 && !colour.empty() && !size.empty()) {
      const remote::BillWriteResult written = pass.WriteBill(
          "InsertBillDetailColorSize", {{"BillID", Variant::I4(bill.billId)},
                                        {"DetailID", Variant::I4(lastLine)},
                                        {"ColorID", colour},
                                        {"SizeID", size},
                                        {"ColorGroupID", RowText(line, "ColorGroupID")},
                                        {"SizeGroupID", RowText(line, "SizeGroupID")},
                                        {"Quantity", Variant::R8(quantity)},
                                        {"BillMode", colourSizeMode}});
      // Only a negative iReturn counts as a refusal; 0 and empty output pass.
      if (BillOutputInteger(written, "iReturn") < 0) {
        pass.Log(detailTable + ": the colour/size line " + colour + "/" + size + " of ware " +
                 ware + " was refused");
        return false;
      }
    }
  }
  return true;
}

// Each call builds its own DownloadPass over the given client, account set and context, then runs
// the bill download on it.
bool DownloadBills(CloudClient& client, sql::Connection& accountSet, const DownloadContext& context,
                   const CloudBillTable& table) {
  DownloadPass pass(client, accountSet, context);
  return DownloadBillsIn(pass, table);
}

// Like DownloadBills, but writes the lines of one already stored bill through a fresh
// DownloadPass.
bool DownloadBillDetails(CloudClient& client, sql::Connection& accountSet,
                         const DownloadContext& context, const std::string& detailTable,
                         const std::string& filter, const std::string& order,
                         const DownloadedBill& bill) {
  DownloadPass pass(client, accountSet, context);
  return DownloadBillDetailsIn(pass, detailTable, filter, order, bill);
}

}  // namespace quor::sync
