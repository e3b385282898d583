#include "MainWindow.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BitmapSlider.h"
#include "CameraRecords.h"
#include "ControlIds.h"
#include "DebugTrace.h"
#include "InfoPanel.h"
#include "DisplayView.h"
#include "GSensorView.h"
#include "MapWindow.h"
#include "JobTypes.h"
#include "NullSoundDevice.h"
#include "PlaybackRules.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "QtNotifySink.h"
#include "QtSoundDevice.h"
#include "RecordingViews.h"
#include "SkinButton.h"
#include "SkinPictures.h"
#include "TextProgressBar.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"
#include "ZMFunctions.h"

namespace zm {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The picture names of the buttons (the user's replacement is UI/<name>.bmp)
// and their tooltips (string numbers; 0: a text of its own, -1: none).
struct ButtonSpec {
  int id;
  const char* picture;
  int tooltip;
  const char* text;  // tooltip without a string number
};

constexpr ButtonSpec kButtons[] = {
    {ctl::kOpen, "Open", 106, nullptr},        {ctl::kStop, "Stop", 109, nullptr},
    {ctl::kPlay, "Pause", 107, nullptr},       {ctl::kSave, "Save", 111, nullptr},
    {ctl::kSnapshot, "Snapshot", 110, nullptr}, {ctl::kSetting, "ToolBox", 114, nullptr},
    {ctl::kSlow, "Back", 113, nullptr},        {ctl::kFast, "Next", 112, nullptr},
    {ctl::kClose, "Exit", -1, nullptr},        {ctl::kMinimise, "Min", -1, nullptr},
    {ctl::kDelete, "Delete", 349, nullptr},    {ctl::kUnlock, "UnLock", 32791, nullptr},
    {ctl::kGSensor, "GSensor", 32792, nullptr}, {ctl::kMap, "Map", 32793, nullptr},
    {ctl::kCh2, "CH2", 0, "CH2"},              {ctl::kCh1, "CH1", 0, "CH1"},
    {ctl::kDualCh, "DualCH", 0, "Dual CH"},    {ctl::kMph, "Mph", -1, nullptr},
    {ctl::kKmh, "Kmh", -1, nullptr},           {ctl::kRepair, "Repair", 450, nullptr},
    {ctl::kMapDock, "Dock", -1, nullptr},      {ctl::kGSensorDock, "Dock", -1, nullptr},
    {ctl::kKml, "KML", 0, "KML"},              {ctl::kViewSize, "ViewSize", 32796, nullptr},
};

// Whether `path` starts as an AVI file does ("RIFF" .... "AVI ").
bool LooksLikeAvi(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[12] = {};
  const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

MainWindow::MainWindow(const Options& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_options(options) {
  setObjectName("zmplay");
  setWindowTitle(QStringLiteral("zmplay"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  // The window's controls; their places come from the layout pass below.
  CreateControls();

  // The facade with the window as the receiver of its messages, the two
  // views as its video surfaces and the program's sound output.
  m_pFacade = ZMCtrl_Create();
  m_sink = std::make_unique<QtNotifySink>(this);
  // The sound output; with none at all (no sound server) play goes on
  // silently at the real-time rate of the null device.
  auto sound = std::make_unique<QtSoundDevice>();
  if (sound->Open() == SoundResult::Ok) {
    sound->Close();
    m_sound = std::move(sound);
  } else {
    m_sound = std::make_unique<NullSoundDevice>();
  }
  ZMCtrl_SetNotifyWindow(m_pFacade, m_sink.get());
  ZMCtrl_SetViewWindows(m_pFacade, m_view, m_view2);
  m_pFacade->SetSoundDevice(m_sound.get());
  m_view->SetBackground(DefaultSkin().displayBack);
  m_view2->SetBackground(DefaultSkin().displayBack);

  ApplyButtonSet(ButtonStates::Set::NoSource);

  // The screen-size rule, then the first layout pass.
  if (QScreen* screen = QGuiApplication::primaryScreen()) m_skinLayout.SetScreen(screen->size());
  m_nViewSize = std::clamp(options.viewSize, 0, 5);
  Relayout();

  // The settings file: read at start, with its write-backs.
  if (DefaultSkin().bSkin == 1) {
    UiSettingsValues values;
    if (!m_settings.Read(DefaultSkin(), &values)) {
      ShowMessage(this, UiText(310), UiText(147), MsgIcon::Warning);
      m_startedCleanly = false;
    }
    m_bMapEnabled = values.mapEnabled;
    m_nMapNumber = values.mapNumber;
    m_bShowInfo = values.showInfo;
    m_tileUrl = values.tileUrl;
    m_bGSensorEnabled = values.gsensorEnabled;
    m_strFolderPath = values.folderPath;
  }

  // Sliders: position empty, volume full.
  m_position->SetRange(0, 0);
  m_position->SetPos(0);
  m_volume->SetRange(0, PlaybackRules::kVolumeMax);
  m_volume->SetPos(PlaybackRules::kVolumeMax);
  m_position->setVisible(DefaultSkin().bSlider == 1);
  Relayout();

  // The play controller; the source mode starts as a card.
  m_pPlayer = ZMCtrl_CreatePlayer(m_pFacade);
  m_chSourceMode = 'C';
  ShowPlayState();
  Button(ctl::kOpen)->setFocus();

  // The map and G-sensor windows as they were left, where the skin wants
  // them.
  if (DefaultSkin().bSkin == 1 && m_bMapEnabled) OpenMap(m_bShowInfo);
  if (DefaultSkin().bGsensorDef == 1 && m_bGSensorEnabled) OpenGSensor();

  // The first painted picture is what a launch waits for.
  m_view->installEventFilter(this);
}

MainWindow::~MainWindow() { Shutdown(); }

SkinButton* MainWindow::AddButton(int id, const QString& picture, int tooltip) {
  auto* b = new SkinButton(id, this);
  b->SetSkin(picture);
  if (tooltip > 0) b->setToolTip(UiText(tooltip));
  b->setFocusPolicy(Qt::NoFocus);
  connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  m_buttons[id] = b;
  return b;
}

void MainWindow::CreateControls() {
  m_view = new DisplayView(this);
  m_view->setObjectName("view1078");
  m_view2 = new DisplayView(this);
  m_view2->setObjectName("view1079");
  m_view2->hide();
  connect(m_view, &DisplayView::fullScreenChanged, this, [this](bool) { setFocus(); });

  m_list = new RecordingList(this);
  m_grid = new RecordingGrid(this);
  connect(m_grid, &RecordingGrid::planCellClicked, this, &MainWindow::OnGridClick);
  connect(m_grid, &RecordingGrid::planCellDoubleClicked, this, &MainWindow::OnGridDoubleClick);
  // A click on a row's check box ticks it for the group commands; it does
  // not choose the recording.
  connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (column == 0) m_listCheckToggled = true;
  });
  connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    const bool toggled = m_listCheckToggled;
    m_listCheckToggled = false;
    if (!toggled && item) OnListClick(m_list->indexOfTopLevelItem(item));
  });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    m_listCheckToggled = false;
    if (item) OnListDoubleClick(m_list->indexOfTopLevelItem(item));
  });

