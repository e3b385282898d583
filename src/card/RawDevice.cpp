/*
 * Keeps one host handle and a 64-bit position, and turns each read or write into a positioned
 * transfer there. The three open calls end in Adopt, which replaces the handle and rewinds;
 * callers then move the pointer and transfer. Each call locks by itself, so a move and the read
 * after it are two steps: another thread may close the device between them, but must not move the
 * pointer.
 */
#include "RawDevice.h"

#include <cerrno>
#include <cstring>

#include "CardLayout.h"
#include "DebugTrace.h"

namespace zm {

RawDevice::~RawDevice() { CloseDevice(); }

bool RawDevice::Adopt(std::unique_ptr<RawHandle> h, int err, const char* what) {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  // A failed open passes null and so also closes what was open before.
  m_hDevice = std::move(h);
  m_nDevicePointer = 0;
  if (!m_hDevice) {
    m_nLastError = err;
    if (m_style == TraceStyle::QDisk)
      DebugTrace("QDiskFileIO::%s - open failed, errno %d (%s)\n", what, err, std::strerror(err));
    return false;
  }
  m_nLastError = 0;
  return true;
}

bool RawDevice::OpenDevice(int physicalDrive, Access access, unsigned flags, uint64_t diskId) {
  int err = 0;
  auto h = Host().OpenDrive(physicalDrive, access, flags, &err);
  // Zero skips the test. On a mismatch the handle is dropped before Adopt, which then records
  // ENODEV like any failed open.
  if (h && diskId != 0 && h->DiskId() != diskId) {
    DebugTrace("%sOpenDevice - drive %d is another disk than the one looked up\n", Prefix(), physicalDrive);
    h.reset();
    err = ENODEV;
  }
  return Adopt(std::move(h), err, "OpenDevice");
}

bool RawDevice::OpenVolume(const std::string& volume, Access access) {
  int err = 0;
  auto h = Host().OpenPath(volume, access, kOpenNormal, &err);
  return Adopt(std::move(h), err, "OpenVolume");
}

bool RawDevice::OpenFile(const std::string& path, Access access) {
  int err = 0;
  auto h = Host().OpenPath(path, access, access == Access::ReadWrite ? kOpenCreate : kOpenNormal, &err);
  return Adopt(std::move(h), err, "OpenFile");
}

bool RawDevice::ReadDevice(void* buffer, uint32_t n) {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  if (!m_hDevice) return false;
  int err = 0;
  // The pointer advances only after a successful read, so after a failure a retry starts at the
  // same place.
  if (!m_hDevice->ReadAt(m_nDevicePointer, buffer, n, &err)) {
    m_nLastError = err;
    if (m_style == TraceStyle::QDisk)
      DebugTrace("QDiskFileIO::ReadDevice - read failed, errno %d (%s)\n", err, std::strerror(err));
    return false;
  }
  m_nDevicePointer += n;
  return true;
}

bool RawDevice::WriteDevice(const void* buffer, uint32_t n) {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  const bool q = m_style == TraceStyle::QDisk;
  if (!m_hDevice) {
    DebugTrace(q ? "QDiskFileIO::WriteDevice - the device is not open\n" : "WriteDevice - the device is not open\n");
    return false;
  }
  int err = 0;
  if (!m_hDevice->WriteAt(m_nDevicePointer, buffer, n, &err)) {
    // Rights are checked when a handle opens for writing, so a write that is
    // refused afterwards (EPERM from a block device whose read-only flag was
    // set since) is the medium's write protection.
    if (err == EPERM || err == EACCES) err = EROFS;
    m_nLastError = err;
    DebugTrace("%sWriteDevice - write failed, errno %d (%s)\n", Prefix(), err, std::strerror(err));
    return false;
  }
  m_nDevicePointer += n;
  return true;
}

bool RawDevice::SetDevicePointer64(int64_t address, int method, int64_t* newPos) {
  return MovePointer(address, method, newPos, true, true);
}

bool RawDevice::MovePointer(int64_t address, int method, int64_t* newPos, bool align, bool log) {
  const bool q = m_style == TraceStyle::QDisk;
  if (align && address % kSectorSize != 0) {
    // Rounds down for negative values too, where % alone gives a negative remainder: with 512-byte
    // sectors 1000 becomes 512 and -100 becomes -512. For a relative move this rounds the
    // distance, not the resulting position.
    address -= ((address % kSectorSize) + kSectorSize) % kSectorSize;
    if (log)
      DebugTrace(q ? "QDiskFileIO::WriteDevice - repair address = %llx\n" : "repair address = %llx\n",
                 static_cast<unsigned long long>(address));
  }
  std::lock_guard<std::mutex> lock(m_mxDevice);
  int err = 0;
  int64_t target = address;
  if (!m_hDevice) {
    err = EBADF;
  } else if (method == kFileCurrent) {
    target = m_nDevicePointer + address;
  } else if (method == kFileEnd) {
    const int64_t size = m_hDevice->SizeBytes(&err);
    // An unknown size becomes -1, which the test below turns into EINVAL if the host gave no error
    // of its own.
    target = size < 0 ? -1 : size + address;
  }
  if (!err && target < 0) err = EINVAL;
  if (err) {
    m_nLastError = err;
    if (log)
      DebugTrace(q ? "QDiskFileIO::WriteDevice - address = %llx error=%x\n" : "address = %llx error=%x\n",
                 static_cast<unsigned long long>(address), err);
    return false;
  }
  // Reached on success alone: a refused move leaves both the pointer and newPos as they were.
  m_nDevicePointer = target;
  if (newPos) *newPos = target;
  return true;
}

void RawDevice::CloseDevice() {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  // The last error stays readable after closing; the pointer is reset by the next open.
  m_hDevice.reset();
}

bool RawDevice::FlushDevice() {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  if (!m_hDevice) return false;
  int err = 0;
  if (!m_hDevice->Flush(&err)) {
    m_nLastError = err;
    return false;
  }
  return true;
}

bool RawDevice::IsDeviceOpen() const {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  return m_hDevice != nullptr;
}

int64_t RawDevice::DeviceSizeBytes() {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  if (!m_hDevice) return -1;
  // A local error, so asking for the size does not overwrite LastError().
  int err = 0;
  return m_hDevice->SizeBytes(&err);
}

}  // namespace zm
