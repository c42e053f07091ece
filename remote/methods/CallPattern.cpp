/*
 * Moves a method's dispatch arguments to and from a stored procedure. PrepareProcedure sets the
 * procedure and its parameter list, either from the shared ProcedureCache or by asking the server.
 * ValuesToSend and AssignValues convert the sent arguments and constants and place them by
 * parameter name, ExecProc runs the procedure, and ReadResults converts chosen parameters back
 * into argument slots and the return value. RunCallPattern and RunOpenList compose these steps in
 * that order on the module's stored-procedure component, and RunOpenList also spreads extra
 * positional arguments over input parameters that no named argument feeds. A cached list carries a
 * callback that refreshes it when the server refuses it.
 */
#include "remote/methods/CallPattern.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "ServerPublic/ServerGlobals.h"
#include "platform/com/VariantConvert.h"
#include "platform/datasnap/VariantValue.h"
#include "platform/sql/ProcedureCache.h"
#include "platform/sql/SqlError.h"
#include "platform/text/AsciiText.h"
#include "remote/uDataModuleSvr.h"

namespace quor::remote {
namespace {

// Read for kFixedReturnValue, while kReturnValue uses whatever name ReturnValueName gives.
constexpr const char* kFixedReturnValueName = "@RETURN_VALUE";

// Conversions inside a method are the method's own errors, not the caller's
// argument errors, so they fail the call as unexpected (E_UNEXPECTED).
[[noreturn]] void ConversionFailed(const MethodDescription& method, const Argument& argument,
                                   const std::exception& error) {
  throw std::runtime_error(std::string(method.name) + ": " + std::string(argument.name) + ": " +
                           error.what());
}

sql::Value ValueToSend(const MethodDescription& method, const Argument& argument,
                       const com::Variant& value) {
  try {
    // kModeLetter sends "I" for 0 and "U" for any other integer; kAsInteger sends the integer;
    // every other rule converts the value by its own variant type.
    switch (argument.send) {
      case SendRule::kModeLetter:
        return sql::Value::Text(value.ToI4() == 0 ? "I" : "U");
      case SendRule::kAsInteger:
        return sql::Value::Integer(value.ToI4());
      default:
        return datasnap::ToSqlValue(value);
    }
  } catch (const std::exception& error) {
    ConversionFailed(method, argument, error);
  }
}

const sql::Value& SourceValue(const sql::StoredProc& proc, const Argument& argument) {
  // Return-value sources look their parameter up by name, kFirstParameter takes position 0, and
  // every other source reads the parameter named in readFrom.
  switch (argument.source) {
    case ResultSource::kReturnValue:
      return proc.Params().ByName(ReturnValueName()).GetValue();
    case ResultSource::kFixedReturnValue:
      return proc.Params().ByName(kFixedReturnValueName).GetValue();
    case ResultSource::kFirstParameter:
      return proc.Params()[0].GetValue();
    default:
      return proc.Params().ByName(argument.readFrom).GetValue();
  }
}

// Nothing has run when the parameter request finds the link dead, so it is
// safe to open the link again and ask once more; a server that restarted
// between two calls then costs the client nothing.
void RefreshReconnecting(sql::StoredProc& proc) {
  try {
    proc.RefreshParameters();
  } catch (const sql::SqlError& error) {
    // Only a lost connection is retried, and only once; any other error, or a second failure,
    // propagates.
    if (!error.IsConnectionLost()) throw;
    proc.RefreshParameters();
  }
}

// Lists match only when counts agree and each position has the same name and type name (letter
// case ignored), SQL type, size, precision and scale; a reordering counts as a change.
bool SameDeclaration(const sql::Parameters& a, const sql::Parameters& b) {
  if (a.Count() != b.Count()) return false;
  for (std::size_t i = 0; i < a.Count(); ++i) {
    if (!text::EqualsIgnoringAsciiCase(a[i].Name(), b[i].Name()) ||
        a[i].SqlType() != b[i].SqlType() || a[i].Size() != b[i].Size() ||
        a[i].Precision() != b[i].Precision() || a[i].Scale() != b[i].Scale() ||
        !text::EqualsIgnoringAsciiCase(a[i].TypeName(), b[i].TypeName())) {
      return false;
    }
  }
  return true;
}

// A remembered list the server refused: ask for the current one and run again
// with the same values by name, unless nothing changed (the error then is the
// call's own) or a parameter that was given a value is gone.
bool RefreshStaleDeclaration(sql::StoredProc& proc, const std::string& key,
                             const sql::Parameters& remembered) {
  sql::ProcedureCache& cache = sql::ProcedureCache::Shared();
  // The stale entry is dropped first, so a refresh that throws leaves no entry behind.
  cache.Drop(key);
  // An independent copy keeps the assigned values once the refresh replaces the component's list.
  const sql::Parameters sent = proc.Params();
  RefreshReconnecting(proc);
  // An empty answer is not cached.
  if (!proc.Params().Empty()) cache.Store(key, proc.Params());
  if (SameDeclaration(remembered, proc.Params())) return false;
  for (const sql::Parameter& parameter : sent) {
    if (!parameter.Assigned()) continue;
    sql::Parameter* current = proc.Params().Find(parameter.Name());
    // A parameter that held a value but is missing from the new list ends the retry instead of
    // losing that value.
    if (current == nullptr) return false;
    // Values move by name, so a parameter that changed position still gets its value.
    current->SetValue(parameter.GetValue());
  }
  return true;
}

}  // namespace

void PrepareProcedure(sql::StoredProc& proc, std::string_view procedure, bool fresh) {
  // Close and Clear discard the previous call's state before the procedure name changes.
  proc.Close();
  proc.Params().Clear();
  proc.SetProcedureName(std::string(procedure));
  sql::ProcedureCache& cache = sql::ProcedureCache::Shared();
  std::string key;
  if (cache.Enabled()) {
    key = sql::ProcedureCache::KeyOf(proc.GetConnection(), procedure);
    // fresh skips the cache lookup and forces a request to the server.
    std::optional<sql::Parameters> remembered = fresh ? std::nullopt : cache.Find(key);
    if (remembered && sql::StoredProc::CanCallByName(procedure, *remembered)) {
      sql::Parameters declaration = *remembered;
      proc.UseDeclaration(std::move(declaration),
                          [key, original = std::move(*remembered)](sql::StoredProc& stale) {
                            return RefreshStaleDeclaration(stale, key, original);
                          });
      return;
    }
  }
  RefreshReconnecting(proc);
  // An empty list is run once anyway so that an error from the server surfaces from ExecProc; if
  // the run succeeds, the runtime_error is raised instead.
  if (proc.Params().Empty()) {
    proc.ExecProc();
    throw std::runtime_error("procedure " + std::string(procedure) +
                             " reports no parameters, not even its return value");
  }
  // key stays empty when the cache is disabled, so nothing is stored then.
  if (!key.empty()) cache.Store(key, proc.Params());
}

void FlushParameterCache(const sql::Connection& connection, const std::string& database) {
  // Drops every cached list for that database on the connection's data source, so later
  // preparations for it ask the server.
  sql::ProcedureCache::Shared().FlushDatabase(connection.Settings().dataSource, database);
}

std::vector<SentValue> ValuesToSend(const MethodDescription& method,
                                    const com::DispatchArgs& args) {
  std::vector<SentValue> values;
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    // The slot advances before the Sent check, so an unsent argument still uses up its index, the
    // same numbering ReadResults uses.
    const std::size_t index = slot++;
    if (!argument.Sent()) continue;
    values.push_back({ParameterOf(argument), ValueToSend(method, argument, args[index])});
  }
  // Constants follow the arguments, each sent as text or integer by its kind.
  for (const Constant& constant : method.constants) {
    values.push_back(
        {std::string(constant.parameter), constant.kind == Constant::Kind::kText
                                              ? sql::Value::Text(std::string(constant.text))
                                              : sql::Value::Integer(constant.integer)});
  }
  return values;
}

