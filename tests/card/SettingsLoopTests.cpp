// Settings, password and the speed test on a real block device: a card
// image attached to a loop device, checked through its backing file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "Cmd5Capi.h"
#include "HostStorage.h"
#include "ImageSnapshot.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

// Writes settings, time zone and password through a loop device, then reads the settings sector
// from the backing file to check the stored bytes. A speed test follows, with snapshots around it
// to show that the card's content is unchanged.
TEST(SettingsOnALoopDevice, SettingsPasswordAndSpeedTest) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
  TempDir dir;
  CardImageBuilder b(3 * kGiB);
  const std::string image = dir / "loop.img";
  ASSERT_TRUE(b.Write(image));
  const std::string loop = ShellLine("losetup -f --show " + image + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  // A destructor detaches the device even when an assertion leaves the test early. Declared after
  // dir, it runs before the directory goes away.
  struct Detach {
    std::string dev;
    ~Detach() { ShellLine("losetup -d " + dev); }
  } detach{loop};
  std::string why;
  ASSERT_TRUE(Host().RegisterCard(loop, &why)) << why;

  CDiskSystem disk;
  ASSERT_EQ(disk.WriteSettings(loop, 0, 0, 1, 1, 5, 10, 20), 0);
  // The result is the stored byte: -5 becomes 256 - 5 = 251, the 0xFB found below.
  ASSERT_EQ(disk.SetTimeZone(loop, -5), 251);
  ASSERT_EQ(disk.ChangePassword(loop, "", "pw"), 0);
  EXPECT_EQ(disk.CheckPassword(loop, "pw"), 0);
  EXPECT_EQ(disk.CheckPassword(loop, "pW"), -4);

  std::vector<uint8_t> s(512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(b.CatalogAddress() + 9216);
  in.read(reinterpret_cast<char*>(s.data()), 512);
  Cmd5Capi md5;
  // The password is kept as the 32 characters of its MD5 text, never in the clear.
  EXPECT_EQ(std::string(s.begin(), s.begin() + 32), md5.HashText("pw"));
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 39, s.begin() + 49),
            (std::vector<uint8_t>{1, 'U', 0xFB, 1, 1, 1, 5, 10, 20, 'U'}));

  // Direct transfers on the device; the card keeps every byte.
  const ImageSnapshot before(image);
  SpeedFigures f;
  ASSERT_EQ(disk.SpeedTest(loop, nullptr, nullptr, &f), 0);
  EXPECT_GT(f.readKBs, 0);
  EXPECT_GT(f.writeKBs, 0);
  EXPECT_TRUE(before.ChangedSectors(ImageSnapshot(image)).empty());
}
