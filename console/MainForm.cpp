/*
 * Builds and drives the console's main window: a fixed client area of panels, the online-user
 * grid, the menus and the notification-area icon. Outside services come through a
 * MainFormEnvironment, whose empty members WithDefaults fills with Qt- and system-backed versions.
 * Optional actions are looked up by name in its tools map, so a missing tool only disables its
 * button or item. The constructor runs a numbered sequence, from widgets and menus through
 * configuration, switches and the private engine, to a subscription that refreshes the grid on the
 * UI thread. Settings the operator changes are written to the configuration first and applied only
 * when the write succeeds.
 */
#include "console/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "ServerPublic/MachineAddress.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/ServerVersion.h"
#include "ServerPublic/SqlRoutines.h"
#include "console/BackgroundWait.h"
#include "console/ConsoleIcon.h"
#include "console/ConsoleTranslations.h"
#include "console/DisplayLoss.h"
#include "console/InputBox.h"
#include "console/NetworkInfo.h"
#include "console/PrivateEngine.h"
#include "console/SocketForm.h"
#include "console/SqlSettingDialog.h"
#include "console/WebServices.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceStatus.h"
#include "platform/ui/MessageBoxes.h"

namespace quor::console {
namespace {

namespace fs = std::filesystem;

// Shown when no mobile data base is chosen; it is also ReadConfig's fallback, so a missing key and
// an empty stored value both show it.
constexpr const char* kNoMobileDataBase = "______________";
// Keys and defaults for the query tool and its terminal; a value containing a slash is taken as a
// path, anything else is looked up by FindProgram.
constexpr const char* kQueryToolKey = "SQLQueryTool";
constexpr const char* kQueryToolDefault = "sqlcmd";
constexpr const char* kQueryTerminalKey = "SQLQueryTerminal";
constexpr const char* kQueryTerminalDefault = "x-terminal-emulator";
constexpr const char* kWebRestarting = "正在重启WEB服务，请稍候……";
constexpr const char* kWebStopping = "正在停止WEB服务，请稍候……";
// The grid never has fewer rows than this, so a short session list still leaves empty rows below
// it.
constexpr int kMinimumGridRows = 9;
constexpr int kTrayTipLength = 63;
// Values written at every start by ApplyMachineSettings; a failed write is logged, never shown to
// the operator.
constexpr const char* kMsSqlSettingsKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\MSSQLServer\\MSSQLServer";
constexpr const char* kMsSqlServiceKeys[] = {
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\MSSQLSERVER"};

QString FormText(const std::string& text) {
  return QString::fromStdString(text);
}

void ConsoleLog(const std::string& line) {
  std::fprintf(stderr, "console: %s\n", line.c_str());
}

// Only the first sentence differs: with clients connected it warns they will stop working; the
// product title is spliced into the closing question.
std::string ExitQuestion(bool clientsConnected) {
  return std::string(clientsConnected ? "你当有还有客户端联机，强制退出会使客户端不能工作。"
                                      : "退出服务端后，客户端将不能正确连接。") +
         "\r确定要退出" + ProductTitle() + "吗？";
}

// A label that runs its command when clicked, as the window's address, count
// and backup labels do.
class ClickableLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Unset, a click does nothing beyond QLabel's own handling.
  std::function<void()> onClick;

 protected:
  // Only a left-button release runs the command; the base handler runs afterwards in every case.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onClick) onClick();
    QLabel::mouseReleaseEvent(event);
  }
};

// A panel whose double click runs its command; the mobile panel uses it to run the pnlMobile tool.
class DoubleClickPanel : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (onDoubleClick) onDoubleClick();
    QWidget::mouseDoubleClickEvent(event);
  }
};

// Fills each empty member of the environment with a real implementation and leaves every member
// the caller set untouched; sessions defaults to the process-wide OnlineSessions list.
MainFormEnvironment WithDefaults(MainFormEnvironment env) {
  if (!env.sessions) env.sessions = &OnlineSessions();
  if (!env.serviceStatus) env.serviceStatus = service::ServiceStatus;
  if (!env.inputText) {
    env.inputText = [](const std::string& caption, const std::string& prompt,
                       const std::string& text) -> std::optional<std::string> {
      std::string answer = text;
      // Any result other than 1 from InputBox, such as a cancel, becomes nullopt, and callers then
      // leave the setting alone.
      if (InputBox(2, caption, prompt, answer) != 1) return std::nullopt;
      return answer;
    };
  }
  if (!env.pickFolder) {
    env.pickFolder = [](const std::string& title,
                        const std::string& start) -> std::optional<std::string> {
      const QString folder =
          QFileDialog::getExistingDirectory(nullptr, FormText(title), FormText(start));
      // An empty path from the folder dialog means it was cancelled.
      if (folder.isEmpty()) return std::nullopt;
      return folder.toStdString();
    };
  }
  if (!env.openFolder) {
    env.openFolder = [](const std::string& folder) {
      return QDesktopServices::openUrl(QUrl::fromLocalFile(FormText(folder)));
    };
  }
  if (!env.startProgram) {
    env.startProgram = [](const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder) {
      QStringList list;
      for (const std::string& argument : arguments) list << FormText(argument);
      // Started detached: the program is not a child the console tracks, and it keeps running
      // after the console ends.
      return QProcess::startDetached(FormText(program), list, FormText(folder));
    };
  }
  if (!env.runModal)
    env.runModal = [](QWidget& window) {
      auto* dialog = qobject_cast<QDialog*>(&window);
      return dialog ? dialog->exec() : 0;
    };
  if (!env.controlService) env.controlService = ControlSystemService;
  if (!env.quit) env.quit = [] { QCoreApplication::quit(); };
  if (!env.trayAvailable)
    env.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  return env;
}

}  // namespace