  m_progress = new TextProgressBar(this);
  const SkinRecord& skin = DefaultSkin();
  m_progress->SetRange(0, 100);
  m_progress->SetColours(skin.progressBar, skin.progressBack, skin.progressText, skin.progressTextOnBar);
  m_progress->hide();

  m_position = new BitmapSlider(ctl::kPosition, this);
  m_volume = new BitmapSlider(ctl::kVolume, this);
  for (BitmapSlider* s : {m_position, m_volume}) {
    connect(s, &BitmapSlider::moving, this, [this](int id) { Dispatch(UM_SLIDER_MOVING, id, 0); });
    connect(s, &BitmapSlider::moved, this, [this](int id) { Dispatch(UM_SLIDER_MOVED, id, 0); });
  }

  for (const ButtonSpec& spec : kButtons) {
    SkinButton* b = AddButton(spec.id, spec.picture, spec.tooltip);
    if (spec.tooltip == 0 && spec.text) b->setToolTip(Tr(spec.text));
  }
  // The dock buttons belong to the map and G-sensor windows, the unit
  // buttons to the info panel: hidden until those are shown.
  for (int id : {ctl::kMapDock, ctl::kGSensorDock, ctl::kMph, ctl::kKmh}) m_buttons[id]->hide();
  m_buttons[ctl::kGSensor]->setVisible(skin.bGsensorBtn == 1);
  m_buttons[ctl::kDualCh]->SetChecked(true);
  SetChannelButtons(false);

  // Title logo and the source status in the title band.
  m_logo = new TransStatic(this);
  const QPixmap logo = BuiltInPicture(QStringLiteral("Logo"), QSize(120, 28));
  m_logo->SetPicture(logo);
  m_logo->setGeometry(6, 3, logo.isNull() ? 120 : logo.width(), logo.isNull() ? 28 : logo.height());
  m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_status = new TransStatic(this);
  m_status->setObjectName("status");
  m_status->setAttribute(Qt::WA_TransparentForMouseEvents);

  // The GPS info panel, hidden until shown; the skin's icon place moves 30
  // to the right for it.
  m_info = std::make_unique<InfoPanel>(this, skin.infoIcon.translated(30, 0), skin.compass);

  m_speaker = new TransStatic(this);
  m_speaker->SetPicture(BuiltInPicture(QStringLiteral("Speaker"), QSize(16, 16)));
  m_speaker->setAttribute(Qt::WA_TransparentForMouseEvents);
}

SkinButton* MainWindow::Button(int id) const {
  auto it = m_buttons.find(id);
  return it == m_buttons.end() ? nullptr : it->second;
}

QWidget* MainWindow::Control(int id) const {
  switch (id) {
    case ctl::kView: return m_view;
    case ctl::kView2: return m_view2;
    case ctl::kList: return m_list;
    case ctl::kGrid: return m_grid;
    case ctl::kProgress: return m_progress;
    case ctl::kPosition: return m_position;
    case ctl::kVolume: return m_volume;
    default: return Button(id);
  }
}

QString MainWindow::StatusText() const { return m_status->Text(); }

void MainWindow::ApplyButtonSet(ButtonStates::Set set) {
  for (const auto& [id, on] : ButtonStates::Of(set))
    if (QWidget* w = Control(id)) w->setEnabled(on);
  if (set == ButtonStates::Set::JobEnded) m_progress->hide();
}

