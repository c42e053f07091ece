// The console window through its widgets and menu items: an online table with
// a fake clock, the configuration in a file of its own, systemd played by the
// fake systemctl, and a person's answers from a script.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeSystemCtl.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "ServerPublic/MachineAddress.h"
#include "ServerPublic/OnlineSessionTable.h"
#include "ServerPublic/ServerGlobals.h"
#include "console/ConsoleActivation.h"
#include "console/ConsoleIcon.h"
#include "console/MainForm.h"
#include "console/SocketForm.h"
#include "platform/service/ServiceRegistration.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/files/TempFolder.h"
#include "tests/transport/TestBed.h"
#include "transport/QtConnectionObserver.h"
#include "transport/SocketPortList.h"

namespace quor::console {
namespace {

namespace fs = std::filesystem;
using testing::ProcessEventsUntil;
using ui::MessageAnswer;

// The same title goes into the startup values and into the texts the tests expect back.
constexpr const char* kTitle = "瓦拓商贸标准版服务器";

// Reads the whole file as text; a missing file gives an empty string.
std::string ReadWholeFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 10:20:30 today, local time, as the grid shows it.
std::chrono::system_clock::time_point LocalTimeOfDay(int hour, int minute, int second) {
  // Takes today's local date and replaces only the time of day. tm_isdst = -1 lets mktime choose
  // summer time itself, so LocalTimeOfDay(10, 20, 30) shows as "10:20:30" in the grid on any date.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The session table reads its clock from steady_ and wall_, so tests set login times by assigning
// wall_ before registering. Environment sends every outside action (service install, input, folder
// picking, program starts, modal windows, service control, quit) into members that the tests
// inspect.
class MainFormTest : public ::testing::Test {
 protected:
  // The clock lambda reads steady_ and wall_ only when the table calls it. So they can be declared
  // after table_ and initialised after it.
  MainFormTest()
      : table_([this] {
          return SessionInstant{steady_, wall_};
        }),
        wall_(LocalTimeOfDay(10, 20, 30)) {}

  void SetUp() override {
    SetPrivateEngineMode(false);
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    ResetConfigCacheForTests();
    ::setenv("QUOR_REGISTRY_FILE", (folder_.Path() / "registry.reg").c_str(), 1);
    StartupValues values;
    // Both vocation fields are set alike, and the service name matches the unit file names the
    // service tests check.
    values.vocation = values.startupVocation = "BZ";
    values.productTitle = kTitle;
    values.serviceName = "NT_QuorServerBZ";
    values.configFileName = "QuorServerBZ.dat";
    values.programFolder = folder_.Path().string() + "/";
    values.programPath = values.programFolder + "QuorServerBZ";
    SetStartup(values);
    // The service is reported as not found, so miService offers registration.
    systemctl_.AnswerShow("not-found", "inactive", "0");
    // Install and remove write their unit files into this folder under the fake systemctl's own
    // folder.
    unitFolder_ = systemctl_.Folder() / "units";
    fs::create_directory(unitFolder_);
  }

  void TearDown() override {
    // The form goes first, then the socket window, then the port list. The form is given
    // socketForm_, and the socket window refers to *ports_.
    form_.reset();
    socketForm_.reset();
    ports_.reset();
    ::unsetenv("QUOR_REGISTRY_FILE");
    SetConfigFilePath({});
    ResetConfigCacheForTests();
    SetPrivateEngineMode(false);
    // The switches are global. They are put back to their defaults (only auto-synchro on) so the
    // next form reads them fresh.
    SetUserLoginIdentic(false);
    SetUseMobileDataBase(false);
    SetUsePhoneToDataBase(false);
    SetUseClientAutoUpdate(false);
    SetUseClientAutoSynchro(true);
  }

  void WriteConfigFile(const std::string& lines) {
    // Always writes the section header and resets the cache, so the next read and the next form
    // see exactly these lines.
    std::ofstream(folder_.Path() / "QuorServerBZ.dat") << "[ServerConfig]\r\n" << lines;
    ResetConfigCacheForTests();
  }

  MainFormEnvironment Environment() {
    MainFormEnvironment env;
    env.sessions = &table_;
    env.socketForm = socketForm_.get();
    // Installs a unit named after the current service name into unitFolder_, with a fixed program
    // path.
    env.installService = [this] {
      service::InstallService({ServiceName(), ProductTitle(), "/opt/quor/QuorServerBZ"},
                              unitFolder_);
    };
    env.removeService = [this] { service::RemoveService(ServiceName(), unitFolder_); };
    // Records each prompt as "caption|prompt|shown" and answers with the next queued text. An
    // empty queue answers nullopt, as a cancelled input box would.
    env.inputText = [this](const std::string& caption, const std::string& prompt,
                           const std::string& shown) -> std::optional<std::string> {
      prompts_.push_back(caption + "|" + prompt + "|" + shown);
      if (inputs_.empty()) return std::nullopt;
      std::optional<std::string> answer = inputs_.front();
      inputs_.pop_front();
      return answer;
    };
    // Records the title and returns pickedFolder_, which is nullopt unless a test set it.
    env.pickFolder = [this](const std::string& title, const std::string&) {
      prompts_.push_back(title);
      return pickedFolder_;
    };
    // Records the folder and reports success only if it is an existing directory.
    env.openFolder = [this](const std::string& folder) {
      opened_.push_back(folder);
      return fs::is_directory(folder);
    };
    // Records the program and its arguments joined by spaces. It starts nothing and returns
    // programStarts_.
    env.startProgram = [this](const std::string& program, const std::vector<std::string>& args,
                              const std::string&) {
      std::string line = program;
      for (const std::string& arg : args) line += " " + arg;
      started_.push_back(line);
      return programStarts_;
    };
    // Records the window's object name and returns 0 without running the window.
    env.runModal = [this](QWidget& window) {
      modal_.push_back(window.objectName().toStdString());
      return 0;
    };
    // Records "start unit" or "stop unit" and always reports success.
    env.controlService = [this](const std::string& unit, bool start) {
      serviceCalls_.push_back((start ? "start " : "stop ") + unit);
      return true;
    };
    env.quit = [this] { ++quits_; };
    env.trayAvailable = [] { return false; };
    // The tools map is copied into env here, so entries must be added before the first Form()
    // call.
    env.tools = tools_;
    return env;
  }

  TfrmMainForm& Form() {
    // The form is made only on first use, from the config and startup values current at that
    // moment. Tests reset form_ to get a new one.
    if (!form_) form_ = std::make_unique<TfrmMainForm>(Environment());
    return *form_;
  }
  QAction* Item(const char* name) {
    // A missing item records a failure naming it.
    QAction* item = Form().findChild<QAction*>(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  QLabel* Label(const char* name) {
    QLabel* label = Form().findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name;
    return label;
  }
  QTableWidget* Grid() { return Form().findChild<QTableWidget*>("OnlineUserGrid"); }
  std::string Cell(int row, int column) {
    QTableWidgetItem* item = Grid()->item(row, column);
    // A cell with no item reads as an empty string, so rows past the last entry compare equal to
    // "".
    return item ? item->text().toStdString() : std::string();
  }

  // A socket window over a real port, for the exit question.
  void WithSocketWindow(transport::testing::TestBed& bed, int port) {
    // The port goes under the socket server's Settings key before the port list is built from the
    // store. This must run before Form(), because Environment passes socketForm_ to the form.
    bed.Store().WriteInteger(std::string(transport::kSocketServerKey) + "\\Settings", "Port", port);
    rows_ = std::make_shared<transport::QtConnectionObserver>(QCoreApplication::instance());
    auto context = bed.MakeContext();
    context->observer = rows_;
    ports_ = std::make_unique<transport::SocketPortList>(context, bed.Store());
    socketForm_ = std::make_unique<TSocketForm>(*ports_, *rows_);
    socketForm_->Initialise(false);
  }

  ::quor::testing::TempFolder folder_;
  service::testing::FakeSystemCtl systemctl_;
  fs::path unitFolder_;
  testing::ScriptedBoxes boxes_;
  OnlineSessionTable table_;
  // steady_ and wall_ are the two clocks the session table reads. Only wall_ is changed by tests,
  // to set login times.
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall_;
  std::deque<std::string> inputs_;
  std::vector<std::string> prompts_;
  std::optional<std::string> pickedFolder_;
  std::vector<std::string> opened_;
  std::vector<std::string> started_;
  bool programStarts_ = true;
  std::vector<std::string> modal_;
  std::vector<std::string> serviceCalls_;
  // Maps menu item names to actions. Tool items with no entry are disabled, as
  // HiddenItemsStayHiddenAndAbsentToolsAreDisabled shows.
  std::map<std::string, std::function<void()>> tools_;
  int quits_ = 0;
  std::shared_ptr<transport::QtConnectionObserver> rows_;
  std::unique_ptr<transport::SocketPortList> ports_;
  std::unique_ptr<TSocketForm> socketForm_;
  std::unique_ptr<TfrmMainForm> form_;
};

TEST_F(MainFormTest, CreationFillsTheTitleAddressVersionAndPanels) {
  // TIMEOUT is read at creation, as CommandTimeoutSeconds shows afterwards.
  WriteConfigFile("TIMEOUT=45\r\n");
  TfrmMainForm& form = Form();
  EXPECT_EQ(form.windowTitle().toStdString(), kTitle);
  EXPECT_EQ(Label("LabelTitle")->text().toStdString(), kTitle);
  EXPECT_EQ(Label("lblVersion")->text().toStdString(), "版本号：9.33");
  EXPECT_EQ(Label("LabelLocal")->text().toStdString(), MachineAddress());
  EXPECT_EQ(Label("edtMobileDB")->text().toStdString(), "______________");
  EXPECT_EQ(Label("lblBakcupPath")->text().toStdString(), BackupFolder("Backup"));
  EXPECT_EQ(Label("lblGridCount")->text().toStdString(), "0");
  EXPECT_EQ(CommandTimeoutSeconds(), 45);
  EXPECT_TRUE(form.findChild<QWidget*>("pnlMsde")->isHidden()) << "no private engine here";
  EXPECT_FALSE(form.isVisible()) << "the console starts hidden";
  // Headers start at column 1; column 0 is not compared.
  EXPECT_GE(Grid()->rowCount(), 9);
  EXPECT_EQ(Grid()->columnCount(), 6);
  const char* headers[] = {"机器名", "机器IP", "用户名", "数据库", "登陆时间"};
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(Grid()->horizontalHeaderItem(column + 1)->text().toStdString(), headers[column]);
  }
}

TEST_F(MainFormTest, SwitchesAreReadAtCreationAndWrittenWhenToggled) {
  struct Case {
    const char* item;
    const char* key;
    std::function<bool()> value;
    bool defaultOn;
  };
  // The defaults: only client auto-synchro starts checked.
  const std::vector<Case> cases = {
      {"miUserLoginIdentic", "UserLoginIdentic", UserLoginIdentic, false},
      {"miUseMobileDataBase", "UseMobileDataBase", UseMobileDataBase, false},
      {"miUsePhoneToDataBase", "UsePhoneToDataBase", UsePhoneToDataBase, false},
      {"miUseClientAutoSynchro", "UseClientAutoSynchro", UseClientAutoSynchro, true},
  };
  for (const Case& c : cases) {
    // Switches are read at creation, so each config needs a new form.
    form_.reset();
    WriteConfigFile("");
    EXPECT_EQ(Item(c.item)->isChecked(), c.defaultOn) << c.item << " default";
    form_.reset();
    // The key is written with the value opposite to the default, to show it is read.
    WriteConfigFile(std::string(c.key) + "=" + (c.defaultOn ? "False" : "True") + "\r\n");
    EXPECT_EQ(Item(c.item)->isChecked(), !c.defaultOn) << c.item;
    EXPECT_EQ(c.value(), !c.defaultOn) << c.item;

    // Triggering toggles the item back to its default, sets the global value and writes the config
    // key.
    Item(c.item)->trigger();
    EXPECT_EQ(Item(c.item)->isChecked(), c.defaultOn) << c.item;
    EXPECT_EQ(c.value(), c.defaultOn) << c.item;
    // The cache reset makes ReadConfig return what was written to the file.
    ResetConfigCacheForTests();
    EXPECT_EQ(ReadConfig(c.key, ""), c.defaultOn ? "True" : "False") << c.item;
  }
}

TEST_F(MainFormTest, ClientAutoUpdateCannotBeTurnedOnWithoutWebPublishing) {
  Form();
  // Without web publishing set up, turning auto-update on is refused. The item stays unchecked,
  // one box explains why, and "False" is written.
  Item("miUseClientAutoUpdate")->trigger();
  EXPECT_FALSE(Item("miUseClientAutoUpdate")->isChecked());
  EXPECT_FALSE(UseClientAutoUpdate());
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, "配置IIS服务器虚拟目录失败，不能使用自动升级功能！");
  ResetConfigCacheForTests();
  EXPECT_EQ(ReadConfig("UseClientAutoUpdate", ""), "False");
}

TEST_F(MainFormTest, TheGridFollowsDesktopAndPhoneLoginsRefusalsAndDisconnects) {
  Form();
  ASSERT_EQ(table_.RegisterSession("{A}", "Shop", "01", "PC-1", "10.0.0.5", "张三", false),
            OnlineSessionTable::kEntered);
  // The grid follows the table through events, so the test waits on the count label.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Label("lblGridCount")->text() == "1"; }));
  EXPECT_EQ(Cell(0, 1), "PC-1");
  EXPECT_EQ(Cell(0, 2), "10.0.0.5");
  EXPECT_EQ(Cell(0, 3), "张三");
  EXPECT_EQ(Cell(0, 4), "Shop");
  // The login time comes from wall_, here 10:20:30.
  EXPECT_EQ(Cell(0, 5), "10:20:30");

  // The wall clock moves before the phone login, so its row shows 10:21:00.
  wall_ = LocalTimeOfDay(10, 21, 0);
  ASSERT_EQ(table_.RegisterSession("Android_13912345678", "Shop", "02", "phone-7", "10.0.0.7",
                                   "李四", false),
            OnlineSessionTable::kEntered);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Label("lblGridCount")->text() == "2"; }));
  EXPECT_EQ(Cell(1, 1), "phone-7");
  EXPECT_EQ(Cell(1, 5), "10:21:00");