std::string VersionLabelText() {
  return std::string("版本号：") + kServerVersion;
}

std::string NetworkInfoText(const std::string& computerName, const std::string& address,
                            const std::string& workgroup) {
  return "本机计算机的机器名：" + computerName + "\n本机计算机的IP地址：" + address +
         "\n本机计算机的工作组：" + workgroup;
}

TfrmMainForm::TfrmMainForm(MainFormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), env_(WithDefaults(std::move(environment))) {
  setObjectName("frmMainForm");
  // The console lives in the notification area: closing its windows, the
  // last visible one included, never ends the server.
  QApplication::setQuitOnLastWindowClosed(false);
  // Installed before any message box can appear, so Qt's standard buttons read in Chinese; a
  // missing catalogue only logs, and the window is still built.
  LoadQtChineseTranslations();
  // Called from the constructor, which is on the UI thread; a second construction finds the watch
  // already installed.
  KeepServingWhenTheDisplayGoesAway();
  // An icon file beside the program wins; otherwise the one built in.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(ConsoleIcon());
  // The window takes the application icon only after it has been settled, whichever of the two it
  // is.
  setWindowIcon(QApplication::windowIcon());
  // Widgets and menus come first: every later step reaches buttons, actions and labels through
  // these members or by object name, and findChild would return null before them.
  BuildWidgets();
  BuildMenus();
  // 1. The stop button waits for a start.
  findChild<QToolButton*>("sbStopSQL")->setEnabled(false);
  // 2.
  QApplication::setApplicationDisplayName(QString());
  // One title for the application, the window and the title panel, all from ProductTitle.
  QApplication::setApplicationName(FormText(ProductTitle()));
  setWindowTitle(FormText(ProductTitle()));
  labelTitle_->setText(FormText(ProductTitle()));
  // 3. What every remote data module created from now on uses.
  SetCommandTimeoutSeconds(ReadConfigInt(configkey::kTimeout, "", configkey::kTimeoutFallback));
  // 4.
  labelLocal_->setText(FormText(MachineAddress()));
  // Set once here; clicking the address label shows the fuller network details.
  lblVersion_->setText(FormText(VersionLabelText()));
  // 5.
  BuildTray();
  // 7 and 8. Nothing here needs elevating: a settings file that cannot be
  // written is logged and the window's creation goes on.
  ApplyMachineSettings();
  // 9.
  UpdateServiceItem();
  // 10. The scheduled shutdown arms itself when it exists.
  if (IsTrue(ReadConfig(configkey::kAutoShutDown, "False"))) {
    // Every optional step is a named tool: absent from tools, it is skipped without a message.
    if (const auto arm = env_.tools.find("armAutoShutDown"); arm != env_.tools.end()) arm->second();
  }
  // 11.
  ReadSwitches();
  // 12. The client upgrade folder is refreshed by web publishing when it exists.
  if (UseClientAutoUpdate()) {
    if (const auto refresh = env_.tools.find("refreshAutoUpdate"); refresh != env_.tools.end()) {
      refresh->second();
    }
  }
  // 13.
  const bool engineInstalled = PrivateEngineInstalled();
  // The start, stop and auto-start panel appears only where the private engine is installed.
  pnlMsde_->setVisible(engineInstalled);
  // 14.
  if (MsdeSwitch()) {
    // The menu bar is both hidden and disabled; the mobile and bottom panels go too, leaving the
    // engine controls and the grid.
    menuBar()->hide();
    menuBar()->setEnabled(false);
    pnlMobile_->setVisible(false);
    pnlBottom_->setVisible(false);
    // Without the menu the icon's menu is the way out; where there is no
    // icon, a right click on the window offers it.
    if (!trayIcon_) {
      setContextMenuPolicy(Qt::CustomContextMenu);
      connect(this, &QWidget::customContextMenuRequested, this,
              [this](const QPoint& at) { trayMenu_->popup(mapToGlobal(at)); });
    }
  }
  // 15.
  if (MsdeSwitch() || (engineInstalled && !SqlServerInstalled())) {
    // The saved choice defaults to on; it is read only on this path, and autoStartLoaded_ records
    // that it was.
    const bool autoStart = IsTrue(ReadConfig(configkey::kAutoStartMiniSql, "True"));
    cbxAutoStartSQL_->setChecked(autoStart);
    autoStartLoaded_ = true;
    // Engine mode follows the check box before the start tool runs; without a start tool the
    // engine stays unstarted while the mode is still set.
    SetPrivateEngineMode(autoStart);
    if (autoStart) {
      if (const auto start = env_.tools.find("sbStartSQL"); start != env_.tools.end())
        start->second();
    }
    UpdateEngineButtons();
  }
  // 16.
  lblBackupPath_->setText(FormText(BackupFolder("Backup")));
  // Reads the mobile data base from configuration; the same call refreshes the label after each
  // selection.
  ShowMobileDataBase();

  // Whatever thread the session list calls this from, the refresh is queued to this window's
  // thread, the only one that touches the grid.
  subscription_ = env_.sessions->Subscribe([this] {
    QMetaObject::invokeMethod(
        this, [this] { RefreshOnlineGrid(); }, Qt::QueuedConnection);
  });
  // Fills the grid now rather than waiting for the first change.
  RefreshOnlineGrid();
}

