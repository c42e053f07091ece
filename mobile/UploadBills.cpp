/*
 * Imports a phone's bill lines from the uploaded file's AZ_BillDetailAll into the account set
 * through its stored procedures. LineReader streams the undeleted rows not marked as downloaded
 * and maps phone ids to server ids. BillLines folds each 1361 line together with its partner,
 * turns the result into a StoredLine and starts a new bill wherever the bill number changes.
 * ImportPhoneBills reads the lines twice: SummariseBills first derives each bill's duplicate key
 * and total, then the second reading writes the master, lines and finishing updates of every bill
 * ImportMarks does not already hold, and marks each bill it wrote. Both readings must split bills
 * the same way, because the second takes the first's summaries by position.
 */
#include "mobile/UploadBills.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "mobile/ImportMarks.h"
#include "platform/log/Log.h"
#include "platform/sql/Statement.h"
#include "remote/methods/BillWriters.h"

namespace quor::mobile {
namespace {

using remote::RecordValues;

constexpr const char* kGoodsAccount = "0000100001";
constexpr const char* kCashAccount = "0000100003";

// One bill line as the phone stored it, with the server ids of the rows it
// names (those made on the phone resolved through the upload's PhoneIds).
struct UploadedLine {
  std::int64_t type = 0;
  std::string billNumber, stockId, clientId, personId, wareId, unitId;
  std::string memo, serialNo, refNo, headerText;
  // Milliseconds since the epoch as the phone stored them; PhoneDate turns them into a date.
  std::int64_t dateTime = 0;
  std::int64_t unitNo = 0;
  double unitRate = 0, quantity = 0, price = 0, total = 0, received = 0, discount = 0;
};

// A line with the values it is stored with.
struct StoredLine {
  std::int64_t type = 0;
  std::string billNumber, date, client, person, store, secondStore, ware, unitId;
  std::int64_t unitNo = 0;
  // Here discount is a factor, with 1 meaning none, not the phone's percent.
  double unitRate = 1, quantity = 0, price = 0, total = 0, received = 0, discount = 1;
  std::string memo, serials, account = kGoodsAccount;
  // orientation goes to each line's cUsedType and billMode to the master's nBillType; StoredFrom
  // changes both by line type.
  std::int32_t orientation = 1001, billMode = 0, lineDraft = 1, billDraft = 1;
};

const std::string& ServerIdOf(const std::map<std::string, std::string>& ids,
                              const std::string& phoneId, const std::string& written) {
  // The phone's _ID is normalised with PhoneIdKey, so 12 and 12.0 find the same entry; with no
  // entry, the server id written on the line is used.
  const auto found = ids.find(PhoneIdKey(phoneId));
  return found != ids.end() ? found->second : written;
}

// The uploaded bill lines in file order, one row at a time: an upload of any
// size is read without holding its lines.
class LineReader {
 public:
  // Every column index is resolved once, so each Next reads by index; the query keeps only rows
  // not flagged deleted and not marked as downloaded, and a NULL flag counts as neither.
  explicit LineReader(UploadContext& context)
      : context_(context),
        rows_(
            context.file.Prepare("SELECT * FROM AZ_BillDetailAll WHERE ifnull(nDeletionFlag,0)<>1 "
                                 "And ifnull(IsDownData,'')<>'Y'")) {
    const auto column = [this](const char* name) { return rows_.ColumnIndex(name); };
    type_ = column("nBillType");
    number_ = column("sBillNumber");
    stock_ = column("StockID");
    phoneStock_ = column("nStockID");
    dateTime_ = column("nDateTime");
    client_ = column("ClientID");
    phoneClient_ = column("nClientID");
    person_ = column("PersonID");
    phonePerson_ = column("nPersonID");
    ware_ = column("WareID");
    phoneWare_ = column("nWareID");
    unitNo_ = column("UnitNo");
    unitId_ = column("UnitID");
    unitRate_ = column("fUnitRate");
    qty_ = column("nWareQty");
    price_ = column("fPrice");
    total_ = column("fTotal");
    received_ = column("fReceived");
    discount_ = column("fDiscount");
    memo_ = column("sMemo");
    serial_ = column("sSerialNo");
    refNo_ = column("sRefNo");
    header_ = column("sHeaderText");
  }

