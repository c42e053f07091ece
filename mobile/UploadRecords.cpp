/*
 * Creates server records for the clients, persons, stores, units and wares made on a phone,
 * reading each from the upload's SQLite tables and writing through the record writers on the
 * shared stored procedure. Each importer selects only rows whose SelfID is null or empty. It looks
 * for an existing record first and creates one only when that finds nothing, then remembers the
 * phone row's id against the server id in the context's maps for the bill lines that follow. Units
 * reach wares through a map returned by ImportUnits, and every row passes CheckUploadTime before
 * it is handled.
 */
#include "mobile/UploadRecords.h"

#include <map>

#include "remote/methods/RecordWriters.h"

namespace quor::mobile {
namespace {

using remote::RecordValues;

// The prices UpdateWareInfoAppend takes a formula and a symbol for.
constexpr const char* kFormulaPrices[] = {
    "prepPrice1", "PrepPrice2",   "PrepPrice3",   "PriceRetail",  "minPrice",     "ShopPrice",
    "AllotPrice", "MemberPrice1", "MemberPrice2", "MemberPrice3", "MemberPrice4", "MemberPrice5"};

// One uploaded row, read by column name.
class PhoneRow {
 public:
  // Holds only a reference to the statement, so it reads whatever row the statement is on; the
  // importers build a fresh one after each Step and must not keep it past the next.
  explicit PhoneRow(sqlite::Statement& rows) : rows_(rows) {}
  // A column the uploaded table lacks reads as empty text rather than failing.
  std::string Text(std::string_view column) const {
    const int index = rows_.ColumnIndex(column);
    return index < 0 ? std::string() : rows_.Text(index);
  }
  // Likewise a missing column reads as 0.0.
  double Number(std::string_view column) const {
    const int index = rows_.ColumnIndex(column);
    return index < 0 ? 0.0 : rows_.Double(index);
  }

