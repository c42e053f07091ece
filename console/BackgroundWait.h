// Long waits of the console (an engine shutting down, web services
// restarting) run on a thread of their own while the UI thread goes on
// handling events: menus, the online grid and timers stay alive, and a
// progress box says what is being waited for.
#pragma once

#include <functional>
#include <string>

namespace quor::console {

// Runs work on a worker thread and returns once it has finished, handling
// the UI thread's events meanwhile; a busy progress box with the label
// appears when the wait lasts longer than a moment. An exception of work is
// thrown here. Work must not touch widgets.
void WaitOffUiThread(const std::string& label, const std::function<void()>& work);

}  // namespace quor::console
