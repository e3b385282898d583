// The group commands of the main window: Save, KML, Delete, UnLock and
// Repair Video over the checked rows of the recording list (or, with none
// checked, over the selected group through the backup dialog), the backup
// folder they write to, and the start of the background card job.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstring>

#include "BackupDialog.h"
#include "CSourceBoxCtx.h"
#include "ControlIds.h"
#include "DebugTrace.h"
#include "FolderChoice.h"
#include "JobRequestBuilder.h"
#include "MainWindow.h"
#include "RecordingViews.h"
#include "TextProgressBar.h"
#include "UiMessage.h"
#include "UiText.h"
#include "ZMFunctions.h"

namespace zm {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The folder with the '/' the request builder expects after it.
std::string WithSlash(const QString& folder) {
  if (folder.isEmpty()) return std::string();
  return (folder.endsWith('/') ? folder : folder + '/').toStdString();
}

// Whether the settings file can keep the folder: an existing writable
// file, or one its folder lets us make.
bool SettingsFileUsable(const QString& path) {
  const QFileInfo file(path);
  if (file.exists()) return file.isFile() && file.isWritable();
  const QString folder = file.absolutePath();
  if (!QDir().mkpath(folder)) return false;
  const QFileInfo dir(folder);
  return dir.isDir() && dir.isWritable();
}

}  // namespace

// --- the backup folder --------------------------------------------------

bool MainWindow::GetFolderPath() {
  // Without a settings file that can keep it, a chosen folder would be
  // forgotten at once: say so before asking for one.
  const QString ini = m_settings.Path();
  if (!SettingsFileUsable(ini)) {
    ShowMessage(this, UiText(328), UiText(147), MsgIcon::Warning);
    DebugTrace("Get_FolderPath() failure: the settings file %s cannot be written\n", ini.toLocal8Bit().constData());
    return false;
  }
  m_strFolderPath = m_settings.FolderPath();
  if (m_strFolderPath.isEmpty() || !QFileInfo(m_strFolderPath).isDir()) {
    ShowMessage(this, UiText(326), UiText(147), MsgIcon::Information);
    ChooseBackupFolder(this, m_settings, nullptr);
    m_strFolderPath = m_settings.FolderPath();
  }
  if (m_strFolderPath.isEmpty() || !QFileInfo(m_strFolderPath).isDir()) {
    m_strFolderPath.clear();
    ShowMessage(this, UiText(327), UiText(147), MsgIcon::Warning);
    return false;
  }
  if (!m_settings.SetFolderPath(m_strFolderPath)) {
    ShowMessage(this, UiText(310), UiText(147), MsgIcon::Warning);
    return false;
  }
  return true;
}

// --- commands -----------------------------------------------------------

bool MainWindow::JobPossible(int kind) {
  if (m_bJobRunning || !m_bSourceActive) return false;
  // The export reads recordings wherever they are; the other jobs read and
  // write the camera's own partition.
  if (kind == AVI_EVENT_KML_BY_GROUP || m_source.kind == 'C') return true;
  ShowMessage(this, Tr("This command works on a camera card. Open the card to use it."), UiText(147),
              MsgIcon::Information);
  return false;
}

void MainWindow::OnSave() { SaveFlow(false); }
void MainWindow::OnKml() { SaveFlow(true); }

void MainWindow::OnRepair() {
  if (!JobPossible(AVI_EVENT_REPAIR_BY_GROUP)) return;
  PauseIfPlaying();
  m_bRepairMode = 1;
  SaveFlow(false);
  m_bRepairMode = 0;
}

