/*
 * Lets the person manage the listening ports of a SocketPortList and watch the connections they
 * serve. Picking a port in the list on the left fills the property fields from that dispatcher's
 * settings. Editing a field marks the form changed and enables Apply. ApplySettings then validates
 * the fields, closes the port, forgets the sessions of its dropped connections and reopens the
 * port with the new settings, restoring the old ones if that fails. Connection rows arrive from
 * the observer through RowReceiver and are added and removed by connection id. Initialise fills
 * the port list, and both exits from the window pass through PrepareClose, which applies pending
 * edits and saves all settings.
 */
#include "console/SocketForm.h"

#include <QAction>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

#include "ServerPublic/OnlineSessionTable.h"
#include "ServerPublic/ServerGlobals.h"
#include "console/ConnectionHostName.h"
#include "console/IntegerField.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageBoxes.h"

namespace quor::console {
namespace {

// Column indexes of the connection list; both data roles are stored on the port column of each
// row.
constexpr int kPortColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kHostColumn = 2;
constexpr int kTimeColumn = 3;
// kConnectionIdRole keeps the transport's connection id, used for removing rows and disconnecting;
// kAddressRole keeps the remote address, used to rebuild the host column.
constexpr int kConnectionIdRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;

// Upper bounds passed to ReadIntegerField for the port, thread cache size and idle timeout fields.
constexpr int kMaxPortNumber = 32767;
constexpr int kMaxThreadCacheSize = 1000;
constexpr int kMaxTimeoutField = 32767;
// A port added by the person starts small: a few parked threads, no idle limit.
constexpr int kAddedThreadCacheSize = 10;
constexpr int kAddedTimeout = 0;

QString SocketText(const std::string& text) {
  return QString::fromStdString(text);
}

void ShowError(const std::string& text) {
  ui::ActiveMessageBoxes()->Show(text, ProductTitle(), ui::MessageIcon::Error);
}

// Rows sort by the clicked column as text without regard to case, in the
// system's collation.
class ConnectionItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Falls back to column 0 when the item is not in a tree. Even the port column sorts as text, not
  // as numbers.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::localeAwareCompare(text(column).toLower(), other.text(column).toLower()) < 0;
  }
};

}  // namespace

// Connection rows reach the window through the transport's notifications; the
// transport holds this receiver weakly, and the window cuts it off when it goes.
class TSocketForm::RowReceiver : public transport::ConnectionObserver {
 public:
  // form_ is the only link back to the window; after Detach, every notification is dropped.
  explicit RowReceiver(TSocketForm* form) : form_(form) {}
  void Detach() { form_ = nullptr; }
  void AddConnectionRow(const transport::ConnectionRow& row) override {
    if (form_) form_->AddConnectionRow(row);
  }
  void RemoveConnectionRow(const transport::ConnectionRow& row) override {
    if (form_) form_->RemoveConnectionRow(row);
  }

 private:
  TSocketForm* form_;
};

TSocketForm::TSocketForm(transport::SocketPortList& ports, transport::QtConnectionObserver& rows,
                         QWidget* parent)
    : QDialog(parent), ports_(ports), rows_(rows), receiver_(std::make_shared<RowReceiver>(this)) {
  setObjectName("SocketForm");
  setWindowTitle(kSocketFormCaption);
  BuildWidgets();
  // Subscribing after BuildWidgets means the first rows already have a list to land in.
  rows_.Subscribe(receiver_);
  UpdateActions();
  UpdateStatusLine();
}

TSocketForm::~TSocketForm() {
  // Detaching first means that a notification delivered during unsubscribing reaches no window
  // that is being destroyed.
  receiver_->Detach();
  rows_.Unsubscribe(receiver_);
}

