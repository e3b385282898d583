// The backup folder: chosen in a folder browser and kept in the settings
// file. Used by the toolbox's Select button and by the group commands when
// no folder is known yet.
#pragma once

#include <QString>

class QWidget;

namespace zm {

class UiSettings;

// Asks for the backup folder (the current one preselected) and stores it in
// `settings`; a failed write says so (the write-protection text). True when a
// folder was chosen and stored; `chosen` (may be null) gets the folder.
bool ChooseBackupFolder(QWidget* parent, UiSettings& settings, QString* chosen);

}  // namespace zm