TfrmMainForm::~TfrmMainForm() {
  // Cleared before anything else in the destructor, while the grid still exists.
  subscription_ = {};
  // A private engine in use is stopped through the same tool as the stop button; without that tool
  // nothing is stopped here.
  if (PrivateEngineMode()) {
    if (const auto stop = env_.tools.find("sbStopSQL"); stop != env_.tools.end()) stop->second();
  }
  // Only a check box that showed the setting is written back: on a machine
  // without the private engine it was never loaded, and writing it would turn
  // the engine's automatic start off for the day it is installed.
  if (autoStartLoaded_) {
    try {
      WriteConfig(configkey::kAutoStartMiniSql, ConfigBool(cbxAutoStartSQL_->isChecked()));
    } catch (const std::exception& error) {
      ConsoleLog(std::string("AutoStartMiniSQL not saved: ") + error.what());
    }
  }
  if (trayIcon_) trayIcon_->hide();
}

// Exactly one of start and stop can be enabled, chosen by engine mode, and a button without its
// tool stays disabled; e.g. mode on with only a start tool leaves both disabled.
void TfrmMainForm::UpdateEngineButtons() {
  const bool on = PrivateEngineMode();
  if (auto* start = findChild<QToolButton*>("sbStartSQL"))
    start->setEnabled(!on && env_.tools.count("sbStartSQL") > 0);
  if (auto* stop = findChild<QToolButton*>("sbStopSQL"))
    stop->setEnabled(on && env_.tools.count("sbStopSQL") > 0);
}

void TfrmMainForm::ShowMobileDataBase() {
  // An empty stored value is shown as the placeholder too.
  const std::string chosen = ReadConfig(configkey::kMobileDataBase, kNoMobileDataBase);
  edtMobileDB_->setText(FormText(chosen.empty() ? kNoMobileDataBase : chosen));
}

// The connections item depends on the socket form, so the service item is recomputed whenever the
// form is set or replaced.
void TfrmMainForm::SetSocketForm(TSocketForm* socketForm) {
  env_.socketForm = socketForm;
  UpdateServiceItem();
}

