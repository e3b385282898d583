// Firmware upload into the reserved areas of the PC partition, and the
// speed test that rewrites the card with its own contents.
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "CardManagementFixture.h"

using namespace zm;
using namespace zm::test;

namespace {

constexpr uint32_t kPiece = 102400;

// A firmware image of `size` bytes (raised to whole sectors, as the toolbox
// hands it over), marked as firmware by "ZMBOOT" or by its body checksum.
struct Firmware {
  std::vector<uint8_t> data;
  uint32_t fileSum = 0, bodySum = 0;
  uint32_t pieces() const { return static_cast<uint32_t>((data.size() + 102911) / kPiece); }
};

Firmware MakeFirmware(uint32_t size, bool bootTag, uint32_t selector = 0, bool withSelector = true) {
  Firmware f;
  f.data.assign((size + 511) / 512 * 512, 0);
  for (uint32_t i = 0; i < size; ++i) f.data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  if (withSelector && size >= 688632) put_le32(f.data.data() + 688628, selector);
  std::vector<uint8_t> body(0x9F000, 0);
  std::copy(f.data.begin() + 4096, f.data.begin() + std::min<size_t>(f.data.size(), 4096 + body.size()),
            body.begin());
  f.bodySum = FirmwareWordSum(body.data(), body.size());
  if (bootTag) {
    std::memcpy(f.data.data(), "ZMBOOT", 6);
    put_le32(f.data.data() + 4092, ~f.bodySum);  // the tag alone must do
  } else {
    put_le32(f.data.data() + 4092, f.bodySum);
  }
  f.fileSum = FirmwareWordSum(f.data.data(), size);
  return f;
}

class FirmwareUpload : public CardManagementTest {
 protected:
  int Upload(const Firmware& f, int target) {
    return m_disk.UploadFirmware(m_path, f.data.data(), static_cast<uint32_t>(f.data.size()), f.fileSum, f.bodySum,
                                 target);
  }
  // The area as the camera reads it: header, then the pieces.
  std::vector<uint8_t> Expected(const Firmware& f) const {
    std::vector<uint8_t> area(512 + size_t(f.pieces()) * kPiece, 0);
    put_le32(area.data(), f.fileSum);
    put_le32(area.data() + 4, static_cast<uint32_t>(f.data.size()));
    std::copy(f.data.begin(), f.data.end(), area.begin() + 512);
    return area;
  }
  // Sectors changed outside [from, to), the settings sector aside (the
  // upload writes the PC's time zone).
  std::vector<int64_t> ChangedOutside(const ImageSnapshot& before, int64_t from, int64_t to) const {
    std::vector<int64_t> out;
    for (int64_t s : before.ChangedSectors(Snapshot()))
      if ((s < from || s >= to) && s != SettingsAddress()) out.push_back(s);
    return out;
  }
};

}  // namespace

TEST(FirmwareChecksum, WordSumsAndFileSizeLimits) {
  const std::vector<uint8_t> odd = {0x01, 0x02, 0x03};
  EXPECT_EQ(FirmwareWordSum(odd.data(), 3), 0x0201u + 0x03u);  // a zero byte above the last one
  const std::vector<uint8_t> ones(2 * 65538, 0xFF);
  EXPECT_EQ(FirmwareWordSum(ones.data(), ones.size()), 0xFFFFu * 65538u);  // modulo 2^32

  TempDir dir;
  struct Case {
    int64_t size;
    bool valid;
  };
  const Case kCases[] = {{600000, false},
                         {kFirmwareMinBytes - 1, false},
                         {kFirmwareMinBytes, true},
                         {kFirmwareMaxBytes - 1, true},
                         {kFirmwareMaxBytes, true},
                         {kFirmwareMaxBytes + 1, false}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    const std::string path = dir / "fw.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    const auto whole = FirmwareChecksum(path, false), body = FirmwareChecksum(path, true);
    EXPECT_EQ(whole.has_value(), c.valid) << c.size;
    EXPECT_EQ(body.has_value(), c.valid) << c.size;
    if (!c.valid) continue;
    EXPECT_EQ(*whole, FirmwareWordSum(bytes.data(), bytes.size()));
    EXPECT_EQ(*body, FirmwareWordSum(bytes.data() + 4096, 0x9F000));
  }
  EXPECT_FALSE(FirmwareChecksum(dir / "missing.bin", false));
  EXPECT_FALSE(FirmwareChecksum(dir.path(), false));
}

