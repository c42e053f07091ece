// Pictures of the console for the README: the main window with a few clients
// and phones logged in (with the engine panel of a machine where the private
// engine is installed), the socket transport window with live loopback
// connections, and the engine's log viewer. Run by
// scripts/console-screenshots.sh under Xvfb, so the windows are real X
// windows drawn with the installed CJK font. Xvfb has no window manager and
// so no title bars: each picture gets one drawn from the window's own
// icon and caption, to show the icon the program carries.
//
//   console_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/Edition.h"
#include "ServerPublic/OnlineSessionTable.h"
#include "ServerPublic/ServerGlobals.h"
#include "console/EngineLogDialog.h"
#include "console/EngineTools.h"
#include "console/MainForm.h"
#include "console/SocketForm.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/files/TempFolder.h"
#include "tests/transport/TestBed.h"
#include "transport/QtConnectionObserver.h"
#include "transport/SocketPortList.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;

QPixmap Grab(QWidget& window) {
  window.show();
  console::testing::ProcessEventsUntil([&] { return window.isVisible(); });
  QCoreApplication::processEvents();
  return window.grab();
}

bool Write(const QPixmap& picture, const fs::path& file) {
  const bool saved = picture.save(QString::fromStdString(file.string()), "PNG");
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", file.c_str());
  return saved;
}

// The window under a title bar made of its own icon and caption.
bool SaveWithTitleBar(QWidget& window, const fs::path& file) {
  const QPixmap body = Grab(window);
  constexpr int kBar = 26;
  QPixmap picture(body.width(), body.height() + kBar);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  QLinearGradient shade(0, 0, 0, kBar);
  shade.setColorAt(0, QColor(0x3a, 0x6e, 0xa5));
  shade.setColorAt(1, QColor(0x24, 0x4f, 0x80));
  painter.fillRect(0, 0, body.width(), kBar, shade);
  painter.drawPixmap(5, 5, window.windowIcon().pixmap(16, 16));
  painter.setPen(Qt::white);
  painter.setFont(window.font());
  painter.drawText(QRect(27, 0, body.width() - 32, kBar), Qt::AlignVCenter | Qt::AlignLeft,
                   window.windowTitle());
  painter.drawPixmap(0, kBar, body);
  painter.end();
  return Write(picture, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path output = fs::absolute(argv[1]);
  QApplication app(argc, argv);
  testing::TempFolder folder;
  ::setenv("QUOR_REGISTRY_FILE", (folder.Path() / "registry.reg").c_str(), 1);
  // The private engine counts as installed (its panel shows), without starting.
  const fs::path engineFolder = folder.Path() / "engine";
  fs::create_directories(engineFolder / "log");
  std::ofstream(engineFolder / "log/errorlog")
      << "2026-12-13 09:00:00.11 Server      SQL Server starting as instance VTSQLSERVER.\n"
      << "2026-12-13 09:00:00.12 Server      Server process ID is 4242.\n"
      << "2026-12-13 09:00:01.40 spid27s     Server is listening on [ 0.0.0.0 <ipv4> 49157].\n"
      << "2026-12-13 09:00:02.05 spid27s     SQL Server is now ready for client connections.\n";
  std::ofstream(folder.Path() / "QuorServerBZ.dat")
      << "[ServerConfig]\r\nMobileDataBase=BZ_门店总账\r\nUserLoginIdentic=True\r\n"
      << "DataBackupPath=/var/backups/quor\r\nPrivateEngineCommand=/bin/true\r\n"
      << "PrivateEnginePath=" << engineFolder.string() << "\r\nAutoStartMiniSQL=False\r\n";
  SetConfigFilePath(folder.Path() / "QuorServerBZ.dat");

  const std::optional<Edition> edition = FindEdition("QuorServerBZ.");
  StartupValues values;
  values.vocation = values.startupVocation = edition->vocation;
  values.caption = edition->caption;
  values.productTitle = "瓦拓" + edition->caption;
  values.serviceName = "NT_QuorServerBZ";
  values.programFolder = folder.Path().string() + "/";
  SetStartup(values);

  // Two ports with three desktop clients between them.
  transport::testing::TestBed bed;
  const int first = console::testing::FreeLowPort();
  const int second = console::testing::FreeLowPort();
  for (int port : {first, second}) {
    transport::PortSettings settings;
    settings.port = port;
    transport::SavePortSettings(settings, bed.Store());
  }
  auto rows = std::make_shared<transport::QtConnectionObserver>(QCoreApplication::instance());
  auto context = bed.MakeContext();
  context->observer = rows;
  transport::SocketPortList ports(context, bed.Store());
  console::TSocketForm socketForm(ports, *rows);
  socketForm.Initialise(false);
  std::vector<std::unique_ptr<console::testing::RawClient>> clients;
  for (int port : {first, first, second}) {
    clients.push_back(
        std::make_unique<console::testing::RawClient>(static_cast<std::uint16_t>(port)));
  }
  console::testing::ProcessEventsUntil([&] { return socketForm.ConnectionCount() == 3; });

  OnlineSessionTable table;
  table.RegisterSession("{9C1E}", "BZ_门店总账", "01", "财务室-PC", "192.168.1.21", "王会计",
                        false);
  table.RegisterSession("{4D02}", "BZ_门店总账", "02", "收银台1", "192.168.1.35", "李收银", false);
  table.RegisterSession("Android_13912345678", "BZ_门店总账", "03", "销售-张", "192.168.1.60",
                        "张经理", false);

  console::MainFormEnvironment env;
  env.sessions = &table;
  env.socketForm = &socketForm;
  env.serviceStatus = [](const std::string&) { return -1; };
  env.trayAvailable = [] { return false; };
  console::EngineTools engineTools;
  engineTools.AddTo(env);
  console::TfrmMainForm mainForm(env);
  mainForm.UpdateEngineButtons();
  mainForm.RefreshOnlineGrid();

  fs::create_directories(output);
  bool saved = SaveWithTitleBar(mainForm, output / "console-main.png");
  socketForm.findChild<QTreeWidget*>("ConnectionList")->resizeColumnToContents(3);
  saved = SaveWithTitleBar(socketForm, output / "console-sockets.png") && saved;
  socketForm.hide();
  mainForm.hide();
  // The engine's log viewer reads the private engine's folder while it is in use.
  SetPrivateEngineMode(true);
  {
    console::TfrmMiniSQLLog viewer;
    viewer.resize(640, 220);
    saved = SaveWithTitleBar(viewer, output / "console-engine-log.png") && saved;
    viewer.hide();
  }
  SetPrivateEngineMode(false);
  return saved ? 0 : 1;
}
