/*
 * Runs the server and turns any exception escaping start-up into a logged error and the failure
 * exit code.
 */
#include <exception>
#include <string>

#include "host/ServerHost.h"
#include "platform/log/Log.h"

int main(int argc, char* argv[]) {
  try {
    return quor::host::RunServer(argc, argv);
  } catch (const std::exception& error) {
    quor::log::Error("host", std::string("start-up failed: ") + error.what());
    return quor::host::kExitFailure;
  }
}
