#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/text/AsciiText.h"
#include "platform/ui/MessageBoxes.h"
#include "sms/MessageStore.h"
#include "sms/ui/SmsGrid.h"
#include "sms/ui/SmsWindows.h"

namespace quor::sms::ui {
namespace {

using quor::ui::ActiveMessageBoxes;
using quor::ui::MessageAnswer;
using quor::ui::MessageButtons;
using quor::ui::MessageIcon;

bool Confirm(const std::string& text, const std::string& title) {
  return ActiveMessageBoxes()->Ask(text, title, MessageButtons::YesNo, MessageIcon::Question) ==
         MessageAnswer::Yes;
}

void ShowFailure(const std::exception& error) {
  ActiveMessageBoxes()->Show(error.what(), "提示", MessageIcon::Error);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  return button;
}

// A list window: its grid over a row of buttons.
void LayOut(QDialog* dialog, TSmsGrid* grid, std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  for (QPushButton* button : buttons) row->addWidget(button);
  row->addStretch();
  auto* close = Button(dialog, "btnClose", "关闭");
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(grid);
  layout->addLayout(row);
  dialog->resize(640, 420);
}

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

bool IsEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Enter in the SQL field moves on instead of breaking the line: a statement
// needs no line breaks, and the edit dialogs move on with Enter.
class EnterMovesOn : public QObject {
 public:
  EnterMovesOn(QWidget* next, QObject* parent) : QObject(parent), next_(next) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
      next_->setFocus();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* next_;
};

}  // namespace

// ---------------------------------------------------------------- pop-up

TfrmPopupNewNote::TfrmPopupNewNote(const std::string& phone, const std::string& text,
                                   int lifetimeMs)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), lifetimeMs_(lifetimeMs) {
  setObjectName("frmPopupNewNote");
  setWindowTitle("您有新短信了");
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* phoneEdit = new QLineEdit(QString::fromStdString(phone), this);
  phoneEdit->setObjectName("edPhone");
  phoneEdit->setReadOnly(true);
  auto* memo = new QPlainTextEdit(QString::fromStdString(text), this);
  memo->setObjectName("mmText");
  memo->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("来电", this));
  layout->addWidget(phoneEdit);
  layout->addWidget(memo);
  resize(260, 170);
}

TfrmPopupNewNote* TfrmPopupNewNote::ShowNew(const std::string& phone, const std::string& text,
                                            int lifetimeMs) {
  auto* popup = new TfrmPopupNewNote(phone, text, lifetimeMs);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    popup->move(area.right() - popup->frameGeometry().width() + 1,
                area.bottom() - popup->frameGeometry().height() + 1);
  }
  popup->show();
  return popup;
}

void TfrmPopupNewNote::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(lifetimeMs_, this, &QWidget::close);
}

// ---------------------------------------------------------------- received messages

TfrmReceiveNoteList::TfrmReceiveNoteList(MessageStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
  setObjectName("frmReceiveNoteList");
  setWindowTitle("接收短信管理");
  grid_ = new TSmsGrid({{"序号", TSmsGrid::ColumnType::kNumber, 50},
                        {"手机号码", TSmsGrid::ColumnType::kText, 110},
                        {"接收时间", TSmsGrid::ColumnType::kDateTime, 140},
                        {"信息内容", TSmsGrid::ColumnType::kText, 300}},
                       this);
  auto* remove = Button(this, "btnDelete", "删除");
  auto* clear = Button(this, "btnClear", "清除");
  auto* refresh = Button(this, "btnRefresh", "刷新");
  connect(remove, &QPushButton::clicked, this, [this] { DeleteCurrent(); });
  connect(clear, &QPushButton::clicked, this, [this] { ClearAll(); });
  connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  grid_->onRowActivated = [this] { ShowCurrentAsPopup(); };
  LayOut(this, grid_, {remove, clear, refresh});
  Refresh();
}

