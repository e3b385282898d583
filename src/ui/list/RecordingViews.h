// The recording list (1034: one row per group, with check boxes) and the
// recording grid (1033: one cell per recording, laid out by the grid plan),
// two views over one recording model.
#pragma once

#include <QTableView>
#include <QTreeView>
#include <vector>

#include "GridPlan.h"
#include "RecordingGridModel.h"
#include "RecordingModel.h"

namespace zm {

class RecordingList : public QTreeView {
  Q_OBJECT

 public:
  // Shows the groups of `model` (which must outlive the list).
  explicit RecordingList(RecordingModel* model, QWidget* parent = nullptr);

  // Where row `row` is on screen (viewport coordinates), empty when the row
  // is not there or out of sight.
  QRect RowRect(int row) const;
  // Selects, focuses and shows row `row` (-1 clears the selection).
  void SelectRow(int row);
  int SelectedRow() const;
  void ScrollToRow(int row);

 signals:
  // A click or double click on a row (the group), apart from clicks that
  // tick or untick its check box.
  void rowClicked(int row);
  void rowDoubleClicked(int row);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  RecordingModel* m_model;
  bool m_userTicked = false;     // the press under way ticked or unticked a box
  bool m_inDoubleClick = false;  // the press under way is the second of a double click
};

class RecordingGrid : public QTableView {
  Q_OBJECT

 public:
  // Shows the recordings of `model` (which must outlive the grid).
  explicit RecordingGrid(RecordingModel* model, QWidget* parent = nullptr);

  // Lays the cells out by `plan`.
  void Apply(const GridPlan& plan);
  const GridPlan& Plan() const { return m_cells->Plan(); }
  // Focuses (makes current) the cell at (row, column) of the plan without
  // a click.
  void FocusCell(int row, int column);
  // Scrolls so that recording `file` (0-based) is in sight.
  void ScrollToFile(int file);
  // The view's cell of a plan cell: the plan's header line is the table's
  // header (row 0 in vertical mode, column 0 in horizontal mode), so it has
  // no cell.
  QModelIndex IndexAt(int row, int column) const { return m_cells->CellOf(row, column); }

 signals:
  // A click or double click on a data cell, in plan coordinates.
  void planCellClicked(int row, int column);
  void planCellDoubleClicked(int row, int column);

 private:
  RecordingGridModel* m_cells;
};

}  // namespace zm