// The image's selector chooses the area unless the caller forces one.
TEST_F(FirmwareUpload, AreaChoiceAndAreaLayout) {
  struct Case {
    uint32_t size;
    bool bootTag;
    uint32_t selector;
    int target;
    int64_t area;
  };
  const Case kCases[] = {
      {700000, true, 1, 0, kFirmwareArea120},    {700000, false, 1, 'x', kFirmwareArea120},
      {700000, true, 1, '}', kFirmwareArea125},  {700000, false, 0, 0, kFirmwareArea125},
      {700000, true, 0, 'x', kFirmwareArea120},  {655360, false, 0, 0, kFirmwareArea125},  // no selector
      {1024000, true, 1, 0, kFirmwareArea120},  // 11 pieces, the last all zero
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, selector " + std::to_string(c.selector) + ", target " +
                 std::to_string(c.target));
    MakeCard(CardImageBuilder(3 * kGiB));
    const Firmware f = MakeFirmware(c.size, c.bootTag, c.selector);
    // Both areas filled beforehand, so that zeros written show as changes.
    Poke(kFirmwareArea120, std::vector<uint8_t>(kCameraPartitionByte - kFirmwareArea120, 0xEE));
    const ImageSnapshot before = Snapshot();
    ASSERT_EQ(Upload(f, c.target), 0);
    const std::vector<uint8_t> want = Expected(f);
    if (c.size == 1024000) {
      ASSERT_EQ(f.pieces(), 11u);
    }
    EXPECT_TRUE(Peek(c.area, want.size()) == want);
    EXPECT_EQ(Peek(c.area + want.size(), 512), std::vector<uint8_t>(512, 0xEE));  // not one piece more
    EXPECT_EQ(ChangedOutside(before, c.area, c.area + static_cast<int64_t>(want.size())), std::vector<int64_t>{});
    const auto s = Settings();
    EXPECT_EQ(s[40], 'U');
    EXPECT_EQ(static_cast<int8_t>(s[41]), GetTimeZoneHours());
  }
}

TEST_F(FirmwareUpload, RefusedImagesAndCardsAreNotWritten) {
  struct Case {
    const char* what;
    CardImageBuilder card;
    Firmware image;
    int target;
    int result;
  };
  Firmware noTag = MakeFirmware(700000, false);
  put_le32(noTag.data.data() + 4092, noTag.bodySum + 1);
  const Case kCases[] = {
      {"neither ZMBOOT nor the body checksum", CardImageBuilder(3 * kGiB), noTag, 0, -5},
      // Pieces past 128 MiB would overwrite the camera partition's boot sector.
      {"too long for the 125 MiB area", CardImageBuilder(3 * kGiB), MakeFirmware(3100000, true, 0), '}', -5},
      {"largest file at 120 MiB", CardImageBuilder(3 * kGiB), MakeFirmware(kFirmwareMaxBytes, true, 1), 'x', -5},
      {"PC boot sector without ZMFS", CardImageBuilder(3 * kGiB).PcLabel("NO NAME"), MakeFirmware(700000, true), 0,
       -7},
      {"PC boot sector without signature", CardImageBuilder(3 * kGiB).PcSignature(false), MakeFirmware(700000, true),
       0, -7},
      {"partition table instead of a boot sector",
       CardImageBuilder(3 * kGiB).Pc(CardImageBuilder::PcLayout::PartitionTable), MakeFirmware(700000, true), 0, -7},
      {"2 GiB card", CardImageBuilder(2 * kGiB), MakeFirmware(700000, true), 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MakeCard(c.card);
    const ImageSnapshot before = Snapshot();
    EXPECT_EQ(Upload(c.image, c.target), c.result);
    EXPECT_TRUE(before.ChangedSectors(Snapshot()).empty());
  }
  // The same long image fits the 120 MiB area and stops short of 128 MiB.
  MakeCard(CardImageBuilder(3 * kGiB));
  const Firmware longImage = MakeFirmware(3100000, true, 0);
  const ImageSnapshot before = Snapshot();
  EXPECT_EQ(Upload(longImage, 'x'), 0);
  const auto changed = before.ChangedSectors(Snapshot());
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front(), kFirmwareArea120);
  for (int64_t s : changed) EXPECT_TRUE(s < kCameraPartitionByte || s == SettingsAddress()) << s;
}

TEST_F(FirmwareUpload, FailuresAreNeverReportedAsSuccess) {
  InjectionTally tally;
  MakeCard(CardImageBuilder(3 * kGiB));
  const Firmware f = MakeFirmware(700000, true, 1);
  Poke(SettingsAddress() + 40, {0, 0});  // the time zone is written too
  ResetFaults();
  ASSERT_EQ(Upload(f, 0), 0);
  const int reads = m_host.counters().reads, writes = m_host.counters().writes;
  ASSERT_EQ(writes, 1 + 7 + 1);  // header, pieces, settings sector
  for (bool cut : {false, true}) {
    for (int k = 1; k <= reads + writes; ++k) {
      Poke(SettingsAddress() + 40, {0, 0});
      ResetFaults();
      m_host.counters().shortTransfers = cut;
      if (k <= reads) m_host.counters().failReadAt = k;
      else m_host.counters().failWriteAt = k - reads;
      EXPECT_EQ(Upload(f, 0), -1) << (k <= reads ? "read " : "write ") << (k <= reads ? k : k - reads);
    }
  }
  ResetFaults();
  m_host.refuseDismount = true;  // a mounted volume that stays busy
  const ImageSnapshot before = Snapshot();
  EXPECT_EQ(Upload(f, 0), -1);
  m_host.counters().denyOpen = EACCES;
  m_host.refuseDismount = false;
  EXPECT_EQ(Upload(f, 0), -1);
  EXPECT_TRUE(before.ChangedSectors(Snapshot()).empty());
}

