/*
 * Keeps the server's list of port dispatchers and the socket switches. It loads both from the
 * settings store, opens each port and writes everything back on request. The switches that affect
 * connections are copied into the shared transport context that every dispatcher reads.
 */
#include "transport/SocketPortList.h"

#include <exception>
#include <utility>

namespace quor::transport {

std::string PortOpenMessage(int port, const std::string& reason) {
  // Combines the port number and the system's reason into the message for the user, as in the
  // example in the header.
  return "没有正确配置网络或打开端口（" + std::to_string(port) + " ）出错: " + reason;
}

SocketPortList::SocketPortList(std::shared_ptr<TransportContext> context, registry::Registry store)
    : context_(std::move(context)), store_(std::move(store)) {}

SocketPortList::~SocketPortList() {
  CloseAll();
}

std::vector<std::string> SocketPortList::LoadAllSettings() {
  std::vector<std::string> failures;
  std::vector<PortListener> ports;
  try {
    switches_ = LoadSocketSwitches(store_);
    ports = LoadAllPortListeners(store_);
  } catch (const std::exception& error) {
    // Falling back to the defaults would serve on a port nobody configured
    // while the configured one stays shut; the caller reports it and, with no
    // port listening, the start fails.
    switches_ = SocketSwitches{};
    // Returns before any dispatcher is built, so this is the only message and no port of the store
    // is opened.
    failures.push_back(std::string("socket settings cannot be used: ") + error.what());
    return failures;
  }
  // Copied into the shared context before any port opens, so the first connections already see
  // these values.
  context_->registeredOnly = switches_.registeredOnly;
  context_->maxFrameSize = switches_.maxFrameSize;
  for (const PortListener& listener : ports) {
    auto dispatcher = std::make_unique<TSocketDispatcher>(context_);
    dispatcher->SetSettings(listener.settings);
    dispatcher->SetListenAddress(listener.listenAddress);
    try {
      dispatcher->Open();
    } catch (const PortOpenError& error) {
      failures.push_back(PortOpenMessage(error.Port(), error.what()));
    }
    // A port that failed to open is still kept in the list, closed, so saving the settings keeps
    // it.
    dispatchers_.push_back(std::move(dispatcher));
  }
  return failures;
}

void SocketPortList::SaveAllSettings() {
  // Every port subkey is deleted first, so a removed port does not survive in the store; each
  // dispatcher then writes its own.
  for (const std::string& section : store_.SubKeys(kSocketServerKey)) {
    store_.DeleteKey(std::string(kSocketServerKey) + "\\" + section);
  }
  for (const auto& dispatcher : dispatchers_) dispatcher->SavePortSettings(store_);
  SaveSocketSwitches(switches_, store_);
}

void SocketPortList::SetRegisteredOnly(bool on) {
  switches_.registeredOnly = on;
  context_->registeredOnly = on;
}

std::size_t SocketPortList::ListeningCount() const {
  std::size_t count = 0;
  for (const auto& dispatcher : dispatchers_) count += dispatcher->Active() ? 1 : 0;
  return count;
}

std::size_t SocketPortList::ConnectionCount() const {
  std::size_t count = 0;
  for (const auto& dispatcher : dispatchers_) count += dispatcher->ConnectionCount();
  return count;
}

TSocketDispatcher& SocketPortList::AddPort(const PortSettings& settings) {
  auto dispatcher = std::make_unique<TSocketDispatcher>(context_);
  dispatcher->SetSettings(settings);
  dispatchers_.push_back(std::move(dispatcher));
  return *dispatchers_.back();
}

void SocketPortList::RemovePort(std::size_t index) {
  // An index past the end is ignored.
  if (index >= dispatchers_.size()) return;
  // Closed before it is erased, so its connections and threads end while the dispatcher still
  // exists.
  dispatchers_[index]->Close();
  dispatchers_.erase(dispatchers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void SocketPortList::CloseAll() {
  for (const auto& dispatcher : dispatchers_) dispatcher->Close();
}

}  // namespace quor::transport