  // The next row; false at the end. Its values as the phone wrote them are
  // added to `values`.
  bool Next(UploadedLine& line, std::vector<std::string>& values) {
    // The check runs before every row, so a large upload stops within one row of its deadline or a
    // server stop.
    CheckUploadTime(context_);
    if (!rows_.Step()) return false;
    const PhoneIds& ids = context_.ids;
    line.type = rows_.Integer(type_);
    line.billNumber = rows_.Text(number_);
    line.stockId = ServerIdOf(ids.stores, rows_.Text(phoneStock_), rows_.Text(stock_));
    line.dateTime = rows_.Integer(dateTime_);
    line.clientId = ServerIdOf(ids.clients, rows_.Text(phoneClient_), rows_.Text(client_));
    line.personId = ServerIdOf(ids.persons, rows_.Text(phonePerson_), rows_.Text(person_));
    // The root person is nobody in particular on a bill.
    if (line.personId == "00000") line.personId.clear();
    line.wareId = ServerIdOf(ids.wares, rows_.Text(phoneWare_), rows_.Text(ware_));
    line.unitNo = rows_.Integer(unitNo_);
    line.unitId = rows_.Text(unitId_);
    line.unitRate = rows_.Double(unitRate_);
    line.quantity = rows_.Double(qty_);
    line.price = rows_.Double(price_);
    line.total = rows_.Double(total_);
    line.received = rows_.Double(received_);
    line.discount = rows_.Double(discount_);
    line.memo = rows_.Text(memo_);
    line.serialNo = rows_.Text(serial_);
    line.refNo = rows_.Text(refNo_);
    line.headerText = rows_.Text(header_);
    // Every column is collected, not only those read above, so the duplicate digest covers the
    // whole row.
    for (int i = 0; i < rows_.ColumnCount(); ++i) {
      // A NULL is written as a fixed marker text rather than as empty text, so a NULL and an empty
      // value give different digests.
      values.push_back(rows_.IsNull(i) ? std::string("\x01NULL") : rows_.Text(i));
    }
    return true;
  }

 private:
  UploadContext& context_;
  sqlite::Statement rows_;
  int type_, number_, stock_, phoneStock_, dateTime_, client_, phoneClient_, person_, phonePerson_,
      ware_, phoneWare_, unitNo_, unitId_, unitRate_, qty_, price_, total_, received_, discount_,
      memo_, serial_, refNo_, header_;
};

// Every LF becomes CR CR and the text ends in CR CR: serial number and an
// empty remark per line, as the serial-number pass reads them.
std::string PhoneSerials(const std::string& text) {
  // Empty stays empty, so a line without serials sends no terminator.
  if (text.empty()) return {};
  std::string serials;
  for (char c : text) {
    if (c == '\n') {
      // "A\nB" becomes "A\r\rB\r\r", with the final pair appended on return.
      serials += "\r\r";
    } else {
      serials += c;
    }
  }
  return serials + "\r\r";
}

StoredLine StoredFrom(const UploadedLine& line, std::int64_t type, const std::string& number,
                      const std::string& secondStore) {
  StoredLine stored;
  stored.type = type;
  stored.billNumber = number;
  stored.date = PhoneDate(line.dateTime);
  stored.client = line.clientId;
  stored.person = line.personId;
  stored.store = line.stockId;
  stored.secondStore = secondStore;
  stored.ware = line.wareId;
  stored.unitNo = line.unitNo;
  stored.unitId = line.unitId;
  stored.unitRate = line.unitRate;
  // Quantity and total are stored as positive values; the phone's sign is dropped here and only
  // type 300 restores it below.
  stored.quantity = std::fabs(line.quantity);
  stored.total = std::fabs(line.total);
  stored.price = line.price;
  stored.received = line.received;
  // The phone's percent becomes a factor: 95 gives 0.95.
  stored.discount = line.discount / 100.0;
  stored.memo = line.memo;
  // Converts to the larger unit: 24 pieces at 1.5 with rate 12 become 2 at 18, so quantity times
  // price stays 36.
  if (line.unitRate > 1) {
    stored.quantity /= line.unitRate;
    stored.price = line.price * line.unitRate;
  }
  // Types 171 and 172 are booked on the cash account, numbered by their reference, valued at the
  // amount received and remarked with the header text.
  if (type == 171 || type == 172) {
    stored.account = kCashAccount;
    stored.discount = 1;
    stored.billNumber = line.refNo;
    stored.total = line.received;
    stored.memo = line.headerText;
  }
  // Types 135 and 1351 are both stored as 135 with opposite orientations, and the line's own store
  // also becomes the second store, replacing any second store passed in.
  if (type == 135 || type == 1351) {
    stored.orientation = type == 135 ? 1002 : 1001;
    stored.type = 135;
    stored.secondStore = line.stockId;
  } else if (type == 401 || type == 4011) {
    stored.orientation = type == 401 ? 1001 : 1002;
    stored.type = 135;
    stored.secondStore = line.stockId;
    stored.billMode = 401;
  } else if (type == 300) {
    stored.quantity = line.quantity;
    stored.billDraft = 0;
    stored.lineDraft = 7;
  }
  stored.serials = PhoneSerials(line.serialNo);
  // A zero or negative factor, such as one from a 0 percent discount, becomes 1.
  if (stored.discount <= 0) stored.discount = 1;
  return stored;
}

// The stored lines in file order, a transfer line (1361) taking its partner,
// split into bills at each change of bill number.
class BillLines {
 public:
  explicit BillLines(UploadContext& context) : reader_(context) {}

