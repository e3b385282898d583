// The player's main window: a frameless skinned window holding the video
// view, the recording list and grid, the playback buttons and sliders. The
// player controller beneath it owns the engine, the source and the jobs;
// the window builds the widgets, forwards the user's commands (QActions,
// one per command) to the controller and shows what the controller tells
// it. Nothing here waits for the card, a file or a thread, and no box or
// dialog runs an event loop of its own inside a handler.
#pragma once

#include <QAction>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ButtonStates.h"
#include "PlayerController.h"
#include "JobTypes.h"
#include "CameraRecords.h"
#include "SessionList.h"
#include "SkinLayout.h"
#include "SourceDialog.h"
#include "BackupPlan.h"
#include "UiSettings.h"


namespace zm {

class BitmapSlider;
class DisplayView;
class GSensorView;
class InfoPanel;
class MapWindow;
class RecordingGrid;
class RecordingList;
class RecordingModel;
class MediaPlayCtrl;
class QtSoundDevice;
class SoundDevice;
class SkinButton;
class TextProgressBar;
class TransStatic;
class ZMCtrl;
class BackupDialog;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    int speed = 4;       // speed index of the first playback
    int viewSize = 5;    // view size mode at start
    bool autoOpen = true;  // look for a camera card at start
    QString card;        // --card: a card's device node or image, opened first
    QString file;        // a recording file to open at start
    QString folder;      // a folder of recordings to open at start
  };

  explicit MainWindow(const Options& options, QWidget* parent = nullptr);
  MainWindow() : MainWindow(Options()) {}
  ~MainWindow() override;

  // False when the settings file could not be written at start (the window
  // has said so and closes).
  bool StartedCleanly() const { return m_startedCleanly; }
  // The start-up opening: the command line's source, else the first camera
  // card of the drive table that opens with the empty password.
  void OpenStartSource();

  // Opening a source: each starts the opening and returns at once; the
  // window shows the opening state until the source plays or, having said
  // why, is back without a source.
  void OpenCard(const std::string& volume, const std::string& password = std::string());
  void OpenFile(const std::string& path);
  void OpenFolder(const std::string& folder);
  // The drive table in order; opens the first card the empty password
  // accepts.
  void AutoOpenCard();
  // Back to no source.
  void ResetToNoSource();
  // An opening, a reopening or engine work is still under way.
  bool Busy() const { return m_ctrl->Busy() || m_ctrl->State() == SourceState::Opening; }
  bool Opening() const { return m_ctrl->State() == SourceState::Opening; }

  // Every command (button click, key, menu) goes through its action.
  void OnCommand(int id);
  QAction* Action(int id) const;

  // Around a modal action: pause when playing, and resume afterwards when
  // it was playing before.
  void PauseIfPlaying();
  void ResumeIfWasPlaying();
  // The toolbox (Setting): pauses around the dialog and applies what it
  // chose: the drive, the map, the backup folder, a reformatted card.
  void RunToolbox();
  // After the toolbox formatted the card or removed its format: back to no
  // source, then the automatic card opening runs again.
  void AfterCardFormatted();

  // Group commands over the checked list rows, or, with none checked, the
  // selected group through the backup dialog: Save (1003), KML (1124),
  // Delete (1112), UnLock (1113) and Repair Video (1121).
  void OnSave();
  void OnKml();
  void OnDelete();
  void OnUnlock();
  void OnRepair();
  // Starts job `kind` (JobKind numbers) with `param` over the checked rows.
  // False, having said why, when no job started.
  bool StartGroupJob(int kind, int param);
  // The backup dialog for the selected group (open, not modal in a loop of
  // its own) and the job it chose.
  void RunBackupDialog(BackupMode mode);
  BackupDialog* OpenBackupDialog() const;
  QString FolderPath() const { return m_strFolderPath; }

  // Shows or hides the GPS info panel with its unit buttons and compass.
  void ShowInfoPanel(bool show);
  // Play/Pause button's picture and tooltip from the paused state.
  void ShowPlayState();
  void SetChannelButtons(bool enabled);
  void Relayout();
  void SetViewSize(int mode);

  // The recordings of the open source in the list and the grid, from the
  // controller's sessions.
  void LoadList();
  // Lays the grid out for the loaded recordings and the grid's size.
  void SetGridDate();
  // Makes grid index `index` (1-based recording number) the current one.
  void CheckGridFileIndx(int index);
  // Brings recording `file` (0-based) into sight in the grid; `select`
  // focuses its cell too.
  void UpdateGridScroll(int file, bool select);
  // After a change of the view size: the selection back on the current
  // recording (`advance`: on the one after it).
  void UpdateFileFocus(bool advance);
  // Clicks on the grid (plan coordinates: row 0 is the header line) and the
  // list (row = group).
  void OnGridClick(int row, int column);
  void OnGridDoubleClick(int row, int column);
  void OnListClick(int row);
  void OnListDoubleClick(int row);
  const SessionList& Sessions() const { return m_ctrl->Sessions(); }
  const std::vector<ZMFileInfo>& Files() const { return m_ctrl->Files(); }
  RecordingModel* Recordings() const { return m_recordings; }
  RecordingList* List() const { return m_list; }
  RecordingGrid* Grid() const { return m_grid; }
  InfoPanel* Info() const { return m_info.get(); }
  int CurrentFile() const { return m_nCurFile; }
  int LastFile() const { return m_nLastFile; }
  int MoveDir() const { return m_nMoveDir; }
  int MoveDist() const { return m_nMoveDist; }

  // The G-sensor window: opened and closed by its button (1114), docked
  // below the view or floating (button 1123).
  void OpenGSensor();
  void CloseGSensor();
  // The map window: opened and closed by its button (1115) with the info
  // panel, docked beside the view or floating (button 1122).
  void OpenMap(int showInfo);
  void CloseMap();
  // What the map is told: ready (position cleared), paused, a new group.
  void MapReady();
  void MapPause();
  void MapSetMark();
  MapWindow* Map() const { return m_map; }
  bool MapFloating() const { return m_mapFloating; }
  // Docks a floating child window or floats a docked one.
  void ToggleDock(int window);
  GSensorView* GSensor() const { return m_gsensor; }
  bool GSensorFloating() const { return m_gsensorFloating; }

  // State, for the rest of the window and for tests.
  PlayerController* Controller() const { return m_ctrl.get(); }
  char SourceMode() const { return m_ctrl->SourceMode(); }
  bool SourceActive() const { return m_ctrl->SourceActive(); }
  bool Paused() const { return m_ctrl->Paused(); }
  bool Dragging() const { return m_ctrl->Seeking(); }
  int SpeedIndex() const { return m_ctrl->Speed(); }
  int Channel() const { return m_nChannel; }
  bool Mph() const { return m_bMph != 0; }
  bool JobRunning() const { return m_ctrl->JobRunning(); }
  int ViewSize() const { return m_nViewSize; }
  int FrameCount() const { return m_ctrl->FrameCount(); }
  QString SourceText() const { return m_strSourceText; }
  const SourceDescription& Source() const { return m_ctrl->Source(); }
  QString StatusText() const;
  const std::vector<uint8_t>& GSensorData() const { return m_gsensorData; }
  const uint8_t* GSensorHeader() const { return m_gsensorHeader; }
  double Progress() const { return m_ctrl->Progress(); }

  SkinButton* Button(int id) const;
  QWidget* Control(int id) const;
  BitmapSlider* PositionSlider() const { return m_position; }
  BitmapSlider* VolumeSlider() const { return m_volume; }
  DisplayView* View() const { return m_view; }
  TextProgressBar* ProgressBar() const { return m_progress; }
  ZMCtrl* Facade() const { return m_ctrl->Facade(); }
  MediaPlayCtrl* Player() const { return m_ctrl->Player(); }
  const LayoutResult& Layout() const { return m_layout; }

  // Stops playback, ends the engine and writes the settings; idempotent.
  // Closing the window runs it. A settings write that fails is told in a
  // box: one that opens and returns while the event loop runs, a modal one
  // once it has ended (after QApplication::exec()).
  void Shutdown();

 signals:
  // The first picture of the session was painted in the view.
  void firstPicture();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void closeEvent(QCloseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Shutdown; `handling`: called from an event handler (or while the event
  // loop runs), where nothing may open a loop of its own.
  void ShutdownWhileHandling(bool handling);
  void CreateControls();
  void CreateActions();
  void ConnectController();
  SkinButton* AddButton(int id, const QString& picture, int tooltip);
  void ApplyButtonSet(ButtonStates::Set set);
  void SetControlEnabled(int id, bool on);
  void ShowAbout();
  void Warn(const QString& text);

  // What the controller tells.
  void OnStateChanged(SourceState state);
  void OnOpened();
  void OnOpenFailed(const QString& warning);
  void OnSourceLost();
  void OnPlayEnded();
  void OnJobStarted();
  void OnJobFinished(const JobOutcome& outcome);
  void ClearSourceViews();
  // Channel buttons by the type of recording `file` (0-based).
  void ChannelButtonsFor(int file);
  void UpdateChannelButtonsFromRecording();
  // What a click on a recording does to playback: a card or a folder stops
  // and shows the first picture of the current recording, paused; a single
  // file starts again.
  void ShowChosenRecording();
  // The list row (group) of recording `file`; -1 when there is none.
  int ListRowOf(int file) const;
  bool RowDamaged(int row) const;
  void ToggleFullScreen();

  // The Save and KML flow (and Repair in repair mode).
  void SaveFlow(int kind);
  void SaveWithFolder(int kind);
  // Whether job `kind` can run on the open source; says why not.
  bool JobPossible(int kind);
  // Progress units a job of `kind` reports for `table`.
  static double ProgressUnits(int kind, const std::vector<JobRequest>& table, int count, double seconds);
  void StartDialogJob(BackupMode mode, const BackupDialogResult& result, uint64_t generation);
  void OnNextRecording();
  // The G-sensor graph's cursor at frame `frame`.
  void MoveGSensorCursor(int frame);
  // The dock buttons on their docked windows.
  void PlaceDockButtons();
  void OnSliderMoving(int id);
  void OnSliderMoved(int id);

  // Commands.
  void OnPlayPause();
  void OnStop();
  void OnSpeedStep(int step);
  void OnChannel(int id);
  void OnUnits(bool mph);
  // Snapshot (1004): asks where, checks an existing file, has the facade
  // write the next shown frame; the facade's answer tells whether the file
  // was written.
  void OnSnapshot();
  void OnSnapshotDone(bool written, const QString& path, const QString& error);

  Options m_options;
  bool m_startedCleanly = true;
  bool m_shutDown = false;
  bool m_firstPictureSeen = false;
  bool m_quietWarnings = false;  // Warn() says nothing: the quiet re-opening after a format

  std::unique_ptr<PlayerController> m_ctrl;
  std::map<int, QAction*> m_actions;

  int m_bWasPaused = 1;
  int m_nLastFile = -1;
  int m_nCurFile = 0;    // current recording, 1-based; 0 when nothing is loaded
  int m_nMoveDir = 0;    // 1 same recording, 2 backwards, 3 forwards
  int m_nMoveDist = 0;
  int m_nListSel = -1;
  int m_bVertical = 1;   // the grid runs down beside the view
  int m_bDblClick = 0;
  qint64 m_dblClickAt = 0;  // when the last grid double click came (ms)
  int m_bHeaderClick = 0;
  int m_bJustOpened = 0;
  QString m_strSourceText;
  QString m_strFolderPath;
  int m_nMapNumber = 0;
  int m_bShowInfo = 0;
  int m_bMapEnabled = 0;
  int m_bGSensorEnabled = 0;
  std::vector<uint8_t> m_gsensorData;
  uint8_t m_gsensorHeader[7] = {};
  int m_bMph = 0;
  int m_bInfoShown = 0;
  int m_nChannel = 0;
  int m_nViewSize = 5;
  int m_nBackupChannel = 3;
  QPointer<BackupDialog> m_backupDialog;
  QPointer<QWidget> m_toolbox;

  // Settings and layout.
  UiSettings m_settings;
  SkinLayout m_skinLayout;
  LayoutResult m_layout;

  // Children.
  DisplayView* m_view = nullptr;
  DisplayView* m_view2 = nullptr;
  MapWindow* m_map = nullptr;
  bool m_mapFloating = false;
  QRect m_mapFloatingRect;
  QString m_tileUrl;
  std::vector<_GpsValEntry> m_gpsTrack;  // the open recording's whole track
  GSensorView* m_gsensor = nullptr;
  bool m_gsensorFloating = false;   // survives closing and opening while the window lives
  QRect m_gsensorFloatingRect;      // where it floats (screen)
  RecordingModel* m_recordings = nullptr;  // what the list and the grid show
  RecordingList* m_list = nullptr;
  RecordingGrid* m_grid = nullptr;
  std::unique_ptr<InfoPanel> m_info;
  TextProgressBar* m_progress = nullptr;
  BitmapSlider* m_position = nullptr;
  BitmapSlider* m_volume = nullptr;
  TransStatic* m_logo = nullptr;
  TransStatic* m_status = nullptr;
  TransStatic* m_speaker = nullptr;
  std::map<int, SkinButton*> m_buttons;

  // Dragging the window by its background.
  bool m_movingWindow = false;
  QPoint m_grabOffset;
  QPixmap m_background;
};

}  // namespace zm
