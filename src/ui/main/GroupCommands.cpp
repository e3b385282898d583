// The group commands of the main window: Save, KML, Delete, UnLock and
// Repair Video over the checked rows of the recording list (or, with none
// checked, over the selected group through the backup dialog), the backup
// folder they write to, and the start and end of the background card job.
// Every question and chooser is opened and answered later; nothing here
// waits in a loop of its own.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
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

namespace zm {
namespace {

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

bool FolderUsable(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); }

}  // namespace

// --- commands -----------------------------------------------------------

bool MainWindow::JobPossible(int kind) {
  if (JobRunning() || !SourceActive()) return false;
  // The export reads recordings wherever they are; the other jobs read and
  // write the camera's own partition.
  if (kind == AVI_EVENT_KML_BY_GROUP || SourceMode() == 'C') return true;
  Tell(this, QCoreApplication::translate("MainWindow", "This command works on a camera card. Open the card to use it."),
       UiText(147), MsgIcon::Information);
  return false;
}

void MainWindow::OnSave() { SaveFlow(AVI_EVENT_RECORD_BY_GROUP); }
void MainWindow::OnKml() { SaveFlow(AVI_EVENT_KML_BY_GROUP); }

void MainWindow::OnRepair() {
  if (!JobPossible(AVI_EVENT_REPAIR_BY_GROUP)) return;
  PauseIfPlaying();
  SaveWithFolder(AVI_EVENT_REPAIR_BY_GROUP);
}

void MainWindow::SaveFlow(int kind) {
  if (!JobPossible(kind)) return;
  PauseIfPlaying();
  // Where this backup goes: the folder browser with the last folder
  // preselected; Cancel ends the command.
  const uint64_t generation = m_ctrl->Generation();
  AskFolderThen(this, UiText(335), m_settings.FolderPath(), [this, kind, generation](const QString& chosen) {
    if (m_shutDown) return;
    if (chosen.isEmpty() || generation != m_ctrl->Generation() || !SourceActive()) {
      update();
      return;
    }
    // Without a settings file that can keep it, a chosen folder would be
    // forgotten at once: say so before anything starts.
    if (!SettingsFileUsable(m_settings.Path())) {
      Tell(this, UiText(328), UiText(147), MsgIcon::Warning);
      DebugTrace("Get_FolderPath() failure: the settings file %s cannot be written\n",
                 m_settings.Path().toLocal8Bit().constData());
      ResumeIfWasPlaying();
      return;
    }
    if (!FolderUsable(chosen)) {
      Tell(this, UiText(327), UiText(147), MsgIcon::Warning);
      ResumeIfWasPlaying();
      return;
    }
    if (!m_settings.SetFolderPath(chosen)) {
      Tell(this, UiText(310), UiText(147), MsgIcon::Warning);
      ResumeIfWasPlaying();
      return;
    }
    m_strFolderPath = chosen;
    SaveWithFolder(kind);
  });
}

void MainWindow::SaveWithFolder(int kind) {
  MapPause();
  const bool repair = kind == AVI_EVENT_REPAIR_BY_GROUP;
  // Damaged recordings cannot be saved; a repair works on nothing else.
  const std::vector<int> checked = m_recordings->CheckedRows();
  int left = 0;
  for (int row : checked) {
    if (repair != RowDamaged(row))
      m_recordings->SetChecked(row, false);
    else
      ++left;
  }

  if (left > 0) {
    StartGroupJob(kind, repair ? 0 : 3);
  } else if (!checked.empty()) {
    // Every checked row was taken out again: say why instead of starting
    // nothing or opening the dialog.
    Tell(this,
         repair ? QCoreApplication::translate("MainWindow", "None of the checked groups holds a damaged recording.")
                : QCoreApplication::translate("MainWindow",
                                              "The checked groups are damaged and cannot be saved. Repair them first."),
         UiText(147), MsgIcon::Information);
  } else {
    RunBackupDialog(repair                             ? BackupMode::Repair
                    : kind == AVI_EVENT_KML_BY_GROUP ? BackupMode::Kml
                                                     : BackupMode::Backup);
  }
  update();
}