void TfrmMainForm::BuildWidgets() {
  // The first installed family wins; the CJK families keep the Chinese labels readable where the
  // first is missing.
  setFont(QFont(QStringList{"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"}, 9));
  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* titlePanel = new QWidget(central);
  titlePanel->setObjectName("pnlTitle");
  titlePanel->setFixedHeight(32);
  titlePanel->setAutoFillBackground(true);
  titlePanel->setStyleSheet("background: white;");
  labelTitle_ = new QLabel(titlePanel);
  labelTitle_->setObjectName("LabelTitle");
  labelTitle_->setStyleSheet("color: blue; font-weight: bold; font-size: 20px;");
  auto* titleRow = new QHBoxLayout(titlePanel);
  titleRow->setContentsMargins(8, 0, 8, 0);
  titleRow->addWidget(labelTitle_);
  layout->addWidget(titlePanel);

  auto* mobile = new DoubleClickPanel(central);
  mobile->onDoubleClick = [this] {
    if (const auto build = env_.tools.find("pnlMobile"); build != env_.tools.end()) build->second();
  };
  pnlMobile_ = mobile;
  pnlMobile_->setObjectName("pnlMobile");
  pnlMobile_->setFixedHeight(26);
  auto* mobileRow = new QHBoxLayout(pnlMobile_);
  mobileRow->setContentsMargins(6, 0, 6, 0);
  mobileRow->addWidget(new QLabel("手机版使用账套：", pnlMobile_));
  auto* selectMobile = new QToolButton(pnlMobile_);
  selectMobile->setObjectName("sbSelMobileDB");
  selectMobile->setAutoRaise(true);
  selectMobile->setText("...");
  mobileRow->addWidget(selectMobile);
  auto* mobileLabel = new ClickableLabel(pnlMobile_);
  edtMobileDB_ = mobileLabel;
  edtMobileDB_->setObjectName("edtMobileDB");
  mobileRow->addWidget(edtMobileDB_, 1);
  // Shared by the button and the label: after the select tool runs, the label is reloaded from
  // configuration to show whatever the tool stored.
  const auto selectMobileDb = [this] {
    if (const auto select = env_.tools.find("sbSelMobileDB"); select != env_.tools.end()) {
      select->second();
      ShowMobileDataBase();
    }
  };
  selectMobile->setEnabled(env_.tools.count("sbSelMobileDB") > 0);
  connect(selectMobile, &QToolButton::clicked, this, selectMobileDb);
  mobileLabel->onClick = selectMobileDb;
  layout->addWidget(pnlMobile_);

  pnlMsde_ = new QWidget(central);
  pnlMsde_->setObjectName("pnlMsde");
  pnlMsde_->setFixedHeight(27);
  auto* msdeRow = new QHBoxLayout(pnlMsde_);
  msdeRow->setContentsMargins(6, 0, 6, 0);
  for (const char* name : {"sbStartSQL", "sbStopSQL"}) {
    auto* button = new QToolButton(pnlMsde_);
    button->setObjectName(name);
    // Compared as a std::string because the loop variable is a char pointer.
    button->setText(name == std::string("sbStartSQL") ? "启动" : "停止");
    button->setToolTip("没有安装SQL时才能使用");
    const auto tool = env_.tools.find(name);
    button->setEnabled(tool != env_.tools.end());
    if (tool != env_.tools.end()) {
      // The tool is copied into the lambda; the buttons are re-enabled after it returns, so a
      // start that did not change the mode leaves start enabled.
      connect(button, &QToolButton::clicked, this, [this, run = tool->second] {
        run();
        UpdateEngineButtons();
      });
    }
    msdeRow->addWidget(button);
  }
  cbxAutoStartSQL_ = new QCheckBox("自动启动集成(MSDE)(只限未安装SQL的电脑)", pnlMsde_);
  cbxAutoStartSQL_->setObjectName("cbxAutoStartSQL");
  msdeRow->addWidget(cbxAutoStartSQL_, 1);
  auto* engineSettings = new QPushButton("数据库配置", pnlMsde_);
  engineSettings->setObjectName("btnSqlSetting");
  connect(engineSettings, &QPushButton::clicked, this, [this] { ShowSqlSettings(); });
  msdeRow->addWidget(engineSettings);
  layout->addWidget(pnlMsde_);

  // Column 0 stays a narrow blank column; a session's five values go into columns 1 to 5.
  grid_ = new QTableWidget(kMinimumGridRows, 6, central);
  grid_->setObjectName("OnlineUserGrid");
  grid_->setHorizontalHeaderLabels({"", "机器名", "机器IP", "用户名", "数据库", "登陆时间"});
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(16);
  grid_->verticalHeader()->setMinimumSectionSize(16);
  grid_->setColumnWidth(0, 12);
  grid_->setColumnWidth(1, 84);
  grid_->setColumnWidth(2, 92);
  grid_->setColumnWidth(3, 64);
  grid_->setColumnWidth(4, 84);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(grid_, 1);

  auto* netPanel = new QWidget(central);
  netPanel->setObjectName("pnlNetInfo");
  netPanel->setFixedHeight(26);
  auto* netRow = new QHBoxLayout(netPanel);
  netRow->setContentsMargins(6, 0, 6, 0);
  netRow->addWidget(new QLabel("本机IP：", netPanel));
  auto* local = new ClickableLabel(netPanel);
  local->onClick = [this] { ShowNetworkInfo(); };
  labelLocal_ = local;
  labelLocal_->setObjectName("LabelLocal");
  netRow->addWidget(labelLocal_, 1);
  netRow->addWidget(new QLabel("连接数：", netPanel));
  auto* count = new ClickableLabel(netPanel);
  count->onClick = [this] {
    if (socketUsersItem_->isEnabled()) ShowSocketForm();
  };
  lblGridCount_ = count;
  lblGridCount_->setObjectName("lblGridCount");
  netRow->addWidget(lblGridCount_);
  layout->addWidget(netPanel);

  pnlBottom_ = new QWidget(central);
  pnlBottom_->setObjectName("pnlBottom");
  pnlBottom_->setFixedHeight(20);
  auto* bottomRow = new QHBoxLayout(pnlBottom_);
  bottomRow->setContentsMargins(6, 0, 6, 0);
  lblVersion_ = new QLabel(pnlBottom_);
  lblVersion_->setObjectName("lblVersion");
  bottomRow->addWidget(lblVersion_);
  layout->addWidget(pnlBottom_);

  auto* backupPanel = new QWidget(central);
  backupPanel->setObjectName("pnlBackupDir");
  backupPanel->setFixedHeight(26);
  auto* backupRow = new QHBoxLayout(backupPanel);
  backupRow->setContentsMargins(6, 0, 6, 0);
  backupRow->addWidget(new QLabel("备份路径：", backupPanel));
  auto* setBackup = new QToolButton(backupPanel);
  setBackup->setObjectName("sbSetBackupDir");
  setBackup->setText("...");
  connect(setBackup, &QToolButton::clicked, this, [this] { ChooseBackupFolder(); });
  backupRow->addWidget(setBackup);
  auto* backupLabel = new ClickableLabel(backupPanel);
  backupLabel->onClick = [this] { OpenBackupFolder(); };
  lblBackupPath_ = backupLabel;
  lblBackupPath_->setObjectName("lblBakcupPath");
  backupRow->addWidget(lblBackupPath_, 1);
  layout->addWidget(backupPanel);

  // The client area is fixed; the window is as tall as the menu, when it has
  // one, needs above it.
  central->setFixedSize(444, 350);
  setCentralWidget(central);
  // The fixed-size constraint makes the window follow the central widget plus the menu bar, so the
  // operator cannot resize it.
  QMainWindow::layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmMainForm::BuildTray() {
  // Without a notification area trayIcon_ stays null, and closeEvent then minimises the window
  // instead of hiding it.
  if (!env_.trayAvailable()) {
    ConsoleLog("no notification area on this desktop; the window stays reachable from the program");
    return;
  }
  trayIcon_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  trayIcon_->setObjectName("TrayIcon");
  trayIcon_->setToolTip(windowTitle().left(kTrayTipLength));
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only double-click and context activations are handled; a single click does nothing.
            if (reason == QSystemTrayIcon::DoubleClick) TrayDoubleClicked();
            if (reason == QSystemTrayIcon::Context) TrayContextRequested();
          });
  trayIcon_->show();
}

