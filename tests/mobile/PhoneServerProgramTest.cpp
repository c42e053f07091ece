// The server program itself serving phones: QuorServerBZ started as a desktop
// copy without a display, with its settings file, the account set on the SQL
// Server stand-in and a systemctl stand-in, as an operator would run it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ServerPublic/PasswordScrambler.h"
#include "tests/host/ChildProcess.h"
#include "tests/mobile/PhoneClient.h"
#include "tests/platform/service/FakeSystemCtl.h"
#include "tests/support/accountset/AccountSet.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/phone/PhoneAccountSet.h"
#include "tests/support/tds/SqlServerStandIn.h"

namespace quor::mobile::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::testing::ChildProcess;

// Every wait on a started copy uses this one limit: its startup line, its exit after a signal, and
// a call held in the account set.
constexpr auto kProgramWait = 30s;  // the sanitizer build starts slowly

// Each test gets a program folder of its own under the fake systemctl folder, with a copy of the
// server executable beside its settings file and Data folder; WriteSettings must run before Start,
// since the copy reads its settings as it starts.
class PhoneServerProgramTest : public ::testing::Test {
 protected:
  // The folders are made before the copies because copy_file does not create missing parents; the
  // xdg folder is narrowed to its owner, as the XDG base directory rules ask of a runtime folder.
  void SetUp() override {
    folder_ = systemctl_.Folder() / "server";
    fs::create_directories(folder_ / "Data");
    fs::create_directories(systemctl_.Folder() / "xdg");
    fs::permissions(systemctl_.Folder() / "xdg", fs::perms::owner_all);
    // The executable is copied into folder_ rather than run where it was built, so the settings
    // file and Data folder the copy finds are the ones the test writes beside it.
    fs::copy_file(QUOR_SERVER_EXE, folder_ / "QuorServerBZ");
    // The download template becomes the copy's local database; the download test later expects its
    // reply to begin with the SQLite file header.
    fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, folder_ / "Data" / "jxcdatabase.db");
    systemctl_.AnswerShow("not-found", "inactive", "0");
    // The client port is one the system picks, so copies never fight over 211.
    std::ofstream(systemctl_.Folder() / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Socket Server\\Settings]\n"
           "\"Port\"=dword:00000000\n";
  }

  // The phone port a started copy reports; 0 when it has not said.
  static std::uint16_t PhonePort(const std::string& log) {
    std::smatch match;
    // The first "listening for phones on port N" in the log wins, and stoi only ever sees the
    // digits the pattern matched.
    if (!std::regex_search(log, match, std::regex("listening for phones on port (\\d+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  void WriteSettings(const std::string& lines) {
    std::ofstream(folder_ / "QuorServerBZ.dat")
        << "[ServerConfig]\r\n"
        << "SERVERNAME=127.0.0.1," << sqlServer_.Port() << "\r\n"
        << "USERNAME=" << quor::test::kAccountSetUser << "\r\n"
        << "PASSWORD=" << EncodePassword(quor::test::kAccountSetPassword) << "\r\n"
        << "SQLENCRYPTION=off\r\n"
        << "MobileDataBase=" << quor::test::kAccountSetDatabase << "\r\n"
        << lines;
  }

  // Runs the copy with its own path as argv[0], DISPLAY and WAYLAND_DISPLAY given no value and Qt
  // on its offscreen platform, so it starts as a desktop copy without a display; the runtime,
  // registry and systemd unit paths all point inside the systemctl folder, so those files land
  // under the test's folders.
  std::unique_ptr<ChildProcess> Start() {
    const fs::path program = folder_ / "QuorServerBZ";
    return std::make_unique<ChildProcess>(
        program.string(), std::vector<std::string>{program.string()},
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
            {"QUOR_RUNTIME_DIR", (systemctl_.Folder() / "run").string()},
            {"QUOR_REGISTRY_FILE", (systemctl_.Folder() / "registry.reg").string()},
            {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()},
        });
  }

  // SIGTERM is the operator's stop; a copy must exit by itself with status 0 within kProgramWait.
  // The ASSERT leaves only Stop, not the calling test, so a copy that never exits still lets the
  // test's remaining checks run.
  void Stop(ChildProcess& child) {
    child.Signal(SIGTERM);
    const std::optional<int> status = child.WaitForExit(kProgramWait);
    ASSERT_TRUE(status) << child.Error();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << host::testing::DescribeStatus(*status) << "\n"
        << child.Error();
  }

  service::testing::FakeSystemCtl systemctl_;
  fs::path folder_;
  // sqlServer_ is declared before accountSet_ because members are built in declaration order and
  // accountSet_ is built on sqlServer_.
  quor::test::SqlServerStandIn sqlServer_;
  quor::test::AccountSet accountSet_{sqlServer_};
};

TEST_F(PhoneServerProgramTest, TheProgramServesPhonesOnTheConfiguredPortUntilItStops) {
  // MobilePort=0 lets the system pick the phone port, which PhonePort then reads from the copy's
  // stderr.
  WriteSettings("StartMobileAPP=True\r\nMobilePort=0\r\n");
  // The person index 99 sent with <DownBills> below finds no person row: the reply has a SelfID
  // column and no rows.
  sqlServer_.OnStatement("SELECT SelfID, CompanyID FROM AAAAADG WHERE IndexID = 99",
                         quor::test::Reply{{quor::test::ResultSet{
                             {quor::test::Col("SelfID", quor::test::SqlType::VarChar, 25)}, {}}}});
  // Any statement reading one of these three tables under the alias D gets an empty _ID result, so
  // the download collects nothing from them.
  for (const char* table : {"AAAACAX", "AAAAAAN", "AAAAAAX"}) {
    sqlServer_.OnStatementMatching(
        std::regex(std::string(".*FROM ") + table + " D.*"),
        quor::test::Reply{
            {quor::test::ResultSet{{quor::test::Col("_ID", quor::test::SqlType::BigInt)}, {}}}});
  }
  auto server = Start();
  // The port is read only once the desktop-mode line is in stderr.
  ASSERT_TRUE(server->WaitForError("running in desktop mode", kProgramWait)) << server->Error();
  const std::uint16_t port = PhonePort(server->Error());
  ASSERT_NE(port, 0) << server->Error();

  {
    PhoneClient phone(port, "127.0.6.1");
    EXPECT_EQ(phone.Login("01", "张三"), "<QUORSERVER>");
    EXPECT_TRUE(fs::is_directory(folder_ / "UpDown" / "127_0_6_1"));
    // An empty folder name lists the file area's root: the path line of two backslashes, then the
    // empty line that ends the listing.
    phone.SendLine("<ListDirFiles>");
    phone.SendLine("");
    EXPECT_EQ(phone.ReadLine(), "\\\\");
    EXPECT_EQ(phone.ReadLine(), "");
    // <DownBills> takes the person index and the first and last day, one line each; the answer is
    // <Success>, then the database bytes up to the close.
    phone.SendLine("<DownBills>");
    phone.SendLine("99");
    phone.SendLine("2024-02-01");
    phone.SendLine("2024-02-29");
    EXPECT_EQ(phone.ReadLine(), "<Success>");
    EXPECT_TRUE(phone.ReadToEnd().starts_with("SQLite format 3"));
  }
  // Checked after the phone's scope closed its connection: the download file written in the
  // exchange folder is removed once it has been sent.
  EXPECT_TRUE(fs::is_empty(folder_ / "UpDown" / "127_0_6_1")) << "the download file is gone";

  // This phone is still connected when the copy is stopped, so Stop also shows that a SIGTERM
  // closes live phone connections.
  PhoneClient stillConnected(port, "127.0.6.2");
  EXPECT_EQ(stillConnected.Login("02", "李四"), "<QUORSERVER>");
  Stop(*server);
  EXPECT_TRUE(stillConnected.ClosedByServer());
  // Ending the copy writes FirstTimeUse=True into its settings file, checked in the file's text.
  std::ifstream settings(folder_ / "QuorServerBZ.dat");
  const std::string text((std::istreambuf_iterator<char>(settings)), {});
  EXPECT_NE(text.find("FirstTimeUse=True"), std::string::npos) << text;
}

TEST_F(PhoneServerProgramTest, WithoutStartMobileAppTheProgramRunsWithoutPhones) {
  // The test holds the port bound but not listening: a connection is refused,
  // and a server that tried to listen there would report it busy.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in a zeroed address lets bind pick a free loopback port; getsockname then reads the one
  // it got, in network order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  // No StartMobileAPP line: the phone back end stays off even though MobilePort is set.
  WriteSettings("MobilePort=" + std::to_string(port) + "\r\n");
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", kProgramWait)) << server->Error();
  // PhoneClient throws when it cannot connect; with the port bound and never listened on, the
  // connection is refused.
  EXPECT_THROW(PhoneClient{port}, std::runtime_error);
  // Neither the listening line nor the port-busy message appears, so the copy never tried the
  // port.
  EXPECT_EQ(server->Error().find("listening for phones"), std::string::npos) << server->Error();
  EXPECT_EQ(server->Error().find("因为212端口被占用"), std::string::npos) << server->Error();
  ::close(held);
  Stop(*server);
}

TEST_F(PhoneServerProgramTest, APortInUseIsReportedAndTheProgramRunsOn) {
  // A first copy holds the port; the second, a program of another edition
  // name with the same settings, reports it and starts all the same.
  WriteSettings("StartMobileAPP=True\r\nMobilePort=0\r\n");
  // The first copy picks its own port, which the second copy's settings then name.
  auto first = Start();
  ASSERT_TRUE(first->WaitForError("running in desktop mode", kProgramWait)) << first->Error();
  const std::uint16_t port = PhonePort(first->Error());
  ASSERT_NE(port, 0) << first->Error();
  WriteSettings("StartMobileAPP=True\r\nMobilePort=" + std::to_string(port) + "\r\n");
  // The second copy runs through a symlink named QuorServerQX with a settings file of the same
  // name, so the two copies differ only in name.
  fs::copy_file(folder_ / "QuorServerBZ.dat", folder_ / "QuorServerQX.dat");
  fs::create_symlink("QuorServerBZ", folder_ / "QuorServerQX");
  const fs::path other = folder_ / "QuorServerQX";
  // Built by hand because Start always runs QuorServerBZ; the environment is the same as Start's.
  ChildProcess second(other.string(), {other.string()},
                      {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"XDG_RUNTIME_DIR", (systemctl_.Folder() / "xdg").string()},
                       {"QUOR_RUNTIME_DIR", (systemctl_.Folder() / "run").string()},
                       {"QUOR_REGISTRY_FILE", (systemctl_.Folder() / "registry.reg").string()},
                       {"QUOR_SYSTEMD_UNIT_DIR", (systemctl_.Folder() / "units").string()}});
  ASSERT_TRUE(second.WaitForError("running in desktop mode", kProgramWait)) << second.Error();
  // The second copy reports the busy port with this message and still reaches desktop mode.
  EXPECT_NE(second.Error().find("因为212端口被占用，手机后台服务启动失败，继续启动其它服务。"),
            std::string::npos)
      << second.Error();
  // The second copy is stopped first, while the first still holds the port.
  Stop(second);
  Stop(*first);
}

