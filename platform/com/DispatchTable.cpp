/*
 * Builds a name and DISPID index over a list of member descriptions, checking each member when the
 * table is built and settling parameter defaults there. It then dispatches IDispatch-style calls
 * through that index. Invoke picks the method, property get or put registered under a DISPID
 * according to the flags. Call and CallOpen map the caller's reversed argument array and named
 * arguments onto the declared parameters, convert each to its declared type and run the handler.
 * They write by-reference outputs back only after every one converts. Exceptions become
 * DISP_E_EXCEPTION with exception info; argument faults return their own code with the argument
 * index in argErr.
 */
#include "platform/com/DispatchTable.h"

#include <stdexcept>
#include <utility>

#include "platform/com/VariantConvert.h"

namespace quor::com {
namespace {

// VT_VARIANT takes any argument. An array is accepted only when no flag but VT_ARRAY sits on its
// element type, so VT_ARRAY combined with VT_BYREF is refused, and the element type must pass
// IsElementType.
bool IsParamType(VarType type) {
  if (type == VT_VARIANT) return true;
  if (type & VT_ARRAY) {
    return (type & ~(VT_ARRAY | VT_TYPEMASK)) == 0 && IsElementType(type & VT_TYPEMASK);
  }
  return IsValueType(type);
}

// Used only while the table is built, from the constructor and ResolveDefault; the message names
// the member and its DISPID.
[[noreturn]] void Reject(const MemberInfo& member, const std::string& why) {
  throw std::invalid_argument("dispatch member \"" + member.name + "\" (DISPID " +
                              std::to_string(member.dispId) + "): " + why);
}

// What an omitted optional parameter receives, settled once when the table is built.
Variant ResolveDefault(const MemberInfo& member, const ParamInfo& param) {
  // A VARIANT parameter with no default receives the Missing marker, so the handler can tell it
  // was left out.
  if (param.type == VT_VARIANT) {
    return param.defaultValue.IsEmpty() ? Variant::Missing() : param.defaultValue;
  }
  Variant value;
  // Converting here means a default that cannot take the declared type fails the constructor, not
  // a later call.
  if (Failed(TryChangeType(param.defaultValue, param.type, value))) {
    if (param.defaultValue.IsEmpty()) return Variant();  // e.g. VT_ERROR: no zero value
    Reject(member,
           "default of parameter \"" + param.name + "\" is not a " + VarTypeName(param.type));
  }
  return value;
}

// param indexes member.params and the handler's arguments; arg indexes the caller's params.args.
struct WriteBack {
  std::size_t param;
  std::size_t arg;
};

// Converts every output before writing any, so a bad one leaves all slots as
// they were.
void WriteOutputs(const MemberInfo& member, const DispParams& params, const DispatchArgs& args,
                  const std::vector<WriteBack>& writeBacks) {
  std::vector<Variant> outputs;
  outputs.reserve(writeBacks.size());
  for (const WriteBack& back : writeBacks) {
    const Variant& ref = params.args[back.arg];
    // A reference to a VARIANT takes the declared parameter type, and any other reference keeps
    // its own type: a VT_I4 output written to a caller's BSTR reference is converted to a string.
    const VarType type =
        ref.TargetType() == VT_VARIANT ? member.params[back.param].type : ref.TargetType();
    Variant converted;
    if (const HResult hr = TryChangeType(args[back.param], type, converted); Failed(hr)) {
      throw HResultError(hr, "output parameter \"" + member.params[back.param].name + "\" of " +
                                 member.name + " does not convert to " + VarTypeName(type));
    }
    outputs.push_back(std::move(converted));
  }
  // Reached only when every conversion above succeeded.
  for (std::size_t i = 0; i < writeBacks.size(); ++i) {
    params.args[writeBacks[i].arg].SetTarget(outputs[i]);
  }
}

void Fail(ExcepInfo* excepInfo, const std::string& source, HResult scode,
          const std::string& description) {
  // A null excepInfo is ignored; otherwise the struct is reset first, so no field from an earlier
  // error survives.
  if (!excepInfo) return;
  *excepInfo = ExcepInfo{};
  excepInfo->source = source;
  excepInfo->description = description;
  excepInfo->scode = scode;
}

}  // namespace

DispatchTable::DispatchTable(std::vector<MemberInfo> members, std::string source)
    : members_(std::move(members)), source_(std::move(source)) {
  // Members are checked in order and the first fault throws, so a table is built whole or not at
  // all.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    MemberInfo& member = members_[i];
    if (member.name.empty()) Reject(member, "no name");
    if (!member.handler) Reject(member, "no handler");
    if (member.kind == MemberKind::PropertyPut && member.params.empty()) {
      Reject(member, "a property put needs a value parameter");
    }
    if (member.openListResult && !member.openList) {
      Reject(member, "a result slot belongs to an open argument list");
    }
    bool optionalSeen = false;
    // Taken by reference, so the resolved default is stored in members_ and reused by every call.
    for (ParamInfo& param : member.params) {
      if (member.openList && param.optional) {
        Reject(member, "an open argument list declares required parameters only");
      }
      if (!IsParamType(param.type)) {
        Reject(member, "parameter \"" + param.name + "\" has type " + VarTypeName(param.type));
      }
      // After one optional parameter, every later one must be optional too, which lets Call fill
      // trailing omitted parameters from defaults.
      if (optionalSeen && !param.optional) {
        Reject(member, "required parameter \"" + param.name + "\" after an optional one");
      }
      optionalSeen = optionalSeen || param.optional;
      param.defaultValue = ResolveDefault(member, param);
    }

    // A name may appear more than once, as the get and put of one property, but only under one
    // DISPID.
    const auto [named, fresh] = byName_.try_emplace(member.name, member.dispId);
    if (!fresh && named->second != member.dispId) Reject(member, "name already has another DISPID");
    Slots& slots = byDispId_[member.dispId];
    // A name new to the table must not land on a DISPID that another name already uses, so each
    // DISPID keeps a single name.
    if (fresh && (slots.method >= 0 || slots.get >= 0 || slots.put >= 0)) {
      Reject(member, "DISPID already belongs to another name");
    }
    // Any kind other than Method or PropertyGet goes to the put slot.
    int& slot = member.kind == MemberKind::Method        ? slots.method
                : member.kind == MemberKind::PropertyGet ? slots.get
                                                         : slots.put;
    if (slot >= 0) Reject(member, "declared twice");
    // These indices stay valid because members_ is not changed after construction.
    slot = static_cast<int>(i);
  }
}

