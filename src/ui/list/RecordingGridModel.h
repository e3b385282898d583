// The recording grid's cells over the recording model: the table laid out
// by a grid plan (the plan's header line is the table's header: row 0 in
// vertical mode, column 0 in horizontal mode), one cell per line of each
// recording, and the plan's empty cells after the last one. A recording's
// cell shows what the recording model holds now (an unlock made through
// the list shows here); an empty cell shows the plan's look.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include "GridPlan.h"
#include "RecordingModel.h"

namespace zm {

class RecordingGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit RecordingGridModel(RecordingModel* recordings, QObject* parent = nullptr);

  void SetPlan(const GridPlan& plan);
  const GridPlan& Plan() const { return m_plan; }
  RecordingModel* Recordings() const { return m_recordings; }

  // The table cell of plan cell (row, column); invalid for the header line
  // or a cell the plan does not have.
  QModelIndex CellOf(int planRow, int planColumn) const;
  int PlanRowOf(const QModelIndex& cell) const { return m_plan.vertical ? cell.row() + 1 : cell.row(); }
  int PlanColumnOf(const QModelIndex& cell) const { return m_plan.vertical ? cell.column() : cell.column() + 1; }
  // The recording (0-based) of a cell and the line it shows (0 the ID,
  // 1 the date and time); -1 for an empty cell.
  int FileAt(const QModelIndex& cell) const;
  int LineAt(const QModelIndex& cell) const { return m_plan.vertical ? cell.column() : cell.row(); }
  // The recording model's index of a recording's cell, and back.
  QModelIndex ToRecordings(const QModelIndex& cell) const;
  QModelIndex FromRecordings(const QModelIndex& recording) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void OnRecordingsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  void AllChanged();

  QPointer<RecordingModel> m_recordings;
  GridPlan m_plan;
};

}  // namespace zm
