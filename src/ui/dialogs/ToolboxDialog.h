// The "ToolBox" dialog: card management for the drive chosen in its drive
// list. Everything that touches the card runs on a worker thread with a
// progress bar: formatting the card for the camera, removing that format,
// firmware upload and the speed test with their percentages, the
// write-protection check, the password, the device settings and the time
// zone with a busy bar. The dialog cannot be closed while a worker runs.
// Its questions, choosers and messages open without an event loop of their
// own: a command goes on in their answer's callback.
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
  // A command's last worker has ended and its result was shown.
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
  // Writes GoogleMap/Enable from "Default Visible": every card command
  // keeps that choice first, whatever the card says.
  void KeepDefaultVisible();
  // Makes sure on the worker that the card in `drive` accepts writing: says
  // so when it does not, and otherwise runs `next` on this thread.
  void CheckWritableThen(const std::string& drive, std::function<void()> next);
  // Runs `write` on the worker unless the card in `drive` refuses writing,
  // then shows the write-protection warning or `messages` of its result.
  void WriteCard(const std::string& drive, std::function<int()> write,
                 std::function<std::vector<toolbox::Message>(int result)> messages);
  void TellWriteProtected();
  // Tells `messages` in order over `over` (the dialog when null).
  void Show(const std::vector<toolbox::Message>& messages, QWidget* over = nullptr);
  // Where the result of a command that ends the dialog is told: the main
  // window, which stays.
  QWidget* Lasting();

  // Commands.
  void OnFormat(bool removeFormat);
  void Format(const std::string& drive, bool removeFormat);
  void OnFirmware(int controlId);
  void UploadFirmware(const std::string& drive, int controlId, const QString& file);
  void OnSetPassword();
  void OnSetDevice();
  void OnSetTimeZone();
  void OnSpeedTest();
  void OnSelectFolder();
  void OnShowMap();
  void OnShowInfo(bool on);

  // Runs `work` on the worker thread; `finished` runs on this thread once
  // it is done and tells whether the command has ended with it (false: a
  // question or another worker goes on). The card buttons stay disabled
  // meanwhile. Nothing starts while a worker runs.
  // Runs `work` on the worker thread, then `finished` on the dialog's
  // thread (true: the command has ended). With `writes`, the card it names
  // is locked for writing around the work; another program holding it
  // refuses the command.
  void StartWorker(std::function<void()> work, std::function<bool()> finished, bool showPercent,
                   const std::string& writes = std::string());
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
