// zmcard cardcheck and zmcard recover on card images and loop devices: the
// check leaves every byte as it was, a run cut short is completed with
// --restore, and a deleted group comes back as playable files while the
// card is only read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <string>

#include "CardCheck.h"
#include "CliRunner.h"
#include "HostStorage.h"
#include "ImageSnapshot.h"
#include "SharedDemoCard.h"
#include "TestHost.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

class CardCheckCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(CopyOfSharedDemoCard(m_card, &why)) << why;
    ASSERT_TRUE(CopyOfSharedDemoCard(m_before, &why)) << why;
  }
  void TearDown() override {
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop);
  }
  bool Unchanged() const { return SameImageContents(m_card, m_before); }
  bool NoSavedSectors() const {
    std::error_code ec;
    const std::string dir = m_state + "/zmplay/cardcheck";
    return !std::filesystem::exists(dir) || std::filesystem::is_empty(dir, ec);
  }

  TempDir m_dir;
  std::string m_card = m_dir / "demo.img";
  std::string m_before = m_dir / "before.img";
  std::string m_state = m_dir / "state";
  std::string m_loop;
};

// The tool with its saved sectors kept in the test's folder.
CmdResult Zm(const std::string& state, const std::string& args) {
  return RunShell("env -u ZM_CARD_IMAGES XDG_STATE_HOME=" + state + " " + ZMCARD_PATH + " " + args + " 2>&1");
}

