#include "CardMessages.h"

#include "QDiskSystem.h"

namespace zm {

std::string InitMessage(int code, const std::string& volume) {
  if (code == 0) return "Card opened";
  if (code == QDiskSystem::kErrNoTag) return "Disk data error or no video data!!";
  if (code == QDiskSystem::kErrAccess) return "No Privilege, Request Administrator Privilege!!!";
  if (code < -3) return "Disk not formatted !!";
  return "Please make sure your disk is " + volume + " .";
}

std::string InitMeaning(int code) {
  switch (code) {
    case QDiskSystem::kOk: return "the card is open";
    case QDiskSystem::kErrLookup: return "the card is not among the host's removable drives and registered cards";
    case QDiskSystem::kErrOpen: return "the card's drive could not be opened";
    case QDiskSystem::kErrMbr: return "sector 0 is unreadable or has no boot signature";
    case QDiskSystem::kErrVbr: return "a boot sector is unreadable or of an unknown file-system type";
    case QDiskSystem::kErrLabel: return "the PC partition's volume label does not begin with ZMFS";
    case QDiskSystem::kErrCatalog: return "the recording catalog could not be read";
    case QDiskSystem::kErrNoTag:
      return "no camera format tag at 128 MiB: not formatted for the camera, or too small";
    case QDiskSystem::kErrAccess: return "access to the card's drive was denied";
    default: return "unknown result";
  }
}

}  // namespace zm
