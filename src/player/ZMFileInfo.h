// The play list's records: ZMFileInfo, one recording (a copy of bytes 4-35
// of its recording header, some replaced, then its path and two words), and
// ListFileInfo, one play list entry or folder scan hit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Bytes.h"

namespace zm {

struct ZMFileInfo {
  uint8_t info[32] = {};   // recording header bytes 4-35
  std::string path;        // file path, or the catalog name on a card
  uint32_t sizeWord = 0;   // file size in MiB, or the catalog entry's area size
  uint32_t spareWord = 0;

  // Offsets into `info` (header offset - 4).
  static constexpr int kResolution = 11;
  static constexpr int kCatalogIndex = 12;
  static constexpr int kFps = 13;
  static constexpr int kStart = 14;      // six bytes
  static constexpr int kSizeMiB = 20;    // 16 bits
  static constexpr int kLockFlags = 22;
  static constexpr int kDamaged = 23;
  static constexpr int kGroupKey = 24;   // 16 bits
  static constexpr int kFrames = 28;     // 32 bits

  uint8_t Resolution() const { return info[kResolution]; }
  uint8_t CatalogIndex() const { return info[kCatalogIndex]; }
  uint8_t Fps() const { return info[kFps]; }
  const uint8_t* Start() const { return info + kStart; }
  uint16_t SizeMiB() const { return get_le16(info + kSizeMiB); }
  uint8_t LockFlags() const { return info[kLockFlags]; }
  bool Locked() const { return (info[kLockFlags] & 0x0A) != 0; }
  uint8_t Damaged() const { return info[kDamaged]; }
  uint16_t GroupKey() const { return get_le16(info + kGroupKey); }
  uint32_t Frames() const { return get_le32(info + kFrames); }
  // The recording header byte at `offset` (4..35).
  uint8_t HeaderByte(int offset) const { return info[offset - 4]; }
};

struct ListFileInfo {
  std::string path;
  uint32_t word0 = 0;
  uint32_t word1 = 0;
};

}  // namespace zm