TEST_F(CardCheckCommand, GenuineImageAndLoopDeviceAreLeftByteForByte) {
  // Without --yes off a terminal nothing happens.
  const CmdResult asked = Zm(m_state, "cardcheck " + m_card + " < /dev/null");
  EXPECT_EQ(asked.status, 1) << asked.out;
  EXPECT_TRUE(Has(asked.out, "--yes")) << asked.out;

  const CmdResult img = Zm(m_state, "cardcheck " + m_card + " --yes --json");
  ASSERT_EQ(img.status, 0) << img.out;
  EXPECT_TRUE(Has(img.out, "\"result\":\"genuine\"")) << img.out;
  EXPECT_TRUE(Has(img.out, "\"lost\":0")) << img.out;
  EXPECT_TRUE(Has(img.out, "\"largestGoodAddress\":" + std::to_string(2ll * 1024 * 1024 * 1024 - 512))) << img.out;
  EXPECT_TRUE(Has(img.out, "\"restored\":true")) << img.out;
  EXPECT_TRUE(Unchanged());
  EXPECT_TRUE(NoSavedSectors());

  if (!IsRoot()) GTEST_SKIP() << "needs root to attach the image to a loop device";
  m_loop = ShellLine("losetup -f --show " + m_card + " 2>/dev/null");
  if (m_loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  const CmdResult dev = Zm(m_state, "cardcheck " + m_loop + " --yes");
  EXPECT_EQ(dev.status, 0) << dev.out;
  EXPECT_TRUE(Has(dev.out, "genuine")) << dev.out;
  ShellLine("losetup -d " + m_loop);
  m_loop.clear();
  EXPECT_TRUE(Unchanged());

  // A write-protected device is refused before anything is saved or written.
  m_loop = ShellLine("losetup -r -f --show " + m_card + " 2>/dev/null");
  ASSERT_FALSE(m_loop.empty());
  const CmdResult ro = Zm(m_state, "cardcheck " + m_loop + " --yes");
  EXPECT_EQ(ro.status, 1) << ro.out;
  EXPECT_TRUE(Has(ro.out, "write-protected")) << ro.out;
  EXPECT_TRUE(NoSavedSectors());
  EXPECT_TRUE(Unchanged());
}

TEST_F(CardCheckCommand, RunCutShortIsCompletedWithRestore) {
  // The run stops taking writes half-way (the card pulled, the tool killed):
  // made in this process through a test host, so the originals stay saved.
  std::string saved;
  {
    TestHost host;
    ScopedHost scoped(&host);
    host.counters().failWritesFrom = 300;
    CardCheckOptions o;
    o.saveDir = m_state + "/zmplay/cardcheck";
    const CardCheckReport r = CheckCardCapacity(m_card, o);
    ASSERT_EQ(r.result, CardCheckReport::Result::Failed);
    ASSERT_FALSE(r.restored);
    saved = r.saveFile;
  }
  ASSERT_TRUE(std::filesystem::exists(saved));
  ASSERT_FALSE(Unchanged());

  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case refusals[] = {
      {"cardcheck " + m_card + " --yes --restore " + (m_dir / "missing.bin"), 1, "missing.bin"},
      {"cardcheck " + m_card + " --yes --restore " + m_before, 1, "not a file of saved card sectors"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.args);
    const CmdResult r = Zm(m_state, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }

  // Something wrote to a probed sector (the card's last) since: the restore
  // leaves it alone, keeps the file and does not say success.
  const std::string copy = m_dir / "saved-copy.bin";
  std::filesystem::copy_file(saved, copy);
  const int64_t top = static_cast<int64_t>(std::filesystem::file_size(m_card)) - 512;
  {
    const std::string other(512, '\xC5');
    const int fd = ::open(m_card.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), 512, top), 512);
    ::close(fd);
    const CmdResult partly = Zm(m_state, "cardcheck " + m_card + " --yes --restore " + saved);
    EXPECT_EQ(partly.status, 1) << partly.out;
    EXPECT_TRUE(Has(partly.out, "do not hold their originals")) << partly.out;
    ASSERT_TRUE(std::filesystem::exists(saved));
  }
  // Put back what was there before, then the restore completes.
  {
    std::string original(512, '\0');
    const int fd = ::open(m_before.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, original.data(), 512, top), 512);
    ::close(fd);
    const int out = ::open(m_card.c_str(), O_RDWR);
    ASSERT_EQ(::pwrite(out, original.data(), 512, top), 512);
    ::close(out);
  }
  const CmdResult done = Zm(m_state, "cardcheck " + m_card + " --yes --restore " + copy);
  ASSERT_EQ(done.status, 0) << done.out;
  EXPECT_TRUE(Has(done.out, "verified")) << done.out;
  EXPECT_TRUE(Unchanged());
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(CardCheckCommand, DeletedRecordingsAreRecoveredWithoutTouchingTheCard) {
  // Frames of the first list row before it is deleted.
  const std::string list = RunZmcard("list " + m_card + " --json", false).out;
  const std::regex rowOne(R"re("catalogSlot":(\d+),"row":1,[^}]*"frames":(\d+))re");
  std::map<int, long> framesBefore;
  for (std::sregex_iterator it(list.begin(), list.end(), rowOne), end; it != end; ++it)
    framesBefore[std::stoi((*it)[1])] = std::stol((*it)[2]);
  ASSERT_GT(framesBefore.size(), 1u) << list;

  // A card whose recordings are all in place has nothing to recover.
  const CmdResult none = RunZmcard("recover " + m_card + " --out " + (m_dir / "none"));
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_TRUE(Has(none.out, "No deleted recording")) << none.out;

  // Row 1 deleted by the tool; slot 4 (row 2) deleted the file-system way,
  // its entry marked 0xE5 and its header left in place.
  ASSERT_EQ(RunZmcard("delete " + m_card + " --group 1 --yes").status, 0);
  const std::string info = RunZmcard("info " + m_card + " --json", false).out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"re("catalogAddress":(\d+))re"))) << info;
  const long long slot4 = std::stoll(m[1]) + 4 * 32;
  ASSERT_EQ(std::system(("printf '\\345' | dd of=" + m_card + " bs=1 seek=" + std::to_string(slot4) +
                         " conv=notrunc status=none").c_str()),
            0);

  const std::string hashBefore = ImageDigest(m_card);
  const CmdResult rec = RunZmcard("recover " + m_card + " --out " + (m_dir / "out") + " --json", false);
  ASSERT_EQ(rec.status, 0) << rec.out;
  EXPECT_EQ(ImageDigest(m_card), hashBefore);

  const std::regex areaRe(R"re("catalogSlot":(\d+),"name":"[^"]*","areaStart":\d+,"file":"([^"]+)")re");
  long before = 0, after = 0;
  std::set<int> slots;
  for (std::sregex_iterator it(rec.out.begin(), rec.out.end(), areaRe), end; it != end; ++it) {
    const int slot = std::stoi((*it)[1]);
    const std::string f = (*it)[2];
    slots.insert(slot);
    const std::string n = ShellLine("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" + f + "'");
    ASSERT_FALSE(n.empty()) << f;
    EXPECT_EQ(ShellLine("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + f +
                        "'"),
              "pcm_s16le");
    if (framesBefore.count(slot)) {
      before += framesBefore[slot];
      after += std::stol(n);
    }
  }
  std::set<int> expected{4};
  for (const auto& [slot, frames] : framesBefore) expected.insert(slot);
  EXPECT_EQ(slots, expected) << rec.out;
  EXPECT_GE(after * 100, before * 95) << rec.out;
  EXPECT_LE(after, before);
  // The GPS track survives the delete.
  EXPECT_TRUE(Has(rec.out, "\"gpsRecords\":")) << rec.out;
  EXPECT_FALSE(Has(rec.out, "\"gpsRecords\":0,")) << rec.out;

  // Bad input is refused clearly.
  const CmdResult bad = RunZmcard("recover " + (m_dir / "missing.img") + " --out " + (m_dir / "x"));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_TRUE(Has(bad.out, "missing.img")) << bad.out;

  // Into a folder too small for them: what could not be written is not
  // listed as recovered, and no empty file is left.
  if (!IsRoot()) return;
  const std::string small = m_dir / "small";
  if (ShellLine("mkdir -p " + small + " && mount -t tmpfs -o size=1m tmpfs " + small + " && echo ok") != "ok") return;
  struct Unmount {
    std::string at;
    ~Unmount() { ShellLine("umount " + at); }
  } unmount{small};
  const CmdResult full = RunZmcard("recover " + m_card + " --out " + small);
  EXPECT_EQ(full.status, 1) << full.out;
  EXPECT_TRUE(Has(full.out, "no file written")) << full.out;
  EXPECT_EQ(ShellLine("find " + small + " -type f -empty | wc -l"), "0");
  // Each file left is named with what it is.
  const std::string left = ShellLine("find " + small + " -type f | wc -l");
  size_t incomplete = 0;
  for (size_t at = full.out.find("(incomplete)"); at != std::string::npos; at = full.out.find("(incomplete)", at + 1))
    ++incomplete;
  EXPECT_EQ(std::to_string(incomplete), left) << full.out;
}

}  // namespace