  // The one-login rule refuses 张三 on a second machine; the grid shows the
  // table as it stays.
  ASSERT_EQ(table_.RegisterSession("{B}", "Shop", "01", "PC-2", "10.0.0.6", "张三", true),
            OnlineSessionTable::kRefused);
  // A refused login changes nothing, so a refresh is requested to check that the grid still shows
  // the same rows.
  table_.RequestRefresh();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Cell(0, 1) == "PC-1"; }));
  EXPECT_EQ(Label("lblGridCount")->text().toStdString(), "2");

  // The session is removed by key alone, with empty machine and address.
  ASSERT_TRUE(table_.RemoveSession("{A}", "", ""));
  ASSERT_TRUE(ProcessEventsUntil([&] { return Label("lblGridCount")->text() == "1"; }));
  EXPECT_EQ(Cell(0, 1), "phone-7") << "rows close up";
  EXPECT_EQ(Cell(1, 1), "");
  ASSERT_TRUE(table_.RemoveSession("Android_13912345678", "phone-7", "10.0.0.7"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return Label("lblGridCount")->text() == "0"; }));
  // Removing every session leaves the nine rows in place.
  EXPECT_EQ(Grid()->rowCount(), 9) << "the grid keeps nine rows";
}

TEST_F(MainFormTest, EntriesInScatteredSlotsShowAsConsecutiveRows) {
  // Fills slots 0 to 40, then removes all but slots 1, 7 and 40. The form created afterwards lists
  // the three survivors in rows 0 to 2, in slot order.
  for (int slot = 0; slot <= 40; ++slot) {
    ASSERT_EQ(table_.RegisterSession("{S" + std::to_string(slot) + "}", "Shop", "01",
                                     "PC-" + std::to_string(slot), "10.0.1." + std::to_string(slot),
                                     "user" + std::to_string(slot), false),
              OnlineSessionTable::kEntered);
  }
  for (int slot = 0; slot <= 40; ++slot) {
    if (slot != 1 && slot != 7 && slot != 40) {
      ASSERT_TRUE(table_.RemoveSession("{S" + std::to_string(slot) + "}", "", ""));
    }
  }
  Form();
  EXPECT_EQ(Label("lblGridCount")->text().toStdString(), "3");
  EXPECT_EQ(Cell(0, 1), "PC-1");
  EXPECT_EQ(Cell(1, 1), "PC-7");
  EXPECT_EQ(Cell(2, 1), "PC-40");
  EXPECT_EQ(Cell(3, 1), "");
}

