// The recordings of the open source in the list and the grid, and what
// clicks on them and the play controller's next-recording notice do.
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include "BitmapSlider.h"
#include "CameraRecords.h"
#include "ControlIds.h"
#include "DisplayView.h"
#include "DebugTrace.h"
#include "GridPlan.h"
#include "MainWindow.h"
#include "PlaybackRules.h"
#include "QtNotifySink.h"
#include "RecordingViews.h"
#include "SkinButton.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"
#include "ZMFunctions.h"

namespace zm {

bool MainWindow::LoadList() {
  m_bJobRunning = 0;
  int status = 0;
  const ZMFileInfo* first = ZMPlayer_FirstFile(m_pPlayer, &status);
  if (status == -7 || !first) {
    m_strSourceText.clear();
    m_status->SetText(QString());
    ShowMessage(this, UiText(status == -7 ? 301 : 302), UiText(147), MsgIcon::Warning);
    return false;
  }
  std::vector<ZMFileInfo> files;
  for (const ZMFileInfo* r = first; r; r = ZMPlayer_NextFile(m_pPlayer, r)) files.push_back(*r);
  m_files = files;
  if (!m_sessions.Load(files)) {
    m_files.clear();
    ShowMessage(this, UiText(302), UiText(147), MsgIcon::Warning);
    return false;
  }
  m_nLastFile = m_sessions.LastFile();
  m_list->Fill(m_sessions, DefaultSkin());
  m_position->setEnabled(true);
  m_volume->setEnabled(true);
  m_nMoveDir = m_nMoveDist = 0;
  m_nCurFile = 1;
  SetGridDate();
  return true;
}

void MainWindow::SetGridDate() {
  DebugTrace("CZMPLAYDlg::SetGridDate()\n");
  m_grid->setEnabled(false);
  const GridPlan plan = MakeGridPlan(m_sessions.Records(), m_bVertical != 0, m_grid->size(), DefaultSkin());
  m_grid->Apply(plan);
  if (plan.empty) return;
  m_grid->FocusCell(1, 1);
  m_list->SelectRow(0);
  if (m_list->isVisible()) m_list->setFocus();
  m_nListSel = 0;
  m_grid->setEnabled(!m_bJobRunning);
}

int MainWindow::ListRowOf(int file) const {
  const auto& records = m_sessions.Records();
  if (file < 0 || file >= static_cast<int>(records.size())) return -1;
  return records[static_cast<size_t>(file)].group;
}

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
  const int file = advance ? m_nCurFile : m_nCurFile - 1;
  const int row = ListRowOf(file);
  if (row >= 0) {
    if (row != m_nListSel) MapSetMark();
    m_list->SelectRow(row);
    m_nListSel = row;
  }
  if (advance) ++m_nCurFile;
  const GridPlan& plan = m_grid->Plan();
  m_nCurFile = WrappedGridIndex(m_nCurFile, plan.vertical ? plan.rows : plan.columns);
  UpdateGridScroll(m_nCurFile - 1, true);
}

void MainWindow::ChannelButtonsFor(int file) {
  const auto& records = m_sessions.Records();
  if (file < 0 || file >= static_cast<int>(records.size())) return;
  SetChannelButtons(records[static_cast<size_t>(file)].type == 5);
}

void MainWindow::DeliverQueuedWithoutNextFile() {
  m_droppingNextFile = true;
  QCoreApplication::sendPostedEvents(this, NotifyEvent::EventType());
  m_droppingNextFile = false;
}

void MainWindow::ShowChosenRecording() {
  MapReady();
  m_grid->setEnabled(false);
  m_list->setEnabled(false);
  m_nSpeedIndex = PlaybackRules::kNormalSpeed;
  ZMPlayer_SetSpeed(m_pPlayer, m_nSpeedIndex);
  Button(ctl::kSnapshot)->setEnabled(true);
  if (m_chSourceMode == 'C' || m_chSourceMode == 'L') {
    ZMPlayer_Stop(m_pPlayer);
    if (ZMPlayer_PlayIndex(m_pPlayer, m_nCurFile - 1) != 0)
      ShowMessage(this, QCoreApplication::translate("MainWindow", "The recording cannot be opened."), UiText(147),
                  MsgIcon::Warning);
    // A damaged recording has no picture to show: no picture of another one
    // stays in its place.
    const auto& records = m_sessions.Records();
    if (m_nCurFile >= 1 && m_nCurFile <= static_cast<int>(records.size()) &&
        records[static_cast<size_t>(m_nCurFile - 1)].damaged)
      m_view->Clear();
    m_bPaused = 1;
    ShowPlayState();
    m_grid->setEnabled(true);
    m_list->setEnabled(true);
    DeliverQueuedWithoutNextFile();
  } else {
    // A single file: from its start again.
    OnStop();
    OnPlayPause();
    m_grid->setEnabled(true);
    m_list->setEnabled(true);
  }
}