void TfrmMainForm::ApplyMachineSettings() {
  // Any exception from the settings store stops the remaining writes and is only logged; the
  // constructor goes on.
  try {
    registry::Registry store;
    store.WriteInteger(kMsSqlSettingsKey, "LoginMode", 0);
    store.WriteInteger(kMsSqlSettingsKey, "AuditLevel", 0);
    for (const char* key : kMsSqlServiceKeys) store.WriteInteger(key, "Start", 2);
  } catch (const std::exception& error) {
    ConsoleLog(std::string("SQL Server machine settings not written: ") + error.what());
  }
}

int TfrmMainForm::ServiceStatusNow() const {
  return env_.serviceStatus(ServiceName());
}

void TfrmMainForm::UpdateServiceItem() {
  const int status = ServiceStatusNow();
  // A negative status is read as no service registered, so the item offers registration; any other
  // value offers removal.
  serviceItem_->setText(status < 0 ? " 注册自启动服务" : " 删除已注册服务");
  // The connections view needs a socket form and is disabled whenever the status is 1.
  socketUsersItem_->setEnabled(status != 1 && env_.socketForm != nullptr);
}

// Makes the action a check box stored under key: each toggle writes the key, and set is called
// with the new value only after a successful write; the key is also kept on the action as a
// property.
void TfrmMainForm::BindSwitch(QAction* action, const char* key, std::function<void(bool)> set) {
  action->setCheckable(true);
  action->setProperty("configKey", key);
  const std::string keyName = key;
  connect(action, &QAction::triggered, this, [this, action, keyName, set](bool on) {
    if (keyName == configkey::kUseClientAutoUpdate) {
      // Either way the upgrade folder is refreshed and published again before
      // the key is written; a failure leaves the switch off.
      if (!env_.publishAutoUpdate || !env_.publishAutoUpdate()) {
        ui::ActiveMessageBoxes()->Show("配置IIS服务器虚拟目录失败，不能使用自动升级功能！", "提示",
                                       ui::MessageIcon::None);
        // With on forced to false, the key is then written as false even though the operator was
        // turning the switch on.
        action->setChecked(false);
        on = false;
      }
    }
    try {
      WriteConfig(keyName, ConfigBool(on));
    } catch (const std::exception& error) {
      // The switch stays as it was, so the file and the server agree.
      action->setChecked(!on);
      ui::ActiveMessageBoxes()->Show(std::string("设置没有保存: ") + error.what(), "错误",
                                     ui::MessageIcon::Error);
      return;
    }
    set(on);
    // The synchro timer tool runs after set, so it sees the new switch value.
    if (keyName == configkey::kUseClientAutoSynchro) {
      if (const auto timer = env_.tools.find("synchroTimer"); timer != env_.tools.end()) {
        timer->second();
      }
    }
  });
}

