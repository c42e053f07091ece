// The SMS service's windows in the console: the settings dialog, the
// received messages, the interactive commands and the permitted phones with
// their edit dialogs, and the pop-up for each new ordinary message. They work
// on the service's local database; modem events reach them on the UI thread
// only (see SmsConsoleTools).
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quor::sms {
class TSMSService;
class MessageStore;
}  // namespace quor::sms

namespace quor::sms::ui {

class TSmsGrid;

// "设置短信端口": port, rate, account set, prefix, send speed and the two switches.
class TfrmSetSMSSetup : public QDialog {
 public:
  struct Hooks {
    // The serial ports offered; by default the machine's (ListSerialPorts).
    std::function<std::vector<std::string>()> listPorts;
    // The account sets of the server; none when it cannot be reached.
    std::function<std::vector<std::string>()> listDataBases;
  };
  TfrmSetSMSSetup(TSMSService& service, Hooks hooks, QWidget* parent = nullptr);

  // "确定": stores the settings and applies the port to the modem at once.
  void Save();
  // "启动": reconnects the account set and reopens the modem.
  bool StartService();

 private:
  TSMSService& service_;
  QComboBox* cbPort_;
  QComboBox* cbRate_;
  QComboBox* cbDataBase_;
  QLineEdit* edPrefix_;
  QComboBox* cbSendSpeed_;
  QCheckBox* chkAutoStart_;
  QCheckBox* chkTelLimit_;
};

// The pop-up "您有新短信了": on top, at the bottom-right corner of the work
// area, closing itself `lifetime` after it shows and freed on close.
class TfrmPopupNewNote : public QWidget {
 public:
  TfrmPopupNewNote(const std::string& phone, const std::string& text, int lifetimeMs = 3000);
  // Creates one and shows it without waiting; it frees itself.
  static TfrmPopupNewNote* ShowNew(const std::string& phone, const std::string& text,
                                   int lifetimeMs = 3000);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int lifetimeMs_;
};

// "接收短信管理".
class TfrmReceiveNoteList : public QDialog {
 public:
  explicit TfrmReceiveNoteList(MessageStore& store, QWidget* parent = nullptr);
  TSmsGrid& Grid() const { return *grid_; }
  void Refresh();
  void DeleteCurrent();  // after "确定要删除当前记录吗？"
  void ClearAll();       // after "确定要清除所有记录吗？"
  void ShowCurrentAsPopup();

 private:
  MessageStore& store_;
  TSmsGrid* grid_;
};

// "维护短信交互": one command, added (no id) or edited.
class TfrmNoteChangeEdit : public QDialog {
 public:
  TfrmNoteChangeEdit(MessageStore& store, std::optional<std::int64_t> id,
                     QWidget* parent = nullptr);
  bool Save();
  QLineEdit* KeywordEdit() const { return edKeyword_; }
  QPlainTextEdit* SqlEdit() const { return edSql_; }
  QLineEdit* RemarkEdit() const { return edRemark_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MessageStore& store_;
  std::optional<std::int64_t> id_;
  QLineEdit* edKeyword_;
  QPlainTextEdit* edSql_;
  QLineEdit* edRemark_;
};

// "短信互动": the commands.
class TfrmNoteChangeList : public QDialog {
 public:
  explicit TfrmNoteChangeList(MessageStore& store, QWidget* parent = nullptr);
  TSmsGrid& Grid() const { return *grid_; }
  void Refresh();
  void DeleteCurrent();
  // Opens the edit dialog (modal through runEdit) and refreshes after a save.
  void Add();
  void EditCurrent();
  // Runs an edit dialog; by default exec(). Tests set it.
  std::function<int(QDialog&)> runEdit;

 private:
  MessageStore& store_;
  TSmsGrid* grid_;
};

// "手机权限维护": one permitted phone.
class TfrmPhoneLimitEdit : public QDialog {
 public:
  TfrmPhoneLimitEdit(MessageStore& store, std::optional<std::int64_t> id,
                     QWidget* parent = nullptr);
  bool Save();
  QLineEdit* NameEdit() const { return edName_; }
  QLineEdit* PhoneEdit() const { return edPhone_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MessageStore& store_;
  std::optional<std::int64_t> id_;
  QLineEdit* edName_;
  QLineEdit* edPhone_;
};

// "手机权限管理": the permitted phones.
class TfrmPhoneLimitList : public QDialog {
 public:
  explicit TfrmPhoneLimitList(MessageStore& store, QWidget* parent = nullptr);
  TSmsGrid& Grid() const { return *grid_; }
  void Refresh();
  void DeleteCurrent();
  void Add();
  void EditCurrent();
  std::function<int(QDialog&)> runEdit;

 private:
  MessageStore& store_;
  TSmsGrid* grid_;
};

}  // namespace quor::sms::ui
