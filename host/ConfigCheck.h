// "--check-config": what an operator wants to know before (re)starting the
// server: whether the settings file and the registry file can be used, whether
// the configured SQL login gets in, and which ports would listen where.
#pragma once

#include <ostream>

namespace quor::host {

// Writes the findings to `out`; 0 when everything is usable, 1 otherwise.
int CheckConfiguration(std::ostream& out);

}  // namespace quor::host
