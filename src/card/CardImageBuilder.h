// Writes camera card images on sparse files (the demo card, test cards),
// laid out as the camera's format lays out a card: the FAT16 PC partition at 0, the camera
// partition at 128 MiB with its boot sector, FSInfo, FAT chains, catalog,
// lock map, partition record and settings sector. Every field can be bent to
// make the damaged and foreign cards the card layer must refuse.
// Not the card format itself: that writes through the raw device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zm {

constexpr int64_t kGiB = 1024ll * 1024 * 1024;
constexpr int64_t kMiB = 1024ll * 1024;

struct CatalogSlot {
  std::string name = "PICT0001";  // up to 8 bytes, zero-padded
  std::string ext = "AVI";
  uint8_t attribute = 0x20;
  int32_t firstCluster = 3;
  uint32_t size = 0x8000000;
  uint8_t firstByte = 0;          // when non-zero, replaces name[0] (0xE5 = deleted)
};

class CardImageBuilder {
 public:
  enum class PcLayout {
    Fat16Template,   // the camera's PC partition (label at 43)
    Fat32,           // a FAT32 PC boot sector at 0 (label at 71)
    PartitionTable,  // a PC-style MBR with a partition at sector 8192
  };

  explicit CardImageBuilder(int64_t sizeBytes = 4 * kGiB) : m_size(sizeBytes) {}

  CardImageBuilder& Pc(PcLayout layout) { m_pc = layout; return *this; }
  CardImageBuilder& PcLabel(const std::string& label) { m_pcLabel = label; return *this; }
  CardImageBuilder& PcSignature(bool on) { m_pcSignature = on; return *this; }
  // File-system type text at 82 of the camera boot sector ("ZMFS " or "FAT32").
  CardImageBuilder& CameraType(const std::string& text) { m_cameraType = text; return *this; }
  CardImageBuilder& CameraSignature(bool on) { m_cameraSignature = on; return *this; }
  CardImageBuilder& FormatTag(uint8_t b88, uint8_t b89) { m_tag88 = b88; m_tag89 = b89; return *this; }
  CardImageBuilder& CameraBytesPerSector(uint16_t v) { m_bytesPerSector = v; return *this; }
  // Overrides the camera boot sector's 32-bit FAT size (catalog moves with it).
  CardImageBuilder& CameraFatSize(uint32_t v) { m_fatSizeOverride = v; return *this; }

  // Catalog: the format's areas PICT0001..PICTn (default: as many as fit).
  CardImageBuilder& Recordings(int n) { m_recordings = n; return *this; }
  // Replaces the format's catalog by these slots, in directory order.
  CardImageBuilder& Slots(std::vector<CatalogSlot> table) { m_slots = std::move(table); return *this; }
  // Lock map slot i: byte 0 and byte 1 (lock flags).
  CardImageBuilder& Lock(int slot, uint8_t flags, uint8_t byte0 = 0) { m_locks[slot] = {byte0, flags}; return *this; }
  // Writes `bytes` at `offset` into recording area k (1-based).
  CardImageBuilder& AreaData(int k, std::vector<uint8_t> bytes, int64_t offset = 0) {
    m_areaData[k].emplace_back(offset, std::move(bytes));
    return *this;
  }

  // Values of the layout, valid after construction (derived from the size).
  int64_t Sectors() const { return m_size / 512; }
  int64_t CatalogAddress() const;
  int AreaCount() const;  // areas the format lays out on a card of this size
  int64_t AreaStart(int32_t firstCluster) const { return CatalogAddress() + (int64_t(firstCluster) - 2) * 32768; }

  // Writes the image (sparse). False with *err on failure.
  bool Write(const std::string& path, std::string* err = nullptr) const;

 private:
  struct Geometry { uint32_t spt, heads, total, fatSize, reserved; };
  Geometry CameraGeometry() const;

  int64_t m_size;
  PcLayout m_pc = PcLayout::Fat16Template;
  std::string m_pcLabel = "ZMFSFATDISK";
  bool m_pcSignature = true;
  std::string m_cameraType = "ZMFS ";
  bool m_cameraSignature = true;
  uint8_t m_tag88 = 0xB2, m_tag89 = 0x02;
  uint16_t m_bytesPerSector = 512;
  std::optional<uint32_t> m_fatSizeOverride;
  int m_recordings = -1;
  std::optional<std::vector<CatalogSlot>> m_slots;
  std::map<int, std::pair<uint8_t, uint8_t>> m_locks;
  std::map<int, std::vector<std::pair<int64_t, std::vector<uint8_t>>>> m_areaData;
};

}  // namespace zm
