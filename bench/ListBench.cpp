// The UI thread's cost of listing a full card: 255 recordings of one-minute
// drives with gaps, some locked, turned into the session list and then into
// the recording list and grid of a shown window, as opening a source does.
// Prints milliseconds per fill (best and median of 15); asserts nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "GridPlan.h"
#include "RecordingViews.h"
#include "SessionList.h"
#include "SkinRecord.h"
#include "ZMFileInfo.h"

using namespace zm;

namespace {

// 255 one-minute recordings from 2024-05-14 08:00, a new drive every tenth
// one (an hour later), every seventh drive locked.
std::vector<ZMFileInfo> FullCard() {
  std::vector<ZMFileInfo> files;
  int minute = 0, hour = 8, day = 14;
  for (int i = 0; i < 255; ++i) {
    if (i > 0 && i % 10 == 0) {
      hour += 1;
      minute = 0;
    }
    if (hour > 22) {
      hour = 8;
      ++day;
    }
    ZMFileInfo f;
    const int fields[6] = {24, 5, day, hour, minute, 0};
    for (int k = 0; k < 6; ++k) f.info[ZMFileInfo::kStart + k] = static_cast<uint8_t>(fields[k]);
    f.info[ZMFileInfo::kResolution] = 1;
    f.info[ZMFileInfo::kFps] = 30;
    f.info[ZMFileInfo::kSizeMiB] = 120;
    f.info[ZMFileInfo::kLockFlags] = (i / 10) % 7 == 3 ? 0x02 : 0;
    const uint32_t frames = 1800;
    for (int k = 0; k < 4; ++k) f.info[ZMFileInfo::kFrames + k] = static_cast<uint8_t>(frames >> (8 * k));
    f.path = "PICT" + std::to_string(i);
    files.push_back(f);
    ++minute;
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::vector<ZMFileInfo> files = FullCard();

  RecordingModel recordings;
  QWidget window;
  window.resize(936, 505);
  auto* list = new RecordingList(&recordings, &window);
  list->setGeometry(8, 290, 640, 160);
  auto* grid = new RecordingGrid(&recordings, &window);
  grid->setGeometry(648, 38, 280, 240);
  window.show();
  QApplication::processEvents();

  std::vector<double> ms;
  SessionList sessions;
  for (int run = 0; run < 15; ++run) {
    QElapsedTimer t;
    t.start();
    sessions.Load(files);
    recordings.Reset(sessions, DefaultSkin());
    grid->Apply(MakeGridPlan(sessions.Records(), true, grid->size(), DefaultSkin()));
    grid->FocusCell(1, 1);
    list->SelectRow(0);
    // The paint that follows is part of what the user waits for.
    window.repaint();
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("list and grid of %zu recordings (%zu list rows): best %.1f ms, median %.1f ms a fill (target under 100 ms)\n",
              files.size(), sessions.Rows().size(), ms.front(), ms[ms.size() / 2]);
  return 0;
}
