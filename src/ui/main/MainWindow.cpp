#include "MainWindow.h"

#include <QAction>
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
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BitmapSlider.h"
#include "CSourceBoxCtx.h"
#include "CameraRecords.h"
#include "ControlIds.h"
#include "DebugTrace.h"
#include "InfoPanel.h"
#include "DisplayView.h"
#include "GSensorView.h"
#include "MapWindow.h"
#include "JobTypes.h"
#include "PlaybackRules.h"
#include "RecordingViews.h"
#include "SkinButton.h"
#include "SkinPictures.h"
#include "TextProgressBar.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"
#include "BackupDialog.h"
#include "ZMFunctions.h"

namespace zm {
namespace {

// Commands without a button: their action ids beside the buttons' numbers.
constexpr int kAboutCommand = 1;
constexpr int kFullScreenCommand = 2;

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
    {ctl::kCh2, "CH2", 0, QT_TRANSLATE_NOOP("MainWindow", "CH2")},              {ctl::kCh1, "CH1", 0, QT_TRANSLATE_NOOP("MainWindow", "CH1")},
    {ctl::kDualCh, "DualCH", 0, QT_TRANSLATE_NOOP("MainWindow", "Dual CH")},    {ctl::kMph, "Mph", -1, nullptr},
    {ctl::kKmh, "Kmh", -1, nullptr},           {ctl::kRepair, "Repair", 450, nullptr},
    {ctl::kMapDock, "Dock", -1, nullptr},      {ctl::kGSensorDock, "Dock", -1, nullptr},
    {ctl::kKml, "KML", 0, QT_TRANSLATE_NOOP("MainWindow", "KML")},              {ctl::kViewSize, "ViewSize", 32796, nullptr},
};

}  // namespace

