// The capacity check: a counterfeit card (claims 32 GiB, wraps round after
// 1 GiB) is found, a genuine one passes, and either way every byte of the
// card is as it was afterwards; a run cut short is completed from its file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "CardCheck.h"
#include "HostStorage.h"
#include "ImageSnapshot.h"
#include "TestHost.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

constexpr int64_t kGiB = 1024ll * 1024 * 1024;

class CardCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the card really holds: 1 GiB, with distinct data wherever a
    // probe of a 32 GiB card (or of the card itself) lands.
    ASSERT_TRUE(MakeSparseFile(m_image, kGiB));
    const int fd = ::open(m_image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    uint8_t sector[512];
    for (int64_t size : {32 * kGiB, kGiB}) {
      for (int64_t a : CardCheckAddresses(size, 512)) {
        for (int k = 0; k < 512; ++k) sector[k] = static_cast<uint8_t>((a >> 9) * 31 + k * 7 + 1);
        ASSERT_EQ(::pwrite(fd, sector, 512, a % kGiB), 512);
      }
    }
    ::close(fd);
    ASSERT_EQ(std::system(("cp --sparse=always " + m_image + " " + m_before).c_str()), 0);
    m_opt.saveDir = m_saves;
  }

  bool Unchanged() const { return SameImageContents(m_image, m_before); }
  bool NoSaveFileLeft() const {
    std::error_code ec;
    return !std::filesystem::exists(m_saves) || std::filesystem::is_empty(m_saves, ec);
  }

  TempDir m_dir;
  std::string m_image = m_dir / "card.img";
  std::string m_before = m_dir / "before.img";
  std::string m_saves = m_dir / "saves";
  TestHost m_host;
  ScopedHost m_scoped{&m_host};
  CardCheckOptions m_opt;
};

TEST(CardCheckAddresses, SpreadOverTheWholeCardWithTheLastSector) {
  struct Case {
    int64_t bytes;
    int samples;
    size_t count;
  };
  const Case cases[] = {
      {32 * kGiB, 512, 513},  // 512 spread plus the last sector
      {kGiB + 512, 512, 513},
      {10 * 512, 512, 10},    // a tiny card: every sector once
      {512, 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto a = CardCheckAddresses(c.bytes, c.samples);
    ASSERT_EQ(a.size(), c.count);
    EXPECT_EQ(a.back(), c.bytes - 512);
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i] % 512, 0);
      if (i > 0) {
        EXPECT_GT(a[i], a[i - 1]);
      }
    }
    // No gap between probes is much wider than an even share of the card.
    EXPECT_LE(a.front(), c.bytes / c.samples);
    for (size_t i = 1; i < a.size(); ++i) EXPECT_LE(a[i] - a[i - 1], c.bytes / c.samples + 512);
  }
  // The pattern differs from sector to sector and from run to run.
  uint8_t p1[512], p2[512], p3[512];
  CardCheckPattern(4096, 7, p1);
  CardCheckPattern(4608, 7, p2);
  CardCheckPattern(4096, 8, p3);
  EXPECT_NE(std::memcmp(p1, p2, 512), 0);
  EXPECT_NE(std::memcmp(p1, p3, 512), 0);
}

