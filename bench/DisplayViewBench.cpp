// The video view's cost per picture: Present() as the play thread calls it
// (one to one, and 1280x720 stretched into 848x480), the other ways of
// scaling that were weighed, and a presenter running flat out against a
// shown view with the UI thread painting. Prints figures; asserts nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "DisplayView.h"

using namespace zm;

namespace {

std::vector<uint32_t> Picture(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t(x & 255) | uint32_t(y & 255) << 8 | 0x400000u;
  return px;
}

// Milliseconds per call of `f`, over about half a second.
double PerCall(const std::function<void()>& f) {
  for (int i = 0; i < 5; ++i) f();
  QElapsedTimer t;
  t.start();
  int n = 0;
  while (t.elapsed() < 500) {
    f();
    ++n;
  }
  return double(t.nsecsElapsed()) / 1e6 / n;
}

void Row(const char* what, double ms) { std::printf("%-58s %7.3f ms  %7.0f pictures/s\n", what, ms, 1000.0 / ms); }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const auto big = Picture(1280, 720), view = Picture(848, 480);
  const SurfacePicture bigPic{reinterpret_cast<const uint8_t*>(big.data()), 1280, 720, 1280 * 4};
  const SurfacePicture viewPic{reinterpret_cast<const uint8_t*>(view.data()), 848, 480, 848 * 4};
  const QImage bigImg(reinterpret_cast<const uchar*>(big.data()), 1280, 720, 1280 * 4, QImage::Format_RGBX8888);

  DisplayView v;
  v.resize(848, 480);
  v.show();
  if (!QTest::qWaitForWindowExposed(&v)) std::fprintf(stderr, "the view was not shown; the figures are of an unexposed view\n");

  std::printf("Video view, per picture (848x480 view):\n");
  Row("Present 848x480 one to one", PerCall([&] { v.Present(viewPic, {0, 0, 848, 480}, {0, 0, 848, 480}); }));
  Row("Present 1280x720 -> 848x480 (painter, nearest; in use)",
      PerCall([&] { v.Present(bigPic, {0, 0, 1280, 720}, {0, 0, 848, 480}); }));
  Row("  alternative: QImage::scaled Fast + convert",
      PerCall([&] { (void)bigImg.scaled(848, 480, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_RGB32); }));
  Row("  alternative: QImage::scaled Smooth + convert",
      PerCall([&] { (void)bigImg.scaled(848, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32); }));
  // Scaling at paint time: Present keeps a copy of the source part, the
  // paint stretches it onto the window's backing store.
  QImage backing(848, 480, QImage::Format_ARGB32_Premultiplied);
  Row("  alternative: copy in Present + drawImage(dst, src) at paint", PerCall([&] {
        const QImage copy = bigImg.copy();
        QPainter p(&backing);
        p.drawImage(QRect(0, 0, 848, 480), copy, QRect(0, 0, 1280, 720));
      }));
  Row("  alternative: the same, smooth", PerCall([&] {
        const QImage copy = bigImg.copy();
        QPainter p(&backing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, 848, 480), copy, QRect(0, 0, 1280, 720));
      }));
  QImage frame(848, 480, QImage::Format_RGB32);
  frame.fill(Qt::black);
  Row("Paint of a presented picture (backing store)", PerCall([&] {
        QPainter p(&backing);
        p.drawImage(0, 0, frame);
      }));

  // A presenter at 5x speed's need and beyond: flat out for 2 s while the
  // UI thread paints.
  const uint64_t p0 = v.Presented(), q0 = v.Painted();
  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop) v.Present(bigPic, {0, 0, 1280, 720}, {0, 0, 848, 480});
  });
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  stop = true;
  presenter.join();
  QCoreApplication::processEvents();
  const double s = t.elapsed() / 1000.0;
  std::printf("Flat out, 1280x720 -> 848x480 over %.1f s: %.0f presented/s, %.0f painted/s (5x speed needs 150)\n", s,
              (v.Presented() - p0) / s, (v.Painted() - q0) / s);

  // Paced as 5x of every frame of a 30 frames-a-second recording would be:
  // one picture every 1/150 s; how many of them reach the screen.
  const uint64_t p1 = v.Presented(), q1 = v.Painted();
  stop = false;
  std::thread paced([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !stop; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 150));
      v.Present(bigPic, {0, 0, 1280, 720}, {0, 0, 848, 480});
    }
  });
  t.restart();
  while (t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  stop = true;
  paced.join();
  QCoreApplication::processEvents();
  const double s2 = t.elapsed() / 1000.0;
  const double presented = (v.Presented() - p1) / s2, painted = (v.Painted() - q1) / s2;
  std::printf("Paced at 150 a second over %.1f s: %.0f presented/s, %.0f painted/s (painted %.2f of 150; target 0.9)\n",
              s2, presented, painted, painted / 150);
  return 0;
}
