// A second start of the desktop program does not leave the operator with a
// window they cannot reach: it asks the running copy, through a local socket
// beside the single-instance lock, to bring its window forward, and ends.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace quor::console {

// The socket of the copy that holds the single-instance mutex of that name.
std::filesystem::path ActivationSocketPath(const std::string& mutexName);

// Listens for the request while the running copy lives; `bringForward` runs
// on the UI thread for each one. Only the holder of the mutex may create it:
// it takes over a socket file left by a copy that crashed.
class ActivationListener : public QObject {
 public:
  ActivationListener(const std::filesystem::path& socketPath, std::function<void()> bringForward);
  ~ActivationListener() override;
  bool Listening() const;

 private:
  QLocalServer* server_;
  std::function<void()> bringForward_;
};

// The second start's side: true once the running copy answered that it
// brought its window forward.
bool AskRunningCopyToShow(const std::filesystem::path& socketPath);

}  // namespace quor::console
