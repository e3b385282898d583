// zmcard delete / unlock / repair on a demo card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <chrono>
#include <csignal>
#include <thread>

#include "CardLock.h"
#include "CliRunner.h"
#include "SharedDemoCard.h"
#include "TestUtil.h"

using namespace zm::test;

namespace {

class JobCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(CopyOfSharedDemoCard(m_card, &why)) << why;
  }
  TempDir m_dir;
  std::string m_card = m_dir / "demo.img";
};

TEST_F(JobCommands, UnlockAndDeleteAGroup) {
  // Row 2 of the demo card is locked.
  ASSERT_TRUE(Has(RunZmcard("list " + m_card).out, "002 -Locked"));
  const CmdResult unlock = RunZmcard("unlock " + m_card + " --group 2 --yes --json", false);
  EXPECT_EQ(unlock.status, 0);
  EXPECT_TRUE(Has(unlock.out, "\"result\":\"ok\"")) << unlock.out;
  EXPECT_TRUE(Has(unlock.out, "{\"code\":8025,\"name\":\"UM_JOB_DONE\",\"count\":1}")) << unlock.out;
  const std::string after = RunZmcard("list " + m_card).out;
  EXPECT_FALSE(Has(after, "-Locked")) << after;

  const CmdResult del = RunZmcard("delete " + m_card + " --group 1 --yes --json", false);
  EXPECT_EQ(del.status, 0);
  EXPECT_TRUE(Has(del.out, "{\"code\":8026,\"name\":\"UM_JOB_PROGRESS\",\"count\":")) << del.out;
  const std::string gone = RunZmcard("list " + m_card).out;
  EXPECT_FALSE(Has(gone, "2024/05/14 08:12:03")) << gone;
  EXPECT_TRUE(Has(gone, "2024/05/15 17:46:20")) << gone;
}

TEST_F(JobCommands, RefusesBadInputAndUnconfirmedWork) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"delete " + m_card + " --group 1 < /dev/null", 1, "--yes"},
      {"delete " + m_card + " --group 99 --yes", 2, "row 1 to 5"},
      {"unlock " + m_card + " --recordings 5-2 --yes", 2, "runs backwards"},
      {"unlock " + m_card + " --recordings PICT0099 --yes", 2, "names no recording"},
      {"repair " + m_card + " --yes", 2, "--group"},
      {"delete " + (m_dir / "missing.img") + " --group 1 --yes", 1, "missing.img"},
      // The camera locked group 2 (PICT0005-PICT0007): named, and kept.
      {"delete " + m_card + " --group 2 --yes", 1, "PICT0005, PICT0006, PICT0007"},
      {"delete " + m_card + " --recordings pict0004-PICT0005 --yes", 1, "--include-locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunZmcard(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  // Nothing was deleted by the refused commands.
  const std::string list = RunZmcard("list " + m_card).out;
  EXPECT_TRUE(Has(list, "2024/05/14 08:12:03")) << list;
  EXPECT_TRUE(Has(list, "002 -Locked")) << list;
}

// Deleting group 1 twice once deleted the locked group, which had become
// group 1: a locked recording goes only when the user says so, and the
// output names what went.
TEST_F(JobCommands, LockedRecordingsGoOnlyWhenAskedFor) {
  const CmdResult first = RunZmcard("delete " + m_card + " --group 1 --yes --json", false);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(Has(first.out, "{\"order\":0,\"name\":\"PICT0001\",\"start\":\"2024-05-14T08:12:03\",\"locked\":false"))
      << first.out;
  const CmdResult again = RunZmcard("delete " + m_card + " --group 1 --yes");
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_TRUE(Has(again.out, "3 locked recording(s) (PICT0005, PICT0006, PICT0007)")) << again.out;
  EXPECT_TRUE(Has(RunZmcard("list " + m_card).out, "001 -Locked"));

  const CmdResult forced = RunZmcard("delete " + m_card + " --recordings PICT0005-pict0007 --include-locked --yes");
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_TRUE(Has(forced.out, "delete: 3 recording(s) of recordings PICT0005-pict0007: PICT0005 PICT0006 PICT0007"))
      << forced.out;
  const std::string list = RunZmcard("list " + m_card).out;
  EXPECT_FALSE(Has(list, "-Locked")) << list;
  EXPECT_FALSE(Has(list, "2024/05/15 17:46:20")) << list;
}

// Repair of a range builds one request per damaged recording in it and
// reports each; a range without one does nothing.
TEST_F(JobCommands, RepairRepairsEachDamagedRecordingOfARange) {
  // Damage a second recording: PICT0002 loses its frame count.
  const std::string catalog = RunZmcard("catalog " + m_card + " --json", false).out;
  const size_t at = catalog.find("\"areaStart\":", catalog.find("PICT0002"));
  ASSERT_NE(at, std::string::npos) << catalog;
  const long long area = std::stoll(catalog.substr(at + 12));
  const int fd = ::open(m_card.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const uint8_t zero[4] = {};
  ASSERT_EQ(::pwrite(fd, zero, 4, area + 48), 4);
  ::close(fd);

  const CmdResult none = RunZmcard("repair " + m_card + " --group 1 --yes --json", false);
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(Has(none.out, "\"recordings\":[]")) << none.out;

  const CmdResult r = RunZmcard("repair " + m_card + " --recordings 0-10 --yes --json", false);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\"repaired\":[\"PICT0002\",\"PICT0009\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"code\":8033,\"name\":\"UM_REPAIR_DONE\",\"count\":1}")) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"code\":8026,\"name\":\"UM_JOB_PROGRESS\",\"count\":3}")) << r.out;  // the start and each recording
  // PICT0002 has its 750 frames again.
  const std::string list = RunZmcard("list " + m_card).out;
  EXPECT_TRUE(Has(list, "PICT0002                                 2024-05-14 08:12:33     750")) << list;
}

