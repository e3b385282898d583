// The recording list (1034: one row per group, with check boxes) and the
// recording grid (1033: one cell per recording), both filled from the
// session list and the grid plan.
#pragma once

#include <QTableWidget>
#include <QTreeWidget>
#include <vector>

#include "GridPlan.h"
#include "SessionList.h"
#include "SkinRecord.h"

namespace zm {

// The 16 x 16 pictures of the list and the grid: 0 a recording, 1 locked,
// 2 damaged, 3 locked by hand, 4 locked by an event, 5 locked both ways.
// Null for another index.
QIcon RecordingImage(int index);

class RecordingList : public QTreeWidget {
  Q_OBJECT

 public:
  explicit RecordingList(QWidget* parent = nullptr);

  // One row per session row, with its image, texts, colours and an
  // unchecked check box.
  void Fill(const SessionList& sessions, const SkinRecord& skin);
  // Selects, focuses and shows row `row` (-1 clears the selection).
  void SelectRow(int row);
  int SelectedRow() const;
  // Rows whose check box is ticked, in order.
  std::vector<int> CheckedRows() const;
  bool Checked(int row) const;
  void SetChecked(int row, bool checked);
  void UncheckAll();
  // Row `row` as an unlocked group: no " -Locked" in its ID, the plain
  // recording image.
  void ShowUnlocked(int row);

 signals:
  // A click or double click on a row (the group), apart from clicks that
  // tick or untick its check box.
  void rowClicked(int row);
  void rowDoubleClicked(int row);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  bool m_settingChecks = false;  // the program changes check boxes
  bool m_userTicked = false;     // the press under way ticked or unticked a box
  bool m_inDoubleClick = false;  // the press under way is the second of a double click
};

class RecordingGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit RecordingGrid(QWidget* parent = nullptr);

  // Rebuilds every cell from `plan`.
  void Apply(const GridPlan& plan);
  const GridPlan& Plan() const { return m_plan; }
  // Focuses (makes current) the cell at (row, column) of the plan without
  // a click.
  void FocusCell(int row, int column);
  // Scrolls so that recording `file` (0-based) is in sight.
  void ScrollToFile(int file);
  // The widget's cell of a plan cell and back: the plan's header line is
  // the table's header (row 0 in vertical mode, column 0 in horizontal
  // mode).
  QTableWidgetItem* ItemAt(int row, int column) const;

 signals:
  // A click or double click on a data cell, in plan coordinates.
  void planCellClicked(int row, int column);
  void planCellDoubleClicked(int row, int column);

 private:
  GridPlan m_plan;
};

}  // namespace zm
