// The zmcard tool as a user runs it: output, JSON and exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <string>

#include "CardImageBuilder.h"
#include "CliRunner.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Every test gets its own temporary directory, so card images of one test cannot meet those of
// another.
class ZmcardTest : public ::testing::Test {
 protected:
  // Tests that need several cards at once must pass different names, or the later image takes the
  // path of the earlier one. The builder is taken by value, so a chained temporary can be passed.
  // A failed write is an EXPECT, since ASSERT cannot be used in a function that returns a value.
  std::string Card(CardImageBuilder b, const std::string& name = "card.img") {
    const std::string path = m_dir / name;
    EXPECT_TRUE(b.Write(path));
    return path;
  }
  TempDir m_dir;
};

}  // namespace

TEST_F(ZmcardTest, InfoJsonOfACameraCard) {
  // 8 GiB in sectors of 512 bytes is the 16777216 expected as diskSectors.
  CardImageBuilder b(8 * kGiB);
  // Three entries get flags but only two count as locked below: a flag byte that is not zero does
  // not by itself make a lock.
  b.Lock(0, 0x02).Lock(3, 0x08).Lock(4, 0x04);
  const std::string card = Card(b);
  const CmdResult r = RunZmcard("info " + card + " --json", false);
  EXPECT_EQ(r.status, 0);
  for (const char* field :
       {"\"resultCode\":0", "\"message\":\"card opened\"", "\"physicalDrive\":0", "\"partition\":0",
        "\"diskSectors\":16777216", "\"pcKind\":\"1\"", "\"cameraKind\":\"3\"", "\"pcLabel\":\"ZMFSFATDISK\"",
        "\"catalogAddress\":135266304", "\"entries\":62", "\"locked\":2"})
    EXPECT_TRUE(Has(r.out, field)) << field << " in " << r.out;
  const CmdResult text = RunZmcard("info " + card, false);
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(Has(text.out, "Catalog entries:   62 (2 locked)")) << text.out;
  // None of the entries holds a recording header: nothing to play.
  EXPECT_TRUE(Has(text.out, "Recordings:        0\n")) << text.out;
}

TEST_F(ZmcardTest, CatalogJsonListsEveryRecording) {
  CardImageBuilder b(3 * kGiB);
  // Slots count from 0 and names from 1, so slot 1 is PICT0002. Its flags 0x0A appear as the
  // decimal 10 in the JSON, and the third argument as lockByte0.
  b.Recordings(3).Lock(1, 0x0A, 7);
  const std::string card = Card(b);
  const CmdResult r = RunZmcard("catalog " + card + " --json", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "{\"catalogSlot\":1,\"name\":\"PICT0002\",\"ext\":\"AVI\",\"attribute\":32,"
                         "\"firstCluster\":4099,\"areaStart\":" +
                         std::to_string(b.AreaStart(4099)) +
                         ",\"sizeBytes\":134217728,\"lockFlags\":10,\"locked\":true,\"lockByte0\":7}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"name\":\"PICT0003\""));
  // The list ends with the third recording; the card's remaining slots must not show up as files.
  EXPECT_FALSE(Has(r.out, "PICT0004"));
}

