/*
 * Resolves a volume through the host's storage query into drive numbers, disk id and size in
 * sectors; the longer overload adds an error code and an optional capacity check.
 */
#include "LookupDrive.h"

#include "CardLayout.h"
#include "DebugTrace.h"
#include "HostStorage.h"

namespace zm {

bool LookupDrive(const std::string& volume, DriveLookup* out) {
  VolumeInfo info;
  int err = 0;
  if (!Host().QueryVolume(volume, &info, &err)) return false;
  out->physicalDrive = info.deviceNumber;
  out->partition = info.partitionNumber;
  out->diskSectors = info.diskBytes / kSectorSize;
  out->diskId = info.diskId;
  return true;
}

bool LookupDrive(const std::string& volume, DriveLookup* out, int* error, bool checkCapacity) {
  *error = -1;
  if (!LookupDrive(volume, out)) return false;
  DebugTrace("%d %d\n", out->physicalDrive, out->partition);
  // On this failure *out is already filled in.
  if (checkCapacity && out->diskSectors <= kMinFormatSectors) {
    *error = -8;
    return false;
  }
  *error = 0;
  return true;
}

}  // namespace zm
