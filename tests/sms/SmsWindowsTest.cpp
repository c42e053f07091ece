// The SMS windows on the offscreen platform over a real local database file:
// the settings dialog stores its keys and moves the modem (on the modem
// simulator), the list windows show, find, filter, export and delete rows
// after asking, the edit dialogs save with Enter, and a message reported on
// the modem's thread reaches the pop-up on the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "ServerPublic/ConfigStore.h"
#include "platform/ui/ScriptedMessageBoxes.h"
#include "sms/SMSService.h"
#include "sms/ui/SmsConsoleTools.h"
#include "sms/ui/SmsGrid.h"
#include "sms/ui/SmsWindows.h"
#include "tests/sms/ModemTestSupport.h"
#include "tests/sms/PduVectors.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/modem/ModemSimulator.h"

namespace quor::sms::ui {
namespace {

using quor::ui::MessageAnswer;

// Runs the event loop until `done` holds; false when it does not within the bound.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

std::vector<TfrmPopupNewNote*> Popups() {
  std::vector<TfrmPopupNewNote*> popups;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* popup = dynamic_cast<TfrmPopupNewNote*>(widget); popup && popup->isVisible()) {
      popups.push_back(popup);
    }
  }
  return popups;
}

void PressEnter(QWidget* widget) {
  widget->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class SmsWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigCacheForTests();
    SetConfigFilePath(folder_.Path() / "QuorServerBZ.dat");
    boxes_ = std::make_shared<quor::ui::ScriptedMessageBoxes>();
    quor::ui::SetMessageBoxes(boxes_);
    service_ = std::make_unique<TSMSService>(folder_.Path() / "Data" / "MobilePhone.db");
    service_->SetTimings(test::FastTimings());
  }
  void TearDown() override {
    service_.reset();
    quor::ui::SetMessageBoxes(nullptr);
    SetConfigFilePath({});
    ResetConfigCacheForTests();
  }

  MessageStore& Store() { return service_->Store(); }

  quor::testing::TempFolder folder_;
  std::shared_ptr<quor::ui::ScriptedMessageBoxes> boxes_;
  std::unique_ptr<TSMSService> service_;
};

TEST_F(SmsWindowsTest, TheSettingsDialogStoresItsKeysAndMovesTheModemAtOnce) {
  quor::test::ModemSimulator first;
  quor::test::ModemSimulator second;
  WriteConfig("SMS_Port", first.DevicePath());
  WriteConfig("SMS_DataBase", "SmsData");
  service_->Modem().ComPort().SetPort(first.DevicePath());
  ASSERT_TRUE(service_->Modem().OpenModem());
  TfrmSetSMSSetup::Hooks hooks;
  hooks.listPorts = [&] {
    return std::vector<std::string>{"COM1", first.DevicePath(), second.DevicePath()};
  };
  hooks.listDataBases = [] { return std::vector<std::string>{"BZ_门店总账", "SmsData"}; };
  TfrmSetSMSSetup dialog(*service_, hooks);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "设置短信端口");
  auto* port = dialog.findChild<QComboBox*>("cbPort");
  auto* rate = dialog.findChild<QComboBox*>("cbRate");
  auto* database = dialog.findChild<QComboBox*>("cbDataBase");
  auto* prefix = dialog.findChild<QLineEdit*>("edPrefix");
  auto* speed = dialog.findChild<QComboBox*>("cbSendSpeed");
  EXPECT_EQ(port->currentText().toStdString(), first.DevicePath());
  EXPECT_EQ(rate->currentText().toStdString(), "9600");
  EXPECT_EQ(rate->count(), 15);
  EXPECT_EQ(database->currentText().toStdString(), "SmsData");
  EXPECT_EQ(prefix->text().toStdString(), "#");
  EXPECT_EQ(speed->count(), 5);

  port->setCurrentText(QString::fromStdString(second.DevicePath()));
  rate->setCurrentText("115200");
  database->setCurrentText(" BZ_门店总账 ");
  prefix->setText(" * ");
  speed->setCurrentText("3");
  dialog.findChild<QCheckBox*>("chkAutoStart")->setChecked(true);
  dialog.findChild<QCheckBox*>("chkTelLimit")->setChecked(true);
  dialog.findChild<QPushButton*>("btnOK")->click();

  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(ReadConfig("SMS_Port", ""), second.DevicePath());
  EXPECT_EQ(ReadConfig("SMS_Rate", ""), "115200");
  EXPECT_EQ(ReadConfig("SMS_DataBase", ""), "BZ_门店总账");
  EXPECT_EQ(ReadConfig("SMS_EXC_Marker", ""), "*");
  EXPECT_EQ(ReadConfig("SMS_SendSpeed", ""), "3");
  EXPECT_EQ(ReadConfig("SMS_AutoStart", ""), "True");
  EXPECT_EQ(ReadConfig("SMS_TelLimit", ""), "True");
  EXPECT_EQ(service_->Modem().SendAttempts(), 3);
  EXPECT_EQ(service_->Modem().ComPort().DevicePath(), second.DevicePath());
  EXPECT_TRUE(service_->Modem().SendSMS("10086", "hello"));
  EXPECT_EQ(second.SubmittedPdus().size(), 1u);
  EXPECT_TRUE(first.SubmittedPdus().empty());

  // "启动" closes and opens the modem again.
  const std::size_t before = second.Received().size();
  dialog.findChild<QPushButton*>("btnStart")->click();
  EXPECT_TRUE(service_->Modem().Active());
  EXPECT_EQ(second.Received().substr(before, 6), "AT\rAT\r");
}

