/*
 * Builds the SMS list dialogs, their edit dialogs and the new-message pop-up on two base classes.
 * TSmsListForm owns a TSmsGrid and a button row. Each list subclass supplies ReadRows, DeleteRow
 * and, when it has an edit dialog, MakeEdit, and the base turns refresh, delete, add and edit into
 * calls on them. TSmsEditForm stacks labelled fields over OK and Cancel. Subclasses load a record
 * from MessageStore in their constructor and write it back in Save, which must succeed before the
 * dialog is accepted and the list reloads. Store exceptions are caught at each entry point and
 * shown as error boxes.
 */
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

// True only when the user answers Yes; any other answer counts as no.
bool Confirm(const std::string& text, const std::string& title) {
  return ActiveMessageBoxes()->Ask(text, title, MessageButtons::YesNo, MessageIcon::Question) ==
         MessageAnswer::Yes;
}

void ShowFailure(const std::exception& error) {
  ActiveMessageBoxes()->Show(error.what(), "提示", MessageIcon::Error);
}

// The label is decoded as UTF-8, and the object name lets the button be looked up by name.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  return button;
}

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// Accepts both the main Return key and the keypad Enter.
bool IsEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Enter in the SQL field moves on instead of breaking the line: a statement
// needs no line breaks, and the edit dialogs move on with Enter.
class EnterMovesOn : public QObject {
 public:
  EnterMovesOn(QWidget* next, QObject* parent) : QObject(parent), next_(next) {}

 protected:
  // The Enter press is consumed, so the watched field never sees it; every other event goes on to
  // the default handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
      next_->setFocus();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // The widget that gets focus on Enter; the filter does not own it.
  QWidget* next_;
};

}  // namespace

// ---------------------------------------------------------------- pop-up

TfrmPopupNewNote::TfrmPopupNewNote(const std::string& phone, const std::string& text,
                                   int lifetimeMs)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), lifetimeMs_(lifetimeMs) {
  setObjectName("frmPopupNewNote");
  setWindowTitle("您有新短信了");
  // The pop-up is freed when it closes, which the timer in showEvent triggers, and it shows
  // without taking focus from the window in use.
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
    // The work area's right() and bottom() are its last pixels, hence the +1: with right() at 1919
    // and a 260-wide frame, x is 1660 and the frame covers 1660 to 1919. Without a primary screen
    // the pop-up shows wherever Qt places it.
    popup->move(area.right() - popup->frameGeometry().width() + 1,
                area.bottom() - popup->frameGeometry().height() + 1);
  }
  popup->show();
  return popup;
}

void TfrmPopupNewNote::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer starts on every show and is tied to this widget, so it is dropped if the pop-up is
  // freed first.
  QTimer::singleShot(lifetimeMs_, this, &QWidget::close);
}

// ---------------------------------------------------------------- shared frames

TSmsListForm::TSmsListForm(MessageStore& store, const ListSetup& setup, QWidget* parent)
    : QDialog(parent), store_(store), deleteTitle_(setup.deleteTitle) {
  setObjectName(setup.objectName);
  setWindowTitle(QString::fromUtf8(setup.title));
  // Edit dialogs run modally by default; replacing runEdit changes how Add and EditCurrent run
  // them.
  runEdit = [](QDialog& dialog) { return dialog.exec(); };
  std::vector<TSmsGrid::Column> columns;
  for (const auto& [title, width] : setup.columns) {
    // Only the first column, the record ID, sorts numerically; the rest, dates included, sort as
    // text.
    columns.push_back(
        {title, columns.empty() ? TSmsGrid::ColumnType::kNumber : TSmsGrid::ColumnType::kText,
         width});
  }
  grid_ = new TSmsGrid(std::move(columns), this);
  // The row starts as a stretch followed by the close button, the layout AddButton relies on.
  buttons_ = new QHBoxLayout;
  buttons_->addStretch();
  auto* close = Button(this, "btnClose", "关闭");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons_->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_);
  layout->addLayout(buttons_);
  resize(640, 420);
}