// --- layout -------------------------------------------------------------

void MainWindow::Relayout() {
  LayoutInput in;
  in.viewSize = m_nViewSize;
  in.sliderUsed = DefaultSkin().bSlider == 1;
  in.bodyPos = pos();
  in.mapExists = m_map != nullptr;
  in.mapFloating = m_mapFloating;
  in.mapFloatingRect = m_map && m_mapFloating ? m_map->geometry() : m_mapFloatingRect;
  in.gsensorExists = m_gsensor != nullptr;
  in.gsensorFloating = m_gsensorFloating;
  in.gsensorFloatingRect = m_gsensor && m_gsensorFloating ? m_gsensor->frameGeometry() : m_gsensorFloatingRect;
  m_layout = m_skinLayout.Relayout(in);

  setUpdatesEnabled(false);
  const QRect body = m_layout.body;
  if (isWindow()) {
    if (body.topLeft() != pos()) move(body.topLeft());
  }
  setFixedSize(body.size());
  if (!m_view->IsFullScreen()) m_view->setGeometry(m_layout.view);
  m_view2->setGeometry(m_layout.view);
  m_progress->setGeometry(m_layout.progress);
  m_position->setGeometry(m_layout.slider);
  m_position->SetChannelClass(m_layout.view.width() >= 1280 ? 2 : m_layout.view.width() >= 848 ? 1 : 0);
  m_list->setGeometry(m_layout.list);
  m_list->setVisible(m_layout.listShown);
  for (int i = 0; i < 5; ++i)
    if (m_layout.listColumns[i] > 0) m_list->setColumnWidth(i, m_layout.listColumns[i]);
  m_grid->setGeometry(m_layout.grid);
  m_grid->setVisible(m_layout.gridShown);
  // The grid laid out again, the selection kept on the current recording
  // (the group has not changed: the map keeps its mark).
  const int listSel = m_nListSel;
  SetGridDate();
  if (m_nCurFile >= 1) {
    m_nListSel = listSel;
    UpdateFileFocus(false);
  }
  if (m_gsensor && !m_gsensorFloating) m_gsensor->setGeometry(m_layout.gsensor);
  if (m_map && !m_mapFloating) m_map->setGeometry(m_layout.map);
  for (const auto& [id, rect] : m_layout.buttons)
    if (SkinButton* b = Button(id)) b->setGeometry(rect);
  m_speaker->setGeometry(m_layout.speaker);
  PlaceDockButtons();
  m_volume->setGeometry(m_layout.volume);
  // Status text of the source: in the title band, right of the logo.
  m_status->setGeometry(240, 12, 400, 18);
  setUpdatesEnabled(true);

  // Rounded corners of 11 x 11 and the skin background at the new size.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, body.width(), body.height()), 5.5, 5.5);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
  m_background = Background(body.size());
  update();
}

void MainWindow::SetViewSize(int mode) {
  if (mode == m_nViewSize || mode < 0 || mode > 5) return;
  m_nViewSize = mode;
  Relayout();
  if (m_gsensor) m_gsensor->SetViewSize(mode);
  ZMCtrl_RepaintVideo();
}

void MainWindow::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_background.isNull() || m_background.size() != size()) m_background = Background(size());
  if (m_background.isNull())
    p.fillRect(rect(), DefaultSkin().frame);
  else
    p.drawPixmap(0, 0, m_background);
}

// --- window handling ----------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_movingWindow = true;
    m_grabOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
  if (m_movingWindow && (e->buttons() & Qt::LeftButton)) {
    move(e->globalPosition().toPoint() - m_grabOffset);
    e->accept();
    return;
  }
  QWidget::mouseMoveEvent(e);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* e) {
  m_movingWindow = false;
  QWidget::mouseReleaseEvent(e);
}

void MainWindow::ToggleFullScreen() { m_view->ToggleFullScreen(); }

void MainWindow::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();  // Enter never closes the window.
      return;
    case Qt::Key_Escape:
      e->accept();
      if (m_view->IsFullScreen())
        m_view->LeaveFullScreen();
      else
        close();
      return;
    case Qt::Key_F11:
      e->accept();
      ToggleFullScreen();
      return;
    case Qt::Key_F1:
      e->accept();
      ShowAbout();
      return;
    default: QWidget::keyPressEvent(e);
  }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  // The title band carries the About item.
  if (e->pos().y() >= 36) return;
  QMenu menu(this);
  QAction* about = menu.addAction(UiText(101));
  if (menu.exec(e->globalPos()) == about) ShowAbout();
}

void MainWindow::ShowAbout() {
  ShowMessage(this, QStringLiteral("zmplay %1").arg(QStringLiteral(ZMPLAY_VERSION)), UiText(135),
              MsgIcon::Information);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_view && e->type() == QEvent::Paint && !m_firstPictureSeen) {
    // The paint runs after this filter; tell once it has drawn a picture.
    QTimer::singleShot(0, this, [this] {
      if (!m_firstPictureSeen && m_view->Painted() > 0) {
        m_firstPictureSeen = true;
        emit firstPicture();
      }
    });
  }
  if (watched == m_view && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) return true;
    if (k->key() == Qt::Key_F11) {
      ToggleFullScreen();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (m_view->IsFullScreen()) m_view->LeaveFullScreen();
  Shutdown();
  e->accept();
}