void MainWindow::OnGridClick(int row, int column) {
  DebugTrace("CZMPLAYDlg::OnLButtonDownGrid\n");
  if (m_nLastFile < 0 || !m_bSourceActive || m_bJobRunning) return;
  m_bHeaderClick = row < 1 ? 1 : 0;
  if (m_bHeaderClick) return;
  const int index = m_bVertical ? row : column;
  if (index < 1 || index > m_nLastFile + 1) return;
  CheckGridFileIndx(index);
  if (m_bDblClick) {
    // The release that ends a double click.
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - m_dblClickAt;
    m_bDblClick = 0;
    if (since <= QApplication::doubleClickInterval()) return;
  }
  if (m_nMoveDir != 0) ShowChosenRecording();
  m_nListSel = m_list->SelectedRow();
  if (m_nListSel >= 0) m_list->scrollToItem(m_list->topLevelItem(m_nListSel));
  ChannelButtonsFor(m_nCurFile - 1);
  m_grid->setFocus();
}

void MainWindow::OnGridDoubleClick(int row, int column) {
  DebugTrace("CZMPLAYDlg::OnLDButtonDownGrid\n");
  if (m_nLastFile < 0 || !m_bSourceActive || m_bJobRunning) return;
  if (row < 1) return;
  const int index = m_bVertical ? row : column;
  if (index < 1 || index > m_nLastFile + 1) return;
  m_bDblClick = 1;
  m_dblClickAt = QDateTime::currentMSecsSinceEpoch();
  // The click before it chose the recording; play it from there.
  m_bPaused = 1;
  OnPlayPause();
  m_nListSel = m_list->SelectedRow();
  if (m_nListSel >= 0) m_list->scrollToItem(m_list->topLevelItem(m_nListSel));
}

void MainWindow::OnListClick(int row) {
  if (m_nLastFile < 0 || !m_bSourceActive || m_bJobRunning) return;
  const int f = m_sessions.FirstRecordOfRow(row);
  if (f < 0) return;
  ChannelButtonsFor(f);
  UpdateGridScroll(f, true);
  CheckGridFileIndx(f + 1);
  ShowChosenRecording();
  m_list->SelectRow(row);
  m_nListSel = row;
  if (m_list->isVisible()) m_list->setFocus();
}

void MainWindow::OnListDoubleClick(int row) {
  if (m_nLastFile < 0 || !m_bSourceActive || m_bJobRunning) return;
  const int f = m_sessions.FirstRecordOfRow(row);
  if (f < 0) return;
  m_list->setEnabled(false);
  UpdateGridScroll(f, true);
  m_bPaused = 1;
  OnPlayPause();
  m_list->SelectRow(row);
  m_nListSel = row;
  // A short rest before the list takes clicks again, without holding up
  // the window.
  QTimer::singleShot(500, m_list, [this] {
    if (!m_bJobRunning) m_list->setEnabled(true);
  });
}

void MainWindow::OnPlayNext() {
  DebugTrace("CZMPLAYDlg::OnPlayNext %d\n", m_nCurFile);
  const int i = m_nCurFile;
  if (i <= 0 || m_nLastFile < 0) return;
  if (m_bJustOpened && i == 1) {
    m_bJustOpened = 0;
    return;
  }
  const int before = ListRowOf(i - 1);
  const int row = ListRowOf(i);
  if (row >= 0) {
    m_list->SelectRow(row);
    m_nListSel = row;
  }
  if (row != before) MapSetMark();
  ChannelButtonsFor(i);
  UpdateGridScroll(i, false);
  const GridPlan& plan = m_grid->Plan();
  m_nCurFile = WrappedGridIndex(i + 1, plan.vertical ? plan.rows : plan.columns);
  m_grid->FocusCell(plan.RowOf(m_nCurFile - 1), plan.ColumnOf(m_nCurFile - 1));
  m_grid->viewport()->update();
}

}  // namespace zm
