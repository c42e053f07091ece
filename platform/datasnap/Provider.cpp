/*
 * Serves a data set, either a stored procedure or a statement, to remote clients as binary data
 * packets and takes their changes back. Rows() runs the data set once, copies every row into
 * HeldRows and closes it, so GetRecords hands out packets of count rows from that copy. Held rows
 * and the fields last opened are tied to the data set's Generation(); when it moves on, rows are
 * read again and ApplyUpdates throws. Changes are written only for a statement whose text queries
 * one table of this connection's database; otherwise RefuseChanges gets a message naming the
 * provider.
 */
#include "Provider.h"

#include <stdexcept>
#include <utility>

#include "DataPacketWriter.h"
#include "DeltaReader.h"
#include "ParamPacking.h"
#include "SingleTable.h"
#include "UpdateResolver.h"
#include "platform/com/SafeArray.h"

namespace quor::datasnap {
namespace {

// True only for a non-empty array, read through a by-reference Variant; an empty or non-array
// params leaves the data set's parameters as they are.
bool HasEntries(const com::Variant& params) {
  const com::Variant& plain = params.Deref();
  return plain.IsArray() && plain.GetArray().ElementCount() > 0;
}

std::string ProcedureRefusal(const std::string& providerName) {
  return "数据提供者 " + providerName +
         " 的数据来自存储过程，不保存修改，此修改未保存；请通过业务方法提交数据。";
}

std::string SeveralTablesRefusal(const std::string& providerName) {
  return "数据提供者 " + providerName +
         " 的数据不是来自一个表的查询，不保存修改，此修改未保存；请通过业务方法提交数据。";
}

std::string OtherDatabaseRefusal(const std::string& providerName, const std::string& table) {
  return "数据提供者 " + providerName + " 的表 " + table +
         " 属于另一个数据库，不保存修改，此修改未保存；请在该账套中提交数据。";
}

}  // namespace

// Each constructor sets only one of procedure_ and statement_; Rows, Execute and ApplyUpdates
// branch on procedure_ being non-null.
Provider::Provider(std::string name, sql::StoredProc& dataSet, std::size_t blockSize)
    : name_(std::move(name)), dataSet_(dataSet), procedure_(&dataSet), blockSize_(blockSize) {}

Provider::Provider(std::string name, sql::Statement& dataSet, std::size_t blockSize)
    : name_(std::move(name)), dataSet_(dataSet), statement_(&dataSet), blockSize_(blockSize) {}

void Provider::RejectCommandText(std::string_view commandText) const {
  // Clients may not send statement text to these providers (their options do
  // not allow it); the module's own marker convention is the way to run text.
  if (!commandText.empty()) {
    throw std::runtime_error("provider " + name_ + " does not accept command text");
  }
}

HeldRows& Provider::Rows() {
  // The copy is reused only while the data set's generation is the one it was read at; anything
  // that advances Generation() makes this run the data set again.
  if (held_ && heldGeneration_ == dataSet_.Generation()) return *held_;
  held_.reset();
  // A block size of 0 means kDefaultReadBlock.
  const std::size_t block = blockSize_ != 0 ? blockSize_ : kDefaultReadBlock;
  sql::RecordSet& records =
      procedure_ != nullptr ? procedure_->Open(block) : statement_->Open(block);
  auto rows = std::make_unique<HeldRows>(records.Fields());
  std::vector<sql::Value> row(records.Fields().size());
  while (!records.Eof()) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = records.FieldValue(i);
    rows->Add(row);
    records.Next();
  }
  // Reads what is left of the reply (outputs, further results) and frees the
  // connection; the rows live on here.
  dataSet_.Close();
  held_ = std::move(rows);
  heldGeneration_ = dataSet_.Generation();
  // Kept apart from held_, so that ApplyUpdates can check changes against these fields after the
  // rows are dropped.
  openFields_ = held_->Fields();
  openGeneration_ = heldGeneration_;
  opened_ = true;
  return *held_;
}

std::size_t Provider::HeldRowCount() const {
  return held_ && heldGeneration_ == dataSet_.Generation() ? held_->Remaining() : 0;
}