void MainWindow::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  if (m_pFacade) {
    // Stop and close what plays, destroy the play controller, close the
    // source and the card, destroy the facade. The facade joins its
    // threads when destroyed, so nothing of the engine runs afterwards.
    if (m_bSourceActive && m_pPlayer) {
      ZMPlayer_Stop(m_pPlayer);
      ZMPlayer_CloseFile(m_pPlayer);
    }
    if (m_pPlayer) ZMCtrl_DestroyPlayer(m_pPlayer);
    m_pPlayer = nullptr;
    ZMCtrl_CloseSource(m_pFacade);
    if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
    QDiskSystem::Instance().SetCardGoneCallback(nullptr);
    ZMCtrl_Destroy(m_pFacade);
    m_pFacade = nullptr;
  }
  m_bSourceActive = false;
  // Messages still queued for the window carry blocks it owns: deliver them
  // now so that each frees its data, and nothing else happens.
  m_closingNotices = true;
  QCoreApplication::sendPostedEvents(this, NotifyEvent::EventType());
  m_jobTable.clear();

  if (m_startedCleanly && DefaultSkin().bSkin == 1) {
    if (!m_settings.Write(m_map != nullptr, m_nMapNumber, m_gsensor != nullptr))
      ShowMessage(this, UiText(310), UiText(147), MsgIcon::Warning);
  }
}

// --- messages -----------------------------------------------------------

bool MainWindow::event(QEvent* e) {
  if (e->type() == NotifyEvent::EventType()) {
    auto* n = static_cast<NotifyEvent*>(e);
    Dispatch(n->msg, n->wparam, n->lparam);
    return true;
  }
  return QWidget::event(e);
}

void MainWindow::Dispatch(uint32_t msg, uintptr_t wparam, uintptr_t lparam) {
  // Blocks handed over with a message are the window's from here on.
  if (m_closingNotices) {
    switch (msg) {
      case UM_GPS_SAMPLE: delete reinterpret_cast<_GpsValEntry*>(lparam); break;
      case UM_GSENSOR_DATA:
      case UM_GSENSOR_HEADER: delete[] reinterpret_cast<uint8_t*>(lparam); break;
      case UM_GPS_TRACK: delete reinterpret_cast<std::vector<_GpsValEntry>*>(lparam); break;
      default: break;
    }
    return;
  }
  switch (msg) {
    case UM_PLAY_ENDED: OnPlayEnded(); break;
    case UM_JOB_DONE: OnJobDone(); break;
    case UM_JOB_PROGRESS: OnJobProgress(); break;
    case UM_NEXT_FILE:
      // A stale notice (queued before a reset or a click that stopped the
      // playback it came from) is dropped.
      if (!m_droppingNextFile) OnPlayNext();
      break;
    case UM_GPS_SAMPLE: {
      std::unique_ptr<_GpsValEntry> sample(reinterpret_cast<_GpsValEntry*>(lparam));
      // Shown with the map window; a sample without a fix counts as no
      // position (its course still turns the compass).
      if (!sample || !m_map) break;
      const bool valid = sample->valid != 0;
      const double latitude = valid ? sample->latitude : 0.0;
      const double longitude = valid ? sample->longitude : 0.0;
      const double speed = valid ? sample->speedKmh : 0.0;
      if (m_info->Shown()) m_info->Update(*sample, m_bMph != 0);
      m_map->Sample(valid, latitude, longitude, speed, m_bShowInfo);
      break;
    }
    case UM_JOB_ERROR: OnJobError(static_cast<int>(static_cast<intptr_t>(lparam))); break;
    case UM_REPAIR_DONE: ShowMessage(this, UiText(336), QString(), MsgIcon::Information); break;
    case UM_GPS_TRACK: {
      // The whole track of the recording now open: kept for a map opened
      // later, drawn by an open one.
      std::unique_ptr<std::vector<_GpsValEntry>> track(reinterpret_cast<std::vector<_GpsValEntry>*>(lparam));
      if (track) m_gpsTrack = std::move(*track);
      else m_gpsTrack.clear();
      if (m_map) m_map->SetTrack(m_gpsTrack);
      break;
    }
    case UM_MAP_REFRESH: MapReady(); break;
    case UM_GSENSOR_DATA: {
      std::unique_ptr<uint8_t[]> block(reinterpret_cast<uint8_t*>(lparam));
      // A copy of the length the last header gave; the G-sensor window
      // draws it once it exists.
      if (block)
        m_gsensorData.assign(block.get(), block.get() + m_gsensorBytes);
      else
        m_gsensorData.clear();
      if (m_gsensor) {
        if (!m_gsensorData.empty()) m_gsensor->SetData(m_gsensorData.data(), m_gsensorData.size());
        m_gsensor->Reset();
      }
      break;
    }
    case UM_GSENSOR_HEADER: {
      std::unique_ptr<uint8_t[]> header(reinterpret_cast<uint8_t*>(lparam));
      if (header) {
        std::memcpy(m_gsensorHeader, header.get(), sizeof m_gsensorHeader);
        m_gsensorBytes = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                         static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        if (m_gsensor) m_gsensor->SetHeader(m_gsensorHeader);
      }
      break;
    }
    case UM_POSITION:
      if (!m_bDragging) {
        m_position->SetPos(static_cast<int>(lparam));
        m_position->update();
      }
      MoveGSensorCursor(static_cast<int>(lparam));
      break;
    case UM_FRAME_COUNT: m_nFrameCount = static_cast<int>(lparam); break;
    case UM_SLIDER_RESET:
      m_position->SetRange(0, m_nFrameCount);
      m_position->update();
      break;
    case UM_GSENSOR_CLOSED: CloseGSensor(); break;
    case UM_MAP_CLOSED: CloseMap(); break;
    case UM_TOGGLE_DOCK: ToggleDock(static_cast<int>(wparam)); break;
    case UM_SOURCE_LOST: OnSourceLost(); break;
    case UM_SNAPSHOT_DONE: OnSnapshotDone(lparam != 0); break;
    case UM_SLIDER_MOVING: OnSliderMoving(static_cast<int>(wparam)); break;
    case UM_SLIDER_MOVED: OnSliderMoved(static_cast<int>(wparam)); break;
    default: break;
  }
}

