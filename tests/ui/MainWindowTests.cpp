// The main window on a real demo card: opening, playing, the playback
// buttons through real clicks, the engine's messages, a pulled card, bad
// sources and the settings file at exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImageSnapshot.h"
#include "BitmapSlider.h"
#include "CameraRecords.h"
#include "CliRunner.h"
#include "ControlIds.h"
#include "DisplayView.h"
#include "MainWindow.h"
#include "MediaPlayCtrl.h"
#include "PlayerMessages.h"
#include "SkinButton.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "TextProgressBar.h"
#include "UiMessage.h"
#include "UiTestSupport.h"
#include "UiText.h"
#include "ZMCtrl.h"
#include "ZMFunctions.h"
#include "CAudioCtx.h"

using namespace zm;
using namespace zm::test;

TEST_F(MainWindowTest, StartsWithoutASourceWhenNoCardIsGiven) {
  MainWindow& w = Open({});
  w.OpenStartSource();
  ExpectNoSource();
  EXPECT_TRUE(w.Paused());
  EXPECT_EQ(w.SourceMode(), 'C');
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
}

TEST_F(MainWindowTest, DemoCardOpensPlaysTheFirstRecordingAndMovesTheSlider) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive()) << (m_messages.empty() ? "" : m_messages[0].text.toStdString());
  EXPECT_EQ(w.SourceMode(), 'C');
  EXPECT_EQ(w.SourceText(), "Working");
  EXPECT_EQ(w.SpeedIndex(), 4);
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.Player()->FileIndex(), 0);
  for (int id : {ctl::kOpen, ctl::kPlay, ctl::kStop, ctl::kSlow, ctl::kFast, ctl::kSnapshot})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(107));
  // The first recording is HD: no channel choice.
  EXPECT_FALSE(Enabled(ctl::kCh1));
  EXPECT_TRUE(w.Button(ctl::kDualCh)->Checked());

  // 8038/8039 set the range, 8037 moves the thumb as the recording plays.
  BitmapSlider* slider = w.PositionSlider();
  ASSERT_TRUE(WaitUntil([&] { return slider->Max() > 0 && slider->GetPos() > 0; }, 5000))
      << slider->Max() << " " << slider->GetPos();
  EXPECT_EQ(slider->Max(), 900);
  const int before = slider->GetPos();
  ASSERT_TRUE(WaitUntil([&] { return slider->GetPos() > before + 5; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return w.View()->Painted() > 0; }, 3000));
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(MainWindowTest, PlayPauseStopAndSpeedFollowTheirRulesThroughClicks) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());

  // Speed steps while playing, clamped at 8; Snapshot only at normal speed.
  for (int i = 0; i < 6; ++i) Click(ctl::kFast);
  EXPECT_EQ(w.SpeedIndex(), 8);
  EXPECT_FALSE(Enabled(ctl::kSnapshot));
  EXPECT_EQ(w.Player()->Speed(), 8);
  Click(ctl::kSlow);
  EXPECT_EQ(w.SpeedIndex(), 7);

  // Pause: back to normal speed, Play picture and tooltip, speed buttons idle.
  Click(ctl::kPlay);
  EXPECT_TRUE(w.Paused());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.SpeedIndex(), 4);
  EXPECT_TRUE(Enabled(ctl::kSnapshot));
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
  Click(ctl::kFast);
  Click(ctl::kSlow);
  Click(ctl::kSlow);
  EXPECT_EQ(w.SpeedIndex(), 4);

  // Play again: Pause look.
  Click(ctl::kPlay);
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(107));
  for (int i = 0; i < 9; ++i) Click(ctl::kSlow);
  EXPECT_EQ(w.SpeedIndex(), 0);

  // Stop: normal speed, paused, the source stays open and plays again.
  Click(ctl::kStop);
  EXPECT_TRUE(w.Paused());
  EXPECT_EQ(w.SpeedIndex(), 4);
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_TRUE(w.SourceActive());
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
  Click(ctl::kPlay);
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));

  // End of data: paused, normal speed.
  Click(ctl::kFast);
  Notify(w, UM_PLAY_ENDED);
  EXPECT_TRUE(w.Paused());
  EXPECT_EQ(w.SpeedIndex(), 4);
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(MainWindowTest, DraggingThePositionPausesAndReleasingRestoresTheStateBefore) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  BitmapSlider* slider = w.PositionSlider();
  ASSERT_TRUE(WaitUntil([&] { return slider->Max() > 0; }, 5000));

  // From playing: the drag pauses, position news leave the thumb alone, the
  // release seeks and plays on.
  auto moving = [&] {
    emit slider->moving(ctl::kPosition);
    Settle(w);
  };
  auto moved = [&] {
    emit slider->moved(ctl::kPosition);
    Settle(w);
  };
  slider->SetPos(300);
  moving();
  EXPECT_TRUE(w.Dragging());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  Notify(w, UM_POSITION, 12);
  EXPECT_EQ(slider->GetPos(), 300);
  moved();
  EXPECT_FALSE(w.Dragging());
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(107));

  // From paused: a drag, and a click with no drag before it, stay paused.
  Click(ctl::kPlay);
  ASSERT_TRUE(w.Paused());
  slider->SetPos(500);
  moving();
  moving();
  moved();
  EXPECT_TRUE(w.Paused());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  moved();
  EXPECT_TRUE(w.Paused());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
  // Not dragging: position news move the thumb.
  Notify(w, UM_POSITION, 42);
  EXPECT_EQ(slider->GetPos(), 42);

  // A real drag with the mouse, from paused: the thumb goes where the mouse
  // left it and playback stays paused.
  const int y = slider->height() / 2;
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, y));
  QTest::mouseMove(slider, QPoint(slider->width() / 2, y));
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, y));
  Settle(w);
  EXPECT_FALSE(w.Dragging());
  EXPECT_TRUE(w.Paused());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_GT(slider->GetPos(), slider->Max() / 4);
}

