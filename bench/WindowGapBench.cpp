// The UI thread's longest gap between ticks of a 10 ms timer while the user
// works the window, each case driven as a user would (clicks, a drag, the
// answers to the boxes) and ended when the window shows the outcome:
//   a. opening a full card (255 recordings) through the Open button's
//      source dialog, until the first picture;
//   b. a click on another list row while playing, until its picture;
//   c. a 5 s drag of the position slider's thumb across a one-minute
//      recording (a mouse move every 16 ms), until playback goes on;
//   d. Delete of a ticked list row, the question answered yes, until the
//      list is back (the card is a throwaway copy made by the bench);
//   e. the card pulled while playing (a loop device whose backing file
//      is cut to nothing and detached), until the window has no source.
// Each gap runs from the user's action to 300 ms after the outcome; the
// card image's pages are dropped from the page cache before each action
// (ZM_GAP_WARM=1 keeps them). Prints
// the figures against the 50 ms target; asserts nothing.
// Usage: window_gap_bench WORKDIR  (the card is made there: about 1 GiB)
#include "TickWatch.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "MjpegEncoder.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "WindowDriver.h"

using namespace zm;
using namespace zm::drive;

namespace {

constexpr int kRecordings = 255;
constexpr int kPerDrive = 10;         // recordings a list row holds
constexpr int kLongSeconds = 60;      // the first drive: one-minute recordings
constexpr int kShortSeconds = 10;     // the others
constexpr int kTailMs = 300;          // measured on after each outcome

// 30 pictures of a road-like scene with a moving block, so that the
// decoder does real work and neighbouring frames differ.
std::vector<std::vector<uint8_t>> Pictures(std::string* err) {
  MjpegEncoder enc;
  if (!enc.Open(1280, 720, false, 10, err)) return {};
  std::vector<std::vector<uint8_t>> out;
  YuvImage img(1280, 720, false);
  for (int f = 0; f < 30; ++f) {
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1280; ++x) {
        const bool block = std::abs(x - 200 - f * 30) < 60 && std::abs(y - 400) < 40;
        const int road = y > 360 ? 90 + ((x + y * 3 + f * 7) % 61) / 4 : 170 - y / 6;
        img.y[static_cast<size_t>(y) * 1280 + x] = static_cast<uint8_t>(block ? 230 : road);
      }
    for (size_t i = 0; i < img.u.size(); ++i) {
      img.u[i] = static_cast<uint8_t>(120 + (i / 640) % 9);
      img.v[i] = 128;
    }
    std::vector<uint8_t> jpeg;
    if (!enc.Encode(img, &jpeg, err)) return {};
    out.push_back(std::move(jpeg));
  }
  return out;
}

// A full card: 255 recordings, ten to a drive (an hour apart), the first
// drive of one-minute recordings, every seventh drive locked.
bool MakeFullCard(const std::string& path, std::string* err) {
  int64_t size = 32 * kGiB;
  while (CardImageBuilder(size).AreaCount() < kRecordings) size += kGiB;
  CardImageBuilder card(size);
  card.Recordings(kRecordings);
  for (int i = 0; i < kRecordings; ++i)
    if ((i / kPerDrive) % 7 == 3) card.Lock(i, 0x02);
  if (!card.Write(path, err)) return false;
  const auto pictures = Pictures(err);
  if (pictures.empty()) return false;
  std::vector<int16_t> pcm(8080);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.21));
  const auto sound = ImaAdpcmEncode(pcm.data(), pcm.size(), 256);
  for (int i = 0; i < kRecordings; ++i) {
    const int drive = i / kPerDrive;
    const int seconds = drive == 0 ? kLongSeconds : kShortSeconds;
    const int offset = (i % kPerDrive) * seconds;  // seconds into the drive
    CameraRecordingSettings s;
    const int day = 14 + drive / 12, hour = 8 + drive % 12;
    const uint8_t start[6] = {24, 5, static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
                              static_cast<uint8_t>(offset / 60), static_cast<uint8_t>(offset % 60)};
    std::memcpy(s.start, start, 6);
    s.groupKey = static_cast<uint8_t>(drive + 1);
    CameraRecordingWriter w(s);
    for (int sec = 0; sec < seconds; ++sec) {
      for (int f = 0; f < 30; ++f) w.AddVideoFrame(pictures[static_cast<size_t>((f + i) % 30)]);
      w.AddAudioChunk(sound);
    }
    const std::vector<uint8_t> avi = w.Finish();
    if (!PlaceRecordingInArea(path, card.AreaStart(3 + 4096 * i), avi, nullptr, nullptr, err)) return false;
  }
  return true;
}

using zm::bench::TickWatch;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string LoadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return f.readLine().trimmed().toStdString();
}

