// A desktop copy serves its clients from the same process as its window. When
// the X display goes away (the desktop session ends, the X server dies), Qt's
// X11 platform ends the process, and every client with it. Instead, the
// window's thread is parked for good: the listeners, connection threads and
// phone threads go on serving without a window, and SIGTERM or SIGINT then
// ends the program (stopping the private engine it started).
#pragma once

#include <sys/types.h>

namespace quor::console {

// Watches Qt's messages for the lost display; installed once, from the UI thread.
void KeepServingWhenTheDisplayGoesAway();

// The private engine's process group, stopped when the program ends without
// its window; 0 when none runs.
void SetEngineGroupForDisplayLoss(pid_t group);

inline constexpr const char* kDisplayLostLine =
    "the X display went away: the window is gone, clients are still served; stop the server "
    "with SIGTERM";

}  // namespace quor::console