void TfrmMainForm::BindTool(QAction* action) {
  // The tool is found by the action's object name, so an action and its tool must share a name.
  const auto tool = env_.tools.find(action->objectName().toStdString());
  if (tool == env_.tools.end()) {
    action->setEnabled(false);
    action->setStatusTip("not available in this build");
    return;
  }
  connect(action, &QAction::triggered, this, tool->second);
}

void TfrmMainForm::ReadSwitches() {
  struct Switch {
    const char* item;
    bool on;
  };
  // The switches are loaded before the actions are checked; setChecked does not emit triggered, so
  // nothing is written back here.
  LoadConsoleSwitches();
  for (const Switch& item : {Switch{"miUserLoginIdentic", UserLoginIdentic()},
                             Switch{"miUseMobileDataBase", UseMobileDataBase()},
                             Switch{"miUsePhoneToDataBase", UsePhoneToDataBase()},
                             Switch{"miUseClientAutoUpdate", UseClientAutoUpdate()},
                             Switch{"miUseClientAutoSynchro", UseClientAutoSynchro()}}) {
    // Each name must match an action created in BuildMenus.
    findChild<QAction*>(item.item)->setChecked(item.on);
  }
}

void TfrmMainForm::RefreshOnlineGrid() {
  // Works on a copy of the list; sessions added or removed meanwhile show on the next queued
  // refresh.
  const std::vector<OnlineSession> sessions = env_.sessions->Snapshot();
  // clearContents deletes the old items but keeps the headers; the row count then follows the
  // list, e.g. 12 sessions give 12 rows and 3 give 9.
  grid_->clearContents();
  grid_->setRowCount(std::max<int>(kMinimumGridRows, static_cast<int>(sessions.size())));
  int row = 0;
  for (const OnlineSession& session : sessions) {
    const std::string cells[] = {session.computerName, session.computerAddr, session.loginUserName,
                                 session.dataBase, ActiveTimeText(session)};
    for (int column = 0; column < 5; ++column) {
      grid_->setItem(row, column + 1, new QTableWidgetItem(FormText(cells[column])));
    }
    ++row;
  }
  // Shows the number of sessions, not the row count.
  lblGridCount_->setText(QString::number(sessions.size()));
}

void TfrmMainForm::ExitProgram() {
  // Without a socket form the program quits at once, with no question asked.
  if (env_.socketForm) {
    const bool clients = env_.socketForm->ConnectionCount() > 0;
    if (ui::ActiveMessageBoxes()->Ask(ExitQuestion(clients), "提示", ui::MessageButtons::OkCancel,
                                      ui::MessageIcon::Warning) != ui::MessageAnswer::Ok) {
      return;
    }
  }
  env_.quit();
}

void TfrmMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show is centred; centred_ is never cleared.
  if (centred_) return;
  centred_ = true;
  // Centred on its screen the first time it is shown; where the operator
  // moves it afterwards, it stays.
  if (QScreen* where = screen()) {
    adjustSize();
    const QRect area = where->availableGeometry();
    // Subtracting the frame's centre offset centres the window with its frame, not just its client
    // area, on the available area.
    move(area.center() - (frameGeometry().center() - pos()));
  }
}

void TfrmMainForm::closeEvent(QCloseEvent* event) {
  // The close is always refused: the window is hidden or minimised, and the program goes on
  // running.
  event->ignore();
  // Hidden without an icon to bring it back, the window would be lost.
  if (trayIcon_) {
    hide();
  } else {
    showMinimized();
  }
}

void TfrmMainForm::BringForward() {
  // The minimised flag is cleared first, so show also brings back a window closeEvent minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TfrmMainForm::TrayDoubleClicked() {
  BringForward();
}

void TfrmMainForm::TrayContextRequested() {
  // Hidden, the menu pops up at the cursor; visible, the window is raised and the menu is not
  // shown.
  if (isHidden()) {
    trayMenu_->popup(QCursor::pos());
  } else {
    raise();
    activateWindow();
  }
}