void MainWindow::SaveFlow(bool kml) {
  const int kind = m_bRepairMode ? AVI_EVENT_REPAIR_BY_GROUP
                   : kml         ? AVI_EVENT_KML_BY_GROUP
                                 : AVI_EVENT_RECORD_BY_GROUP;
  if (!JobPossible(kind)) return;
  if (!m_bRepairMode) {
    PauseIfPlaying();
    // Where this backup goes: the folder browser with the last folder
    // preselected; Cancel ends the command.
    QString chosen;
    if (!ChooseBackupFolder(this, m_settings, &chosen)) {
      update();
      return;
    }
    m_strFolderPath = chosen;
    if (!GetFolderPath()) {
      ResumeIfWasPlaying();
      return;
    }
  }
  MapPause();

  // Damaged recordings cannot be saved; a repair works on nothing else.
  const QString damagedMark = UiText(175);
  const std::vector<int> checked = m_list->CheckedRows();
  int left = 0;
  for (int row : checked) {
    const QString id = m_list->topLevelItem(row)->text(0);
    const bool damaged = m_bRepairMode ? id.contains(damagedMark) : id.indexOf(damagedMark, 1) > 0;
    if (m_bRepairMode != damaged)
      m_list->SetChecked(row, false);
    else
      ++left;
  }

  if (left > 0) {
    if (m_bRepairMode) m_bRepairReq = true;
    StartGroupJob(kind, m_bRepairMode ? 0 : 3);
  } else if (!checked.empty()) {
    // Every checked row was taken out again: say why instead of starting
    // nothing or opening the dialog.
    ShowMessage(this,
                m_bRepairMode ? Tr("None of the checked groups holds a damaged recording.")
                              : Tr("The checked groups are damaged and cannot be saved. Repair them first."),
                UiText(147), MsgIcon::Information);
  } else {
    if (kml) m_bKmlReq = true;
    RunBackupDialog();
  }
  update();
}

void MainWindow::OnDelete() {
  if (!JobPossible(AVI_EVENT_DELETE_BY_GROUP)) return;
  PauseIfPlaying();
  if (!m_list->CheckedRows().empty()) {
    if (AskOkCancel(this, UiText(351))) {
      m_bDeleteReq = true;
      StartGroupJob(AVI_EVENT_DELETE_BY_GROUP, 0);
    } else {
      m_list->UncheckAll();
    }
  } else {
    const QTreeWidgetItem* selected = m_list->topLevelItem(m_nListSel);
    if (selected && selected->text(0).contains(UiText(174)) && !AskOkCancel(this, UiText(354))) return;
    m_bDeleteReq = true;
    RunBackupDialog();
  }
  update();
}

void MainWindow::OnUnlock() {
  if (!JobPossible(AVI_EVENT_UNLOCK_BY_GROUP)) return;
  PauseIfPlaying();
  if (!m_list->CheckedRows().empty()) {
    if (AskOkCancel(this, UiText(352))) {
      m_bUnlockReq = true;
      StartGroupJob(AVI_EVENT_UNLOCK_BY_GROUP, 0);
    } else {
      m_list->UncheckAll();
    }
  } else {
    const QTreeWidgetItem* selected = m_list->topLevelItem(m_nListSel);
    if (selected && selected->text(0).contains(UiText(174))) {
      // A locked group is only ticked; a second UnLock asks and unlocks.
      m_list->SetChecked(m_nListSel, true);
    } else {
      m_bUnlockReq = true;
      RunBackupDialog();
    }
  }
  update();
}

void MainWindow::RunBackupDialog() {
  BackupDialogInput in;
  in.mode = BackupModeOf(m_bRepairMode != 0, m_bDeleteReq, m_bUnlockReq, m_bKmlReq);
  in.sessions = &m_sessions;
  in.files = &m_files;
  in.listSel = m_nListSel;
  in.folderPath = QString::fromStdString(WithSlash(m_strFolderPath));
  BackupDialog dialog(in, this);
  dialog.exec();
  const BackupDialogResult& result = dialog.Result();
  if (!result.started || result.table.empty()) {
    m_bDeleteReq = m_bUnlockReq = m_bKmlReq = m_bRepairReq = false;
    return;
  }
  // The list shows the unlocked recordings as such while the job runs.
  for (int pos : result.unlockedPositions) {
    if (pos < 0 || static_cast<size_t>(pos) >= m_sessions.Records().size()) continue;
    m_sessions.ClearLocks(pos, 1);
    m_list->ShowUnlocked(m_sessions.Records()[static_cast<size_t>(pos)].group);
  }
  m_nBackupChannel = result.channel;
  StartDialogJob(result.table, static_cast<int>(result.table.size()), result.progressTotal);
}

