// The operator's client against a live port serving the test classes: calls
// with typed and by-reference arguments in one session, a provider's rows as a
// table, the server lists, and the exit status of each kind of failure.
#include "tools/QuorCall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/transport/TestBed.h"
#include "transport/SocketDispatcher.h"

namespace quor::tools {
namespace {

// Holds one tool run's exit status and the text it wrote to each stream; the status stays -1 until
// RunQuorCall returns.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class QuorCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatcher is given port 0. The actual listening port is read back through
    // ListeningPort, both by Call and by the failure tests.
    port_ = std::make_unique<transport::TSocketDispatcher>(bed_.MakeContext());
    port_->SetSettings({0, 10, "", 0});
    port_->Open();
  }

  ToolRun Call(std::vector<std::string> arguments) {
    // "--port N" is put in front of the caller's arguments, so every run reaches this fixture's
    // dispatcher unless an argument overrides it.
    arguments.insert(arguments.begin(), {"--port", std::to_string(port_->ListeningPort())});
    std::ostringstream out;
    std::ostringstream err;
    ToolRun run;
    // The streams are string buffers, so the tests compare the tool's exact text.
    run.status = RunQuorCall(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  transport::testing::TestBed bed_;
  std::unique_ptr<transport::TSocketDispatcher> port_;
};

TEST_F(QuorCallTest, OneSessionCallsMembersWithTypedAndByReferenceArguments) {
  const ToolRun run =
      Call({"--progid", "QuorTest.Echo", "call",     "Greet",  "s:Li", "out:v",  "then",
            "call",     "AddOne",        "out:i:41", "then",   "call", "Echo",   "d:1.5",
            "then",     "call",          "Echo",     "x:0A0B", "then", "servers"});
  EXPECT_EQ(run.status, kCallOk) << run.err;
  EXPECT_EQ(run.out,
            "out 2: Hello, Li\n"
            "result: VT_I4 0\n"
            "out 1: VT_I4 42\n"
            "result: VT_EMPTY\n"
            "result: VT_R8 1.5\n"
            "result: VT_ARRAY|VT_UI1 [0..1] {10, 11}\n"
            "QuorTest.Echo\n"
            "QuorTest.Provider\n"
            "QuorTest.Broken\n");
}

TEST_F(QuorCallTest, RecordsPrintsTheProvidersRowsAsATable) {
  const ToolRun run = Call({"--progid", "QuorTest.Provider", "records", "QueryProvider"});
  EXPECT_EQ(run.status, kCallOk) << run.err;
  // Each column is padded to its widest cell plus two spaces, with CJK characters counted as two
  // columns. For example, Name is 8 wide: "螺丝刀" takes 6 columns plus 4 spaces, and "Hammer" takes
  // 6 plus 4, which both give 10.
  EXPECT_EQ(run.out,
            "ID  Name      Price  Day         Active\n"
            "--  --------  -----  ----------  ------\n"
            "1   螺丝刀    12.5   2024-01-02  True\n"
            "2   Hammer    30     2024-02-29  False\n"
            "3   扳手 set  7.25   1999-12-31  True\n"
            "(3 rows)\n");
}

TEST_F(QuorCallTest, EachKindOfFailureHasItsExitStatusAndMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  // Argument and command errors expect kUsageError, while errors from the server or the object
  // expect kCallFailed. The message only has to appear somewhere in stderr.
  const Case cases[] = {
      {"no command", {}, kUsageError, "no command given"},
      {"argument without a type", {"call", "Echo", "42"}, kUsageError, "expected TYPE:VALUE"},
      {"integer that is not one", {"call", "Echo", "i:4x"}, kUsageError, "not a 32-bit integer"},
      {"unknown option", {"--speed", "9", "servers"}, kUsageError, "unknown option"},
      {"then at the start", {"then", "servers"}, kUsageError, "\"then\" without a command"},
      {"unknown class",
       {"--progid", "Nope.Nothing", "call", "Echo", "i:1"},
       kCallFailed,
       "Class not registered: Nope.Nothing"},
      {"class without the Sockets mark",
       {"--progid", "QuorTest.Unmarked", "call", "Echo"},
       kCallFailed,
       "Object not available: {6A1F0C3E-5B2D-4E7A-9C11-0D2E3F405163}"},
      {"unknown member",
       {"--progid", "QuorTest.Echo", "call", "Nothing"},
       kCallFailed,
       "call failed: 0x80020006 DISP_E_UNKNOWNNAME unknown member Nothing\n"},
      {"member that fails",
       {"--progid", "QuorTest.Echo", "call", "Fail"},
       kCallFailed,
       "call failed: 0x80041001 echo failed on purpose\n"},
      {"unknown provider",
       {"--progid", "QuorTest.Provider", "records", "Nope"},
       kCallFailed,
       "Provider not found: Nope"},
      {"unknown command",
       {"--progid", "QuorTest.Echo", "dance"},
       kUsageError,
       "unknown command \"dance\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Call(c.arguments);
    // On a wrong status both streams are printed, since either may hold the reason.
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(QuorCallTest, DatesPrintAsDates) {
  // 1899-12-29 lies before the VT_DATE zero point of 1899-12-30, so its value is negative, and it
  // must still print as a plain date.
  const ToolRun run = Call({"--progid", "QuorTest.Echo", "call", "Echo", "t:2024-01-02", "then",
                            "call", "Echo", "t:1899-12-29"});
  EXPECT_EQ(run.status, kCallOk) << run.err;
  EXPECT_EQ(run.out, "result: VT_DATE 2024-01-02\nresult: VT_DATE 1899-12-29\n");
}

TEST_F(QuorCallTest, AHostNameThatDoesNotResolveIsSaidSo) {
  std::ostringstream out;
  std::ostringstream err;
  // The reserved .invalid top-level name never resolves, so this run fails at the name lookup
  // before any connection is attempted.
  EXPECT_EQ(RunQuorCall({"--host", "no-such-host.invalid", "servers"}, out, err), kNoConnection);
  EXPECT_NE(err.str().find("cannot resolve the host name \"no-such-host.invalid\""),
            std::string::npos)
      << err.str();
}

TEST_F(QuorCallTest, AServerThatIsNotThereIsReportedAsSuch) {
  // The port number is kept before Close so the tool dials a port that just had a listener. The
  // whole stderr text is compared, including the default host 127.0.0.1.
  const std::string closed = std::to_string(port_->ListeningPort());
  port_->Close();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunQuorCall({"--port", closed, "--timeout", "5", "servers"}, out, err), kNoConnection);
  EXPECT_EQ(err.str(), "quorcall: cannot reach 127.0.0.1:" + closed + ": Connection refused\n");
}

TEST_F(QuorCallTest, TheProgramItselfAnswersOnStandardOutput) {
  const std::string command = std::string(QUOR_QUORCALL_EXE) + " --port " +
                              std::to_string(port_->ListeningPort()) +
                              " --progid QuorTest.Echo call Echo s:hi 2>&1";
  // The built executable is run through the shell. "2>&1" merges stderr into the pipe, so the
  // exact output check also proves nothing was written to stderr.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "result: hi\n");

  // --help must exit with status 0, and its usage text must mention the records command.
  FILE* help = ::popen((std::string(QUOR_QUORCALL_EXE) + " --help").c_str(), "r");
  ASSERT_NE(help, nullptr);
  std::string usage;
  while (std::fgets(buffer, sizeof buffer, help)) usage += buffer;
  EXPECT_EQ(::pclose(help), 0);
  EXPECT_NE(usage.find("records PROVIDER"), std::string::npos) << usage;
}

}  // namespace
}  // namespace quor::tools
