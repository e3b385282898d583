/*
 * Lays out a camera card, or turns it back into a plain FAT32 card, by writing sectors straight to
 * the physical drive. FormatCard runs in a fixed order: PC template, camera volume through
 * FormatFat32, catalog and FAT chains through LocateCatalog, cleared areas, format tag, settings,
 * firmware areas and last the program file. RemoveFormat needs just FormatFat32 over the whole
 * card. Both check the geometry before they write and flush before they report success. Geometry,
 * data start and area count stay in members, and a step that fails leaves the earlier writes in
 * place.
 */
#include "CDiskSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Bytes.h"
#include "CardLayout.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "LookupDrive.h"
#include "PcPartition.h"

namespace zm {

// The rows rise by `upTo` and the first that fits wins, so their order matters. 0xF00000 sectors
// land in the last row: 15728640 / 128 / 32 = 3840 cylinders. That row ends at 16384 cylinders,
// which fits the 16-bit field. `out` is untouched on false.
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
  // gmtime_r sets this to 0, which mktime would take as standard time and so miss the daylight
  // saving hour; -1 lets it decide for that date.
  utc.tm_isdst = -1;
  const time_t asLocal = mktime(&utc);
  // At UTC+2 and 12:00 UTC, the fields read as 12:00 local, which is 10:00 UTC, so the difference
  // is +2 hours. UTC-3:30 ends as -3.
  const double diff = difftime(now, asLocal);
  return static_cast<int>(diff / 3600.0);  // truncated toward zero
}

// Validates the boot sector that FormatFat32 signed, so it must run after it. The result is
// relative to kCameraPartitionByte and callers add that base. Nothing is written unless `create`
// is set, but m_nDataStart changes as soon as the size checks pass.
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
  // Root directory entries take 32 bytes, rounded up to whole sectors: 512 entries give 32
  // sectors. FormatFat32 leaves the count 0, which gives 0 sectors because the root is then an
  // ordinary cluster.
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
  // FormatFat32 pads the reserved region so that its data start is at least two clusters; a
  // smaller one is refused here.
  if (m_nDataStart + rootSectors < 2ull * spc) return 0;
  const int64_t catalog = static_cast<int64_t>(m_nDataStart) * kSectorSize;
  if (!create) return catalog;

  // Sectors halved are KiB, and the shift by 17 counts whole 128 MiB areas. With 15728640 sectors,
  // 1984 of overhead and 64 per cluster, 245729 clusters give 7863328 KiB, hence 59 areas; the
  // remainder stays unused.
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
    // Cluster 2 holds the catalog, so areas start at 3 and take 4096 clusters each: 3, 4099, 8195.
    // The number is split over two 16-bit fields; area 17 starts at 65539, stored as high 1 and
    // low 3. 4096 clusters of 64 sectors make the 0x8000000 bytes entered as the size.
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

  // An area needs 4096 entries of 4 bytes, or 16384 bytes, and the extra sector makes room for the
  // three entries before the first area. The FAT is read first so that those three, and the
  // entries behind the last chain, keep their values.
  std::vector<uint8_t> fat(fatBytes);
  const int64_t fatAt = kCameraPartitionByte + static_cast<int64_t>(reserved) * kSectorSize;
  if (!SetDevicePointer64(fatAt) || !ReadDevice(fat.data(), static_cast<uint32_t>(fatBytes))) return 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t first = 3 + 4096 * k;
    // Links the area into one unbroken chain: for the first, entries 3 to 4097 point to their
    // successor and 4098 holds the end mark.
    for (uint32_t c = first; c < first + 4095; ++c) put_le32(fat.data() + c * 4ull, c + 1);
    put_le32(fat.data() + (first + 4095) * 4ull, 0x0FFFFFFF);
  }
  if (!SetDevicePointer64(fatAt) || !WriteDevice(fat.data(), static_cast<uint32_t>(fatBytes))) return 0;
  return catalog;
}