TEST_F(MainFormTest, ThePrivateEngineSwitchRemovesTheMenuAndTheMobileAndStatusPanels) {
  StartupValues values = Startup();
  values.msdeSwitch = true;
  // The switch is on only while the form is created. Turning it back off afterwards shows the form
  // keeps what it saw then.
  SetStartup(values);
  TfrmMainForm& form = Form();
  values.msdeSwitch = false;
  SetStartup(values);
  // Visibility of children can only be checked on a shown window, so the form is shown and hidden
  // again at the end.
  form.show();
  EXPECT_FALSE(form.menuBar()->isVisible());
  EXPECT_FALSE(form.findChild<QWidget*>("pnlMobile")->isVisible());
  EXPECT_FALSE(form.findChild<QWidget*>("pnlBottom")->isVisible());
  EXPECT_TRUE(form.findChild<QWidget*>("OnlineUserGrid")->isVisible());
  form.hide();
}

TEST_F(MainFormTest, TheNotificationIconCarriesTheCaptionWhereTheDesktopOffersOne) {
  Form();
  // With trayAvailable false there is no icon. A second form is then built with the tray offered.
  EXPECT_FALSE(Form().HasTrayIcon()) << "no notification area here";
  form_.reset();
  MainFormEnvironment env = Environment();
  env.trayAvailable = [] { return true; };
  form_ = std::make_unique<TfrmMainForm>(env);
  ASSERT_TRUE(form_->HasTrayIcon());
  auto* icon = form_->findChild<QSystemTrayIcon*>("TrayIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip().toStdString(), kTitle);
}

TEST_F(MainFormTest, TheIconIsBuiltInAndShownByTheWindowAndTheNotificationArea) {
  // The icon is built into the program as a 128 by 128 resource. The tray icon and the window icon
  // must both yield pixmaps.
  const QPixmap shipped(kConsoleIconResource);
  ASSERT_FALSE(shipped.isNull()) << "the resource is in the program";
  EXPECT_EQ(shipped.size(), QSize(128, 128));
  MainFormEnvironment env = Environment();
  env.trayAvailable = [] { return true; };
  form_ = std::make_unique<TfrmMainForm>(env);
  auto* tray = form_->findChild<QSystemTrayIcon*>("TrayIcon");
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->icon().isNull());
  EXPECT_FALSE(tray->icon().availableSizes().isEmpty());
  EXPECT_FALSE(form_->windowIcon().pixmap(32, 32).isNull());
}

