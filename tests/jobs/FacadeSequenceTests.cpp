// The player facade driven as the main window drives it, at any moment of
// play: a card pulled after the facade that opened it is gone, and a long
// seeded random sequence of every facade call (sources, play commands,
// speeds, snapshots, jobs started and cancelled, the card pulled and put
// back, the facade destroyed and made again) that must end without a
// crash, a hang or a sanitizer report and with a consistent play state.
//
// ZM_FACADE_SEQ_OPS=N runs N operations instead of the short default;
// ZM_FACADE_SEQ_SEED=S replays the sequence of a failing seed;
// ZM_FACADE_SEQ_GUARD_MS=M changes the hang guard (2 s per call, more in
// sanitized builds); ZM_FACADE_SEQ_ECHO=1 prints every operation as it
// starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CardImageBuilder.h"
#include "CameraRecordingWriter.h"
#include "Clock.h"
#include "JobRequestBuilder.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "OffscreenSurface.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "RecordingFixture.h"
#include "SessionList.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "ZMFunctions.h"

using namespace zm;
using namespace zm::test;

namespace {

// The recordings of the test card, a few seconds each: three side-by-side
// two-camera ones and two small ones of a size the PC list leaves out.
const std::vector<std::vector<uint8_t>>& CardRecordings() {
  static const std::vector<std::vector<uint8_t>> recs = [] {
    std::vector<std::vector<uint8_t>> r;
    for (int i = 0; i < 5; ++i) {
      const bool twoCameras = i != 2 && i != 4;
      r.push_back(ToneRecording(2 + i % 3, static_cast<uint8_t>(i), twoCameras ? 1280 : 320, twoCameras ? 480 : 240));
    }
    return r;
  }();
  return recs;
}

// Writes the test card to `path` (through a file beside it, renamed at the
// end, so that a handle still open on an earlier card keeps that one).
// Card management refuses cards of 2 GiB or less, hence 3 GiB (sparse).
bool WriteCard(const std::string& path, std::string* err) {
  CardImageBuilder b(3 * kGiB);
  const auto& recs = CardRecordings();
  b.Recordings(static_cast<int>(recs.size()));
  b.Lock(1, 0x02, 0x11);
  b.Lock(2, 0x08, 0x11);
  const std::string tmp = path + ".new";
  if (!b.Write(tmp, err)) return false;
  for (size_t i = 0; i < recs.size(); ++i)
    if (!PlaceRecordingInArea(tmp, b.AreaStart(3 + 4096 * static_cast<int32_t>(i)), recs[i], nullptr, nullptr, err))
      return false;
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec && err) *err = ec.message();
  return !ec;
}

// The card taken out of its reader: the image keeps its name but holds
// nothing, so the card watcher's next probe fails.
bool PullCard(const std::string& path) { return ::truncate(path.c_str(), 0) == 0; }

bool WatcherAlive() { return QDiskSystem::Instance().GinThread<QDiskSystem>::IsAlive(); }

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Requests for list positions `positions` of what `p` lists, with the
// identity of every recording, as the window builds them; output bases
// `folder` + the recording's start.
std::vector<JobRequest> RequestsFor(MediaPlayCtrl* p, const std::vector<int>& positions, const std::string& folder,
                                    bool join) {
  SessionList list;
  list.Load(p->Files());
  RequestTable t = BuildRecordingRequests(list, p->Files(), positions, folder, join);
  return t.ok() ? t.requests : std::vector<JobRequest>{};
}

}  // namespace

// The card layer outlives every facade; the card-lost notice of a facade
// that is gone must reach nobody (and touch no freed memory), while a live
// facade still gets it.
TEST(FacadeCardLost, NoticeReachesOnlyALiveFacade) {
  for (const bool destroyFirst : {false, true}) {
    SCOPED_TRACE(destroyFirst ? "facade destroyed before the card is pulled" : "facade alive");
    TempDir dir;
    const std::string card = dir / "card.img";
    std::string err;
    ASSERT_TRUE(WriteCard(card, &err)) << err;
    TestHost host;
    ScopedHost scope(&host);
    ASSERT_TRUE(host.RegisterCard(card, &err)) << err;

    MessageRecorder sink;
    ZMCtrl* f = ZMCtrl_Create();
    ZMCtrl_SetNotifyWindow(f, &sink);
    MediaPlayCtrl* p = ZMCtrl_CreatePlayer(f);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZMCtrl_CardOpen(card), 0);
    ASSERT_TRUE(WatcherAlive());
    if (destroyFirst) ZMCtrl_Destroy(f);

    ASSERT_TRUE(PullCard(card));
    // The watcher reports once and ends.
    EXPECT_TRUE(WaitUntil([] { return !WatcherAlive(); }, 5000)) << "the card watcher did not notice the pull";
    EXPECT_EQ(sink.Count(UM_SOURCE_LOST), destroyFirst ? 0 : 1);

    if (!destroyFirst) ZMCtrl_Destroy(f);
    ZMCtrl_CloseCard();
  }
}