// Another program playing the card keeps writers away, not readers; the
// writer is told who holds the card.
TEST_F(JobCommands, OneWriterPerCard) {
  const CmdResult started =
      RunShell(std::string(ZMCARD_PATH) + " play " + m_card + " --seconds 30 >/dev/null 2>&1 & echo $!");
  const pid_t player = static_cast<pid_t>(std::stol(started.out));
  auto holder = [&] {
    for (int i = 0; i < 200 && zm::CardLockHolder(m_card).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return zm::CardLockHolder(m_card);
  };
  const std::string who = holder();
  EXPECT_EQ(who, "zmcard play, process " + std::to_string(player));

  const CmdResult del = RunZmcard("delete " + m_card + " --group 1 --yes");
  EXPECT_EQ(del.status, 1) << del.out;
  EXPECT_TRUE(Has(del.out, "in use by zmcard play, process " + std::to_string(player))) << del.out;
  EXPECT_EQ(RunZmcard("list " + m_card).status, 0);

  ::kill(player, SIGTERM);
  for (int i = 0; i < 200 && !zm::CardLockHolder(m_card).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RunZmcard("delete " + m_card + " --group 1 --yes").status, 0);
}

// One rule for what the commands write: missing folders are made, a file
// in the way is refused, nothing is replaced without --force, and an
// extension is recognised in any case.
TEST_F(JobCommands, OutputsFollowOneRule) {
  const std::string out = m_dir / "new/deeper";
  const std::string blocker = m_dir / "file";
  ASSERT_EQ(ShellLine("touch " + blocker + " && echo ok"), "ok");
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"kml " + m_card + " --group 1 --out " + out, 0, out + "/G2024-05-14-08-12-03.kml"},
      {"kml " + m_card + " --group 1 --out " + out, 1, "G2024-05-14-08-12-03.kml exists (add --force"},
      {"kml " + m_card + " --group 1 --out " + out + " --force", 0, out + "/G2024-05-14-08-12-03.kml"},
      {"gpx " + m_card + " --group 1 --out " + blocker, 1, blocker + ": Not a directory"},
      {"backup " + m_card + " --group 3 --out " + out, 0, out + "/G2024-05-16-21-05-00-0.avi"},
      {"backup " + m_card + " --group 3 --out " + out, 1, "G2024-05-16-21-05-00-0.avi exists"},
      {"audio " + m_card + " --recording PICT0001 --out " + out + "/a.wav", 0, "a.wav: 30 s of sound"},
      {"audio " + m_card + " --recording PICT0001 --out " + out + "/a.wav", 1, "a.wav exists"},
      {"snapshot " + m_card + " --recording PICT0001 --frame 0 --out " + out + "/snap.JPG", 0, out + "/snap.JPG:"},
      {"snapshot " + m_card + " --recording PICT0001 --frame 0 --out " + out + "/snap.JPG", 1, "snap.JPG exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunZmcard(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  EXPECT_EQ(ShellLine("ls " + out + " | grep -ci '\\.jpg'"), "1");
}

// A backup that fills the output disk lists no file as made: it names the
// file it left incomplete.
TEST_F(JobCommands, ABackupThatFillsTheDiskListsNoFileAsMade) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string small = m_dir / "small";
  if (ShellLine("mkdir -p " + small + " && mount -t tmpfs -o size=2m tmpfs " + small + " && echo ok") != "ok")
    GTEST_SKIP() << "a tmpfs cannot be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { ShellLine("umount " + at); }
  } unmount{small};
  const std::string file = small + "/G2024-05-14-08-12-03-0.avi";
  const CmdResult plain = RunZmcard("backup " + m_card + " --group 1 --out " + small + " 2>/dev/null", false);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  // The file left behind is replaced only when asked for.
  const CmdResult said = RunZmcard("backup " + m_card + " --group 1 --out " + small + " --force");
  EXPECT_TRUE(Has(said.out, file + " is incomplete")) << said.out;
  EXPECT_TRUE(Has(said.out, "disk is full")) << said.out;
  const CmdResult json = RunZmcard("backup " + m_card + " --group 1 --out " + small + " --force --json", false);
  EXPECT_TRUE(Has(json.out, "\"files\":[],\"incompleteFile\":\"" + file + "\"")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"result\":\"disk full\"")) << json.out;
}

}  // namespace

// On a terminal the destructive commands ask; only "y" goes on.
TEST_F(JobCommands, AsksOnATerminal) {
  const std::string zmcard = ZMCARD_PATH;
  auto onTerminal = [&](const std::string& answer) {
    // script(1) gives the command a pseudo-terminal fed from our pipe.
    const std::string cmd = "printf '" + answer + "\\n' | script -qec '" + zmcard + " unlock " + m_card +
                            " --group 2' /dev/null 2>&1";
    return RunShell(cmd).out;
  };
  const std::string no = onTerminal("n");
  EXPECT_TRUE(Has(no, "[y/N]")) << no;
  // What the answer would touch is listed before the question.
  EXPECT_TRUE(Has(no, "PICT0006     2024-05-15 17:46:40  locked")) << no;
  EXPECT_TRUE(Has(no, "nothing done")) << no;
  EXPECT_TRUE(Has(RunZmcard("list " + m_card).out, "002 -Locked"));
  const std::string yes = onTerminal("y");
  EXPECT_TRUE(Has(yes, "[y/N]")) << yes;
  EXPECT_FALSE(Has(RunZmcard("list " + m_card).out, "-Locked"));
}