void MainWindow::OnPlayEnded() {
  if (!m_bSourceActive) return;
  m_bPaused = 1;
  ShowPlayState();
  m_nSpeedIndex = PlaybackRules::kNormalSpeed;
  ZMPlayer_SetSpeed(m_pPlayer, m_nSpeedIndex);
  Button(ctl::kSnapshot)->setEnabled(m_bSourceActive);
}

void MainWindow::OnJobDone() {
  FinishJob();
  ApplyButtonSet(ButtonStates::Set::JobEnded);
  // A card pulled during the job left nothing to play.
  if (!m_bSourceActive) ApplyButtonSet(ButtonStates::Set::NoSource);
  UpdateChannelButtonsFromRecording();
}

void MainWindow::OnJobProgress() {
  m_dProgress += m_dProgressStep * 100.0;
  // More reports than expected keep the bar full, never beyond.
  if (m_dProgress <= 100.0) m_progress->SetPos(static_cast<int>(m_dProgress));
  DebugTrace("SetPos %f\n", m_dProgress);
}

void MainWindow::OnJobError(int code) {
  // -14: the card is write-protected, which the user mends the same way.
  if (code == -10)
    ShowMessage(this, UiText(333), UiText(147), MsgIcon::Warning);
  else if (code == -9 || code == -14)
    ShowMessage(this, UiText(328), UiText(147), MsgIcon::Warning);
  // Whatever the code, the job has ended: the window is usable again.
  FinishJob();
  ApplyButtonSet(ButtonStates::Set::JobEnded);
  if (!m_bSourceActive) ApplyButtonSet(ButtonStates::Set::NoSource);
  UpdateChannelButtonsFromRecording();
}

void MainWindow::OnSourceLost() {
  const bool hadSource = m_bSourceActive;
  ResetToNoSource();
  if (!hadSource) return;
  // Say so without holding up the reset: a status text at once, the box
  // once the reset is done.
  const QString text = Tr("The card was removed.");
  m_status->SetText(text);
  QTimer::singleShot(0, this, [this, text] { ShowMessage(this, text, UiText(147), MsgIcon::Warning); });
}

// --- opening a source ---------------------------------------------------

void MainWindow::CloseCurrentSource() {
  if (m_bSourceActive && m_pPlayer) {
    ZMPlayer_Stop(m_pPlayer);
    ZMPlayer_CloseFile(m_pPlayer);
  }
  m_bPaused = 1;
  ShowPlayState();
  m_gsensorData.clear();
  m_gsensorBytes = 0;
  std::memset(m_gsensorHeader, 0, sizeof m_gsensorHeader);
  m_gpsTrack.clear();
  if (m_map) {
    m_map->SetTrack(m_gpsTrack);
    m_map->Ready();
  }
  if (m_gsensor) {
    m_gsensor->SetHeader(m_gsensorHeader);
    m_gsensor->Reset();
  }
  ZMCtrl_CloseSource(m_pFacade);
  if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
  m_bSourceActive = false;
  m_strSourceText.clear();
  m_status->SetText(QString());
  m_view->Clear();
  m_sessions.Clear();
  m_files.clear();
  m_list->clear();
  m_nLastFile = -1;
  m_nCurFile = 0;
  m_nListSel = -1;
  m_bDblClick = m_bHeaderClick = 0;
  SetGridDate();
  m_progress->hide();
  m_nFrameCount = 0;
  m_bDragging = 0;
  m_position->SetRange(0, 0);
  m_position->SetPos(0);
  ApplyButtonSet(ButtonStates::Set::NoSource);
  SetChannelButtons(false);
}

void MainWindow::Warn(const QString& text) {
  if (m_quietWarnings) return;
  ShowMessage(this, text, UiText(147), MsgIcon::Warning);
}

