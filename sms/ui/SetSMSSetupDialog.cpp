/*
 * Builds the SMS settings dialog from the stored configuration. Port, rate, account set, prefix,
 * send speed and the two switches each load with their default. OK writes them all back, then
 * passes port, rate and speed to the service. Start asks the service to reconnect and reopen the
 * modem, and warns when it gets no answer. Errors from listing ports, applying settings or
 * restarting appear in a message box and do not close the dialog.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ServerPublic/ConfigStore.h"
#include "platform/text/AsciiText.h"
#include "platform/ui/MessageBoxes.h"
#include "sms/SMSService.h"
#include "sms/SerialDevices.h"
#include "sms/ui/SmsWindows.h"

namespace quor::sms::ui {
namespace {

// These are only choices: the rate box is editable, so any other number may be typed.
const char* const kRates[] = {"110",   "300",   "600",    "1200",   "2400",
                              "4800",  "9600",  "14400",  "19200",  "38400",
                              "56000", "57600", "115200", "128000", "256000"};

// Surrounding blanks are ignored, so ' 19200 ' gives 19200, while an empty or non-numeric text
// such as 'fast' gives the fallback.
int NumberOr(const QString& text, int fallback) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : fallback;
}

}  // namespace

TfrmSetSMSSetup::TfrmSetSMSSetup(TSMSService& service, Hooks hooks, QWidget* parent)
    : QDialog(parent), service_(service) {
  setObjectName("frmSetSMSSetup");
  setWindowTitle("设置短信端口");
  // Tests pass their own lister; otherwise the machine's serial ports are listed.
  if (!hooks.listPorts) hooks.listPorts = [] { return ListSerialPorts(); };

  cbPort_ = new QComboBox(this);
  cbPort_->setObjectName("cbPort");
  const std::string port = ReadConfig("SMS_Port", "COM1");
  try {
    for (const std::string& name : hooks.listPorts())
      cbPort_->addItem(QString::fromStdString(name));
  } catch (const std::exception& error) {
    // When listing fails, the box holds only the configured port added below, and the dialog still
    // opens.
    quor::ui::ActiveMessageBoxes()->Show(error.what(), "提示", quor::ui::MessageIcon::Warning);
  }
  // A configured port the machine does not list now (unplugged) stays choosable.
  if (cbPort_->findText(QString::fromStdString(port)) < 0) {
    cbPort_->addItem(QString::fromStdString(port));
  }
  cbPort_->setCurrentIndex(0);
  // On this non-editable box, setCurrentText selects the matching item, which always exists
  // because of the step above.
  cbPort_->setCurrentText(QString::fromStdString(port));

  cbRate_ = new QComboBox(this);
  cbRate_->setObjectName("cbRate");
  cbRate_->setEditable(true);
  for (const char* rate : kRates) cbRate_->addItem(rate);
  cbRate_->setCurrentText(QString::fromStdString(ReadConfig("SMS_Rate", "9600")));

  cbDataBase_ = new QComboBox(this);
  cbDataBase_->setObjectName("cbDataBase");
  cbDataBase_->setEditable(true);
  // Without a lister, the account set box starts empty apart from the stored name, which can be
  // typed over.
  if (hooks.listDataBases) {
    for (const std::string& name : hooks.listDataBases()) {
      cbDataBase_->addItem(QString::fromStdString(name));
    }
  }
  cbDataBase_->setCurrentText(QString::fromStdString(ReadConfig("SMS_DataBase", "")));

  edPrefix_ = new QLineEdit(QString::fromStdString(ReadConfig("SMS_Exc_Marker", "#")), this);
  edPrefix_->setObjectName("edPrefix");
  cbSendSpeed_ = new QComboBox(this);
  cbSendSpeed_->setObjectName("cbSendSpeed");
  cbSendSpeed_->setEditable(true);
  for (const char* speed : {"1", "2", "3", "4", "5"}) cbSendSpeed_->addItem(speed);
  cbSendSpeed_->setCurrentText(QString::fromStdString(ReadConfig("SMS_SendSpeed", "1")));
  chkAutoStart_ = new QCheckBox("自动启动短信服务", this);
  chkAutoStart_->setObjectName("chkAutoStart");
  // The switches are stored as the words True and False, as Save writes them.
  chkAutoStart_->setChecked(IsTrue(ReadConfig("SMS_AutoStart", "False")));
  chkTelLimit_ = new QCheckBox("手机号码权限控制", this);
  chkTelLimit_->setObjectName("chkTelLimit");
  chkTelLimit_->setChecked(IsTrue(ReadConfig("SMS_TelLimit", "False")));

  auto* form = new QFormLayout;
  form->addRow("端口", cbPort_);
  form->addRow("速率", cbRate_);
  form->addRow("默认账套", cbDataBase_);
  form->addRow("短信前缀", edPrefix_);
  form->addRow("发送速度", cbSendSpeed_);
  form->addRow(chkAutoStart_);
  form->addRow(chkTelLimit_);

  auto* ok = new QPushButton("确定", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* start = new QPushButton("启动", this);
  start->setObjectName("btnStart");
  auto* cancel = new QPushButton("取消", this);
  cancel->setObjectName("btnCancel");
  // Save runs before accept, so OK closes the dialog even when applying the settings to the modem
  // fails.
  connect(ok, &QPushButton::clicked, this, [this] {
    Save();
    accept();
  });
  connect(start, &QPushButton::clicked, this, [this] {
    // A false answer, from the service or after a caught error, brings the no-answer warning.
    if (!StartService()) {
      quor::ui::ActiveMessageBoxes()->Show("短信猫没有应答，请检查端口和速率。", "提示",
                                           quor::ui::MessageIcon::Warning);
    }
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(start);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

void TfrmSetSMSSetup::Save() {
  // Texts are trimmed before they are stored; the rate and speed are stored as typed, while the
  // modem gets parsed numbers, 9600 and 1 when the text is not a number.
  const std::string port = cbPort_->currentText().trimmed().toStdString();
  const std::string rate = cbRate_->currentText().trimmed().toStdString();
  const std::string speed = cbSendSpeed_->currentText().trimmed().toStdString();
  // The configuration is written before the modem is touched, so a failing ApplyPortSettings still
  // leaves the new values stored.
  WriteConfig("SMS_Port", port);
  WriteConfig("SMS_Rate", rate);
  WriteConfig("SMS_AutoStart", chkAutoStart_->isChecked() ? "True" : "False");
  WriteConfig("SMS_DataBase", cbDataBase_->currentText().trimmed().toStdString());
  WriteConfig("SMS_TelLimit", chkTelLimit_->isChecked() ? "True" : "False");
  WriteConfig("SMS_EXC_Marker", edPrefix_->text().trimmed().toStdString());
  WriteConfig("SMS_SendSpeed", speed);
  try {
    service_.ApplyPortSettings(port, NumberOr(cbRate_->currentText(), 9600),
                               NumberOr(cbSendSpeed_->currentText(), 1));
  } catch (const std::exception& error) {
    quor::ui::ActiveMessageBoxes()->Show(error.what(), "提示", quor::ui::MessageIcon::Warning);
  }
}

bool TfrmSetSMSSetup::StartService() {
  try {
    // Any exception from Restart is shown here and counts as no answer.
    return service_.Restart();
  } catch (const std::exception& error) {
    quor::ui::ActiveMessageBoxes()->Show(error.what(), "提示", quor::ui::MessageIcon::Warning);
    return false;
  }
}

}  // namespace quor::sms::ui
