// The backup folder: chosen in a folder browser and kept in the settings
// file. Used by the toolbox's Select button.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace zm {

class UiSettings;

// Opens the folder browser for the backup folder (the current one
// preselected) and returns at once. Once a folder is chosen it is stored in
// `settings` and handed to `chosen`; a failed write says so (the
// write-protection text) and hands nothing. Nothing happens after Cancel, or
// when `parent` has gone by the time the browser is answered. `settings`
// must outlive `parent`.
void ChooseBackupFolderThen(QWidget* parent, UiSettings& settings, std::function<void(const QString& folder)> chosen);

}  // namespace zm