// The image comparisons the card tests rely on see every changed byte,
// while reading only what the sparse files store.
TEST(ImageCompare, SeesEveryChangeOfASparseImageButNotHowItIsStored) {
  TempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img";
  ASSERT_TRUE(MakeSparseFile(a, kGiB));
  ASSERT_TRUE(MakeSparseFile(b, kGiB));
  auto poke = [](const std::string& path, int64_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  EXPECT_TRUE(SameImageContents(a, b));
  EXPECT_EQ(ImageDigest(a), ImageDigest(b));
  ASSERT_TRUE(poke(b, 700 * 1024 * 1024 + 3, "x"));  // one byte in a hole of a
  EXPECT_FALSE(SameImageContents(a, b));
  EXPECT_FALSE(SameImageContents(b, a));
  EXPECT_NE(ImageDigest(a), ImageDigest(b));
  ASSERT_TRUE(poke(a, 700 * 1024 * 1024 + 3, "x"));
  ASSERT_TRUE(poke(a, 5 * 1024 * 1024, std::string(4096, '\0')));  // stored zeros read as the hole they were
  EXPECT_TRUE(SameImageContents(a, b));
  EXPECT_EQ(ImageDigest(a), ImageDigest(b));
  ASSERT_TRUE(poke(a, 700 * 1024 * 1024 + 3, std::string(1, '\0')));  // a byte back to zero
  EXPECT_FALSE(SameImageContents(a, b));
  EXPECT_NE(ImageDigest(a), ImageDigest(b));
  ASSERT_TRUE(MakeSparseFile(b, kGiB + 512));  // only the size differs
  ASSERT_TRUE(MakeSparseFile(a, kGiB));
  EXPECT_FALSE(SameImageContents(a, b));
  EXPECT_NE(ImageDigest(a), ImageDigest(b));
}

TEST_F(CardCheckTest, CounterfeitCardIsFoundAndLeftAsItWas) {
  m_host.counters().claimBytes = 32 * kGiB;
  m_host.counters().wrapBytes = kGiB;
  const CardCheckReport r = CheckCardCapacity(m_image, m_opt);
  ASSERT_EQ(r.result, CardCheckReport::Result::Fake) << r.message;
  EXPECT_EQ(r.reportedBytes, 32 * kGiB);
  EXPECT_EQ(r.sampled, 513);
  // Nothing below 1 GiB lost its data; above it, nearly everything did (a
  // high sector whose wrapped place no other probe touches reads back its
  // own pattern: the card cannot be caught out there alone).
  int above = 0;
  for (int64_t a : CardCheckAddresses(32 * kGiB, 512)) above += a >= kGiB ? 1 : 0;
  EXPECT_LE(r.lost, above);
  EXPECT_GE(r.lost, above * 9 / 10);
  EXPECT_GE(r.firstLost, kGiB);
  EXPECT_LT(r.firstLost, kGiB + 64 * 1024 * 1024);
  EXPECT_LT(r.largestGood, kGiB);
  EXPECT_GE(r.largestGood, kGiB - 64 * 1024 * 1024);
  EXPECT_TRUE(r.restored);
  EXPECT_TRUE(r.unrestored.empty());
  EXPECT_TRUE(r.saveFile.empty());
  EXPECT_TRUE(NoSaveFileLeft());
  EXPECT_TRUE(Unchanged());
}

TEST_F(CardCheckTest, GenuineCardKeepsEverySectorAndEveryByte) {
  const CardCheckReport r = CheckCardCapacity(m_image, m_opt);
  ASSERT_EQ(r.result, CardCheckReport::Result::Genuine) << r.message;
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.firstLost, -1);
  EXPECT_EQ(r.largestGood, kGiB - 512);
  // Every probe was written once and put back once.
  EXPECT_EQ(m_host.counters().writes.load(), 2 * r.sampled);
  EXPECT_TRUE(r.restored);
  EXPECT_TRUE(NoSaveFileLeft());
  EXPECT_TRUE(Unchanged());
}