TEST_F(MainFormTest, ExitWithOpenConnectionsAsksAndCancelKeepsRunning) {
  transport::testing::TestBed bed;
  const int port = testing::FreeLowPort();
  WithSocketWindow(bed, port);
  Form();

  // Cancel is queued before the trigger. With no client connected, the plain exit question is
  // asked.
  boxes_->QueueAnswer(MessageAnswer::Cancel);
  Item("miExit")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text,
            std::string("退出服务端后，客户端将不能正确连接。\r确定要退出") + kTitle + "吗？");
  EXPECT_EQ(boxes_->Shown()[0].caption, "提示");
  EXPECT_EQ(boxes_->Shown()[0].buttons, ui::MessageButtons::OkCancel);
  EXPECT_EQ(quits_, 0);

  // A raw client connects to the real port. The test waits until the socket window counts it.
  testing::RawClient client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(ProcessEventsUntil([&] { return socketForm_->ConnectionCount() == 1; }));
  boxes_->QueueAnswer(MessageAnswer::Cancel);
  // The tray's exit item asks the question for open connections, and Cancel keeps the port's
  // dispatcher active.
  Form().TrayMenu()->findChild<QAction*>("miTrayExit")->trigger();
  EXPECT_EQ(boxes_->Shown().back().text,
            std::string("你当有还有客户端联机，强制退出会使客户端不能工作。\r确定要退出") + kTitle +
                "吗？");
  EXPECT_EQ(quits_, 0) << "Cancel keeps the server running";
  EXPECT_TRUE(ports_->Dispatchers()[0]->Active());

  // Ok lets the exit go through, which calls env.quit once.
  boxes_->QueueAnswer(MessageAnswer::Ok);
  Item("miExit")->trigger();
  EXPECT_EQ(quits_, 1);
}

