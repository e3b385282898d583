// The card layer on real block devices: card images attached to loop devices.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "CardImageBuilder.h"
#include "HostStorage.h"
#include "QDiskSystem.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;
using namespace std::chrono_literals;

namespace {


// Attaches a built card image to a loop device, so that QDiskSystem runs against a real block
// device through the real host storage. SetUp builds, attaches and registers the card in that
// order; without root or a free loop device the test is skipped. TearDown still runs then, which
// is why it checks for an empty device name.
class LoopCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
    CardImageBuilder b(4 * kGiB);
    b.Lock(1, 0x02);
    m_image = m_dir / "loop.img";
    ASSERT_TRUE(b.Write(m_image));
    m_loop = ShellLine("losetup -f --show " + m_image + " 2>/dev/null");
    if (m_loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
    std::string why;
    ASSERT_TRUE(Host().RegisterCard(m_loop, &why)) << why;
    m_areas = b.AreaCount();
  }
  void TearDown() override {
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop);
  }

  TempDir m_dir;
  std::string m_image, m_loop;
  int m_areas = 0;
};

}  // namespace

TEST_F(LoopCard, InitAndCatalogOnTheBlockDevice) {
  QDiskSystem disk;
  ASSERT_EQ(disk.Init(m_loop), 0);
  EXPECT_EQ(disk.DiskSectors(), 4 * kGiB / 512);
  EXPECT_EQ(disk.PartitionId(), 0);
  const auto list = disk.GetFileEntries();
  ASSERT_EQ(static_cast<int>(list.size()), m_areas);
  // The lock that SetUp put into the image must show on the entry with index 1.
  EXPECT_TRUE(list[1].IsLocked());
  QDiskFileIO view(&disk);
  ASSERT_NE(view.Open("PICT0002", "rb"), nullptr);
  uint8_t b[512];
  EXPECT_EQ(view.Read(b, sizeof b), 512u);
  disk.CloseCard();
}

TEST_F(LoopCard, PulledCardIsReportedOnceWithinTheProbePeriod) {
  QDiskSystem disk;
  // Atomic because the count can change while this thread sleeps and polls.
  std::atomic<int> calls{0};
  disk.SetCardGoneCallback([&](int) { ++calls; });
  ASSERT_EQ(disk.Init(m_loop), 0);
  // With the card still in, the probing must stay silent.
  std::this_thread::sleep_for(1700ms);
  ASSERT_EQ(calls.load(), 0);
  // Pull the card: the backing file shrinks to nothing and the device follows.
  ASSERT_EQ(truncate(m_image.c_str(), 0), 0);
  // Makes the kernel read the backing file's size again; until then the device keeps its old
  // capacity.
  ShellLine("losetup -c " + m_loop);
  const auto t0 = std::chrono::steady_clock::now();
  while (calls.load() == 0 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
  // The wait gives up only after 5 s, so a report that comes late fails here, not at the count.
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 2500ms);
  std::this_thread::sleep_for(1800ms);  // another probe period: no second call
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(disk.IsAlive());
  disk.CloseCard();
}
