/*
 * Runs the given work on a separate thread while the calling UI thread spins a local event loop,
 * so windows keep repainting during the wait. A modal progress box with no cancel button appears
 * only if the work lasts past the delay. An exception thrown by the work is caught on the worker,
 * and after the join it is rethrown on the caller's thread.
 */
#include "console/BackgroundWait.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace quor::console {
namespace {

// Waits shorter than this show no box: it would only flicker.
constexpr int kProgressDelayMs = 300;

}  // namespace

void WaitOffUiThread(const std::string& label, const std::function<void()>& work) {
  // Without widgets (no QApplication) there is nothing to keep alive.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    work();
    return;
  }
  QEventLoop loop;
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
    // Queued, so the quit runs on the loop's own thread rather than on the worker.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QProgressDialog progress(QString::fromStdString(label), QString(), 0, 0,
                           QApplication::activeWindow());
  progress.setObjectName("WaitProgress");
  progress.setWindowTitle("提示");
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setCancelButton(nullptr);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  QTimer::singleShot(kProgressDelayMs, &progress, [&progress] { progress.show(); });
  // If the work has already finished, the loop is not entered at all.
  if (!finished) loop.exec();
  worker.join();
  progress.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quor::console
