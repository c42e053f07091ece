// Pictures of the SMS windows for the README: the settings dialog, the
// received messages, the commands and the permitted phones with their edit
// dialogs, and the new-message pop-up, over a local database filled with a
// few rows. Run by scripts/console-screenshots.sh under Xvfb, so the windows are
// real X windows drawn with the installed CJK font.
//
//   sms_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ServerPublic/ConfigStore.h"
#include "sms/SMSService.h"
#include "sms/ui/SmsWindows.h"
#include "tests/support/files/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::sms::ui;

// Shows the window and runs up to 20 event passes of 20 ms each, so layout and painting finish
// before the grab. It then reports the outcome on stderr and hides the window so the next one is
// captured on its own.
bool Save(QWidget& window, const fs::path& file) {
  window.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // grab() renders the widget into a pixmap, which is then saved as PNG. The return value reports
  // whether the file was written.
  const bool saved = window.grab().save(QString::fromStdString(file.string()), "PNG");
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", file.c_str());
  window.hide();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted, the output folder. Any other count prints the usage and
  // exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // The path is made absolute before QApplication is constructed.
  const fs::path output = fs::absolute(argv[1]);
  QApplication app(argc, argv);
  testing::TempFolder folder;
  // The windows read their settings from this configuration file in the temporary folder.
  // SetConfigFilePath then directs the configuration reader to it.
  std::ofstream(folder.Path() / "QuorServerBZ.dat")
      << "[ServerConfig]\r\nSMS_Port=COM3\r\nSMS_Rate=115200\r\nSMS_DataBase=BZ_门店总账\r\n"
      << "SMS_AutoStart=True\r\nSMS_TelLimit=True\r\nSMS_SendSpeed=2\r\n";
  SetConfigFilePath(folder.Path() / "QuorServerBZ.dat");

  // The service keeps its local database under the temporary folder, and the rows added below are
  // what the list windows show.
  sms::TSMSService service(folder.Path() / "Data" / "MobilePhone.db");
  sms::MessageStore& store = service.Store();
  store.StoreReceived("13912345678", "明天上午十点送货，请安排人接收。", "2024-03-15 10:30:45");
  store.StoreReceived("13800138000", "订单 XS-20240315-007 已付款", "2024-03-15 11:02:13");
  store.StoreReceived("10086", "您本月话费余额为 58.60 元。", "2024-03-16 08:00:00");
  // Each command is added with id 0 and its keyword, query template and remark.
  store.AddCommand({0, "KC",
                    "SELECT W.FullName AS LongName, S.Qty AS TotalValue FROM Ware W "
                    "JOIN Stock S ON S.WareID = W.WareID WHERE W.UserCode = '<?\?\?>'",
                    "库存查询"});
  store.AddCommand({0, "XS",
                    "SELECT '今日销售' AS LongName, SUM(SumTo) AS TotalValue FROM "
                    "SaleBill WHERE BillDate = '<?\?\?>'",
                    "销售额"});
  store.AddPhone({0, "张经理", "13912345678"});
  store.AddPhone({0, "李会计", "13800138000"});

  // The &= keeps capturing after a failure, so every picture is attempted and ok records whether
  // all of them were saved.
  bool ok = true;
  TfrmSetSMSSetup::Hooks hooks;
  // The hooks supply fixed lists of ports and databases to the settings dialog.
  hooks.listPorts = [] { return std::vector<std::string>{"COM1", "COM3", "/dev/ttyUSB0"}; };
  hooks.listDataBases = [] { return std::vector<std::string>{"BZ_门店总账", "BZ_分店"}; };
  TfrmSetSMSSetup setup(service, hooks);
  ok &= Save(setup, output / "sms-settings.png");
  TfrmReceiveNoteList received(store);
  ok &= Save(received, output / "sms-received.png");
  TfrmNoteChangeList commands(store);
  ok &= Save(commands, output / "sms-commands.png");
  // Each edit dialog opens on the first row its list returns.
  TfrmNoteChangeEdit commandEdit(store, store.ListCommands()[0].id);
  ok &= Save(commandEdit, output / "sms-command-edit.png");
  TfrmPhoneLimitList phones(store);
  ok &= Save(phones, output / "sms-phones.png");
  TfrmPhoneLimitEdit phoneEdit(store, store.ListPhones()[0].id);
  ok &= Save(phoneEdit, output / "sms-phone-edit.png");
  TfrmPopupNewNote popup("13912345678", "明天上午十点送货，请安排人接收。", 60000);
  ok &= Save(popup, output / "sms-popup.png");
  // The configuration path is cleared before the temporary folder goes away at the end of main.
  SetConfigFilePath({});
  // The exit code is 1 if any picture could not be written.
  return ok ? 0 : 1;
}