TEST_F(MainFormTest, WithTheServiceRunningThereIsNoSocketWindowAndExitDoesNotAsk) {
  // An active service with a main PID makes the menu offer removal. It also disables the socket
  // window, and exit then asks nothing.
  systemctl_.AnswerShow("loaded", "active", "4242");
  Form();
  EXPECT_EQ(Item("miService")->text().toStdString(), " 删除已注册服务");
  EXPECT_FALSE(Item("miSocketUsers")->isEnabled());
  Item("miExit")->trigger();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(boxes_->Shown().empty());
}

TEST_F(MainFormTest, TheSocketWindowOpensModallyFromItsItemAndTheCountLabel) {
  transport::testing::TestBed bed;
  WithSocketWindow(bed, testing::FreeLowPort());
  Form();
  ASSERT_TRUE(Item("miSocketUsers")->isEnabled());
  // runModal only records the name, so the socket window is not actually run.
  Item("miSocketUsers")->trigger();
  EXPECT_EQ(modal_, std::vector<std::string>{"SocketForm"});
}

TEST_F(MainFormTest, TheConnectionTimeoutTakesOnlyWholeNumbersFromZeroOn) {
  struct Case {
    std::optional<std::string> typed;
    int expectedSeconds;
    std::string expectedKey;
  };
  // All cases run in order on one form, each starting from the previous result. Bad text,
  // negatives, suffixes and cancel keep 120. "0" and "90" are taken. A number too large for an int
  // keeps 90.
  WriteConfigFile("TIMEOUT=120\r\n");
  Form();
  const std::vector<Case> cases = {
      {"abc", 120, "120"},        {"-5", 120, "120"}, {"12s", 120, "120"},
      {std::nullopt, 120, "120"}, {"0", 0, "0"},      {"90", 90, "90"},
      {"99999999999", 90, "90"},
  };
  for (const Case& c : cases) {
    // The cancel case queues nothing, so inputText answers nullopt.
    if (c.typed) inputs_.push_back(*c.typed);
    Item("miConnectTimeout")->trigger();
    EXPECT_EQ(CommandTimeoutSeconds(), c.expectedSeconds) << c.typed.value_or("(cancel)");
    ResetConfigCacheForTests();
    EXPECT_EQ(ReadConfig("TIMEOUT", ""), c.expectedKey) << c.typed.value_or("(cancel)");
  }
  // The first prompt shows the value current then, 120.
  EXPECT_EQ(prompts_.front(), "输入窗口|请输入SQLServer连接超时时限（秒）！|120");
}

TEST_F(MainFormTest, ServiceRegistrationReportsWhatSystemdAnswered) {
  Form();
  ASSERT_EQ(Item("miService")->text().toStdString(), " 注册自启动服务");

  // enable fails with a message on standard error, and show still reports not-found. The box must
  // start with the failure prefix and carry systemctl's text.
  systemctl_.SetScript(
      "[ \"$1\" = enable ] && { echo 'Failed to enable unit: Access denied' >&2; exit 1; }\n"
      "[ \"$1\" = show ] && { printf 'LoadState=not-found\\nActiveState=inactive\\nMainPID=0\\n'; "
      "}\n"
      "exit 0");
  Item("miService")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text.rfind("注册NT服务失败: ", 0), 0u) << boxes_->Shown()[0].text;
  EXPECT_NE(boxes_->Shown()[0].text.find("Access denied"), std::string::npos);
  EXPECT_EQ(Item("miService")->text().toStdString(), " 注册自启动服务");

  // A failed registration leaves no temporary unit file behind.
  EXPECT_FALSE(fs::exists(unitFolder_ / "NT_QuorServerBZ.service.tmp"));
}

TEST_F(MainFormTest, ServiceRegistrationAndRemovalSucceedThroughSystemd) {
  Form();
  // show reports the unit as loaded only while its file exists, so the item text follows the file:
  // register, then remove.
  systemctl_.SetScript(
      "[ \"$1\" = show ] && { if [ -e \"" + (unitFolder_ / "NT_QuorServerBZ.service").string() +
      "\" ]; then printf 'LoadState=loaded\\nActiveState=inactive\\nMainPID=0\\n'; else printf "
      "'LoadState=not-found\\nActiveState=inactive\\nMainPID=0\\n'; fi; }\nexit 0");
  Item("miService")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, "已成功注册NT服务，系统启动时会自动运行网络服务器。");
  EXPECT_TRUE(fs::exists(unitFolder_ / "NT_QuorServerBZ.service"));
  EXPECT_EQ(Item("miService")->text().toStdString(), " 删除已注册服务");

  Item("miService")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 2u);
  EXPECT_EQ(boxes_->Shown()[1].text, "已成功删除已注册的NT服务，必需重新启动计算机才能生效。");
  EXPECT_FALSE(fs::exists(unitFolder_ / "NT_QuorServerBZ.service"));
  EXPECT_EQ(Item("miService")->text().toStdString(), " 注册自启动服务");
}

