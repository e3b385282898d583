// The main window's child windows: the map beside the view and the
// G-sensor graph below it, each docked or floating beside the window.
#include <algorithm>

#include "BitmapSlider.h"
#include "ControlIds.h"
#include "GSensorView.h"
#include "InfoPanel.h"
#include "MainWindow.h"
#include "MapWindow.h"
#include "SkinButton.h"
#include "SkinRecord.h"

namespace zm {

// --- map ------------------------------------------------------------------

void MainWindow::OpenMap(int showInfo) {
  if (m_map) return;
  m_bShowInfo = showInfo;
  m_map = new MapWindow(m_nMapNumber, showInfo, m_tileUrl, this);
  m_map->setObjectName("map");
  connect(m_map, &MapWindow::closeRequested, this, [this] { CloseMap(); });
  connect(m_map, &MapWindow::dockToggleRequested, this, [this] { ToggleDock(ctl::kMapWindow); });
  if (!m_gpsTrack.empty()) m_map->SetTrack(m_gpsTrack);
  if (m_mapFloating) {
    m_mapFloating = false;
    Relayout();
    ToggleDock(ctl::kMapWindow);
  } else {
    Relayout();
    m_map->show();
  }
  ShowInfoPanel(true);
}

void MainWindow::CloseMap() {
  if (!m_map) return;
  MapWindow* map = m_map;
  m_map = nullptr;
  map->disconnect(this);
  if (map->isWindow()) m_mapFloatingRect = map->geometry();
  map->hide();
  map->deleteLater();
  ShowInfoPanel(false);
  Relayout();
}

void MainWindow::MapReady() {
  if (m_map) m_map->Ready();
}

void MainWindow::MapPause() {
  if (m_map) m_map->Pause();
}

void MainWindow::MapSetMark() {
  if (m_map) m_map->SetMark();
}

// --- G-sensor -------------------------------------------------------------

void MainWindow::OpenGSensor() {
  if (m_gsensor) return;
  m_gsensor = new GSensorView(this);
  m_gsensor->setObjectName("gsensor");
  m_gsensor->setWindowTitle(QStringLiteral("G-SENSOR"));
  m_gsensor->SetBackground(DefaultSkin().gsensorBack);
  m_gsensor->SetViewSize(m_nViewSize);
  // What the recording on screen has already handed over.
  m_gsensor->SetHeader(m_gsensorHeader);
  if (!m_gsensorData.empty()) m_gsensor->SetData(m_gsensorData.data(), m_gsensorData.size());
  m_gsensor->Reset();
  connect(m_gsensor, &GSensorView::closed, this, [this] { CloseGSensor(); });
  connect(m_gsensor, &GSensorView::dockToggleRequested, this, [this] { ToggleDock(ctl::kGSensorWindow); });
  if (m_gsensorFloating) {
    // It floats where it floated last.
    m_gsensorFloating = false;
    Relayout();
    ToggleDock(ctl::kGSensorWindow);
  } else {
    Relayout();
    m_gsensor->show();
  }
  MoveGSensorCursor(m_position->GetPos());
}

void MainWindow::CloseGSensor() {
  if (!m_gsensor) return;
  GSensorView* view = m_gsensor;
  m_gsensor = nullptr;
  // Closed by the program: not a close by the user.
  view->disconnect(this);
  if (view->isWindow()) m_gsensorFloatingRect = view->geometry();
  view->hide();
  view->deleteLater();
  Relayout();
}

void MainWindow::ToggleDock(int window) {
  if (window == ctl::kMapWindow && m_map) {
    m_map->hide();
    if (m_mapFloating) {
      m_mapFloatingRect = m_map->geometry();
      m_map->setParent(this, Qt::Widget);
      m_mapFloating = false;
    } else {
      // Floats beside the main window at the size of the skin's floating
      // map, later where the user left it; its edges do not resize it.
      const QRect beside(frameGeometry().right() + 8, frameGeometry().top(), 300, 300);
      m_map->setParent(this, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
      const QRect at = m_mapFloatingRect.isEmpty() ? beside : m_mapFloatingRect;
      m_map->setGeometry(at);
      m_map->setFixedSize(at.size());
      m_mapFloating = true;
    }
    if (!m_mapFloating) {
      m_map->setMinimumSize(0, 0);
      m_map->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    Relayout();
    m_map->show();
    return;
  }
  if (window != ctl::kGSensorWindow || !m_gsensor) return;
  // The graph has no place of its own beside the small view.
  if (m_nViewSize == 0) return;
  m_gsensor->hide();
  if (m_gsensorFloating) {
    m_gsensorFloatingRect = m_gsensor->geometry();
    m_gsensor->setParent(this, Qt::Widget);
    m_gsensor->setMinimumSize(0, 0);
    m_gsensor->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_gsensorFloating = false;
  } else {
    // Floats first just below the main window, as wide as it was docked,
    // with a frame of its own; later where the user left it.
    const QRect docked(QPoint(mapToGlobal(m_layout.gsensor.topLeft()).x(), frameGeometry().bottom() + 8),
                       m_layout.gsensor.size());
    m_gsensor->setParent(this, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_gsensor->setWindowTitle(QStringLiteral("G-SENSOR"));
    const QRect at = m_gsensorFloatingRect.isEmpty() ? docked : m_gsensorFloatingRect;
    m_gsensor->setGeometry(at);
    m_gsensor->setFixedSize(at.size());
    m_gsensorFloating = true;
  }
  Relayout();
  m_gsensor->show();
  MoveGSensorCursor(m_position->GetPos());
}

void MainWindow::MoveGSensorCursor(int frame) {
  if (!m_gsensor) return;
  // The cursor stands where the frame lies along the graph, which spreads
  // the recording over its own width.
  const int width = m_gsensor->width();
  const int count = std::max(1, FrameCount());
  const int x = static_cast<int>(static_cast<int64_t>(std::clamp(frame, 0, count)) * width / count);
  m_gsensor->SetCursor(x, frame);
}

void MainWindow::PlaceDockButtons() {
  if (SkinButton* mapDock = Button(ctl::kMapDock)) {
    // On the map's caption strip, left of its close button.
    if (m_map && !m_mapFloating && m_layout.mapDocked && !m_layout.map.isEmpty()) {
      mapDock->setGeometry(m_layout.map.right() - 44, m_layout.map.top() + 3, 16, 14);
      mapDock->show();
      mapDock->raise();
    } else {
      mapDock->hide();
    }
  }
  SkinButton* dock = Button(ctl::kGSensorDock);
  if (!dock) return;
  if (m_gsensor && !m_gsensorFloating && m_layout.gsensorDocked && !m_layout.gsensor.isEmpty()) {
    const QRect g = m_layout.gsensor;
    dock->setGeometry(g.right() - 17, g.top() + 1, 16, 14);
    dock->show();
    dock->raise();
  } else {
    dock->hide();
  }
}

}  // namespace zm