void AssignValues(sql::StoredProc& proc, const std::vector<SentValue>& values) {
  // Values are set in list order, so a later entry for the same parameter overwrites an earlier
  // one.
  for (const SentValue& sent : values) proc.Params().ByName(sent.parameter).SetValue(sent.value);
}

void AssignArguments(sql::StoredProc& proc, const MethodDescription& method,
                     const com::DispatchArgs& args) {
  AssignValues(proc, ValuesToSend(method, args));
}

com::Variant ReadResults(const sql::StoredProc& proc, const MethodDescription& method,
                         com::DispatchArgs& args) {
  com::Variant retVal;
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    const bool isRetVal = argument.direction == ArgDirection::kRetVal;
    // The return value takes no slot; its index is never used.
    const std::size_t index = isRetVal ? 0 : slot++;
    if (argument.source == ResultSource::kNone) continue;
    // kZero gives integer 0 without reading the procedure; kNone arguments, skipped above, stay
    // untouched in args.
    com::Variant value = argument.source == ResultSource::kZero
                             ? com::Variant::I4(0)
                             : datasnap::ToVariant(SourceValue(proc, argument));
    // Variant-typed arguments keep the database value's own type; others are converted, and a
    // failure names the method and argument.
    if (argument.type != ArgType::kVariant) {
      try {
        value = com::ChangeType(value, VarTypeOf(argument.type));
      } catch (const std::exception& error) {
        ConversionFailed(method, argument, error);
      }
    }
    if (isRetVal) {
      retVal = std::move(value);
    } else {
      args[index] = std::move(value);
    }
  }
  return retVal;
}

