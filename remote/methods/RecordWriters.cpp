/*
 * Writes one record through a basic-information method's stored procedure on behalf of server
 * code. WriteRecordValues accepts only the names from SharedRecordWriterNames and finds the row in
 * BasicInformationMethods. It orders the caller's name–value pairs into the dispatch slots and
 * converts them as a client's arguments would be. It then runs the client sequence: prepare, fill
 * blanks, assign, execute, read results. The outputs come back as newId and nRet.
 */
#include "remote/methods/RecordWriters.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/com/VariantConvert.h"
#include "platform/text/AsciiText.h"
#include "remote/methods/CallPattern.h"
#include "remote/methods/MethodCatalogue.h"

namespace quor::remote {

const std::vector<std::string>& SharedRecordWriterNames() {
  static const std::vector<std::string> kNames = {
      "InsertWareInfo",       "UpdateWareInfoAppend", "InsertClientInfo", "InsertPersonInfo",
      "InsertStockInfo",      "InsertUnitInfo",       "InsertColorInfo",  "InsertSizeInfo",
      "InsertColorGroupInfo", "InsertSizeGroupInfo"};
  return kNames;
}

namespace {

// Matches the name exactly, letter case included. A listed writer that the table lacks throws
// std::logic_error.
const MethodDescription& WriterRow(std::string_view name) {
  for (const MethodDescription& method : BasicInformationMethods()) {
    if (method.name == name) return method;
  }
  throw std::logic_error("the basic-information table has no member " + std::string(name));
}

// SQL types with no known kind fall to kNull through value_or. Text gets an empty string, booleans
// get false, and every numeric kind gets an integer 0.
com::Variant BlankFor(const sql::Parameter& parameter) {
  switch (sql::ValueKindOfSqlType(parameter.SqlType()).value_or(sql::ValueKind::kNull)) {
    case sql::ValueKind::kText:
      return com::Variant("");
    case sql::ValueKind::kBoolean:
      return com::Variant::Bool(false);
    case sql::ValueKind::kInteger:
    case sql::ValueKind::kDouble:
    case sql::ValueKind::kDecimal:
      return com::Variant::I4(0);
    default:
      return com::Variant::Null();
  }
}

}  // namespace

// Needs PrepareProcedure first, because it looks each parameter up in proc.Params(); a parameter
// the procedure lacks is left alone. named must hold one flag per dispatch slot.
void FillBlanks(sql::StoredProc& proc, const MethodDescription& method,
                const std::vector<bool>& named, com::DispatchArgs& args) {
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    const std::size_t index = slot++;
    // Only plain in arguments that the caller did not name are blanked. Out arguments, unsent ones
    // and named values keep what they have.
    if (argument.direction != ArgDirection::kIn || !argument.Sent() || named[index]) continue;
    if (argument.send != SendRule::kAsIs) continue;  // left empty: converts to 0
    const sql::Parameter* parameter = proc.Params().Find(ParameterOf(argument));
    if (parameter != nullptr) args[index] = BlankFor(*parameter);
  }
}

// Parameters must be listed before arguments are assigned, and results are read only after the
// run.
void WriteRecord(sql::StoredProc& proc, const MethodDescription& method, com::DispatchArgs& args) {
  PrepareProcedure(proc, method.procedure);
  AssignArguments(proc, method, args);
  proc.ExecProc();
  ReadResults(proc, method, args);
}

std::vector<com::Variant> ValuesInDeclaredOrder(std::string_view writer,
                                                const com::MemberInfo& member,
                                                const RecordValues& values,
                                                std::vector<bool>& named) {
  // Unnamed slots keep empty variants. named records which slots the caller filled, for use by
  // FillBlanks.
  std::vector<com::Variant> declared(member.params.size());
  named.assign(member.params.size(), false);
  for (const auto& [name, value] : values) {
    std::size_t slot = 0;
    while (slot < member.params.size() &&
           !text::EqualsIgnoringAsciiCase(member.params[slot].name, name)) {
      ++slot;
    }
    // Names match case-insensitively, so clientname finds ClientName. An unknown name, or one that
    // lands on an out slot, throws std::invalid_argument.
    if (slot == member.params.size() || member.params[slot].mode != com::ParamMode::In) {
      throw std::invalid_argument(std::string(writer) + " takes no in-argument " + name);
    }
    // Also catches two names that differ only in letter case, since both land on the same slot.
    if (named[slot]) {
      throw std::invalid_argument(std::string(writer) + ": " + name + " is given twice");
    }
    named[slot] = true;
    declared[slot] = value;
  }
  return declared;
}

WriteResult WriteRecordValues(std::string_view writer, sql::StoredProc& proc,
                              const RecordValues& values) {
  const auto& names = SharedRecordWriterNames();
  // Only the listed writers are accepted, even if the table holds other members.
  if (std::find(names.begin(), names.end(), writer) == names.end()) {
    throw std::invalid_argument(std::string(writer) + " is no record writer");
  }
  const MethodDescription& method = WriterRow(writer);
  const com::MemberInfo member = DispatchMemberOf(method);  // declared order, declared types
  std::vector<bool> named;
  std::vector<com::Variant> inDeclaredOrder = ValuesInDeclaredOrder(writer, member, values, named);
  // Values are converted to the declared types as a client's arguments are;
  // outputs start as the empty value of theirs.
  for (std::size_t slot = 0; slot < member.params.size(); ++slot) {
    const com::ParamInfo& param = member.params[slot];
    // Out slots ignore any caller value and start from an empty variant.
    const com::Variant given =
        param.mode == com::ParamMode::In ? inDeclaredOrder[slot] : com::Variant();
    if (const com::HResult hr = com::TryChangeType(given, param.type, inDeclaredOrder[slot]);
        com::Failed(hr)) {
      throw com::HResultError(hr, std::string(writer) + ": argument " + param.name +
                                      " does not convert to " + com::VarTypeName(param.type));
    }
  }

  com::DispatchArgs args(std::move(inDeclaredOrder));
  PrepareProcedure(proc, method.procedure);
  // FillBlanks runs after preparing and before AssignArguments, so unnamed plain in arguments are
  // assigned the blank of their SQL type instead of what the conversion left.
  FillBlanks(proc, method, named, args);
  AssignArguments(proc, method, args);
  proc.ExecProc();
  ReadResults(proc, method, args);

  WriteResult result;
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    const std::size_t index = slot++;
    if (argument.direction == ArgDirection::kIn) continue;
    // An output read from a named parameter becomes newId in its declared type. Any other output,
    // such as a return-value result, becomes nRet as an integer. If there are two outputs of one
    // kind, the later one overwrites the earlier.
    if (argument.source == ResultSource::kParameter) {
      result.newId = com::ChangeType(args[index], member.params[index].type);
    } else {
      result.nRet = args[index].ToI4();
    }
  }
  return result;
}

}  // namespace quor::remote