bool MainWindow::OpenCard(const std::string& volume, const std::string& password) {
  CloseCurrentSource();
  m_chSourceMode = 'C';
  m_bJustOpened = 1;
  const QString node = QString::fromStdString(volume);
  if (volume.empty()) {
    Warn(UiText(302));
    return false;
  }
  // The card must be in the drive table (a removable disk, a loop device or
  // a registered image) before the card layer finds it.
  std::string why;
  if (!Exists(volume)) {
    Warn(UiText(314).replace(QStringLiteral("%c:\\"), node));
    return false;
  }
  if (!Host().RegisterCard(volume, &why)) {
    Warn(Tr("%1: %2").arg(node, QString::fromStdString(why)));
    return false;
  }
  // The password first: a wrong one is said as such; any other refusal is
  // told by what the card layer finds on the card.
  int result = m_pFacade->Disk().CheckPassword(volume, password);
  if (result == -4) {
    Warn(Tr("The password of the card %1 is wrong.").arg(node));
    return false;
  }
  if (result == -8) {
    // Card management takes only disks larger than 2 GiB.
    Warn(Tr("The disk %1 is too small to be a camera card.").arg(node));
    return false;
  }
  if (result == 0) {
    result = ZMCtrl_CardOpen(volume, password);
  } else {
    result = QDiskSystem::Instance().Init(volume);
    if (result == 0) {
      QDiskSystem::Instance().CloseCard();
      result = QDiskSystem::kErrNoTag;
    }
  }
  if (result != 0) {
    if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
    if (result == QDiskSystem::kErrNoTag)
      Warn(UiText(302));
    else if (result == QDiskSystem::kErrAccess)
      Warn(UiText(357));
    else if (result < -3)
      Warn(UiText(301));
    else
      Warn(UiText(314).replace(QStringLiteral("%c:\\"), node));
    return false;
  }
  VolumeInfo info;
  int err = 0;
  const int number = Host().QueryVolume(volume, &info, &err) ? info.deviceNumber : 0;
  ZMCtrl_OpenSource(m_pFacade, SourceAddress(number));
  ZMPlayer_SelectSource(m_pPlayer, MediaPlayCtrl::kSourceCard);
  const int count = ZMPlayer_LoadFileList(m_pPlayer, std::string());
  if (count <= 0) {
    ZMCtrl_CloseCard();
    Warn(UiText(302));
    return false;
  }
  m_source = SourceDescription();
  m_source.kind = 'C';
  m_source.devicePath = volume;
  m_source.password = password;
  m_source.roots = {volume};
  ZMCtrl_SetDevicePath(m_pFacade, volume);
  m_nLastFile = count - 1;
  return StartPlayback();
}

bool MainWindow::OpenFile(const std::string& path) {
  CloseCurrentSource();
  m_chSourceMode = 'F';
  m_bJustOpened = 1;
  const QString shown = QString::fromStdString(path);
  if (path.empty() || !Exists(path) || IsDirectory(path)) {
    Warn(UiText(355));
    return false;
  }
  if (!LooksLikeAvi(path)) {
    Warn(Tr("%1 is not an AVI recording.").arg(shown));
    return false;
  }
  ZMPlayer_SelectSource(m_pPlayer, MediaPlayCtrl::kSourceFiles);
  const int count = ZMPlayer_LoadFile(m_pPlayer, path);
  if (count <= 0) {
    Warn(Tr("%1 is not a recording of the camera, or it cannot be read.").arg(shown));
    return false;
  }
  m_source = SourceDescription();
  m_source.kind = 'F';
  m_source.filePath = path;
  m_nLastFile = count - 1;
  return StartPlayback();
}

bool MainWindow::OpenFolder(const std::string& folder) {
  CloseCurrentSource();
  m_chSourceMode = 'L';
  m_bJustOpened = 1;
  const QString shown = QString::fromStdString(folder);
  if (folder.empty() || !IsDirectory(folder)) {
    Warn(Tr("The folder %1 cannot be found.").arg(shown));
    return false;
  }
  ZMPlayer_SelectSource(m_pPlayer, MediaPlayCtrl::kSourceFiles);
  const int count = ZMPlayer_LoadFileList(m_pPlayer, folder);
  if (count <= 0) {
    Warn(Tr("The folder %1 holds no recordings of the camera.").arg(shown));
    return false;
  }
  m_source = SourceDescription();
  m_source.kind = 'L';
  m_source.folderPath = folder;
  m_nLastFile = count - 1;
  return StartPlayback();
}

bool MainWindow::StartPlayback() {
  if (!LoadList()) {
    CloseCurrentSource();
    return false;
  }
  if (m_chSourceMode != 'F') m_bJustOpened = 0;
  if (m_chSourceMode != 'F' && ZMPlayer_PlayIndex(m_pPlayer, 0) != 0) {
    Warn(Tr("The first recording cannot be opened."));
    CloseCurrentSource();
    return false;
  }
  m_bSourceActive = true;
  m_strSourceText = Tr("Working");
  m_status->SetText(m_strSourceText);
  m_nSpeedIndex = std::clamp(m_options.speed, PlaybackRules::kSlowest, PlaybackRules::kFastest);
  m_options.speed = PlaybackRules::kNormalSpeed;  // only the first source starts at another speed
  ZMPlayer_SetSpeed(m_pPlayer, m_nSpeedIndex);
  ZMPlayer_Play(m_pPlayer);
  m_bPaused = 0;
  ShowPlayState();
  ApplyButtonSet(ButtonStates::Set::SourceOpen);
  Button(ctl::kSnapshot)->setEnabled(PlaybackRules::SnapshotAllowed(m_nSpeedIndex));
  UpdateChannelButtonsFromRecording();
  return true;
}