// With MobileListenAddress the phone port is reached there and nowhere else.
TEST_F(PhoneServerProgramTest, ThePhonePortListensOnlyOnItsListenAddress) {
  WriteSettings("StartMobileAPP=True\r\nMobilePort=0\r\nMobileListenAddress=127.0.0.1\r\n");
  auto server = Start();
  ASSERT_TRUE(server->WaitForError("running in desktop mode", kProgramWait)) << server->Error();
  const std::uint16_t port = PhonePort(server->Error());
  ASSERT_NE(port, 0) << server->Error();
  EXPECT_NE(server->Error().find("(address 127.0.0.1)"), std::string::npos) << server->Error();
  {
    PhoneClient phone(port, "127.0.6.3");
    EXPECT_EQ(phone.Login("01", "张三"), "<QUORSERVER>");
  }
  // An IPv6 connection to ::1 on the same port must fail, since only the IPv4 loopback address
  // listens there.
  const int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << "::1 reached a phone port that listens on 127.0.0.1 only";
  ::close(other);
  Stop(*server);
}

// A phone's upload: a client made on the phone and one sale with a line.
constexpr const char* kCutUploadRows = R"SQL(
INSERT INTO AZ_ClientInfo (_ID, SelfID, sClientCode, sClientName, bIsVendor, bIsCustomer)
  VALUES (9002, NULL, 'C-09', '新客户', 'N', 'Y');