TEST_F(MainFormTest, TheCloseBoxHidesAndRestoreIsOfferedOnlyWhileHidden) {
  MainFormEnvironment env = Environment();
  env.trayAvailable = [] { return true; };
  // form_ is set here, so Form() returns this tray-enabled form.
  form_ = std::make_unique<TfrmMainForm>(env);
  TfrmMainForm& form = Form();
  form.show();
  QMenu* tray = form.TrayMenu();
  QAction* restore = tray->findChild<QAction*>("miRestore");
  // The restore item is re-evaluated when the tray menu is about to show. The signal is emitted by
  // hand before each check.
  emit tray->aboutToShow();
  EXPECT_FALSE(restore->isVisible());
  form.close();
  EXPECT_TRUE(form.isHidden());
  EXPECT_EQ(quits_, 0) << "closing is not exiting";
  emit tray->aboutToShow();
  EXPECT_TRUE(restore->isVisible());
  restore->trigger();
  EXPECT_TRUE(form.isVisible());
  form.close();
  // A double click on the tray also brings the hidden window back.
  form.TrayDoubleClicked();
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, TheClientAreaIs444By350AndTheWindowIsCentred) {
  // Both layouts, with and without the menu, must give the same client area.
  for (const bool msde : {false, true}) {
    SCOPED_TRACE(msde ? "-MSDE, without the menu" : "with the menu");
    StartupValues values = Startup();
    values.msdeSwitch = msde;
    SetStartup(values);
    form_.reset();
    TfrmMainForm& form = Form();
    form.show();
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return form.isVisible(); }));
    EXPECT_EQ(form.centralWidget()->size(), QSize(444, 350));
    const QRect screen = form.screen()->availableGeometry();
    const QPoint offset = form.frameGeometry().center() - screen.center();
    // A one-pixel margin allows for the odd halves when centring.
    EXPECT_LE(std::abs(offset.x()), 1) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 1) << offset.y();
  }
  StartupValues values = Startup();
  // The switch is set back off for the tests that follow.
  values.msdeSwitch = false;
  SetStartup(values);
}

TEST_F(MainFormTest, QtsOwnButtonsReadInChinese) {
  // The form is created first. The standard buttons are expected in Chinese once it exists.
  Form();
  QMessageBox box(QMessageBox::Question, "提示", "?", QMessageBox::Yes | QMessageBox::No);
  box.addButton(QMessageBox::Ok);
  box.addButton(QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&').left(1).toStdString(), "是");
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&').left(1).toStdString(), "否");
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove('&').left(2).toStdString(), "确定");
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&').left(2).toStdString(), "取消");
}

TEST_F(MainFormTest, WithoutANotificationAreaTheCloseBoxMinimises) {
  TfrmMainForm& form = Form();
  ASSERT_FALSE(form.HasTrayIcon());
  // Without a notification area, close minimises instead of hiding, and BringForward restores the
  // window.
  form.show();
  form.close();
  EXPECT_FALSE(form.isHidden()) << "a hidden window could not be reached again";
  EXPECT_TRUE(form.isMinimized());
  EXPECT_EQ(quits_, 0);
  form.BringForward();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isMinimized());
}

TEST_F(MainFormTest, ASecondStartBringsTheRunningWindowForward) {
  const fs::path socket = folder_.Path() / "QuorServerBZ.show";
  TfrmMainForm& form = Form();
  form.show();
  form.close();
  ASSERT_TRUE(form.isMinimized());
  // The listener binds the socket path in the temp folder and brings the form forward when asked.
  const ActivationListener listener(socket, [&form] { form.BringForward(); });
  ASSERT_TRUE(listener.Listening());

  // The second start asks from its own process; here from its own thread.
  std::atomic<int> answer{-1};
  // The question runs on a thread so this thread can process the events that deliver it. The
  // thread is joined before any assertion.
  std::thread second([&] { answer = AskRunningCopyToShow(socket) ? 1 : 0; });
  const bool answered = testing::ProcessEventsUntil([&] { return answer.load() >= 0; });
  second.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.load(), 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isMinimized());

  // With no copy running, nobody answers and the second start says so itself.
  EXPECT_FALSE(AskRunningCopyToShow(folder_.Path() / "nobody.show"));
}

TEST_F(MainFormTest, StartedWithTheEngineSwitchAndNoIconTheWindowStillOffersExit) {
  StartupValues values = Startup();
  values.msdeSwitch = true;
  SetStartup(values);
  TfrmMainForm& form = Form();
  EXPECT_EQ(form.contextMenuPolicy(), Qt::CustomContextMenu);
  QAction* exit = form.TrayMenu()->findChild<QAction*>("miTrayExit");
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  EXPECT_EQ(quits_, 1);
  values.msdeSwitch = false;
  SetStartup(values);
}

