// The main window's child windows: the G-sensor graph, docked below the view
// or floating beside the window.
#include <algorithm>

#include "BitmapSlider.h"
#include "ControlIds.h"
#include "GSensorView.h"
#include "MainWindow.h"
#include "SkinButton.h"
#include "SkinRecord.h"

namespace zm {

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
  connect(m_gsensor, &GSensorView::closed, this, [this] { Dispatch(UM_GSENSOR_CLOSED, 0, 0); });
  connect(m_gsensor, &GSensorView::dockToggleRequested, this,
          [this] { Dispatch(UM_TOGGLE_DOCK, ctl::kGSensorWindow, 0); });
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
  if (view->isWindow()) m_gsensorFloatingRect = view->frameGeometry();
  view->hide();
  view->deleteLater();
  Relayout();
}

void MainWindow::ToggleDock(int window) {
  if (window != ctl::kGSensorWindow || !m_gsensor) return;
  // The graph has no place of its own beside the small view.
  if (m_nViewSize == 0) return;
  m_gsensor->hide();
  if (m_gsensorFloating) {
    m_gsensorFloatingRect = m_gsensor->geometry();
    m_gsensor->setParent(this, Qt::Widget);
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
  const int count = std::max(1, m_nFrameCount);
  const int x = static_cast<int>(static_cast<int64_t>(std::clamp(frame, 0, count)) * width / count);
  m_gsensor->SetCursor(x, frame);
}

void MainWindow::PlaceDockButtons() {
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