  // The next stored line; false at the end. `newBill` tells that it begins a
  // bill; the values of the rows it came from are in `rows`.
  bool Next(StoredLine& stored, bool& newBill, std::vector<std::vector<std::string>>& rows) {
    // rows gets one slot per file row consumed: one normally, two for a 1361 pair.
    rows.assign(1, {});
    UploadedLine first;
    if (!reader_.Next(first, rows[0])) return false;
    // A non-positive type cannot be stored, so the whole upload is refused rather than the line
    // being skipped.
    if (first.type <= 0) throw UploadRefused("a bill line of type " + std::to_string(first.type));
    std::string secondStore;
    const UploadedLine* line = &first;
    UploadedLine partner;
    // A 1361 line supplies only the second store; the row after it is the line that gets stored,
    // under the 1361 line's bill number.
    if (first.type == 1361) {
      rows.emplace_back();
      if (!reader_.Next(partner, rows[1])) {
        throw UploadRefused("a transfer line without its partner");
      }
      secondStore = first.stockId;
      line = &partner;
      if (partner.type <= 0) {
        throw UploadRefused("a bill line of type " + std::to_string(partner.type));
      }
    }
    stored = StoredFrom(*line, line->type, first.billNumber, secondStore);
    // A bill starts at every change of number, so lines with the same number that are not adjacent
    // form separate bills; for 171 and 172 the number compared is the reference StoredFrom put in.
    newBill = !started_ || stored.billNumber != previousNumber_;
    started_ = true;
    previousNumber_ = stored.billNumber;
    return true;
  }