HResult DispatchTable::GetIDsOfNames(std::string_view name, DispId& dispId) const {
  const auto found = byName_.find(name);
  // Unknown names leave dispId unchanged.
  if (found == byName_.end()) return DISP_E_UNKNOWNNAME;
  dispId = found->second;
  return S_OK;
}

const MemberInfo* DispatchTable::Find(DispId dispId, MemberKind kind) const {
  const auto found = byDispId_.find(dispId);
  if (found == byDispId_.end()) return nullptr;
  const Slots& slots = found->second;
  const int index = kind == MemberKind::Method        ? slots.method
                    : kind == MemberKind::PropertyGet ? slots.get
                                                      : slots.put;
  // Null both for an unknown DISPID and for a known one that lacks this kind.
  return index >= 0 ? &members_[static_cast<std::size_t>(index)] : nullptr;
}

HResult DispatchTable::Invoke(IDispatchObject& self, DispId dispId, DispatchFlags flags,
                              const DispParams& params, Variant* result, ExcepInfo* excepInfo,
                              std::uint32_t* argErr) const {
  // Cleared first, so every failure path leaves the caller's result empty.
  if (result) *result = Variant();
  const MemberInfo* member = nullptr;
  // A put flag wins over any method or get bit.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    member = Find(dispId, MemberKind::PropertyPut);
  } else {
    // Callers that cannot tell a method from a property send both bits.
    if (flags & DISPATCH_METHOD) member = Find(dispId, MemberKind::Method);
    // With both bits set the method is preferred, yet a DISPID with only a getter still resolves.
    if (!member && (flags & DISPATCH_PROPERTYGET)) member = Find(dispId, MemberKind::PropertyGet);
  }
  if (!member) return DISP_E_MEMBERNOTFOUND;
  try {
    // Failure codes that Call returns pass straight through without excepInfo; only exceptions
    // become DISP_E_EXCEPTION.
    return Call(*member, self, flags, params, result, excepInfo, argErr);
  } catch (const HResultError& error) {
    // Clients read the error's own failure code; a success code is no failure, so E_UNEXPECTED.
    Fail(excepInfo, source_, Failed(error.Code()) ? error.Code() : E_UNEXPECTED, error.what());
  } catch (const std::exception& error) {
    Fail(excepInfo, source_, E_UNEXPECTED, error.what());
  }
  return DISP_E_EXCEPTION;
}

