// Cards that refuse writing (a read-only loop device: what a card with its
// lock switch on looks like), and drives that are no longer the disk that
// was looked up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "CDiskSystem.h"
#include "CStoReader.h"
#include "CardImageBuilder.h"
#include "CardTestFixture.h"
#include "HostStorage.h"
#include "ImageSnapshot.h"
#include "LookupDrive.h"
#include "PcPartition.h"
#include "QDiskSystem.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

class ReadOnlyLoopCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
    CardImageBuilder b(3 * kGiB);
    m_image = m_dir / "ro.img";
    ASSERT_TRUE(b.Write(m_image));
    m_loop = ShellLine("losetup -r -f --show " + m_image + " 2>/dev/null");
    if (m_loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
    std::string why;
    ASSERT_TRUE(Host().RegisterCard(m_loop, &why)) << why;
  }
  void TearDown() override {
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop);
  }

  TempDir m_dir;
  std::string m_image, m_loop;
};

}  // namespace

TEST_F(ReadOnlyLoopCard, ReadsWorkAndEveryWriterIsToldBeforeWriting) {
  const ImageSnapshot before(m_image);
  ASSERT_TRUE(before.ok());

  QDiskSystem card;
  ASSERT_EQ(card.Init(m_loop), QDiskSystem::kOk);
  QDiskFileIO view(&card);
  ASSERT_NE(view.Open("PICT0001", "rb"), nullptr);
  uint8_t sector[512];
  EXPECT_EQ(view.Read(sector, sizeof sector), 512u);
  view.Close();
  card.CloseCard();

  CDiskSystem disk;
  EXPECT_EQ(disk.CheckPassword(m_loop, "any"), 0);
  EXPECT_EQ(disk.ReadSettings(m_loop, sector), 0);

  struct Writer {
    const char* what;
    std::function<int()> run;
  };
  const std::vector<uint8_t> firmware = [] {
    std::vector<uint8_t> fw(700 * 1024, 0);
    std::memcpy(fw.data(), "ZMBOOT", 6);
    return fw;
  }();
  const std::vector<uint8_t> tmpl = BuildPcTemplate();
  const Writer writers[] = {
      {"settings", [&] { return disk.WriteSettings(m_loop, 0, 0, 1, 1, 5, 10, 20); }},
      {"time zone", [&] { return disk.SetTimeZone(m_loop, 3); }},
      {"password", [&] { return disk.ChangePassword(m_loop, "", "secret"); }},
      {"firmware",
       [&] {
         return disk.UploadFirmware(m_loop, firmware.data(), static_cast<uint32_t>(firmware.size()), 0, 0, 0);
       }},
      {"speed test", [&] { return disk.SpeedTest(m_loop, nullptr, nullptr); }},
      {"format",
       [&] {
         int error = 0;
         disk.FormatCard(m_loop, tmpl.data(), static_cast<uint32_t>(tmpl.size()), nullptr, nullptr, &error);
         return error;
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(w.run(), kErrWriteProtected);
    EXPECT_TRUE(disk.WriteProtectedError());
  }
  EXPECT_FALSE(disk.RemoveFormat(m_loop, nullptr, nullptr));
  EXPECT_TRUE(disk.WriteProtectedError());
  EXPECT_TRUE(before.ChangedSectors(ImageSnapshot(m_image)).empty());
}

// A write the device refuses after the handle opened (its read-only flag set
// since) is the card's write protection too, not "access denied".
TEST(WriteProtect, RefusedWriteOfAnOpenHandleIsWriteProtection) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
  TempDir dir;
  const std::string image = dir / "rw.img";
  { FILE* f = std::fopen(image.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ASSERT_EQ(truncate(image.c_str(), 1 << 20), 0);
  const std::string rw = ShellLine("losetup -f --show " + image + " 2>/dev/null");
  if (rw.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  struct Detach {
    std::string loop;
    ~Detach() { ShellLine("blockdev --setrw " + loop + "; losetup -d " + loop); }
  } detach{rw};
  ASSERT_EQ(ShellLine("blockdev --getro " + rw), "0");
  ASSERT_TRUE(Host().RegisterCard(rw, nullptr));
  DriveLookup lk;
  ASSERT_TRUE(LookupDrive(rw, &lk));
  CStoReader dev;
  ASSERT_TRUE(dev.OpenDevice(lk.physicalDrive, Access::ReadWrite, kOpenNormal, lk.diskId)) << dev.LastError();
  ShellLine("blockdev --setro " + rw);
  uint8_t sector[512] = {};
  ASSERT_TRUE(dev.SetDevicePointer64(0));
  EXPECT_FALSE(dev.WriteDevice(sector, sizeof sector));
  EXPECT_TRUE(dev.WriteProtectedError());
  EXPECT_FALSE(IsAccessDenied(dev.LastError()));
  dev.CloseDevice();
}

// A drive number names whatever disk the table holds there now; a device
// opened for a lookup must be the disk that lookup found.
TEST_F(CardTest, DriveThatIsNoLongerTheLookedUpDiskIsNotOpened) {
  const std::string a = m_dir / "a.img", b = m_dir / "b.img";
  for (const std::string& p : {a, b}) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> s(4096, 0x11);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
    ASSERT_TRUE(m_host.RegisterCard(p, nullptr));
  }
  DriveLookup la, lb;
  ASSERT_TRUE(LookupDrive(a, &la));
  ASSERT_TRUE(LookupDrive(b, &lb));
  ASSERT_NE(la.physicalDrive, lb.physicalDrive);
  CStoReader dev;
  EXPECT_TRUE(dev.OpenDevice(la.physicalDrive, Access::Read, kOpenNormal, la.diskId));
  dev.CloseDevice();
  // The number of b, expecting the disk a's lookup found: refused.
  EXPECT_FALSE(dev.OpenDevice(lb.physicalDrive, Access::Read, kOpenNormal, la.diskId));
  EXPECT_EQ(dev.LastError(), ENODEV);

  // The image at a's path replaced by another file: a's number no longer
  // holds the disk the table found there.
  ASSERT_EQ(std::rename(b.c_str(), a.c_str()), 0);
  EXPECT_FALSE(dev.OpenDevice(la.physicalDrive, Access::Read));
  EXPECT_EQ(dev.LastError(), ENODEV);
}
