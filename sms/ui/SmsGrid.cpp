/*
 * Shows string rows in a read-only table where one row at a time is selected, with find, filter
 * and CSV export. Rows go into a QStandardItemModel behind a QSortFilterProxyModel, and the
 * QTableView shows the proxy. Sorting uses the UserRole+1 value that CellItem gives each cell, and
 * the filter matches any column. Every public method that takes or returns a row number works in
 * shown (proxy) order, and RemoveCurrentRow maps back to the model row. Find and filter run from
 * the toolbar edits or by direct call.
 */
#include "sms/ui/SmsGrid.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <fstream>

#include "platform/ui/MessageBoxes.h"

namespace quor::sms::ui {
namespace {

// Numbers sort as numbers; dates are "YYYY-MM-DD hh:mm:ss" and sort as text.
QStandardItem* CellItem(const std::string& text, TSmsGrid::ColumnType type) {
  // Every cell is read-only, so no edit can reach the model from the view.
  auto* item = new QStandardItem(QString::fromStdString(text));
  item->setEditable(false);
  // The sort value goes in UserRole+1, the proxy's sort role, so a number column puts 9 before 10
  // where text order would put "10" first; a number cell whose text does not parse gets no sort
  // value.
  if (type == TSmsGrid::ColumnType::kNumber) {
    bool ok = false;
    const qlonglong number = QString::fromStdString(text).toLongLong(&ok);
    if (ok) item->setData(number, Qt::UserRole + 1);
  } else {
    // Text and date-time cells sort by their own text, which orders fixed-width dates correctly.
    item->setData(QString::fromStdString(text), Qt::UserRole + 1);
  }
  return item;
}

std::string CsvField(const std::string& text) {
  // A field without comma, quote, CR or LF is written bare; any other is wrapped in quotes with
  // each quote doubled, so a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

TSmsGrid::TSmsGrid(std::vector<Column> columns, QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)) {
  model_ = new QStandardItemModel(0, static_cast<int>(columns_.size()), this);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    model_->setHeaderData(static_cast<int>(c), Qt::Horizontal, columns_[c].title);
  }
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setSortRole(Qt::UserRole + 1);
  // Column -1 makes the filter accept a row when any of its columns holds the text.
  proxy_->setFilterKeyColumn(-1);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);

  view_ = new QTableView(this);
  view_->setObjectName("Grid");
  view_->setModel(proxy_);
  view_->setSortingEnabled(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->verticalHeader()->hide();
  view_->horizontalHeader()->setStretchLastSection(true);
  // The grid starts sorted ascending by the first column, the ID column in the list windows.
  view_->sortByColumn(0, Qt::AscendingOrder);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    view_->setColumnWidth(static_cast<int>(c), columns_[c].width);
  }
  connect(view_, &QTableView::doubleClicked, this, [this] {
    if (onRowActivated) onRowActivated();
  });

  findEdit_ = new QLineEdit(this);
  findEdit_->setObjectName("edFind");
  auto* findButton = new QPushButton("查找", this);
  findButton->setObjectName("btnFind");
  connect(findButton, &QPushButton::clicked, this, [this] {
    // An empty find text does nothing; a miss tells the user in an information box.
    if (!findEdit_->text().isEmpty() && !Find(findEdit_->text())) {
      quor::ui::ActiveMessageBoxes()->Show("没有找到: " + findEdit_->text().toStdString(), "提示",
                                           quor::ui::MessageIcon::Information);
    }
  });
  // Enter in the find edit runs the same handler as the button.
  connect(findEdit_, &QLineEdit::returnPressed, findButton, &QPushButton::click);
  filterEdit_ = new QLineEdit(this);
  filterEdit_->setObjectName("edFilter");
  connect(filterEdit_, &QLineEdit::textChanged, this,
          [this](const QString& text) { SetFilter(text); });
  auto* exportButton = new QPushButton("导出", this);
  exportButton->setObjectName("btnExport");
  // The default chooser returns nothing when the dialog is cancelled, and the export handler then
  // does nothing.
  chooseExportFile = [this]() -> std::optional<std::filesystem::path> {
    const QString file =
        QFileDialog::getSaveFileName(this, "导出", QString(), "CSV (*.csv);;所有文件 (*)");
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
  };
  connect(exportButton, &QPushButton::clicked, this, [this] {
    const std::optional<std::filesystem::path> file = chooseExportFile();
    if (file && !ExportCsv(*file)) {
      quor::ui::ActiveMessageBoxes()->Show("导出失败: " + file->string(), "提示",
                                           quor::ui::MessageIcon::Warning);
    }
  });

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel("查找", this));
  bar->addWidget(findEdit_);
  bar->addWidget(findButton);
  bar->addSpacing(12);
  bar->addWidget(new QLabel("过滤", this));
  bar->addWidget(filterEdit_);
  bar->addStretch();
  bar->addWidget(exportButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(bar);
  layout->addWidget(view_);
}

