// The Qt sound output: against a real (null) sound server the play cursor
// moves at the recording's rate; with no server at all the device says so
// once and the engine plays on without sound.
//
// Qt Multimedia settles on its sound server at first use, so each test
// here needs a process of its own (ctest runs every test alone); run
// together, the second one skips.
// Before any Qt header: it names a parameter "slots", a Qt keyword.
#include "CardImageBuilder.h"
#include "CameraRecordingWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

#include "HostStorage.h"
#include "MediaPlayCtrl.h"
#include "MessageRecorder.h"
#include "OffscreenSurface.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "QtSoundDevice.h"
#include "RecordingFixture.h"
#include "TestUtil.h"
#include "ZMCtrl.h"

using namespace zm;

namespace {

const char* g_soundSetup = nullptr;

// True when this test is the first in the process to set up the sound server.
bool ClaimSoundSetup(const char* test) {
  if (!g_soundSetup) g_soundSetup = test;
  return g_soundSetup == test;
}

// A private PulseAudio server with one null sink, kept awake by a silent
// stream (an idle null sink answers new streams slowly), stopped at the end.
class NullSinkServer {
 public:
  bool Start(std::string* why) {
    const QString pulse = QStandardPaths::findExecutable("pulseaudio");
    const QString pacat = QStandardPaths::findExecutable("pacat");
    if (pulse.isEmpty() || pacat.isEmpty()) {
      *why = "pulseaudio or pacat is not installed";
      return false;
    }
    const QString runtime = m_dir.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_server = "unix:" + m_dir.filePath("native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Everything of the server's own stays in the temporary folder.
    env.insert("HOME", m_dir.path());
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("PULSE_RUNTIME_PATH", runtime + "/pulse");
    env.remove("PULSE_SERVER");
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start(pulse, {"--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--log-target=stderr",
                           "--load=module-null-sink",
                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_dir.filePath("native")});
    if (!m_daemon.waitForStarted(5000)) {
      *why = "pulseaudio did not start";
      return false;
    }
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(m_dir.filePath("native"))) {
      if (m_daemon.state() != QProcess::Running || t.elapsed() > 10000) {
        *why = "pulseaudio did not come up: " + m_daemon.readAll().toStdString();
        return false;
      }
      QTest::qWait(50);
    }
    env.insert("PULSE_SERVER", m_server);
    m_keepAwake.setProcessEnvironment(env);
    m_keepAwake.start(pacat, {"--latency-msec=20", "--rate=8000", "--channels=1", "--format=s16le", "/dev/zero"});
    if (!m_keepAwake.waitForStarted(5000)) {
      *why = "pacat did not start";
      return false;
    }
    QTest::qWait(2500);
    // This process's Qt Multimedia talks to that server.
    qputenv("PULSE_SERVER", m_server.toLocal8Bit());
    return true;
  }
  // Ends the server (the output goes away under a playing stream).
  void StopServer() {
    m_keepAwake.kill();
    m_keepAwake.waitForFinished(3000);
    m_daemon.kill();
    m_daemon.waitForFinished(3000);
  }
  ~NullSinkServer() {
    for (QProcess* p : {&m_keepAwake, &m_daemon}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
    qunsetenv("PULSE_SERVER");
  }

 private:
  QTemporaryDir m_dir;
  QString m_server;
  QProcess m_daemon, m_keepAwake;
};

// One second of a tone, 16-bit mono at `rate`.
void WriteSecond(QtSoundDevice& dev, uint32_t offset, uint32_t block, int second) {
  SoundLock l;
  ASSERT_EQ(dev.Lock(offset, block, &l), SoundResult::Ok);
  ASSERT_EQ(l.bytes1 + l.bytes2, block);
  auto* s = reinterpret_cast<int16_t*>(l.part1);
  for (uint32_t i = 0; i < l.bytes1 / 2; ++i) s[i] = static_cast<int16_t>(3000 * std::sin((i + second) * 0.2));
  ASSERT_EQ(dev.Unlock(l), SoundResult::Ok);
}

}  // namespace

TEST(QtSoundOutput, TheCursorMovesAtTheRecordingsRateOnARealServer) {
  if (!ClaimSoundSetup("real")) GTEST_SKIP() << "the sound server of this process is already chosen; run alone";
  NullSinkServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << "no sound server for the test: " << why;

  QtSoundDevice dev;
  ASSERT_EQ(dev.Open(), SoundResult::Ok);
  ASSERT_EQ(dev.Open(), SoundResult::Ok) << "open twice is fine";
  const SoundFormat fmt{1, 8080, 16};
  const uint32_t block = fmt.BytesPerSecond(), size = block * 60;
  EXPECT_EQ(dev.CreateBuffer(fmt, block * 60 + 1), SoundResult::BadArgument) << "not whole samples";
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 12}, block), SoundResult::BadArgument);
  ASSERT_EQ(dev.CreateBuffer(fmt, size), SoundResult::Ok);
  ASSERT_TRUE(dev.HasBuffer());

  // The lock rules: inside the ring, one at a time, two pieces at the end.
  SoundLock l;
  EXPECT_EQ(dev.Lock(size, 2, &l), SoundResult::BadArgument);
  ASSERT_EQ(dev.Lock(size - 4, 10, &l), SoundResult::Ok);
  EXPECT_EQ(l.bytes1, 4u);
  EXPECT_EQ(l.bytes2, 6u);
  ASSERT_NE(l.part2, nullptr);
  EXPECT_EQ(l.part1[0], 0) << "a new ring is silent";
  SoundLock again;
  EXPECT_EQ(dev.Lock(0, 2, &again), SoundResult::BadArgument);
  l.part2[0] = 0x7F;
  ASSERT_EQ(dev.Unlock(l), SoundResult::Ok);
  ASSERT_EQ(dev.Lock(0, 2, &again), SoundResult::Ok);
  EXPECT_EQ(again.part1[0], 0x7F) << "the wrapped piece reached the ring's start";
  ASSERT_EQ(dev.Unlock(again), SoundResult::Ok);

  // As the engine does: a few seconds ahead, then play, one more each second.
  uint32_t cursor = 0;
  ASSERT_EQ(dev.SetPlayCursor(0), SoundResult::Ok);
  for (int s = 0; s < 3; ++s) WriteSecond(dev, s * block, block, s);
  ASSERT_EQ(dev.SetVolume(-600), SoundResult::Ok);
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  QTest::qWait(500);
  ASSERT_EQ(dev.GetPlayCursor(&cursor), SoundResult::Ok);
  const uint32_t c0 = cursor;
  QElapsedTimer t;
  t.start();
  for (int s = 3; s < 5; ++s) {
    WriteSecond(dev, s * block, block, s);
    QTest::qWait(1000);
  }
  ASSERT_EQ(dev.GetPlayCursor(&cursor), SoundResult::Ok);
  const double seconds = t.elapsed() / 1000.0;
  const double rate = ((cursor + size - c0) % size) / seconds / block;
  RecordProperty("cursorRate", QString::number(rate, 'f', 3).toStdString());
  EXPECT_GT(rate, 0.7) << "cursor " << c0 << " -> " << cursor << " in " << seconds << " s";
  EXPECT_LT(rate, 1.3) << "cursor " << c0 << " -> " << cursor << " in " << seconds << " s";
  EXPECT_EQ(cursor % 2, 0u) << "on a sample";
  EXPECT_GE(dev.PulledBytes(), uint64_t(cursor));

  // Stopped, the cursor stays where the sound stopped.
  ASSERT_EQ(dev.Stop(), SoundResult::Ok);
  uint32_t stopped = 0, later = 0;
  ASSERT_EQ(dev.GetPlayCursor(&stopped), SoundResult::Ok);
  QTest::qWait(300);
  ASSERT_EQ(dev.GetPlayCursor(&later), SoundResult::Ok);
  EXPECT_EQ(stopped, later);
  EXPECT_LT((stopped + size - cursor) % size, block / 2) << "near where it was playing";
  ASSERT_EQ(dev.SetPlayCursor(0), SoundResult::Ok);
  ASSERT_EQ(dev.GetPlayCursor(&later), SoundResult::Ok);
  EXPECT_EQ(later, 0u);

  // The server goes away while playing: the ring reports itself lost.
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  QTest::qWait(200);
  server.StopServer();
  SoundResult r = SoundResult::Ok;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        SoundLock probe;
        r = dev.Lock(0, 2, &probe);
        if (r == SoundResult::Ok) dev.Unlock(probe);
        return r != SoundResult::Ok;
      },
      5000));
  EXPECT_EQ(r, SoundResult::BufferLost);
  EXPECT_EQ(dev.GetPlayCursor(&cursor), SoundResult::BufferLost);
  EXPECT_NE(dev.Restore(), SoundResult::Ok) << "nothing to play through any more";

  dev.ReleaseBuffer();
  EXPECT_FALSE(dev.HasBuffer());
  EXPECT_EQ(dev.Play(), SoundResult::NoBuffer);
  dev.Close();
}