namespace {

// A facade and its player on the test card (silent), the card's list loaded.
class FacadeOnCard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(WriteCard(card, &err)) << err;
    ASSERT_TRUE(host.RegisterCard(card, &err)) << err;
    f = ZMCtrl_Create();
    ZMCtrl_SetNotifyWindow(f, &sink);
    f->SetSoundDevice(&sound);
    p = ZMCtrl_CreatePlayer(f);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZMCtrl_CardOpen(card), 0);
    ZMPlayer_SelectSource(p, MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(ZMPlayer_LoadFileList(p, ""), static_cast<int>(CardRecordings().size()));
  }
  void TearDown() override {
    if (p) {
      ZMPlayer_Stop(p);
      ZMCtrl_DestroyPlayer(p);
    }
    if (f) {
      ZMCtrl_CloseSource(f);
      ZMCtrl_Destroy(f);
    }
    ZMCtrl_CloseCard();
  }

  TempDir dir;
  const std::string card = dir / "card.img";
  TestHost host;
  ScopedHost scope{&host};
  MessageRecorder sink;
  NullSoundDevice sound;
  ZMCtrl* f = nullptr;
  MediaPlayCtrl* p = nullptr;  // null once a test has destroyed it
};
using FacadeKml = FacadeOnCard;
using FacadeOpen = FacadeOnCard;

}  // namespace

// The KML export reads the recordings with a reader of its own over a copy
// of the list: the main window destroys the play controller before it
// closes the source at shutdown, and an export still running then goes on
// to its end without reaching into the freed controller.
TEST_F(FacadeKml, AnExportOutlivesThePlayer) {
  // Enough requests that the export is still running when the player goes.
  const auto one = RequestsFor(p, {0, 1, 2, 3, 4}, "", true);
  ASSERT_EQ(one.size(), 1u);
  std::vector<JobRequest> table(60, one[0]);
  for (size_t r = 0; r < table.size(); ++r)
    std::snprintf(table[r].outPath, sizeof table[r].outPath, "%s/K%zu", dir.path().c_str(), r);
  ASSERT_TRUE(ZMCtrl_StartGroupJob(f, table.data(), static_cast<int>(table.size()), 9, 3));
  ASSERT_TRUE(sink.WaitFor(UM_JOB_PROGRESS, 3, 10000));
  ZMCtrl_DestroyPlayer(p);
  p = nullptr;
  ASSERT_TRUE(sink.WaitFor(UM_JOB_DONE, 1, 60000)) << "the export did not end";
  EXPECT_EQ(sink.Count(UM_JOB_ERROR), 0);
  EXPECT_FALSE(f->JobRunning());
  for (size_t r = 0; r < table.size(); ++r)
    EXPECT_TRUE(std::filesystem::exists(dir / ("K" + std::to_string(r) + ".kml"))) << r;
}

// The window asks whether a recording is open at any moment of play, while
// the play thread closes each recording of the list as the next one takes
// over and reads the next one's camera data, which the frame reader is
// already reading: the answer stays yes throughout, and neither the question
// nor the camera data get in the way of a reader (ThreadSanitizer sees it
// when they do).
TEST_F(FacadeOpen, StaysOpenWhileTheListMovesFromRecordingToRecording) {
  ASSERT_EQ(ZMPlayer_PlayIndex(p, 0), 0);
  ZMPlayer_SetSpeed(p, 8);  // the fastest: the list's changes come quickly
  ASSERT_EQ(ZMPlayer_Play(p), 0);
  int closedWhilePlaying = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sink.Count(UM_PLAY_ENDED) == 0 && std::chrono::steady_clock::now() < end) {
    if (ZMPlayer_IsPlaying(p) && !ZMPlayer_IsOpen(p)) ++closedWhilePlaying;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(sink.Count(UM_PLAY_ENDED), 1) << "the list did not play to its end";
  EXPECT_EQ(sink.Count(UM_NEXT_FILE), static_cast<int>(CardRecordings().size()) - 1);
  EXPECT_EQ(closedWhilePlaying, 0);
}