class SpeedTest : public CardManagementTest {
 protected:
  void SetUp() override {
    MakeCard(CardImageBuilder(3 * kGiB));
    // Data the test reads and writes back: both ends of its range, and a
    // firmware area inside it.
    std::vector<uint8_t> pattern(256 * 1024);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 5);
    Poke(64 * 1024, pattern);
    Poke(kFirmwareArea120, pattern);
    Poke(640 * 1024 + 2000ll * 65536 - 4096, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 8192));
  }
};

TEST_F(SpeedTest, MeasuresWithoutChangingTheCard) {
  const ImageSnapshot before = Snapshot();
  std::vector<int> progress;
  SpeedFigures f;
  ASSERT_EQ(m_disk.SpeedTest(
                m_path, [](void* arg, int p) { static_cast<std::vector<int>*>(arg)->push_back(p); }, &progress, &f),
            0);
  EXPECT_TRUE(before.ChangedSectors(Snapshot()).empty());
  EXPECT_EQ(m_host.counters().writes.load(), 2001);
  ASSERT_EQ(progress.size(), 2000u);
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Figures from the measured times, never a division by a zero tick.
  EXPECT_GT(f.readMicros, 0);
  EXPECT_GT(f.writeMicros, 0);
  // Both in kB/s of 1000 bytes: 640 KiB read, 2000 blocks of 64 KiB and the
  // boot sector written.
  EXPECT_EQ(f.readKBs, static_cast<int>(655360e3 / static_cast<double>(f.readMicros)));
  EXPECT_EQ(f.writeKBs, static_cast<int>((131072000 + 512) * 1e3 / static_cast<double>(f.writeMicros)));
}

// Every read of the device takes at least 1 ms.
class SlowReadHost : public BusyVolumeHost {
 public:
  std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags, int* err) override {
    auto h = BusyVolumeHost::OpenDrive(number, access, flags, err);
    return h ? std::make_unique<Slow>(std::move(h)) : nullptr;
  }

 private:
  class Slow : public RawHandle {
   public:
    explicit Slow(std::unique_ptr<RawHandle> inner) : m_inner(std::move(inner)) {}
    bool ReadAt(int64_t off, void* buf, size_t n, int* err) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return m_inner->ReadAt(off, buf, n, err);
    }
    bool WriteAt(int64_t off, const void* buf, size_t n, int* err) override { return m_inner->WriteAt(off, buf, n, err); }
    bool Flush(int* err) override { return m_inner->Flush(err); }
    int64_t SizeBytes(int* err) override { return m_inner->SizeBytes(err); }
    uint64_t DiskId() override { return m_inner->DiskId(); }

   private:
    std::unique_ptr<RawHandle> m_inner;
  };
};

// The write figure times the writes only: the reads that fetch each block
// before it is written back (2001 of them, 2 s here) are not part of it.
TEST_F(SpeedTest, WriteTimeLeavesOutTheReads) {
  SlowReadHost slow;
  ScopedHost scope(&slow);
  ASSERT_TRUE(slow.RegisterCard(m_path, nullptr));
  SpeedFigures f;
  ASSERT_EQ(m_disk.SpeedTest(m_path, nullptr, nullptr, &f), 0);
  EXPECT_GE(f.readMicros, 10 * 1000);  // the read test's ten slow reads
  EXPECT_LT(f.writeMicros, 2001 * 1000);
}

TEST_F(SpeedTest, FailuresEndTheTestAndLeaveTheCardAsItWas) {
  InjectionTally tally;
  const ImageSnapshot before = Snapshot();
  struct Fault {
    int read, write;
  };
  // First and last of the read test, of the write test, and the boot sector.
  const Fault kFaults[] = {{1, 0}, {10, 0}, {11, 0}, {2010, 0}, {2011, 0}, {0, 1}, {0, 2000}, {0, 2001}};
  for (const Fault& fault : kFaults) {
    ResetFaults();
    m_host.counters().shortTransfers = true;
    m_host.counters().failReadAt = fault.read;
    m_host.counters().failWriteAt = fault.write;
    EXPECT_EQ(m_disk.SpeedTest(m_path, nullptr, nullptr), -1) << fault.read << "/" << fault.write;
  }
  ResetFaults();
  m_host.refuseDismount = true;
  EXPECT_EQ(m_disk.SpeedTest(m_path, nullptr, nullptr), -1);
  EXPECT_EQ(m_host.counters().writes.load(), 0);
  EXPECT_TRUE(before.ChangedSectors(Snapshot()).empty());
  m_host.refuseDismount = false;
  const std::string small = MakeCard(CardImageBuilder(2 * kGiB), "small.img");
  EXPECT_EQ(m_disk.SpeedTest(small, nullptr, nullptr), -1);
}