TEST_F(SmsWindowsTest, TheReceivedListFindsFiltersExportsAndDeletesAfterAsking) {
  Store().StoreReceived("13912345678", "你好", "2024-03-15 10:30:45");
  Store().StoreReceived("10010", "话费余额 12.5 元", "2024-03-15 11:00:00");
  Store().StoreReceived("10086", "hello, \"world\"", "2024-03-16 08:00:00");
  TfrmReceiveNoteList list(Store());
  EXPECT_EQ(list.windowTitle().toStdString(), "接收短信管理");
  TSmsGrid& grid = list.Grid();
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.RowCells(0)[1], "13912345678");
  EXPECT_EQ(grid.RowCells(0)[2], "2024-03-15 10:30:45");
  EXPECT_EQ(grid.RowCells(0)[3], "你好");
  const QAbstractItemModel* model = grid.View()->model();
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString().toStdString(), "手机号码");

  EXPECT_TRUE(grid.Find("余额"));
  EXPECT_EQ((*grid.CurrentRow())[1], "10010");
  EXPECT_FALSE(grid.Find("不存在"));

  grid.SetFilter("HELLO");
  ASSERT_EQ(grid.RowCount(), 1);
  const std::filesystem::path csv = folder_.Path() / "received.csv";
  ASSERT_TRUE(grid.ExportCsv(csv));
  std::ifstream in(csv, std::ios::binary);
  const std::string exported(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(exported,
            "序号,手机号码,接收时间,信息内容\r\n"
            "3,10086,2024-03-16 08:00:00,\"hello, \"\"world\"\"\"\r\n");
  grid.SetFilter("");
  EXPECT_EQ(grid.RowCount(), 3);

  grid.SelectShownRow(0);
  boxes_->QueueAnswer(MessageAnswer::No);
  list.DeleteCurrent();
  EXPECT_EQ(Store().ListReceived().size(), 3u);
  boxes_->QueueAnswer(MessageAnswer::Yes);
  list.DeleteCurrent();
  EXPECT_EQ(grid.RowCount(), 2);
  ASSERT_EQ(Store().ListReceived().size(), 2u);
  EXPECT_EQ(Store().ListReceived()[0].phone, "10010");
  const std::vector<quor::ui::ShownMessage> asked = boxes_->Shown();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].text, "确定要删除当前记录吗？");
  EXPECT_EQ(asked[1].caption, "删除 记录");

  list.ShowCurrentAsPopup();
  ASSERT_EQ(Popups().size(), 1u);
  EXPECT_EQ(Popups()[0]->findChild<QLineEdit*>("edPhone")->text().toStdString(), "10010");
  Popups()[0]->close();

  boxes_->QueueAnswer(MessageAnswer::Yes);
  list.ClearAll();
  EXPECT_EQ(grid.RowCount(), 0);
  EXPECT_TRUE(Store().ListReceived().empty());
  EXPECT_EQ(boxes_->Shown().back().text, "确定要清除所有记录吗？");
}

TEST_F(SmsWindowsTest, CommandsAreAddedEditedAndDeletedThroughTheirWindows) {
  TfrmNoteChangeList list(Store());
  EXPECT_EQ(list.windowTitle().toStdString(), "短信互动");
  list.runEdit = [](QDialog& dialog) {
    auto& edit = dynamic_cast<TfrmNoteChangeEdit&>(dialog);
    EXPECT_EQ(edit.windowTitle().toStdString(), "维护短信交互");
    if (edit.KeywordEdit()->text().isEmpty()) {
      edit.KeywordEdit()->setText("KC");
      edit.SqlEdit()->setPlainText("select LongName, TotalValue from Goods where Code='<?\?\?>'");
      edit.RemarkEdit()->setText("库存");
    } else {
      edit.RemarkEdit()->setText("库存查询");
    }
    // Enter moves from field to field and confirms in the last.
    PressEnter(edit.KeywordEdit());
    EXPECT_EQ(edit.focusWidget(), edit.SqlEdit());
    PressEnter(edit.SqlEdit());
    EXPECT_EQ(edit.focusWidget(), edit.RemarkEdit());
    EXPECT_EQ(edit.SqlEdit()->toPlainText().count('\n'), 0);
    PressEnter(edit.RemarkEdit());
    return edit.result();
  };
  list.Add();
  ASSERT_EQ(Store().ListCommands().size(), 1u);
  EXPECT_EQ(Store().ListCommands()[0].keyword, "KC");
  ASSERT_EQ(list.Grid().RowCount(), 1);
  EXPECT_EQ(list.Grid().RowCells(0)[3], "库存");

  list.Grid().SelectShownRow(0);
  list.EditCurrent();
  EXPECT_EQ(Store().ListCommands()[0].remark, "库存查询");
  EXPECT_EQ(list.Grid().RowCells(0)[3], "库存查询");
  EXPECT_EQ(Store().ListCommands()[0].sql,
            "select LongName, TotalValue from Goods where Code='<?\?\?>'");

  boxes_->QueueAnswer(MessageAnswer::Yes);
  list.DeleteCurrent();
  EXPECT_TRUE(Store().ListCommands().empty());
  EXPECT_EQ(list.Grid().RowCount(), 0);
  EXPECT_EQ(boxes_->Shown().back().caption, "提示");
}