TEST_F(MainWindowTest, ChannelButtonsFollowTheRecordingAndMoveThePressedLook) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  // Recording 7 of the demo is a two-camera recording.
  int twoChannel = -1;
  const auto& files = w.Player()->Files();
  for (size_t i = 0; i < files.size(); ++i)
    if (std::string(ResolutionName(files[i].Resolution())) == "2CH" && files[i].Frames() > 0) twoChannel = int(i);
  ASSERT_GE(twoChannel, 0);
  // A click on its grid cell.
  w.OnGridClick(twoChannel + 1, 1);
  Settle(w);
  EXPECT_EQ(w.Player()->FileIndex(), twoChannel);
  for (int id : {ctl::kCh1, ctl::kCh2, ctl::kDualCh}) EXPECT_TRUE(Enabled(id)) << id;
  Click(ctl::kCh1);
  EXPECT_EQ(w.Channel(), 1);
  EXPECT_TRUE(w.Button(ctl::kCh1)->Checked());
  EXPECT_FALSE(w.Button(ctl::kDualCh)->Checked());
  Click(ctl::kCh2);
  EXPECT_EQ(w.Channel(), 2);
  EXPECT_FALSE(w.Button(ctl::kCh1)->Checked());
  EXPECT_TRUE(w.Button(ctl::kCh2)->Checked());

  // Back on a one-camera recording (the first list row): disabled, both
  // channels, Dual CH pressed.
  w.OnListClick(0);
  Settle(w);
  EXPECT_EQ(w.Player()->FileIndex(), 0);
  EXPECT_FALSE(Enabled(ctl::kCh1));
  EXPECT_EQ(w.Channel(), 0);
  EXPECT_TRUE(w.Button(ctl::kDualCh)->Checked());
  EXPECT_FALSE(w.Button(ctl::kCh2)->Checked());
}