HResult DispatchTable::Call(const MemberInfo& member, IDispatchObject& self, DispatchFlags flags,
                            const DispParams& params, Variant* result, ExcepInfo* excepInfo,
                            std::uint32_t* argErr) const {
  if (member.openList) return CallOpen(member, self, params, result, argErr);
  const std::size_t total = params.args.size();
  const std::size_t named = params.namedArgs.size();
  const std::size_t declared = member.params.size();
  if (named > total) return E_INVALIDARG;
  if (total > declared) return DISP_E_BADPARAMCOUNT;
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;

  // Where each declared parameter's argument sits in params.args (npos: omitted).
  constexpr std::size_t kOmitted = static_cast<std::size_t>(-1);
  std::vector<std::size_t> argOf(declared, kOmitted);
  const std::size_t positional = total - named;
  // Positional arguments sit at the end of params.args in reverse order and named ones at the
  // front: with three arguments of which one is named, parameter 0 reads args[2], parameter 1
  // reads args[1], and the named one is args[0].
  for (std::size_t p = 0; p < positional; ++p) argOf[p] = total - 1 - p;
  for (std::size_t i = 0; i < named; ++i) {
    const DispId id = params.namedArgs[i];
    // The put value, named DISPID_PROPERTYPUT, goes to the last declared parameter; any other
    // negative id is refused.
    const std::size_t p = id == DISPID_PROPERTYPUT && isPut ? declared - 1
                          : id >= 0                         ? static_cast<std::size_t>(id)
                                                            : kOmitted;
    // An id past the declared list, or one naming a parameter already filled, is reported with its
    // named position in argErr.
    if (p >= declared || argOf[p] != kOmitted) {
      if (argErr) *argErr = static_cast<std::uint32_t>(i);
      return DISP_E_PARAMNOTFOUND;
    }
    argOf[p] = i;
  }

  DispatchArgs args;
  args.values_.resize(declared);
  args.supplied_.assign(declared, true);
  std::vector<WriteBack> writeBacks;
  for (std::size_t p = 0; p < declared; ++p) {
    const ParamInfo& param = member.params[p];
    const std::size_t at = argOf[p];
    // An explicit Missing counts as omitted for input parameters; for a pure output the slot is
    // still taken and written back.
    const bool omitted =
        at == kOmitted || (param.mode != ParamMode::Out && params.args[at].Deref().IsMissing());
    if (omitted) {
      if (!param.optional) {
        if (at != kOmitted) {
          if (argErr) *argErr = static_cast<std::uint32_t>(at);
          return DISP_E_PARAMNOTOPTIONAL;
        }
        // Without named arguments, a gap can only mean too few positional ones.
        return named == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
      }
      args.values_[p] = param.defaultValue;
      // supplied_ false lets the handler tell a default from a value the caller passed.
      args.supplied_[p] = false;
      continue;
    }
    const Variant& arg = params.args[at];
    if (param.mode == ParamMode::Out) {
      // Whatever the caller's slot held is not an input.
      if (Failed(TryChangeType(Variant(), param.type, args.values_[p])))
        args.values_[p] = Variant();
    } else if (const HResult hr = TryChangeType(arg, param.type, args.values_[p]); Failed(hr)) {
      if (argErr) *argErr = static_cast<std::uint32_t>(at);
      return hr;
    }
    // Only by-reference arguments can receive outputs; a by-value argument to an out parameter
    // gets nothing back.
    if (param.mode != ParamMode::In && arg.IsByRef()) writeBacks.push_back({p, at});
  }

  Variant value = member.handler(self, args);
  // If the handler throws, nothing is written back. The result is set only after every output is
  // written, so a failed write-back also leaves it empty.
  WriteOutputs(member, params, args, writeBacks);
  if (result) *result = std::move(value);
  return S_OK;
}

