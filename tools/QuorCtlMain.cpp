/*
 * Runs RunQuorCtl on the arguments after the program name and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/QuorCtl.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quor::tools::RunQuorCtl(arguments, std::cout, std::cerr);
}