// --- starting jobs ------------------------------------------------------

double MainWindow::ProgressUnits(int kind, const std::vector<JobRequest>& table, int count, double seconds) {
  // What each job reports: the backup one message per second of video, the
  // delete one per recording, the export and the repair one at the start
  // and one per request; the unlock none.
  switch (kind) {
    case AVI_EVENT_DELETE_BY_GROUP: {
      int recordings = 0;
      for (int i = 0; i < count; ++i) recordings += table[static_cast<size_t>(i)].fileCount;
      return recordings;
    }
    case AVI_EVENT_KML_BY_GROUP:
    case AVI_EVENT_REPAIR_BY_GROUP: return count + 1;
    default: return seconds;
  }
}

bool MainWindow::StartGroupJob(int kind, int param) {
  if (m_bJobRunning) return false;
  const std::vector<int> rows = m_list->CheckedRows();
  const auto& sessionRows = m_sessions.Rows();
  const auto& records = m_sessions.Records();
  double seconds = 0;
  std::vector<int> damaged;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= sessionRows.size()) continue;
    const SessionRow& s = sessionRows[static_cast<size_t>(row)];
    for (int i = s.first; i < s.first + s.count && static_cast<size_t>(i) < records.size(); ++i)
      seconds += static_cast<double>(records[static_cast<size_t>(i)].tlEnd - records[static_cast<size_t>(i)].tlStart);
    for (int p : DamagedPositions(m_sessions, s.first, s.count)) damaged.push_back(p);
  }
  // A repair works on recordings: one request per damaged recording of the
  // checked groups, as the job looks each one up by itself.
  const std::string folder =
      kind == AVI_EVENT_RECORD_BY_GROUP || kind == AVI_EVENT_KML_BY_GROUP ? WithSlash(m_strFolderPath) : std::string();
  RequestTable t = kind == AVI_EVENT_REPAIR_BY_GROUP ? BuildRecordingRequests(m_sessions, m_files, damaged, folder, false)
                                                     : BuildGroupRequests(m_sessions, m_files, rows, folder);
  if (!t.ok() || t.requests.empty()) {
    m_bDeleteReq = m_bUnlockReq = m_bRepairReq = m_bKmlReq = false;
    m_list->UncheckAll();
    ShowMessage(this, t.ok() ? Tr("There is nothing to do for the checked groups.") : QString::fromStdString(t.error),
                UiText(147), MsgIcon::Warning);
    return false;
  }

  // Delete and unlock: the list shows the locked groups unlocked while the
  // job runs.
  if (kind == AVI_EVENT_DELETE_BY_GROUP || kind == AVI_EVENT_UNLOCK_BY_GROUP) {
    for (int row : rows) {
      const QTreeWidgetItem* item = m_list->topLevelItem(row);
      if (!item || !item->text(0).endsWith(UiText(174))) continue;
      const SessionRow& s = sessionRows[static_cast<size_t>(row)];
      m_list->ShowUnlocked(row);
      m_sessions.ClearLocks(s.first, s.count);
    }
  }

  m_jobTable = std::move(t.requests);
  m_nJobCount = static_cast<int>(m_jobTable.size());
  const double units = ProgressUnits(kind, m_jobTable, m_nJobCount, seconds);
  m_dProgressStep = units > 0 ? 1.0 / units : 0;
  const bool started = LaunchJob(kind, param);
  m_list->UncheckAll();
  return started;
}

