/*
 * Sets up the list and the grid and turns Qt's index signals into the row and cell numbers that
 * their own signals carry. In the list, a press clears two flags, a tick or a double click sets
 * one, and the clicked signal at the release reads both to decide whether rowClicked goes out. The
 * grid takes its layout from the plan given to Apply, and m_cells converts between plan and table
 * positions for clicks, focus and scrolling. Choosing a row or cell from the program emits no
 * click signal.
 */
#include "RecordingViews.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

namespace zm {
namespace {

// The border is the background darkened by a factor of 1.3: a grey of 130 gets a line of grey 100.
QString HeaderStyle(const QColor& text, const QColor& back) {
  return QStringLiteral("QHeaderView::section { color: %1; background-color: %2; border: 0px;"
                        " border-right: 1px solid %3; padding-left: 3px; }")
      .arg(text.name(), back.name(), back.darker(130).name());
}

}  // namespace

// --- list -----------------------------------------------------------------

RecordingList::RecordingList(RecordingModel* model, QWidget* parent) : QTreeView(parent), m_model(model) {
  setObjectName("list1034");
  // Must come before the column widths: the header ignores a width for a column it does not have
  // yet.
  setModel(model);
  // The groups only: their recordings are the grid's.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(16, 16));
  // ID, Resolution, StartTime, Length, Estimate Size at their normal widths.
  const int widths[RecordingModel::kListColumns] = {180, 80, 172, 120, 120};
  // A QTreeView header stretches its last section by default, so the first four widths (552
  // together) hold and the fifth column takes the space left.
  for (int i = 0; i < RecordingModel::kListColumns; ++i) setColumnWidth(i, widths[i]);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(false);
  // Only a tick made through a view reaches the model's setData; the
  // program's own ticks go through its setters and are not clicks.
  connect(model, &RecordingModel::checkedByView, this, [this](int, bool) { m_userTicked = true; });
  connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    // The release that ends a double click is part of it, not a click.
    const bool skip = m_userTicked || m_inDoubleClick;
    // Cleared even when the click is skipped, so one tick or double click silences one click and
    // not the next.
    m_userTicked = m_inDoubleClick = false;
    if (!skip && index.isValid() && !index.parent().isValid()) emit rowClicked(index.row());
  });
  // Away from the check box, a double click gives rowClicked at the first release, then
  // rowDoubleClicked, and nothing at the second release.
  connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    m_userTicked = false;
    m_inDoubleClick = true;
    if (index.isValid() && !index.parent().isValid()) emit rowDoubleClicked(index.row());
  });
}

QRect RecordingList::RowRect(int row) const {
  const QModelIndex first = m_model->GroupIndex(row, 0);
  if (!first.isValid()) return QRect();
  return visualRect(first).united(visualRect(m_model->GroupIndex(row, RecordingModel::kListColumns - 1)));
}

void RecordingList::SelectRow(int row) {
  const QModelIndex at = m_model->GroupIndex(row);
  if (!at.isValid()) {
    clearSelection();
    return;
  }
  setCurrentIndex(at);
  selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  scrollTo(at);
}

// A selected row yields one index per column, so the lowest top-level row is kept; -1 means
// nothing is selected.
int RecordingList::SelectedRow() const {
  if (!selectionModel()) return -1;
  int row = -1;
  for (const QModelIndex& at : selectionModel()->selectedIndexes())
    if (!at.parent().isValid() && (row < 0 || at.row() < row)) row = at.row();
  return row;
}

void RecordingList::ScrollToRow(int row) {
  const QModelIndex at = m_model->GroupIndex(row);
  if (at.isValid()) scrollTo(at);
}

void RecordingList::mousePressEvent(QMouseEvent* e) {
  // Each press starts afresh: only a tick made by this click keeps the
  // click from choosing the row.
  m_userTicked = false;
  // A double click released off the row emits no clicked signal, so its flag would otherwise
  // linger and swallow the next click.
  m_inDoubleClick = false;
  QTreeView::mousePressEvent(e);
}

// --- grid -----------------------------------------------------------------

RecordingGrid::RecordingGrid(RecordingModel* model, QWidget* parent)
    : QTableView(parent), m_cells(new RecordingGridModel(model, this)) {
  setObjectName("grid1033");
  setModel(m_cells);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setIconSize(QSize(16, 16));
  setWordWrap(false);
  setCornerButtonEnabled(false);
  horizontalHeader()->setSectionsClickable(false);
  verticalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setHighlightSections(false);
  // Keeps Qt from widening small plan cells to the style's larger minimum; a size of 5 still
  // becomes 8.
  horizontalHeader()->setMinimumSectionSize(8);
  verticalHeader()->setMinimumSectionSize(8);
  connect(this, &QTableView::clicked, this, [this](const QModelIndex& cell) {
    emit planCellClicked(m_cells->PlanRowOf(cell), m_cells->PlanColumnOf(cell));
  });
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& cell) {
    emit planCellDoubleClicked(m_cells->PlanRowOf(cell), m_cells->PlanColumnOf(cell));
  });
}

void RecordingGrid::Apply(const GridPlan& plan) {
  setUpdatesEnabled(false);
  // The plan goes in before any sizes, which only take effect on rows and columns the table
  // already has.
  m_cells->SetPlan(plan);
  clearSelection();
  const bool v = plan.vertical;
  horizontalHeader()->setVisible(v);
  verticalHeader()->setVisible(!v);
  // An empty plan has no first height, width or cell to read below; updates must still be switched
  // on again.
  if (plan.rows == 0 || plan.columns == 0) {
    setUpdatesEnabled(true);
    return;
  }
  // The plan's header line is the table's header: row 0 above the columns
  // in vertical mode, column 0 beside the rows in horizontal mode.
  if (v) {
    horizontalHeader()->setFixedHeight(plan.rowHeights[0]);
    horizontalHeader()->setStyleSheet(HeaderStyle(plan.At(0, 0).textColour, plan.At(0, 0).back));
    for (int c = 0; c < plan.columns; ++c) setColumnWidth(c, plan.columnWidths[static_cast<size_t>(c)]);
    // With three plan rows, plan rows 1 and 2 size table rows 0 and 1.
    for (int r = 1; r < plan.rows; ++r) setRowHeight(r - 1, plan.rowHeights[static_cast<size_t>(r)]);
  } else {
    verticalHeader()->setFixedWidth(plan.columnWidths[0]);
    verticalHeader()->setStyleSheet(HeaderStyle(plan.At(0, 0).textColour, plan.At(0, 0).back));
    for (int c = 1; c < plan.columns; ++c) setColumnWidth(c - 1, plan.columnWidths[static_cast<size_t>(c)]);
    for (int r = 0; r < plan.rows; ++r) setRowHeight(r, plan.rowHeights[static_cast<size_t>(r)]);
  }
  setUpdatesEnabled(true);
}

void RecordingGrid::FocusCell(int row, int column) {
  const QModelIndex cell = IndexAt(row, column);
  // Under single selection this also selects the cell; a position on the plan's header line
  // changes nothing.
  if (cell.isValid()) setCurrentIndex(cell);
}

void RecordingGrid::ScrollToFile(int file) {
  if (file < 0) return;
  const QModelIndex cell = IndexAt(Plan().RowOf(file), Plan().ColumnOf(file));
  // EnsureVisible scrolls no further than needed, so a cell already in full view stays put.
  if (cell.isValid()) scrollTo(cell, QAbstractItemView::EnsureVisible);
}

}  // namespace zm