TEST_F(CardCheckTest, RunCutShortIsCompletedFromTheSavedFile) {
  // The card stops taking writes after 200 probes: the run cannot put the
  // originals back itself.
  m_host.counters().failWritesFrom = 201;
  const CardCheckReport cut = CheckCardCapacity(m_image, m_opt);
  ASSERT_EQ(cut.result, CardCheckReport::Result::Failed);
  EXPECT_FALSE(cut.restored);
  EXPECT_EQ(cut.unrestored.size(), 201u);  // 200 written and the one that failed
  ASSERT_FALSE(cut.saveFile.empty());
  ASSERT_TRUE(std::filesystem::exists(cut.saveFile));
  EXPECT_FALSE(Unchanged());

  // A damaged copy of the file is refused before anything is written.
  m_host.counters().failWritesFrom = 0;
  const std::string damaged = m_dir / "damaged.bin";
  std::filesystem::copy_file(cut.saveFile, damaged);
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x5a');
  }
  const int writesBefore = m_host.counters().writes.load();
  const CardCheckReport refused = RestoreCardCheck(m_image, damaged);
  EXPECT_EQ(refused.result, CardCheckReport::Result::Refused);
  EXPECT_NE(refused.message.find("damaged"), std::string::npos) << refused.message;
  EXPECT_EQ(m_host.counters().writes.load(), writesBefore);

  // Another card of the same size holds neither the run's patterns nor the
  // originals where the probes were: nothing is written to it.
  const std::string other = m_dir / "other.img";
  ASSERT_TRUE(MakeSparseFile(other, kGiB));
  const CardCheckReport foreign = RestoreCardCheck(other, cut.saveFile);
  EXPECT_EQ(foreign.result, CardCheckReport::Result::Refused);
  EXPECT_NE(foreign.message.find("another card"), std::string::npos) << foreign.message;
  EXPECT_EQ(m_host.counters().writes.load(), writesBefore);
  const std::string blank = m_dir / "blank.img";
  ASSERT_TRUE(MakeSparseFile(blank, kGiB));
  EXPECT_TRUE(SameImageContents(other, blank));

  // The card was written since at one probed place (the top sector, which
  // holds a pattern): that sector keeps the new data, the file is kept, and
  // every other probed sector gets its original back.
  const int64_t top = kGiB - 512;
  uint8_t fresh[512];
  std::memset(fresh, 0xC5, sizeof fresh);
  const int fd = ::open(m_image.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, fresh, 512, top), 512);
  const CardCheckReport done = RestoreCardCheck(m_image, cut.saveFile);
  ASSERT_EQ(done.result, CardCheckReport::Result::Restored) << done.message;
  EXPECT_TRUE(done.restored);
  EXPECT_EQ(done.leftAlone, std::vector<int64_t>{top});
  EXPECT_TRUE(std::filesystem::exists(cut.saveFile));
  uint8_t now[512];
  ASSERT_EQ(::pread(fd, now, 512, top), 512);
  EXPECT_EQ(std::memcmp(now, fresh, 512), 0);
  // With that sector's original put back by hand the card is as it was.
  const int was = ::open(m_before.c_str(), O_RDONLY);
  ASSERT_GE(was, 0);
  ASSERT_EQ(::pread(was, now, 512, top), 512);
  ::close(was);
  ASSERT_EQ(::pwrite(fd, now, 512, top), 512);
  ::close(fd);
  EXPECT_TRUE(Unchanged());
}

TEST_F(CardCheckTest, CancelledRunPutsBackWhatItWrote) {
  std::atomic<bool> stop{false};
  m_opt.cancel = &stop;
  m_opt.progress = [&](const char* phase, int done, int) {
    if (std::string(phase) == "writing" && done >= 100) stop = true;
  };
  const CardCheckReport r = CheckCardCapacity(m_image, m_opt);
  EXPECT_EQ(r.result, CardCheckReport::Result::Cancelled);
  EXPECT_TRUE(r.restored);
  EXPECT_TRUE(NoSaveFileLeft());
  EXPECT_TRUE(Unchanged());
}

TEST_F(CardCheckTest, WriteProtectedCardIsRefusedWithoutWriting) {
  m_host.counters().denyOpen = EROFS;
  const CardCheckReport r = CheckCardCapacity(m_image, m_opt);
  EXPECT_EQ(r.result, CardCheckReport::Result::Refused);
  EXPECT_TRUE(r.writeProtected);
  EXPECT_NE(r.message.find("write-protected"), std::string::npos) << r.message;
  EXPECT_TRUE(r.saveFile.empty());
  EXPECT_TRUE(NoSaveFileLeft());
  EXPECT_EQ(m_host.counters().writes.load(), 0);
}

}  // namespace
