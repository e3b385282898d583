// The PC partition at the start of a camera card: a small FAT16 volume that
// the format writes from a fixed template, and the one file the format puts
// on it (the player's own program file), written through the raw device
// without mounting anything.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "HostStorage.h"
#include "RawDevice.h"

namespace zm {

// Size of the template: boot sector, both FATs and the root directory.
constexpr uint32_t kPcTemplateBytes = 49152;
// The template's own 32-bit total sector count (120 MiB); the format replaces
// it by the card's sector count.
constexpr uint32_t kPcTemplateSectors = 245760;

// The template, built field by field: 49152 bytes.
std::vector<uint8_t> BuildPcTemplate();

// Fills the 512-byte FSInfo sector of a freshly formatted FAT32 volume: its
// three signatures, the free cluster count unknown, the next free cluster 2.
void PutFreshFsInfo(uint8_t* sector);

// File name of the running program (its executable's name), the name its
// copy gets on the PC partition.
std::string ProgramFileName();

// Layout of a FAT16 volume as its boot sector gives it, with the sector
// count taken from the caller (the card's boot sector carries the card's
// size, not the volume's).
struct Fat16Layout {
  uint32_t sectorsPerCluster = 0;
  uint32_t reserved = 0;
  uint32_t fats = 0;
  uint32_t fatSectors = 0;
  uint32_t rootEntries = 0;
  uint32_t rootSector = 0;  // first sector of the root directory
  uint32_t dataSector = 0;  // first sector of cluster 2
  uint32_t clusters = 0;    // data clusters
};
// False when `boot` does not describe a FAT16 volume of `totalSectors`
// sectors of 512 bytes.
bool ParseFat16Layout(const uint8_t* boot, uint32_t totalSectors, Fat16Layout* out);

// 8.3 directory name (11 bytes, blank padded) for a long file name in an
// empty directory, and whether the long name needs its own entries. False
// when `name` cannot be a file name (empty, '/', '\\', control characters,
// reserved characters, more than 255 characters).
bool ShortNameFor(const std::string& name, uint8_t shortName[11], bool* needsLongName);

// Writes `size` bytes read from `source` as the file `name` into the empty
// root directory of the FAT16 volume at byte 0 of `dev` (freshly written
// from `templ` of `templSize` bytes, whose first sector gives the layout;
// `totalSectors` is the volume's size): contiguous clusters from cluster 2, the chain in every FAT, the
// long-name entries and the 8.3 entry after the volume label. `stamp` gives
// the entry's dates. False on any failed read or write, or when the file
// does not fit; *why says which.
bool WritePcFile(RawDevice* dev, const uint8_t* templ, uint32_t templSize, uint32_t totalSectors, RawHandle* source,
                 int64_t size, const std::string& name, time_t stamp, std::string* why);

}  // namespace zm
