/*
 * Gathers the three built-in PNG sizes into one QIcon, for Qt to choose among.
 */
#include "console/ConsoleIcon.h"

namespace quor::console {

QIcon ConsoleIcon() {
  QIcon icon;
  for (const char* size : {"32", "64", "128"}) {
    icon.addFile(QString(":/quor/console/quor-server-%1.png").arg(size));
  }
  return icon;
}

}  // namespace quor::console