MainWindow::MainWindow(const Options& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_options(options) {
  setObjectName("zmplay");
  setWindowTitle(QStringLiteral("zmplay"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  // The window's controls; their places come from the layout pass below.
  CreateControls();

  // The controller beneath the window: the engine with the two views as
  // its video surfaces and the program's sound output.
  m_ctrl = std::make_unique<PlayerController>(m_view, m_view2);
  m_ctrl->SetStartSpeed(std::clamp(options.speed, PlaybackRules::kSlowest, PlaybackRules::kFastest));
  m_view->SetBackground(DefaultSkin().displayBack);
  m_view2->SetBackground(DefaultSkin().displayBack);
  CreateActions();
  ConnectController();

  ApplyButtonSet(ButtonStates::Set::NoSource);

  // The screen-size rule, then the first layout pass.
  if (QScreen* screen = QGuiApplication::primaryScreen()) m_skinLayout.SetScreen(screen->size());
  m_nViewSize = std::clamp(options.viewSize, 0, 5);

  // The settings file: read at start, with its write-backs.
  if (DefaultSkin().bSkin == 1) {
    UiSettingsValues values;
    if (!m_settings.Read(DefaultSkin(), &values)) {
      Tell(this, UiText(310), UiText(147), MsgIcon::Warning);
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

  ShowPlayState();
  Button(ctl::kOpen)->setFocus();

  // The map and G-sensor windows as they were left, where the skin wants
  // them; each lays the window out as it opens (one layout pass otherwise:
  // each pass draws the skin's background afresh).
  const bool map = DefaultSkin().bSkin == 1 && m_bMapEnabled;
  const bool gsensor = DefaultSkin().bGsensorDef == 1 && m_bGSensorEnabled;
  if (!map && !gsensor) Relayout();
  if (map) OpenMap(m_bShowInfo);
  if (gsensor) OpenGSensor();

  // The first painted picture is what a launch waits for.
  m_view->installEventFilter(this);
}

MainWindow::~MainWindow() { Shutdown(); }

SkinButton* MainWindow::AddButton(int id, const QString& picture, int tooltip) {
  auto* b = new SkinButton(id, this);
  b->SetSkin(picture);
  if (tooltip > 0) b->setToolTip(UiText(tooltip));
  b->setFocusPolicy(Qt::NoFocus);
  // The button triggers the command's action (created before the buttons
  // are enabled or disabled, which follows the action).
  connect(b, &QAbstractButton::clicked, this, [this, id] {
    if (QAction* a = Action(id)) a->trigger();
  });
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

  m_recordings = new RecordingModel(this);
  m_list = new RecordingList(m_recordings, this);
  m_grid = new RecordingGrid(m_recordings, this);
  connect(m_grid, &RecordingGrid::planCellClicked, this, &MainWindow::OnGridClick);
  connect(m_grid, &RecordingGrid::planCellDoubleClicked, this, &MainWindow::OnGridDoubleClick);
  // A click on a row's check box ticks it for the group commands; it does
  // not choose the recording. The list tells such clicks apart itself, so a
  // tick the program sets never swallows the next click.
  connect(m_list, &RecordingList::rowClicked, this, [this](int row) { OnListClick(row); });
  connect(m_list, &RecordingList::rowDoubleClicked, this, [this](int row) { OnListDoubleClick(row); });

  m_progress = new TextProgressBar(this);
  const SkinRecord& skin = DefaultSkin();
  m_progress->SetRange(0, 100);
  m_progress->SetColours(skin.progressBar, skin.progressBack, skin.progressText, skin.progressTextOnBar);
  m_progress->hide();

  m_position = new BitmapSlider(ctl::kPosition, this);
  m_volume = new BitmapSlider(ctl::kVolume, this);
  for (BitmapSlider* s : {m_position, m_volume}) {
    connect(s, &BitmapSlider::moving, this, &MainWindow::OnSliderMoving);
    connect(s, &BitmapSlider::moved, this, &MainWindow::OnSliderMoved);
  }

  for (const ButtonSpec& spec : kButtons) {
    SkinButton* b = AddButton(spec.id, spec.picture, spec.tooltip);
    if (spec.tooltip == 0 && spec.text) b->setToolTip(QCoreApplication::translate("MainWindow", spec.text));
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

void MainWindow::SetControlEnabled(int id, bool on) {
  if (QWidget* w = Control(id)) w->setEnabled(on);
  if (QAction* a = Action(id)) a->setEnabled(on);
}

void MainWindow::ApplyButtonSet(ButtonStates::Set set) {
  for (const auto& [id, on] : ButtonStates::Of(set)) SetControlEnabled(id, on);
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
  m_ctrl->Repaint();
}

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
      Action(kFullScreenCommand)->trigger();
      return;
    case Qt::Key_F1:
      e->accept();
      Action(kAboutCommand)->trigger();
      return;
    default: QWidget::keyPressEvent(e);
  }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  // The title band carries the About item.
  if (e->pos().y() >= 36) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* about = menu->addAction(UiText(101));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  menu->popup(e->globalPos());
}

void MainWindow::ShowAbout() {
  Tell(this, QStringLiteral("zmplay %1").arg(QStringLiteral(ZMPLAY_VERSION)), UiText(135), MsgIcon::Information);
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
      Action(kFullScreenCommand)->trigger();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (m_view->IsFullScreen()) m_view->LeaveFullScreen();
  ShutdownWhileHandling(true);
  e->accept();
}

void MainWindow::Shutdown() { ShutdownWhileHandling(QThread::currentThread()->loopLevel() > 0); }

void MainWindow::ShutdownWhileHandling(bool handling) {
  if (m_shutDown) return;
  m_shutDown = true;
  if (m_backupDialog) m_backupDialog->reject();
  // The controller stops playback and any job and ends the engine; nothing
  // of it runs afterwards, and what it had queued for the window is dropped.
  m_ctrl->disconnect(this);
  m_ctrl->Shutdown();
  if (m_startedCleanly && DefaultSkin().bSkin == 1) {
    if (!m_settings.Write(m_map != nullptr, m_nMapNumber, m_gsensor != nullptr)) {
      if (handling) {
        // Nothing waits inside an event handler: the box stands on its own
        // (the window is closing) and the program ends once it is answered.
        Tell(nullptr, UiText(310), UiText(147), MsgIcon::Warning);
      } else {
        // The event loop has ended: a box of its own is the only way the
        // message is seen at all.
        ShowMessage(this, UiText(310), UiText(147), MsgIcon::Warning);
      }
    }
  }
}

// --- commands and the controller ---------------------------------------

void MainWindow::CreateActions() {
  // One action per command, named after its button's picture; the buttons,
  // keys and menus trigger them.
  for (const ButtonSpec& spec : kButtons) {
    auto* a = new QAction(QString::fromLatin1(spec.picture), this);
    a->setObjectName(QStringLiteral("action%1").arg(spec.id));
    const int id = spec.id;
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_actions[id] = a;
  }
  // Commands without a button of their own (F1 and F11 trigger them).
  auto* about = new QAction(UiText(135), this);
  about->setObjectName(QStringLiteral("actionAbout"));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  m_actions[kAboutCommand] = about;
  auto* full = new QAction(QStringLiteral("FullScreen"), this);
  full->setObjectName(QStringLiteral("actionFullScreen"));
  connect(full, &QAction::triggered, this, [this] { ToggleFullScreen(); });
  m_actions[kFullScreenCommand] = full;
}

QAction* MainWindow::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void MainWindow::ConnectController() {
  PlayerController* c = m_ctrl.get();
  connect(c, &PlayerController::stateChanged, this, &MainWindow::OnStateChanged);
  connect(c, &PlayerController::opened, this, &MainWindow::OnOpened);
  connect(c, &PlayerController::openFailed, this, &MainWindow::OnOpenFailed);
  connect(c, &PlayerController::sourceLost, this, &MainWindow::OnSourceLost);
  connect(c, &PlayerController::playStateChanged, this, [this](bool) { ShowPlayState(); });
  connect(c, &PlayerController::speedChanged, this, [this](int index) {
    if (SourceActive() && !JobRunning()) SetControlEnabled(ctl::kSnapshot, PlaybackRules::SnapshotAllowed(index));
  });
  connect(c, &PlayerController::recordingFailed, this, [this](const QString& text) { Warn(text); });
  connect(c, &PlayerController::nextRecording, this, &MainWindow::OnNextRecording);
  connect(c, &PlayerController::playEnded, this, &MainWindow::OnPlayEnded);
  // What the map shows once the engine has halted (samples of what played
  // before have all arrived by then).
  connect(c, &PlayerController::playbackHalted, this, [this](bool stopped) {
    if (stopped)
      MapReady();
    else
      MapPause();
  });
  connect(c, &PlayerController::positionChanged, this, [this](int frame) {
    if (!m_ctrl->Seeking()) {
      m_position->SetPos(frame);
      m_position->update();
    }
    MoveGSensorCursor(frame);
  });
  connect(c, &PlayerController::sliderReset, this, [this](int frames) {
    m_position->SetRange(0, frames);
    m_position->update();
  });
  connect(c, &PlayerController::gpsSample, this, [this](const _GpsValEntry& sample) {
    // Shown with the map window; a sample without a fix counts as no
    // position (its course still turns the compass).
    if (!m_map) return;
    const bool valid = sample.valid != 0;
    if (m_info->Shown()) m_info->Update(sample, m_bMph != 0);
    m_map->Sample(valid, valid ? sample.latitude : 0.0, valid ? sample.longitude : 0.0,
                  valid ? sample.speedKmh : 0.0, m_bShowInfo);
  });
  connect(c, &PlayerController::gpsTrack, this, [this](const std::vector<_GpsValEntry>& track) {
    // The whole track of the recording now open: kept for a map opened
    // later, drawn by an open one.
    m_gpsTrack = track;
    if (m_map) m_map->SetTrack(m_gpsTrack);
  });
  connect(c, &PlayerController::gsensorHeader, this, [this](const QByteArray& header) {
    std::memcpy(m_gsensorHeader, header.constData(), std::min<size_t>(sizeof m_gsensorHeader, header.size()));
    if (m_gsensor) m_gsensor->SetHeader(m_gsensorHeader);
  });
  connect(c, &PlayerController::gsensorData, this, [this](const QByteArray& samples) {
    // The G-sensor window draws it once it exists.
    m_gsensorData.assign(samples.begin(), samples.end());
    if (m_gsensor) {
      if (!m_gsensorData.empty()) m_gsensor->SetData(m_gsensorData.data(), m_gsensorData.size());
      m_gsensor->Reset();
    }
  });
  connect(c, &PlayerController::mapRefresh, this, [this] { MapReady(); });
  connect(c, &PlayerController::snapshotDone, this, &MainWindow::OnSnapshotDone);
  connect(c, &PlayerController::jobStarted, this, [this] { OnJobStarted(); });
  connect(c, &PlayerController::jobProgress, this, [this](double fraction) {
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent != m_progress->Pos()) m_progress->SetPos(percent);
  });
  connect(c, &PlayerController::jobFinished, this, &MainWindow::OnJobFinished);
}

void MainWindow::Warn(const QString& text) {
  if (m_quietWarnings || text.isEmpty()) return;
  Tell(this, text, UiText(147), MsgIcon::Warning);
}

void MainWindow::OnStateChanged(SourceState state) {
  switch (state) {
    case SourceState::Opening:
      ClearSourceViews();
      ApplyButtonSet(ButtonStates::Set::NoSource);
      m_strSourceText = QCoreApplication::translate("MainWindow", "Opening...");
      m_status->SetText(m_strSourceText);
      break;
    case SourceState::None:
      ClearSourceViews();
      ApplyButtonSet(ButtonStates::Set::NoSource);
      if (JobRunning()) ApplyButtonSet(ButtonStates::Set::JobRunning);
      break;
    case SourceState::Open: break;  // OnOpened fills the window
  }
}

void MainWindow::ClearSourceViews() {
  // Whatever showed the source before: the list, the grid, the picture, the
  // sliders, the map's track and the G-sensor graph.
  if (m_backupDialog) m_backupDialog->reject();
  m_gsensorData.clear();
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
  m_strSourceText.clear();
  m_status->SetText(QString());
  m_view->Clear();
  m_recordings->Clear();
  m_nLastFile = -1;
  m_nCurFile = 0;
  m_nListSel = -1;
  m_bDblClick = m_bHeaderClick = 0;
  SetGridDate();
  m_position->SetRange(0, 0);
  m_position->SetPos(0);
  SetChannelButtons(false);
  ShowPlayState();
}

void MainWindow::OnOpened() {
  m_bJustOpened = SourceMode() == 'F' ? 1 : 0;
  LoadList();
  m_strSourceText = QCoreApplication::translate("MainWindow", "Working");
  m_status->SetText(m_strSourceText);
  ApplyButtonSet(ButtonStates::Set::SourceOpen);
  SetControlEnabled(ctl::kSnapshot, PlaybackRules::SnapshotAllowed(SpeedIndex()));
  UpdateChannelButtonsFromRecording();
  ShowPlayState();
}

void MainWindow::OnOpenFailed(const QString& warning) {
  m_strSourceText.clear();
  m_status->SetText(QString());
  Warn(warning);
}

void MainWindow::OnSourceLost() {
  // Say so without holding up the reset: a status text at once, the box
  // once the reset is done.
  const QString text = QCoreApplication::translate("MainWindow", "The card was removed.");
  m_status->SetText(text);
  m_list->setFocus();
  QTimer::singleShot(0, this, [this, text] { Tell(this, text, UiText(147), MsgIcon::Warning); });
}

void MainWindow::OnPlayEnded() {
  ShowPlayState();
  SetControlEnabled(ctl::kSnapshot, SourceActive() && !JobRunning());
}

// --- opening a source ---------------------------------------------------

void MainWindow::OpenCard(const std::string& volume, const std::string& password) {
  OpenRequest r;
  r.kind = 'C';
  r.volume = volume;
  r.password = password;
  r.quiet = m_quietWarnings;
  m_ctrl->Open(r);
}

void MainWindow::OpenFile(const std::string& path) {
  OpenRequest r;
  r.kind = 'F';
  r.path = path;
  m_ctrl->Open(r);
}

void MainWindow::OpenFolder(const std::string& folder) {
  OpenRequest r;
  r.kind = 'L';
  r.path = folder;
  m_ctrl->Open(r);
}

void MainWindow::AutoOpenCard() {
  OpenRequest r;
  r.kind = 'A';
  r.quiet = m_quietWarnings;
  m_ctrl->Open(r);
}

void MainWindow::OpenStartSource() {
  OpenRequest r;
  if (!m_options.card.isEmpty()) {
    r.kind = 'C';
    r.volume = m_options.card.toStdString();
    r.thenAutoOpen = m_options.autoOpen;
  } else if (!m_options.file.isEmpty()) {
    r.kind = 'F';
    r.path = m_options.file.toStdString();
  } else if (!m_options.folder.isEmpty()) {
    r.kind = 'L';
    r.path = m_options.folder.toStdString();
  } else if (m_options.autoOpen) {
    r.kind = 'A';
  } else {
    return;
  }
  m_ctrl->Open(r);
}

void MainWindow::ResetToNoSource() {
  m_ctrl->Close();
  m_list->setFocus();
  update();
}

void MainWindow::UpdateChannelButtonsFromRecording() {
  if (!SourceActive()) {
    SetChannelButtons(false);
    return;
  }
  ChannelButtonsFor(std::max(0, m_ctrl->PresentingFile()));
}

void MainWindow::SetChannelButtons(bool enabled) {
  for (int id : {ctl::kCh1, ctl::kCh2, ctl::kDualCh}) SetControlEnabled(id, enabled);
  if (!enabled && m_nChannel != 0) {
    m_nChannel = 0;
    m_ctrl->SetChannel(0);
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
      ResetToNoSource();
      auto desc = std::make_shared<SourceDescription>(m_ctrl->Source());
      auto* dialog = new SourceDialog(desc.get(), nullptr, &m_settings, this);
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      connect(dialog, &QDialog::finished, this, [this, desc](int result) {
        if (result != QDialog::Accepted || m_shutDown) return;
        OpenRequest r;
        r.kind = desc->kind;
        if (desc->kind == 'F') {
          r.path = desc->filePath;
        } else if (desc->kind == 'L') {
          r.path = desc->folderPath;
        } else {
          if (desc->drive.number < 0 || desc->devicePath.empty()) {
            Warn(UiText(302));
            return;
          }
          r.volume = desc->devicePath;
          r.password = desc->password;
          r.drive = desc->drive;
        }
        m_ctrl->Open(r);
      });
      dialog->open();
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
    case ctl::kGSensorDock: ToggleDock(ctl::kGSensorWindow); break;
    case ctl::kMap:
      if (m_map)
        CloseMap();
      else
        OpenMap(m_bShowInfo);
      break;
    case ctl::kMapDock: ToggleDock(ctl::kMapWindow); break;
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
  m_bWasPaused = Paused() ? 1 : 0;
  if (!Paused()) m_ctrl->Pause();
}

void MainWindow::ResumeIfWasPlaying() {
  if (!m_bWasPaused && Paused() && SourceActive() && !JobRunning()) m_ctrl->Play();
  m_bWasPaused = 1;
}

void MainWindow::ShowPlayState() {
  if (Dragging()) return;
  const PlaybackRules::PlayLook look = PlaybackRules::PlayButtonLook(Paused());
  SkinButton* b = Button(ctl::kPlay);
  b->SetSkin(QString::fromLatin1(look.picture));
  b->setToolTip(UiText(look.tooltip));
  b->update();
}

void MainWindow::OnPlayPause() {
  if (!SourceActive()) return;
  m_ctrl->TogglePlay();
  if (Paused()) SetControlEnabled(ctl::kSnapshot, !JobRunning());
}

void MainWindow::OnStop() {
  MapReady();
  if (JobRunning()) {
    // Cancels the job.
    m_ctrl->CancelJob();
    return;
  }
  if (!SourceActive()) return;
  m_ctrl->Stop();
  SetControlEnabled(ctl::kSnapshot, true);
}

void MainWindow::OnSpeedStep(int step) { m_ctrl->StepSpeed(step); }

void MainWindow::OnChannel(int id) {
  const int channel = PlaybackRules::ChannelOfButton(id);
  if (channel < 0) return;
  m_nChannel = channel;
  m_ctrl->SetChannel(channel);
  for (int b : {ctl::kCh1, ctl::kCh2, ctl::kDualCh}) m_buttons[b]->SetChecked(b == id);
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
  if (id != ctl::kPosition || !SourceActive()) return;
  // The newest position is shown; the drag never waits for a picture.
  m_ctrl->BeginSeek();
  m_ctrl->Seek(m_position->GetPos());
}

void MainWindow::OnSliderMoved(int id) {
  if (id == ctl::kVolume) {
    m_ctrl->SetVolume(m_volume->GetPos());
    return;
  }
  if (id != ctl::kPosition || !SourceActive()) return;
  m_ctrl->EndSeek(m_position->GetPos());
  ShowPlayState();
}

}  // namespace zm