void MainWindow::OnDelete() {
  if (!JobPossible(AVI_EVENT_DELETE_BY_GROUP)) return;
  PauseIfPlaying();
  const uint64_t generation = m_ctrl->Generation();
  auto stillHere = [this, generation] { return !m_shutDown && generation == m_ctrl->Generation() && SourceActive(); };
  if (!m_recordings->CheckedRows().empty()) {
    AskOkCancelThen(this, UiText(351), QString(), [this, stillHere](bool ok) {
      if (!stillHere()) return;
      if (ok)
        StartGroupJob(AVI_EVENT_DELETE_BY_GROUP, 0);
      else
        m_recordings->UncheckAll();
    });
  } else if (m_recordings->Locked(m_nListSel)) {
    AskOkCancelThen(this, UiText(354), QString(), [this, stillHere](bool ok) {
      if (ok && stillHere()) RunBackupDialog(BackupMode::Delete);
    });
  } else {
    RunBackupDialog(BackupMode::Delete);
  }
  update();
}

void MainWindow::OnUnlock() {
  if (!JobPossible(AVI_EVENT_UNLOCK_BY_GROUP)) return;
  PauseIfPlaying();
  const uint64_t generation = m_ctrl->Generation();
  if (!m_recordings->CheckedRows().empty()) {
    AskOkCancelThen(this, UiText(352), QString(), [this, generation](bool ok) {
      if (m_shutDown || generation != m_ctrl->Generation() || !SourceActive()) return;
      if (ok)
        StartGroupJob(AVI_EVENT_UNLOCK_BY_GROUP, 0);
      else
        m_recordings->UncheckAll();
    });
  } else if (m_recordings->Locked(m_nListSel)) {
    // A locked group is only ticked; a second UnLock asks and unlocks.
    m_recordings->SetChecked(m_nListSel, true);
  } else {
    RunBackupDialog(BackupMode::Unlock);
  }
  update();
}

BackupDialog* MainWindow::OpenBackupDialog() const { return m_backupDialog.data(); }

