// One raw handle on a card (a drive of the host drive table, a volume or an
// image path) with a device pointer and whole-sector transfers. Shared base
// of CStoReader and QDiskFileIO, which differ only in their trace texts.
// Every operation takes the object's lock, so a handle closed from another
// thread (a card being closed under an open recording) makes a read fail
// cleanly instead of touching a freed handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HostStorage.h"

namespace zm {

constexpr int kFileBegin = 0;
constexpr int kFileCurrent = 1;
constexpr int kFileEnd = 2;

class RawDevice {
 public:
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;
  virtual ~RawDevice();

  // Opens entry `physicalDrive` of the host drive table. False on failure;
  // LastError() then holds the host error (IsAccessDenied tells rights
  // apart, IsWriteProtected a card that refuses writing). With `diskId`
  // (from the lookup that gave the number) the entry must still be that
  // disk: the table may have been rescanned and renumbered since (ENODEV).
  bool OpenDevice(int physicalDrive, Access access, unsigned flags = kOpenNormal, uint64_t diskId = 0);
  // Opens a volume reference (device node or image of the card's PC volume).
  bool OpenVolume(const std::string& volume, Access access);
  // Opens a path; with write access a missing file is created.
  bool OpenFile(const std::string& path, Access access);
  // Reads exactly n bytes at the device pointer and advances it.
  bool ReadDevice(void* buffer, uint32_t n);
  // Writes exactly n bytes at the device pointer and advances it.
  bool WriteDevice(const void* buffer, uint32_t n);
  // Moves the device pointer; an unaligned address is lowered to its sector.
  bool SetDevicePointer64(int64_t address, int method = kFileBegin, int64_t* newPos = nullptr);
  // Closes the handle if open; nothing else.
  void CloseDevice();
  // Pushes written sectors to the medium.
  bool FlushDevice();
  // The last failure was the medium refusing to be written.
  bool WriteProtectedError() const { return IsWriteProtected(LastError()); }
  bool IsDeviceOpen() const;
  int LastError() const { return m_nLastError.load(); }
  // Size of what the handle is open on, -1 when closed or unknown.
  int64_t DeviceSizeBytes();

 protected:
  enum class TraceStyle { QDisk, Sto };
  explicit RawDevice(TraceStyle style) : m_style(style) {}

  bool MovePointer(int64_t address, int method, int64_t* newPos, bool align, bool log);

 private:
  bool Adopt(std::unique_ptr<RawHandle> h, int err, const char* what);

  const char* Prefix() const { return m_style == TraceStyle::QDisk ? "QDiskFileIO::" : ""; }

  TraceStyle m_style;
  mutable std::mutex m_mxDevice;
  std::unique_ptr<RawHandle> m_hDevice;
  int64_t m_nDevicePointer = 0;
  std::atomic<int> m_nLastError{0};
};

// Closes a device on every way out of a scope.
struct DeviceCloser {
  RawDevice& dev;
  ~DeviceCloser() { dev.CloseDevice(); }
};

}  // namespace zm