TEST_F(SmsWindowsTest, PermittedPhonesAreAddedEditedAndDeletedThroughTheirWindows) {
  Store().AddPhone({0, "张三", "13912345678"});
  TfrmPhoneLimitList list(Store());
  EXPECT_EQ(list.windowTitle().toStdString(), "手机权限管理");
  list.runEdit = [](QDialog& dialog) {
    auto& edit = dynamic_cast<TfrmPhoneLimitEdit&>(dialog);
    EXPECT_EQ(edit.windowTitle().toStdString(), "手机权限维护");
    if (edit.NameEdit()->text().isEmpty()) {
      edit.NameEdit()->setText("李四");
      edit.PhoneEdit()->setText(" 13800000000 ");
    } else {
      edit.PhoneEdit()->setText("13912345670");
    }
    PressEnter(edit.NameEdit());
    EXPECT_EQ(edit.focusWidget(), edit.PhoneEdit());
    PressEnter(edit.PhoneEdit());
    return edit.result();
  };
  list.Add();
  ASSERT_EQ(Store().ListPhones().size(), 2u);
  EXPECT_EQ(Store().ListPhones()[1].phone, "13800000000");
  ASSERT_EQ(list.Grid().RowCount(), 2);

  list.Grid().SelectShownRow(0);
  list.EditCurrent();
  EXPECT_EQ(Store().ListPhones()[0].phone, "13912345670");
  EXPECT_EQ(Store().ListPhones()[0].name, "张三");

  list.Grid().Find("李四");
  boxes_->QueueAnswer(MessageAnswer::Yes);
  list.DeleteCurrent();
  ASSERT_EQ(Store().ListPhones().size(), 1u);
  EXPECT_EQ(Store().ListPhones()[0].name, "张三");
  EXPECT_EQ(list.Grid().RowCount(), 1);
}

// The modem reports on its own thread; the pop-up is made on the UI thread.
TEST_F(SmsWindowsTest, AMessageFromTheModemShowsItsPopupOnTheUiThread) {
  quor::test::ModemSimulator sim;
  SmsConsoleTools tools(*service_, {});
  tools.popupLifetimeMs = 200;
  service_->Modem().ComPort().SetPort(sim.DevicePath());
  ASSERT_TRUE(service_->Modem().OpenModem());
  sim.Deliver(test::kChineseDeliver);
  ASSERT_TRUE(ProcessEventsUntil([] { return Popups().size() == 1; }));
  TfrmPopupNewNote* popup = Popups()[0];
  EXPECT_EQ(popup->windowTitle().toStdString(), "您有新短信了");
  EXPECT_EQ(popup->thread(), QApplication::instance()->thread());
  EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(popup->findChild<QLineEdit*>("edPhone")->text().toStdString(), "13912345678");
  EXPECT_EQ(popup->findChild<QPlainTextEdit*>("mmText")->toPlainText().toStdString(), "你好");
  // It closes itself and is freed.
  ASSERT_TRUE(ProcessEventsUntil([] { return Popups().empty(); }));
  EXPECT_EQ(Store().ListReceived().size(), 1u);
}

TEST_F(SmsWindowsTest, TheConsoleToolsOpenEachWindowByItsMenuItem) {
  SmsConsoleTools tools(*service_, {[] { return std::vector<std::string>{"COM1"}; }, {}});
  std::vector<std::string> opened;
  tools.runModal = [&](QDialog& dialog) {
    opened.push_back(dialog.windowTitle().toStdString());
    return int(QDialog::Rejected);
  };
  const auto entries = tools.Tools();
  for (const char* item : {"miSmsPort", "miSmsCommands", "miSmsReceived", "miSmsPhones"}) {
    ASSERT_TRUE(entries.contains(item)) << item;
    entries.at(item)();
  }
  EXPECT_EQ(opened,
            (std::vector<std::string>{"设置短信端口", "短信互动", "接收短信管理", "手机权限管理"}));
}

}  // namespace
}  // namespace quor::sms::ui
