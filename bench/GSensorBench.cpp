// The G-sensor graph's cost per shown frame: the cursor moved to the next
// frame and the window repainted at once, 1280 wide, for a recording of
// 3000 samples (five minutes; the graph scrolls around the cursor) and, for
// comparison, one of 300 (the whole recording fits). Prints milliseconds
// per frame; asserts nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "GSensorView.h"

using namespace zm;

namespace {

constexpr int kFramesPerSample = 3;

// `n` samples, a sample every third frame, axes that keep moving.
std::vector<uint8_t> Block(int n, uint8_t header[7]) {
  std::vector<uint8_t> data;
  for (int i = 0; i < n; ++i) {
    const int values[4] = {i * kFramesPerSample, static_cast<int>(700 * std::sin(i / 7.0)),
                           static_cast<int>(400 * std::cos(i / 11.0)), 504 + (i % 5) * 40};
    for (int v : values) {
      data.push_back(static_cast<uint8_t>(v & 0xff));
      data.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
  }
  const uint32_t bytes = static_cast<uint32_t>(data.size());
  for (int k = 0; k < 4; ++k) header[k] = static_cast<uint8_t>(bytes >> (8 * k));
  header[4] = header[5] = header[6] = 4;
  return data;
}

struct Figures {
  double mean, median, p99;
};

// Every frame of the recording once: the cursor (the slider thumb's x runs
// across the width) and a synchronous repaint, as the window does per frame.
Figures Run(GSensorView& view, int samples) {
  uint8_t header[7] = {};
  const std::vector<uint8_t> data = Block(samples, header);
  view.SetHeader(header);
  view.SetData(data.data(), data.size());
  view.Reset();
  QApplication::processEvents();
  const int frames = samples * kFramesPerSample;
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(frames));
  QElapsedTimer all;
  all.start();
  for (int f = 0; f < frames; ++f) {
    QElapsedTimer t;
    t.start();
    view.SetCursor(20 + static_cast<int>(static_cast<long>(f) * (view.width() - 26) / frames), f);
    view.repaint();
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  const double mean = all.nsecsElapsed() / 1e6 / frames;
  std::sort(ms.begin(), ms.end());
  return {mean, ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GSensorView view;
  view.resize(1280, 54);
  view.show();
  QApplication::processEvents();

  Run(view, 3000);  // warm-up: fonts, pictures, caches
  const Figures scroll = Run(view, 3000);
  const Figures fit = Run(view, 300);
  std::printf("G-sensor cursor and repaint per frame at 1280 wide: 3000 samples (scrolling) mean %.3f ms, median %.3f ms, "
              "99th percentile %.3f ms; 300 samples (whole) mean %.3f ms (target under 1 ms)\n",
              scroll.mean, scroll.median, scroll.p99, fit.mean);
  return 0;
}
