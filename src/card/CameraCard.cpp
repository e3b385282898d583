/*
 * Decides from raw sectors whether a card is the camera's, finds its catalog and turns catalog
 * entries into a recording list. RecogniseCameraCard drives the small boot sector tests through a
 * caller's read function, so it works on any source of sectors. Its checks run in a fixed order
 * and the first failure picks the code returned. ParseCatalog and AreaInsideCard then work on the
 * catalog found. Nothing here writes to the card or keeps state between calls.
 */
#include "CameraCard.h"

#include <cstring>

#include "Bytes.h"

namespace zm {

namespace {
// Compares exactly five bytes, so `text` needs five characters; "ZMFS " carries a blank for that
// reason.
bool TypeIs(const uint8_t* sector, int offset, const char* text) {
  return std::memcmp(sector + offset, text, 5) == 0;
}
}  // namespace

bool HasBootSignature(const uint8_t* sector) { return get_le16(sector + bs::kSignature) == 0xAA55; }

bool HasFormatTag(const uint8_t* cameraBoot) {
  return cameraBoot[bs::kFormatTag0] == 0xB2 || cameraBoot[bs::kFormatTag1] == 0x02;
}

// A zero count means sector 0 is no boot sector itself and the PC's follows in sector 1.
// FormatCard puts the card's count here, so its cards boot from sector 0.
bool PcBootIsSector1(const uint8_t* sector0) { return get_le32(sector0 + bs::kTotalSectors32) == 0; }

// FAT12 and FAT16 share kind '1' because their fields lie at the same offsets; `step` still tells
// them apart as 1 and 2.
char PcBootKind(const uint8_t* pcBoot, int* step) {
  int which = 0;
  if (TypeIs(pcBoot, bs::kFsType16, "FAT12")) which = 1;
  else if (TypeIs(pcBoot, bs::kFsType16, "FAT16")) which = 2;
  else if (TypeIs(pcBoot, bs::kFsType32, "FAT32")) which = 3;
  if (step) *step = which;
  return which == 0 ? '0' : which == 3 ? '3' : '1';
}

char CameraBootKind(const uint8_t* cameraBoot, int* step) {
  int which = 0;
  if (TypeIs(cameraBoot, bs::kFsType16, "FAT12")) which = 1;
  else if (TypeIs(cameraBoot, bs::kFsType16, "FAT16")) which = 2;
  else if (TypeIs(cameraBoot, bs::kFsType32, "FAT32") || TypeIs(cameraBoot, bs::kFsType32, "ZMFS ")) which = 3;
  if (step) *step = which;
  return which == 0 ? '0' : which == 3 ? '3' : '1';
}

bool PcLabelIsCamera(const uint8_t* pcBoot, char pcKind) {
  const int at = pcKind == '3' ? bs::kLabel32 : bs::kLabel16;
  return std::memcmp(pcBoot + at, "ZMFS", 4) == 0;
}

// The data region follows the reserved sectors and the FATs: 63 + 1 * 1921 = 1984 sectors, or
// 1015808 bytes. 0 means no usable catalog.
int64_t CatalogOffsetOf(const uint8_t* cameraBoot, char cameraKind) {
  if (get_le16(cameraBoot + bs::kBytesPerSector) != kSectorSize) return 0;
  uint32_t fatSize;
  if (cameraKind == '1') {
    fatSize = get_le16(cameraBoot + bs::kFatSize16);
  } else {
    fatSize = get_le32(cameraBoot + bs::kFatSize32);
    if (fatSize > 0xFFFFF) return 0;
  }
  const int64_t sectors =
      get_le16(cameraBoot + bs::kReservedSectors) + static_cast<int64_t>(cameraBoot[bs::kNumFats]) * fatSize;
  return sectors * kSectorSize;
}

// `out` is filled as the checks proceed, so after a failure it may be partial; catalogAddr is set
// just before kCardOk.
int RecogniseCameraCard(const SectorReader& read, CameraCardLayout* out) {
  CameraCardLayout& c = *out;
  if (!read(VBR_START_ADDR, c.cameraBoot)) return kCardNoTag;
  if (!HasFormatTag(c.cameraBoot)) return kCardNoTag;
  if (!read(0, c.mbr)) return kCardReadFailed;
  if (!HasBootSignature(c.mbr)) return kCardNoMbr;
  std::memcpy(c.pcBoot, c.mbr, kSectorSize);
  if (PcBootIsSector1(c.pcBoot) && !read(kSectorSize, c.pcBoot)) return kCardReadFailed;
  c.pcKind = PcBootKind(c.pcBoot);
  c.cameraKind = CameraBootKind(c.cameraBoot);
  if (c.pcKind == '0' || !HasBootSignature(c.pcBoot)) return kCardNoVbr;
  if (c.cameraKind == '0' || !HasBootSignature(c.cameraBoot)) return kCardNoVbr;
  if (!PcLabelIsCamera(c.pcBoot, c.pcKind)) return kCardNoLabel;
  const int64_t offset = CatalogOffsetOf(c.cameraBoot, c.cameraKind);
  if (offset == 0) return kCardNoCatalog;
  c.catalogAddr = VBR_START_ADDR + offset;
  return kCardOk;
}

std::vector<DirFileEntry> ParseCatalog(const uint8_t* catalog, const uint8_t* lockMap,
                                       std::vector<uint8_t>* attributes) {
  static const uint8_t kNoLocks[kLockMapBytes] = {};
  if (!lockMap) lockMap = kNoLocks;
  std::vector<DirFileEntry> list;
  if (attributes) attributes->clear();
  for (int i = 0; i < kCatalogEntries; ++i) {
    const uint8_t* e = catalog + i * kCatalogEntrySize;
    const uint8_t attr = e[11];
    if (attr & 0x90) continue;     // directory or reserved bit
    if (!(attr & 0x20)) continue;  // only recordings (archive bit)
    DirFileEntry entry;
    std::memcpy(entry.raw, e, sizeof entry.raw);
    // Lock bytes go by position in the list, not by catalog slot: if slot 0 is skipped, slot 1
    // gets lock bytes 0 and 1. The original attribute is overwritten in `raw`, so it survives only
    // in `attributes`, which runs parallel to the list.
    const size_t n = list.size();
    entry.raw[11] = lockMap[2 * n + 1];
    entry.raw[12] = static_cast<uint8_t>(n);
    put_le16(entry.raw + 24, lockMap[2 * n]);
    list.push_back(entry);
    if (attributes) attributes->push_back(attr);
  }
  return list;
}

bool AreaInsideCard(int64_t catalogAddr, int32_t firstCluster, uint32_t size, int64_t cardBytes) {
  if (catalogAddr <= 0 || firstCluster < kFirstAreaCluster || size == 0) return false;
  const int64_t start = AreaStartOf(catalogAddr, firstCluster);
  // The area must start at least one cluster behind the catalog and may end exactly at the card's
  // end. The sum is 64-bit, so a large `size` cannot wrap.
  return start >= catalogAddr + kAreaClusterBytes && start + static_cast<int64_t>(size) <= cardBytes;
}

}  // namespace zm