namespace {

// FATs and cleared regions go out in transfers of at most 64 sectors.
constexpr uint32_t kMaxTransferSectors = 64;
// Shared source for cleared regions, for FAT transfers after the first and for the first sector of
// a recording area.
const uint8_t kZeros[kMaxTransferSectors * kSectorSize] = {};

void Report(ProgressFn progress, void* arg, int percent) {
  if (progress) progress(arg, percent);
}

bool WriteAt(RawDevice* dev, int64_t at, const void* data, uint32_t bytes) {
  return dev->SetDevicePointer64(at) && dev->WriteDevice(data, bytes);
}

bool ReadAt(RawDevice* dev, int64_t at, void* data, uint32_t bytes) {
  return dev->SetDevicePointer64(at) && dev->ReadDevice(data, bytes);
}

// `sectors` zero sectors from byte `at`, in transfers of at most 64 sectors.
bool WriteZeros(RawDevice* dev, int64_t at, uint64_t sectors) {
  // Positions once and relies on the writes following each other: 100 sectors go out as 64 and
  // then 36. A count of 0 just moves the pointer.
  if (!dev->SetDevicePointer64(at)) return false;
  while (sectors > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sectors, kMaxTransferSectors));
    if (!dev->WriteDevice(kZeros, n * kSectorSize)) return false;
    sectors -= n;
  }
  return true;
}

// The running program's own file, opened before the card is touched, so the
// copy on the card is the program that did the format even if the file is
// replaced meanwhile. No staging copy is needed.
struct ProgramFile {
  std::unique_ptr<RawHandle> handle;
  int64_t size = 0;
  std::string name;
};

bool OpenProgramFile(ProgramFile* p) {
  p->name = ProgramFileName();
  int err = 0;
  // On Linux this path leads to the executable the process is running, even after its directory
  // entry was renamed or removed, so the name has to come from ProgramFileName.
  p->handle = Host().OpenPath("/proc/self/exe", Access::Read, kOpenNormal, &err);
  if (!p->handle) {
    DebugTrace("CDiskSystem: the program file cannot be opened (error %d)\n", err);
    return false;
  }
  p->size = p->handle->SizeBytes(&err);
  if (p->size < 0) {
    DebugTrace("CDiskSystem: the program file's size is unknown (error %d)\n", err);
    return false;
  }
  return true;
}

}  // namespace