void TfrmMainForm::EditConnectTimeout() {
  const std::optional<std::string> text = env_.inputText(
      "输入窗口", "请输入SQLServer连接超时时限（秒）！", std::to_string(CommandTimeoutSeconds()));
  if (!text) return;
  std::size_t used = 0;
  long long seconds = -1;
  try {
    seconds = std::stoll(*text, &used);
  } catch (const std::exception&) {
    return;
  }
  // Anything but a whole decimal number from 0 to the int maximum is dropped silently: "30"
  // passes, "30s" stops with used 2 of 3, "-5" fails the range.
  if (used != text->size() || seconds < 0 || seconds > 0x7fffffff) return;
  try {
    WriteConfig(configkey::kTimeout, std::to_string(seconds));
  } catch (const std::exception& error) {
    ui::ActiveMessageBoxes()->Show(std::string("设置没有保存: ") + error.what(), "错误",
                                   ui::MessageIcon::Error);
    return;
  }
  // The running timeout changes only after the value is stored, so the file and the running value
  // stay equal.
  SetCommandTimeoutSeconds(static_cast<int>(seconds));
}

void TfrmMainForm::ToggleServiceRegistration() {
  // Decided from the status before acting: a negative status installs, any other removes.
  const bool install = ServiceStatusNow() < 0;
  try {
    if (install) {
      env_.installService();
      ui::ActiveMessageBoxes()->Show("已成功注册NT服务，系统启动时会自动运行网络服务器。", "提示",
                                     ui::MessageIcon::Information);
    } else {
      env_.removeService();
      ui::ActiveMessageBoxes()->Show("已成功删除已注册的NT服务，必需重新启动计算机才能生效。",
                                     "提示", ui::MessageIcon::Information);
    }
  } catch (const std::exception& error) {
    // What systemd answered, instead of a success that did not happen.
    ui::ActiveMessageBoxes()->Show(
        std::string(install ? "注册NT服务失败: " : "删除NT服务失败: ") + error.what(), "错误",
        ui::MessageIcon::Error);
  }
  // Re-read after either outcome, so the item's text matches what is registered now.
  UpdateServiceItem();
}

void TfrmMainForm::ChooseBackupFolder() {
  const std::optional<std::string> folder =
      env_.pickFolder("选择[备份文件]保存路径", lblBackupPath_->text().toStdString());
  if (!folder) return;
  try {
    WriteConfig(configkey::kDataBackupPath, *folder);
  } catch (const std::exception& error) {
    ui::ActiveMessageBoxes()->Show(std::string("设置没有保存: ") + error.what(), "错误",
                                   ui::MessageIcon::Error);
    return;
  }
  // The label changes only after the path was stored.
  lblBackupPath_->setText(FormText(*folder));
}

void TfrmMainForm::OpenBackupFolder() {
  const std::string folder = lblBackupPath_->text().toStdString();
  std::error_code error;
  // Created first so a path never made still opens; a creation error shows the same message as a
  // failed open.
  fs::create_directories(folder, error);
  if (error || !env_.openFolder(folder)) {
    ui::ActiveMessageBoxes()->Show("打开备份目录出错，网络版请在服务器上执行该操作。", "错误",
                                   ui::MessageIcon::Error);
  }
}

void TfrmMainForm::ShowNetworkInfo() {
  ui::ActiveMessageBoxes()->Show(NetworkInfoText(ComputerName(), MachineAddress(), Workgroup()),
                                 "本机网络信息", ui::MessageIcon::Information);
}

namespace {

// "重启WWW服务成功！", or the units that did not get there instead of a success
// that did not happen.
void ReportWebServices(const std::string& what, const std::vector<std::string>& failed) {
  if (failed.empty()) {
    ui::ActiveMessageBoxes()->Show(what + "WWW服务成功！", "提示", ui::MessageIcon::None);
    return;
  }
  std::string units;
  // Joins the failed unit names with commas, e.g. a and b give "a, b".
  for (const std::string& unit : failed) units += (units.empty() ? "" : ", ") + unit;
  ui::ActiveMessageBoxes()->Show(what + "WWW服务失败：" + units, "提示", ui::MessageIcon::Warning);
}

}  // namespace

void TfrmMainForm::RestartWebServices() {
  const std::vector<std::string> units = WebServiceUnits();
  std::vector<std::string> failed;
  // systemctl waits for each unit; the window goes on meanwhile.
  WaitOffUiThread(kWebRestarting, [this, &units, &failed] {
    // All units are stopped in list order, then started in reverse; a unit whose stop and start
    // both fail is listed once.
    for (const std::string& unit : units) {
      if (!env_.controlService(unit, false)) failed.push_back(unit);
    }
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
      if (!env_.controlService(*unit, true) &&
          std::find(failed.begin(), failed.end(), *unit) == failed.end()) {
        failed.push_back(*unit);
      }
    }
  });
  ReportWebServices("重启", failed);
}