bool MainWindow::ReloadSource() {
  const SourceDescription source = m_source;
  switch (source.kind) {
    case 'F': return OpenFile(source.filePath);
    case 'L': return OpenFolder(source.folderPath);
    default: return OpenCard(source.devicePath, source.password);
  }
}

bool MainWindow::AutoOpenCard() {
  for (const DriveEntry& drive : ListDrives()) {
    if (m_pFacade->Disk().CheckPassword(drive.node, std::string()) != 0) continue;
    VolumeInfo info;
    int err = 0;
    if (!Host().QueryVolume(drive.node, &info, &err)) continue;
    if (OpenCard(drive.node, std::string())) {
      m_source.drive = drive;
      return true;
    }
  }
  return false;
}

void MainWindow::OpenStartSource() {
  if (!m_options.card.isEmpty()) {
    if (OpenCard(m_options.card.toStdString())) return;
  } else if (!m_options.file.isEmpty()) {
    OpenFile(m_options.file.toStdString());
    return;
  } else if (!m_options.folder.isEmpty()) {
    OpenFolder(m_options.folder.toStdString());
    return;
  }
  if (m_options.autoOpen) AutoOpenCard();
}

void MainWindow::ResetToNoSource() {
  CloseCurrentSource();
  m_list->setFocus();
  // Messages queued before the reset are handled now; a next-recording
  // notice among them is stale.
  m_droppingNextFile = true;
  QCoreApplication::sendPostedEvents(this, NotifyEvent::EventType());
  m_droppingNextFile = false;
  update();
}

void MainWindow::UpdateChannelButtonsFromRecording() {
  bool twoChannel = false;
  if (m_bSourceActive && m_pPlayer) {
    const int index = m_pPlayer->FileIndex();
    const auto& files = m_pPlayer->Files();
    if (index >= 0 && index < static_cast<int>(files.size()))
      twoChannel = PlaybackRules::TwoChannel(ResolutionName(files[index].Resolution()));
  }
  SetChannelButtons(twoChannel);
}

void MainWindow::SetChannelButtons(bool enabled) {
  for (int id : {ctl::kCh1, ctl::kCh2, ctl::kDualCh}) m_buttons[id]->setEnabled(enabled);
  if (!enabled && m_nChannel != 0) {
    m_nChannel = 0;
    ZMCtrl_SetView(0);
  }
  if (!enabled) {
    for (int id : {ctl::kCh1, ctl::kCh2}) m_buttons[id]->SetChecked(false);
    m_buttons[ctl::kDualCh]->SetChecked(true);
  }
}

// --- commands -----------------------------------------------------------

void MainWindow::OnCommand(int id) {
  switch (id) {
    case ctl::kOpen: {
      // What plays is closed first; Cancel leaves the window without a source.
      CloseCurrentSource();
      SourceDescription desc = m_source;
      SourceDialog dialog(&desc, m_pFacade, &m_settings, this);
      if (dialog.exec() != QDialog::Accepted) return;
      switch (desc.kind) {
        case 'F': OpenFile(desc.filePath); break;
        case 'L': OpenFolder(desc.folderPath); break;
        default:
          if (desc.drive.number < 0 || desc.devicePath.empty()) {
            m_chSourceMode = 'C';
            Warn(UiText(302));
          } else if (OpenCard(desc.devicePath, desc.password)) {
            m_source.drive = desc.drive;
          }
          break;
      }
      break;
    }
    case ctl::kStop: OnStop(); break;
    case ctl::kSnapshot: OnSnapshot(); break;
    case ctl::kGSensor:
      if (m_gsensor)
        CloseGSensor();
      else
        OpenGSensor();
      break;
    case ctl::kGSensorDock: Dispatch(UM_TOGGLE_DOCK, ctl::kGSensorWindow, 0); break;
    case ctl::kMap:
      if (m_map)
        CloseMap();
      else
        OpenMap(m_bShowInfo);
      break;
    case ctl::kMapDock: Dispatch(UM_TOGGLE_DOCK, ctl::kMapWindow, 0); break;
    case ctl::kPlay: OnPlayPause(); break;
    case ctl::kSlow: OnSpeedStep(-1); break;
    case ctl::kFast: OnSpeedStep(+1); break;
    case ctl::kClose: close(); break;
    case ctl::kMinimise: showMinimized(); break;
    case ctl::kCh1:
    case ctl::kCh2:
    case ctl::kDualCh: OnChannel(id); break;
    case ctl::kMph: OnUnits(true); break;
    case ctl::kKmh: OnUnits(false); break;
    case ctl::kViewSize: {
      int tooltip = 0;
      SetViewSize(SkinLayout::ToggledViewSize(m_nViewSize, &tooltip));
      Button(ctl::kViewSize)->setToolTip(UiText(tooltip));
      break;
    }
    case ctl::kSetting: RunToolbox(); break;
    case ctl::kSave: OnSave(); break;
    case ctl::kKml: OnKml(); break;
    case ctl::kDelete: OnDelete(); break;
    case ctl::kUnlock: OnUnlock(); break;
    case ctl::kRepair: OnRepair(); break;
    default: break;
  }
}

void MainWindow::PauseIfPlaying() {
  MapPause();
  m_bWasPaused = m_bPaused;
  if (!m_bPaused) OnPlayPause();
}

void MainWindow::ResumeIfWasPlaying() {
  if (m_bWasPaused != m_bPaused && m_bSourceActive) OnPlayPause();
}