bool CDiskSystem::FormatFat32(uint64_t sectors, int kind, ProgressFn progress, void* arg) {
  if (kind != 1 && kind != 2) return false;
  const bool whole = kind == 1;
  // Keeps the unsigned subtraction below from wrapping on a card that ends before the camera
  // partition.
  if (!whole && sectors <= static_cast<uint64_t>(kCameraPartitionSector)) return false;
  const uint64_t startSector = whole ? 0 : kCameraPartitionSector;
  const uint64_t count = sectors - startSector;
  DiskGeometry g;
  if (!GeometryFor(count, &g)) {
    DebugTrace("CDiskSystem::FormatFat32 - %llu sectors: no geometry (more than 32 GiB)\n",
               static_cast<unsigned long long>(count));
    return false;
  }
  m_nSectorsPerTrack = g.sectorsPerTrack;
  m_nHeads = g.heads;
  m_nCylinders = g.cylinders;

  // Rounded down to whole cylinders, so the volume can be a little smaller than `count`: 2000000
  // sectors at 33 heads and 63 sectors give 1999998.
  const uint32_t total = uint32_t(g.cylinders) * g.heads * g.sectorsPerTrack;
  const uint32_t spc = whole ? 8 : 64;
  const uint32_t fats = whole ? 2 : 1;
  // A FAT sector maps 128 clusters; the extra one covers the division's remainder and the first
  // two entries, which stand for no cluster.
  const uint32_t fatSize = (total / spc) / 128 + 1;
  // Picks `reserved` so that the data region starts on a cluster boundary. For 15728640 sectors
  // with spc 64 and one FAT of 1921 sectors, l is 1928 and l % 64 is 8, so reserved is 63 and the
  // data starts at 1984 = 31 * 64. The result is at least 8, which leaves room for the copies in
  // sectors 6 and 7.
  const uint32_t l = fats * fatSize + 7;
  uint32_t reserved = 7 + spc - (l % spc);
  if (l < 2 * spc) reserved += spc;
  const uint32_t dataStart = reserved + fats * fatSize;
  const int64_t base = static_cast<int64_t>(startSector) * kSectorSize;

  // Reserved region: boot sector and FSInfo, their copies at 6 and 7. The
  // boot sector goes out without its signature and cluster size, so an
  // interrupted format leaves no volume that looks complete.
  std::vector<uint8_t> res(size_t(reserved) * kSectorSize, 0);
  uint8_t* b = res.data();
  b[0] = 0xE9;
  put_le16(b + 11, kSectorSize);
  put_le16(b + 14, static_cast<uint16_t>(reserved));
  b[16] = static_cast<uint8_t>(fats);
  b[21] = 0xF8;
  put_le16(b + 24, g.sectorsPerTrack);
  put_le16(b + 26, g.heads);
  put_le32(b + 32, total);
  put_le32(b + 36, fatSize);
  // Root directory at cluster 2, FSInfo in sector 1, backup boot sector at 6. These must agree
  // with the copy made below and with the cluster zeroed at dataStart.
  put_le32(b + 44, 2);
  put_le16(b + 48, 1);
  put_le16(b + 50, 6);
  b[66] = 0x29;
  put_le32(b + 67, 0x12345678);
  if (whole) {
    // The PC checks the label: blank padded, as the FAT standard has it.
    std::memcpy(b + 71, "NO NAME    ", 11);
    std::memcpy(b + 82, "FAT32   ", 8);
  } else {
    // The camera's own partition keeps the bytes the camera was made for.
    std::memcpy(b + 71, "NO NAME", 7);
    std::memcpy(b + 82, "ZMFS    ", 8);
  }
  PutFreshFsInfo(b + kSectorSize);
  // Copies boot sector and FSInfo together, so both have to be filled in before this.
  std::memcpy(b + 6 * kSectorSize, b, 2 * kSectorSize);
  if (!SetDevicePointer64(base)) return false;
  for (uint32_t off = 0; off < reserved; off += kMaxTransferSectors) {
    const uint32_t n = std::min(kMaxTransferSectors, reserved - off);
    if (!WriteDevice(b + size_t(off) * kSectorSize, n * kSectorSize)) return false;
  }

  // The FATs: entries 0 to 2 (media, end mark, the root directory's chain),
  // the rest free.
  uint8_t head[kMaxTransferSectors * kSectorSize] = {};
  put_le32(head, 0x0FFFFFF8);
  put_le32(head + 4, 0x0FFFFFFF);
  put_le32(head + 8, 0x0FFFFFFF);
  // Counts from the reserved sectors already out. The divisor includes the root cluster, so the
  // FAT loop stays below 100, which is reported after signing.
  uint64_t written = reserved;
  for (uint32_t f = 0; f < fats; ++f) {
    if (!SetDevicePointer64(base + int64_t(reserved + f * fatSize) * kSectorSize)) return false;
    for (uint32_t off = 0; off < fatSize; off += kMaxTransferSectors) {
      const uint32_t n = std::min(kMaxTransferSectors, fatSize - off);
      if (!WriteDevice(off == 0 ? head : kZeros, n * kSectorSize)) return false;
      written += n;
      if (whole) Report(progress, arg, static_cast<int>(written * 100 / (dataStart + spc)));
    }
  }

  // The root directory (cluster 2), empty.
  if (!WriteZeros(this, base + int64_t(dataStart) * kSectorSize, spc)) return false;

  // Now the volume is complete: sign the boot sector. The PC's volume gets
  // its backup boot sector signed too, so the two agree.
  uint8_t boot[kSectorSize];
  if (!ReadAt(this, base, boot, kSectorSize)) return false;
  put_le16(boot + 510, 0xAA55);
  boot[13] = static_cast<uint8_t>(spc);
  if (!WriteAt(this, base, boot, kSectorSize)) return false;
  if (whole && !WriteAt(this, base + 6 * kSectorSize, boot, kSectorSize)) return false;
  if (whole) Report(progress, arg, 100);
  return true;
}

