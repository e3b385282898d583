/*
 * Builds a camera card as an image file: the PC partition's boot data at the start, then the
 * camera partition at 128 MiB with its boot sector, FAT, catalog, lock map and recordings.
 * CameraGeometry derives every size from the card's sector count; CatalogAddress and AreaCount
 * build on it, and Write recomputes it, so the parts agree on where things lie. The methods change
 * no builder settings. Overrides for signatures, tags, sector size and FAT size allow images that
 * the card recognition turns down.
 */
#include "CardImageBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Bytes.h"
#include "PcPartition.h"

namespace zm {
namespace {

// 0x40000 sectors of 512 bytes, the same number subtracted from Sectors() below.
constexpr int64_t kCameraStart = 0x8000000;

// Wraps the open descriptor without owning it. The first failure sticks: later At calls do
// nothing, so Write checks `ok` once at its end.
struct Image {
  int fd;
  bool ok = true;
  std::string err;
  void At(int64_t off, const void* p, size_t n) {
    if (!ok) return;
    if (pwrite(fd, p, n, off) != static_cast<ssize_t>(n)) {
      ok = false;
      err = std::strerror(errno);
    }
  }
};

// Fills a fixed-width field without a terminator; longer text is cut at `width`.
void PutText(uint8_t* p, const std::string& s, size_t width, char pad) {
  std::memset(p, pad, width);
  std::memcpy(p, s.data(), std::min(s.size(), width));
}

}  // namespace

CardImageBuilder::Geometry CardImageBuilder::CameraGeometry() const {
  const uint64_t s = static_cast<uint64_t>(Sectors()) - 0x40000;
  struct Row { uint64_t upTo; uint32_t spt, heads; };
  static const Row table[] = {{0x1000, 16, 2},    {0x8000, 16, 4},     {0x10000, 16, 8},
                              {0x20000, 32, 8},   {0x80000, 32, 16},   {0x100000, 63, 16},
                              {0x200000, 63, 33}, {0x400000, 63, 66},  {0x800000, 63, 132},
                              {0x4000000, 32, 128}};
  Geometry g{32, 128, 0, 0, 0};
  // Rows ascend and `upTo` is inclusive, so the first match is the smallest fit; above the last
  // row the 32/128 defaults stay.
  for (const auto& r : table) {
    if (s <= r.upTo) { g.spt = r.spt; g.heads = r.heads; break; }
  }
  // Rounds down to whole cylinders. A 4 GiB card leaves s = 8126464, hence 63 x 132, 977 cylinders
  // and total = 8124732.
  const uint32_t cylinders = static_cast<uint16_t>(s / g.heads / g.spt);
  g.total = cylinders * g.heads * g.spt;
  // One 4-byte entry per 64-sector cluster, 128 entries to a sector; the example gives 992.
  g.fatSize = (g.total / 64) / 128 + 1;
  const uint32_t l = 1 * g.fatSize + 7;
  // Makes reserved + fatSize a multiple of 64 sectors, so the catalog starts on a 32 KiB boundary.
  // In the example l = 999 and reserved = 71 - 39 = 32, together 1024. The result is at least 8,
  // room for the boot sectors and copies in sectors 0-7.
  g.reserved = 7 + 64 - (l % 64);
  if (l < 128) g.reserved += 64;
  return g;
}

int64_t CardImageBuilder::CatalogAddress() const {
  const Geometry g = CameraGeometry();
  // The override moves the catalog but leaves `reserved` as computed, just as the boot sector in
  // Write states it.
  const uint32_t fat = m_fatSizeOverride.value_or(g.fatSize);
  return kCameraStart + (static_cast<int64_t>(g.reserved) + fat) * 512;
}

int CardImageBuilder::AreaCount() const {
  const Geometry g = CameraGeometry();
  const uint64_t clusters = (g.total - g.fatSize - g.reserved) / 64;
  // Sectors halved are KiB, and 2^17 KiB is one 128 MiB area; the 4 GiB example holds 30.
  return static_cast<int>((clusters * 64 / 2) >> 17);
}

bool CardImageBuilder::Write(const std::string& path, std::string* err) const {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (err) *err = path + ": " + std::strerror(errno);
    return false;
  }
  Image img{fd, true, {}};
  // Gives the file its full size at once; whatever is not written below reads as zeros.
  if (ftruncate(fd, m_size) != 0) { img.ok = false; img.err = std::strerror(errno); }

