// Default_Folder.ini: the window's few lasting settings, kept as a plain
// INI file in the user's config folder ($XDG_CONFIG_HOME/zmplay/).
#pragma once

#include <QString>

#include "SkinRecord.h"

namespace zm {

struct UiSettingsValues {
  int mapEnabled = 0;      // GoogleMap/Enable
  int mapNumber = 0;       // GoogleMap/Select
  int showInfo = 0;        // GoogleMap/ShowInfo
  QString tileUrl;         // GoogleMap/TileUrl: the second map's tile address template
  int gsensorEnabled = 0;  // GSensor/Enable
  QString folderPath;      // FolderPath/Path
};

class UiSettings {
 public:
  // `iniPath` empty: the default path.
  explicit UiSettings(QString iniPath = QString());
  // $XDG_CONFIG_HOME/zmplay/Default_Folder.ini (~/.config/... when unset).
  static QString DefaultIniPath();
  const QString& Path() const { return m_path; }

  // The start-up read with its write-backs. False when a write failed (the
  // window shows string 310 and closes); the values are filled either way.
  bool Read(const SkinRecord& skin, UiSettingsValues* out);
  // The exit writes. False when a write failed.
  bool Write(bool mapOpen, int mapNumber, bool gsensorOpen);
  // FolderPath/Path.
  QString FolderPath() const;
  bool SetFolderPath(const QString& path);
  // Any other key, e.g. GoogleMap/ShowInfo written by the toolbox.
  QString Value(const QString& section, const QString& key) const;
  bool SetValue(const QString& section, const QString& key, const QString& value);

 private:
  QString m_path;
};

}  // namespace zm