TEST_F(MainWindowTest, UnitButtonsToggleOnlyOnAChange) {
  MainWindow& w = Open({});
  w.ShowInfoPanel(true);
  EXPECT_TRUE(w.Button(ctl::kMph)->isVisible());
  EXPECT_FALSE(w.Button(ctl::kKmh)->isVisible());
  w.OnCommand(ctl::kMph);
  EXPECT_TRUE(w.Mph());
  EXPECT_FALSE(w.Button(ctl::kMph)->isVisible());
  EXPECT_TRUE(w.Button(ctl::kKmh)->isVisible());
  w.OnCommand(ctl::kMph);  // no change
  EXPECT_TRUE(w.Mph());
  w.OnCommand(ctl::kKmh);
  EXPECT_FALSE(w.Mph());
  EXPECT_TRUE(w.Button(ctl::kMph)->isVisible());
  w.ShowInfoPanel(false);
  EXPECT_FALSE(w.Button(ctl::kMph)->isVisible());
  EXPECT_FALSE(w.Button(ctl::kKmh)->isVisible());
}

TEST_F(MainWindowTest, HandedOverBlocksAreKeptAsCopiesAndFreed) {
  MainWindow& w = Open({});
  // Taken over where they are posted: under ASan a leak or a mismatched
  // delete fails.
  Notify(w, UM_GPS_SAMPLE, reinterpret_cast<uintptr_t>(new _GpsValEntry()));
  auto* header = new uint8_t[7]{12, 0, 0, 0, 5, 6, 7};
  Notify(w, UM_GSENSOR_HEADER, reinterpret_cast<uintptr_t>(header));
  EXPECT_EQ(w.GSensorHeader()[4], 5);
  EXPECT_EQ(w.GSensorHeader()[6], 7);
  auto* block = new uint8_t[12];
  for (int i = 0; i < 12; ++i) block[i] = static_cast<uint8_t>(i * 3);
  Notify(w, UM_GSENSOR_DATA, reinterpret_cast<uintptr_t>(block));
  ASSERT_EQ(w.GSensorData().size(), 12u);
  EXPECT_EQ(w.GSensorData()[11], 33);
  // Notices still queued when the window shuts down, and posts after it,
  // are freed too.
  NoticeQueue* queue = w.Controller()->Notices();
  queue->Post(UM_GPS_SAMPLE, 0, reinterpret_cast<uintptr_t>(new _GpsValEntry()));
  queue->Post(UM_GSENSOR_DATA, 0, reinterpret_cast<uintptr_t>(new uint8_t[12]));  // as long as the header says
  w.Shutdown();
  queue->Post(UM_GPS_TRACK, 0, reinterpret_cast<uintptr_t>(new std::vector<_GpsValEntry>(3)));
}

TEST_F(MainWindowTest, JobEndingsSayWhatHappenedAndLeaveTheWindowUsable) {
  MainWindow& w = Open({});
  struct Case {
    JobEnd end;
    bool repaired;
    QString reason, incomplete;
    QString expect;  // empty: nothing is said
  } cases[] = {
      {JobEnd::Done, false, {}, {}, {}},
      {JobEnd::Done, true, {}, {}, UiText(336)},
      {JobEnd::Cancelled, false, {}, {}, {}},
      {JobEnd::DiskFull, false, {}, "/out/G001.avi", UiText(353) + "\n/out/G001.avi is incomplete."},
      {JobEnd::Failed, false, "The card was removed.", {}, "The card was removed."},
      {JobEnd::Failed, false, {}, {}, {}},
      {JobEnd::NotStarted, false, UiText(328), {}, UiText(328)},
  };
  for (const Case& c : cases) {
    m_messages.clear();
    w.ProgressBar()->show();
    JobOutcome o;
    o.end = c.end;
    o.repaired = c.repaired;
    o.reason = c.reason;
    o.incompleteFile = c.incomplete;
    emit w.Controller()->jobFinished(o);
    const std::string what = c.expect.toStdString();
    if (c.expect.isEmpty()) {
      EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
    } else {
      ASSERT_EQ(m_messages.size(), 1u) << what;
      EXPECT_EQ(m_messages[0].text, c.expect) << what;
    }
    // Whatever the end, the window is usable again; without a source
    // (a card pulled during the job) playback stays off.
    for (int id : {ctl::kOpen, ctl::kSetting, ctl::kList, ctl::kGrid}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(ctl::kPlay));
    EXPECT_FALSE(w.ProgressBar()->isVisible());
  }
  // Progress as the controller reports it.
  w.ProgressBar()->show();
  emit w.Controller()->jobProgress(0.8);
  EXPECT_EQ(w.ProgressBar()->Pos(), 80);
}