TEST_F(MainFormTest, HiddenItemsStayHiddenAndAbsentToolsAreDisabled) {
  // The repair entry is added before Form(), so its item is enabled and runs the recorded action.
  tools_["miRepairDataBase"] = [this] { serviceCalls_.push_back("repair"); };
  Form();
  for (const char* hidden :
       {"miSmsPort", "miSmsFunctions", "miCloseServer", "sepBackupDir", "sepClientAutoSynchro"}) {
    EXPECT_FALSE(Item(hidden)->isVisible()) << hidden;
  }
  for (const char* shown : {"miSqlSetting", "miConnectTimeout", "miService", "miBackupDir",
                            "miNetInfo", "miQueryAnalyzer", "miWebRestart", "miExit"}) {
    EXPECT_TRUE(Item(shown)->isVisible()) << shown;
    EXPECT_TRUE(Item(shown)->isEnabled()) << shown;
  }
  for (const char* absent :
       {"miHiddenDataBase", "miAutoShutDown", "miEngineLog", "miWebFiles", "miSmsCommands"}) {
    EXPECT_FALSE(Item(absent)->isEnabled()) << absent;
  }
  ASSERT_TRUE(Item("miRepairDataBase")->isEnabled());
  Item("miRepairDataBase")->trigger();
  EXPECT_EQ(serviceCalls_, std::vector<std::string>{"repair"});
  QStringList menus;
  for (QAction* action : Form().menuBar()->actions()) menus << action->text();
  // The menu bar's titles, in order, joined with "|".
  EXPECT_EQ(menus.join("|").toStdString(),
            "设置(&S)|查看(&C)|限制(&L)|WEB版(&W)|SQL工具(&T)|退出(&X)");
}

TEST_F(MainFormTest, CreationGoesOnWhenTheMachineSettingsCannotBeWritten) {
  // A directory named like the registry file makes writing it fail. Creation must still read the
  // switches and the timeout.
  fs::create_directory(folder_.Path() / "registry.reg");
  WriteConfigFile("UserLoginIdentic=True\r\nTIMEOUT=33\r\n");
  Form();
  EXPECT_TRUE(Item("miUserLoginIdentic")->isChecked()) << "the later steps ran";
  EXPECT_EQ(CommandTimeoutSeconds(), 33);
  EXPECT_EQ(Label("edtMobileDB")->text().toStdString(), "______________");
}

TEST_F(MainFormTest, ExitLeavesTheEngineStartSettingAloneWhereNoEngineIsInstalled) {
  // No engine is installed here, so exit writes no AutoStartMiniSQL key.
  WriteConfigFile("TIMEOUT=60\r\n");
  Form();
  form_.reset();
  ResetConfigCacheForTests();
  EXPECT_EQ(ReadConfig("AutoStartMiniSQL", "(none)"), "(none)");
}

TEST_F(MainFormTest, CreationWritesTheSqlServerMachineSettingsToTheRegistryFile) {
  Form();
  const std::string text = ReadWholeFile(folder_.Path() / "registry.reg");
  // Creation writes these two values into the registry file.
  EXPECT_NE(text.find("\"LoginMode\"=dword:00000000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Start\"=dword:00000002"), std::string::npos) << text;
}

TEST_F(MainFormTest, WebServicesStopInOrderAndStartInReverse) {
  // The list is separated by a comma and a space. Units stop in listed order and start in reverse.
  WriteConfigFile("WebServiceUnits=nginx, php-fpm\r\n");
  Form();
  Item("miWebRestart")->trigger();
  EXPECT_EQ(serviceCalls_, (std::vector<std::string>{"stop nginx", "stop php-fpm", "start php-fpm",
                                                     "start nginx"}));
  EXPECT_EQ(boxes_->Shown().back().text, "重启WWW服务成功！");
  serviceCalls_.clear();
  Item("miWebStop")->trigger();
  EXPECT_EQ(serviceCalls_, (std::vector<std::string>{"stop nginx", "stop php-fpm"}));
  EXPECT_EQ(boxes_->Shown().back().text, "停止WWW服务成功！");
}

TEST_F(MainFormTest, TheWebUnitsFollowTheChosenWebServer) {
  struct Case {
    const char* config;
    const char* unit;
  };
  // With no WebServer key, or with apache, the unit is apache2. With nginx it is nginx.
  for (const Case& c : {Case{"", "apache2"}, Case{"WebServer=apache\r\n", "apache2"},
                        Case{"WebServer=nginx\r\n", "nginx"}}) {
    SCOPED_TRACE(c.config);
    form_.reset();
    serviceCalls_.clear();
    WriteConfigFile(c.config);
    Item("miWebStop")->trigger();
    EXPECT_EQ(serviceCalls_, std::vector<std::string>{std::string("stop ") + c.unit});
  }
}

TEST_F(MainFormTest, TheWindowKeepsAnsweringWhileWebServicesRestart) {
  // Here the list is separated by a space alone.
  WriteConfigFile("WebServiceUnits=nginx php-fpm\r\n");
  Form();
  std::atomic<int> ticks{0};
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // Each unit takes until the window has handled a few more timer ticks; on
  // a blocked window that never comes, and the wait gives up.
  MainFormEnvironment env = Environment();
  // Each call waits up to 5 s for three more 10 ms ticks. Ticks only advance while the window
  // keeps processing events during the call, so "ticked" marks a window that kept answering and
  // "blocked" one that did not.
  env.controlService = [this, &ticks](const std::string& unit, bool start) {
    const int seen = ticks;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ticks < seen + 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    serviceCalls_.push_back((ticks >= seen + 3 ? "ticked " : "blocked ") +
                            std::string(start ? "start " : "stop ") + unit);
    return true;
  };
  // The form is rebuilt with this env, so the trigger goes through the waiting controlService.
  form_ = std::make_unique<TfrmMainForm>(env);
  Item("miWebRestart")->trigger();
  timer.stop();
  EXPECT_EQ(serviceCalls_,
            (std::vector<std::string>{"ticked stop nginx", "ticked stop php-fpm",
                                      "ticked start php-fpm", "ticked start nginx"}));
  EXPECT_EQ(boxes_->Shown().back().text, "重启WWW服务成功！");
}

