// The report, books and trade-edition members are registered as the interface
// fixes them: each name with its DISPID, its component and its procedure, and
// the members whose argument list the interface leaves open are bound by the
// open-list rule. The expected list is a fixture taken once from the interface
// data (fixtures/report-book-trade-members.tsv); the published reference
// (docs/remote-members.md) is the one the tables write today.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "remote/methods/MemberReference.h"
#include "remote/methods/MethodCatalogue.h"

namespace quor::remote {
namespace {

// One row of the fixture: a member's name, DISPID, component name, procedure, and whether its
// argument list is open, which is true only when the fifth field is exactly "open".
struct ExpectedMember {
  std::string name;
  com::DispId dispId = com::DISPID_UNKNOWN;
  std::string component;
  std::string procedure;
  bool openList = false;
};

// Lines that are empty or start with '#' are skipped, and every other line is split on tabs into
// at most five fields.
std::vector<ExpectedMember> ReadExpectedMembers() {
  std::ifstream in(std::string(QUOR_REMOTE_FIXTURES) + "/report-book-trade-members.tsv");
  // This uses EXPECT rather than ASSERT because the function returns a value. If the file cannot
  // be opened, nothing is read and the empty-list assertion in the caller stops the test.
  EXPECT_TRUE(in.is_open());
  std::vector<ExpectedMember> members;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    // Short rows are padded with empty strings, so a row without a fifth field counts as a closed
    // list instead of indexing past the end. Extra fields are dropped.
    fields.resize(5);
    // std::stoi throws on a non-numeric DISPID column, which fails the test. For example,
    // "ReportOpen\t12\t..." yields DISPID 12.
    members.push_back({fields[0], std::stoi(fields[1]), fields[2], fields[3], fields[4] == "open"});
  }
  return members;
}

TEST(MemberRegistration, EveryReportBooksAndTradeMemberHasItsDispIdComponentAndProcedure) {
  // The catalogue is indexed by name. emplace keeps the first method registered under a name, so
  // that entry is the one compared.
  std::map<std::string, const MethodDescription*> byName;
  for (const MethodDescription* method : CatalogueMethods()) {
    byName.emplace(std::string(method->name), method);
  }
  const std::vector<ExpectedMember> expected = ReadExpectedMembers();
  // An empty fixture would let the loop pass without checking anything.
  ASSERT_FALSE(expected.empty());
  for (const ExpectedMember& member : expected) {
    // Each failure inside the loop is tagged with the member name it came from.
    SCOPED_TRACE(member.name);
    const auto found = byName.find(member.name);
    // A missing member is recorded, and the loop goes on so that one run reports every gap.
    if (found == byName.end()) {
      ADD_FAILURE() << member.name << " is not registered";
      continue;
    }
    const MethodDescription& method = *found->second;
    EXPECT_EQ(method.dispId, member.dispId);
    // The component enum is turned into its text name so it can be compared with the fixture
    // column.
    EXPECT_EQ(std::string(ComponentName(method.component)), member.component);
    EXPECT_EQ(std::string(method.procedure), member.procedure);
    EXPECT_EQ(method.openList, member.openList);
  }
}

TEST(MemberRegistration, AnOpenListTakesNamedArgumentsInTheirPlacesAndAtMostOneIntegerResultLast) {
  // Each labelled argument list must be rejected by ValidateDescription once the description is
  // marked open-list.
  const std::vector<std::pair<const char*, std::vector<Argument>>> cases = {
      {"an out variant", {kOperatorId, Out("X").From("@X")}},
      {"a result before an in argument", {Ret("nRet"), In("A")}},
      {"two results", {In("A"), Ret("nRet"), Ret("iRet")}},
      {"an in-out argument", {InOut("A")}},
      {"a result that is sent", {Out("nRet", ArgType::kInteger).Through("@nRet")}},
  };
  for (const auto& [label, arguments] : cases) {
    SCOPED_TRACE(label);
    // Only the arguments vary between cases. Name, DISPID, component and procedure stay fixed, so
    // any rejection comes from the argument list.
    const MethodDescription method{.name = "M",
                                   .dispId = 1,
                                   .component = Component::kQueryProc,
                                   .procedure = "P;1",
                                   .arguments = arguments,
                                   .openList = true};
    EXPECT_THROW(ValidateDescription(method), std::invalid_argument);
  }
  // This list is accepted: an operator id, an argument that is not sent, and a single result at
  // the end.
  const MethodDescription sound{.name = "M",
                                .dispId = 1,
                                .component = Component::kQueryProc,
                                .procedure = "P;1",
                                .arguments = {kOperatorId, NotSent("G"), Ret("nRet")},
                                .openList = true};
  EXPECT_NO_THROW(ValidateDescription(sound));
  // Outputs read from their own parameters, or sent and not read, in their places.
  for (const std::vector<Argument>& arguments :
       {std::vector<Argument>{kOperatorId, kCompanyId, Out("AccountID").From("@AccountID"),
                              Ret("nRet")},
        std::vector<Argument>{kOperatorId, In("BillPerson").To("@BillE"), InOut("BillCode"),
                              Out("nRet", ArgType::kInteger).FromFixedReturnValue()}}) {
    // These lists have outputs read from their own parameters, renamed inputs, an in-out argument
    // and a fixed-return integer last, and each must validate.
    const MethodDescription named{.name = "M",
                                  .dispId = 1,
                                  .component = Component::kQueryProc,
                                  .procedure = "P;1",
                                  .arguments = arguments,
                                  .openList = true};
    EXPECT_NO_THROW(ValidateDescription(named));
  }
}

TEST(MemberReference, TheCommittedReferenceIsTheOneTheTablesWrite) {
  const std::string path = std::string(QUOR_SOURCE_DIR) + "/docs/remote-members.md";
  // Binary mode stops line endings from being translated, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << path;
  std::stringstream committed;
  committed << in.rdbuf();
  const std::string written = MemberReferenceText();
  if (committed.str() == written) return;
  // Name the first line that differs, so the stale part is easy to find.
  std::stringstream a(committed.str());
  std::stringstream b(written);
  std::string lineA;
  std::string lineB;
  int number = 1;
  while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) ++number;
  // The message gives the command that rewrites the reference from the tables.
  ADD_FAILURE() << path << " is stale from line " << number
                << "; regenerate it with quor-member-reference > docs/remote-members.md\n"
                << "committed: " << lineA << "\ntables:    " << lineB;
}

}  // namespace
}  // namespace quor::remote
