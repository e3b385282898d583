#include "DisplayView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSysInfo>
#include <algorithm>
#include <cstring>

namespace zm {

DisplayView::DisplayView(QWidget* parent) : QWidget(parent) {
  // The view paints every pixel itself: no background fill by Qt, and it can
  // take the keyboard while it covers the screen.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  UpdateGeometryCache();
}

DisplayView::~DisplayView() {
  if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

void DisplayView::SetBackground(const QColor& colour) {
  m_back = colour;
  update();
}

SurfaceRect DisplayView::ClientRect() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_clientScreen;
}

SurfaceSize DisplayView::ScreenSize() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_screen;
}

PixelOrder DisplayView::PreferredOrder() const {
  // Format_RGB32, what the paint blits without converting, is blue first
  // in memory on little-endian hosts.
  return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PixelOrder::kBgrx : PixelOrder::kRgbx;
}

bool DisplayView::Present(const SurfacePicture& picture, const SurfaceRect& src, const SurfaceRect& dst) {
  if (!picture.data || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4) return false;
  // Only the part of `src` inside the picture is read.
  const QRect whole(0, 0, picture.width, picture.height);
  const QRect asked(src.left, src.top, src.Width(), src.Height());
  const QRect from = asked & whole;
  QRect to(dst.left, dst.top, dst.Width(), dst.Height());
  if (from.isEmpty() || to.isEmpty()) return false;
  if (from != asked) {
    // The destination shrinks in step with the part of `src` that is kept.
    const auto mapX = [&](int x) { return dst.left + static_cast<int>(int64_t(x - src.left) * dst.Width() / src.Width()); };
    const auto mapY = [&](int y) { return dst.top + static_cast<int>(int64_t(y - src.top) * dst.Height() / src.Height()); };
    to = QRect(QPoint(mapX(from.left()), mapY(from.top())), QPoint(mapX(from.right() + 1) - 1, mapY(from.bottom() + 1) - 1));
    if (to.isEmpty()) return false;
  }
  // The view's own order is copied as it is; any other is converted.
  const bool native = picture.order == PreferredOrder() && picture.order == PixelOrder::kBgrx;
  // A view onto the caller's picture, read before returning.
  const auto sourceImage = [&] {
    if (native || picture.order == PixelOrder::kRgbx)
      return QImage(picture.data, picture.width, picture.height, picture.stride,
                    native ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
    // Blue first on a big-endian host: no QImage format has it.
    return QImage(picture.data, picture.width, picture.height, picture.stride, QImage::Format_RGBX8888).rgbSwapped();
  };

  bool ask = false;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    const QSize client(std::max(1, m_clientScreen.Width()), std::max(1, m_clientScreen.Height()));
    // The newest picture is overwritten while it waits for its paint; else
    // a picture the paint has let go of is reused. Only when the paint
    // still holds every one of the right size is a new one made.
    const auto free = [&](int i) { return m_slots[i].image.size() == client && m_slots[i].image.isDetached(); };
    int at = m_newest >= 0 && free(m_newest) ? m_newest : -1;
    for (int i = 0; at < 0 && i < static_cast<int>(m_slots.size()); ++i)
      if (i != m_newest && free(i)) at = i;
    bool fresh = false;
    if (at < 0) {
      for (int i = 0; i < static_cast<int>(m_slots.size()); ++i) {
        if (i == m_newest) continue;
        at = i;
        if (m_slots[i].image.isNull() || m_slots[i].image.isDetached()) break;
      }
      m_slots[at].image = QImage(client, QImage::Format_RGB32);
      fresh = true;
    }
    QImage& frame = m_slots[at].image;
    // Black around the destination, then the picture over it.
    if (!to.contains(frame.rect()) && (fresh || m_slots[at].dst != to)) frame.fill(QColor(Qt::black));
    m_slots[at].dst = to;
    const QRect shown = to & frame.rect();
    if (native && from.size() == to.size()) {
      // One to one: a row copy, no painter.
      if (!shown.isEmpty()) {
        uchar* out = frame.bits();
        const qsizetype outStride = frame.bytesPerLine();
        const int sx = from.left() + (shown.left() - to.left()), sy = from.top() + (shown.top() - to.top());
        const size_t bytes = static_cast<size_t>(shown.width()) * 4;
        for (int y = 0; y < shown.height(); ++y)
          std::memcpy(out + (shown.top() + y) * outStride + shown.left() * 4,
                      picture.data + static_cast<size_t>(sy + y) * picture.stride + static_cast<size_t>(sx) * 4, bytes);
      }
    } else {
      // Nearest pixel when stretched (the engine already scales to the
      // view, so this is the exception).
      const QImage source = sourceImage();
      QPainter p(&frame);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      if (from.size() == to.size())
        p.drawImage(to.topLeft(), source, from);
      else
        p.drawImage(to, source, from);
    }
    m_newest = at;
    if (!m_repaintQueued) {
      m_repaintQueued = true;
      ask = true;
    }
  }
  ++m_presented;
  // At most one repaint waits in the UI thread's queue; later pictures
  // replace the frame it will paint.
  if (ask) QMetaObject::invokeMethod(this, &DisplayView::RepaintNow, Qt::QueuedConnection);
  return true;
}

