// Fixed addresses and sizes of the camera's card layout.
#pragma once

#include <cstdint>

namespace zm {

constexpr int kSectorSize = 512;
// Boot sector of the camera partition; the PC partition lies below it.
constexpr int64_t VBR_START_ADDR = 0x8000000;
constexpr int64_t kCameraPartitionSector = VBR_START_ADDR / kSectorSize;  // 0x40000

// The catalog cluster, relative to the catalog address.
constexpr int kCatalogEntries = 256;
constexpr int kCatalogEntrySize = 32;
constexpr int kCatalogBytes = kCatalogEntries * kCatalogEntrySize;  // 8192
constexpr int kLockMapOffset = 8192;
constexpr int kLockMapBytes = 512;
constexpr int kPartitionRecordOffset = 8704;
constexpr int kSettingsSectorOffset = 9216;

// Recording areas are contiguous runs of 32 KiB clusters counted from the
// catalog (cluster 2), whatever the boot sector says.
constexpr int64_t kAreaClusterBytes = 32768;
// Cluster 2 holds the catalog, the lock map and the settings; recording
// areas begin after it.
constexpr int32_t kFirstAreaCluster = 3;

// Boot sector fields.
namespace bs {
constexpr int kBytesPerSector = 11;
constexpr int kSectorsPerCluster = 13;
constexpr int kReservedSectors = 14;
constexpr int kNumFats = 16;
constexpr int kRootEntries = 17;
constexpr int kTotalSectors16 = 19;
constexpr int kFatSize16 = 22;
constexpr int kTotalSectors32 = 32;
constexpr int kFatSize32 = 36;
constexpr int kLabel16 = 43;
constexpr int kFsType16 = 54;
constexpr int kLabel32 = 71;
constexpr int kFsType32 = 82;
constexpr int kFormatTag0 = 88;  // 0xB2 on a card formatted for the camera
constexpr int kFormatTag1 = 89;  // 0x02
constexpr int kSignature = 510;  // 0xAA55
}  // namespace bs

}  // namespace zm