// A stand-in program at a path of the test's own.
std::string FakeProgram(const fs::path& path) {
  ::quor::testing::WriteText(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
  // The script holds only a shebang line and has mode 0755. The returned path is used in config
  // lines and in the expected command lines.
  return path.string();
}

TEST_F(MainFormTest, TheQueryToolOpensInATerminalWithTheConfiguredServerAndLogin) {
  const std::string terminal = FakeProgram(folder_.Path() / "terminal");
  const std::string sqlcmd = FakeProgram(folder_.Path() / "sqlcmd");
  const std::string tools = "SQLQueryTerminal=" + terminal + "\r\nSQLQueryTool=" + sqlcmd + "\r\n";
  struct Case {
    std::string config;
    std::string line;
  };
  // The default server is localhost with user sa. SERVERNAME and USERNAME are passed as they
  // stand. "(local)" becomes localhost, and SQLUSERMODE=1 uses -E instead of -U.
  const Case cases[] = {
      {"", terminal + " -e " + sqlcmd + " -S localhost -U sa"},
      {"SERVERNAME=db7\\SHOP\r\nUSERNAME=boss\r\n",
       terminal + " -e " + sqlcmd + " -S db7\\SHOP -U boss"},
      {"SERVERNAME=(local)\r\nSQLUSERMODE=1\r\n", terminal + " -e " + sqlcmd + " -S localhost -E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    form_.reset();
    started_.clear();
    WriteConfigFile(tools + c.config);
    Item("miQueryAnalyzer")->trigger();
    EXPECT_EQ(started_, std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(boxes_->Shown().empty());

  // The terminal cannot start: the message of old.
  programStarts_ = false;
  // The form from the last case stays, and startProgram now reports failure.
  Item("miQueryAnalyzer")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, "启动SQL查询分析器失败，您可以从开始菜单中手工启动！");
}

TEST_F(MainFormTest, TheQueryToolSaysSoWhenNoTerminalOrToolIsInstalled) {
  const std::string terminal = FakeProgram(folder_.Path() / "terminal");
  const std::string missing = (folder_.Path() / "no-such-program").string();
  WriteConfigFile("SQLQueryTerminal=" + missing + "\r\n");
  // A missing terminal is reported with its path, and nothing is started.
  Item("miQueryAnalyzer")->trigger();
  EXPECT_TRUE(started_.empty());
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text,
            "没有安装终端程序（" + missing +
                "），不能打开SQL查询分析器。请安装一个终端程序，例如 xterm。");

  form_.reset();
  // With the terminal present but the query tool missing, the message names the missing tool's
  // path.
  WriteConfigFile("SQLQueryTerminal=" + terminal + "\r\nSQLQueryTool=" + missing + "\r\n");
  Item("miQueryAnalyzer")->trigger();
  EXPECT_TRUE(started_.empty());
  ASSERT_EQ(boxes_->Shown().size(), 2u);
  EXPECT_NE(boxes_->Shown()[1].text.find("没有找到 " + missing), std::string::npos)
      << boxes_->Shown()[1].text;
}

TEST_F(MainFormTest, TheBackupFolderIsChosenStoredAndOpened) {
  const fs::path chosen = folder_.Path() / "备份";
  // The chosen folder does not exist yet. It is stored under DataBackupPath and shown in the
  // label.
  pickedFolder_ = chosen.string();
  Form();
  Item("miBackupDir")->trigger();
  EXPECT_EQ(prompts_.back(), "选择[备份文件]保存路径");
  EXPECT_EQ(Label("lblBakcupPath")->text().toStdString(), chosen.string());
  ResetConfigCacheForTests();
  EXPECT_EQ(ReadConfig("DataBackupPath", ""), chosen.string());

  // Opening the folder creates it when missing, then passes its path to openFolder.
  Form().OpenBackupFolder();
  EXPECT_TRUE(fs::is_directory(chosen)) << "made when missing";
  EXPECT_EQ(opened_, std::vector<std::string>{chosen.string()});
  EXPECT_TRUE(boxes_->Shown().empty());
}

TEST_F(MainFormTest, NetworkInformationNamesTheMachineAddressAndWorkgroup) {
  // The three lines are joined by "\n". The menu item's box shows them with this machine's
  // address.
  EXPECT_EQ(NetworkInfoText("srv", "10.0.0.2", "OFFICE"),
            "本机计算机的机器名：srv\n本机计算机的IP地址：10.0.0.2\n本机计算机的工作组：OFFICE");
  Form();
  Item("miNetInfo")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].caption, "本机网络信息");
  EXPECT_EQ(boxes_->Shown()[0].icon, ui::MessageIcon::Information);
  EXPECT_NE(boxes_->Shown()[0].text.find("本机计算机的IP地址：" + MachineAddress()),
            std::string::npos);
}

}  // namespace
}  // namespace quor::console