void MainWindow::ShowPlayState() {
  if (m_bDragging) return;
  const PlaybackRules::PlayLook look = PlaybackRules::PlayButtonLook(m_bPaused != 0);
  SkinButton* b = Button(ctl::kPlay);
  b->SetSkin(QString::fromLatin1(look.picture));
  b->setToolTip(UiText(look.tooltip));
  b->update();
}

void MainWindow::OnPlayPause() {
  if (!m_bSourceActive || !ZMPlayer_IsOpen(m_pPlayer)) return;
  if (ZMPlayer_IsPlaying(m_pPlayer)) {
    ZMPlayer_Pause(m_pPlayer);
    m_bPaused = 1;
    if (m_nSpeedIndex != PlaybackRules::kNormalSpeed) {
      m_nSpeedIndex = PlaybackRules::kNormalSpeed;
      ZMPlayer_SetSpeed(m_pPlayer, m_nSpeedIndex);
    }
    Button(ctl::kSnapshot)->setEnabled(true);
    ZMCtrl_RepaintVideo();
  } else {
    ZMPlayer_Play(m_pPlayer);
    m_bPaused = 0;
  }
  ShowPlayState();
}

void MainWindow::OnStop() {
  MapReady();
  if (m_bJobRunning) {
    // Cancels the job; the facade ends its thread.
    FinishJob();
    ApplyButtonSet(ButtonStates::Set::JobEnded);
    if (!m_bSourceActive) ApplyButtonSet(ButtonStates::Set::NoSource);
    UpdateChannelButtonsFromRecording();
    return;
  }
  if (!m_bSourceActive) return;
  m_nSpeedIndex = PlaybackRules::kNormalSpeed;
  ZMPlayer_SetSpeed(m_pPlayer, m_nSpeedIndex);
  Button(ctl::kSnapshot)->setEnabled(true);
  if (ZMPlayer_IsOpen(m_pPlayer)) {
    ZMPlayer_Stop(m_pPlayer);
    m_bPaused = 1;
    ShowPlayState();
  }
}

void MainWindow::OnSpeedStep(int step) {
  if (!m_bSourceActive) return;
  const int next = PlaybackRules::SteppedSpeed(m_nSpeedIndex, step, m_bPaused != 0, ZMPlayer_IsOpen(m_pPlayer));
  if (m_bPaused || !ZMPlayer_IsOpen(m_pPlayer)) return;
  m_nSpeedIndex = next;
  Button(ctl::kSnapshot)->setEnabled(PlaybackRules::SnapshotAllowed(next));
  ZMPlayer_SetSpeed(m_pPlayer, next);
}

void MainWindow::OnChannel(int id) {
  const int channel = PlaybackRules::ChannelOfButton(id);
  if (channel < 0) return;
  m_nChannel = channel;
  ZMCtrl_SetView(channel);
  for (int b : {ctl::kCh1, ctl::kCh2, ctl::kDualCh}) m_buttons[b]->SetChecked(b == id);
  ZMCtrl_RepaintVideo();
  update();
}

void MainWindow::OnUnits(bool mph) {
  if ((m_bMph != 0) == mph) return;
  m_bMph = mph ? 1 : 0;
  m_info->Refresh(mph);
  if (m_bInfoShown) {
    m_buttons[ctl::kMph]->setVisible(!mph);
    m_buttons[ctl::kKmh]->setVisible(mph);
  }
}

void MainWindow::ShowInfoPanel(bool show) {
  if ((m_bInfoShown != 0) == show) return;
  m_bInfoShown = show ? 1 : 0;
  m_info->Show(show);
  // The panel takes the title band's room where the source's status text is.
  m_status->setVisible(!show);
  // Unit buttons: after the panel's speed value.
  const QRect units = m_info->UnitsPlace();
  m_buttons[ctl::kMph]->setGeometry(units);
  m_buttons[ctl::kKmh]->setGeometry(units);
  m_buttons[ctl::kMph]->setVisible(show && !m_bMph);
  m_buttons[ctl::kKmh]->setVisible(show && m_bMph);
}

// --- sliders ------------------------------------------------------------

void MainWindow::OnSliderMoving(int id) {
  if (id != ctl::kPosition) return;
  if (!m_bSourceActive) return;
  if (!m_bDragging) {
    m_bWasPaused = m_bPaused;
    if (ZMPlayer_IsPlaying(m_pPlayer)) {
      ZMPlayer_Pause(m_pPlayer);
      m_bPaused = 1;
    }
  }
  ZMPlayer_Seek(m_pPlayer, m_position->GetPos());
  m_bDragging = 1;
}

void MainWindow::OnSliderMoved(int id) {
  if (id == ctl::kVolume) {
    ZMCtrl_SetVolume(m_volume->GetPos());
    return;
  }
  if (id != ctl::kPosition || !m_bSourceActive) return;
  // A click on the channel moves the thumb with no drag before it: the
  // state to return to is the one now.
  if (!m_bDragging) m_bWasPaused = m_bPaused;
  m_bDragging = 0;
  ZMPlayer_Seek(m_pPlayer, m_position->GetPos());
  if (!m_bWasPaused) {
    ZMPlayer_Play(m_pPlayer);
    m_bPaused = 0;
  }
  ShowPlayState();
}

}  // namespace zm
