// The video view: the engine's play thread presents pictures into it (the
// VideoSurface), the UI thread paints them. Present() copies the picture
// under a lock and asks for a repaint on the UI thread; when the UI is
// behind, the newest picture wins. A double click toggles full screen.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "VideoSurface.h"

namespace zm {

class DisplayView : public QWidget, public VideoSurface {
  Q_OBJECT

 public:
  explicit DisplayView(QWidget* parent = nullptr);
  ~DisplayView() override;
  void SetBackground(const QColor& colour);

  // VideoSurface (any thread).
  SurfaceRect ClientRect() const override;
  SurfaceSize ScreenSize() const override;
  bool Present(const SurfacePicture& picture, const SurfaceRect& src, const SurfaceRect& dst) override;
  void Clear() override;

  bool IsFullScreen() const { return m_fullScreen; }
  void EnterFullScreen();
  void LeaveFullScreen();
  void ToggleFullScreen();

  // What the view shows now (UI thread), and how many pictures were
  // presented and painted since construction.
  QImage Shown() const;
  uint64_t Presented() const { return m_presented.load(); }
  uint64_t Painted() const { return m_painted.load(); }

 signals:
  void fullScreenChanged(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateGeometryCache();
  void RepaintNow();  // UI thread: the queued repaint

  QRect m_lastDst;  // guarded by m_mx
  QImage m_shown;  // what the last paint drew (UI thread)
  QPointer<QObject> m_watchedWindow;

  mutable std::mutex m_mx;
  QImage m_frame;  // the newest picture, client-sized, guarded by m_mx
  bool m_repaintQueued = false;
  SurfaceRect m_clientScreen;  // guarded by m_mx, refreshed on the UI thread
  SurfaceSize m_screen;
  QColor m_back{0, 0, 0};
  bool m_fullScreen = false;
  QWidget* m_savedParent = nullptr;
  QMetaObject::Connection m_parentGone;
  QRect m_savedGeometry;
  std::atomic<uint64_t> m_presented{0}, m_painted{0};
};

}  // namespace zm