// Drops the card image's pages from the page cache (this file's only), so
// that each case reads the card as one just put in would be read.
void Evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct Result {
  const char* what;
  qint64 gap = -1;     // -1: not measured
  qint64 took = 0;     // action to outcome
  std::string note;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_gap_bench WORKDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string card = dir + "/full-card.img";
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", (config.path() + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (config.path() + "/cache").toUtf8());
  QApplication app(argc, argv);

  {
    QElapsedTimer t;
    t.start();
    std::string err;
    ::unlink(card.c_str());
    if (!MakeFullCard(card, &err)) {
      std::fprintf(stderr, "window_gap_bench: the full card could not be made: %s\n", err.c_str());
      return 1;
    }
    std::fprintf(stderr, "window_gap_bench: full card made in %.1f s\n", t.elapsed() / 1000.0);
  }
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    std::fprintf(stderr, "window_gap_bench: %s: %s\n", card.c_str(), why.c_str());
    return 1;
  }
  const std::string loadBefore = LoadAverage();

  // Questions are answered yes and messages noted through the hooks while
  // there are hooks; whatever still shows in front of the window is
  // answered by clicking its OK (the source dialog after choosing the drive).
  std::vector<QString> said;
  SetMessageHook([&said](const QString& text, const QString&, MsgIcon) { said.push_back(text); });
  SetQuestionHook([](const QString&, const QString&) { return true; });
  QString driveToChoose = QString::fromStdString(card);
  Answerer answerer([&driveToChoose](QWidget* shown) {
    if (qobject_cast<SourceDialog*>(shown)) {
      if (!ChooseDrive(shown, driveToChoose)) return Answerer::Answer::Cancel;
    }
    return Answerer::Answer::Ok;
  });

  MainWindow::Options options;
  options.autoOpen = false;
  MainWindow w(options);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "window_gap_bench: the window was not shown\n");
  WindowDriver d(w);

  TickWatch watch;
  watch.clock.start();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&watch] { watch.Tick(); });
  timer.start(10);
  QTest::qWait(500);

  // ZM_GAP_WARM=1 leaves the card in the page cache between the cases.
  const bool cold = qEnvironmentVariableIntValue("ZM_GAP_WARM") == 0;
  std::vector<Result> results;
  auto measure = [&](const char* what, const std::function<void()>& act, const std::function<bool()>& outcome,
                     int limitMs) {
    Result r{what, -1, 0, std::string()};
    if (cold) Evict(card);
    QElapsedTimer t;
    watch.Reset();
    t.start();
    act();
    const bool reached = WaitFor(outcome, limitMs);
    r.took = t.elapsed();
    if (!reached) r.note = "no outcome within " + std::to_string(limitMs / 1000) + " s";
    QTest::qWait(kTailMs);
    r.gap = watch.Longest();
    results.push_back(r);
    return reached;
  };

  // a. Open, the drive chosen, OK, until the first picture.
  uint64_t painted = d.Painted();
  const bool opened = measure("a. open a full card (255 recordings) through the Open dialog, to the first picture",
                              [&] { d.Click(ctl::kOpen); },
                              [&] { return d.SourceOpen() && d.Painted() > painted; }, 30000);
  if (!opened || d.Recordings() != kRecordings) {
    std::fprintf(stderr, "window_gap_bench: the card did not open (%d recordings listed)%s%s\n", d.Recordings(),
                 said.empty() ? "" : ": ", said.empty() ? "" : said.front().toLocal8Bit().constData());
    return 1;
  }
  results.back().note += std::to_string(d.ListRows()) + " list rows";

  // b. A click on another list row while playing, until its picture.
  if (!d.Playing()) d.Click(ctl::kPlay);
  WaitFor([&] { return d.Playing(); }, 3000);
  QTest::qWait(1000);
  {
    // Three clicks, each while playing; the worst is the figure.
    Result worst{"b. a click on another list row while playing, to its picture (worst of 3)", -1, 0, "gaps"};
    for (int row : {5, 12, 20}) {
      if (!d.Playing()) d.Click(ctl::kPlay);
      WaitFor([&] { return d.Playing(); }, 3000);
      QTest::qWait(1000);
      const int target = d.FirstRecordingOfRow(row);
      painted = d.Painted();
      measure("b", [&] { d.ClickListRow(row); }, [&] { return d.Recording() == target && d.Painted() > painted; },
              10000);
      const Result r = results.back();
      results.pop_back();
      worst.note += ' ';
      worst.note += std::to_string(r.gap);
      if (!r.note.empty()) worst.note += " (" + r.note + ")";
      if (r.gap > worst.gap) {
        worst.gap = r.gap;
        worst.took = r.took;
      }
    }
    worst.note += " ms";
    results.push_back(worst);
  }

  // c. Row 0's first recording plays; its thumb is dragged across for 5 s.
  d.ClickListRow(0);
  WaitFor([&] { return d.Recording() == d.FirstRecordingOfRow(0); }, 5000);
  d.Click(ctl::kPlay);
  WaitFor([&] { return d.Playing() && d.Position()->GetPos() > 0; }, 5000);
  QTest::qWait(1000);
  {
    BitmapSlider* s = d.Position();
    const uint64_t before = d.Painted();
    uint64_t duringDrag = 0;
    qint64 whileMoving = 0;
    measure("c. a 5 s drag of the position thumb across a one-minute recording, to playing on",
            [&] {
              WindowDriver::Drag(s, s->width() * 9 / 10, 5000, 16, [&] { whileMoving = watch.Longest(); });
              duringDrag = d.Painted() - before;
            },
            [&] { return d.Playing() && !s->Dragging(); }, 10000);
    results.back().note += std::to_string(whileMoving) + " ms while the thumb moved; " + std::to_string(duringDrag) +
                           " pictures painted during the drag; thumb at " +
                           std::to_string(s->GetPos()) + " of " + std::to_string(s->Max());
  }

  // d. Tick the last row, Delete, yes, until the list is back.
  {
    const int rows = d.ListRows();
    const int row = rows - 1;
    d.TickListRow(row);
    if (!WaitFor([&] { return d.ListRowTicked(row); }, 2000)) {
      results.push_back({"d. delete of a ticked row, answered yes, to the list back", -1, 0, "the row was not ticked"});
    } else {
      measure("d. delete of a ticked row, answered yes, to the list back", [&] { d.Click(ctl::kDelete); },
              [&] { return !d.JobRunning() && d.SourceOpen() && d.ListRows() == rows - 1; }, 60000);
      results.back().note += std::to_string(d.ListRows()) + " list rows after";
    }
  }

  // e. The card pulled while playing: it plays from a loop device whose
  // backing file is cut to nothing, told to the kernel and detached.
  {
    const char* what = "e. the card pulled while playing, to no source";
    std::string loop;
    if (geteuid() == 0) loop = Shell("losetup -f --show '" + card + "' 2>/dev/null");
    if (loop.empty() || !Host().RegisterCard(loop, &why)) {
      results.push_back({what, -1, 0, "needs root and a free loop device"});
    } else {
      driveToChoose = QString::fromStdString(loop);
      painted = d.Painted();
      d.Click(ctl::kOpen);
      const bool playing = WaitFor([&] { return d.SourceOpen() && d.Painted() > painted; }, 30000) &&
                           (d.Playing() || (d.Click(ctl::kPlay), WaitFor([&] { return d.Playing(); }, 3000)));
      if (!playing) {
        results.push_back({what, -1, 0, "the card did not play from " + loop});
      } else {
        QTest::qWait(1000);
        // The pull happens outside the window (its own thread): the UI
        // thread only sees the card go.
        std::thread pull;
        measure(what,
                [&] {
                  pull = std::thread([&card, &loop] {
                    if (::truncate(card.c_str(), 0) != 0) std::perror("truncate");
                    Shell("losetup -c " + loop + "; losetup -d " + loop);
                  });
                },
                [&] { return !d.SourceOpen(); }, 10000);
        pull.join();
      }
      Shell("losetup -d " + loop + " 2>/dev/null");
    }
  }
  const std::string loadAfter = LoadAverage();

  std::printf("The UI thread's longest gap between 10 ms timer ticks, from the user's action to %d ms after its\n"
              "outcome (window on the %s platform; %s); target at most 50 ms each:\n",
              kTailMs, QGuiApplication::platformName().toLocal8Bit().constData(),
              cold ? "the card image dropped from the page cache before each action"
                   : "the card image in the page cache");
  for (const Result& r : results) {
    if (r.gap < 0)
      std::printf("  %s: not measured (%s)\n", r.what, r.note.c_str());
    else
      std::printf("  %s: %lld ms (outcome after %lld ms%s%s)\n", r.what, static_cast<long long>(r.gap),
                  static_cast<long long>(r.took), r.note.empty() ? "" : "; ", r.note.c_str());
  }
  std::printf("  load average before %s, after %s; %ld cores\n", loadBefore.c_str(), loadAfter.c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  for (const QString& s : said) std::printf("  the window said: %s\n", s.toLocal8Bit().constData());
  for (const QString& s : answerer.BoxTexts()) std::printf("  a box said: %s\n", s.toLocal8Bit().constData());
  w.close();
  SetMessageHook(nullptr);
  SetQuestionHook(nullptr);
  ::unlink(card.c_str());
  return 0;
}