TEST_F(MainWindowTest, BadSourcesSayWhyAndLeaveTheWindowWithoutASource) {
  TempDir dir;
  const std::string text = dir / "notes.avi";
  std::ofstream(text) << "not a recording at all\n";
  const std::string empty = dir / "empty";
  ::mkdir(empty.c_str(), 0755);
  std::ofstream(empty + "/readme.txt") << "no recordings here\n";
  const std::string image = dir / "blank.img";
  ASSERT_TRUE(MakeSparseFile(image, 3ll << 30));
  std::ofstream(image, std::ios::in | std::ios::out | std::ios::binary) << "just some bytes";

  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  struct Case {
    const char* what;
    std::function<void()> open;
    QString expect;
  } cases[] = {
      {"not an AVI", [&] { return w.OpenFile(text); }, "is not an AVI recording"},
      {"missing file", [&] { return w.OpenFile(dir / "missing.avi"); }, UiText(355)},
      {"empty folder", [&] { return w.OpenFolder(empty); }, "holds no recordings"},
      {"missing folder", [&] { return w.OpenFolder(dir / "nowhere"); }, "cannot be found"},
      {"not a camera card", [&] { return w.OpenCard(image); }, QString()},
  };
  const std::string imageBefore = ImageDigest(image);
  for (const Case& c : cases) {
    m_messages.clear();
    c.open();
    Settle(w);
    EXPECT_FALSE(w.SourceActive()) << c.what;
    ASSERT_EQ(m_messages.size(), 1u) << c.what;
    if (!c.expect.isEmpty()) {
      EXPECT_TRUE(m_messages[0].text.contains(c.expect)) << c.what << ": " << m_messages[0].text.toStdString();
    }
    EXPECT_EQ(m_messages[0].caption, UiText(147)) << c.what;
    ExpectNoSource();
  }
  // Nothing was written to the card image that was refused.
  EXPECT_EQ(ImageDigest(image), imageBefore);
  // Of the card texts, a blank image is not formatted for the camera.
  const QString cardText = m_messages.back().text;
  EXPECT_TRUE(cardText == UiText(301) || cardText == UiText(302)) << cardText.toStdString();
}

TEST_F(MainWindowTest, PulledCardReturnsToNoSourceAndSaysSo) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to attach a card image to a loop device";
  ASSERT_FALSE(DemoCard().empty());
  TempDir dir;
  const std::string image = dir / "pulled.img";
  ASSERT_EQ(RunShell("cp --sparse=always " + DemoCard() + " " + image).status, 0);
  const std::string loop = ShellLine("losetup -f --show " + image + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  {
    MainWindow::Options options;
    options.card = QString::fromStdString(loop);
    MainWindow& w = Open(options);
    w.OpenStartSource();
    Settle(w);
    ASSERT_TRUE(w.SourceActive()) << (m_messages.empty() ? "" : m_messages[0].text.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return w.PositionSlider()->GetPos() > 0; }, 5000));

    // Pull the card: the backing file shrinks to nothing and the device follows.
    ASSERT_EQ(truncate(image.c_str(), 0), 0);
    ShellLine("losetup -c " + loop);
    EXPECT_TRUE(WaitUntil([&] { return !w.SourceActive(); }, 3000));
    ExpectNoSource();
    EXPECT_EQ(w.PositionSlider()->Max(), 0);
    EXPECT_TRUE(w.StatusText().contains("removed")) << w.StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !m_messages.empty(); }, 1000));
    EXPECT_TRUE(m_messages.back().text.contains("removed"));
    // The window goes on: Play does nothing, a second notice does nothing.
    w.OnCommand(ctl::kPlay);
    Notify(w, UM_SOURCE_LOST);
    ExpectNoSource();
    m_window.reset();
  }
  ShellLine("losetup -d " + loop);
}

