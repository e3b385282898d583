/*
 * Serves a GridPlan to Qt views as a table, leaving out the plan's header line, which headerData
 * hands out instead. FileAt ties a cell to a recording: cells that have one are drawn from the
 * RecordingModel's present data, the others from the plan. Changes in the RecordingModel arrive by
 * signal, are mapped to grid cells and passed on as dataChanged. The table has no cells until
 * SetPlan gives it a plan.
 */
#include "RecordingGridModel.h"

#include <QBrush>

namespace zm {

RecordingGridModel::RecordingGridModel(RecordingModel* recordings, QObject* parent)
    : QAbstractTableModel(parent), m_recordings(recordings) {
  // Without a recording model the table still works, showing the plan's own looks.
  if (!recordings) return;
  connect(recordings, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            OnRecordingsChanged(topLeft, bottomRight);
          });
  // The window lays the grid out again after a new source; until then the
  // cells show what the recording model has now.
  connect(recordings, &QAbstractItemModel::modelReset, this, [this] { AllChanged(); });
}

void RecordingGridModel::SetPlan(const GridPlan& plan) {
  // A new plan may change the shape and the orientation, so this is a full reset; views drop their
  // indexes and selection.
  beginResetModel();
  m_plan = plan;
  endResetModel();
}

int RecordingGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The default plan is vertical with 0 rows, which would give -1 without the max.
  return std::max(m_plan.vertical ? m_plan.rows - 1 : m_plan.rows, 0);
}

int RecordingGridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || m_plan.rows == 0) return 0;
  return std::max(m_plan.vertical ? m_plan.columns : m_plan.columns - 1, 0);
}

QModelIndex RecordingGridModel::CellOf(int planRow, int planColumn) const {
  // For a cell of the header line the subtraction gives -1, which index() turns into an invalid
  // index.
  return m_plan.vertical ? index(planRow - 1, planColumn) : index(planRow, planColumn - 1);
}

int RecordingGridModel::FileAt(const QModelIndex& cell) const {
  // m_recordings becomes null by itself when the recording model is deleted, so it is tested on
  // each use.
  if (!cell.isValid() || cell.model() != this || m_plan.empty || !m_recordings) return -1;
  const int file = m_plan.vertical ? cell.row() : cell.column();
  // Filters out the spare cells after the last recording, and also cells of a plan made for more
  // recordings than the model has now.
  return file < m_recordings->FileCount() ? file : -1;
}

QModelIndex RecordingGridModel::ToRecordings(const QModelIndex& cell) const {
  const int file = FileAt(cell);
  return file >= 0 ? m_recordings->FileIndex(file, LineAt(cell)) : QModelIndex();
}

QModelIndex RecordingGridModel::FromRecordings(const QModelIndex& recording) const {
  // Group rows have no parent and no cell in the grid, so only recording rows go on.
  if (!m_recordings || recording.model() != m_recordings || !recording.parent().isValid()) return QModelIndex();
  const int file = recording.data(RecordingModel::FileRole).toInt();
  const int line = recording.column();
  const QModelIndex cell = m_plan.vertical ? index(file, line) : index(line, file);
  // Mapping back checks the result: a plan that is empty or too short for this recording ends in
  // -1 and gives an invalid index.
  return FileAt(cell) == file ? cell : QModelIndex();
}

QVariant RecordingGridModel::data(const QModelIndex& index, int role) const {
  // GridPlan::At does no range check, so an index left from a larger plan has to be stopped here.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return QVariant();
  const int file = FileAt(index);
  // Custom roles are answered by the recording model, so lock state, group and file number come
  // out the same in list and grid.
  if (role >= Qt::UserRole) return file >= 0 ? ToRecordings(index).data(role) : QVariant();
  // A view asks for many roles per cell and paint: only these are shown.
  if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::BackgroundRole &&
      role != Qt::DecorationRole)
    return QVariant();
  GridCellLook look;
  const GridFileRec* r = file >= 0 ? m_recordings->Recording(file) : nullptr;
  const GridCellTexts* t = file >= 0 ? m_recordings->CellTexts(file, m_plan.vertical) : nullptr;
  // Present data goes first, so an unlock shows without a new plan; the plan's look serves cells
  // that have no recording.
  if (r && t)
    look = GridRecordingCellLook(*r, *t, m_plan.vertical, LineAt(index), m_recordings->Skin());
  else
    look = m_plan.At(PlanRowOf(index), PlanColumnOf(index));
  switch (role) {
    case Qt::DisplayRole: return look.text;
    // An invalid colour returns no brush, which leaves the view its own default.
    case Qt::ForegroundRole: return look.textColour.isValid() ? QVariant(QBrush(look.textColour)) : QVariant();
    case Qt::BackgroundRole: return look.back.isValid() ? QVariant(QBrush(look.back)) : QVariant();
    case Qt::DecorationRole: return look.image >= 0 ? QVariant(RecordingImage(look.image)) : QVariant();
    default: return QVariant();
  }
}

Qt::ItemFlags RecordingGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  // Only a cell that shows something can be chosen.
  if (!m_plan.empty && !data(index).toString().isEmpty()) f |= Qt::ItemIsSelectable;
  return f;
}

QVariant RecordingGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return QVariant();
  // The plan's header line: the column labels in vertical mode, the row
  // labels in horizontal mode.
  if (m_plan.vertical && orientation == Qt::Horizontal && section < m_plan.columns) return m_plan.At(0, section).text;
  if (!m_plan.vertical && orientation == Qt::Vertical && section < m_plan.rows) return m_plan.At(section, 0).text;
  return QVariant();
}

void RecordingGridModel::OnRecordingsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
  if (!topLeft.parent().isValid()) return;  // a list row: nothing of the grid
  // Widened to all lines of the recording, whichever columns the signal named, because a lock
  // change affects both the ID and the date cell.
  const QModelIndex first = FromRecordings(topLeft.siblingAtColumn(0));
  const QModelIndex last = FromRecordings(bottomRight.siblingAtColumn(RecordingModel::kGridLines - 1));
  // If either end has no cell, the range cannot be mapped, so the whole table is reported instead.
  if (!first.isValid() || !last.isValid()) {
    AllChanged();
    return;
  }
  emit dataChanged(index(std::min(first.row(), last.row()), std::min(first.column(), last.column())),
                   index(std::max(first.row(), last.row()), std::max(first.column(), last.column())));
}

void RecordingGridModel::AllChanged() {
  // An empty table has no valid corner indexes to send.
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

}  // namespace zm