bool CDiskSystem::FormatCard(const std::string& drive, const uint8_t* tmpl, uint32_t tmplSize, ProgressFn progress,
                             void* arg, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = -1;
  DriveLookup lookup;
  // Of the lookup's failure codes just -8 reaches the caller; the others become -1.
  if (!LookupDrive(drive, &lookup, error, true)) {
    if (*error == -8) DebugTrace("CDiskSystem::FormatCard - %s: 2 GiB or less\n", drive.c_str());
    else *error = -1;
    return false;
  }
  const uint64_t sectors = static_cast<uint64_t>(lookup.diskSectors);
  *error = -1;
  // The template is written from byte 0 in whole sectors, so it must end at or before the camera
  // partition.
  if (!tmpl || tmplSize < kSectorSize || tmplSize % kSectorSize != 0 ||
      tmplSize > static_cast<uint64_t>(kCameraPartitionByte)) {
    DebugTrace("CDiskSystem::FormatCard - no usable PC partition template\n");
    return false;
  }
  // Refuse a card without a camera geometry before anything is written.
  DiskGeometry g;
  if (!GeometryFor(sectors - kCameraPartitionSector, &g)) {
    DebugTrace("CDiskSystem::FormatCard - %s: more than 32 GiB for the camera partition\n", drive.c_str());
    return false;
  }

  int err = 0;
  std::unique_ptr<RawHandle> volume = Host().OpenPath(drive, Access::Read, kOpenNormal, &err);
  if (!volume) {
    if (IsAccessDenied(err)) *error = -13;
    DebugTrace("CDiskSystem::FormatCard - open volume %s failed (error %d)\n", drive.c_str(), err);
    return false;
  }
  DeviceCloser closer{*this};
  if (!OpenDevice(lookup.physicalDrive, Access::ReadWrite, kOpenNormal, lookup.diskId)) {
    if (IsAccessDenied(LastError())) *error = -13;
    // Tested after access denial so that write protection wins when both apply.
    if (WriteProtectedError()) *error = kErrWriteProtected;
    DebugTrace("CDiskSystem::FormatCard - open drive %d failed (error %d)\n", lookup.physicalDrive, LastError());
    return false;
  }
  ProgramFile program;
  if (!OpenProgramFile(&program)) return false;
  Report(progress, arg, 5);

  std::string why;
  // Comes after the handles and the program file are open, so a failure to open one leaves the
  // volume mounted.
  if (!Host().Dismount(drive, &why)) {
    DebugTrace("CDiskSystem::FormatCard - %s\n", why.c_str());
    return false;
  }

  // PC partition from the template, its total sector count set to the card's.
  std::vector<uint8_t> pc(tmpl, tmpl + tmplSize);
  put_le32(pc.data() + bs::kTotalSectors32, static_cast<uint32_t>(sectors));
  if (!SetDevicePointer64(0)) return false;
  for (uint32_t off = 0; off < tmplSize; off += kMaxTransferSectors * kSectorSize)
    if (!WriteDevice(pc.data() + off, std::min<uint32_t>(kMaxTransferSectors * kSectorSize, tmplSize - off)))
      return false;

  if (!FormatFat32(sectors, 2, nullptr, nullptr)) return false;
  uint8_t boot[kSectorSize], spare[kSectorSize];
  // Reads back the boot sector just signed and sets m_nAreaCount, which the progress step below
  // divides by.
  const int64_t catalog = LocateCatalog(sectors, boot, spare, true);
  if (catalog == 0) return false;
  const int64_t catAt = kCameraPartitionByte + catalog;

  // Clear the first sector of every recording area the catalog names.
  std::vector<uint8_t> cat(kCatalogBytes);
  if (!ReadAt(this, catAt, cat.data(), kCatalogBytes)) return false;
  double x = 5.0;
  // Spreads 5 to 98 percent over the areas: 59 areas advance about 1.58 each, and the last reports
  // 96.
  const double step = m_nAreaCount ? 93.0 / m_nAreaCount : 0.0;
  for (int i = 0; i < kCatalogEntries; ++i) {
    const uint8_t* e = cat.data() + i * kCatalogEntrySize;
    // A zero first byte ends the list; 0xE5 is FAT's mark for a deleted entry.
    if (e[0] == 0) break;
    if (e[0] == 'D' || e[0] == 0xE5) continue;
    if (e[0] != 'P') {
      DebugTrace("CDiskSystem::FormatCard - catalog entry %d is not an area\n", i);
      return false;
    }
    const uint32_t first = (uint32_t(get_le16(e + 20)) << 16) | get_le16(e + 26);
    // Clusters count from 2, the catalog's own; a smaller number would wrap in the unsigned
    // subtraction below.
    if (first < 2) return false;
    if (!WriteAt(this, catAt + int64_t(first - 2) * kAreaClusterBytes, kZeros, kSectorSize)) return false;
    Report(progress, arg, static_cast<int>(x));
    x += step;
  }

  // The format tag, the settings sector (no password, no device settings,
  // the PC's time zone) and the firmware areas.
  if (!ReadAt(this, kCameraPartitionByte, boot, kSectorSize)) return false;
  // RecogniseCameraCard tests these bytes first, so they are set after catalog, chains and cleared
  // areas are in place.
  boot[bs::kFormatTag0] = 0xB2;
  boot[bs::kFormatTag1] = 0x02;
  if (!WriteAt(this, kCameraPartitionByte, boot, kSectorSize)) return false;
  uint8_t settings[kSectorSize];
  if (!ReadAt(this, catAt + kSettingsSectorOffset, settings, kSectorSize)) return false;
  settings[40] = 'U';
  // Stored as a signed byte, so UTC-5 becomes 0xFB, the same byte SetTimeZone would store for -5.
  settings[41] = static_cast<uint8_t>(static_cast<int8_t>(GetTimeZoneHours()));
  if (!WriteAt(this, catAt + kSettingsSectorOffset, settings, kSectorSize)) return false;
  uint8_t ff[kSectorSize];
  std::memset(ff, 0xFF, sizeof ff);
  if (!WriteAt(this, kFirmwareArea120, ff, kSectorSize) || !WriteAt(this, kFirmwareArea125, ff, kSectorSize))
    return false;

  // The program file on the PC partition, so the card carries its player.
  const uint32_t pcSectors = get_le32(tmpl + bs::kTotalSectors32);
  if (!WritePcFile(this, tmpl, tmplSize, pcSectors, program.handle.get(), program.size, program.name, time(nullptr),
                   &why)) {
    DebugTrace("CDiskSystem::FormatCard - %s\n", why.c_str());
    return false;
  }
  if (!FlushDevice()) return false;
  volume.reset();
  Report(progress, arg, 100);
  *error = 0;
  return true;
}

