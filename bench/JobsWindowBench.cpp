// The window's responsiveness while it saves a whole card: opens CARD in a
// shown main window, checks every group, runs Save into a fresh folder and
// measures, with a 10 ms timer on the UI thread, the longest gap between
// two ticks: around the job's start, while it runs and at its end (the
// completion message). Prints the figures against the 50 ms target; asserts
// nothing.
// Usage: jobs_window_bench CARD
#include "TickWatch.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "ControlIds.h"
#include "MainWindow.h"
#include "RecordingViews.h"
#include "UiMessage.h"
#include "UiSettings.h"

using namespace zm;

namespace {

using zm::bench::TickWatch;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 2) {
    std::fprintf(stderr, "usage: jobs_window_bench CARD\n");
    return 2;
  }
  QTemporaryDir work;
  qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toUtf8());
  QApplication app(argc, argv);
  const QString out = work.path() + "/out";
  QDir().mkpath(out);
  UiSettings(UiSettings::DefaultIniPath()).SetFolderPath(out);
  SetFolderHook([out](const QString&, const QString&) { return out; });
  std::vector<QString> said;
  SetMessageHook([&said](const QString& text, const QString&, MsgIcon) { said.push_back(text); });

  MainWindow::Options options;
  options.autoOpen = false;
  options.card = QString::fromLocal8Bit(argv[1]);
  MainWindow w(options);
  w.show();
  w.OpenStartSource();
  if (!w.SourceActive()) {
    std::fprintf(stderr, "jobs_window_bench: %s did not open%s%s\n", argv[1], said.empty() ? "" : ": ",
                 said.empty() ? "" : said.front().toLocal8Bit().constData());
    return 1;
  }
  RecordingModel* recordings = w.Recordings();
  for (int r = 0; r < recordings->GroupCount(); ++r) recordings->SetChecked(r, true);
  const int rows = recordings->GroupCount();

  TickWatch watch;
  watch.clock.start();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&watch] { watch.Tick(); });
  timer.start(10);
  // Let the window settle (the first picture, the grid) before measuring.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) app.processEvents(QEventLoop::AllEvents, 10);

  // The command itself runs on the UI thread: its length is the start gap.
  QElapsedTimer t;
  t.start();
  w.OnCommand(ctl::kSave);
  const qint64 startMs = t.elapsed();
  if (!w.JobRunning()) {
    std::fprintf(stderr, "jobs_window_bench: the backup did not start%s%s\n", said.empty() ? "" : ": ",
                 said.empty() ? "" : said.front().toLocal8Bit().constData());
    return 1;
  }
  watch.Reset();
  qint64 runningLongest = 0;
  int runningTicks = 0;
  while (w.JobRunning()) {
    app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (w.JobRunning()) {
      runningLongest = watch.longest;
      runningTicks = watch.ticks;
    }
  }
  const qint64 jobMs = t.elapsed();
  // The completion message has been handled; the next ticks show its gap.
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 300) app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  const qint64 overall = std::max({watch.longest, startMs});
  const int files = static_cast<int>(QDir(out).entryList({"*.avi"}, QDir::Files).size());

  std::printf("Save of every group of the card (%d groups, %d AVI files written) in the window: %.1f s\n", rows, files,
              jobMs / 1000.0);
  std::printf("  longest gap between 10 ms timer ticks while the job ran: %lld ms over %d ticks\n",
              static_cast<long long>(runningLongest), runningTicks);
  std::printf("  the command's own time on the UI thread (start of the job): %lld ms\n",
              static_cast<long long>(startMs));
  std::printf("  longest gap including the start and the completion message: %lld ms; target under 50 ms\n",
              static_cast<long long>(overall));
  for (const QString& s : said) std::printf("  the window said: %s\n", s.toLocal8Bit().constData());
  SetMessageHook(nullptr);
  return 0;
}
