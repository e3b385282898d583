// The camera's card layout as every part of the program recognises it: the
// key sectors (sector 0, the PC partition's boot sector, the camera
// partition's boot sector at 128 MiB), where the catalog lies, which catalog
// entries are recordings, and where a recording's area may lie. One rule for
// the player, the card jobs and the settings writers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CardLayout.h"
#include "DirFileEntry.h"

namespace zm {

// Results of the recognition, the numbers the card's Init reports.
enum : int {
  kCardOk = 0,
  kCardReadFailed = -1,  // a key sector could not be read
  kCardNoMbr = -3,       // sector 0 has no boot signature
  kCardNoVbr = -4,       // a boot sector of unknown kind or without signature
  kCardNoLabel = -5,     // the PC volume label does not begin with "ZMFS"
  kCardNoCatalog = -6,   // the camera boot sector names no catalog
  kCardNoTag = -7,       // no format tag in the camera boot sector
};

bool HasBootSignature(const uint8_t* sector);
// The format tag: byte 88 = 0xB2 or byte 89 = 0x02 (either suffices).
bool HasFormatTag(const uint8_t* cameraBoot);
// The PC partition's boot sector is sector 1 when sector 0's 32-bit total
// sector count is zero.
bool PcBootIsSector1(const uint8_t* sector0);
// Kind of a boot sector: '1' FAT12/FAT16 (type text at 54), '3' FAT32 (or,
// for the camera partition, "ZMFS ") at 82, '0' unknown. `step` (optional)
// gets 1, 2 or 3 for FAT12, FAT16, FAT32/ZMFS and 0 for unknown.
char PcBootKind(const uint8_t* pcBoot, int* step = nullptr);
char CameraBootKind(const uint8_t* cameraBoot, int* step = nullptr);
// The PC volume label (at 71 for kind '3', else at 43) begins with "ZMFS".
bool PcLabelIsCamera(const uint8_t* pcBoot, char pcKind);
// Byte offset of the catalog from the camera boot sector: reserved sectors
// plus the FATs (16-bit FAT size for kind '1', 32-bit up to 0xFFFFF
// otherwise). 0 when the sector size is not 512 or the FAT size is too big.
int64_t CatalogOffsetOf(const uint8_t* cameraBoot, char cameraKind);

// The key sectors of a recognised camera card.
struct CameraCardLayout {
  uint8_t mbr[kSectorSize] = {};
  uint8_t pcBoot[kSectorSize] = {};
  uint8_t cameraBoot[kSectorSize] = {};
  char pcKind = '0';
  char cameraKind = '0';
  int64_t catalogAddr = 0;  // byte address of the catalog on the card
};

// Reads the 512-byte sector at byte address `at`; false on failure.
using SectorReader = std::function<bool(int64_t at, uint8_t* sector)>;

// Recognises the camera layout through `read`, in the order the card's Init
// checks it: format tag, sector 0, the two boot sectors, the PC label, the
// catalog address. kCardOk, or the first failing check's code.
int RecogniseCameraCard(const SectorReader& read, CameraCardLayout* out);

// The catalog list from the 8192 catalog bytes and the 512-byte lock map
// (null: all unlocked): every entry with the archive bit and neither the
// directory bit nor bit 0x80, in directory order, with byte 11 = its lock
// flags, byte 12 = its position and bytes 24-25 = byte 0 of its lock slot.
// `attributes` (optional) gets each entry's attribute byte as on the card.
std::vector<DirFileEntry> ParseCatalog(const uint8_t* catalog, const uint8_t* lockMap,
                                       std::vector<uint8_t>* attributes = nullptr);

// Start of a recording area: catalog address + (first cluster - 2) x 32 KiB.
inline int64_t AreaStartOf(int64_t catalogAddr, int32_t firstCluster) {
  return catalogAddr + (static_cast<int64_t>(firstCluster) - 2) * kAreaClusterBytes;
}
// True when the area of `firstCluster` and `size` bytes lies wholly inside
// the camera partition's recording areas: from the first cluster after the
// catalog's own (cluster 3) up to the card's end.
bool AreaInsideCard(int64_t catalogAddr, int32_t firstCluster, uint32_t size, int64_t cardBytes);

}  // namespace zm
