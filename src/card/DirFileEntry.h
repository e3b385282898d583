// One recording of the card's catalog list: the 32-byte catalog entry with
// byte 11 = lock flags, byte 12 = list position and bytes 24-25 = byte 0 of
// its lock map slot. An open recording of the open list is an IO_LIST.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Bytes.h"

namespace zm {

class QDiskFileIO;

struct DirFileEntry {
  uint8_t raw[32] = {};

  // The name up to the first zero byte, at most 8 characters.
  std::string Name() const {
    const void* z = std::memchr(raw, 0, 8);
    return std::string(reinterpret_cast<const char*>(raw),
                       z ? static_cast<const uint8_t*>(z) - raw : 8);
  }
  std::string Ext() const {
    const void* z = std::memchr(raw + 8, 0, 3);
    return std::string(reinterpret_cast<const char*>(raw + 8),
                       z ? static_cast<const uint8_t*>(z) - (raw + 8) : 3);
  }
  uint8_t LockFlags() const { return raw[11]; }
  uint8_t Index() const { return raw[12]; }
  uint16_t LockByte0() const { return get_le16(raw + 24); }
  int32_t FirstCluster() const {
    return static_cast<int32_t>((static_cast<uint32_t>(get_le16(raw + 20)) << 16) | get_le16(raw + 26));
  }
  uint32_t Size() const { return get_le32(raw + 28); }
  // Either lock kind (0x02, 0x08) marks the recording as locked.
  bool IsLocked() const { return (raw[11] & 0x0A) != 0; }
};

#pragma pack(push, 1)
struct IO_LIST {
  QDiskFileIO* view;
  char mode;
};
#pragma pack(pop)

}  // namespace zm
