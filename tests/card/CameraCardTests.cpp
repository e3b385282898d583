// One recognition rule for every reader and writer of the card: the card
// layer, the card jobs and the settings writers accept and refuse the same
// boot sectors.
#include <gtest/gtest.h>

#include <functional>

#include "CameraCard.h"
#include "CStoReader.h"
#include "CardTestFixture.h"

using namespace zm;
using namespace zm::test;

class CameraCardRule : public CardTest {
 protected:
  QDiskSystem m_disk;
};

// Runs each image through the shared rule and through the card layer's Init and holds both to the
// same result, so the two cannot drift apart unnoticed.
TEST_F(CameraCardRule, TheCardLayerAndTheSharedRuleAgreeOnBootSectors) {
  using PC = CardImageBuilder::PcLayout;
  // bend changes a builder that otherwise yields a good camera card, as the first case with its
  // empty bend shows; what names the case in a failure.
  struct Case {
    const char* what;
    std::function<void(CardImageBuilder&)> bend;
    int result;
  };
  const Case cases[] = {
      {"camera card", [](auto&) {}, kCardOk},
      {"tag byte 89 only", [](auto& b) { b.FormatTag(0x00, 0x02); }, kCardOk},
      {"no tag", [](auto& b) { b.FormatTag(0, 0); }, kCardNoTag},
      {"PC partition table", [](auto& b) { b.Pc(PC::PartitionTable); }, kCardNoVbr},
      // A FAT32 PC volume carries its label at 71, not at 43.
      {"FAT32 PC partition", [](auto& b) { b.Pc(PC::Fat32); }, kCardOk},
      {"FAT32 PC, wrong label", [](auto& b) { b.Pc(PC::Fat32).PcLabel("NO NAME"); }, kCardNoLabel},
      {"label NO NAME", [](auto& b) { b.PcLabel("NO NAME"); }, kCardNoLabel},
      {"no PC signature", [](auto& b) { b.PcSignature(false); }, kCardNoMbr},
      {"camera type FAT32", [](auto& b) { b.CameraType("FAT32"); }, kCardOk},
      {"camera type unknown", [](auto& b) { b.CameraType("NTFS "); }, kCardNoVbr},
      {"no camera signature", [](auto& b) { b.CameraSignature(false); }, kCardNoVbr},
      {"4096-byte sectors", [](auto& b) { b.CameraBytesPerSector(4096); }, kCardNoCatalog},
      {"FAT size too big", [](auto& b) { b.CameraFatSize(0x100000); }, kCardNoCatalog},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardImageBuilder b(3 * kGiB);
    c.bend(b);
    const std::string path = MakeCard(b, "r" + std::to_string(n++) + ".img");
    CStoReader dev;
    ASSERT_TRUE(dev.OpenFile(path, Access::Read));
    CameraCardLayout layout;
    // The rule fetches its sectors through a callback: 512 bytes at a device address, false when
    // the move or the read fails.
    const int rule = RecogniseCameraCard(
        [&](int64_t at, uint8_t* s) { return dev.SetDevicePointer64(at) && dev.ReadDevice(s, 512); }, &layout);
    EXPECT_EQ(rule, c.result);
    EXPECT_EQ(m_disk.Init(path), c.result);
    // The layout is compared only for a recognised card; the builder gives the address expected of
    // both.
    if (rule == kCardOk) {
      EXPECT_EQ(layout.catalogAddr, b.CatalogAddress());
      EXPECT_EQ(m_disk.CatalogAddr(), layout.catalogAddr);
    }
    m_disk.CloseCard();
  }
}

TEST(CameraCardAreas, OnlyAreasAfterTheCatalogClusterAndInsideTheCard) {
  const int64_t catalog = 0x8000000 + 2048 * 512;
  const int64_t card = 4 * kGiB;
  struct Case {
    // Signed, so values with the top bit set come out negative: 0xFFFF0003 is -65533 and would
    // point before the catalog.
    int32_t cluster;
    uint32_t size;
    bool inside;
  };
  // The last two cases fit clusters of 32 KiB, 4096 of which make 128 MiB. 29 such steps past
  // cluster 3 the area still ends almost 127 MiB before the card's end; 30 steps put its end 1 MiB
  // and 32 KiB beyond.
  const Case cases[] = {
      {3, 0x8000000, true},
      {2, 0x8000000, false},                    // the catalog's own cluster
      {-4000, 0x8000000, false},                // high word 0xFFFF: into the PC partition
      {static_cast<int32_t>(0xFFFF0003u), 512, false},
      {3, 0, false},
      {3 + 4096 * 30, 0x8000000, false},       // runs past the card's end
      {3 + 4096 * 29, 0x8000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    EXPECT_EQ(AreaInsideCard(catalog, c.cluster, c.size, card), c.inside);
  }
}