  // PC partition.
  uint8_t s0[512] = {}, s1[512] = {};
  // Bytes 32-35 stay zero here, which sends the recognition to sector 1 for the boot sector.
  if (m_pc == PcLayout::PartitionTable) {
    s0[446 + 4] = 0x0C;                                    // FAT32 LBA
    put_le32(s0 + 446 + 8, 8192);
    put_le32(s0 + 446 + 12, static_cast<uint32_t>(Sectors() - 8192));
    s0[510] = 0x55; s0[511] = 0xAA;
    img.At(0, s0, 512);
    img.At(512, s1, 512);                                  // no boot sector there
  } else {
    s0[0] = 0xEB; s0[1] = 0x3C; s0[2] = 0x90;
    std::memcpy(s0 + 3, "ZM WORKS", 8);
    put_le16(s0 + 11, 512);
    put_le16(s0 + 14, 4);
    s0[16] = 2;
    s0[21] = 0xF8;
    put_le16(s0 + 24, 63);
    put_le16(s0 + 26, 255);
    put_le32(s0 + 32, static_cast<uint32_t>(Sectors()));
    if (m_pc == PcLayout::Fat16Template) {
      s0[13] = 32;
      put_le16(s0 + 17, 512);
      put_le16(s0 + 22, 30);
      s0[38] = 0x29;
      PutText(s0 + 43, m_pcLabel, 11, ' ');
      PutText(s0 + 54, "FAT16", 8, ' ');
    } else {
      s0[13] = 8;
      put_le32(s0 + 36, 1024);
      put_le32(s0 + 44, 2);
      s0[66] = 0x29;
      PutText(s0 + 71, m_pcLabel, 11, ' ');
      PutText(s0 + 82, "FAT32", 8, ' ');
    }
    if (m_pcSignature) { s0[510] = 0x55; s0[511] = 0xAA; }
    img.At(0, s0, 512);
    const uint8_t fat[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    // Offsets follow the FAT16 fields: 4 reserved sectors (2048), a second FAT 30 sectors on
    // (17408), then the root directory (32768).
    img.At(2048, fat, 4);
    img.At(17408, fat, 4);
    uint8_t label[32] = {};
    PutText(label, "DR_DISK", 11, ' ');
    label[11] = 0x08;
    img.At(32768, label, 32);
  }

  // Camera partition boot sector, FSInfo and their copies.
  const Geometry g = CameraGeometry();
  const uint32_t fatSize = m_fatSizeOverride.value_or(g.fatSize);
  uint8_t vbr[512] = {};
  vbr[0] = 0xE9;
  // Changes only this field; the layout is still computed with 512.
  put_le16(vbr + 11, m_bytesPerSector);
  vbr[13] = 64;
  put_le16(vbr + 14, static_cast<uint16_t>(g.reserved));
  vbr[16] = 1;
  vbr[21] = 0xF8;
  put_le16(vbr + 24, static_cast<uint16_t>(g.spt));
  put_le16(vbr + 26, static_cast<uint16_t>(g.heads));
  put_le32(vbr + 32, g.total);
  put_le32(vbr + 36, fatSize);
  put_le32(vbr + 44, 2);
  put_le16(vbr + 48, 1);
  put_le16(vbr + 50, 6);
  vbr[66] = 0x29;
  put_le32(vbr + 67, 0x12345678);
  std::memcpy(vbr + 71, "NO NAME", 7);
  PutText(vbr + 82, m_cameraType, 8, ' ');
  // Must follow the type text, whose 8-byte field covers bytes 82-89 and would overwrite both
  // tags.
  vbr[88] = m_tag88;
  vbr[89] = m_tag89;
  if (m_cameraSignature) { vbr[510] = 0x55; vbr[511] = 0xAA; }
  uint8_t fsinfo[512];
  PutFreshFsInfo(fsinfo);
  img.At(kCameraStart, vbr, 512);
  img.At(kCameraStart + 512, fsinfo, 512);
  img.At(kCameraStart + 6 * 512, vbr, 512);
  img.At(kCameraStart + 7 * 512, fsinfo, 512);

  // Catalog slots.
  std::vector<CatalogSlot> slots;
  if (m_slots) {
    slots = *m_slots;
  } else {
    const int n = m_recordings >= 0 ? m_recordings : AreaCount();
    for (int k = 1; k <= n; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "PICT%04d", k);
      // Cluster 2 is the catalog's own, so areas start at 3, 4099, 8195 and so on, each 4096
      // clusters of 32 KiB.
      slots.push_back({name, "AVI", 0x20, 3 + 4096 * (k - 1), 0x8000000, 0});
    }
  }
  const int64_t catalog = CatalogAddress();
  std::vector<uint8_t> dir(8192, 0);
  // The 8192 bytes hold 256 entries; further slots are dropped.
  for (size_t i = 0; i < slots.size() && i < 256; ++i) {
    uint8_t* e = dir.data() + 32 * i;
    const auto& s = slots[i];
    std::memcpy(e, s.name.data(), std::min<size_t>(s.name.size(), 8));
    // Comes after the name so that it replaces the first letter; zero keeps the name.
    if (s.firstByte) e[0] = s.firstByte;
    std::memcpy(e + 8, s.ext.data(), std::min<size_t>(s.ext.size(), 3));
    e[11] = s.attribute;
    put_le16(e + 20, static_cast<uint16_t>(static_cast<uint32_t>(s.firstCluster) >> 16));
    put_le16(e + 26, static_cast<uint16_t>(s.firstCluster));
    put_le32(e + 28, s.size);
  }
  img.At(catalog, dir.data(), dir.size());
  uint8_t lockMap[512] = {};
  // Two bytes per catalog slot, counted from 0, so slot 255 fills the last pair.
  for (const auto& [slot, bytes] : m_locks) {
    lockMap[2 * slot] = bytes.first;
    lockMap[2 * slot + 1] = bytes.second;
  }
  img.At(catalog + 8192, lockMap, 512);
  uint8_t record[512] = {};
  record[0] = 'Z'; record[1] = 'M';
  put_le32(record + 2, static_cast<uint32_t>(Sectors() - 0x40000));
  record[6] = 0xAA; record[7] = 0x55;
  img.At(catalog + 8704, record, 512);
  uint8_t settings[512] = {};
  settings[40] = 'U';
  img.At(catalog + 9216, settings, 512);

