// The map window's start: from a new map window to its page showing the
// recording's whole track (the first window of the process, which also
// starts the web engine, and later ones), and the memory it costs: the
// resident size of this process with the map open, and the web engine's own
// processes beside it. No tiles (a track-only map), so no network is used.
// Prints figures against the targets; asserts nothing.
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MapWindow.h"
#include "ProcessMemory.h"

using namespace zm;

namespace {

// An hour's drive at one fix a second, a slow circle of about 30 km.
std::vector<_GpsValEntry> HourTrack() {
  std::vector<_GpsValEntry> track(3600);
  for (size_t i = 0; i < track.size(); ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(track.size());
    track[i].timeStamp = static_cast<uint16_t>(i);
    track[i].valid = 1;
    track[i].latitude = 48.137 + 0.045 * std::sin(a);
    track[i].longitude = 11.575 + 0.067 * std::cos(a);
    track[i].speedKmh = 30;
  }
  return track;
}

// A size line of /proc/PID/status ("VmRSS", "RssAnon", "RssFile") in MiB, 0
// when unknown.
double StatusMiB(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024;
  return 0;
}
double RssMiB(pid_t pid) { return StatusMiB(pid, "VmRSS"); }

// Every process below `pid`, with its command name.
void Descendants(pid_t pid, std::vector<std::pair<pid_t, std::string>>* out) {
  DIR* d = opendir("/proc");
  if (!d) return;
  std::vector<pid_t> children;
  while (dirent* e = readdir(d)) {
    const pid_t p = std::atoi(e->d_name);
    if (p <= 0) continue;
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string stat;
    std::getline(f, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) {
      out->push_back({p, stat.substr(stat.find('(') + 1, close - stat.find('(') - 1)});
      children.push_back(p);
    }
  }
  closedir(d);
  for (pid_t c : children) Descendants(c, out);
}

// Milliseconds from a new window to its page having drawn the track.
double OpenToTrack(const std::vector<_GpsValEntry>& track, std::unique_ptr<MapWindow>* keep) {
  QElapsedTimer t;
  t.start();
  auto w = std::make_unique<MapWindow>(1, 0, QString());
  w->resize(480, 360);
  w->show();
  int drawn = -1;
  QObject::connect(w.get(), &MapWindow::trackDrawn, [&](int n) { drawn = n; });
  w->SetTrack(track);
  while (drawn < 0 && t.elapsed() < 30000) QTest::qWait(1);
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  if (drawn != static_cast<int>(std::count_if(track.begin(), track.end(), [](const _GpsValEntry& e) { return e.valid; })))
    std::printf("  (the page drew %d points)\n", drawn);
  if (keep) *keep = std::move(w);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir cache;  // a tile cache of its own, left behind by nobody
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  PrepareMapEngine();
  QApplication app(argc, argv);
  const double before = RssMiB(getpid());

  const auto hour = HourTrack();
  const std::vector<_GpsValEntry> minute(hour.begin(), hour.begin() + 60);
  std::unique_ptr<MapWindow> open;
  const double cold = OpenToTrack(minute, &open);
  std::printf("map page load to first track drawn, first window (web engine start): %.0f ms (target under 2000)\n",
              cold);
  QTest::qWait(500);
  const double withMap = RssMiB(getpid());
  std::vector<std::pair<pid_t, std::string>> helpers;
  Descendants(getpid(), &helpers);
  double helperSum = 0;
  for (const auto& [pid, name] : helpers) helperSum += RssMiB(pid);
  std::printf("main process resident size: %.0f MiB before the map, %.0f MiB with it open (target under 200)\n",
              before, withMap);
  std::printf("  of which %.0f MiB the process's own memory and %.0f MiB mapped library and file pages\n",
              StatusMiB(getpid(), "RssAnon"), StatusMiB(getpid(), "RssFile"));
  std::printf("web engine's own processes: %zu, %.0f MiB resident together\n", helpers.size(), helperSum);
  for (const auto& [pid, name] : helpers) std::printf("  %d %s: %.0f MiB\n", pid, name.c_str(), RssMiB(pid));
  open.reset();

  for (const auto* track : {&minute, &hour}) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) ms.push_back(OpenToTrack(*track, nullptr));
    std::sort(ms.begin(), ms.end());
    std::printf("map page load to first track drawn, later windows, %zu points: best %.0f ms, median %.0f ms\n",
                track->size(), ms.front(), ms[ms.size() / 2]);
  }
  std::printf("main process peak resident size: %.0f MiB\n", PeakRssMiB());
  return 0;
}