namespace {

// Sanitized builds run the engine several times slower: fewer operations,
// and a hang guard that still only catches hangs.
#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultOps = 150;
constexpr int kGuardMs = 6000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultOps = 400;
constexpr int kGuardMs = 4000;
#else
constexpr int kDefaultOps = 500;
constexpr int kGuardMs = 2000;
#endif

long long EnvNumber(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  return end && *end == '\0' && n >= 0 ? n : fallback;
}

// Aborts the whole run, with the seed and the last operations, when an
// operation has not returned in time: a hang shows up as a clear failure
// rather than as the test runner's timeout.
class Watchdog {
 public:
  Watchdog(uint64_t seed, int ops, int limitMs) : m_seed(seed), m_ops(ops), m_limitMs(limitMs) {
    m_thread = std::thread([this] { Loop(); });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mx);
      m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  void Begin(const std::string& what) {
    if (m_echo) std::fprintf(stderr, "facade sequence: %s\n", what.c_str());
    std::lock_guard<std::mutex> lock(m_mx);
    m_history.push_back(what);
    if (m_history.size() > 40) m_history.pop_front();
    m_busy = true;
    m_since = std::chrono::steady_clock::now();
  }
  void End() {
    std::lock_guard<std::mutex> lock(m_mx);
    m_busy = false;
    const auto took = std::chrono::steady_clock::now() - m_since;
    if (took > m_slowest) {
      m_slowest = took;
      m_slowestOp = m_history.back();
    }
  }
  // The call that took longest so far, and how long (ms).
  std::string Slowest() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_slowestOp + " (" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(m_slowest).count()) + " ms)";
  }
  std::string History() const {
    std::lock_guard<std::mutex> lock(m_mx);
    std::string out;
    for (const auto& h : m_history) out += "  " + h + "\n";
    return out;
  }
  std::string Replay() const {
    return "ZM_FACADE_SEQ_SEED=" + std::to_string(m_seed) + " ZM_FACADE_SEQ_OPS=" + std::to_string(m_ops);
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_mx);
    while (!m_quit) {
      m_cv.wait_for(lock, std::chrono::milliseconds(50));
      if (m_busy && std::chrono::steady_clock::now() - m_since > std::chrono::milliseconds(m_limitMs)) {
        std::string last;
        for (const auto& h : m_history) last += "  " + h + "\n";
        std::fprintf(stderr,
                     "\nFacade sequence: the last operation has not returned within %d ms.\n"
                     "Replay with %s\nLast operations (the last one hangs):\n%s",
                     m_limitMs, Replay().c_str(), last.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const uint64_t m_seed;
  const int m_ops;
  const int m_limitMs;
  // Every operation also goes to stderr as it starts, for a sanitizer
  // report that ends the process before the test can print its history.
  const bool m_echo = EnvNumber("ZM_FACADE_SEQ_ECHO", 0) != 0;
  mutable std::mutex m_mx;
  std::condition_variable m_cv;
  std::deque<std::string> m_history;
  bool m_busy = false;
  bool m_quit = false;
  std::chrono::steady_clock::time_point m_since;
  std::chrono::steady_clock::duration m_slowest{};
  std::string m_slowestOp;
  std::thread m_thread;
};

bool PlayThreadAlive(MediaPlayCtrl* p) { return p && p->GinThread<PlayCtrl>::IsAlive(); }

// Drives the facade as the main window does, one random operation at a
// time, from this (the user-interface) thread; the posted messages the
// main window acts on (card lost, job ended) are handled between
// operations as its message loop would.
class FacadeDriver {
 public:
  FacadeDriver(const TempDir& dir, uint64_t seed, Watchdog& dog)
      : m_rng(seed), m_dog(dog), m_card(dir / "card.img"), m_folder(dir / "folder"), m_single(dir / "single.avi"),
        m_out(dir / "out") {}

  void SetUp() {
    std::string err;
    ASSERT_TRUE(WriteCard(m_card, &err)) << err;
    ASSERT_TRUE(m_host.RegisterCard(m_card, &err)) << err;
    std::filesystem::create_directories(m_folder);
    std::filesystem::create_directories(m_out);
    // The folder holds what a backup of the card wrote (recordings as the
    // PC keeps them), a file that only looks like a recording and a file
    // of another kind.
    ASSERT_TRUE(BackUpCard()) << "the backup that fills the folder failed";
    WriteFile(m_folder + "/broken.avi", std::vector<uint8_t>(4096, 0x5A));
    WriteFile(m_folder + "/notes.txt", std::vector<uint8_t>(10, 'x'));
    // The single file: the backup of the second recording (two cameras).
    std::vector<std::string> backups;
    for (const auto& e : std::filesystem::directory_iterator(m_folder))
      if (e.path().filename().string().rfind('F', 0) == 0) backups.push_back(e.path().string());
    std::sort(backups.begin(), backups.end());
    ASSERT_EQ(backups.size(), CardRecordings().size());
    std::filesystem::copy_file(backups[1], m_single);
    Make();
  }

  void Run(int ops) {
    for (m_opNo = 0; m_opNo < ops && !m_failed; ++m_opNo) {
      HandleMessages();
      if (m_failed) break;
      RandomOperation();
      if (m_failed) break;
      CheckPlayState();
      std::this_thread::sleep_for(std::chrono::milliseconds(Pick(0, 15)));
    }
    if (!m_failed) Shutdown();
  }

  bool Failed() const { return m_failed; }
  int CardOpens() const { return m_cardOpens; }
  int JobStarts() const { return m_jobStarts; }
  int Presented() const { return m_sink.Count(UM_POSITION); }
  int JobsDone() const { return m_sink.Count(UM_JOB_DONE); }

 private:
  enum Source { kNone, kCard, kFolder, kFile };

  // Backs every card recording up into the folder, one file each, as the
  // window would; false when that fails.
  bool BackUpCard() {
    MessageRecorder sink;
    ZMCtrl* f = ZMCtrl_Create();
    ZMCtrl_SetNotifyWindow(f, &sink);
    MediaPlayCtrl* p = ZMCtrl_CreatePlayer(f);
    bool ok = p && ZMCtrl_CardOpen(m_card) == 0;
    if (ok) {
      ZMCtrl_SetDevicePath(f, m_card);
      ZMPlayer_SelectSource(p, MediaPlayCtrl::kSourceCard);
      ok = ZMPlayer_LoadFileList(p, "") == static_cast<int>(CardRecordings().size());
    }
    std::vector<JobRequest> table;
    if (ok) table = RequestsFor(p, {0, 1, 2, 3, 4}, m_folder + "/", false);
    ok = ok && table.size() == CardRecordings().size() &&
         ZMCtrl_StartGroupJob(f, table.data(), static_cast<int>(table.size()), 4, 3) &&
         sink.WaitFor(UM_JOB_DONE, 1, 120000) && sink.Count(UM_JOB_ERROR) == 0;
    ZMCtrl_DestroyPlayer(p);
    ZMCtrl_CloseSource(f);
    ZMCtrl_Destroy(f);
    ZMCtrl_CloseCard();
    return ok;
  }

  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

  // Runs one facade call under the watchdog.
  template <typename Fn>
  void Op(const std::string& what, Fn&& fn) {
    m_dog.Begin("#" + std::to_string(m_opNo) + " " + what);
    fn();
    m_dog.End();
  }

  void Expect(bool ok, const std::string& what) {
    if (ok || m_failed) return;
    m_failed = true;
    ADD_FAILURE() << what << "\nReplay with " << m_dog.Replay() << "\nLast operations:\n" << m_dog.History();
  }

  void Make() {
    Op("create facade and player", [&] {
      m_f = ZMCtrl_Create();
      ZMCtrl_SetNotifyWindow(m_f, &m_sink);
      ZMCtrl_SetViewWindows(m_f, &m_view0, &m_view1);
      m_f->SetSoundDevice(&m_sound);
      m_p = ZMCtrl_CreatePlayer(m_f);
    });
    Expect(m_p != nullptr, "no play controller");
    m_src = kNone;
    m_devicePath = false;
  }

  void CloseEverything() {
    ZMPlayer_Stop(m_p);
    ZMPlayer_CloseFile(m_p);
    ZMCtrl_CloseCard();
    ZMCtrl_CloseSource(m_f);
    m_src = kNone;
  }

  void HandleMessages() {
    const int lost = m_sink.Count(UM_SOURCE_LOST);
    if (lost != m_lostSeen) {
      m_lostSeen = lost;
      Op("card lost: reset to no source", [&] { CloseEverything(); });
      Expect(!ZMCtrl_IsCardOpen(), "the card is still open after the reset");
    }
    const int ends = m_sink.Count(UM_JOB_DONE) + m_sink.Count(UM_JOB_ERROR);
    if (ends != m_jobEndsSeen) {
      m_jobEndsSeen = ends;
      Op("job ended: close the job", [&] { ZMCtrl_CloseSource(m_f); });
      Expect(!m_f->JobRunning(), "a job still counts as running after it ended and was closed");
    }
  }

  void RandomOperation() {
    // Weights of the operations, in the order of the cases below.
    static const std::vector<int> weights = {6, 4, 3, 14, 6, 6, 8, 8, 6, 3, 3, 4, 2, 3, 6, 3, 2, 2, 1, 1, 2, 1, 1, 6};
    std::discrete_distribution<int> which(weights.begin(), weights.end());
    switch (which(m_rng)) {
      case 0: OpenCard(); break;
      case 1: OpenFolder(); break;
      case 2: OpenSingleFile(); break;
      case 3: {
        int rc = 0;
        bool open = false;
        Op("play", [&] {
          open = ZMPlayer_IsOpen(m_p);
          rc = ZMPlayer_Play(m_p);
        });
        Expect(rc == (open ? 0 : 1), "play returned " + std::to_string(rc) + (open ? " with" : " without") + " a recording open");
        break;
      }
      case 4:
        Op("pause", [&] { ZMPlayer_Pause(m_p); });
        Expect(!ZMPlayer_IsPlaying(m_p), "still playing after pause");
        break;
      case 5:
        Op("stop", [&] { ZMPlayer_Stop(m_p); });
        Expect(!ZMPlayer_IsPlaying(m_p), "still playing after stop");
        break;
      case 6: {
        const int frame = Pick(-2, 150);
        Op("seek " + std::to_string(frame), [&] { ZMPlayer_Seek(m_p, frame); });
        break;
      }
      case 7: {
        const int speed = Pick(-1, 9);
        Op("speed " + std::to_string(speed), [&] { ZMPlayer_SetSpeed(m_p, speed); });
        break;
      }
      case 8: {
        const int i = Pick(-1, m_listSize);
        int rc = 0;
        Op("select recording " + std::to_string(i), [&] { rc = ZMPlayer_PlayIndex(m_p, i); });
        if (i < 0) Expect(rc == -1, "a negative list index was accepted");
        break;
      }
      case 9: {
        const int view = Pick(0, 2);
        Op("channel " + std::to_string(view), [&] { ZMCtrl_SetView(view); });
        break;
      }
      case 10: {
        const int level = Pick(-1, 11);
        Op("volume " + std::to_string(level), [&] { ZMCtrl_SetVolume(level); });
        break;
      }
      case 11: {
        const std::string path = m_out + "/snap" + std::to_string(m_opNo) + ".jpg";
        Op("snapshot", [&] { ZMCtrl_RequestSnapshot(path); });
        break;
      }
      case 12: Op("repaint", [&] { ZMCtrl_RepaintVideo(); }); break;
      case 13: LoadList(); break;
      case 14: StartJob(); break;
      case 15:
        Op("cancel the job (close the source)", [&] { ZMCtrl_CloseSource(m_f); });
        Expect(!m_f->JobRunning(), "a job still counts as running after the source was closed");
        break;
      case 16: Op("close the recording", [&] { ZMPlayer_CloseFile(m_p); }); break;
      case 17:
        Op("close everything", [&] { CloseEverything(); });
        Expect(!ZMCtrl_IsCardOpen(), "the card is still open after closing");
        break;
      case 18: Op("close the card", [&] { ZMCtrl_CloseCard(); }); break;
      case 19:
        if (m_cardPresent) {
          Op("pull the card", [&] { m_cardPresent = !PullCard(m_card); });
          Expect(!m_cardPresent, "the card image could not be emptied");
        }
        break;
      case 20:
        if (!m_cardPresent) {
          std::string err;
          Op("put the card back", [&] { m_cardPresent = WriteCard(m_card, &err); });
          Expect(m_cardPresent, "the card image could not be written again: " + err);
          m_deleted = false;
        }
        break;
      case 21:
        // The main window's order at shutdown.
        Op("destroy player, close source, destroy facade", [&] {
          ZMCtrl_DestroyPlayer(m_p);
          ZMCtrl_CloseSource(m_f);
          ZMCtrl_Destroy(m_f);
        });
        Make();
        break;
      case 22:
        Op("destroy the facade with its player", [&] { ZMCtrl_Destroy(m_f); });
        Make();
        break;
      default: {
        const int ms = Pick(50, 400);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        break;
      }
    }
  }

  void OpenCard() {
    int rc = 0, count = -1, played = 0;
    Op("open the card", [&] {
      ZMCtrl_OpenSource(m_f, "car2://0");
      ZMCtrl_SetDevicePath(m_f, m_card);
      rc = ZMCtrl_CardOpen(m_card, "");
      if (rc != 0) return;
      ZMPlayer_SelectSource(m_p, MediaPlayCtrl::kSourceCard);
      count = ZMPlayer_LoadFileList(m_p, "");
      if (count > 0) played = ZMPlayer_PlayIndex(m_p, 0);
    });
    m_devicePath = true;
    if (!m_cardPresent) {
      Expect(rc != 0, "a pulled card opened");
      m_src = kNone;
      return;
    }
    Expect(rc == 0, "the card did not open: " + std::to_string(rc));
    if (rc != 0) return;
    ++m_cardOpens;
    m_src = kCard;
    m_listSize = std::max(count, 0);
    if (!m_deleted) Expect(count == static_cast<int>(CardRecordings().size()), "card list of " + std::to_string(count));
    Expect(played == 0, "the first card recording did not open: " + std::to_string(played));
  }

  void OpenFolder() {
    int count = 0, played = -1;
    Op("open the folder", [&] {
      ZMCtrl_OpenSource(m_f, m_folder);
      ZMPlayer_SelectSource(m_p, MediaPlayCtrl::kSourceFiles);
      count = ZMPlayer_LoadFileList(m_p, m_folder);
      if (count > 0) played = ZMPlayer_PlayIndex(m_p, 0);
    });
    m_src = kFolder;
    m_listSize = count;
    Expect(count == 3, "folder list of " + std::to_string(count));
    Expect(played == 0, "the first recording of the folder did not open: " + std::to_string(played));
  }

  void OpenSingleFile() {
    int count = 0;
    Op("open the single file", [&] {
      ZMCtrl_OpenSource(m_f, m_single);
      ZMPlayer_SelectSource(m_p, MediaPlayCtrl::kSourceFiles);
      count = ZMPlayer_LoadFile(m_p, m_single);
    });
    m_src = kFile;
    m_listSize = 0;
    Expect(count == 1 && ZMPlayer_IsOpen(m_p), "the single file did not open");
  }

  void LoadList() {
    int count = 0, walked = 0;
    Op("load the list", [&] {
      count = ZMPlayer_LoadFileList(m_p, m_src == kFolder ? m_folder : "");
      int status = 0;
      for (ZMFileInfo* r = ZMPlayer_FirstFile(m_p, &status); r; r = ZMPlayer_NextFile(m_p, r)) ++walked;
    });
    if (m_src == kFolder) Expect(count == 3, "folder list of " + std::to_string(count));
    Expect(walked == count, "the list walk saw " + std::to_string(walked) + " of " + std::to_string(count));
    if (m_src == kFolder || m_src == kCard) m_listSize = count;
  }

  void StartJob() {
    // Backups and KML exports write to the output folder; delete, unlock
    // and repair change the test's own card image only.
    static const int kinds[] = {4, 4, 9, 9, 6, 7, 8};
    const int kind = kinds[Pick(0, 6)];
    if (kind != 9 && !m_devicePath) return;
    // Requests as the window builds them from the list it shows (which
    // the card jobs refuse when it is not the card's), or now and then a
    // request that names no recording at all.
    std::vector<int> positions;
    const int files = static_cast<int>(m_p->Files().size());
    for (int i = 0; i < files; ++i)
      if (Pick(0, 2) == 0) positions.push_back(i);
    auto& table = m_tables.emplace_back(
        RequestsFor(m_p, positions, m_out + "/J" + std::to_string(m_opNo) + "_", Pick(0, 1) == 1));
    if (table.empty() || Pick(0, 9) == 0) {
      table.assign(1, JobRequest{});
      table[0].firstFile = Pick(0, 4);
      table[0].fileCount = Pick(1, 3);
      std::snprintf(table[0].outPath, sizeof table[0].outPath, "%s/X%d", m_out.c_str(), m_opNo);
    }
    const int channel = Pick(1, 3);
    bool started = false;
    Op("start job " + std::to_string(kind) + " over " + std::to_string(table.size()) + " requests", [&] {
      started = ZMCtrl_StartGroupJob(m_f, table.data(), static_cast<int>(table.size()), kind, channel);
    });
    if (!started) Expect(!m_f->JobRunning(), "a job that did not start counts as running");
    if (started) ++m_jobStarts;
    if (started && kind == 6) m_deleted = true;
  }

  // Playing exactly while a play thread runs. A play thread that ends on
  // its own (end of the list) leaves the playing state just before it
  // returns, so it gets a moment to finish.
  void CheckPlayState() {
    const bool alive = PlayThreadAlive(m_p);
    const bool playing = ZMPlayer_IsPlaying(m_p);
    Expect(alive || !playing, "the player says it is playing but no play thread runs");
    if (alive && !playing) {
      Expect(WaitUntil([&] { return !PlayThreadAlive(m_p) || ZMPlayer_IsPlaying(m_p); }, 2000),
             "a play thread still runs 2 s after playing ended");
    }
  }

  void Shutdown() {
    Op("shut down", [&] {
      ZMCtrl_DestroyPlayer(m_p);
      ZMCtrl_CloseSource(m_f);
      ZMCtrl_Destroy(m_f);
      ZMCtrl_CloseCard();
    });
    m_f = nullptr;
    m_p = nullptr;
    Expect(!WatcherAlive(), "the card watcher outlived the facade and the card");
  }

  std::mt19937_64 m_rng;
  Watchdog& m_dog;
  const std::string m_card, m_folder, m_single, m_out;
  TestHost m_host;
  ScopedHost m_scope{&m_host};
  MessageRecorder m_sink;
  OffscreenSurface m_view0{320, 240}, m_view1{320, 240};
  NullSoundDevice m_sound;
  ZMCtrl* m_f = nullptr;
  MediaPlayCtrl* m_p = nullptr;
  // Request tables stay alive to the end: a job reads its table until it
  // has ended.
  std::deque<std::vector<JobRequest>> m_tables;
  Source m_src = kNone;
  int m_listSize = 0;
  bool m_cardPresent = true;
  bool m_deleted = false;
  bool m_devicePath = false;
  int m_lostSeen = 0, m_jobEndsSeen = 0;
  int m_opNo = 0;
  int m_cardOpens = 0, m_jobStarts = 0;
  bool m_failed = false;
};

}  // namespace

TEST(FacadeSequence, RandomCallsAtAnyMomentOfPlay) {
  const int ops = static_cast<int>(EnvNumber("ZM_FACADE_SEQ_OPS", kDefaultOps));
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("ZM_FACADE_SEQ_SEED", std::random_device{}()));
  std::printf("[ seed     ] ZM_FACADE_SEQ_SEED=%llu ZM_FACADE_SEQ_OPS=%d\n", static_cast<unsigned long long>(seed), ops);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  TempDir dir;
  Watchdog dog(seed, ops, static_cast<int>(EnvNumber("ZM_FACADE_SEQ_GUARD_MS", kGuardMs)));
  FacadeDriver driver(dir, seed, dog);
  driver.SetUp();
  if (::testing::Test::HasFatalFailure()) return;
  const auto t0 = std::chrono::steady_clock::now();
  driver.Run(ops);
  const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ ran      ] %d operations in %.1f s: %d card opens, %d jobs started (%d done), %d positions posted; "
              "slowest: %s\n",
              ops, secs, driver.CardOpens(), driver.JobStarts(), driver.JobsDone(), driver.Presented(),
              dog.Slowest().c_str());
  if (driver.Failed()) return;
  // A run long enough to mean something has really played and run jobs.
  if (ops >= 200) {
    EXPECT_GT(driver.CardOpens(), 0);
    EXPECT_GT(driver.JobStarts(), 0);
    EXPECT_GT(driver.Presented(), 0);
  }
}
