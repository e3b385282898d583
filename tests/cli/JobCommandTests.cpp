// zmcard delete / unlock / repair on a demo card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
  EXPECT_TRUE(Has(unlock.out, "\"8025\":1")) << unlock.out;
  const std::string after = RunZmcard("list " + m_card).out;
  EXPECT_FALSE(Has(after, "-Locked")) << after;

  const CmdResult del = RunZmcard("delete " + m_card + " --group 1 --yes --json", false);
  EXPECT_EQ(del.status, 0);
  EXPECT_TRUE(Has(del.out, "\"8026\":")) << del.out;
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
      {"delete " + m_card + " --group 1 < /dev/null", 2, "--yes"},
      {"delete " + m_card + " --group 99 --yes", 1, "rows"},
      {"unlock " + m_card + " --recordings 5-2 --yes", 1, "A-B"},
      {"repair " + m_card + " --yes", 1, "--group"},
      {"delete " + (m_dir / "missing.img") + " --group 1 --yes", 1, "missing.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunZmcard(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  // Nothing was deleted by the refused commands.
  EXPECT_TRUE(Has(RunZmcard("list " + m_card).out, "2024/05/14 08:12:03"));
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
  EXPECT_TRUE(Has(none.out, "nothing to do")) << none.out;

  const CmdResult r = RunZmcard("repair " + m_card + " --recordings 0-10 --yes --json", false);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\"repaired\":[\"PICT0002\",\"PICT0009\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"8033\":1")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"8026\":3")) << r.out;  // the start and each recording
  // PICT0002 has its 750 frames again.
  const std::string list = RunZmcard("list " + m_card).out;
  EXPECT_TRUE(Has(list, "PICT0002                                 2024-05-14 08:12:33     750")) << list;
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
  EXPECT_TRUE(Has(no, "nothing done")) << no;
  EXPECT_TRUE(Has(RunZmcard("list " + m_card).out, "002 -Locked"));
  const std::string yes = onTerminal("y");
  EXPECT_TRUE(Has(yes, "[y/N]")) << yes;
  EXPECT_FALSE(Has(RunZmcard("list " + m_card).out, "-Locked"));
}
