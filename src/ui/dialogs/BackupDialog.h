// The backup dialog: the recordings of the selected group (or, when
// repairing, every damaged recording) with check boxes; the action button
// builds the request table of the checked recordings for one group job.
// The main window starts the job with what the dialog chose.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "JobTypes.h"
#include "SessionList.h"
#include "ZMFileInfo.h"

namespace zm {

enum class BackupMode { Repair, Delete, Unlock, Kml, Backup };

// The mode from the main window's request flags, the first one set in this
// order; none: backup.
BackupMode BackupModeOf(bool repairMode, bool deleteReq, bool unlockReq, bool kmlReq);

struct BackupDialogInput {
  BackupMode mode = BackupMode::Backup;
  const SessionList* sessions = nullptr;
  const std::vector<ZMFileInfo>* files = nullptr;  // the records the sessions were built from
  int listSel = -1;                                // the selected list row (group); -1 none
  QString folderPath;                              // the backup folder, ending with '/'
};

struct BackupDialogResult {
  bool started = false;               // the action button chose at least one recording
  std::vector<JobRequest> table;      // one entry per request
  double progressTotal = 0;           // seconds of timeline of the chosen recordings
  int channel = 3;                    // 3 both cameras, 1 left, 2 right
  std::vector<int> unlockedPositions; // records whose lock marks the window clears
};

class BackupDialog : public QDialog {
  Q_OBJECT

 public:
  BackupDialog(const BackupDialogInput& input, QWidget* parent = nullptr);
  ~BackupDialog() override;
  // After exec(): what the action button chose; started false when no job.
  const BackupDialogResult& Result() const { return m_result; }

 private:
  BackupDialogInput m_input;
  BackupDialogResult m_result;
};

}  // namespace zm
