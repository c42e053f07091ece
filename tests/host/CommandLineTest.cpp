/*
 * Checks ParseCommandLine against a table of argument lists, comparing every field of each result
 * with a CommandLine built from designated initializers, so any field a case leaves out must stay
 * at its default. The table fixes the prefix and letter-case rules per switch: -MSDE only with a
 * dash in upper case, the service and register switches with - or / in any case, --version only
 * with two dashes, and help as --help or -h.
 */
#include "host/CommandLine.h"

#include <gtest/gtest.h>

namespace quor::host {
namespace {

TEST(CommandLine, SwitchesFollowTheirLetterCaseRules) {
  // One row of the table: an argument list and the CommandLine it must parse to. The directory
  // options take the next argument or the text after =, and without a value they are listed as
  // unknown.
  struct Case {
    std::vector<std::string> arguments;
    CommandLine expected;
  };
  // Refused arguments are listed in `unknown`; the rest still count.
  const Case cases[] = {
      {{}, {}},
      {{"-MSDE"}, {.msde = true}},
      {{"-msde"}, {.unknown = {"-msde"}}},
      {{"/MSDE"}, {.unknown = {"/MSDE"}}},
      {{"MSDE"}, {.unknown = {"MSDE"}}},
      {{"-SERVICE"}, {.service = true}},
      {{"/service"}, {.service = true}},
      {{"-Service"}, {.service = true}},
      {{"Service"}, {.unknown = {"Service"}}},
      {{"--service"}, {.unknown = {"--service"}}},
      {{"-Services"}, {.unknown = {"-Services"}}},
      {{"/regserver"}, {.regServer = true}},
      {{"-REGSERVER"}, {.regServer = true}},
      {{"-UnRegServer"}, {.unregServer = true}},
      {{"/UNREGSERVER"}, {.unregServer = true}},
      {{"--version"}, {.version = true}},
      {{"--help"}, {.help = true}},
      {{"-h"}, {.help = true}},
      {{"-Version"}, {.unknown = {"-Version"}}},
      {{"extra", "-MSDE", "words", "/Service"},
       {.msde = true, .service = true, .unknown = {"extra", "words"}}},
      {{"", "-", "/"}, {.unknown = {"", "-", "/"}}},
      {{"--check-config"}, {.checkConfig = true}},
      {{"--config-dir", "/etc/quor", "--state-dir=/var/lib/quor", "-Service"},
       {.service = true, .configDir = "/etc/quor", .stateDir = "/var/lib/quor"}},
      {{"--config-dir"}, {.unknown = {"--config-dir"}}},
      {{"--state-dir="}, {.unknown = {"--state-dir="}}},
  };
  for (const Case& c : cases) {
    std::string name;
    // Brackets around each argument make an empty one visible in a failure message, as [] for the
    // first entry of the empty-string case.
    for (const auto& argument : c.arguments) name += "[" + argument + "]";
    CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.msde, c.expected.msde) << name;
    EXPECT_EQ(line.service, c.expected.service) << name;
    EXPECT_EQ(line.regServer, c.expected.regServer) << name;
    EXPECT_EQ(line.unregServer, c.expected.unregServer) << name;
    EXPECT_EQ(line.version, c.expected.version) << name;
    EXPECT_EQ(line.help, c.expected.help) << name;
    EXPECT_EQ(line.checkConfig, c.expected.checkConfig) << name;
    EXPECT_EQ(line.configDir, c.expected.configDir) << name;
    EXPECT_EQ(line.stateDir, c.expected.stateDir) << name;
    EXPECT_EQ(line.unknown, c.expected.unknown) << name;
  }
}

}  // namespace
}  // namespace quor::host