TEST(QtSoundOutput, WithoutASoundServerTheEnginePlaysOnSilently) {
  if (!ClaimSoundSetup("none")) GTEST_SKIP() << "the sound server of this process is already chosen; run alone";
  qputenv("PULSE_SERVER", "unix:/nonexistent/zmplay-test/native");
  test::TempDir dir;
  // A card with one three-second recording.
  const std::string card = dir / "card.img";
  CardImageBuilder b(3 * kGiB);
  b.Recordings(1);
  ASSERT_TRUE(b.Write(card));
  std::string err;
  ASSERT_TRUE(PlaceRecordingInArea(card, b.AreaStart(3), test::ToneRecording(3, 0, 64, 48), nullptr, nullptr, &err))
      << err;
  ASSERT_TRUE(Host().RegisterCard(card, nullptr));
  ASSERT_EQ(QDiskSystem::Instance().Init(card), 0);
  test::TraceCapture trace;
  QtSoundDevice dev;
  EXPECT_EQ(dev.Open(), SoundResult::NoDevice);
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{}, 16160), SoundResult::NoDevice);
  EXPECT_FALSE(dev.HasBuffer());

  MessageRecorder sink;
  OffscreenSurface surface(848, 480);
  {
    ZMCtrl facade;
    facade.SetNotifySink(&sink);
    facade.SetViewSurfaces(&surface, nullptr);
    facade.SetSoundDevice(&dev);
    MediaPlayCtrl* player = facade.CreatePlayer();
    ASSERT_NE(player, nullptr);
    player->SelectSource(MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(player->LoadFileList(""), 1);
    ASSERT_EQ(player->PlayIndex(0), 0);
    player->SetSpeed(4);  // normal speed
    facade.SetSpeedIndex(4);
    facade.SetPlayState(1);
    ASSERT_EQ(player->Play(), 0);
    // Positions arrive and move on, paced by the video clock.
    ASSERT_TRUE(sink.WaitFor(UM_POSITION, 30, 5000)) << sink.Count(UM_POSITION) << " positions";
    const uintptr_t first = sink.LastPosition();
    ASSERT_TRUE(sink.WaitFor(UM_POSITION, 45, 5000));
    EXPECT_GT(sink.LastPosition(), first) << "the picture must move on, not start over";
    EXPECT_FALSE(trace.Contains("Seek to 0")) << "no resynchronisation against a sound clock that is not there";
    if (player->IsPlaying()) player->Stop();
    facade.DestroyPlayer();
  }
  QDiskSystem::Instance().CloseCard();
  int told = 0;
  for (const auto& line : trace.Lines()) told += line.find("QtSoundDevice: no sound output") != std::string::npos;
  EXPECT_EQ(told, 1) << "one quiet line, however often the engine asks";
  qunsetenv("PULSE_SERVER");
}
