// zmcard on cards that cannot be written or that go away: a write-protected
// card (a read-only loop device, as a card with its lock switch on looks to
// the host), a card pulled while it plays, and files that are no card.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "SharedDemoCard.h"
#include "ImageSnapshot.h"
#include "TestUtil.h"

using namespace zm::test;
using namespace std::chrono_literals;

namespace {

// zmcard with `args`, its standard input fed from `input` when given.
CmdResult RunWithInput(const std::string& args, const char* input = nullptr) {
  const std::string feed = input ? std::string("printf '") + input + "' | " : std::string();
  return RunShell(feed + "env -u ZM_CARD_IMAGES " + ZMCARD_PATH + " " + args + " 2>&1");
}

class ReadOnlyCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to attach a card image to a read-only loop device";
    // 3 GiB: the settings commands refuse cards of 2 GiB and less.
    std::string why;
    ASSERT_TRUE(CopyOfSharedDemoCard(m_image, &why, 3)) << why;
    m_loop = ShellLine("losetup -r -f --show " + m_image + " 2>/dev/null");
    if (m_loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  }
  void TearDown() override {
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop);
  }

  TempDir m_dir;
  std::string m_image = m_dir / "demo.img";
  std::string m_loop;
};

TEST_F(ReadOnlyCard, ReadingWorksAndEveryWriteSaysTheCardIsWriteProtected) {
  const ImageSnapshot before(m_image);
  ASSERT_TRUE(before.ok());

  // What only reads the card works as on any card.
  struct Command {
    std::string args;
    const char* input = nullptr;
  };
  const Command reading[] = {
      {"info " + m_loop},
      {"list " + m_loop},
      {"probe " + m_loop + " --recording PICT0001"},
      {"backup " + m_loop + " --group 1 --out " + m_dir.path()},
      {"kml " + m_loop + " --group 1 --out " + m_dir.path()},
      {"evidence " + m_loop + " --group 1 --out " + (m_dir / "pack")},
      {"check-password " + m_loop, "\\n"},
      {"settings " + m_loop},
  };
  for (const Command& c : reading) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunWithInput(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.out;
  }

  // A firmware image the upload would accept on a writable card.
  const std::string firmware = m_dir / "fw.bin";
  {
    std::vector<char> fw(700000, 0);
    std::memcpy(fw.data(), "ZMBOOT", 6);
    std::ofstream(firmware, std::ios::binary).write(fw.data(), static_cast<std::streamsize>(fw.size()));
  }
  const Command writing[] = {
      {"delete " + m_loop + " --group 1 --yes"},
      {"unlock " + m_loop + " --group 2 --yes"},
      {"repair " + m_loop + " --recordings 0-10 --yes"},  // PICT0009 is damaged
      {"format " + m_loop + " --yes"},
      {"unformat " + m_loop + " --yes"},
      {"settings " + m_loop + " --resolution VGA --frame-rate 15 --tv-out PAL --microphone Off --gsensor 1,2,3"},
      {"timezone " + m_loop + " 3"},
      {"password " + m_loop, "\\nsecret\\nsecret\\n"},
      {"firmware " + m_loop + " " + firmware + " --yes"},
      {"speedtest " + m_loop + " --yes"},
  };
  for (const Command& c : writing) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunWithInput(c.args, c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "the card is write-protected")) << r.out;
    EXPECT_TRUE(Has(r.out, "slide its lock switch up")) << r.out;
    EXPECT_FALSE(Has(r.out, "could not be read or written")) << r.out;
  }
  EXPECT_TRUE(before.ChangedSectors(ImageSnapshot(m_image)).empty());
}

// A card pulled while it plays ends the run with a failure that says so,
// well before the recordings would have played out.
TEST(PulledCard, PlayEndsSayingTheCardWasRemoved) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to attach a card image to a loop device";
  TempDir dir;
  const std::string image = dir / "demo.img";
  std::string why;
  ASSERT_TRUE(CopyOfSharedDemoCard(image, &why)) << why;
  const std::string loop = ShellLine("losetup -f --show " + image + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  const std::string log = dir / "play.txt";
  const auto t0 = std::chrono::steady_clock::now();
  FILE* p = popen(("env -u ZM_CARD_IMAGES " + std::string(ZMCARD_PATH) + " play " + loop + " --seconds 30 > " + log +
                   " 2>&1; echo $?")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  std::this_thread::sleep_for(2s);
  // Pull the card: the backing file shrinks to nothing and the device follows.
  ASSERT_EQ(truncate(image.c_str(), 0), 0);
  ShellLine("losetup -c " + loop);
  char status[16] = {};
  const bool got = std::fgets(status, sizeof status, p) != nullptr;
  pclose(p);
  const auto took = std::chrono::steady_clock::now() - t0;
  ShellLine("losetup -d " + loop);
  ASSERT_TRUE(got);
  std::ifstream in(log);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::atoi(status), 1) << out;
  EXPECT_TRUE(Has(out, "the card was removed")) << out;
  EXPECT_LT(took, 20s) << out;  // hang guard: it stops with the card, not at --seconds
}

TEST(NotACard, FilesThatAreNeitherAviNorCardAreRefusedClearly) {
  TempDir dir;
  const std::string small = dir / "notes.txt";
  std::ofstream(small) << "not a recording\n";
  for (const std::string& path : {std::string("/etc/passwd"), small}) {
    for (const std::string& args : {"probe " + path, "audio " + path + " --out " + (dir / "x.wav")}) {
      SCOPED_TRACE(args);
      const CmdResult r = RunZmcard(args);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(Has(r.out, "neither an AVI file nor a camera card image")) << r.out;
      EXPECT_FALSE(Has(r.out, "is a card")) << r.out;
    }
  }
}

}  // namespace
