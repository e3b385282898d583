// Host storage services: the drive table, raw handles with exact sector
// transfers, the device-number and size queries of a volume, and unmounting.
// The card code reaches the host only through this interface, so tests can
// hand it image files or a device that fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zm {

enum class Access { Read, ReadWrite };

// Host error codes are errno values. EACCES and EPERM are "access denied";
// EROFS is a write-protected medium (a card with its lock switch on, a
// read-only device or image), which an open for writing reports up front.
bool IsAccessDenied(int err);
bool IsWriteProtected(int err);

// One open raw handle. Transfers move exactly n bytes or fail; a short
// transfer counts as failure (err = EIO). Not thread-safe: one user at a time.
class RawHandle {
 public:
  virtual ~RawHandle() = default;
  virtual bool ReadAt(int64_t offset, void* buf, size_t n, int* err) = 0;
  virtual bool WriteAt(int64_t offset, const void* buf, size_t n, int* err) = 0;
  // Pushes written data to the medium (fsync, and the block device's buffers).
  virtual bool Flush(int* err) = 0;
  // Size in bytes, or -1 with *err set.
  virtual int64_t SizeBytes(int* err) = 0;
  // Identity of the disk or image the handle is open on (see
  // DriveEntry::diskId); 0 when the host cannot tell.
  virtual uint64_t DiskId() { return 0; }
};

struct DriveEntry {
  enum class Kind { RemovableDisk, LoopDevice, ImageFile };
  int number = -1;       // index in the drive table
  std::string node;      // device node or image path
  Kind kind = Kind::ImageFile;
  std::string model;     // vendor/model text when the host knows it
  std::string serial;    // the device's serial number when the host reports one
  int64_t sizeBytes = 0;
  bool registered = false;  // given explicitly (--card, ZM_CARD_IMAGES)
  // Which disk this is, whatever its number: the device number of a disk
  // node, the file identity of an image. 0 when unknown.
  uint64_t diskId = 0;
};

// Answer of the volume queries: which drive holds the volume, which partition
// of it the volume is (0 for a whole-disk volume), and the whole disk's size.
struct VolumeInfo {
  int deviceNumber = -1;
  int partitionNumber = 0;
  int64_t diskBytes = 0;
  uint64_t diskId = 0;  // as DriveEntry::diskId
};

enum OpenFlags : unsigned {
  kOpenNormal = 0,
  kOpenDirect = 1,  // bypass the host's cache where the device allows it
  kOpenCreate = 2,  // create a missing image file (paths only)
};

class HostStorage {
 public:
  virtual ~HostStorage() = default;

  // Rescans and returns the drive table: explicitly registered cards first,
  // in registration order, then the removable whole disks. Never a fixed or
  // system disk.
  virtual std::vector<DriveEntry> Drives() = 0;

  // Adds a card image, a loop device or a removable disk to the drive table.
  // A partition node registers its whole disk. On refusal returns false and
  // says why (missing, a directory, a fixed disk, ...).
  virtual bool RegisterCard(const std::string& path, std::string* why) = 0;

  // Opens entry `number` of the drive table. Null with *err on failure:
  // ENODEV when the number is not in the table or its node no longer is the
  // disk the table found there; EROFS when writing is asked for and the
  // medium is write-protected.
  virtual std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags,
                                               int* err) = 0;
  // Opens a volume reference or any path (an image file); EROFS as above.
  virtual std::unique_ptr<RawHandle> OpenPath(const std::string& path, Access access,
                                              unsigned flags, int* err) = 0;

  // Device number, partition number and disk size behind a volume reference
  // (a device node of the card or a registered image). False when the volume
  // does not resolve to an entry of the drive table.
  virtual bool QueryVolume(const std::string& volume, VolumeInfo* out, int* err) = 0;

  // Unmounts every mounted file system of the volume's disk. True when none
  // is left mounted; otherwise false and *why tells which mount stayed, or
  // that the volume's disk could not be told (then it may well be mounted).
  virtual bool Dismount(const std::string& volume, std::string* why) = 0;
};

// The process-wide host storage. SetHost replaces it (tests); nullptr
// restores the system's own. Not to be swapped while devices are open.
HostStorage& Host();
void SetHost(HostStorage* host);

// Whether the card at `path` has gone: the path itself, or a block device
// that no longer opens, has no sectors or cannot read its first one (a
// pulled card leaves its reader's node behind). An image file is gone only
// when the file is.
bool DeviceGone(const std::string& path);

// Registers every path of ZM_CARD_IMAGES (colon-separated) with Host().
// Paths that cannot be registered are traced and skipped.
void RegisterCardsFromEnvironment();

}  // namespace zm
