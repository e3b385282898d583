// The video view: the engine's play thread presents pictures into it (the
// VideoSurface), the UI thread paints them. Present() copies the picture
// under a lock into one of a few client-sized images that are reused, and
// asks for a repaint on the UI thread; when the UI is behind, the newest
// picture wins. A picture in the view's own byte order (PreferredOrder)
// drawn one to one is copied row by row, with no conversion; the paint is
// a plain blit. A double click toggles full screen.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <array>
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
  PixelOrder PreferredOrder() const override;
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

  QImage m_shown;  // what the last paint drew (UI thread)
  QPointer<QObject> m_watchedWindow;

  // A client-sized picture and where the last picture went in it (black
  // around that).
  struct Slot {
    QImage image;
    QRect dst;
  };

  mutable std::mutex m_mx;
  // Guarded by m_mx: the pictures, reused; the newest is painted (-1: none).
  // Present writes only into one that nobody else holds: the newest before
  // it is painted, or one the paint has let go of. Three are enough for
  // the one the paint holds and the one it showed last.
  std::array<Slot, 3> m_slots;
  int m_newest = -1;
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
