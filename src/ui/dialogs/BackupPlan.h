// What the backup dialog shows and builds, without widgets: the texts of
// each mode, the rows for the selected group (or every damaged recording),
// the size estimate of the checked rows and the request table of the action.
#pragma once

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
  // Copies of the window's recordings: the dialog keeps what it was opened
  // on whatever happens to the window's source meanwhile.
  SessionList sessions;
  std::vector<ZMFileInfo> files;  // the records the sessions were built from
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

// String numbers of a mode's window title, action button and select-all box,
// the size text shown before anything changes, and whether the size shows.
struct BackupModeTexts {
  int title = 0;
  int button = 0;
  int selectAll = 0;
  QString initialSize;
  bool sizeShown = true;
};
BackupModeTexts ModeTextsOf(BackupMode mode);

// String numbers of the channel box and its three choices.
constexpr int kChannelBoxText = 424;
constexpr int kChannel1Text = 425;
constexpr int kChannel2Text = 426;
constexpr int kChannelBothText = 427;

struct BackupRow {
  int position = 0;   // the recording's place in the session list
  QString id;         // "G<group>-<row>", or in repair mode "<group>"
  QString start;      // "%Y/%m/%d %H:%M:%S"
  QString end;        // likewise; "??: ??: ??" in repair mode
  int image = 0;      // 0 a recording, 1 locked
  bool locked = false;
  double size = 0;    // MiB, or in repair mode the duration
};

struct BackupPlan {
  BackupMode mode = BackupMode::Backup;
  bool noSelection = false;  // no group selected outside repair mode: warn and close
  std::vector<BackupRow> rows;
  // A locked recording is shown: every row opens checked and the choice is
  // fixed (list and select-all disabled, select-all checked).
  bool fixedChoice = false;
  // Unlock mode over locked rows: the chosen records lose their lock marks.
  bool groupLocked = false;
  // The channel choice is offered: backup of a side-by-side (2CH) group.
  bool channelChoice = false;
};

// Resolution code of a side-by-side recording of both cameras.
constexpr uint8_t kTwoChannelType = 5;

BackupPlan MakeBackupPlan(const BackupDialogInput& input);

// The size estimate of the rows whose `checked` entry is true.
QString BackupSizeText(const BackupPlan& plan, const std::vector<bool>& checked);

// The action over the checked rows with the channel chosen (3 both, 1, 2).
// `error` gets why no table could be built (a path that does not fit, a list
// that does not belong to its records); the result is then not started.
BackupDialogResult BuildBackupResult(const BackupDialogInput& input, const BackupPlan& plan,
                                     const std::vector<bool>& checked, int channel, QString* error);

}  // namespace zm