void MainWindow::RunBackupDialog(BackupMode mode) {
  if (m_backupDialog) return;
  // The dialog gets its own copy of the recordings: nothing it shows or
  // builds changes when the window's source goes.
  BackupDialogInput in;
  in.mode = mode;
  in.sessions = m_ctrl->Sessions();
  in.files = m_ctrl->Files();
  in.listSel = m_nListSel;
  in.folderPath = QString::fromStdString(WithSlash(m_strFolderPath));
  const uint64_t generation = m_ctrl->Generation();
  auto* dialog = new BackupDialog(in, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_backupDialog = dialog;
  connect(dialog, &QDialog::finished, this, [this, dialog, mode, generation](int result) {
    const BackupDialogResult chosen = dialog->Result();
    m_backupDialog = nullptr;
    if (result != QDialog::Accepted || m_shutDown) return;
    StartDialogJob(mode, chosen, generation);
  });
  dialog->Begin();
}

void MainWindow::StartDialogJob(BackupMode mode, const BackupDialogResult& result, uint64_t generation) {
  // The source the dialog was opened on is gone (a card pulled, another
  // source opened): its choice no longer names anything.
  if (!result.started || result.table.empty() || generation != m_ctrl->Generation() || !SourceActive() ||
      JobRunning())
    return;
  int kind = AVI_EVENT_RECORD_BY_GROUP, param = result.channel;
  switch (mode) {
    case BackupMode::Repair: kind = AVI_EVENT_REPAIR_BY_GROUP; break;
    case BackupMode::Delete: kind = AVI_EVENT_DELETE_BY_GROUP; break;
    case BackupMode::Unlock: kind = AVI_EVENT_UNLOCK_BY_GROUP; break;
    case BackupMode::Kml: kind = AVI_EVENT_KML_BY_GROUP; break;
    case BackupMode::Backup: break;
  }
  if (kind != AVI_EVENT_RECORD_BY_GROUP) param = 0;
  // The list shows the unlocked recordings as such while the job runs.
  for (int pos : result.unlockedPositions) {
    if (pos < 0 || static_cast<size_t>(pos) >= Sessions().Records().size()) continue;
    m_ctrl->ClearLocks(pos, 1);
    m_recordings->SetFileUnlocked(pos);
  }
  m_nBackupChannel = result.channel;
  const int count = static_cast<int>(result.table.size());
  const double units = ProgressUnits(kind, result.table, count, result.progressTotal);
  m_ctrl->StartJob(kind, result.table, count, param, units, WithSlash(m_strFolderPath));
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
  if (JobRunning() || !SourceActive()) return false;
  const std::vector<int> rows = m_recordings->CheckedRows();
  const SessionList& sessions = Sessions();
  const auto& sessionRows = sessions.Rows();
  const auto& records = sessions.Records();
  double seconds = 0;
  std::vector<int> damaged;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= sessionRows.size()) continue;
    const SessionRow& s = sessionRows[static_cast<size_t>(row)];
    for (int i = s.first; i < s.first + s.count && static_cast<size_t>(i) < records.size(); ++i)
      seconds += static_cast<double>(records[static_cast<size_t>(i)].tlEnd - records[static_cast<size_t>(i)].tlStart);
    for (int p : DamagedPositions(sessions, s.first, s.count)) damaged.push_back(p);
  }
  // A repair works on recordings: one request per damaged recording of the
  // checked groups, as the job looks each one up by itself.
  const std::string folder =
      kind == AVI_EVENT_RECORD_BY_GROUP || kind == AVI_EVENT_KML_BY_GROUP ? WithSlash(m_strFolderPath) : std::string();
  RequestTable t = kind == AVI_EVENT_REPAIR_BY_GROUP
                       ? BuildRecordingRequests(sessions, Files(), damaged, folder, false)
                       : BuildGroupRequests(sessions, Files(), rows, folder);
  if (!t.ok() || t.requests.empty()) {
    m_recordings->UncheckAll();
    Tell(this,
         t.ok() ? QCoreApplication::translate("MainWindow", "There is nothing to do for the checked groups.")
                : QString::fromStdString(t.error),
         UiText(147), MsgIcon::Warning);
    return false;
  }

  // Delete and unlock: the list shows the locked groups unlocked while the
  // job runs.
  if (kind == AVI_EVENT_DELETE_BY_GROUP || kind == AVI_EVENT_UNLOCK_BY_GROUP) {
    for (int row : rows) {
      if (!m_recordings->Locked(row)) continue;
      const SessionRow& s = sessionRows[static_cast<size_t>(row)];
      m_recordings->SetUnlocked(row);
      m_ctrl->ClearLocks(s.first, s.count);
    }
  }

  const int count = static_cast<int>(t.requests.size());
  const double units = ProgressUnits(kind, t.requests, count, seconds);
  const bool started = m_ctrl->StartJob(kind, std::move(t.requests), count, param, units, folder) != 0;
  m_recordings->UncheckAll();
  return started;
}

void MainWindow::OnJobStarted() {
  m_progress->SetPos(0);
  m_progress->show();
  ApplyButtonSet(ButtonStates::Set::JobRunning);
  ShowPlayState();
  repaint();
}

void MainWindow::OnJobFinished(const JobOutcome& outcome) {
  m_progress->SetPos(0);
  m_progress->hide();
  ApplyButtonSet(ButtonStates::Set::JobEnded);
  // A card pulled during the job left nothing to play.
  if (!SourceActive()) ApplyButtonSet(ButtonStates::Set::NoSource);
  UpdateChannelButtonsFromRecording();
  update();
  const QString incomplete = QDir::toNativeSeparators(outcome.incompleteFile);
  switch (outcome.end) {
    case JobEnd::Done:
      if (outcome.repaired) Tell(this, UiText(336), QString(), MsgIcon::Information);
      break;
    case JobEnd::DiskFull:
      // The output disk filled up: the user is told, with the file left
      // incomplete.
      Tell(this,
           incomplete.isEmpty() ? UiText(353)
                                : QCoreApplication::translate("MainWindow", "%1\n%2 is incomplete.")
                                      .arg(UiText(353), incomplete),
           UiText(147), MsgIcon::Warning);
      break;
    case JobEnd::Failed:
    case JobEnd::NotStarted: {
      QString text = outcome.reason;
      if (text.isEmpty()) break;
      if (!incomplete.isEmpty())
        text = QCoreApplication::translate("MainWindow", "%1\n%2 is incomplete.").arg(text, incomplete);
      Tell(this, text, UiText(147), MsgIcon::Warning);
      break;
    }
    case JobEnd::Cancelled: break;
  }
}

}  // namespace zm