bool MainWindow::StartDialogJob(std::vector<JobRequest> table, int count, double total) {
  count = std::min(count, static_cast<int>(table.size()));
  if (m_bJobRunning || count <= 0) {
    if (!m_bJobRunning) m_bDeleteReq = m_bUnlockReq = m_bRepairReq = m_bKmlReq = false;
    return false;
  }
  int kind = AVI_EVENT_RECORD_BY_GROUP, param = m_nBackupChannel;
  if (m_bRepairMode) {
    m_bRepairReq = true;
    kind = AVI_EVENT_REPAIR_BY_GROUP;
  } else if (m_bDeleteReq) {
    kind = AVI_EVENT_DELETE_BY_GROUP;
  } else if (m_bUnlockReq) {
    kind = AVI_EVENT_UNLOCK_BY_GROUP;
  } else if (m_bKmlReq) {
    kind = AVI_EVENT_KML_BY_GROUP;
  }
  if (kind != AVI_EVENT_RECORD_BY_GROUP) param = 0;
  m_jobTable = std::move(table);
  m_nJobCount = count;
  const double units = ProgressUnits(kind, m_jobTable, count, total);
  m_dProgressStep = units > 0 ? 1.0 / units : 0;
  return LaunchJob(kind, param);
}

bool MainWindow::LaunchJob(int kind, int param) {
  m_bJobRunning = 1;
  m_dProgress = 0;
  m_progress->SetPos(0);
  m_progress->show();
  ApplyButtonSet(ButtonStates::Set::JobRunning);
  // Nothing may play from the card while the job works on it.
  if (m_bSourceActive && ZMPlayer_IsPlaying(m_pPlayer)) {
    ZMPlayer_Pause(m_pPlayer);
    m_bPaused = 1;
    ShowPlayState();
  }
  EndFacadeJob();
  repaint();
  if (ZMCtrl_StartGroupJob(m_pFacade, m_jobTable.data(), m_nJobCount, kind, param)) return true;

  // Not started: the card refused opening for the job, or it is gone.
  int result = kJobOpenFailed;
  if (auto* job = dynamic_cast<CSourceBoxCtx*>(m_pFacade->JobSource())) result = job->LastOpenResult();
  if (result == kJobOpenWriteProtected)
    ShowMessage(this, UiText(328), UiText(147), MsgIcon::Warning);
  else
    ShowMessage(this, Tr("The card could not be opened for this task. Nothing was changed."), UiText(147),
                MsgIcon::Warning);
  FinishJob();
  ApplyButtonSet(ButtonStates::Set::JobEnded);
  if (!m_bSourceActive) ApplyButtonSet(ButtonStates::Set::NoSource);
  UpdateChannelButtonsFromRecording();
  return false;
}

void MainWindow::EndFacadeJob() {
  if (m_pFacade->JobRunning()) {
    // Cancelled: the facade stops the job and waits for its thread.
    ZMCtrl_CloseSource(m_pFacade);
  } else if (GroupJobSource* job = m_pFacade->JobSource()) {
    // Ended by itself (its last message has cleared the running state):
    // only the thread is left to join, which takes no time.
    job->End(CMyThread::kInfinite);
  }
}

void MainWindow::FinishJob() {
  const bool reload = m_bDeleteReq || m_bUnlockReq || m_bRepairReq;
  // The job's thread is joined before its table goes.
  EndFacadeJob();
  m_jobTable.clear();
  m_nJobCount = 0;
  m_dProgress = 0;
  m_progress->SetPos(0);
  m_progress->hide();
  m_bDeleteReq = m_bUnlockReq = m_bRepairReq = m_bKmlReq = false;
  m_bJobRunning = 0;
  update();
  if (reload) {
    // The card's catalog changed (or the list shows what a failed job did
    // not do): list the source again as it was opened.
    m_strSourceText.clear();
    m_bSourceActive = false;
    if (!ReloadSource()) ResetToNoSource();
  }
}

}  // namespace zm
