// The "Open" dialog: a camera card (DISK, with its password), one recording
// file (FILE) or a folder of recordings (PATH). It opens nothing itself: it
// fills the main window's source description and, for a card, hands the
// card's source address to the facade.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostStorage.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zm {

class ZMCtrl;
class UiSettings;

struct SourceDescription {
  char kind = 'C';          // 'C' card, 'F' file, 'L' folder
  DriveEntry drive;         // the chosen card drive (number -1: none)
  std::vector<std::string> roots;  // first entry: the chosen drive's text
  std::string devicePath;   // the card's device node or image path
  std::string password;     // the card's password (never traced)
  std::string filePath;
  std::string folderPath;
};

// The drive table's entries that may hold a camera card, in order.
std::vector<DriveEntry> ListDrives();
// The source address of drive-table entry `number`: "car2://N".
std::string SourceAddress(int number);

class SourceDialog : public QDialog {
  Q_OBJECT

 public:
  // `facade` and `settings` may be null (then the default settings file).
  SourceDialog(SourceDescription* desc, ZMCtrl* facade, UiSettings* settings, QWidget* parent = nullptr);
  ~SourceDialog() override;
  char Kind() const { return m_kind; }

  // The file and folder choosers; tests may replace them by answers given
  // at once. Without them the choosers open without an event loop of their
  // own (answered by the open-file and folder hooks when those are set).
  // An empty answer is a cancelled choice.
  using FileChooser = std::function<QString(QWidget* parent)>;
  using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

  // For tests: the controls.
  QRadioButton* DiskButton() const { return m_disk; }
  QRadioButton* FileButton() const { return m_file; }
  QRadioButton* PathButton() const { return m_path; }
  QComboBox* DriveList() const { return m_drives; }
  QLineEdit* PasswordEdit() const { return m_password; }
  QLineEdit* FileEdit() const { return m_fileEdit; }
  QLineEdit* FolderEdit() const { return m_folderEdit; }
  QPushButton* FileBrowseButton() const { return m_fileBrowse; }
  QPushButton* FolderBrowseButton() const { return m_folderBrowse; }
  QPushButton* ApplyButton() const { return m_apply; }

 signals:
  // A backup folder was chosen with "..." (the path as chosen).
  void FolderChosen(const QString& path);

 public slots:
  void Apply();

 protected:
  void closeEvent(QCloseEvent*) override;
  void reject() override;

 private:
  void ChooseFile();
  void FileChosen(const QString& path);
  void ChooseFolder();
  void FolderChoiceMade(QString chosen);
  void SetKind(char kind);

  SourceDescription* m_desc;
  ZMCtrl* m_facade;
  UiSettings* m_settings;
  char m_kind = 'C';
  std::vector<DriveEntry> m_accepted;
  QRadioButton *m_disk = nullptr, *m_file = nullptr, *m_path = nullptr;
  QComboBox* m_drives = nullptr;
  QLineEdit *m_password = nullptr, *m_fileEdit = nullptr, *m_folderEdit = nullptr;
  QPushButton *m_fileBrowse = nullptr, *m_folderBrowse = nullptr, *m_apply = nullptr;
  std::unique_ptr<UiSettings> m_ownSettings;
  FileChooser m_chooseFile;
  FolderChooser m_chooseFolder;
};

}  // namespace zm
