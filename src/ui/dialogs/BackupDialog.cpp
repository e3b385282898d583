#include "BackupDialog.h"

namespace zm {

BackupMode BackupModeOf(bool repairMode, bool deleteReq, bool unlockReq, bool kmlReq) {
  if (repairMode) return BackupMode::Repair;
  if (deleteReq) return BackupMode::Delete;
  if (unlockReq) return BackupMode::Unlock;
  if (kmlReq) return BackupMode::Kml;
  return BackupMode::Backup;
}

// The rows, texts and request building come with the dialog's own branch;
// until then it closes at once and chooses nothing.
BackupDialog::BackupDialog(const BackupDialogInput& input, QWidget* parent) : QDialog(parent), m_input(input) {}

BackupDialog::~BackupDialog() = default;

}  // namespace zm
