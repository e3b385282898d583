#include "FolderChoice.h"

#include "UiMessage.h"
#include "UiSettings.h"
#include "UiText.h"

namespace zm {

bool ChooseBackupFolder(QWidget* parent, UiSettings& settings, QString* chosen) {
  const QString folder = AskFolder(parent, UiText(335), settings.FolderPath());
  if (folder.isEmpty()) return false;
  if (!settings.SetFolderPath(folder)) {
    ShowMessage(parent, UiText(310), UiText(147), MsgIcon::Warning);
    return false;
  }
  if (chosen) *chosen = folder;
  return true;
}

}  // namespace zm