TEST_F(MainWindowTest, KeysEnterIsIgnoredEscapeLeavesFullScreenThenCloses) {
  MainWindow& w = Open({});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::keyClick(&w, Qt::Key_Return);
  QTest::keyClick(&w, Qt::Key_Enter);
  EXPECT_TRUE(w.isVisible());
  QTest::keyClick(&w, Qt::Key_F11);
  EXPECT_TRUE(w.View()->IsFullScreen());
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.View()->IsFullScreen());
  EXPECT_TRUE(w.isVisible());
  // F1: the About box names the program and its version.
  QTest::keyClick(&w, Qt::Key_F1);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text, QStringLiteral("zmplay " ZMPLAY_VERSION));
  EXPECT_EQ(m_messages[0].caption, UiText(135));
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, SettingsAreReadAtStartAndWrittenAtExit) {
  const QString ini = m_config.path() + "/zmplay/Default_Folder.ini";
  {
    MainWindow& w = Open({});
    EXPECT_TRUE(w.StartedCleanly());
    EXPECT_TRUE(QFile::exists(ini));
    m_window.reset();
  }
  QSettings s(ini, QSettings::IniFormat);
  EXPECT_EQ(s.value("GoogleMap/Enable").toString(), "0");
  EXPECT_EQ(s.value("GoogleMap/Select").toString(), "0");
  // A new user's window opens the G-sensor graph; still open at exit.
  EXPECT_EQ(s.value("GSensor/Enable").toString(), "1");
  EXPECT_TRUE(m_messages.empty());
}

// Closing the window is handled as an event: a settings write that fails
// then is told in a box that does not hold the close (no hook: the real box).
TEST_F(MainWindowTest, AFailedWriteAtExitIsToldWithoutHoldingTheClose) {
  MainWindow& w = Open({});
  ASSERT_TRUE(w.StartedCleanly());
  // The config folder's zmplay becomes a file: the write at exit fails.
  ASSERT_TRUE(QDir(m_config.path() + "/zmplay").removeRecursively());
  std::ofstream((m_config.path() + "/zmplay").toStdString()) << "in the way\n";
  SetMessageHook({});
  auto openBox = []() -> QMessageBox* {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
    return nullptr;
  };
  // A box with a loop of its own would hold close() until this closes it.
  bool guardFired = false;
  QObject context;
  QTimer::singleShot(20000, &context, [&] {
    guardFired = true;
    while (QMessageBox* box = openBox()) box->reject();
  });
  w.close();
  QMessageBox* box = openBox();
  ASSERT_NE(box, nullptr) << "close() returned only once its box had gone";
  EXPECT_FALSE(guardFired);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(box->text(), UiText(310));
  EXPECT_EQ(box->windowTitle(), UiText(147));
  box->accept();
  // Shut down once: nothing more is told.
  w.Shutdown();
  EXPECT_EQ(openBox(), nullptr);
}

TEST_F(MainWindowTest, AFailedStartWriteSaysSoAndTheWindowDoesNotStart) {
  // The config folder's zmplay is a file: the settings cannot be written.
  std::ofstream((m_config.path() + "/zmplay").toStdString()) << "in the way\n";
  MainWindow& w = Open({});
  EXPECT_FALSE(w.StartedCleanly());
  ASSERT_FALSE(m_messages.empty());
  EXPECT_EQ(m_messages[0].text, UiText(310));
  m_messages.clear();
  m_window.reset();
  EXPECT_TRUE(m_messages.empty());  // nothing more is written at exit
}

TEST_F(MainWindowTest, AutomaticOpeningSkipsWhatIsNotACardAndOpensTheFirstCard) {
  ASSERT_FALSE(DemoCard().empty());
  TempDir dir;
  const std::string blank = dir / "blank.img";
  ASSERT_TRUE(MakeSparseFile(blank, 3ll << 30));
  TestHost host;
  SetHost(&host);
  std::string why;
  ASSERT_TRUE(host.RegisterCard(blank, &why)) << why;
  ASSERT_TRUE(host.RegisterCard(DemoCard(), &why)) << why;
  {
    MainWindow::Options options;
    m_window = std::make_unique<MainWindow>(options);
    m_window->OpenStartSource();
    Settle(*m_window);
    EXPECT_TRUE(m_window->SourceActive());
    EXPECT_EQ(m_window->Source().devicePath, DemoCard());
    EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
    m_window.reset();
  }
  SetHost(nullptr);
}

