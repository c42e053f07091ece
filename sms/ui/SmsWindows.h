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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QKeyEvent;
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

// What the list windows share: the grid over a row of buttons ending in
// "关闭", rows read from the local database, deletion of the current row
// after asking, and adding and editing through an edit dialog.
class TSmsListForm : public QDialog {
 public:
  TSmsGrid& Grid() const { return *grid_; }
  void Refresh();
  void DeleteCurrent();
  // Opens the edit dialog (modal through runEdit) and refreshes after a save.
  void Add();
  void EditCurrent();
  // Runs an edit dialog; by default exec(). Tests set it.
  std::function<int(QDialog&)> runEdit;

 protected:
  struct ListSetup {
    const char* objectName;
    const char* title;
    std::vector<std::pair<QString, int>> columns;  // title and width; the first is the ID
    const char* deleteTitle;
  };
  TSmsListForm(MessageStore& store, const ListSetup& setup, QWidget* parent);
  QPushButton* AddButton(const char* objectName, const char* text, std::function<void()> onClick);
  // The three buttons and the double-click of a list with an edit dialog.
  void OfferEditing();

  virtual std::vector<std::vector<std::string>> ReadRows() = 0;
  virtual bool DeleteRow(std::int64_t id) = 0;
  virtual std::unique_ptr<QDialog> MakeEdit(std::optional<std::int64_t> id);

  MessageStore& store_;

 private:
  TSmsGrid* grid_;
  QHBoxLayout* buttons_;
  std::string deleteTitle_;
};

// What the edit dialogs share: labelled fields in order, "确定" and "取消",
// and Enter moving to the next field and confirming in the last.
class TSmsEditForm : public QDialog {
 public:
  virtual bool Save() = 0;

 protected:
  TSmsEditForm(const char* objectName, const char* title, QWidget* parent);
  void AddField(const char* label, QWidget* field);
  void AddButtons();
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<QWidget*> fields_;
};

// "接收短信管理".
class TfrmReceiveNoteList : public TSmsListForm {
 public:
  explicit TfrmReceiveNoteList(MessageStore& store, QWidget* parent = nullptr);
  void ClearAll();  // after "确定要清除所有记录吗？"
  void ShowCurrentAsPopup();

 protected:
  std::vector<std::vector<std::string>> ReadRows() override;
  bool DeleteRow(std::int64_t id) override;
};

// "维护短信交互": one command, added (no id) or edited.
class TfrmNoteChangeEdit : public TSmsEditForm {
 public:
  TfrmNoteChangeEdit(MessageStore& store, std::optional<std::int64_t> id,
                     QWidget* parent = nullptr);
  bool Save() override;
  QLineEdit* KeywordEdit() const { return edKeyword_; }
  QPlainTextEdit* SqlEdit() const { return edSql_; }
  QLineEdit* RemarkEdit() const { return edRemark_; }

 private:
  MessageStore& store_;
  std::optional<std::int64_t> id_;
  QLineEdit* edKeyword_;
  QPlainTextEdit* edSql_;
  QLineEdit* edRemark_;
};

// "短信互动": the commands.
class TfrmNoteChangeList : public TSmsListForm {
 public:
  explicit TfrmNoteChangeList(MessageStore& store, QWidget* parent = nullptr);

 protected:
  std::vector<std::vector<std::string>> ReadRows() override;
  bool DeleteRow(std::int64_t id) override;
  std::unique_ptr<QDialog> MakeEdit(std::optional<std::int64_t> id) override;
};

// "手机权限维护": one permitted phone.
class TfrmPhoneLimitEdit : public TSmsEditForm {
 public:
  TfrmPhoneLimitEdit(MessageStore& store, std::optional<std::int64_t> id,
                     QWidget* parent = nullptr);
  bool Save() override;
  QLineEdit* NameEdit() const { return edName_; }
  QLineEdit* PhoneEdit() const { return edPhone_; }

 private:
  MessageStore& store_;
  std::optional<std::int64_t> id_;
  QLineEdit* edName_;
  QLineEdit* edPhone_;
};

// "手机权限管理": the permitted phones.
class TfrmPhoneLimitList : public TSmsListForm {
 public:
  explicit TfrmPhoneLimitList(MessageStore& store, QWidget* parent = nullptr);

 protected:
  std::vector<std::vector<std::string>> ReadRows() override;
  bool DeleteRow(std::int64_t id) override;
  std::unique_ptr<QDialog> MakeEdit(std::optional<std::int64_t> id) override;
};

}  // namespace quor::sms::ui
