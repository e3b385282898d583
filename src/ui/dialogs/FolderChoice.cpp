/*
 * Asks for the backup folder without blocking: the lambda given to AskFolderThen handles the
 * answer later and stores the folder before it passes it on.
 */
#include "FolderChoice.h"

#include <QPointer>
#include <QWidget>

#include "UiMessage.h"
#include "UiSettings.h"
#include "UiText.h"

namespace zm {

void ChooseBackupFolderThen(QWidget* parent, UiSettings& settings, std::function<void(const QString&)> chosen) {
  QPointer<QWidget> owner(parent);
  // Tells a destroyed parent from none at all: owner is null in both cases, but only the first
  // drops the answer.
  const bool owned = parent != nullptr;
  AskFolderThen(parent, UiText(335), settings.FolderPath(),
                [owner, owned, settings = &settings, chosen = std::move(chosen)](const QString& folder) {
                  if ((owned && !owner) || folder.isEmpty()) return;
                  if (!settings->SetFolderPath(folder)) {
                    Tell(owner, UiText(310), UiText(147), MsgIcon::Warning);
                    return;
                  }
                  if (chosen) chosen(folder);
                });
}

}  // namespace zm
