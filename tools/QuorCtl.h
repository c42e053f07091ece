// quorctl: the operator's client of a running server's control socket. It
// sends one request, prints the answer as a table (or as the server's JSON
// with --json) and exits 0 when the server answered "ok".
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quor::tools {

// The socket of a service: QUOR_RUNTIME_DIR when set; otherwise the installed
// service's folder /run/quor when its socket is there; otherwise the runtime
// folder this user's server would use.
std::filesystem::path QuorCtlSocketPath(const std::string& serviceName);

// Sends one request line and returns the answer line; throws
// std::runtime_error when the server cannot be reached.
std::string AskControlSocket(const std::filesystem::path& socketPath, const std::string& request);

int RunQuorCtl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace quor::tools
