#include "CDiskSystem.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Bytes.h"
#include "CardLayout.h"
#include "DebugTrace.h"

namespace zm {

bool GeometryFor(uint64_t s, DiskGeometry* out) {
  struct Row {
    uint64_t upTo;
    uint8_t spt;
    uint8_t heads;
  };
  static const Row kRows[] = {
      {0x1000, 16, 2},    {0x8000, 16, 4},    {0x10000, 16, 8},    {0x20000, 32, 8},   {0x80000, 32, 16},
      {0x100000, 63, 16}, {0x200000, 63, 33}, {0x400000, 63, 66}, {0x800000, 63, 132}, {0x4000000, 32, 128},
  };
  for (const Row& r : kRows) {
    if (s <= r.upTo) {
      out->sectorsPerTrack = r.spt;
      out->heads = r.heads;
      out->cylinders = static_cast<uint16_t>(s / r.heads / r.spt);
      return true;
    }
  }
  return false;
}

int GetTimeZoneHours() {
  // The UTC calendar fields read as local time, subtracted from now.
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  utc.tm_isdst = -1;
  const time_t asLocal = mktime(&utc);
  const double diff = difftime(now, asLocal);
  return static_cast<int>(diff / 3600.0);  // truncated toward zero
}

int64_t CDiskSystem::LocateCatalog(uint64_t sectors, uint8_t* boot, uint8_t* spare, bool create) {
  (void)spare;
  if (!SetDevicePointer64(kCameraPartitionByte) || !ReadDevice(boot, kSectorSize)) {
    CloseDevice();
    return 0;
  }
  if (get_le16(boot + 510) != 0xAA55) return 0;
  const bool fat1x = memcmp(boot + 54, "FAT12", 5) == 0 || memcmp(boot + 54, "FAT16", 5) == 0;
  const bool fat32 = memcmp(boot + 82, "FAT32", 5) == 0 || memcmp(boot + 82, "ZMFS ", 5) == 0;
  if (!fat1x && !fat32) return 0;
  if (get_le16(boot + 11) != kSectorSize) return 0;
  const uint32_t spc = boot[13];
  const uint32_t reserved = get_le16(boot + 14);
  const uint32_t fats = boot[16];
  const uint32_t rootSectors = (get_le16(boot + 17) * 32u + 511) / 512;
  uint64_t total = get_le16(boot + 19);
  if (total == 0) total = get_le32(boot + 32);
  uint64_t fatSize = 0;
  if (fat1x) {
    fatSize = get_le16(boot + 22);
  } else {
    fatSize = get_le32(boot + 36);
    if (fatSize > 0xFFFFF) fatSize = 0;
  }
  // A boot sector without clusters, or whose overhead exceeds its size,
  // names no data region.
  const uint64_t overhead = rootSectors + fats * fatSize + reserved;
  if (spc == 0 || total < overhead) return 0;
  const uint64_t clusters = (total - overhead) / spc;
  m_nDataStart = static_cast<uint32_t>(reserved + fats * fatSize);
  if (m_nDataStart + rootSectors < 2ull * spc) return 0;
  const int64_t catalog = static_cast<int64_t>(m_nDataStart) * kSectorSize;
  if (!create) return catalog;

  const uint64_t n = (clusters * spc / 2) >> 17;
  // The catalog holds 256 entries and every chain must lie inside the FAT.
  const uint64_t fatBytes = n * 16384 + 512;
  if (n == 0 || n > static_cast<uint64_t>(kCatalogEntries) || fatBytes > fatSize * kSectorSize) return 0;
  m_nAreaCount = static_cast<uint32_t>(n);

  const uint32_t catBytes = static_cast<uint32_t>((n * 32 + kSectorSize - 1) / kSectorSize * kSectorSize);
  std::vector<uint8_t> cat(catBytes, 0);
  for (uint32_t k = 1; k <= n; ++k) {
    uint8_t* e = cat.data() + (k - 1) * 32;
    char name[9];
    snprintf(name, sizeof name, "PICT%04u", k);
    memcpy(e, name, 8);
    memcpy(e + 8, "AVI", 3);
    e[11] = 0x20;
    const uint32_t first = 3 + 4096 * (k - 1);
    put_le16(e + 20, static_cast<uint16_t>(first >> 16));
    put_le16(e + 26, static_cast<uint16_t>(first & 0xFFFF));
    put_le32(e + 28, 0x8000000);
  }
  const int64_t catAt = kCameraPartitionByte + catalog;
  if (!SetDevicePointer64(catAt) || !WriteDevice(cat.data(), catBytes)) return 0;

  uint8_t rec[kSectorSize] = {};
  rec[0] = 'Z';
  rec[1] = 'M';
  put_le32(rec + 2, static_cast<uint32_t>(sectors - kCameraPartitionSector));
  rec[6] = 0xAA;
  rec[7] = 0x55;
  if (!SetDevicePointer64(catAt + kPartitionRecordOffset) || !WriteDevice(rec, kSectorSize)) return 0;

  std::vector<uint8_t> fat(fatBytes);
  const int64_t fatAt = kCameraPartitionByte + static_cast<int64_t>(reserved) * kSectorSize;
  if (!SetDevicePointer64(fatAt) || !ReadDevice(fat.data(), static_cast<uint32_t>(fatBytes))) return 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t first = 3 + 4096 * k;
    for (uint32_t c = first; c < first + 4095; ++c) put_le32(fat.data() + c * 4ull, c + 1);
    put_le32(fat.data() + (first + 4095) * 4ull, 0x0FFFFFFF);
  }
  if (!SetDevicePointer64(fatAt) || !WriteDevice(fat.data(), static_cast<uint32_t>(fatBytes))) return 0;
  return catalog;
}

}  // namespace zm
