// From a volume reference of the card (its device node or image path) to the
// physical drive behind it: drive table number, partition number and the
// disk size in sectors.
#pragma once

#include <cstdint>
#include <string>

namespace zm {

struct DriveLookup {
  int physicalDrive = -1;
  int partition = 0;
  int64_t diskSectors = 0;
  uint64_t diskId = 0;  // which disk it is, for RawDevice::OpenDevice
};

// False when the volume does not resolve to a drive of the drive table.
bool LookupDrive(const std::string& volume, DriveLookup* out);

// Card management's variant: *error is -1 on entry, -8 when the capacity
// check is asked for and the disk has 0x400000 sectors (2 GiB) or fewer,
// 0 on success.
bool LookupDrive(const std::string& volume, DriveLookup* out, int* error, bool checkCapacity);

constexpr int64_t kMinFormatSectors = 0x400000;

}  // namespace zm