  // FAT: entries 0-2, then the chain of every laid-out area.
  const int areas = m_slots ? 0 : (m_recordings >= 0 ? m_recordings : AreaCount());
  // 4096 entries of 4 bytes per area; the extra sector makes room for the three head entries. With
  // explicit slots no chains are written.
  std::vector<uint8_t> fat(static_cast<size_t>(areas) * 16384 + 512, 0);
  const uint8_t head[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  std::memcpy(fat.data(), head, sizeof head);
  for (int a = 0; a < areas; ++a) {
    const uint32_t first = 3 + 4096u * a;
    // Area 0 links 3 to 4 and so on up to 4098, which gets the end mark.
    for (uint32_t c = 0; c < 4096; ++c)
      put_le32(fat.data() + 4 * (first + c), c == 4095 ? 0x0FFFFFFF : first + c + 1);
  }
  img.At(kCameraStart + int64_t(g.reserved) * 512, fat.data(), fat.size());

  for (const auto& [k, pieces] : m_areaData) {
    // Keys count slots from 1; data for a slot that does not exist is skipped.
    const CatalogSlot* s = k >= 1 && k <= static_cast<int>(slots.size()) ? &slots[k - 1] : nullptr;
    for (const auto& [offset, bytes] : pieces)
      if (s) img.At(AreaStart(s->firstCluster) + offset, bytes.data(), bytes.size());
  }
  ::close(fd);
  if (!img.ok && err) *err = path + ": " + img.err;
  return img.ok;
}

}  // namespace zm
