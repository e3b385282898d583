// The real window worked at random, as a careless user would: clicks on
// every usable button and control, clicks, double clicks and ticks on the
// list and the grid, keys, drags and clicks on the sliders, and the card
// pulled and put back; the boxes and dialogs that open are answered at
// random (OK, Cancel, close). Each action must return, the window must
// answer a zero-time timer within 5 s after it, and at the end the window
// must be consistent and close. The card is a copy of the demo card (the
// actions delete, unlock and repair).
//
// The seed is printed; ZM_RANDOM_SEED=S replays it and ZM_RANDOM_ACTIONS=N
// sets the number of actions. A hang prints the seed, the last actions and
// (with gdb installed) every thread's stack, then aborts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "TestUtil.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "UiTestSupport.h"
#include "WindowDriver.h"

using namespace zm;
using namespace zm::test;
using namespace zm::drive;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultActions = 150;  // the sanitizer build is about three times slower
#else
constexpr int kDefaultActions = 300;
#endif
constexpr int kActionLimitMs = 60000;  // an action must return within this
constexpr int kAnswerLimitMs = 5000;   // then the window must answer a 0 ms timer

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What was done last, for the report of a failure or a hang.
class ActionLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mx);
    m_lines.push_back(line);
    if (m_lines.size() > 25) m_lines.pop_front();
  }
  // Replaces the last line (an action's start by what it did).
  void Replace(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mx);
    if (!m_lines.empty()) m_lines.back() = line;
  }
  std::string Tail() const {
    std::lock_guard<std::mutex> lock(m_mx);
    std::string out;
    for (const std::string& l : m_lines) out += "  " + l + "\n";
    return out;
  }

 private:
  mutable std::mutex m_mx;
  std::deque<std::string> m_lines;
};

// Watches the UI thread from outside: when a deadline passes (an action that
// does not return, a window that answers no timer) it reports and aborts,
// since the test itself cannot run any more.
class Watchdog {
 public:
  Watchdog(unsigned seed, const ActionLog& log) : m_seed(seed), m_log(log), m_thread([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mx);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  void Arm(int ms, std::string what) {
    std::lock_guard<std::mutex> lock(m_mx);
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_what = std::move(what);
    m_armed = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_mx);
    m_armed = false;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mx);
    while (!m_stop) {
      m_cv.wait_for(lock, std::chrono::milliseconds(200));
      if (m_stop || !m_armed || std::chrono::steady_clock::now() < m_deadline) continue;
      std::fprintf(stderr, "\nrandom use: HANG (%s); seed %u; the last actions:\n%s", m_what.c_str(), m_seed,
                   m_log.Tail().c_str());
      std::fflush(stderr);
      if (::access("/usr/bin/gdb", X_OK) == 0) {
        const std::string cmd = "gdb -p " + std::to_string(getpid()) +
                                " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 1>&2 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "random use: gdb could not attach\n");
      }
      std::abort();
    }
  }

  unsigned m_seed;
  const ActionLog& m_log;
  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_stop = false, m_armed = false;
  std::chrono::steady_clock::time_point m_deadline;
  std::string m_what;
  std::thread m_thread;  // last: starts once the rest is set
};

// A card the test may pull and put back: a copy of the demo card, on a loop
// device when the host allows one (root), else the copy's file itself (and
// then it is never pulled).
class RemovableCard {
 public:
  bool Make(const std::string& demo, std::string* why) {
    m_demo = demo;
    m_image = m_dir / "card.img";
    if (!Restore()) {
      *why = "the demo card could not be copied";
      return false;
    }
    if (IsRoot()) m_loop = ShellLine("losetup -f --show " + m_image + " 2>/dev/null");
    return true;
  }
  ~RemovableCard() {
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop + " 2>/dev/null");
  }
  // What the window opens: the loop device, or the image.
  std::string Node() const { return m_loop.empty() ? m_image : m_loop; }
  bool CanPull() const { return !m_loop.empty(); }
  bool In() const { return m_in; }
  // Pulled: the backing file is cut to nothing and the device follows.
  void Pull() {
    if (::truncate(m_image.c_str(), 0) != 0) ADD_FAILURE() << "truncate " << m_image;
    ShellLine("losetup -c " + m_loop);
    m_in = false;
  }
  // Put back as it was first (what was deleted comes back too).
  void PutBack() {
    if (!Restore()) ADD_FAILURE() << "the card could not be put back";
    ShellLine("losetup -c " + m_loop);
    m_in = true;
  }

 private:
  bool Restore() { return RunShell("cp --sparse=always " + m_demo + " " + m_image).status == 0; }

  TempDir m_dir;
  std::string m_demo, m_image, m_loop;
  bool m_in = true;
};

class RandomUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_config.path() + "/cache").toUtf8());
    m_out = m_config.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(m_out));
    // The backup folder is known; the folder browser and the save dialog
    // are answered at random (a folder or Cancel).
    ASSERT_TRUE(UiSettings(UiSettings::DefaultIniPath()).SetFolderPath(m_out + "/"));
    SetFolderHook([this](const QString&, const QString&) { return Coin() ? m_out : QString(); });
    SetSaveFileHook([this] { return Coin() ? m_out + "/snapshot.jpg" : QString(); });
    SetOpenFileHook([](const QString&) { return QString(); });
  }
  void TearDown() override {
    m_window.reset();
    SetFolderHook(nullptr);
    SetSaveFileHook(nullptr);
    SetOpenFileHook(nullptr);
  }
  bool Coin() { return std::uniform_int_distribution<int>(0, 1)(m_answers) == 1; }

  QTemporaryDir m_config;
  QString m_out;
  std::mt19937 m_answers;  // the answers to boxes: their own sequence, as boxes come when they come
  std::unique_ptr<MainWindow> m_window;
};

TEST_F(RandomUseTest, TheWindowSurvivesAFewHundredRandomActionsAndStaysConsistent) {
  ASSERT_FALSE(DemoCard().empty());
  const unsigned seed = static_cast<unsigned>(EnvInt("ZM_RANDOM_SEED", static_cast<int>(std::random_device{}() >> 1)));
  const int actions = EnvInt("ZM_RANDOM_ACTIONS", kDefaultActions);
  std::printf("random use: seed %u, %d actions (replay: ZM_RANDOM_SEED=%u ZM_RANDOM_ACTIONS=%d)\n", seed, actions,
              seed, actions);
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  m_answers.seed(seed + 1);
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, std::max(0, n - 1))(rng); };

  RemovableCard card;
  std::string why;
  ASSERT_TRUE(card.Make(DemoCard(), &why)) << why;
  const QString node = QString::fromStdString(card.Node());

  // Boxes and dialogs: OK, Cancel or close at random; the source dialog
  // first gets the card's drive.
  Answerer answerer([this, &node](QWidget* shown) {
    const int r = std::uniform_int_distribution<int>(0, 5)(m_answers);
    if (qobject_cast<SourceDialog*>(shown)) {
      // Mostly the card: a window without a source has little to try.
      if (r < 4) {
        ChooseDrive(shown, node);
        return Answerer::Answer::Ok;
      }
      return r < 5 ? Answerer::Answer::Cancel : Answerer::Answer::Close;
    }
    return r < 3 ? Answerer::Answer::Ok : r < 5 ? Answerer::Answer::Cancel : Answerer::Answer::Close;
  });

  MainWindow::Options options;
  options.autoOpen = false;
  options.card = node;
  m_window = std::make_unique<MainWindow>(options);
  MainWindow& w = *m_window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  WindowDriver d(w);
  d.StartUp();
  ASSERT_TRUE(WaitFor([&] { return d.SourceOpen() && Answerer::Shown() == nullptr; }, 10000))
      << "the copy of the demo card did not open";

  ActionLog log;
  Watchdog watchdog(seed, log);

  const std::vector<std::pair<int, const char*>> buttons = {
      {ctl::kPlay, "Play"},       {ctl::kStop, "Stop"},         {ctl::kSlow, "Slow"},
      {ctl::kFast, "Fast"},       {ctl::kCh1, "Ch1"},           {ctl::kCh2, "Ch2"},
      {ctl::kDualCh, "DualCh"},   {ctl::kMap, "Map"},           {ctl::kMapDock, "MapDock"},
      {ctl::kGSensor, "GSensor"}, {ctl::kGSensorDock, "GSensorDock"}, {ctl::kViewSize, "ViewSize"},
      {ctl::kSnapshot, "Snapshot"}, {ctl::kSave, "Save"},       {ctl::kKml, "KML"},
      {ctl::kDelete, "Delete"},   {ctl::kUnlock, "UnLock"},     {ctl::kRepair, "Repair"},
      {ctl::kSetting, "ToolBox"}, {ctl::kOpen, "Open"},         {ctl::kMph, "mph"},
      {ctl::kKmh, "km/h"}};
  const std::vector<std::pair<Qt::Key, const char*>> keys = {
      {Qt::Key_Space, "Space"}, {Qt::Key_Left, "Left"},     {Qt::Key_Right, "Right"}, {Qt::Key_Up, "Up"},
      {Qt::Key_Down, "Down"},   {Qt::Key_Return, "Enter"},  {Qt::Key_F11, "F11"},     {Qt::Key_F1, "F1"},
      {Qt::Key_Escape, "Escape"}};

  // Each action says what it did.
  using Run = std::function<std::string()>;
  struct Kind {
    int weight;
    Run run;
    int weightWhilePulled = -1;  // -1: the same
  };
  const std::vector<Kind> kinds = {
      {30,
       [&]() -> std::string {
         std::vector<std::pair<int, const char*>> usable;
         for (const auto& b : buttons)
           if (d.Usable(b.first)) usable.push_back(b);
         if (usable.empty()) return "no button usable";
         // With nothing open a user mostly opens something.
         if (!d.SourceOpen() && d.Usable(ctl::kOpen) && pick(2)) {
           d.Click(ctl::kOpen);
           return "click Open";
         }
         const auto& b = usable[static_cast<size_t>(pick(static_cast<int>(usable.size())))];
         d.Click(b.first);
         return std::string("click ") + b.second;
       }},
      {7,
       [&]() -> std::string {
         const int row = pick(d.ListRows());
         return d.ClickListRow(row) ? "click list row " + std::to_string(row) : "click on an empty list";
       }},
      {4,
       [&]() -> std::string {
         const int row = pick(d.ListRows());
         return d.ClickListRow(row, true) ? "double click list row " + std::to_string(row)
                                          : "double click on an empty list";
       }},
      {6,
       [&]() -> std::string {
         const int row = pick(d.ListRows());
         return d.TickListRow(row) ? "tick list row " + std::to_string(row) : "tick on an empty list";
       }},
      {7,
       [&]() -> std::string {
         const int r = pick(d.Grid()->model()->rowCount()), c = pick(d.Grid()->model()->columnCount());
         return d.ClickGridCell(r, c) ? "click grid cell " + std::to_string(r) + "," + std::to_string(c)
                                      : "click on an empty grid";
       }},
      {4,
       [&]() -> std::string {
         const int r = pick(d.Grid()->model()->rowCount()), c = pick(d.Grid()->model()->columnCount());
         return d.ClickGridCell(r, c, true) ? "double click grid cell " + std::to_string(r) + "," + std::to_string(c)
                                            : "double click on an empty grid";
       }},
      {2,
       [&]() -> std::string {
         QTest::mouseDClick(d.View(), Qt::LeftButton, Qt::NoModifier, d.View()->rect().center());
         return "double click on the picture";
       }},
      {10,
       [&]() -> std::string {
         const auto& k = keys[static_cast<size_t>(pick(static_cast<int>(keys.size())))];
         // Escape outside full screen closes the window, as the exit button does.
         if (k.first == Qt::Key_Escape && !d.FullScreen()) return "no Escape (not full screen)";
         d.Key(k.first);
         return std::string("key ") + k.second;
       }},
      {6,
       [&]() -> std::string {
         BitmapSlider* s = d.Position();
         const int x = pick(s->width()), ms = 50 + pick(1500);
         WindowDriver::Drag(s, x, ms, 16);
         return "drag position to x " + std::to_string(x) + " over " + std::to_string(ms) + " ms";
       }},
      {4,
       [&]() -> std::string {
         BitmapSlider* s = d.Position();
         const int x = pick(s->width());
         QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(x, s->height() / 2));
         return "click position at x " + std::to_string(x);
       }},
      {4,
       [&]() -> std::string {
         BitmapSlider* s = d.Volume();
         const int x = pick(s->width());
         if (pick(2)) {
           WindowDriver::Drag(s, x, 50 + pick(400), 16);
           return "drag volume to x " + std::to_string(x);
         }
         QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(x, s->height() / 2));
         return "click volume at x " + std::to_string(x);
       }},
      {5,
       [&]() -> std::string {
         const int ms = 50 + pick(700);
         QTest::qWait(ms);
         return "wait " + std::to_string(ms) + " ms";
       }},
      {2,
       [&]() -> std::string {
         if (!card.CanPull()) return "no pull (no loop device)";
         if (card.In()) {
           card.Pull();
           return "card pulled";
         }
         card.PutBack();
         return "card put back";
       },
       // A pulled card comes back soon.
       15},
  };
  const Kind& pullKind = kinds.back();
  auto weightOf = [&card, &d, &pullKind](const Kind& k) {
    if (!card.In() && k.weightWhilePulled >= 0) return k.weightWhilePulled;
    // A card pulled while a job works on it is worth trying often.
    if (&k == &pullKind && d.JobRunning()) return 4 * k.weight;
    return k.weight;
  };

  int done = 0;
  const bool verbose = std::getenv("ZM_RANDOM_VERBOSE") != nullptr;
  QElapsedTimer took;
  took.start();
  for (int i = 0; i < actions; ++i) {
    // A user acts on the window only when nothing stands in front of it.
    watchdog.Arm(kActionLimitMs, "a box or dialog left unanswered");
    if (!WaitFor([] { return Answerer::Shown() == nullptr; }, 20000)) {
      ADD_FAILURE() << "a box or dialog stayed unanswered (" << answerer.Last().toStdString() << "); seed " << seed
                    << "; the last actions:\n"
                    << log.Tail();
      break;
    }
    int total = 0;
    for (const Kind& kind : kinds) total += weightOf(kind);
    int r = pick(total), k = 0;
    while (r >= weightOf(kinds[static_cast<size_t>(k)])) r -= weightOf(kinds[static_cast<size_t>(k++)]);
    log.Add("#" + std::to_string(i) + " (running)");
    watchdog.Arm(kActionLimitMs, "action #" + std::to_string(i) + " did not return");
    const std::string what = kinds[static_cast<size_t>(k)].run();
    log.Replace("#" + std::to_string(i) + " " + what + (d.SourceOpen() ? "" : " [no source]") +
            (d.JobRunning() ? " [job]" : ""));
    if (verbose)
      std::printf("random use: #%d %s%s%s (%lld ms)\n", i, what.c_str(), d.SourceOpen() ? "" : " [no source]",
                  d.JobRunning() ? " [job]" : "",
                  static_cast<long long>(took.restart()));
    watchdog.Arm(kAnswerLimitMs + 2000, "no answer to a 0 ms timer after action #" + std::to_string(i));
    bool answered = false;
    QTimer::singleShot(0, &w, [&answered] { answered = true; });
    if (!WaitFor([&] { return answered; }, kAnswerLimitMs)) {
      ADD_FAILURE() << "the window did not answer a 0 ms timer within " << kAnswerLimitMs << " ms after: " << what
                    << "; seed " << seed << "; the last actions:\n"
                    << log.Tail();
      break;
    }
    ++done;
    // Saved files do not pile up.
    if (i % 25 == 24 && !d.JobRunning())
      for (const QString& f : QDir(m_out).entryList(QDir::Files)) QFile::remove(m_out + "/" + f);
  }
  watchdog.Disarm();
  ASSERT_EQ(done, actions) << "seed " << seed;

  // The end: jobs finish, boxes are answered, then playback is offered
  // exactly when a source is open, and the window closes.
  watchdog.Arm(200000, "the end of the run");
  if (card.CanPull() && !card.In()) card.PutBack();
  EXPECT_TRUE(WaitFor([&] { return !d.JobRunning() && Answerer::Shown() == nullptr; }, 180000))
      << "a job or a box did not end; seed " << seed << "\n"
      << log.Tail();
  if (d.FullScreen()) d.Key(Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([&] { return !d.FullScreen() && Answerer::Shown() == nullptr; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return d.Usable(ctl::kPlay) == d.SourceOpen(); }, 5000))
      << "Play usable " << d.Usable(ctl::kPlay) << " with a source open " << d.SourceOpen() << "; seed " << seed
      << "\n"
      << log.Tail();
  EXPECT_TRUE(d.Usable(ctl::kOpen)) << "seed " << seed;
  w.close();
  EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }, 10000)) << "seed " << seed;
  m_window.reset();
  watchdog.Disarm();
  std::printf("random use: seed %u done, %d boxes and dialogs answered\n", seed, answerer.Answered());
}

}  // namespace