void TfrmReceiveNoteList::Refresh() {
  try {
    std::vector<std::vector<std::string>> rows;
    for (const ReceivedMessage& message : store_.ListReceived()) {
      rows.push_back({std::to_string(message.id), message.phone, message.receivedAt, message.text});
    }
    grid_->SetRows(rows);
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmReceiveNoteList::DeleteCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  if (!id || !Confirm("确定要删除当前记录吗？", "删除 记录")) return;
  try {
    if (store_.DeleteReceived(*id)) grid_->RemoveCurrentRow();
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmReceiveNoteList::ClearAll() {
  if (!Confirm("确定要清除所有记录吗？", "清除 记录")) return;
  try {
    store_.ClearReceived();
    grid_->SetRows({});
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmReceiveNoteList::ShowCurrentAsPopup() {
  const std::optional<std::vector<std::string>> row = grid_->CurrentRow();
  if (row && row->size() == 4) TfrmPopupNewNote::ShowNew((*row)[1], (*row)[3]);
}

// ---------------------------------------------------------------- commands

TfrmNoteChangeEdit::TfrmNoteChangeEdit(MessageStore& store, std::optional<std::int64_t> id,
                                       QWidget* parent)
    : QDialog(parent), store_(store), id_(id) {
  setObjectName("frmNoteChangeEdit");
  setWindowTitle("维护短信交互");
  edKeyword_ = new QLineEdit(this);
  edKeyword_->setObjectName("edKeyword");
  edSql_ = new QPlainTextEdit(this);
  edSql_->setObjectName("edSql");
  edSql_->setTabChangesFocus(true);
  edRemark_ = new QLineEdit(this);
  edRemark_->setObjectName("edRemark");
  edSql_->installEventFilter(new EnterMovesOn(edRemark_, this));
  if (id_) {
    if (const std::optional<SmsCommand> command = store_.GetCommand(*id_)) {
      edKeyword_->setText(QString::fromStdString(command->keyword));
      edSql_->setPlainText(QString::fromStdString(command->sql));
      edRemark_->setText(QString::fromStdString(command->remark));
    }
  }
  auto* ok = Button(this, "btnOK", "确定");
  auto* cancel = Button(this, "btnCancel", "取消");
  connect(ok, &QPushButton::clicked, this, [this] {
    if (Save()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("GET命令", this));
  layout->addWidget(edKeyword_);
  layout->addWidget(new QLabel("SQL语句", this));
  layout->addWidget(edSql_);
  layout->addWidget(new QLabel("备注说明", this));
  layout->addWidget(edRemark_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  resize(460, 360);
}

bool TfrmNoteChangeEdit::Save() {
  SmsCommand command{id_.value_or(0), Text(edKeyword_), edSql_->toPlainText().toStdString(),
                     Text(edRemark_)};
  if (text::TrimBlanks(command.keyword).empty()) {
    ActiveMessageBoxes()->Show("请输入GET命令。", "提示", MessageIcon::Warning);
    edKeyword_->setFocus();
    return false;
  }
  try {
    if (id_) {
      store_.UpdateCommand(command);
    } else {
      id_ = store_.AddCommand(command);
    }
    return true;
  } catch (const std::exception& error) {
    ShowFailure(error);
    return false;
  }
}

// Enter moves on to the next field; in the last it confirms.
void TfrmNoteChangeEdit::keyPressEvent(QKeyEvent* event) {
  if (!IsEnter(event)) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (focusWidget() == edRemark_) {
    if (Save()) accept();
  } else if (focusWidget() == edKeyword_) {
    edSql_->setFocus();
  } else {
    edRemark_->setFocus();
  }
}

TfrmNoteChangeList::TfrmNoteChangeList(MessageStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
  setObjectName("frmNoteChangeList");
  setWindowTitle("短信互动");
  runEdit = [](QDialog& dialog) { return dialog.exec(); };
  grid_ = new TSmsGrid({{"编号", TSmsGrid::ColumnType::kNumber, 50},
                        {"命令字", TSmsGrid::ColumnType::kText, 80},
                        {"获取方法", TSmsGrid::ColumnType::kText, 340},
                        {"备注", TSmsGrid::ColumnType::kText, 120}},
                       this);
  auto* add = Button(this, "btnAdd", "增加");
  auto* edit = Button(this, "btnEdit", "修改");
  auto* remove = Button(this, "btnDelete", "删除");
  connect(add, &QPushButton::clicked, this, [this] { Add(); });
  connect(edit, &QPushButton::clicked, this, [this] { EditCurrent(); });
  connect(remove, &QPushButton::clicked, this, [this] { DeleteCurrent(); });
  grid_->onRowActivated = [this] { EditCurrent(); };
  LayOut(this, grid_, {add, edit, remove});
  Refresh();
}

void TfrmNoteChangeList::Refresh() {
  try {
    std::vector<std::vector<std::string>> rows;
    for (const SmsCommand& command : store_.ListCommands()) {
      rows.push_back({std::to_string(command.id), command.keyword, command.sql, command.remark});
    }
    grid_->SetRows(rows);
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmNoteChangeList::DeleteCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  if (!id || !Confirm("确定要删除当前记录吗？", "提示")) return;
  try {
    if (store_.DeleteCommand(*id)) grid_->RemoveCurrentRow();
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmNoteChangeList::Add() {
  TfrmNoteChangeEdit edit(store_, std::nullopt, this);
  if (runEdit(edit) == QDialog::Accepted) Refresh();
}

void TfrmNoteChangeList::EditCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  if (!id) return;
  TfrmNoteChangeEdit edit(store_, id, this);
  if (runEdit(edit) == QDialog::Accepted) Refresh();
}

// ---------------------------------------------------------------- permitted phones

TfrmPhoneLimitEdit::TfrmPhoneLimitEdit(MessageStore& store, std::optional<std::int64_t> id,
                                       QWidget* parent)
    : QDialog(parent), store_(store), id_(id) {
  setObjectName("frmPhoneLimitEdit");
  setWindowTitle("手机权限维护");
  edName_ = new QLineEdit(this);
  edName_->setObjectName("edName");
  edPhone_ = new QLineEdit(this);
  edPhone_->setObjectName("edPhone");
  if (id_) {
    if (const std::optional<PermittedPhone> phone = store_.GetPhone(*id_)) {
      edName_->setText(QString::fromStdString(phone->name));
      edPhone_->setText(QString::fromStdString(phone->phone));
    }
  }
  auto* ok = Button(this, "btnOK", "确定");
  auto* cancel = Button(this, "btnCancel", "取消");
  connect(ok, &QPushButton::clicked, this, [this] {
    if (Save()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("名称", this));
  layout->addWidget(edName_);
  layout->addWidget(new QLabel("手机号码", this));
  layout->addWidget(edPhone_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  resize(300, 160);
}

bool TfrmPhoneLimitEdit::Save() {
  const PermittedPhone phone{id_.value_or(0), Text(edName_),
                             std::string(text::TrimBlanks(Text(edPhone_)))};
  if (phone.phone.empty()) {
    ActiveMessageBoxes()->Show("请输入手机号码。", "提示", MessageIcon::Warning);
    edPhone_->setFocus();
    return false;
  }
  try {
    if (id_) {
      store_.UpdatePhone(phone);
    } else {
      id_ = store_.AddPhone(phone);
    }
    return true;
  } catch (const std::exception& error) {
    ShowFailure(error);
    return false;
  }
}

void TfrmPhoneLimitEdit::keyPressEvent(QKeyEvent* event) {
  if (!IsEnter(event)) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (focusWidget() == edPhone_) {
    if (Save()) accept();
  } else {
    edPhone_->setFocus();
  }
}

TfrmPhoneLimitList::TfrmPhoneLimitList(MessageStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
  setObjectName("frmPhoneLimitList");
  setWindowTitle("手机权限管理");
  runEdit = [](QDialog& dialog) { return dialog.exec(); };
  grid_ = new TSmsGrid({{"序号", TSmsGrid::ColumnType::kNumber, 50},
                        {"姓名", TSmsGrid::ColumnType::kText, 120},
                        {"手机号码", TSmsGrid::ColumnType::kText, 160}},
                       this);
  auto* add = Button(this, "btnAdd", "增加");
  auto* edit = Button(this, "btnEdit", "修改");
  auto* remove = Button(this, "btnDelete", "删除");
  connect(add, &QPushButton::clicked, this, [this] { Add(); });
  connect(edit, &QPushButton::clicked, this, [this] { EditCurrent(); });
  connect(remove, &QPushButton::clicked, this, [this] { DeleteCurrent(); });
  grid_->onRowActivated = [this] { EditCurrent(); };
  LayOut(this, grid_, {add, edit, remove});
  Refresh();
}

void TfrmPhoneLimitList::Refresh() {
  try {
    std::vector<std::vector<std::string>> rows;
    for (const PermittedPhone& phone : store_.ListPhones()) {
      rows.push_back({std::to_string(phone.id), phone.name, phone.phone});
    }
    grid_->SetRows(rows);
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmPhoneLimitList::DeleteCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  if (!id || !Confirm("确定要删除当前记录吗？", "提示")) return;
  try {
    if (store_.DeletePhone(*id)) grid_->RemoveCurrentRow();
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmPhoneLimitList::Add() {
  TfrmPhoneLimitEdit edit(store_, std::nullopt, this);
  if (runEdit(edit) == QDialog::Accepted) Refresh();
}

void TfrmPhoneLimitList::EditCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  if (!id) return;
  TfrmPhoneLimitEdit edit(store_, id, this);
  if (runEdit(edit) == QDialog::Accepted) Refresh();
}

}  // namespace quor::sms::ui
