// Host storage on Linux: /sys/block for the removable disks, pread/pwrite on
// device nodes and image files, BLKGETSIZE64, /proc/self/mountinfo and
// umount2 for dismounting.
#pragma once

#include <mutex>

#include "HostStorage.h"

namespace zm {

class LinuxHostStorage : public HostStorage {
 public:
  std::vector<DriveEntry> Drives() override;
  bool RegisterCard(const std::string& path, std::string* why) override;
  std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags,
                                       int* err) override;
  std::unique_ptr<RawHandle> OpenPath(const std::string& path, Access access, unsigned flags,
                                      int* err) override;
  bool QueryVolume(const std::string& volume, VolumeInfo* out, int* err) override;
  bool Dismount(const std::string& volume, std::string* why) override;

  // Opens a path as a raw handle (shared with test hosts that wrap this one).
  static std::unique_ptr<RawHandle> OpenRaw(const std::string& path, Access access,
                                            unsigned flags, int* err);

 private:
  std::vector<DriveEntry> ScanLocked();

  std::mutex m_mx;
  std::vector<DriveEntry> m_registered;
  std::vector<DriveEntry> m_table;  // last scan
};

}  // namespace zm
