// The server's icon, built into the program as a Qt resource: the window, its
// dialogs and the notification area show it wherever the program is started
// from.
#pragma once

#include <QIcon>

namespace quor::console {

// The icon in every size shipped; never null.
QIcon ConsoleIcon();

// The resource path of its largest size.
inline constexpr const char* kConsoleIconResource = ":/quor/console/quor-server-128.png";

}  // namespace quor::console