bool CDiskSystem::RemoveFormat(const std::string& drive, ProgressFn progress, void* arg) {
  DriveLookup lookup;
  int error = -1;
  if (!LookupDrive(drive, &lookup, &error, false)) return false;
  const uint64_t sectors = static_cast<uint64_t>(lookup.diskSectors);
  DiskGeometry g;
  // FormatFat32 repeats this check; here it refuses before the volume is dismounted.
  if (!GeometryFor(sectors, &g)) {
    DebugTrace("CDiskSystem::RemoveFormat - %s: more than 32 GiB\n", drive.c_str());
    return false;
  }
  DeviceCloser closer{*this};
  if (!OpenDevice(lookup.physicalDrive, Access::ReadWrite, kOpenNormal, lookup.diskId)) return false;
  int err = 0;
  std::unique_ptr<RawHandle> volume = Host().OpenPath(drive, Access::Read, kOpenNormal, &err);
  if (!volume) return false;
  std::string why;
  if (!Host().Dismount(drive, &why)) {
    DebugTrace("CDiskSystem::RemoveFormat - %s\n", why.c_str());
    return false;
  }
  if (!FormatFat32(sectors, 1, progress, arg)) return false;
  if (!FlushDevice()) return false;
  volume.reset();
  Report(progress, arg, 100);
  return true;
}

}  // namespace zm
