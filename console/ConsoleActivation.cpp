/*
 * Carries a one-line show request from a second start to the running copy over a local socket. The
 * running copy's listener reads one line per client. On the exact request it runs bringForward,
 * answers with the shown line, and disconnects; any other line just ends the connection.
 * AskRunningCopyToShow is the other end: it connects, writes and waits, each step bounded by the
 * ask timeout.
 */
#include "console/ConsoleActivation.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/lock/NamedMutex.h"
#include "platform/log/Log.h"

namespace quor::console {
namespace {

// Both lines end in a newline because each side reads only once canReadLine is true; readLine
// keeps the newline, so comparisons match the whole constant.
constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownAnswer = "shown\n";
constexpr int kAskTimeoutMs = 3000;

}  // namespace

std::filesystem::path ActivationSocketPath(const std::string& mutexName) {
  return lock::LockFilePath(lock::RuntimeFolder(), mutexName + ".show");
}

ActivationListener::ActivationListener(const std::filesystem::path& socketPath,
                                       std::function<void()> bringForward)
    : server_(new QLocalServer(this)), bringForward_(std::move(bringForward)) {
  const QString path = QString::fromStdString(socketPath.string());
  // Only the running copy's own user may ask it.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    log::Warning("console", "a second start cannot reach this window: " +
                                server_->errorString().toStdString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        // A partial line waits for the next readyRead; a full line that is not the request still
        // reaches the disconnect below.
        if (!client->canReadLine()) return;
        const QByteArray request = client->readLine();
        if (request == kShowRequest) {
          log::Info("console", "a second start asked for the window");
          bringForward_();
          client->write(kShownAnswer);
          client->flush();
        }
        client->disconnectFromServer();
      });
    }
  });
}

ActivationListener::~ActivationListener() {
  server_->close();
}

bool ActivationListener::Listening() const {
  return server_->isListening();
}

bool AskRunningCopyToShow(const std::filesystem::path& socketPath) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath.string()));
  if (!socket.waitForConnected(kAskTimeoutMs)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kAskTimeoutMs)) return false;
  // Loops because one readyRead may bring less than a line; each wait gets the full timeout again,
  // so the answer may take longer than one timeout in total.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAskTimeoutMs)) return false;
  }
  return socket.readLine() == kShownAnswer;
}

}  // namespace quor::console
