// Reading and writing the operator's non-blocking sockets from the window
// thread, shared by the control socket and the HTTP listener.
#pragma once

#include <cstddef>
#include <string>

namespace quor::control {

// Writes the whole text; a peer that does not read for two seconds gives
// false rather than holding up the window thread.
bool SendWhole(int socket, const std::string& text);

// Appends what is ready to `into` (stopping once it holds more than `limit`
// bytes); false when the peer closed or the connection failed.
bool ReadReady(int socket, std::string& into, std::size_t limit);

}  // namespace quor::control