 private:
  LineReader reader_;
  bool started_ = false;
  std::string previousNumber_;
};

// What the first reading of the lines learns of each bill: the key of its
// duplicate mark and its total.
struct BillSummary {
  std::string key;
  double total = 0;
};

// Runs the same BillLines pass as the import, so these bills match the import's bills one to one.
// Each file row's values go into the digest, followed by EndLine; a bill's key is taken when the
// next bill begins, and once more for the last bill. The total sums the stored totals, which for
// 171 and 172 are the amounts received.
std::vector<BillSummary> SummariseBills(UploadContext& context) {
  std::vector<BillSummary> bills;
  BillLines lines(context);
  StoredLine stored;
  bool newBill = false;
  BillDigest digest;
  std::vector<std::vector<std::string>> rows;
  while (lines.Next(stored, newBill, rows)) {
    if (newBill) {
      if (!bills.empty()) bills.back().key = digest.Key();
      bills.emplace_back();
      digest = BillDigest();
    }
    for (const std::vector<std::string>& values : rows) {
      for (const std::string& value : values) digest.AddValue(value);
      digest.EndLine();
    }
    bills.back().total += stored.total;
  }
  if (!bills.empty()) bills.back().key = digest.Key();
  return bills;
}

RecordValues WithOperator(RecordValues values) {
  // Puts the operator and company that every call carries ahead of the call's own values.
  values.insert(values.begin(), {{"OperatorID", kPhoneOperator}, {"CompanyID", kPhoneCompany}});
  return values;
}

// The bill head is written with the summed total because the master goes in before its lines are
// read; a non-positive nRet refuses the upload, so a returned bill id is always positive.
std::int32_t CreateMaster(UploadContext& context, const StoredLine& head, double total) {
  const remote::BillWriteResult master = remote::WriteBillValues(
      "InsertBillMaster", context.proc,
      WithOperator({{"lVchcode", com::Variant::I4(0)},
                    {"szDate", head.date},
                    {"lNumber", head.billNumber},
                    {"iBackBillID", com::Variant::I4(0)},
                    {"lVchtype", com::Variant::I4(static_cast<std::int32_t>(head.type))},
                    {"Summary", "手机制单"},
                    {"Comment", head.memo},
                    {"Btypeid", head.client},
                    {"Etypeid", head.person},
                    {"Ktypeid", head.store},
                    {"Ktypeid2", head.secondStore},
                    {"szperiod", com::Variant::I4(1)},
                    {"Inputno", head.person},
                    {"Draft", com::Variant::I4(head.billDraft)},
                    {"Redword", "F"},
                    {"nBillType", com::Variant::I4(head.billMode)},
                    {"nTotal", total},
                    {"DefDiscount", com::Variant::I4(1)},
                    {"IsRetailBill", com::Variant::I4(0)},
                    {"IsMobileBill", com::Variant::I4(0)},
                    {"NormalChange", com::Variant::I4(0)},
                    {"IsPrepareBill", com::Variant::I4(0)},
                    {"iCardID", com::Variant::I4(0)},
                    {"ServeCount", com::Variant::I4(0)},
                    {"ServeDone", com::Variant::I4(0)}}),
      context.programFolder);
  const std::int32_t billId = master.Output("nRet").ToI4();
  if (billId <= 0) {
    throw UploadRefused("InsertBillMaster refused bill " + head.billNumber + " (" +
                        std::to_string(billId) + ")");
  }
  return billId;
}

void WriteDetail(UploadContext& context, const RecordValues& values, const std::string& number) {
  const remote::BillWriteResult detail =
      remote::WriteBillValues("InsertBillDetail", context.proc, WithOperator(values));
  // A line is stored when the account set gives it an id; a refused serial
  // number (nRet then holds the refusal) fails the line as well.
  const std::int32_t lineId = detail.Output("OutDetailID").ToI4();
  const std::int32_t result = detail.Output("nRet").ToI4();
  if (lineId <= 0 || result != 0) {
    throw UploadRefused("InsertBillDetail refused a line of bill " + number + " (" +
                        std::to_string(lineId <= 0 ? lineId : result) + ")");
  }
}

void CreateLines(UploadContext& context, std::int32_t billId, const StoredLine& line) {
  // The line's type goes into nVchType both for the main line and for the cash line below.
  const auto type = com::Variant::I4(static_cast<std::int32_t>(line.type));
  WriteDetail(context,
              {{"nVchCode", com::Variant::I4(billId)},
               {"szatypeid", line.account},
               {"szbtypeid", line.client},
               {"szetypeid", line.person},
               {"szktypeid", line.store},
               {"szptypeid", line.ware},
               {"dqty", line.quantity},
               {"dReferUnitRate", 0.0},
               {"dReferQuantity", 0.0},
               {"dDiscount", line.discount},
               {"dDiscountPrice", line.price},
               {"nGoodNO", com::Variant::I4(-9999)},
               {"dPrice", line.price},
               {"dtotal", line.total},
               {"dTaxPrice", line.price},
               {"szDate", line.date},
               {"cUsedType", com::Variant::I4(line.orientation)},
               {"Period", com::Variant::I4(1)},
               {"dTax_Total", line.discount},
               {"dDiscountTotal", line.discount},
               {"SerialNo", line.serials},
               {"Draft", com::Variant::I4(line.lineDraft)},
               {"nVchType", type},
               {"UnitNo", com::Variant::I4(static_cast<std::int32_t>(line.unitNo))},
               {"UnitID", line.unitId},
               {"UnitRate", line.unitRate},
               {"TicketQuantity", line.quantity},
               {"TicketPrice", line.price},
               {"TicketSumTo", line.total},
               {"EligibleProve", com::Variant::I4(1)}},
              line.billNumber);
  // A positive received amount gets its own cash-account line with quantity 0 and that amount.
  // Types 171 and 172 are skipped because StoredFrom already made their main line the received
  // amount on the cash account.
  if (line.received > 0 && line.type != 171 && line.type != 172) {
    WriteDetail(context,
                {{"nVchCode", com::Variant::I4(billId)},
                 {"szatypeid", kCashAccount},
                 {"szbtypeid", line.client},
                 {"szetypeid", line.person},
                 {"szktypeid", line.store},
                 {"dqty", 0.0},
                 {"dDiscount", 1.0},
                 {"dDiscountPrice", line.received},
                 {"dtotal", line.received},
                 {"szDate", line.date},
                 {"cUsedType", com::Variant::I4(1010)},
                 {"Period", com::Variant::I4(1)},
                 {"dTax_Total", line.received},
                 {"dDiscountTotal", line.received},
                 {"SerialNo", ""},
                 {"Draft", com::Variant::I4(line.lineDraft)},
                 {"nVchType", type},
                 {"UnitRate", 1.0},
                 {"TicketQuantity", line.quantity},
                 {"TicketSumTo", line.received},
                 {"EligibleProve", com::Variant::I4(1)}},
                line.billNumber);
  }
}

void FinishBill(UploadContext& context, std::int32_t billId, const StoredLine& head) {
  const std::string id = std::to_string(billId);
  // ReferUnitRate is filled first because the next update multiplies by it; a ware with no
  // ReferQtyRate gets 0.
  context.connection.Execute(
      "UPDATE AAAAAAR SET ReferUnitRate = IsNull((SELECT ReferQtyRate FROM AAAAAFT WHERE SelfID "
      "= AAAAAAR.WareID),0) WHERE BillID = " +
      id);
  context.connection.Execute(
      "UPDATE AAAAAAR SET ReferQuantity = ReferUnitRate*Quantity WHERE BillID = " + id);
  // Without transfer, the bill stays as written and no posting call is made.
  if (!context.transfer) return;
  const remote::BillWriteResult posting = remote::WriteBillValues(
      "UpdateBillTransfer", context.proc,
      WithOperator({{"Vocation", kPhoneVocation},
                    {"nBillID", com::Variant::I4(billId)},
                    {"nBillType", com::Variant::I4(static_cast<std::int32_t>(head.type))},
                    {"iWriteIntoPrice", com::Variant::I4(0)},
                    {"IsMobileBill", com::Variant::I4(0)}}));
  const std::int32_t result = posting.Output("iReturn").ToI4();
  if (result != 0) {
    // A refused posting (stock that would go negative, a closed period) is the
    // account set's judgement of that bill alone: the bill stays stored as a
    // draft for someone to post by hand, and the phone is not made to send
    // its whole file again for ever.
    log::Warning("mobile", "phone bill " + head.billNumber + " (" + std::to_string(billId) +
                               ") stored unposted: the account set refused its posting (" +
                               std::to_string(result) + ")");
  }
}

}  // namespace

std::string PhoneDate(std::int64_t milliseconds) {
  // Rounds toward negative infinity: -1500 ms gives -1 second from the division and a remainder of
  // -500, so the result is -2 seconds, which falls on the day before the epoch.
  std::int64_t seconds = milliseconds / 1000;
  if (milliseconds % 1000 < 0) --seconds;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r reads the time as UTC, so the date is the UTC day.
  gmtime_r(&time, &parts);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return date;
}

void ImportPhoneBills(UploadContext& context) {
  // Two readings of the lines: the first learns each bill's key and total, so
  // the second writes every line as it is read.
  const std::vector<BillSummary> bills = SummariseBills(context);
  ImportMarks marks(context.connection, context.dataBase, context.loginId);
  // Prepare runs only when there is at least one bill to check or mark.
  if (!bills.empty()) marks.Prepare();
  BillLines lines(context);
  StoredLine line;
  bool newBill = false;
  std::vector<std::vector<std::string>> rows;
  std::size_t bill = 0;
  // Starts as skipped, so the first finish(), called before any bill has begun, does nothing.
  bool skipped = true;
  std::int32_t billId = 0;
  StoredLine head;
  // finish closes the bill just written; bill has already moved past it, hence bill - 1. A skipped
  // bill gets neither finishing nor a new mark.
  const auto finish = [&] {
    if (skipped) return;
    FinishBill(context, billId, head);
    marks.Mark(bills[bill - 1].key, billId, head.billNumber);
  };
  while (lines.Next(line, newBill, rows)) {
    if (newBill) {
      finish();
      // at() throws if the second reading finds more bills than the first.
      const BillSummary& summary = bills.at(bill++);
      // A key that is already marked means an earlier upload stored this bill, so its master and
      // lines are not written again.
      skipped = marks.StoredBill(summary.key).has_value();
      if (!skipped) {
        head = line;
        billId = CreateMaster(context, head, summary.total);
      }
    }
    if (!skipped) CreateLines(context, billId, line);
  }
  // Closes the last bill, which no later newBill would close.
  finish();
  // Fills each empty BranchID in both tables with the person's branch from AAAAADG, leaving it
  // empty when the person has none.
  context.connection.Execute(
      "UPDATE AAAAABG SET BranchID = ISNULL ((SELECT BranchID FROM AAAAADG WHERE SelfID = "
      "AAAAABG.PersonID), '') WHERE BranchID = ''");
  context.connection.Execute(
      "UPDATE AAAAAAR SET BranchID = ISNULL ((SELECT BranchID FROM AAAAADG WHERE SelfID = "
      "AAAAAAR.PersonID), '') WHERE BranchID = ''");
}

}  // namespace quor::mobile
