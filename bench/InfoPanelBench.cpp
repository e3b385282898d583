// The info panel's cost per shown frame: Update() with the sample of the
// frame, alone and with the repaint it causes, over a drive whose samples
// all differ (the worst case) and over one whose GPS moves once a second at
// 30 frames a second (what a recording gives). Prints figures; asserts
// nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CameraRecords.h"
#include "InfoPanel.h"

using namespace zm;

namespace {

// A drive round a circle, one sample a second: position, speed and course
// all change.
std::vector<_GpsValEntry> Drive(int seconds) {
  std::vector<_GpsValEntry> track;
  for (int s = 0; s < seconds; ++s) {
    const double a = s * 0.01;
    _GpsValEntry e{};
    e.timeStamp = static_cast<uint16_t>(s);
    e.valid = s % 97 < 90 ? 1 : 0;  // the fix now and then lost
    e.latitude = 47.37 + 0.01 * std::sin(a);
    e.longitude = 8.54 + 0.01 * std::cos(a);
    e.speedKmh = 40 + 20 * std::sin(a * 3);
    e.aux = std::fmod(a * 180 / M_PI + 90, 360);
    track.push_back(e);
  }
  return track;
}

// Microseconds per call of `frame(i)`, over about half a second.
double PerCall(const std::function<void(int)>& frame) {
  for (int i = 0; i < 50; ++i) frame(i);
  QElapsedTimer t;
  t.start();
  int n = 0;
  while (t.elapsed() < 500) frame(n++);
  return double(t.nsecsElapsed()) / 1e3 / n;
}

void Row(const char* what, double us) { std::printf("%-60s %8.1f us\n", what, us); }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QWidget window;
  window.resize(864, 752);
  InfoPanel panel(&window, QRect(200, 12, 36, 24), QRect(658, 12, 36, 24));
  panel.Show(true);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not shown\n");

  const std::vector<_GpsValEntry> track = Drive(3600);
  const auto everyFrame = [&](int i) { return track[size_t(i) % track.size()]; };
  const auto perSecond = [&](int i) { return track[size_t(i / 30) % track.size()]; };

  std::printf("Info panel, per shown frame (target under 200 us):\n");
  Row("Update, every sample new", PerCall([&](int i) { panel.Update(everyFrame(i), false); }));
  Row("Update + repaint, every sample new", PerCall([&](int i) {
        panel.Update(everyFrame(i), false);
        QCoreApplication::processEvents();
      }));
  Row("Update, a new sample every 30 frames", PerCall([&](int i) { panel.Update(perSecond(i), false); }));
  Row("Update + repaint, a new sample every 30 frames", PerCall([&](int i) {
        panel.Update(perSecond(i), false);
        QCoreApplication::processEvents();
      }));
  return 0;
}