// Positional arguments only: the client's declared order is the reverse of
// params.args. Nothing reaches the handler unless the whole call is sound.
HResult DispatchTable::CallOpen(const MemberInfo& member, IDispatchObject& self,
                                const DispParams& params, Variant* result,
                                std::uint32_t* argErr) const {
  if (!params.namedArgs.empty()) return DISP_E_NONAMEDARGS;
  const std::size_t total = params.args.size();
  // params.args[0] is the client's last argument; when the member allows a result slot, a
  // by-reference argument there becomes that slot instead of an input.
  const bool resultSlot = member.openListResult && total > 0 && params.args[0].IsByRef();
  const std::size_t inputs = total - (resultSlot ? 1 : 0);
  const std::size_t declared = member.params.size();
  // Extra inputs are allowed, too few are not.
  if (inputs < declared) return DISP_E_BADPARAMCOUNT;

  DispatchArgs args;
  args.values_.resize(declared);
  args.supplied_.assign(declared, true);
  std::vector<WriteBack> writeBacks;
  for (std::size_t p = 0; p < declared; ++p) {
    const ParamInfo& param = member.params[p];
    // Two declared parameters and five arguments with a result slot: the parameters read args[4]
    // and args[3], further_ gets args[2] and args[1], and args[0] is the slot.
    const std::size_t at = total - 1 - p;
    const Variant& arg = params.args[at];
    if (param.mode == ParamMode::Out) {
      // Whatever the caller's slot held is not an input.
      if (Failed(TryChangeType(Variant(), param.type, args.values_[p])))
        args.values_[p] = Variant();
    } else if (arg.Deref().IsMissing()) {
      // Declared parameters of an open list are all required, so Missing is refused here.
      if (argErr) *argErr = static_cast<std::uint32_t>(at);
      return DISP_E_PARAMNOTOPTIONAL;
    } else if (const HResult hr = TryChangeType(arg, param.type, args.values_[p]); Failed(hr)) {
      if (argErr) *argErr = static_cast<std::uint32_t>(at);
      return hr;
    }
    if (param.mode != ParamMode::In && arg.IsByRef()) writeBacks.push_back({p, at});
  }
  args.further_.reserve(inputs - declared);
  for (std::size_t p = declared; p < inputs; ++p) {
    // Stored dereferenced, so the handler sees values and nothing it does to further_ reaches the
    // caller.
    args.further_.push_back(params.args[total - 1 - p].Deref());
  }
  args.hasResultSlot_ = resultSlot;

  Variant value = member.handler(self, args);
  WriteOutputs(member, params, args, writeBacks);
  // The slot is written only when the handler put a value in resultSlot_, and only after all
  // outputs converted.
  if (resultSlot && !args.resultSlot_.IsEmpty()) {
    const Variant& ref = params.args[0];
    Variant converted = args.resultSlot_;
    // A VARIANT target takes the value as it is.
    if (ref.TargetType() != VT_VARIANT) {
      if (const HResult hr = TryChangeType(args.resultSlot_, ref.TargetType(), converted);
          Failed(hr)) {
        throw HResultError(hr, "the result of " + member.name + " does not convert to " +
                                   VarTypeName(ref.TargetType()));
      }
    }
    ref.SetTarget(converted);
  }
  if (result) *result = std::move(value);
  return S_OK;
}

}  // namespace quor::com
