// The "ToolBox" dialog: card management for the drive chosen in its drive
// list. Formatting the card for the camera, removing that format, firmware
// upload and the speed test run on a worker thread with a progress bar;
// the password, device settings and time zone are one sector each and are
// written at once. The dialog cannot be closed while a worker runs.
//
// What the main window has to act on is told by signals while the dialog
// is open (map choice, About, backup folder, a card about to be erased) and
// by Outcome() once it has ended.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ToolboxRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;

namespace zm {

class UiSettings;

struct ToolboxSetup {
  std::string firstRoot;  // the main window's first root: preselected in the drive list
  int mapNumber = 0;      // the main window's map choice
  int timeZoneHours = 0;  // shown as "The current time zone is ..." (nothing for 0)
};

struct ToolboxOutcome {
  std::string root;           // the drive list's text when the dialog ended
  bool cardChanged = false;   // a format or remove format ran on the card
  bool showMap = false;       // "ShowWindow": the main window opens its map
  bool repairRequested = false;
};

// The card check the main window uses without showing the dialog: the card
// opens with `password` (CheckPassword gives 0).
bool IsCardAccepted(const std::string& drive, const std::string& password);
// As IsCardAccepted, with a warning saying why when it is not.
bool VerifyCardPassword(QWidget* parent, const std::string& drive, const std::string& password);

class ToolboxDialog : public QDialog {
  Q_OBJECT

 public:
  // `settings` is the window's settings file (not owned, not null).
  ToolboxDialog(const ToolboxSetup& setup, UiSettings* settings, QWidget* parent = nullptr);
  ~ToolboxDialog() override;

  const ToolboxOutcome& Outcome() const { return m_outcome; }
  bool WorkerRunning() const { return m_workerRunning; }
  // The highest percent the progress bar has shown since the last worker
  // started.
  int ProgressPeak() const { return m_progressPeak; }

  // Controls by their number (see toolbox::id), for tests.
  QWidget* Control(int id) const;
  template <class T>
  T* Control(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  QTabWidget* Tabs() const { return m_tabs; }

  // Whoever has the card open lets go of it and then calls `released`
  // (a format waits for it before it writes). Without one the format starts
  // at once after cardAboutToChange.
  using CardReleaser = std::function<void(std::function<void()> released)>;
  void SetCardReleaser(CardReleaser releaser) { m_releaser = std::move(releaser); }

  // Refused while a worker runs.
  void reject() override;
  void done(int result) override;

 signals:
  void mapChosen(int mapNumber);
  void showInfoChanged(bool on);
  void folderChosen(const QString& folder);
  void aboutRequested();
  // A format or remove format is about to rewrite the card in `drive`:
  // whatever has it open must let go of it now.
  void cardAboutToChange(const QString& drive);
  // A worker has ended and its result was shown.
  void workerFinished();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  CardReleaser m_releaser;
  void BuildToolTab(QWidget* page);
  void BuildDeviceTab(QWidget* page);
  void Name(QWidget* w, int id);

  std::string CurrentDrive() const;
  // Says that the settings file refused a write, naming it.
  void SettingsNotWritten();
  // Writes GoogleMap/Enable from "Default Visible" and makes sure the card
  // in `drive` accepts writing; says so and gives false when it does not.
  bool CheckWritable(const std::string& drive);
  void Show(const std::vector<toolbox::Message>& messages);

  // Commands.
  void OnFormat(bool removeFormat);
  void OnFirmware(int controlId);
  void OnSetPassword();
  void OnSetDevice();
  void OnSetTimeZone();
  void OnSpeedTest();
  void OnSelectFolder();
  void OnShowMap();
  void OnShowInfo(bool on);

  // Runs `work` on the worker thread; `finished` runs on this thread once
  // it is done. The card buttons stay disabled meanwhile.
  void StartWorker(std::function<void()> work, std::function<void()> finished, bool showPercent);
  void SetCardButtonsEnabled(bool enabled);
  void SetProgress(int percent);
  static void Progress(void* arg, int percent);

  UiSettings* m_settings;
  ToolboxSetup m_setup;
  ToolboxOutcome m_outcome;

  QTabWidget* m_tabs = nullptr;
  QComboBox* m_drives = nullptr;
  QProgressBar* m_progress = nullptr;
  QLineEdit *m_oldPassword = nullptr, *m_newPassword = nullptr, *m_confirmPassword = nullptr;
  QComboBox *m_resolution = nullptr, *m_frameRate = nullptr, *m_tvOut = nullptr, *m_microphone = nullptr;
  QSlider* m_axis[3] = {};
  QLabel* m_axisValue[3] = {};
  QComboBox* m_timeZone = nullptr;
  QComboBox* m_map = nullptr;
  QLineEdit* m_folder = nullptr;
  QCheckBox *m_defaultVisible = nullptr, *m_showInfo = nullptr;
  std::vector<QWidget*> m_cardControls;  // disabled while a worker runs

  std::thread m_worker;
  bool m_workerRunning = false;
  int m_progressPeak = 0;
};

}  // namespace zm