com::Variant Provider::GetRecords(std::int32_t count, std::int32_t& recsOut, std::int32_t options,
                                  std::string_view commandText, com::Variant& params) {
  // recsOut stays 0 on every early return, including a reset with count 0, which returns Null.
  recsOut = 0;
  if (options & (kXml | kXmlUtf8)) {
    throw std::runtime_error("provider " + name_ + " delivers binary data packets only, not XML");
  }
  RejectCommandText(commandText);
  // kReset drops the held rows so that the next read runs the data set afresh; with count 0 it is
  // only a reset.
  if (options & kReset) {
    DropRows();
    dataSet_.Close();
    if (count == 0) return com::Variant::Null();
  }
  if (HasEntries(params)) {
    // Closing first: reading the rest of a reply stores its outputs, which
    // must not overwrite the values the client sends.
    DropRows();
    dataSet_.Close();
    AssignParamsByName(params, dataSet_.Params());
  }
  HeldRows& rows = Rows();
  com::Variant packet = com::Variant::Bytes(rows.Take(count, recsOut));
  // Frees the copy once every row has been taken.
  if (rows.Remaining() == 0) DropRows();
  // The parameters go back on every call, carrying any outputs the run stored.
  params = PackParams(dataSet_.Params());
  return packet;
}

com::Variant Provider::GetParams() {
  return PackParams(dataSet_.Params());
}

void Provider::Execute(std::string_view commandText, com::Variant& params) {
  RejectCommandText(commandText);
  DropRows();
  dataSet_.Close();
  if (HasEntries(params)) AssignParamsByName(params, dataSet_.Params());
  if (procedure_ != nullptr) {
    procedure_->ExecProc();
  } else {
    statement_->Execute();
  }
  params = PackParams(dataSet_.Params());
}

com::Variant Provider::RowRequest(const com::Variant& row, std::int32_t requestType) {
  return com::Variant::Null();
}

com::Variant Provider::DataRequest(const com::Variant& input) {
  // Without a handler, a data request answers Null.
  if (!onDataRequest_) return com::Variant::Null();
  return onDataRequest_(*this, input);
}

com::Variant Provider::ApplyUpdates(const com::Variant& delta, std::int32_t maxErrors,
                                    std::int32_t& errorCount) {
  errorCount = 0;
  const com::Variant& plain = delta.Deref();
  // Only a one-dimensional byte array is taken as a data packet.
  if (!plain.IsArray() || plain.GetArray().ElementType() != com::VT_UI1 ||
      plain.GetArray().Dimensions() != 1) {
    throw PacketError("the changes sent to provider " + name_ + " are not a data packet");
  }
  const Delta changes = ReadDelta(plain.GetArray().Bytes());
  CheckDeltaRecords(changes, maxErrors, name_);
  // Procedure results are refused only after the delta has been read and checked.
  if (procedure_ != nullptr) {
    return RefuseChanges(changes, maxErrors, errorCount, ProcedureRefusal(name_));
  }
  // Changes are matched against the fields of the rows last opened; once the generation moves on,
  // those fields may not be the ones the client edited.
  if (!opened_ || openGeneration_ != dataSet_.Generation()) {
    throw std::runtime_error("provider " + name_ +
                             " has no rows open: the changes belong to rows it no longer holds");
  }
  CheckDeltaFields(changes, openFields_, name_);
  // A delta with no changes returns Null before any table lookup.
  if (!HasChanges(changes)) return com::Variant::Null();
  const std::optional<std::string> table = SingleTableOf(statement_->Text());
  // Its name would be looked up, and its changes written, in this connection's
  // database: an account set restored from the same template has a table of
  // that name there.
  if (table && NamesDatabase(*table)) {
    return RefuseChanges(changes, maxErrors, errorCount, OtherDatabaseRefusal(name_, *table));
  }
  std::optional<std::string> quoted;
  if (table) {
    quoted = LookUpTable(dataSet_.GetConnection(), *table, dataSet_.CommandTimeout());
  }
  // An empty result from LookUpTable is refused the same way as a query over several tables.
  if (!quoted) return RefuseChanges(changes, maxErrors, errorCount, SeveralTablesRefusal(name_));
  return ApplyChanges(dataSet_.GetConnection(), *quoted, openFields_, changes, maxErrors,
                      errorCount, dataSet_.CommandTimeout());
}

std::vector<std::uint8_t> Provider::AllRecords() {
  // Closes first so that Rows() runs the data set afresh rather than reusing a partly taken copy.
  DropRows();
  dataSet_.Close();
  std::int32_t recsOut = 0;
  std::vector<std::uint8_t> packet = Rows().Take(-1, recsOut);
  DropRows();
  return packet;
}

}  // namespace quor::datasnap