TEST_F(MainWindowTest, ACardWithoutReadPermissionSaysSo) {
  ASSERT_FALSE(DemoCard().empty());
  TestHost host;
  host.counters().denyOpen = EACCES;
  SetHost(&host);
  {
    MainWindow& w = Open({});
    w.OpenCard(DemoCard());
    Settle(w);
    EXPECT_FALSE(w.SourceActive());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, UiText(357));
    ExpectNoSource();
    m_window.reset();
  }
  SetHost(nullptr);
}

namespace {

CmdResult Zmplay(const std::string& args) {
  return RunShell("env -u ZM_CARD_IMAGES QT_QPA_PLATFORM=offscreen " + std::string(ZMPLAY_PATH) + " " + args);
}

}  // namespace

TEST(MainWindowProgram, BadArgumentsAreOneLineOnStderrAndExitTwo) {
  for (const std::string args : {"--speed 9", "--speed x", "--view-size 6", "--quit-after-ms", "--bogus",
                                 "/no/such/file.avi", "--card", "a.avi b.avi"}) {
    const CmdResult r = Zmplay(args + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << args << ": " << r.out;
    EXPECT_EQ(r.out.rfind("zmplay: ", 0), 0u) << args << ": " << r.out;
  }
  const CmdResult help = Zmplay("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "usage: zmplay [--card PATH | FILE.avi | FOLDER]"));
  EXPECT_TRUE(Has(help.out, "--quit-after-ms"));
}

TEST(MainWindowProgram, PlaysTheDemoCardAndPrintsItsFigures) {
  ASSERT_FALSE(DemoCard().empty());
  QTemporaryDir config;
  const CmdResult run = RunShell("env -u ZM_CARD_IMAGES QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" +
                                 config.path().toStdString() + " " + ZMPLAY_PATH + " --card " + DemoCard() +
                                 " --quit-after-ms 1500 --stats 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "\"launchToFirstPictureMs\":")) << run.out;
  const auto at = run.out.find("\"presented\":");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_GT(std::atoi(run.out.c_str() + at + 12), 10) << run.out;
  EXPECT_TRUE(QFile::exists(config.path() + "/zmplay/Default_Folder.ini"));
}

// The real window on an X server: the first picture shows in the video view
// and the program ends cleanly when its time is up.
TEST(MainWindowProgram, RealWindowShowsTheRecordingAndQuitsCleanly) {
  if (RunShell("command -v xvfb-run >/dev/null && command -v import >/dev/null && command -v convert >/dev/null")
          .status != 0)
    GTEST_SKIP() << "needs xvfb-run and ImageMagick";
  ASSERT_FALSE(DemoCard().empty());
  TempDir dir;
  const std::string shot = dir / "window.png";
  const std::string script = dir / "run.sh";
  // Under LeakSanitizer: what the X, D-Bus and GL client libraries keep
  // until exit is theirs (suppressed by library, never by our own frames).
  // The software GL driver allocates once while the web engine's shared
  // context picks its configuration, and is unloaded before the leak check:
  // only the slow unwinder sees through its frames to the GLX library that
  // called it. The keyboard library of X hands strndup a string that is not
  // terminated within the length it gives, which strict string checks take
  // for an overflow: those checks stay off for this process.
  const std::string suppressions = dir / "lsan.supp";
  std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxcb\nleak:libGLX_mesa.so\n";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan && *asan ? std::string(asan) + ":" : "") + "strict_string_checks=0";
  std::ofstream(script) << "export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=" << dir.path() << " XDG_RUNTIME_DIR="
                        << dir.path() << " LSAN_OPTIONS=suppressions=" << suppressions
                        << ":fast_unwind_on_malloc=0 ASAN_OPTIONS='" << asanOptions << "'\n"
                        << ZMPLAY_PATH << " --card " << DemoCard() << " --quit-after-ms 6000 2>/dev/null &\n"
                        << "pid=$!\n"
                        // Until the view shows more than black (or 15 s).
                        << "for i in $(seq 30); do sleep 0.5\n"
                        << "  import -window root " << shot << " 2>/dev/null || continue\n"
                        << "  m=$(convert " << shot << " -crop 400x200+120+50 -format '%[fx:mean*100]' info:)\n"
                        << "  [ \"${m%.*}\" -ge 10 ] && break\n"
                        << "done\n"
                        << "wait $pid; echo \"exit=$?\"\n";
  ::chmod(script.c_str(), 0755);
  const CmdResult r = RunShell("env -u ZM_CARD_IMAGES xvfb-run -a -s '-screen 0 1280x800x24' " + script);
  EXPECT_TRUE(Has(r.out, "exit=0")) << r.out;
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << r.out;
  // The window (at the screen's corner) is not blank: the title band is the
  // skin's dark blue, not the empty screen's black.
  const QColor band = image.pixelColor(300, 10);
  EXPECT_GT(band.blue(), band.red() + 10) << band.name().toStdString();
  // The video area shows the recording: many pixels far from black.
  int lit = 0, total = 0;
  for (int y = 40; y < 276; y += 4)
    for (int x = 10; x < 646; x += 4) {
      const QColor c = image.pixelColor(x, y);
      ++total;
      if (c.red() + c.green() + c.blue() > 120) ++lit;
    }
  EXPECT_GT(lit, total / 5) << lit << " of " << total;
}

TEST_F(MainWindowTest, ARecordingFileAndAFolderOfRecordingsPlay) {
  ASSERT_FALSE(DemoCard().empty());
  TempDir dir;
  // The demo's two-camera recording, backed up into an AVI file.
  const CmdResult backup = RunZmcard("backup " + DemoCard() + " --recordings 7-7 --out " + dir.path());
  ASSERT_EQ(backup.status, 0) << backup.out;
  const std::string file = ShellLine("ls " + dir.path() + "/*.avi | head -1");
  ASSERT_FALSE(file.empty());

  MainWindow& w = Open({});
  w.OpenFile(file);
  Settle(w);
  ASSERT_TRUE(w.SourceActive()) << (m_messages.empty() ? "" : m_messages[0].text.toStdString());
  EXPECT_EQ(w.SourceMode(), 'F');
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.SourceText(), "Working");
  // A two-camera recording: the channel buttons serve it.
  EXPECT_TRUE(Enabled(ctl::kCh1));
  ASSERT_TRUE(WaitUntil([&] { return w.PositionSlider()->Max() == 600; }, 5000)) << w.PositionSlider()->Max();

  w.OpenFolder(dir.path());
  Settle(w);
  ASSERT_TRUE(w.SourceActive());
  EXPECT_EQ(w.SourceMode(), 'L');
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  EXPECT_EQ(w.Player()->FileIndex(), 0);
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(MainWindowTest, TheVolumeSliderSetsTheSoundOutputsLevel) {
  MainWindow& w = Open({});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_NE(w.Facade()->Audio(), nullptr);
  BitmapSlider* volume = w.VolumeSlider();
  EXPECT_EQ(volume->GetPos(), 10);
  // A click at the left end mutes; 9 is 2 dB down; the right end is full.
  const int y = volume->height() / 2;
  QTest::mouseClick(volume, Qt::LeftButton, Qt::NoModifier, QPoint(0, y));
  Settle(w);
  EXPECT_EQ(volume->GetPos(), 0);
  EXPECT_EQ(w.Facade()->Audio()->Volume(), -10000);
  volume->SetPos(9);
  emit volume->moved(ctl::kVolume);
  Settle(w);
  EXPECT_EQ(w.Facade()->Audio()->Volume(), -200);
  QTest::mouseClick(volume, Qt::LeftButton, Qt::NoModifier, QPoint(volume->width() - 1, y));
  Settle(w);
  EXPECT_EQ(volume->GetPos(), 10);
  EXPECT_EQ(w.Facade()->Audio()->Volume(), 0);
}
