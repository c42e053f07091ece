// The grid of the SMS list windows: typed columns shown read-only, sorting by
// a click on a column header, find (the next row holding a text), filter
// (only the rows holding a text) and export of the rows shown as a CSV file.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace quor::sms::ui {

class TSmsGrid : public QWidget {
 public:
  enum class ColumnType { kNumber, kText, kDateTime };
  struct Column {
    QString title;
    ColumnType type = ColumnType::kText;
    int width = 100;
  };

  TSmsGrid(std::vector<Column> columns, QWidget* parent = nullptr);

  // Replaces the rows; the first cell of a row is its record's ID.
  void SetRows(const std::vector<std::vector<std::string>>& rows);
  int RowCount() const;  // rows shown (after the filter)
  std::vector<std::string> RowCells(int shownRow) const;
  // The ID of the current row; none without one.
  std::optional<std::int64_t> CurrentId() const;
  std::optional<std::vector<std::string>> CurrentRow() const;
  void SelectShownRow(int shownRow);
  void RemoveCurrentRow();

  // Makes the next row (after the current one, wrapping round) that holds
  // `text` in any cell current; false when no row holds it.
  bool Find(const QString& text);
  // Shows only rows holding `text` in any cell (letter case ignored); empty
  // shows all.
  void SetFilter(const QString& text);
  // Writes the header and the rows shown, in the order shown, as UTF-8 CSV.
  bool ExportCsv(const std::filesystem::path& file) const;

  // Asks for the export file; by default a save dialog. Tests set it.
  std::function<std::optional<std::filesystem::path>()> chooseExportFile;

  QTableView* View() const { return view_; }

  // A row was double-clicked.
  std::function<void()> onRowActivated;

 private:
  std::vector<Column> columns_;
  QStandardItemModel* model_;
  QSortFilterProxyModel* proxy_;
  QTableView* view_;
  QLineEdit* findEdit_;
  QLineEdit* filterEdit_;
};

}  // namespace quor::sms::ui