QPushButton* TSmsListForm::AddButton(const char* objectName, const char* text,
                                     std::function<void()> onClick) {
  auto* button = Button(this, objectName, text);
  connect(button, &QPushButton::clicked, this, std::move(onClick));
  // count() - 2 is the stretch's index: the first added button goes to 0 and the next to 1, so
  // buttons sit left of the stretch in the order they were added.
  buttons_->insertWidget(buttons_->count() - 2, button);  // before the stretch and "关闭"
  return button;
}

void TSmsListForm::OfferEditing() {
  AddButton("btnAdd", "增加", [this] { Add(); });
  AddButton("btnEdit", "修改", [this] { EditCurrent(); });
  AddButton("btnDelete", "删除", [this] { DeleteCurrent(); });
  // Double-clicking a row opens it for editing, as the edit button does.
  grid_->onRowActivated = [this] { EditCurrent(); };
}

void TSmsListForm::Refresh() {
  try {
    // When ReadRows throws, SetRows is never reached and the grid keeps its previous rows.
    grid_->SetRows(ReadRows());
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TSmsListForm::DeleteCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  // Nothing happens without a current ID or when the user declines.
  if (!id || !Confirm("确定要删除当前记录吗？", deleteTitle_)) return;
  try {
    // The grid row is removed only when the store reports a deletion, so the grid stays in step
    // with the store without a reload.
    if (DeleteRow(*id)) grid_->RemoveCurrentRow();
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

// The default gives no dialog, which makes Add and EditCurrent do nothing for lists without an
// edit dialog.
std::unique_ptr<QDialog> TSmsListForm::MakeEdit(std::optional<std::int64_t>) {
  return nullptr;
}

void TSmsListForm::Add() {
  const std::unique_ptr<QDialog> edit = MakeEdit(std::nullopt);
  // The dialog lives until this method returns; only an accepted dialog reloads the rows, and a
  // cancelled one leaves the grid as it was.
  if (edit && runEdit(*edit) == QDialog::Accepted) Refresh();
}

void TSmsListForm::EditCurrent() {
  const std::optional<std::int64_t> id = grid_->CurrentId();
  // Editing needs a current row whose first cell parses as an ID.
  if (!id) return;
  const std::unique_ptr<QDialog> edit = MakeEdit(id);
  if (edit && runEdit(*edit) == QDialog::Accepted) Refresh();
}

TSmsEditForm::TSmsEditForm(const char* objectName, const char* title, QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setWindowTitle(QString::fromUtf8(title));
  // The dialog's layout is this QVBoxLayout; AddField and AddButtons reach it through layout(),
  // and AddButtons casts it back.
  new QVBoxLayout(this);
}

void TSmsEditForm::AddField(const char* label, QWidget* field) {
  layout()->addWidget(new QLabel(QString::fromUtf8(label), this));
  layout()->addWidget(field);
  // A multi-line field would take Enter as a line break.
  if (!fields_.empty()) {
    // The previous field's Enter now moves focus here, while the last field gets no filter and its
    // Enter is left to keyPressEvent; the filter is parented to the dialog and freed with it.
    fields_.back()->installEventFilter(new EnterMovesOn(field, this));
  }
  // Fields stay in the order they were added, and the last one is the field whose Enter confirms.
  fields_.push_back(field);
}

void TSmsEditForm::AddButtons() {
  auto* ok = Button(this, "btnOK", "确定");
  auto* cancel = Button(this, "btnCancel", "取消");
  connect(ok, &QPushButton::clicked, this, [this] {
    // Save decides: a refused save keeps the dialog open with the user's input.
    if (Save()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  // The button row goes below the fields added so far, so every field must be added first.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Enter in the last field confirms; in the others the filter moves on.
void TSmsEditForm::keyPressEvent(QKeyEvent* event) {
  if (!IsEnter(event)) {
    QDialog::keyPressEvent(event);
    return;
  }
  // Enter never reaches QDialog, so it cannot press a default button; outside the last field it is
  // dropped here.
  if (!fields_.empty() && focusWidget() == fields_.back() && Save()) accept();
}

// ---------------------------------------------------------------- received messages

TfrmReceiveNoteList::TfrmReceiveNoteList(MessageStore& store, QWidget* parent)
    : TSmsListForm(store,
                   {"frmReceiveNoteList",
                    "接收短信管理",
                    {{"序号", 50}, {"手机号码", 110}, {"接收时间", 140}, {"信息内容", 300}},
                    "删除 记录"},
                   parent) {
  // This list has no edit dialog: it offers delete, clear and refresh, and a double-click shows
  // the message as a pop-up.
  AddButton("btnDelete", "删除", [this] { DeleteCurrent(); });
  AddButton("btnClear", "清除", [this] { ClearAll(); });
  AddButton("btnRefresh", "刷新", [this] { Refresh(); });
  Grid().onRowActivated = [this] { ShowCurrentAsPopup(); };
  // Rows load as soon as the window is built.
  Refresh();
}

std::vector<std::vector<std::string>> TfrmReceiveNoteList::ReadRows() {
  std::vector<std::vector<std::string>> rows;
  for (const ReceivedMessage& message : store_.ListReceived()) {
    // Cells follow the column order, with the ID first as decimal text that CurrentId parses back.
    rows.push_back({std::to_string(message.id), message.phone, message.receivedAt, message.text});
  }
  return rows;
}

bool TfrmReceiveNoteList::DeleteRow(std::int64_t id) {
  return store_.DeleteReceived(id);
}

void TfrmReceiveNoteList::ClearAll() {
  // The grid is emptied only after the store clear succeeds.
  if (!Confirm("确定要清除所有记录吗？", "清除 记录")) return;
  try {
    store_.ClearReceived();
    Grid().SetRows({});
  } catch (const std::exception& error) {
    ShowFailure(error);
  }
}

void TfrmReceiveNoteList::ShowCurrentAsPopup() {
  const std::optional<std::vector<std::string>> row = Grid().CurrentRow();
  // Cells 1 and 3 are the phone and the text; a row of any other size is ignored.
  if (row && row->size() == 4) TfrmPopupNewNote::ShowNew((*row)[1], (*row)[3]);
}

// ---------------------------------------------------------------- commands

TfrmNoteChangeEdit::TfrmNoteChangeEdit(MessageStore& store, std::optional<std::int64_t> id,
                                       QWidget* parent)
    : TSmsEditForm("frmNoteChangeEdit", "维护短信交互", parent), store_(store), id_(id) {
  edKeyword_ = new QLineEdit(this);
  edKeyword_->setObjectName("edKeyword");
  edSql_ = new QPlainTextEdit(this);
  edSql_->setObjectName("edSql");
  edRemark_ = new QLineEdit(this);
  edRemark_->setObjectName("edRemark");
  // With an ID the fields show the stored command; when GetCommand finds none they stay blank.
  if (id_) {
    if (const std::optional<SmsCommand> command = store_.GetCommand(*id_)) {
      edKeyword_->setText(QString::fromStdString(command->keyword));
      edSql_->setPlainText(QString::fromStdString(command->sql));
      edRemark_->setText(QString::fromStdString(command->remark));
    }
  }
  AddField("GET命令", edKeyword_);
  // Field order sets the Enter chain: keyword, then the multi-line SQL, then the remark, where
  // Enter confirms.
  AddField("SQL语句", edSql_);
  AddField("备注说明", edRemark_);
  AddButtons();
  resize(460, 360);
}

bool TfrmNoteChangeEdit::Save() {
  // A new command carries ID 0 until the store assigns one.
  SmsCommand command{id_.value_or(0), Text(edKeyword_), edSql_->toPlainText().toStdString(),
                     Text(edRemark_)};
  // The keyword must hold something besides blanks, but it is stored as typed.
  if (text::TrimBlanks(command.keyword).empty()) {
    ActiveMessageBoxes()->Show("请输入GET命令。", "提示", MessageIcon::Warning);
    edKeyword_->setFocus();
    return false;
  }
  try {
    if (id_) {
      store_.UpdateCommand(command);
    } else {
      // Keeping the new ID makes a second Save update this record instead of adding another.
      id_ = store_.AddCommand(command);
    }
    return true;
  } catch (const std::exception& error) {
    // A failed store call shows the error and keeps the dialog open.
    ShowFailure(error);
    return false;
  }
}

TfrmNoteChangeList::TfrmNoteChangeList(MessageStore& store, QWidget* parent)
    : TSmsListForm(store,
                   {"frmNoteChangeList",
                    "短信互动",
                    {{"编号", 50}, {"命令字", 80}, {"获取方法", 340}, {"备注", 120}},
                    "提示"},
                   parent) {
  // Adds the add, edit and delete buttons and double-click editing before the first load.
  OfferEditing();
  Refresh();
}

std::vector<std::vector<std::string>> TfrmNoteChangeList::ReadRows() {
  std::vector<std::vector<std::string>> rows;
  for (const SmsCommand& command : store_.ListCommands()) {
    rows.push_back({std::to_string(command.id), command.keyword, command.sql, command.remark});
  }
  return rows;
}

bool TfrmNoteChangeList::DeleteRow(std::int64_t id) {
  return store_.DeleteCommand(id);
}

std::unique_ptr<QDialog> TfrmNoteChangeList::MakeEdit(std::optional<std::int64_t> id) {
  // The dialog is parented to the list, and the caller's unique_ptr frees it.
  return std::make_unique<TfrmNoteChangeEdit>(store_, id, this);
}

// ---------------------------------------------------------------- permitted phones

TfrmPhoneLimitEdit::TfrmPhoneLimitEdit(MessageStore& store, std::optional<std::int64_t> id,
                                       QWidget* parent)
    : TSmsEditForm("frmPhoneLimitEdit", "手机权限维护", parent), store_(store), id_(id) {
  edName_ = new QLineEdit(this);
  edName_->setObjectName("edName");
  edPhone_ = new QLineEdit(this);
  edPhone_->setObjectName("edPhone");
  if (id_) {
    // When editing, the stored name and phone are loaded; a missing record leaves both fields
    // blank.
    if (const std::optional<PermittedPhone> phone = store_.GetPhone(*id_)) {
      edName_->setText(QString::fromStdString(phone->name));
      edPhone_->setText(QString::fromStdString(phone->phone));
    }
  }
  AddField("名称", edName_);
  AddField("手机号码", edPhone_);
  AddButtons();
  resize(300, 160);
}

bool TfrmPhoneLimitEdit::Save() {
  // The phone is trimmed of blanks before both the check and the store; the name is kept as typed.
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
      // As in the command dialog, keeping the assigned ID turns later saves into updates.
      id_ = store_.AddPhone(phone);
    }
    return true;
  } catch (const std::exception& error) {
    ShowFailure(error);
    return false;
  }
}

TfrmPhoneLimitList::TfrmPhoneLimitList(MessageStore& store, QWidget* parent)
    : TSmsListForm(store,
                   {"frmPhoneLimitList",
                    "手机权限管理",
                    {{"序号", 50}, {"姓名", 120}, {"手机号码", 160}},
                    "提示"},
                   parent) {
  // Uses the same editing setup as the command list.
  OfferEditing();
  Refresh();
}

std::vector<std::vector<std::string>> TfrmPhoneLimitList::ReadRows() {
  std::vector<std::vector<std::string>> rows;
  for (const PermittedPhone& phone : store_.ListPhones()) {
    // Three cells, matching the three columns, with the ID first.
    rows.push_back({std::to_string(phone.id), phone.name, phone.phone});
  }
  return rows;
}

bool TfrmPhoneLimitList::DeleteRow(std::int64_t id) {
  return store_.DeletePhone(id);
}

std::unique_ptr<QDialog> TfrmPhoneLimitList::MakeEdit(std::optional<std::int64_t> id) {
  return std::make_unique<TfrmPhoneLimitEdit>(store_, id, this);
}

}  // namespace quor::sms::ui