void TSmsGrid::SetRows(const std::vector<std::vector<std::string>>& rows) {
  // All old rows are removed before the new ones are appended.
  model_->removeRows(0, model_->rowCount());
  for (const std::vector<std::string>& row : rows) {
    QList<QStandardItem*> items;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // Each new row gets exactly one cell per column: short rows are padded with empty text and
      // extra cells are dropped.
      items.append(CellItem(c < row.size() ? row[c] : std::string(), columns_[c].type));
    }
    model_->appendRow(items);
  }
  // The first shown row, after sort and filter, becomes current, so CurrentId has a value straight
  // after a load; an empty result leaves no current row.
  if (proxy_->rowCount() > 0) SelectShownRow(0);
}

int TSmsGrid::RowCount() const {
  return proxy_->rowCount();
}

// shownRow is a proxy row, so the cells follow the current sort and filter; the values are the
// display text.
std::vector<std::string> TSmsGrid::RowCells(int shownRow) const {
  std::vector<std::string> cells;
  for (int c = 0; c < proxy_->columnCount(); ++c) {
    cells.push_back(proxy_->index(shownRow, c).data().toString().toStdString());
  }
  return cells;
}

std::optional<std::int64_t> TSmsGrid::CurrentId() const {
  const std::optional<std::vector<std::string>> row = CurrentRow();
  if (!row || row->empty()) return std::nullopt;
  try {
    // stoll reads a leading number, so a first cell "12" gives 12; a cell with no leading digits,
    // or one too large, ends in nullopt through the catch.
    return std::stoll(row->front());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> TSmsGrid::CurrentRow() const {
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return RowCells(current.row());
}

void TSmsGrid::SelectShownRow(int shownRow) {
  // The current index is set first because CurrentRow reads it; then the whole row is selected.
  view_->setCurrentIndex(proxy_->index(shownRow, 0));
  view_->selectRow(shownRow);
}

void TSmsGrid::RemoveCurrentRow() {
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return;
  // The current index is a proxy index, and mapToSource gives the model row, which differs from it
  // once the grid is sorted or filtered.
  model_->removeRow(proxy_->mapToSource(current).row());
}

bool TSmsGrid::Find(const QString& text) {
  const int rows = proxy_->rowCount();
  if (rows == 0 || text.isEmpty()) return false;
  // The search starts one past the current row and wraps, so the current row is tested last: with
  // 5 rows and row 3 current it visits 4, 0, 1, 2, 3, and repeating the same find steps through
  // the matches.
  const int start = view_->currentIndex().isValid() ? view_->currentIndex().row() + 1 : 0;
  for (int step = 0; step < rows; ++step) {
    const int row = (start + step) % rows;
    for (int c = 0; c < proxy_->columnCount(); ++c) {
      if (proxy_->index(row, c).data().toString().contains(text, Qt::CaseInsensitive)) {
        SelectShownRow(row);
        return true;
      }
    }
  }
  return false;
}

void TSmsGrid::SetFilter(const QString& text) {
  // The edit is written only when it differs, so a call from its own textChanged does not set it
  // again, and a direct call still leaves it showing the filter in use.
  if (filterEdit_->text() != text) filterEdit_->setText(text);
  proxy_->setFilterFixedString(text);
}

bool TSmsGrid::ExportCsv(const std::filesystem::path& file) const {
  // Binary mode keeps the CRLF line ends as written, and trunc replaces an existing file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    out << (c ? "," : "") << CsvField(columns_[c].title.toStdString());
  }
  out << "\r\n";
  // Only proxy rows are written, so the export follows the current filter and sort.
  for (int row = 0; row < proxy_->rowCount(); ++row) {
    const std::vector<std::string> cells = RowCells(row);
    for (std::size_t c = 0; c < cells.size(); ++c) out << (c ? "," : "") << CsvField(cells[c]);
    out << "\r\n";
  }
  out.flush();
  // The stream state after flush tells whether every write succeeded.
  return static_cast<bool>(out);
}

}  // namespace quor::sms::ui
