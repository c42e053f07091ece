/*
 * Holds the data synchroniser, if it could be created, and gives the console closures that reach
 * it. Each closure checks synchro_ first, so a synchroniser that failed to start turns them into
 * no-ops or empty results. The closures capture this, so they must not outlive the host.
 */
#include "host/SynchroHost.h"

#include <QEventLoop>
#include <QMetaObject>

#include <string>

#include "platform/log/Log.h"
#include "sync/uDataSynchroServer.h"

namespace quor {

SynchroHost::SynchroHost() {
  try {
    synchro_ = std::make_unique<sync::TDataSynchroServer>(sync::ServerSynchroOptions());
  } catch (const std::exception& error) {
    log::Error("sync", std::string("the synchroniser did not start: ") + error.what());
    synchro_.reset();
  }
}

SynchroHost::~SynchroHost() = default;

void SynchroHost::AddTo(console::MainFormEnvironment& environment) {
  environment.tools["synchroTimer"] = [this] {
    if (synchro_) synchro_->ApplyTimerRule();
  };
}

console::SelectMobileDbHooks SynchroHost::DialogHooks() {
  console::SelectMobileDbHooks hooks;
  hooks.applySynchroFlags = [this](bool serverSynchronises, bool postAtOnce) {
    if (!synchro_) return;
    synchro_->SetServerSynchronises(serverSynchronises);
    synchro_->SetPostAtOnce(postAtOnce);
  };
  hooks.runManualSynchro = [this]() -> std::vector<std::string> {
    if (!synchro_) return {};
    // The caller is blocked in a nested event loop until the run's callback delivers its texts, so
    // the dialog receives them as a return value.
    QEventLoop loop;
    std::vector<std::string> texts;
    bool started = synchro_->StartManualRun([&](std::vector<std::string> shown) {
      // Back to the waiting loop's thread: `texts` belongs to it.
      QMetaObject::invokeMethod(
          &loop,
          [&loop, &texts, shown = std::move(shown)]() mutable {
            // loop and texts live on this function's stack; the queued call runs inside
            // loop.exec(), before the function returns and they go out of scope.
            texts = std::move(shown);
            loop.quit();
          },
          Qt::QueuedConnection);
    });
    if (!started) return {};  // a manual run is already going
    loop.exec();
    return texts;
  };
  return hooks;
}

}  // namespace quor
