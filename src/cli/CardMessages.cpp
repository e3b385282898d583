#include "CardMessages.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CardLayout.h"
#include "HostStorage.h"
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

std::string WriteProtectedMessage() {
  return "the card is write-protected: slide its lock switch up, or use a device or image that can be written";
}

std::string PlainInitText(int code, const std::string& card) {
  switch (code) {
    case QDiskSystem::kOk: return "card opened";
    case QDiskSystem::kErrLookup: return "not a removable disk, loop device or card image";
    case QDiskSystem::kErrOpen: {
      // The system's own reason, from an open of our own.
      errno = 0;
      const int fd = ::open(card.c_str(), O_RDONLY | O_CLOEXEC);
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return fd >= 0 || err == 0 ? "cannot be opened" : std::strerror(err);
    }
    case QDiskSystem::kErrAccess:
      return "permission denied (run as root or as a member of the device's group, e.g. disk)";
    case QDiskSystem::kErrCatalog: return "the card's catalog of recordings cannot be read";
    default: return "not a camera card: " + InitMeaning(code);
  }
}

bool CardRemoved(const std::string& card) { return DeviceGone(card); }

std::optional<int> CardZoneHours(const std::string& card) {
  CDiskSystem disk;
  uint8_t sector[512] = {};
  if (disk.ReadSettings(card, sector) != 0 || sector[40] != 'U') return std::nullopt;
  return static_cast<int>(static_cast<int8_t>(sector[41]));
}

void PrintInitFailure(const std::string& card, int result) {
  if (CardRemoved(card))
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), kCardRemovedText);
  else
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), PlainInitText(result, card).c_str());
}

bool LooksLikeCardImage(const std::string& path, std::string* why) {
  const char* const what = "neither an AVI file nor a camera card image";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;  // devices are told by Init
  uint8_t sector[kSectorSize] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  const bool read = f && std::fread(sector, 1, sizeof sector, f) == sizeof sector;
  if (f) std::fclose(f);
  if (!read || st.st_size < VBR_START_ADDR + kSectorSize || get_le16(sector + bs::kSignature) != 0xAA55) {
    if (why) *why = what;
    return false;
  }
  return true;
}

}  // namespace zm
