/*
 * Serves and issues remote automation calls over a block link. InterpretBlock reads the action
 * bits of an incoming block, runs the matching Do handler against objects held in objects_, then
 * rewrites the same block as the reply and sends it through sendLink_. The Remote methods are the
 * calling side: they write fields in the order the Do handlers read them and get replies through
 * Call, which waits for the answer. Proxies for peer objects come from ProxyFor and share link_, a
 * ProxyLink guarded by its own mutex that holds the back pointer, the owner thread and the queue
 * of indices to free. frameReferences_ is reset at each block, so ProxyFor caps references per
 * block.
 */
#include "transport/DataBlockInterpreter.h"

#include "platform/metrics/Metrics.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/VariantConvert.h"
#include "transport/DataDispatch.h"
#include "transport/Protocol.h"
#include "transport/TransportError.h"
#include "transport/TransportLog.h"

namespace quor::transport {
namespace {

using com::Variant;

// A name in braces is taken as class-id text rather than a name for the registry to resolve.
bool IsClassIdText(const std::string& name) {
  return !name.empty() && name.front() == '{' && name.back() == '}';
}

}  // namespace

// objects_ is sized to maxObjects. link_ is created here, is shared with each proxy and can
// outlive this interpreter.
TDataBlockInterpreter::TDataBlockInterpreter(ISendDataBlock& sendLink,
                                             std::shared_ptr<const com::ClassRegistry> classes,
                                             std::string checkValue, InterpreterLimits limits)
    : sendLink_(sendLink),
      classes_(std::move(classes)),
      checkValue_(std::move(checkValue)),
      limits_(limits),
      objects_(limits.maxObjects),
      codec_(*this),
      link_(std::make_shared<ProxyLink>()) {
  // The back pointer lets holders of link_ reach this interpreter until the destructor clears it.
  link_->interpreter = this;
}

TDataBlockInterpreter::~TDataBlockInterpreter() {
  {
    // Cleared under the link's mutex, so code that reads interpreter under the same mutex sees
    // either this object or null.
    std::lock_guard lock(link_->mutex);
    // Proxies that live on leave the list themselves; the link outlives us.
    link_->interpreter = nullptr;
    // Queued frees are dropped, not sent.
    link_->pendingFrees.clear();
    link_->wakeOwner = nullptr;
  }
  // Objects are released only after the link no longer points here.
  objects_.Clear();
}

// Records the owner thread and its wake callback; both are read under the link's mutex.
void TDataBlockInterpreter::SetOwnerThread(std::thread::id owner, std::function<void()> wake) {
  std::lock_guard lock(link_->mutex);
  link_->owner = owner;
  link_->wakeOwner = std::move(wake);
}

bool TDataBlockInterpreter::HasPendingFrees() const {
  std::lock_guard lock(link_->mutex);
  return !link_->pendingFrees.empty();
}

void TDataBlockInterpreter::SendPendingFrees() {
  std::vector<std::int32_t> indices;
  {
    std::lock_guard lock(link_->mutex);
    // Swapping takes the whole queue in one locked step. The sends then run without the lock, and
    // frees queued meanwhile wait for the next call.
    indices.swap(link_->pendingFrees);
  }
  for (const std::int32_t index : indices) RemoteFree(index);
}

std::int32_t TDataBlockInterpreter::RegisterObject(const Variant& object) {
  return objects_.RegisterObject(object);
}

com::DispatchPtr TDataBlockInterpreter::ProxyFor(std::int32_t index) {
  // The count is raised before the check, so with maxReferences 3 the fourth proxy in one block
  // throws.
  if (++frameReferences_ > limits_.maxReferences) {
    throw LimitExceeded("Too many object references in one data block (MaxReferences " +
                        std::to_string(limits_.maxReferences) + ")");
  }
  // Each proxy holds the shared link and the peer's index, not a direct pointer to this
  // interpreter.
  return std::make_shared<TDataDispatch>(link_, index);
}

std::size_t TDataBlockInterpreter::ProxyCount() const {
  std::lock_guard lock(link_->mutex);
  return link_->ProxyList.size();
}

void TDataBlockInterpreter::InterpretBlock(TDataBlock& block) {
  // Only the action bits of the signature select the handler.
  const auto action = static_cast<std::uint8_t>(block.Signature() & kActionMask);
  // Reset per block so that ProxyFor's limit counts only this block's references.
  frameReferences_ = 0;
  // An error block from the peer is raised as RemoteError outside the try, so it is never answered
  // with another error block.
  if (action == actError) {
    throw RemoteError(ReadValue(block).value.ToString());
  }
  try {
    switch (action) {
      case actInvoke:
        DoInvoke(block);
        break;
      case actGetIds:
        DoGetIds(block);
        break;
      case actCreateObject:
        DoCreateObject(block);
        break;
      case actFreeObject:
        DoFreeObject(block);
        break;
      case actListServers:
      case actListAppServers:
        DoListServers(block, action);
        break;
      default:
        if (!HandleCustomAction(action, block)) {
          throw InterpreterError(FormatProtocolText(kInvalidAction, std::to_string(action)));
        }
    }
  } catch (const TransportError&) {
    // Transport failures go to the caller with no answer sent.
    throw;
  } catch (const LimitExceeded& error) {
    // Limit breaches are logged and then, like other exceptions below, answered to the peer as an
    // error block.
    LogLimit(error.what());
    SendError(block, error.what());
  } catch (const std::exception& error) {
    SendError(block, error.what());
  }
}

// Returning false makes InterpretBlock answer the action as invalid.
bool TDataBlockInterpreter::HandleCustomAction(std::uint8_t /*action*/, TDataBlock& /*block*/) {
  return false;
}

void TDataBlockInterpreter::SendError(TDataBlock& block, const std::string& message) {
  // The request block is reused: it is reset and then holds only the message, under the error
  // action.
  block.ResetBlock();
  WriteValue(Variant::String(message), block);
  block.SetSignature(sigResult | actError);
  // false means nothing is awaited back, unlike Call, which passes true and gets the reply.
  sendLink_.SendBlock(block, false);
}

std::int32_t TDataBlockInterpreter::ReadInteger(TDataBlock& block) {
  // Whatever variant the peer sent is converted to VT_I4, so a number sent as another type still
  // reads as an integer.
  return com::ChangeType(ReadValue(block).value, com::VT_I4).GetI4();
}

void TDataBlockInterpreter::DoInvoke(TDataBlock& block) {
  // Fields are read in the order RemoteInvoke writes them: index, dispid, flags, result flag,
  // argument count, named count, named ids, then the arguments.
  const std::int32_t index = ReadInteger(block);
  const com::DispId dispId = ReadInteger(block);
  const auto flags = static_cast<com::DispatchFlags>(ReadInteger(block));
  const bool resultWanted = ReadValue(block).value.ToBool();
  const std::int32_t argCount = ReadInteger(block);
  const std::int32_t namedCount = ReadInteger(block);
  // Each count is checked against the payload before anything is reserved.
  if (argCount < 0 || namedCount < 0 || namedCount > argCount ||
      static_cast<std::size_t>(argCount) > block.Remaining() / 4) {
    // Each argument is taken to need at least four bytes, so with 100 bytes left at most 25
    // arguments pass; a larger count is refused before any reserve.
    throw InterpreterError(kInvalidDataPacket);
  }
  com::DispParams params;
  params.namedArgs.reserve(static_cast<std::size_t>(namedCount));
  for (std::int32_t i = 0; i < namedCount; ++i) params.namedArgs.push_back(ReadInteger(block));
  params.args.reserve(static_cast<std::size_t>(argCount));
  for (std::int32_t i = 0; i < argCount; ++i) {
    ReadValueResult arg = ReadValue(block);
    if (arg.byRef) {
      // The callee writes through the reference; the reply carries it back.
      const com::VarType target = arg.byRefVariant ? com::VT_VARIANT : arg.value.Type();
      // A reference marked as a variant reference keeps VT_VARIANT as its target type; any other
      // takes the type of the value read.
      params.args.push_back(
          Variant::ByRef(std::make_shared<Variant>(std::move(arg.value)), target));
    } else {
      params.args.push_back(std::move(arg.value));
    }
  }
  const com::DispatchPtr object = ObjectAt(index);
  Variant result;
  com::ExcepInfo excepInfo;
  // The metric label uses the name DoGetIds recorded for this dispid, or else "dispid_" and the
  // number, as in dispid_7.
  const auto named = memberNames_.find(dispId);
  const std::string member = metrics::Label(
      "member", named != memberNames_.end() ? named->second : "dispid_" + std::to_string(dispId));
  metrics::Count("quor_member_calls_total", member);
  com::HResult status;
  {
    const metrics::Timer timer("quor_member_call_duration_seconds", member);
    status = object->Invoke(dispId, flags, params, resultWanted ? &result : nullptr, &excepInfo,
                            nullptr);
  }
  // DISP_E_EXCEPTION counts as a member exception, and any other status but S_OK as a dispatch
  // error.
  if (status == com::DISP_E_EXCEPTION) {
    metrics::Count("quor_errors_total", metrics::Label("kind", "member_exception"));
  } else if (status != com::S_OK) {
    metrics::Count("quor_errors_total", metrics::Label("kind", "member_dispatch"));
  }
  // Reply layout, read back in this order by RemoteInvoke: the status; for DISP_E_EXCEPTION the
  // code and description; each by-reference argument in argument order; then the result if one was
  // asked for.
  block.ResetBlock();
  WriteValue(Variant::I4(status), block);
  if (status == com::DISP_E_EXCEPTION) {
    // scode is preferred; code is used only when scode is zero.
    const std::int32_t code = excepInfo.scode != 0 ? excepInfo.scode : excepInfo.code;
    WriteValue(Variant::I4(code), block);
    WriteValue(Variant::String(excepInfo.description), block);
  }
  for (const Variant& arg : params.args) {
    if (arg.IsByRef()) WriteValue(arg, block);
  }
  if (resultWanted) WriteValue(result, block);
  block.SetSignature(sigResult | actInvoke);
  sendLink_.SendBlock(block, false);
}

void TDataBlockInterpreter::DoGetIds(TDataBlock& block) {
  const std::int32_t index = ReadInteger(block);
  const std::string name = ReadValue(block).value.ToString();
  com::DispId dispId = com::DISPID_UNKNOWN;
  const com::HResult status = ObjectAt(index)->GetIDsOfNames(name, dispId);
  // The name table stops growing at 4096 entries, but a dispid already present can still get a new
  // name.
  if (status == com::S_OK && (memberNames_.size() < 4096 || memberNames_.count(dispId) != 0)) {
    memberNames_[dispId] = name;
  }
  block.ResetBlock();
  WriteValue(Variant::I4(status), block);
  // The dispid follows only on success, which is what RemoteGetIds expects.
  if (status == com::S_OK) WriteValue(Variant::I4(dispId), block);
  block.SetSignature(sigResult | actGetIds);
  sendLink_.SendBlock(block, false);
}

void TDataBlockInterpreter::DoCreateObject(TDataBlock& block) {
  const std::string name = ReadValue(block).value.ToString();
  // Refused before creating: a module costs a database connection.
  objects_.CheckRoom();
  const com::DispatchPtr object = CreateByName(name);
  block.ResetBlock();
  // The reply is the new object as a dispatch value.
  WriteValue(Variant::Dispatch(object), block);
  block.SetSignature(sigResult | actCreateObject);
  sendLink_.SendBlock(block, false);
}

void TDataBlockInterpreter::DoFreeObject(TDataBlock& block) {
  // The peer expects no answer, not even to a bad index.
  try {
    // Any failure, whether reading the index or dropping the object, is swallowed.
    DropObject(ReadInteger(block));
  } catch (const std::exception&) {
  }
}

void TDataBlockInterpreter::DoListServers(TDataBlock& block, std::uint8_t action) {
  // Both list actions produce the same list; the reply echoes whichever action was asked.
  const Variant list = ServerList();
  block.ResetBlock();
  WriteValue(list, block);
  block.SetSignature(sigResult | action);
  sendLink_.SendBlock(block, false);
}

// Every class this process can create is an application server, so both list
// actions walk the class registry, keeping only marked classes under the check.
Variant TDataBlockInterpreter::ServerList() const {
  std::vector<std::string> progIds;
  if (classes_) {
    for (const com::ClassRegistration& entry : classes_->Classes()) {
      // With an empty check value every registered class is listed; otherwise only classes that
      // carry that mark are listed.
      if (!checkValue_.empty() && !classes_->HasMark(entry.classId, checkValue_)) continue;
      progIds.push_back(entry.progId);
    }
  }
  // An empty list is sent as Null rather than as a zero-length array.
  if (progIds.empty()) return Variant::Null();
  com::SafeArray list =
      com::SafeArray::Vector(com::VT_BSTR, static_cast<std::uint32_t>(progIds.size()));
  // String elements are indexed from zero in registry order.
  for (std::size_t i = 0; i < progIds.size(); ++i) {
    list.Put({static_cast<std::int32_t>(i)}, Variant::String(progIds[i]));
  }
  return Variant::Array(std::move(list));
}

bool TDataBlockInterpreter::MayCreate(const std::string& classId) const {
  // An empty check value permits any class; otherwise both a registry and the mark are required.
  if (checkValue_.empty()) return true;
  return classes_ && classes_->HasMark(classId, checkValue_);
}

com::DispatchPtr TDataBlockInterpreter::CreateByName(const std::string& name) {
  if (!classes_) throw com::HResultError(com::REGDB_E_CLASSNOTREG, "Class not registered: " + name);
  std::string classId;
  if (IsClassIdText(name)) {
    // A braced name that parses as a GUID is replaced by Guid's ToString form; braced text that
    // fails to parse is used as given.
    const auto parsed = com::Guid::TryParse(name);
    classId = parsed ? parsed->ToString() : name;
  } else {
    // Any other name is resolved to a class id by the registry.
    classId = classes_->ResolveClassId(name);
  }
  // Permission is checked on the resolved id, so a name and its class id are treated alike.
  if (!MayCreate(classId)) throw InterpreterError(FormatProtocolText(kObjectNotAvailable, classId));
  return InstantiateClass(classId);
}

com::DispatchPtr TDataBlockInterpreter::InstantiateClass(const std::string& classId) {
  if (!classes_) {
    throw com::HResultError(com::REGDB_E_CLASSNOTREG, "Class not registered: " + classId);
  }
  return classes_->Create(classId);
}

TDataBlock TDataBlockInterpreter::Call(TDataBlock& request) {
  // true waits for the peer's reply; an empty result means the link failed.
  std::optional<TDataBlock> reply = sendLink_.SendBlock(request, true);
  if (!reply) throw TransportError(kErrorReadingSocket);
  // Reset before the reply is read, so proxies in the reply count toward a fresh limit.
  frameReferences_ = 0;
  const auto action = static_cast<std::uint8_t>(reply->Signature() & kActionMask);
  // An error reply becomes RemoteError, so callers only ever read non-error replies.
  if (action == actError) throw RemoteError(ReadValue(*reply).value.ToString());
  return std::move(*reply);
}

com::HResult TDataBlockInterpreter::RemoteInvoke(std::int32_t index, com::DispId dispId,
                                                 com::DispatchFlags flags,
                                                 const com::DispParams& params, Variant* result,
                                                 com::ExcepInfo* excepInfo) {
  TDataBlock request;
  // Written in the exact order DoInvoke reads.
  WriteValue(Variant::I4(index), request);
  WriteValue(Variant::I4(dispId), request);
  WriteValue(Variant::I4(flags), request);
  WriteValue(Variant::Bool(result != nullptr), request);
  WriteValue(Variant::I4(static_cast<std::int32_t>(params.args.size())), request);
  WriteValue(Variant::I4(static_cast<std::int32_t>(params.namedArgs.size())), request);
  for (const com::DispId named : params.namedArgs) WriteValue(Variant::I4(named), request);
  for (const Variant& arg : params.args) WriteValue(arg, request);
  request.SetSignature(sigCall | actInvoke);

  TDataBlock reply = Call(request);
  // The reply is read in DoInvoke's write order; every field must be consumed in sequence or later
  // ones are misread.
  const com::HResult status = ReadInteger(reply);
  if (status == com::DISP_E_EXCEPTION) {
    const std::int32_t code = ReadInteger(reply);
    std::string description = ReadValue(reply).value.ToString();
    if (excepInfo) {
      *excepInfo = {};
      excepInfo->scode = code;
      excepInfo->description = std::move(description);
    }
  }
  for (const Variant& arg : params.args) {
    // By-reference arguments receive the peer's updated values in the order they were passed.
    if (arg.IsByRef()) arg.SetTarget(ReadValue(reply).value);
  }
  if (result) *result = ReadValue(reply).value;
  return status;
}

com::HResult TDataBlockInterpreter::RemoteGetIds(std::int32_t index, std::string_view name,
                                                 com::DispId& dispId) {
  TDataBlock request;
  WriteValue(Variant::I4(index), request);
  WriteValue(Variant::String(std::string(name)), request);
  request.SetSignature(sigCall | actGetIds);
  TDataBlock reply = Call(request);
  const com::HResult status = ReadInteger(reply);
  // dispId is left unchanged when the status is not S_OK.
  if (status == com::S_OK) dispId = ReadInteger(reply);
  return status;
}

void TDataBlockInterpreter::RemoteFree(std::int32_t index) {
  TDataBlock request;
  WriteValue(Variant::I4(index), request);
  request.SetSignature(sigCall | actFreeObject);
  // Sent without waiting, since DoFreeObject sends no reply.
  sendLink_.SendBlock(request, false);
}

Variant TDataBlockInterpreter::RemoteCreate(const std::string& name) {
  TDataBlock request;
  WriteValue(Variant::String(name), request);
  request.SetSignature(sigCall | actCreateObject);
  TDataBlock reply = Call(request);
  // Per DoCreateObject, the reply holds the created object as a dispatch value.
  return ReadValue(reply).value;
}

Variant TDataBlockInterpreter::RemoteListServers() {
  TDataBlock request;
  // The request has no payload; only the action tells the two list requests apart.
  request.SetSignature(sigCall | actListServers);
  TDataBlock reply = Call(request);
  return ReadValue(reply).value;
}

Variant TDataBlockInterpreter::RemoteListAppServers() {
  TDataBlock request;
  request.SetSignature(sigCall | actListAppServers);
  TDataBlock reply = Call(request);
  return ReadValue(reply).value;
}

}  // namespace quor::transport