void TSocketForm::BuildWidgets() {
  auto* menuBar = new QMenuBar(this);
  menuBar->setObjectName("MainMenu");
  QMenu* portMenu = menuBar->addMenu("端口(&P)");
  portMenu->setObjectName("PortMenu");
  addPortAction_ = portMenu->addAction("增加(&A)");
  addPortAction_->setObjectName("AddPortAction");
  removePortAction_ = portMenu->addAction("删除(&R)");
  removePortAction_->setObjectName("RemovePortAction");
  QMenu* connectionMenu = menuBar->addMenu("连接(&C)");
  connectionMenu->setObjectName("ConnectionsMenu");
  showHostAction_ = connectionMenu->addAction("显示连接的计算机(&S)");
  showHostAction_->setObjectName("ShowHostAction");
  showHostAction_->setCheckable(true);
  registeredAction_ = connectionMenu->addAction("已注册的对象连接(&R)");
  registeredAction_->setObjectName("RegisteredAction");
  registeredAction_->setCheckable(true);
  registeredAction_->setChecked(true);
  connectionMenu->addSeparator();
  disconnectAction_ = connectionMenu->addAction("断开选中连接(&D)");
  disconnectAction_->setObjectName("DisconnectAction");
  exitAction_ = menuBar->addAction("退出(&E)");
  exitAction_->setObjectName("ExitAction");

  applyAction_ = new QAction("应用(&A)", this);
  applyAction_->setObjectName("ApplyAction");

  portList_ = new QListWidget(this);
  portList_->setObjectName("PortList");
  portList_->setMaximumWidth(90);
  auto* portHeader = new QLabel("端口", this);
  portHeader->setObjectName("PortHeader");
  auto* left = new QVBoxLayout;
  left->addWidget(portHeader);
  left->addWidget(portList_);

  pages_ = new QTabWidget(this);
  pages_->setObjectName("Pages");
  auto* usersPage = new QWidget(pages_);
  usersPage->setObjectName("UsersPage");
  connectionList_ = new QTreeWidget(usersPage);
  connectionList_->setObjectName("ConnectionList");
  connectionList_->setColumnCount(4);
  connectionList_->setHeaderLabels({"端口", "IP 地址", "连接计算机", "登录时间"});
  connectionList_->setRootIsDecorated(false);
  connectionList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connectionList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  connectionList_->setSortingEnabled(true);
  connectionList_->sortByColumn(kPortColumn, Qt::AscendingOrder);
  statusLine_ = new QLabel(usersPage);
  statusLine_->setObjectName("StatusLine");
  auto* usersLayout = new QVBoxLayout(usersPage);
  usersLayout->addWidget(connectionList_);
  usersLayout->addWidget(statusLine_);
  pages_->addTab(usersPage, "连接用户");

  auto* propertiesPage = new QWidget(pages_);
  propertiesPage->setObjectName("PropPage");
  auto* form = new QFormLayout(propertiesPage);
  portNo_ = new QLineEdit(propertiesPage);
  portNo_->setObjectName("PortNo");
  threadSize_ = new QLineEdit(propertiesPage);
  threadSize_->setObjectName("ThreadSize");
  timeout_ = new QLineEdit(propertiesPage);
  timeout_->setObjectName("Timeout");
  interceptGuid_ = new QLineEdit(propertiesPage);
  interceptGuid_->setObjectName("InterceptGUID");
  form->addRow("侦听的端口：", portNo_);
  form->addRow("线程缓冲区大小：", threadSize_);
  form->addRow("未活动连接超时：", timeout_);
  form->addRow("&GUID：", interceptGuid_);
  applyButton_ = new QPushButton(applyAction_->text(), propertiesPage);
  applyButton_->setObjectName("ApplyButton");
  form->addRow(QString(), applyButton_);
  pages_->addTab(propertiesPage, "特性选择");

  auto* body = new QHBoxLayout;
  body->addLayout(left);
  body->addWidget(pages_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setMenuBar(menuBar);
  outer->addLayout(body);
  resize(560, 330);

  for (QLineEdit* field : {portNo_, threadSize_, timeout_, interceptGuid_}) {
    // The fields stay disabled until SelectPort has a port to show.
    field->setEnabled(false);
    // textEdited fires only for typing, not for setText in FillFields, so loading a port never
    // marks the form changed. Clearing reportedField_ lets the next bad value be reported again.
    connect(field, &QLineEdit::textEdited, this, [this] {
      reportedField_ = nullptr;
      SetFieldsChanged(true);
    });
  }
  for (QLineEdit* field : {portNo_, threadSize_, timeout_}) {
    // Leaving any of the three numeric fields re-checks the port number; the visibility test keeps
    // a hidden window from raising boxes.
    connect(field, &QLineEdit::editingFinished, this, [this] {
      if (isVisible()) CheckPortField();
    });
  }
  connect(portList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // A row of -1 comes from clearing the list and selects nothing.
    if (row >= 0) SelectPort(row);
  });
  connect(connectionList_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  connect(applyAction_, &QAction::triggered, this, [this] { ApplySettings(); });
  // The button triggers the action, so both go through ApplySettings exactly once.
  connect(applyButton_, &QPushButton::clicked, applyAction_, &QAction::trigger);
  connect(addPortAction_, &QAction::triggered, this, [this] { AddPort(); });
  connect(removePortAction_, &QAction::triggered, this, [this] { RemovePort(); });
  connect(disconnectAction_, &QAction::triggered, this, [this] { DisconnectSelected(); });
  connect(showHostAction_, &QAction::triggered, this, [this] { ToggleShowHost(); });
  connect(registeredAction_, &QAction::triggered, this, [this] { ToggleRegisteredOnly(); });
  connect(exitAction_, &QAction::triggered, this, [this] { ExitWindow(); });
}

void TSocketForm::Initialise(bool fromService) {
  fromService_ = fromService;
  // Each text that LoadAllSettings returns is shown in its own error box.
  for (const std::string& failure : ports_.LoadAllSettings()) ShowError(failure);
  for (const auto& port : ports_.Dispatchers()) {
    if (port->Active()) {
      log::Info("socket transport", "listening on port " + std::to_string(port->ListeningPort()));
    }
  }
  initialised_ = true;
  showHostAction_->setChecked(ports_.ShowHost());
  registeredAction_->setChecked(ports_.RegisteredOnly());
  // Blocking signals keeps the refill from calling SelectPort for each row added.
  const QSignalBlocker blocker(portList_);
  portList_->clear();
  for (const auto& port : ports_.Dispatchers()) {
    portList_->addItem(QString::number(port->Settings().port));
  }
  // Resetting selected_ stops SelectPort(0) from returning early as an unchanged selection. With
  // no ports, nothing is selected and the fields stay disabled.
  selected_ = -1;
  if (!ports_.Dispatchers().empty()) SelectPort(0);
  UpdateActions();
  UpdateStatusLine();
}

void TSocketForm::FillFields(const transport::PortSettings& settings) {
  // setText emits no textEdited, so setting the changed flag is left to the caller.
  portNo_->setText(QString::number(settings.port));
  threadSize_->setText(QString::number(settings.threadCacheSize));
  interceptGuid_->setText(SocketText(settings.interceptGuid));
  timeout_->setText(QString::number(settings.timeout));
}

void TSocketForm::SetFieldsChanged(bool changed) {
  fieldsChanged_ = changed;
  UpdateActions();
}

void TSocketForm::SelectPort(int index) {
  const auto& dispatchers = ports_.Dispatchers();
  // Indexes out of range and the port already shown are ignored.
  if (index < 0 || index >= static_cast<int>(dispatchers.size())) return;
  if (index == selected_) return;
  // Pending edits go to the old port first. If they are declined or fail, the list row goes back
  // to the old port, with signals blocked so this method is not re-entered, and the new port is
  // not shown.
  if (applyAction_->isEnabled() && ApplySettings() != ApplyOutcome::Applied) {
    const QSignalBlocker blocker(portList_);
    portList_->setCurrentRow(selected_);
    return;
  }
  selected_ = index;
  {
    const QSignalBlocker blocker(portList_);
    portList_->setCurrentRow(index);
  }
  // The fields show the new port's live settings and start unchanged, which disables Apply.
  FillFields(dispatchers[static_cast<std::size_t>(index)]->Settings());
  for (QLineEdit* field : {portNo_, threadSize_, timeout_, interceptGuid_}) field->setEnabled(true);
  SetFieldsChanged(false);
}

bool TSocketForm::CheckPortField() {
  // The port must be a whole number from 1 to 32767; IntegerReading carries either the value or
  // the problem text.
  const IntegerReading port = ReadIntegerField(portNo_->text().toStdString(), 1, kMaxPortNumber);
  if (port.value) return true;
  portNo_->setFocus();
  ReportFieldProblem(portNo_, port.problem);
  return false;
}

void TSocketForm::ReportFieldProblem(QLineEdit* field, const std::string& problem) {
  // One box per bad value: leaving the field and pressing Apply both check
  // it, and the box itself takes the focus from the field; the value is
  // reported again only once it has been edited.
  if (reportedField_ == field && reportedText_ == field->text()) return;
  reportedField_ = field;
  reportedText_ = field->text();
  ShowError(problem);
}

bool TSocketForm::CheckNumberFields() {
  // With no port selected, the fields are disabled and there is nothing to check.
  if (selected_ < 0) return true;
  struct Field {
    QLineEdit* edit;
    int maximum;
    int minimum;
  };
  // The fields are checked in this order, stopping at the first bad value: port 1 to 32767, thread
  // cache 0 to 1000, timeout 0 to 32767.
  for (const Field& field :
       {Field{portNo_, kMaxPortNumber, 1}, Field{threadSize_, kMaxThreadCacheSize, 0},
        Field{timeout_, kMaxTimeoutField, 0}}) {
    const IntegerReading reading =
        ReadIntegerField(field.edit->text().toStdString(), field.minimum, field.maximum);
    if (!reading.value) {
      portNo_->setFocus();
      ReportFieldProblem(field.edit, reading.problem);
      return false;
    }
  }
  return true;
}

TSocketForm::ApplyOutcome TSocketForm::ApplySettings() {
  // Declined and Failed both leave the edited fields and the changed flag as they were, so Apply
  // stays enabled.
  if (selected_ < 0 || !CheckNumberFields()) return ApplyOutcome::Failed;
  transport::TSocketDispatcher& dispatcher =
      *ports_.Dispatchers()[static_cast<std::size_t>(selected_)];
  const transport::PortSettings previous = dispatcher.Settings();
  const bool wasActive = dispatcher.Active();
  transport::PortSettings wanted = previous;
  // The optional values are present because CheckNumberFields has just accepted these same texts
  // with the same ranges.
  wanted.port = *ReadIntegerField(portNo_->text().toStdString(), 1, kMaxPortNumber).value;
  wanted.threadCacheSize =
      *ReadIntegerField(threadSize_->text().toStdString(), 0, kMaxThreadCacheSize).value;
  wanted.timeout = *ReadIntegerField(timeout_->text().toStdString(), 0, kMaxTimeoutField).value;
  // The GUID is stored without surrounding blanks.
  wanted.interceptGuid = interceptGuid_->text().trimmed().toStdString();
  // Typing a value back as it was changes nothing: no question, no reopening.
  if (wanted == previous && wasActive) {
    FillFields(previous);
    SetFieldsChanged(false);
    return ApplyOutcome::Applied;
  }
  // A port that is unchanged but inactive gets past the check above and is opened again. When the
  // port has open connections, answering No returns Declined with the port untouched.
  if (dispatcher.ConnectionCount() > 0 &&
      ui::ActiveMessageBoxes()->Ask("当有连接时不能改变此项设置. 是否强制断开连接?", ProductTitle(),
                                    ui::MessageButtons::YesNo,
                                    ui::MessageIcon::Question) == ui::MessageAnswer::No) {
    return ApplyOutcome::Declined;
  }

  // The ids are gathered before Close, so the sessions of every connection that is cut can be
  // forgotten afterwards.
  std::vector<std::uint64_t> dropped;
  for (const transport::ConnectionRow& row : dispatcher.Connections()) {
    dropped.push_back(row.connectionId);
  }
  // The order is Close, then the new settings, then Open: the settings change only while the port
  // is shut.
  dispatcher.Close();
  ForgetSessionsOf(dropped);
  dispatcher.SetSettings(wanted);
  try {
    dispatcher.Open();
  } catch (const transport::PortOpenError& error) {
    // A port another program holds must not leave this one deaf: the old
    // settings come back and listen again, and the person sees why.
    dispatcher.SetSettings(previous);
    std::string reopenProblem;
    // Only a port that was listening before is reopened; a port that was inactive stays shut.
    if (wasActive) {
      try {
        dispatcher.Open();
      } catch (const transport::PortOpenError& again) {
        reopenProblem = "\n" + transport::PortOpenMessage(again.Port(), again.what());
      }
    }
    // The new port's problem and any failure to reopen appear together in one box.
    ShowError(transport::PortOpenMessage(error.Port(), error.what()) + reopenProblem);
    return ApplyOutcome::Failed;
  }
  // On success, the list entry shows the new port number; for example, changing 212 to 8080
  // relabels that row.
  portList_->item(selected_)->setText(QString::number(wanted.port));
  SetFieldsChanged(false);
  return ApplyOutcome::Applied;
}

void TSocketForm::ForgetSessionsOf(const std::vector<std::uint64_t>& connections) {
  for (const std::uint64_t connection : connections) {
    // Each connection's sessions are removed from the shared online session table.
    OnlineSessions().RemoveConnectionSessions(connection);
  }
}

void TSocketForm::AddPort() {
  if (!CheckNumberFields()) return;
  const IntegerReading shown = ReadIntegerField(portNo_->text().toStdString(), 1, kMaxPortNumber);
  // The new port is the shown port plus one, so 212 gives 213. When the field holds no number, the
  // new port is kDefaultPort itself.
  const int base = shown.value ? *shown.value : transport::kDefaultPort - 1;
  if (base + 1 > kMaxPortNumber) {
    // A shown port of 32767 gives 32768; ReadIntegerField is called here only for its out-of-range
    // message.
    ShowError(ReadIntegerField(std::to_string(base + 1), 1, kMaxPortNumber).problem);
    return;
  }
  // Pending edits to the current port are applied before the list grows; a refusal or failure
  // cancels the add.
  if (applyAction_->isEnabled() && ApplySettings() != ApplyOutcome::Applied) return;
  transport::PortSettings settings;
  settings.port = base + 1;
  settings.threadCacheSize = kAddedThreadCacheSize;
  settings.timeout = kAddedTimeout;
  ports_.AddPort(settings);
  {
    const QSignalBlocker blocker(portList_);
    // The row is added with signals blocked, so it is selected only once, by SelectPort.
    portList_->addItem(QString::number(settings.port));
  }
  SelectPort(portList_->count() - 1);
  // The new port listens only once applied.
  SetFieldsChanged(true);
  // The property page opens with the port field focused for editing.
  pages_->setCurrentIndex(1);
  portNo_->setFocus();
}

void TSocketForm::RemovePort() {
  // The last remaining port is never removed.
  if (ports_.Dispatchers().size() < 2 || selected_ < 0) return;
  if (!CheckNumberFields()) return;
  ports_.RemovePort(static_cast<std::size_t>(selected_));
  {
    const QSignalBlocker blocker(portList_);
    delete portList_->takeItem(selected_);
  }
  selected_ = -1;
  // Edits to the removed port are discarded, not applied. With selected_ at -1, SelectPort(0) then
  // shows the first port without trying to apply anything.
  fieldsChanged_ = false;
  SelectPort(0);
  UpdateActions();
}

void TSocketForm::DisconnectSelected() {
  const QList<QTreeWidgetItem*> chosen = connectionList_->selectedItems();
  if (chosen.isEmpty()) return;
  if (ui::ActiveMessageBoxes()->Ask("强制断开会导致客户端应用程序出现异常. 是否继续?",
                                    ProductTitle(), ui::MessageButtons::YesNo,
                                    ui::MessageIcon::Question) == ui::MessageAnswer::No) {
    return;
  }
  // Each row's connection is closed by the port that serves it, under that
  // port's own lock, whichever port is selected in the list.
  std::vector<std::uint64_t> dropped;
  for (QTreeWidgetItem* item : chosen) {
    const std::uint64_t id = item->data(kPortColumn, kConnectionIdRole).toULongLong();
    for (const auto& port : ports_.Dispatchers()) {
      // The first port that knows the id disconnects it; ids that no port knows are left out of
      // the sessions to forget.
      if (port->Disconnect(id)) {
        dropped.push_back(id);
        break;
      }
    }
  }
  ForgetSessionsOf(dropped);
}

std::string TSocketForm::HostColumnText(const std::string& address) const {
  // Host names are looked up only when the menu option is on.
  if (!showHostAction_->isChecked()) return "(不能查看)";
  const std::string name = LookUpHostName(address);
  return name.empty() ? "(未知)" : name;
}

void TSocketForm::AddConnectionRow(const transport::ConnectionRow& row) {
  auto* item = new ConnectionItem;
  item->setText(kPortColumn, QString::number(row.localPort));
  item->setText(kAddressColumn, SocketText(row.remoteAddress));
  item->setText(kHostColumn, SocketText(HostColumnText(row.remoteAddress)));
  // The time column shows lastActivity to the second, as local time.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(row.lastActivity.time_since_epoch()).count();
  item->setText(kTimeColumn,
                QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd hh:mm:ss"));
  item->setData(kPortColumn, kConnectionIdRole, QVariant::fromValue<qulonglong>(row.connectionId));
  item->setData(kPortColumn, kAddressRole, SocketText(row.remoteAddress));
  // With sorting enabled, the row lands in its sorted place, not at the end.
  connectionList_->addTopLevelItem(item);
  UpdateStatusLine();
}

// A linear scan by stored id; it returns nullptr when no row matches.
QTreeWidgetItem* TSocketForm::FindRow(std::uint64_t connectionId) const {
  for (int i = 0; i < connectionList_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = connectionList_->topLevelItem(i);
    if (item->data(kPortColumn, kConnectionIdRole).toULongLong() == connectionId) return item;
  }
  return nullptr;
}

void TSocketForm::RemoveConnectionRow(const transport::ConnectionRow& row) {
  // When no row matches, FindRow gives nullptr and the delete does nothing. Deleting an item also
  // takes it out of the tree and its selection, which is why the actions are updated.
  delete FindRow(row.connectionId);
  UpdateStatusLine();
  UpdateActions();
}

int TSocketForm::ConnectionCount() const {
  return connectionList_->topLevelItemCount();
}

void TSocketForm::ToggleShowHost() {
  // Rows are rebuilt from the stored address role, so existing rows follow the new choice at once.
  ports_.SetShowHost(showHostAction_->isChecked());
  for (int i = 0; i < connectionList_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = connectionList_->topLevelItem(i);
    item->setText(
        kHostColumn,
        SocketText(HostColumnText(item->data(kPortColumn, kAddressRole).toString().toStdString())));
  }
}

void TSocketForm::ToggleRegisteredOnly() {
  // The choice is stored at once, but as the message says, it only takes effect after the program
  // restarts.
  ports_.SetRegisteredOnly(registeredAction_->isChecked());
  ui::ActiveMessageBoxes()->Show("改变此项设置要重新启动本程序才能生效。", ProductTitle(),
                                 ui::MessageIcon::Information);
}

bool TSocketForm::SaveAllSettings() {
  // A failure to save is shown and returned as false instead of escaping.
  try {
    ports_.SaveAllSettings();
    return true;
  } catch (const std::exception& error) {
    ShowError(std::string("端口设置没有保存: ") + error.what());
    return false;
  }
}

bool TSocketForm::PrepareClose() {
  if (applyAction_->isEnabled()) {
    // Applied and Declined let the window close; Failed keeps it open.
    switch (ApplySettings()) {
      case ApplyOutcome::Applied:
        break;
      case ApplyOutcome::Declined:
        // "No" keeps the connections and the port as it runs; the window
        // closes with the edit dropped rather than asking again.
        FillFields(ports_.Dispatchers()[static_cast<std::size_t>(selected_)]->Settings());
        SetFieldsChanged(false);
        break;
      case ApplyOutcome::Failed:
        return false;
    }
  }
  // The result of saving is not checked, so the window closes even when the settings could not be
  // saved.
  SaveAllSettings();
  return true;
}

void TSocketForm::ExitWindow() {
  // Bad numbers block leaving even when there are no pending edits.
  if (!CheckNumberFields()) return;
  if (!PrepareClose()) return;
  // Exit closes the window as Accepted, while the close button and Escape come through reject.
  done(QDialog::Accepted);
}

void TSocketForm::reject() {
  if (!PrepareClose()) return;
  QDialog::reject();
}

void TSocketForm::showEvent(QShowEvent* event) {
  // The window always opens on the connection page.
  pages_->setCurrentIndex(0);
  QDialog::showEvent(event);
}

void TSocketForm::UpdateActions() {
  const bool portChosen = selected_ >= 0;
  // Apply needs a selected port and edited fields; removing needs at least two ports;
  // disconnecting needs a selected row.
  applyAction_->setEnabled(portChosen && fieldsChanged_);
  applyButton_->setEnabled(applyAction_->isEnabled());
  removePortAction_->setEnabled(portChosen && ports_.Dispatchers().size() >= 2);
  disconnectAction_->setEnabled(!connectionList_->selectedItems().isEmpty());
}

void TSocketForm::UpdateStatusLine() {
  statusLine_->setText(QString("当前连接数： %1 ").arg(ConnectionCount()));
}

}  // namespace quor::console