void DisplayView::Clear() {
  bool ask = false;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    m_newest = -1;  // the pictures are kept for reuse
    if (!m_repaintQueued) {
      m_repaintQueued = true;
      ask = true;
    }
  }
  if (ask) QMetaObject::invokeMethod(this, &DisplayView::RepaintNow, Qt::QueuedConnection);
}

void DisplayView::RepaintNow() {
  // Not every platform tells a child that its window moved; the place the
  // engine reads is refreshed with each picture too.
  UpdateGeometryCache();
  {
    std::lock_guard<std::mutex> lock(m_mx);
    m_repaintQueued = false;
  }
  // Painted at once rather than through update(), so the picture shown is
  // the one presented and the count of painted pictures is exact; a hidden
  // view paints nothing.
  if (isVisible())
    repaint();
}

QImage DisplayView::Shown() const { return m_shown; }

void DisplayView::paintEvent(QPaintEvent*) {
  QImage frame;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    if (m_newest >= 0) frame = m_slots[m_newest].image;  // shared, not copied
  }
  QPainter p(this);
  if (frame.isNull()) {
    p.fillRect(rect(), m_back);
    m_shown = QImage();
    return;
  }
  p.drawImage(0, 0, frame);
  if (frame.width() < width()) p.fillRect(QRect(frame.width(), 0, width() - frame.width(), height()), Qt::black);
  if (frame.height() < height())
    p.fillRect(QRect(0, frame.height(), std::min(width(), frame.width()), height() - frame.height()), Qt::black);
  p.end();
  // Keep what was painted; while it is held, Present writes elsewhere.
  m_shown = frame;
  frame = QImage();
  ++m_painted;
}

void DisplayView::EnterFullScreen() {
  if (m_fullScreen) return;
  QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  m_savedParent = parentWidget();
  m_savedGeometry = geometry();
  m_fullScreen = true;
  // A window closed while its view covers the screen takes the view with
  // it, as it would have as the view's parent.
  if (m_savedParent)
    m_parentGone = connect(m_savedParent, &QObject::destroyed, this, [this] {
      m_savedParent = nullptr;
      delete this;
    });
  setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  if (scr) setGeometry(scr->geometry());
  show();
  raise();
  activateWindow();
  setFocus(Qt::OtherFocusReason);
  UpdateGeometryCache();
  emit fullScreenChanged(true);
}

void DisplayView::LeaveFullScreen() {
  if (!m_fullScreen) return;
  m_fullScreen = false;
  disconnect(m_parentGone);
  setParent(m_savedParent, Qt::Widget);
  setGeometry(m_savedGeometry);
  show();
  if (m_savedParent) m_savedParent->activateWindow();
  UpdateGeometryCache();
  emit fullScreenChanged(false);
}

void DisplayView::ToggleFullScreen() {
  if (m_fullScreen)
    LeaveFullScreen();
  else
    EnterFullScreen();
}

void DisplayView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    ToggleFullScreen();
    e->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(e);
}

void DisplayView::keyPressEvent(QKeyEvent* e) {
  if (m_fullScreen && e->key() == Qt::Key_Escape) {
    LeaveFullScreen();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void DisplayView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  UpdateGeometryCache();
}

void DisplayView::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  UpdateGeometryCache();
}

void DisplayView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The view's place on the screen also changes when its window moves.
  QWidget* top = window();
  if (top != m_watchedWindow) {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top != this ? top : nullptr;
    if (m_watchedWindow) m_watchedWindow->installEventFilter(this);
  }
  UpdateGeometryCache();
}

bool DisplayView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_watchedWindow && (event->type() == QEvent::Move || event->type() == QEvent::ScreenChangeInternal))
    UpdateGeometryCache();
  return QWidget::eventFilter(watched, event);
}

void DisplayView::UpdateGeometryCache() {
  const QPoint at = mapToGlobal(QPoint(0, 0));
  SurfaceRect r{at.x(), at.y(), at.x() + width(), at.y() + height()};
  SurfaceSize s;
  if (QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen()) s = {scr->size().width(), scr->size().height()};
  std::lock_guard<std::mutex> lock(m_mx);
  m_clientScreen = r;
  m_screen = s;
}

}  // namespace zm
