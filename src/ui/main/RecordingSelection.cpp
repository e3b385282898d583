// The recordings of the open source in the list and the grid, and what
// clicks on them and the play controller's next-recording notice do.
#include <QApplication>
#include <QDateTime>

#include "BitmapSlider.h"
#include "CameraRecords.h"
#include "ControlIds.h"
#include "DisplayView.h"
#include "DebugTrace.h"
#include "GridPlan.h"
#include "MainWindow.h"
#include "PlaybackRules.h"
#include "RecordingViews.h"
#include "SkinButton.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"
#include "ZMFunctions.h"

namespace zm {

void MainWindow::LoadList() {
  const SessionList& sessions = m_ctrl->Sessions();
  m_nLastFile = sessions.LastFile();
  m_recordings->Reset(sessions, DefaultSkin());
  m_position->setEnabled(true);
  m_volume->setEnabled(true);
  m_nMoveDir = m_nMoveDist = 0;
  // Recording numbers here are 1-based while m_nLastFile and the record table are 0-based, so 1 is
  // the first recording.
  m_nCurFile = 1;
  SetGridDate();
}

void MainWindow::SetGridDate() {
  DebugTrace("CZMPLAYDlg::SetGridDate()\n");
  // The grid stays disabled while its plan is replaced, and remains so when the plan is empty,
  // because the early return skips the enabling at the end.
  m_grid->setEnabled(false);
  const GridPlan plan = MakeGridPlan(m_ctrl->Sessions().Records(), m_bVertical != 0, m_grid->size(), DefaultSkin());
  m_grid->Apply(plan);
  if (plan.empty) return;
  m_grid->FocusCell(1, 1);
  m_list->SelectRow(0);
  if (m_list->isVisible()) m_list->setFocus();
  m_nListSel = 0;
  m_grid->setEnabled(!JobRunning());
}

// Takes a 0-based recording; callers may pass one before the first or one past the last and get
// -1, which they treat as no row.
int MainWindow::ListRowOf(int file) const {
  const auto& records = m_ctrl->Sessions().Records();
  if (file < 0 || file >= static_cast<int>(records.size())) return -1;
  return records[static_cast<size_t>(file)].group;
}

// Records how far and which way the selection moves, then makes the index current. Going from
// recording 3 to 7 gives distance 4 and direction 3; going back gives distance 4 and direction 2.
void MainWindow::CheckGridFileIndx(int index) {
  DebugTrace("CZMPLAYDlg::CheckGridFileIndx\n");
  if (m_nCurFile == 0 || index < 0) return;
  m_list->SelectRow(-1);
  if (index == m_nCurFile) {
    m_nMoveDist = 0;
    m_nMoveDir = 1;
  } else if (index > m_nCurFile) {
    m_nMoveDist = index - m_nCurFile;
    m_nMoveDir = 3;
  } else {
    m_nMoveDist = m_nCurFile - index;
    m_nMoveDir = 2;
  }
  // Must follow the comparisons above, which need the previous recording.
  m_nCurFile = index;
  m_list->SelectRow(ListRowOf(index - 1));
  if (m_list->isVisible()) m_list->setFocus();
}

void MainWindow::UpdateGridScroll(int file, bool select) {
  DebugTrace("CZMPLAYDlg::UpdateGridScroll\n");
  const GridPlan& plan = m_grid->Plan();
  if (plan.empty || file < 0) return;
  if (select) m_grid->FocusCell(plan.RowOf(file), plan.ColumnOf(file));
  m_grid->ScrollToFile(file);
  m_grid->viewport()->update();
}

void MainWindow::UpdateFileFocus(bool advance) {
  DebugTrace("CZMPLAYDlg::UpdateFileFocus\n");
  if (m_nCurFile < 1) return;
  // The 1-based current number is also the 0-based index of the recording after it: with 3
  // current, index 3 is the fourth recording and index 2 the current one.
  const int file = advance ? m_nCurFile : m_nCurFile - 1;
  const int row = ListRowOf(file);
  if (row >= 0) {
    // The map gets a new mark only when the group changes, so m_nListSel must still hold the old
    // row here.
    if (row != m_nListSel) MapSetMark();
    m_list->SelectRow(row);
    m_nListSel = row;
  }
  if (advance) ++m_nCurFile;
  const GridPlan& plan = m_grid->Plan();
  // The limit is the plan's length along the axis the recordings run on: rows when vertical,
  // columns otherwise.
  m_nCurFile = WrappedGridIndex(m_nCurFile, plan.vertical ? plan.rows : plan.columns);
  UpdateGridScroll(m_nCurFile - 1, true);
}

bool MainWindow::RowDamaged(int row) const {
  const auto& rows = m_ctrl->Sessions().Rows();
  // The sign test comes first, since a row of -1 cast to size_t would become a huge number.
  return row >= 0 && static_cast<size_t>(row) < rows.size() &&
         rows[static_cast<size_t>(row)].image == SessionRow::kImageDamaged;
}

void MainWindow::ChannelButtonsFor(int file) {
  const auto& records = m_ctrl->Sessions().Records();
  if (file < 0 || file >= static_cast<int>(records.size())) return;
  SetChannelButtons(records[static_cast<size_t>(file)].type == 5);
}

// Acts on m_nCurFile, so callers run CheckGridFileIndx first.
void MainWindow::ShowChosenRecording() {
  MapReady();
  SetControlEnabled(ctl::kSnapshot, true);
  // The controller stops what plays and shows the first picture of the
  // chosen recording (a single file starts again); the list and the grid
  // stay live meanwhile, and a newer choice wins.
  m_ctrl->ChooseRecording(m_nCurFile - 1, false);
}

void MainWindow::OnGridClick(int row, int column) {
  DebugTrace("CZMPLAYDlg::OnLButtonDownGrid\n");
  if (m_nLastFile < 0 || !SourceActive() || JobRunning()) return;
  m_bHeaderClick = row < 1 ? 1 : 0;
  if (m_bHeaderClick) return;
  const int index = m_bVertical ? row : column;
  // m_nLastFile is 0-based: with a value of 4, indexes 1 to 5 are accepted.
  if (index < 1 || index > m_nLastFile + 1) return;
  CheckGridFileIndx(index);
  if (m_bDblClick) {
    // The release that ends a double click.
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - m_dblClickAt;
    // Cleared before the time test, so one double click swallows at most one click. With an
    // interval of 400 ms, a release after 150 ms returns here and leaves the started playback
    // alone, while a click after 900 ms counts as a new choice.
    m_bDblClick = 0;
    if (since <= QApplication::doubleClickInterval()) return;
  }
  if (m_nMoveDir != 0) ShowChosenRecording();
  // CheckGridFileIndx has already selected the group's row; it is read back here.
  m_nListSel = m_list->SelectedRow();
  m_list->ScrollToRow(m_nListSel);
  ChannelButtonsFor(m_nCurFile - 1);
  m_grid->setFocus();
}

void MainWindow::OnGridDoubleClick(int row, int column) {
  DebugTrace("CZMPLAYDlg::OnLDButtonDownGrid\n");
  if (m_nLastFile < 0 || !SourceActive() || JobRunning()) return;
  if (row < 1) return;
  const int index = m_bVertical ? row : column;
  if (index < 1 || index > m_nLastFile + 1) return;
  // Set for OnGridClick, which would otherwise take the closing release as a new choice and stop
  // the playback started below.
  m_bDblClick = 1;
  m_dblClickAt = QDateTime::currentMSecsSinceEpoch();
  // The click before it chose the recording; play it from there.
  m_ctrl->Play();
  m_nListSel = m_list->SelectedRow();
  m_list->ScrollToRow(m_nListSel);
}

void MainWindow::OnListClick(int row) {
  if (m_nLastFile < 0 || !SourceActive() || JobRunning()) return;
  const int f = m_ctrl->Sessions().FirstRecordOfRow(row);
  if (f < 0) return;
  ChannelButtonsFor(f);
  UpdateGridScroll(f, true);
  // Converts the 0-based record to the 1-based number, and must precede ShowChosenRecording, which
  // plays from m_nCurFile.
  CheckGridFileIndx(f + 1);
  ShowChosenRecording();
  m_list->SelectRow(row);
  m_nListSel = row;
  if (m_list->isVisible()) m_list->setFocus();
}

void MainWindow::OnListDoubleClick(int row) {
  if (m_nLastFile < 0 || !SourceActive() || JobRunning()) return;
  const int f = m_ctrl->Sessions().FirstRecordOfRow(row);
  if (f < 0) return;
  UpdateGridScroll(f, true);
  // The click before it chose the group's first recording; play it from
  // there.
  m_ctrl->Play();
  m_list->SelectRow(row);
  m_nListSel = row;
}

// Moves the selection on by one without starting anything itself. With 3 current, index 2 is the
// recording being left and index 3 the one entered, and m_nCurFile goes to 4 before wrapping.
void MainWindow::OnNextRecording() {
  DebugTrace("CZMPLAYDlg::OnPlayNext %d\n", m_nCurFile);
  const int i = m_nCurFile;
  if (i <= 0 || m_nLastFile < 0) return;
  // The first notice after an opening, while recording 1 is current, uses up the flag and moves
  // nothing, so the selection stays on the first recording.
  if (m_bJustOpened && i == 1) {
    m_bJustOpened = 0;
    return;
  }
  const int before = ListRowOf(i - 1);
  const int row = ListRowOf(i);
  // Past the last recording there is no row, and the list keeps its selection.
  if (row >= 0) {
    m_list->SelectRow(row);
    m_nListSel = row;
  }
  if (row != before) MapSetMark();
  ChannelButtonsFor(i);
  // Scrolls without focusing, because the focus is set below from the wrapped number.
  UpdateGridScroll(i, false);
  const GridPlan& plan = m_grid->Plan();
  m_nCurFile = WrappedGridIndex(i + 1, plan.vertical ? plan.rows : plan.columns);
  m_grid->FocusCell(plan.RowOf(m_nCurFile - 1), plan.ColumnOf(m_nCurFile - 1));
  m_grid->viewport()->update();
}

}  // namespace zm
