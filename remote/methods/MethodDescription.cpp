/*
 * Turns a method row into a runnable dispatch member, checking the row first. ValidateDescription
 * rejects rows whose names, parameters, directions or result sources contradict each other.
 * DispatchMemberOf calls it, then builds the parameter list and a handler that routes each call to
 * the row's own handler, RunOpenList or RunCallPattern. ParameterOf and VarTypeOf map an argument
 * to its parameter name and variant type. ArgumentSlot finds an argument's position among the
 * dispatch arguments.
 */
#include "remote/methods/MethodDescription.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/text/AsciiText.h"
#include "remote/methods/CallPattern.h"
#include "remote/uDataModuleSvr.h"

namespace quor::remote {
namespace {

// Every validation failure goes through here, so each message names the method and its DISPID.
[[noreturn]] void Reject(const MethodDescription& method, const std::string& why) {
  throw std::invalid_argument("method \"" + std::string(method.name) + "\" (DISPID " +
                              std::to_string(method.dispId) + "): " + why);
}

// Requires an @ followed by at least one character, so a lone @ is rejected and removing the first
// character always leaves a name.
void CheckParameterName(const MethodDescription& method, std::string_view parameter) {
  if (parameter.size() < 2 || parameter.front() != '@') {
    Reject(method, "parameter name \"" + std::string(parameter) + "\" does not start with @");
  }
}

}  // namespace

com::VarType VarTypeOf(ArgType type) {
  switch (type) {
    case ArgType::kInteger:
      return com::VT_I4;
    case ArgType::kDouble:
      return com::VT_R8;
    case ArgType::kWideString:
      return com::VT_BSTR;
    case ArgType::kBoolean:
      return com::VT_BOOL;
    case ArgType::kDate:
      return com::VT_DATE;
    case ArgType::kVariant:
      break;
  }
  return com::VT_VARIANT;
}

namespace {

// Out and retval arguments reach the default branch. For example, Out("n",
// ArgType::kInteger).Through("@n") is sent and typed, so it becomes InOut, while
// Out("v").Through("@v") stays Out because it is a variant.
com::ParamMode ModeOf(const Argument& argument) {
  switch (argument.direction) {
    case ArgDirection::kIn:
      return com::ParamMode::In;
    case ArgDirection::kInOut:
      return com::ParamMode::InOut;
    default:
      // An out variant is sent empty; an out number with what its location holds.
      return argument.Sent() && argument.type != ArgType::kVariant ? com::ParamMode::InOut
                                                                   : com::ParamMode::Out;
  }
}

}  // namespace

std::string ParameterOf(const Argument& argument) {
  if (!argument.parameter.empty()) return std::string(argument.parameter);
  std::string parameter = "@";
  parameter.append(argument.name);
  return parameter;
}

void ValidateDescription(const MethodDescription& method) {
  if (method.name.empty()) Reject(method, "no name");
  if (method.dispId == com::DISPID_UNKNOWN) Reject(method, "no DISPID");
  if (method.handler == nullptr) {
    if (!IsStoredProcComponent(method.component)) {
      Reject(method, "a described method runs on a stored-procedure component");
    }
    if (method.procedure.empty()) Reject(method, "no procedure");
  } else if (method.component != Component::kNone && ComponentName(method.component).empty()) {
    Reject(method, "unknown component");
  }

  // Both sets hold lower-cased names, so Name and NAME count as one argument, and @Id and @ID as
  // one parameter.
  std::set<std::string> names;
  std::set<std::string> fed;
  // Shared by sent arguments and constants, so a constant aimed at a parameter that an argument
  // already feeds is rejected too.
  const auto feed = [&](std::string_view parameter) {
    CheckParameterName(method, parameter);
    if (!fed.insert(text::AsciiLower(parameter)).second) {
      Reject(method, "parameter " + std::string(parameter) + " is given two values");
    }
  };
  bool retValSeen = false;
  for (std::size_t i = 0; i < method.arguments.size(); ++i) {
    const Argument& argument = method.arguments[i];
    if (argument.name.empty()) Reject(method, "argument " + std::to_string(i) + " has no name");
    if (!names.insert(text::AsciiLower(argument.name)).second) {
      Reject(method, "argument " + std::string(argument.name) + " is declared twice");
    }
    // Only sent arguments claim a parameter. An unsent out argument read back with From claims
    // none, so it may read a parameter that another argument feeds.
    if (argument.Sent()) feed(ParameterOf(argument));
    const bool isIn = argument.direction == ArgDirection::kIn;
    if (isIn && argument.source != ResultSource::kNone) {
      Reject(method, "in argument " + std::string(argument.name) + " cannot be read back");
    }
    if (argument.source == ResultSource::kParameter) {
      CheckParameterName(method, argument.readFrom);
    }
    if (argument.direction == ArgDirection::kOut || argument.direction == ArgDirection::kRetVal) {
      // Rows with a handler are exempt, since a handler writes its out arguments by assigning to
      // them.
      if (argument.source == ResultSource::kNone && !argument.Sent() && method.handler == nullptr) {
        Reject(method, "out argument " + std::string(argument.name) + " is read from nowhere");
      }
    }
    if (argument.direction == ArgDirection::kRetVal) {
      if (retValSeen) Reject(method, "more than one [out,retval] argument");
      // Together with the check above, this keeps at most one retval and makes it the final
      // argument. That is what lets DispatchMemberOf and ArgumentSlot skip it without shifting
      // other slots.
      if (i + 1 != method.arguments.size()) Reject(method, "the [out,retval] argument is not last");
      if (argument.Sent()) Reject(method, "the [out,retval] argument cannot be sent");
      retValSeen = true;
    }
    // Outputs may only be sent unchanged or not at all. ModeLetter or AsInteger on an out argument
    // is refused.
    if (argument.direction != ArgDirection::kIn && argument.send != SendRule::kAsIs &&
        argument.send != SendRule::kNotSent) {
      Reject(method, "out argument " + std::string(argument.name) + " is sent converted");
    }
  }
  for (const Constant& constant : method.constants) feed(constant.parameter);
  // For example, {kOperatorId, In("x"), Out("id").Through("@id"), Ret("nRet")} passes. The Through
  // output is named and not last, and the last argument is an unsent integer out read from the
  // return value.
  if (method.openList) {
    for (std::size_t i = 0; i < method.arguments.size(); ++i) {
      const Argument& argument = method.arguments[i];
      if (argument.direction == ArgDirection::kIn) continue;
      const bool last = i + 1 == method.arguments.size();
      // An output in its place is read from its own parameter, if at all; only
      // the result takes the return value.
      const bool named =
          argument.source == ResultSource::kNone || argument.source == ResultSource::kParameter;
      if (argument.direction == ArgDirection::kRetVal || (!last && !named) ||
          (last && (argument.direction != ArgDirection::kOut ||
                    argument.type != ArgType::kInteger || argument.Sent()))) {
        Reject(method,
               "an open list has named arguments in their places and at most one integer "
               "result, last");
      }
    }
  }
}

com::MemberInfo DispatchMemberOf(const MethodDescription& method) {
  // Validating first makes an unsound row throw when the table is built rather than when a client
  // calls.
  ValidateDescription(method);
  com::MemberInfo member;
  member.name = std::string(method.name);
  member.dispId = method.dispId;
  member.kind = com::MemberKind::Method;
  member.openList = method.openList;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    // The open list's trailing result becomes the openListResult flag rather than a parameter,
    // because clients supply it as their by-reference last argument, after any further ones.
    if (method.openList && &argument == &method.arguments.back() &&
        argument.direction != ArgDirection::kIn) {
      member.openListResult = true;
      continue;
    }
    member.params.emplace_back(std::string(argument.name), VarTypeOf(argument.type),
                               ModeOf(argument));
  }
  // The handler captures the row by address, so the MethodDescription must outlive the returned
  // member.
  const MethodDescription* row = &method;
  member.handler = [row](com::IDispatchObject& self, com::DispatchArgs& args) {
    // dynamic_cast on a reference throws std::bad_cast when the dispatch object is not a
    // TDataModuleServer.
    TDataModuleServer& module = dynamic_cast<TDataModuleServer&>(self);
    if (row->handler != nullptr) return row->handler(module, *row, args);
    return row->openList ? RunOpenList(module, *row, args) : RunCallPattern(module, *row, args);
  };
  return member;
}

// Counts every non-retval argument in row order. For example, for {kOperatorId, kCompanyId,
// In("x"), Ret("nRet")}, x is slot 2 and nRet is slot 3.
std::size_t ArgumentSlot(const MethodDescription& method, std::string_view name) {
  std::size_t slot = 0;
  for (const Argument& argument : method.arguments) {
    if (argument.direction == ArgDirection::kRetVal) continue;
    if (argument.name == name) return slot;
    ++slot;
  }
  throw std::logic_error(std::string(method.name) + " has no argument " + std::string(name));
}

}  // namespace quor::remote