void TfrmMainForm::StopWebServices() {
  const std::vector<std::string> units = WebServiceUnits();
  std::vector<std::string> failed;
  // Only stops, in list order; nothing is started again.
  WaitOffUiThread(kWebStopping, [this, &units, &failed] {
    for (const std::string& unit : units) {
      if (!env_.controlService(unit, false)) failed.push_back(unit);
    }
  });
  ReportWebServices("停止", failed);
}

namespace {

// A program by name on PATH or in the SQL Server tools' own folders, or by
// its path; empty when there is none.
std::string FindProgram(const std::string& name) {
  // A name with a slash is a path, used only when it is a regular file this process may execute.
  if (name.find('/') != std::string::npos) {
    std::error_code error;
    return fs::is_regular_file(name, error) && ::access(name.c_str(), X_OK) == 0 ? name : "";
  }
  QString found = QStandardPaths::findExecutable(FormText(name));
  if (found.isEmpty()) {
    // The tools' own folders are searched only after PATH found nothing.
    found = QStandardPaths::findExecutable(FormText(name),
                                           {"/opt/mssql-tools18/bin", "/opt/mssql-tools/bin"});
  }
  return found.toStdString();
}

// The configured server as the query tool names it: this machine is
// "localhost", and the private engine is reached by its port.
std::string QueryToolServer(const std::string& configured) {
  // In private engine mode the configured server is ignored and the engine's port is used, e.g.
  // port 14330 gives "localhost,14330".
  if (PrivateEngineMode())
    return "localhost," + std::to_string(ReadPrivateEngineSettings().tcpPort);
  // An instance name after a backslash is kept: "(local)\INST" becomes "localhost\INST"; the host
  // comparison ignores case.
  const std::size_t slash = configured.find('\\');
  std::string host = configured.substr(0, slash);
  const QString lower = FormText(host).toLower();
  if (host.empty() || lower == "(local)" || lower == "." || lower == "127.0.0.1")
    host = "localhost";
  return slash == std::string::npos ? host : host + configured.substr(slash);
}

}  // namespace

void TfrmMainForm::StartQueryTool() {
  const std::string configuredTerminal = ReadConfig(kQueryTerminalKey, kQueryTerminalDefault);
  std::string terminal = FindProgram(configuredTerminal);
  // A configured terminal that is not found is reported; only the default falls back to xterm
  // first.
  if (terminal.empty() && configuredTerminal == kQueryTerminalDefault)
    terminal = FindProgram("xterm");
  if (terminal.empty()) {
    ui::ActiveMessageBoxes()->Show(
        "没有安装终端程序（" + configuredTerminal +
            "），不能打开SQL查询分析器。请安装一个终端程序，例如 xterm。",
        "提示", ui::MessageIcon::Warning);
    return;
  }
  const std::string configuredTool = ReadConfig(kQueryToolKey, kQueryToolDefault);
  const std::string tool = FindProgram(configuredTool);
  if (tool.empty()) {
    ui::ActiveMessageBoxes()->Show(
        "启动SQL查询分析器失败，您可以从开始菜单中手工启动！\r\n没有找到 " + configuredTool +
            "（SQLQueryTool）。",
        "提示", ui::MessageIcon::None);
    return;
  }
  // The login the server itself uses; sqlcmd asks for the password in the
  // terminal, so it never shows in the process list.
  const SqlLogin login = ConfiguredLogin("(LOCAL)", true);
  // The terminal is told with -e to run the tool; e.g. integrated security gives terminal -e tool
  // -S localhost -E.
  std::vector<std::string> arguments = {"-e", tool, "-S", QueryToolServer(login.server)};
  if (login.integratedSecurity) {
    arguments.push_back("-E");
  } else {
    arguments.insert(arguments.end(), {"-U", login.user});
  }
  // Starts in the SQLTool folder beside the program when it exists, otherwise in the program
  // folder.
  fs::path folder = fs::path(ProgramFolder()) / "SQLTool";
  std::error_code error;
  if (!fs::is_directory(folder, error)) folder = ProgramFolder();
  // startProgram reports only whether the terminal started, not whether the tool later connected.
  if (!env_.startProgram(terminal, arguments, folder.string())) {
    ui::ActiveMessageBoxes()->Show("启动SQL查询分析器失败，您可以从开始菜单中手工启动！", "提示",
                                   ui::MessageIcon::None);
  }
}

void TfrmMainForm::ShowSocketForm() {
  // Checked again here because both the count label and the menu item call this; a disabled item
  // means no view is shown.
  if (!env_.socketForm || !socketUsersItem_->isEnabled()) return;
  env_.runModal(*env_.socketForm);
}

void TfrmMainForm::ShowSqlSettings() {
  // The dialog lives on the stack for the modal run and is destroyed when this returns.
  TfrmSQLSetting dialog({}, this);
  env_.runModal(dialog);
}

}  // namespace quor::console