INSERT INTO AZ_BillDetailAll (_ID, IsDownData, nDeletionFlag, nBillType, sBillNumber, nClientID,
    StockID, WareID, fUnitRate, nWareQty, fPrice, fTotal, fReceived, fDiscount, nDateTime)
  VALUES (1, 'N', 0, 115, 'A', 9002, 'S1', 'W1', 1, 2, 5, 10, 0, 0, 1706745600000);
)SQL";

// Builds an upload as a phone would: the download template with kCutUploadRows added, read back as
// raw bytes. overwrite_existing lets repeated calls share one file; EXPECT rather than ASSERT
// keeps the function returning a string even when the database cannot be opened.
std::string UploadBytes(const fs::path& folder) {
  const fs::path file = folder / "cut-upload.db";
  fs::copy_file(QUOR_TEST_DOWNLOAD_TEMPLATE, file, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, kCutUploadRows, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server killed while an upload's bill is being written, then started
// again and sent the same upload: the account set rolled the cut work back,
// the second upload stores every record and bill once, and no file is left.
TEST_F(PhoneServerProgramTest, AnUploadCutByAKillIsStoredOnceWhenSentAgainAfterARestart) {
  quor::test::PhoneAccountSet phoneAccounts(accountSet_);
  // The account set holds each call to AAAAART for up to ten minutes, so the server is still
  // inside the bill write when it is killed.
  phoneAccounts.HoldCalls("AAAAART", 10min);
  WriteSettings("StartMobileAPP=True\r\nMobilePort=0\r\n");
  // The upload bytes are made once and sent unchanged to both copies.
  const std::string bytes = UploadBytes(systemctl_.Folder());

  auto server = Start();
  // Waits for the listening line itself, since the upload needs the phone port open.
  ASSERT_TRUE(server->WaitForError("listening for phones", kProgramWait)) << server->Error();
  {
    const std::uint16_t port = PhonePort(server->Error());
    ASSERT_NE(port, 0) << server->Error();
    PhoneClient phone(port, "127.0.6.1");
    phone.SendLine("<TransferBills>");
    phone.SendBody(bytes);
    // The kill comes only once the server is inside the held call, so the cut falls in the middle
    // of the bill.
    ASSERT_TRUE(phoneAccounts.WaitUntilHeld(kProgramWait));
    // SIGKILL gives the copy no chance to clean up; what the account set keeps is what its own
    // transaction handling leaves.
    server->Signal(SIGKILL);
    ASSERT_TRUE(server->WaitForExit(kProgramWait));
    // With the server gone the phone reads no line at all, not a failure answer.
    EXPECT_EQ(phone.ReadLine(), std::nullopt);
  }
  // The killed connection's transaction is rolled back once: neither a bill nor a client remains
  // from the cut work.
  ASSERT_TRUE(phoneAccounts.WaitForRollbacks(1, kProgramWait));
  EXPECT_TRUE(phoneAccounts.Bills().empty());
  EXPECT_EQ(phoneAccounts.Created("AAAAASA"), 0);

  // A hold of 0ms lets the restarted copy's bill calls through at once.
  phoneAccounts.HoldCalls("AAAAART", 0ms);
  auto again = Start();
  ASSERT_TRUE(again->WaitForError("listening for phones", kProgramWait)) << again->Error();
  {
    const std::uint16_t port = PhonePort(again->Error());
    ASSERT_NE(port, 0) << again->Error();
    PhoneClient phone(port, "127.0.6.1");
    phone.SendLine("<TransferBills>");
    phone.SendBody(bytes);
    // Both sends answer <Success>; the later one finds the upload already stored.
    EXPECT_EQ(phone.ReadLine(), "<Success>");
    phone.SendLine("<TransferBills>");
    phone.SendBody(bytes);
    EXPECT_EQ(phone.ReadLine(), "<Success>") << "the same upload once more stores nothing";
  }
  Stop(*again);
  // One bill, posted, with its single line, one client written and one mark, after three sends of
  // the same upload.
  ASSERT_EQ(phoneAccounts.Bills().size(), 1u);
  EXPECT_TRUE(phoneAccounts.Bills()[0].posted);
  EXPECT_EQ(phoneAccounts.Bills()[0].lines.size(), 1u);
  EXPECT_EQ(phoneAccounts.Created("AAAAASA"), 1);
  EXPECT_EQ(phoneAccounts.Marks().size(), 1u);
  // The exchange folder still exists from the sends, and no upload file from the killed copy or
  // the later sends remains in it.
  const fs::path exchange = folder_ / "UpDown" / "127_0_6_1";
  ASSERT_TRUE(fs::is_directory(exchange));
  EXPECT_TRUE(fs::is_empty(exchange)) << "no upload file is left in the exchange folder";
}

}  // namespace
}  // namespace quor::mobile::testing