 private:
  sqlite::Statement& rows_;
};

// Runs a record writer and returns the new record's id; a negative status or
// a missing id stops the upload.
std::string CreateRecord(UploadContext& context, std::string_view writer,
                         const RecordValues& values) {
  // Every writer gets the operator and company first, ahead of the caller's values, which are
  // appended in their given order.
  RecordValues all = {{"OperatorID", kPhoneOperator}, {"CompanyID", kPhoneCompany}};
  all.insert(all.end(), values.begin(), values.end());
  const remote::WriteResult result = remote::WriteRecordValues(writer, context.proc, all);
  // An empty or null id counts as no id, so the check below refuses it even when the status is 0
  // or more.
  const std::string id =
      result.newId.IsEmpty() || result.newId.IsNull() ? std::string() : result.newId.ToString();
  // Writers report success with a status of 0 or more and the new id.
  if (result.nRet < 0 || id.empty()) {
    // Throwing here abandons the whole import; records created earlier in this upload are left to
    // the caller's transaction.
    throw UploadRefused(std::string(writer) + " refused the phone's record (" +
                        std::to_string(result.nRet) + ")");
  }
  return id;
}

// Remembers the server id of a phone row for the bill lines that name it.
void Remember(std::map<std::string, std::string>& ids, const std::string& phoneId,
              const std::string& serverId) {
  // The key goes through PhoneIdKey, so any lookup must apply the same function to the phone id.
  ids[PhoneIdKey(phoneId)] = serverId;
}

void ImportClients(UploadContext& context) {
  // Only rows without a SelfID are read; rows that already carry one are skipped entirely.
  sqlite::Statement rows =
      context.file.Prepare("SELECT * FROM AZ_ClientInfo WHERE ifnull(SelfID,'')=''");
  while (rows.Step()) {
    CheckUploadTime(context);
    const PhoneRow row(rows);
    const std::string code = row.Text("sClientCode");
    const std::string name = row.Text("sClientName");
    // An empty id from the lookup is what makes the next step create a record; a non-empty one is
    // reused as it is.
    std::string id = LookUpSelfId(context.connection, "AAAAABY", code, name);
    if (id.empty()) {
      const bool vendor = row.Text("bIsVendor") == "Y";
      const bool customer = row.Text("bIsCustomer") == "Y";
      // Both flags give 0, customer only 1, vendor only 2, neither 0; for example bIsVendor "Y"
      // and bIsCustomer "N" give 2. Only an exact "Y" counts.
      const std::int32_t isClient = vendor && customer ? 0 : customer ? 1 : vendor ? 2 : 0;
      id = CreateRecord(context, "InsertClientInfo",
                        {{"Vocation", kPhoneVocation},
                         {"lMode", com::Variant::I4(0)},
                         {"ParId", "00000"},
                         {"dbName", "AAAAABY"},
                         {"Fullname", name},
                         {"szName", name},
                         {"UserCode", code},
                         {"Telephone", row.Text("sTelephone")},
                         {"MovePhone", row.Text("sMovePhone")},
                         {"Address", row.Text("sAddress")},
                         {"Person", row.Text("sLinkman")},
                         {"QQNumber", row.Text("sQQNumber")},
                         {"EMail", row.Text("sEMail")},
                         {"Comment", row.Text("sMemo")},
                         {"namepy", row.Text("sBopomofo")},
                         {"FaxNum", row.Text("sFaxNumber")},
                         {"IsClient", com::Variant::I4(isClient)},
                         {"ManageTypes", com::Variant::I4(-1)}});
    }
    // Found and created clients are both remembered, so a bill line naming either one resolves.
    Remember(context.ids.clients, row.Text("_ID"), id);
  }
}

void ImportPersons(UploadContext& context) {
  sqlite::Statement rows =
      context.file.Prepare("SELECT * FROM AZ_PersonInfo WHERE ifnull(SelfID,'')=''");
  while (rows.Step()) {
    CheckUploadTime(context);
    const PhoneRow row(rows);
    const std::string name = row.Text("sPersonName");
    // Persons are looked up by name alone, with an empty code.
    std::string id = LookUpSelfId(context.connection, "AAAAADG", "", name);
    if (id.empty()) {
      id = CreateRecord(context, "InsertPersonInfo",
                        {{"Vocation", kPhoneVocation},
                         {"lMode", com::Variant::I4(0)},
                         {"ParId", "00000"},
                         {"dbName", "AAAAADG"},
                         {"Fullname", name},
                         {"UserCode", row.Text("sPersonCode")},
                         {"MovePhone", row.Text("sPersonPhone")},
                         {"EMail", row.Text("sMail")},
                         {"Address", row.Text("sAddress")},
                         {"Comment", row.Text("sMemo")},
                         {"namepy", row.Text("sBopomofo")},
                         {"UserImage", com::Variant::Null()},
                         {"Abdicate", false},
                         {"IsManagerMan", false},
                         {"IsJobPermit", false},
                         {"IsImpleDoctor", false}});
    }
    Remember(context.ids.persons, row.Text("_ID"), id);
  }
}

void ImportStores(UploadContext& context) {
  sqlite::Statement rows =
      context.file.Prepare("SELECT * FROM AZ_StockInfo WHERE ifnull(SelfID,'')=''");
  while (rows.Step()) {
    CheckUploadTime(context);
    const PhoneRow row(rows);
    const std::string code = row.Text("sStockCode");
    const std::string name = row.Text("sStockName");
    std::string id = LookUpSelfId(context.connection, "AAAAAEO", code, name);
    if (id.empty()) {
      id = CreateRecord(context, "InsertStockInfo",
                        {{"Vocation", kPhoneVocation},
                         {"lMode", com::Variant::I4(0)},
                         {"ParId", "00000"},
                         {"dbName", "AAAAAEO"},
                         {"Fullname", name},
                         {"szName", name},
                         {"UserCode", code},
                         {"StockType", com::Variant::I4(1)},
                         {"Comment", row.Text("sDescription")},
                         {"Bopomofo", row.Text("sBopomofo")},
                         {"ForRetail", com::Variant::I4(0)},
                         {"CurrRow", com::Variant::I4(0)}});
    }
    Remember(context.ids.stores, row.Text("_ID"), id);
  }
}

// Units come before the wares, so that a ware made on the phone with a unit
// made on the phone gets that unit's server id (phone unit _ID -> SelfID).
std::map<std::int64_t, std::string> ImportUnits(UploadContext& context) {
  std::map<std::int64_t, std::string> phoneUnits;
  sqlite::Statement rows = context.file.Prepare(
      "SELECT * FROM AZ_OtherInfo WHERE nFieldType=101 And ifnull(SelfID,'')=''");
  while (rows.Step()) {
    CheckUploadTime(context);
    const PhoneRow row(rows);
    const std::string name = row.Text("sFieldName");
    // Units are also looked up by name alone.
    std::string id = LookUpSelfId(context.connection, "AAAAAFN", "", name);
    if (id.empty()) {
      id = CreateRecord(context, "InsertUnitInfo",
                        {{"Mode", com::Variant::I4(0)},
                         {"SelfID", "00000"},
                         {"LongName", name},
                         {"CodeName", ""},
                         {"Memo", ""},
                         {"Bopomofo", ""},
                         {"CurrRow", com::Variant::I4(0)}});
    }
    // The map is keyed by the phone's numeric _ID; a row whose _ID is not a whole number is still
    // imported but is not mapped.
    if (const std::optional<std::int64_t> phoneId = WholeNumber(row.Text("_ID"))) {
      phoneUnits[*phoneId] = id;
    }
  }
  return phoneUnits;
}

void ImportWares(UploadContext& context, const std::map<std::int64_t, std::string>& phoneUnits) {
  sqlite::Statement rows =
      context.file.Prepare("SELECT * FROM AZ_WareInfo WHERE ifnull(SelfID,'')=''");
  while (rows.Step()) {
    CheckUploadTime(context);
    const PhoneRow row(rows);
    std::string unitId;
    // A nWareUnit that is not a whole number leaves unitId empty. Otherwise a unit made in this
    // same upload wins; failing that, the number less 400000 is looked up by index, so nWareUnit
    // 400003 not in the map asks for index 3.
    if (const std::optional<std::int64_t> unit = WholeNumber(row.Text("nWareUnit"))) {
      const auto made = phoneUnits.find(*unit);
      unitId = made != phoneUnits.end()
                   ? made->second
                   : LookUpSelfIdByIndex(context.connection, "AAAAAFN", *unit - 400000);
    }
    const std::string code = row.Text("sWareCode");
    const std::string name = row.Text("sWareName");
    // Wares are looked up by code and name, like clients and stores.
    std::string id = LookUpSelfId(context.connection, "AAAAAFT", code, name);
    if (id.empty()) {
      id = CreateRecord(context, "InsertWareInfo",
                        {{"Vocation", kPhoneVocation},
                         {"lMode", com::Variant::I4(0)},
                         {"ParId", "00000"},
                         {"dbName", "AAAAAFT"},
                         {"Fullname", name},
                         {"szName", name},
                         {"UserCode", code},
                         {"UnitID", unitId},
                         {"UnitRate1", com::Variant::I4(1)},
                         {"BuyDiscount", "0"},
                         {"Comment", row.Text("sWareMemo")},
                         {"namepy", row.Text("sBopomofo")},
                         {"Barcode", row.Text("sBarCode")},
                         {"UserImage", com::Variant::Null()}});
    }
    // The price writer does not go through CreateRecord, so operator and company are given here
    // too. It runs for every selected ware row, whether the ware was found or just created.
    RecordValues priceValues = {{"OperatorID", kPhoneOperator},
                                {"CompanyID", kPhoneCompany},
                                {"WareID", id},
                                {"UnitRowNumber", com::Variant::I4(0)},
                                {"PriceRetail", row.Number("fRetailPrice")},
                                {"PrepPrice1", row.Number("fSalePrice")},
                                {"PrepPrice2", row.Number("fShowPrice")},
                                {"MinPrice", row.Number("fMinPrice")},
                                {"IntoPrice", row.Number("fBuyPrice")},
                                {"AppImgUrl", ""}};
    // Formulas and symbols are texts to the account set, but a ware from a
    // phone has none: each is 0, like every other price value.
    for (const char* price : kFormulaPrices) {
      // Twelve prices with a Formula and a Symbol each add 24 values, all 0, after the ten above.
      priceValues.emplace_back(std::string(price) + "Formula", com::Variant::I4(0));
      priceValues.emplace_back(std::string(price) + "Symbol", com::Variant::I4(0));
    }
    const remote::WriteResult prices =
        remote::WriteRecordValues("UpdateWareInfoAppend", context.proc, priceValues);
    // Only the status is checked here; unlike CreateRecord, no new id is expected.
    if (prices.nRet < 0) {
      throw UploadRefused("UpdateWareInfoAppend refused the prices of " + id + " (" +
                          std::to_string(prices.nRet) + ")");
    }
    // The ware is remembered only after its prices were accepted.
    Remember(context.ids.wares, row.Text("_ID"), id);
  }
}

}  // namespace

void ImportPhoneRecords(UploadContext& context) {
  ImportClients(context);
  ImportPersons(context);
  ImportStores(context);
  // ImportWares needs this map, so units must be imported before wares.
  const std::map<std::int64_t, std::string> phoneUnits = ImportUnits(context);
  ImportWares(context, phoneUnits);
}

}  // namespace quor::mobile