com::Variant RunCallPattern(TDataModuleServer& module, const MethodDescription& method,
                            com::DispatchArgs& args, std::string_view procedure) {
  // Conversions first: a value that does not convert fails the call before
  // the server is asked anything.
  const std::vector<SentValue> values = ValuesToSend(method, args);
  sql::StoredProc& proc = module.StoredProcComponent(method.component);
  PrepareProcedure(proc, procedure.empty() ? method.procedure : procedure);
  AssignValues(proc, values);
  // Other run rules skip ExecProc here, and ReadResults reads the parameter list as it stands.
  if (method.run == Run::kExecute) proc.ExecProc();
  return ReadResults(proc, method, args);
}

com::Variant RunOpenList(TDataModuleServer& module, const MethodDescription& method,
                         com::DispatchArgs& args, std::string_view procedure) {
  // The last declared argument counts as the result when it is not In; an empty slot is appended
  // so ValuesToSend and ReadResults can address it past the caller's named arguments.
  const bool hasResult =
      !method.arguments.empty() && method.arguments.back().direction != ArgDirection::kIn;
  std::vector<com::Variant> declared;
  declared.reserve(args.Count() + 1);
  for (std::size_t i = 0; i < args.Count(); ++i) declared.push_back(args[i]);
  if (hasResult) declared.emplace_back();
  com::DispatchArgs described(std::move(declared));

  const std::vector<SentValue> values = ValuesToSend(method, described);
  // Empty and missing arguments hold a parameter's place without a value.
  std::vector<std::optional<sql::Value>> further;
  further.reserve(args.Further().size());
  for (std::size_t i = 0; i < args.Further().size(); ++i) {
    const com::Variant& value = args.Further()[i];
    // e.g. further values (5, empty, "x") leave the second free input parameter without a value
    // but still place "x" in the third.
    if (value.IsEmpty() || value.IsMissing()) {
      further.emplace_back();
      continue;
    }
    try {
      further.emplace_back(datasnap::ToSqlValue(value));
    } catch (const std::exception& error) {
      // Argument numbers are one-based across named and further values: with 3 named arguments,
      // further index 0 is argument 4.
      throw std::runtime_error(std::string(method.name) + ": argument " +
                               std::to_string(args.Count() + i + 1) + ": " + error.what());
    }
  }

  sql::StoredProc& proc = module.StoredProcComponent(method.component);
  // Further arguments land by the order of the list, so that list must be the
  // server's current one, never a remembered one.
  PrepareProcedure(proc, procedure.empty() ? method.procedure : procedure, !further.empty());
  AssignValues(proc, values);
  std::size_t next = 0;
  // Further values go, in order, to parameters of plain input direction that no named value feeds
  // (names compared ignoring case); further values beyond the free parameters are not sent.
  for (sql::Parameter& parameter : proc.Params()) {
    if (next == further.size()) break;
    if (parameter.Direction() != sql::ParamDirection::kInput) continue;
    const bool fed = std::any_of(values.begin(), values.end(), [&](const SentValue& sent) {
      return text::EqualsIgnoringAsciiCase(sent.parameter, parameter.Name());
    });
    if (fed) continue;
    if (further[next]) parameter.SetValue(*further[next]);
    ++next;
  }
  if (method.run == Run::kExecute) proc.ExecProc();
  com::Variant retVal = ReadResults(proc, method, described);
  // Named outputs sit in their places among the named arguments.
  for (std::size_t i = 0; i < args.Count(); ++i) args[i] = described[i];
  if (hasResult && args.HasResultSlot()) args.ResultSlot() = described[described.Count() - 1];
  return retVal;
}

}  // namespace quor::remote