TEST_F(ZmcardTest, BadCardsFailWithTheSystemMessage) {
  struct Case { std::string what; std::string card; std::string message; int result; };
  const std::string empty = m_dir / "empty.img";
  // Opening for writing and closing at once leaves a file of zero bytes.
  fclose(fopen(empty.c_str(), "w"));
  // All images are written while this table is built, before the first command runs, hence the
  // separate file names. Paths that cannot be opened as a card give -1. An empty file ends like a
  // card without the tag, with -7, and a wrong label has its own code, -5.
  const Case cases[] = {
      {"missing", m_dir / "missing.img", "No such file or directory", -1},
      {"directory", m_dir.path(), "is a directory", -1},
      {"empty", empty, "not a camera card: no camera format tag", -7},
      {"no tag", Card(CardImageBuilder(3 * kGiB).FormatTag(0, 0), "notag.img"), "not a camera card: no camera format tag", -7},
      {"label", Card(CardImageBuilder(3 * kGiB).PcLabel("NO NAME"), "label.img"), "not a camera card: the PC partition's volume label", -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CmdResult r = RunZmcard("info " + c.card, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    // The exit status is 1 for each of these cards; the JSON resultCode is what tells the causes
    // apart.
    const CmdResult j = RunZmcard("info " + c.card + " --json", false);
    EXPECT_EQ(j.status, 1);
    EXPECT_TRUE(Has(j.out, "\"resultCode\":" + std::to_string(c.result))) << j.out;
    EXPECT_EQ(RunZmcard("catalog " + c.card, false).status, 1);
  }
}

TEST_F(ZmcardTest, HelpDescribesEveryCommandAndOption) {
  const CmdResult top = RunZmcard("--help", false);
  EXPECT_EQ(top.status, 0);
  for (const char* s : {"info", "catalog", "--card", "ZM_CARD_IMAGES"}) EXPECT_TRUE(Has(top.out, s)) << s;
  for (const char* cmd : {"info", "catalog"}) {
    const CmdResult r = RunZmcard(std::string(cmd) + " --help", false);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "--json"));
    EXPECT_TRUE(Has(r.out, "Usage: zmcard " + std::string(cmd) + " CARD"));
  }
  // The conventions of the command line: exit status and what is said.
  const std::string card = Card(CardImageBuilder(3 * kGiB));
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // Status 2 means the command line itself was wrong, 1 that a valid command failed. So "info --
  // --json" gives 1: the command is accepted and then finds no card at the path "--json".
  const Case cases[] = {
      {"", 2, "Usage: zmcard"},
      {"frobnicate", 2, "unknown command 'frobnicate'"},
      {"info", 2, "info needs CARD"},
      {"info a b", 2, "unexpected argument 'b' for 'info'"},
      {"info x --bogus", 2, "unknown option --bogus for 'info'"},
      {"info x -q", 2, "unknown option -q"},
      {"--card", 2, "needs a value"},
      {"info " + card + " --json --json", 2, "given twice"},
      // Help anywhere on the line, and as a command; the version.
      {"delete x --group 1 -h", 0, "Usage: zmcard delete CARD"},
      {"help delete", 0, "--include-locked"},
      {"help", 0, "Exit status: 0 done; 1 failed or declined; 2 a usage error; 130 interrupted."},
      {"--version", 0, "zmcard "},
      // "--" ends the options: what follows is a path.
      {"info -- --json", 1, "--json"},
      {"info " + card + " --", 0, "Card opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunZmcard(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  // Help fits a terminal of 80 columns.
  for (const char* cmd : {"", "help delete", "help evidence", "help snapshot"}) {
    const std::string text = RunZmcard(std::string(cmd) + " --help", false).out;
    // start is the first character of the current line and nl its newline, so nl - start is the
    // length without the newline. Exactly 80 is still allowed.
    size_t start = 0, longest = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start))
      longest = std::max(longest, nl - start);
    EXPECT_LE(longest, 80u) << cmd;
  }
}

TEST_F(ZmcardTest, ExtraCardsTakeTheFirstDriveNumbers) {
  const std::string first = Card(CardImageBuilder(3 * kGiB), "first.img");
  const std::string second = Card(CardImageBuilder(3 * kGiB), "second.img");
  // The card given with --card takes drive 0, so the one named by the command becomes drive 1
  // instead of the 0 it has when alone.
  const CmdResult r = RunZmcard("--card " + first + " info " + second + " --json", false);
  EXPECT_TRUE(Has(r.out, "\"physicalDrive\":1")) << r.out;
  // The same through the environment; a path there that is no card is skipped.
  const std::string cmd = "ZM_CARD_IMAGES=" + first + ":" + m_dir.path() + "/none.img " + ZMCARD_PATH + " info " + second + " --json";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[2048] = {};
  // One byte of the zeroed buffer stays unread, so buf is still a terminated string when a failure
  // prints it.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_TRUE(Has(std::string(buf, n), "\"physicalDrive\":1")) << buf;
}
