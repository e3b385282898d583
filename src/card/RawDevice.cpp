#include "RawDevice.h"

#include <cerrno>

#include "CardLayout.h"
#include "DebugTrace.h"

namespace zm {

RawDevice::~RawDevice() { CloseDevice(); }

bool RawDevice::Adopt(std::unique_ptr<RawHandle> h, int err, const char* what) {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  m_hDevice = std::move(h);
  m_nDevicePointer = 0;
  if (!m_hDevice) {
    m_nLastError = err;
    if (m_style == TraceStyle::QDisk) DebugTrace("QDiskFileIO::%s - CreateFile GetLastError= %x\n", what, err);
    return false;
  }
  m_nLastError = 0;
  return true;
}

bool RawDevice::OpenDevice(int physicalDrive, Access access, unsigned flags) {
  int err = 0;
  auto h = Host().OpenDrive(physicalDrive, access, flags, &err);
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
  if (!m_hDevice->ReadAt(m_nDevicePointer, buffer, n, &err)) {
    m_nLastError = err;
    if (m_style == TraceStyle::QDisk) DebugTrace("QDiskFileIO::ReadDevice - ReadFile GetLastError= %x\n", err);
    return false;
  }
  m_nDevicePointer += n;
  return true;
}

bool RawDevice::WriteDevice(const void* buffer, uint32_t n) {
  std::lock_guard<std::mutex> lock(m_mxDevice);
  const bool q = m_style == TraceStyle::QDisk;
  if (!m_hDevice) {
    DebugTrace(q ? "QDiskFileIO::WriteDevice - m_hDevice == INVALID_HANDLE_VALUE\n"
                 : "m_hDevice == INVALID_HANDLE_VALUE\n");
    return false;
  }
  int err = 0;
  if (!m_hDevice->WriteAt(m_nDevicePointer, buffer, n, &err)) {
    m_nLastError = err;
    DebugTrace(q ? "QDiskFileIO::WriteDevice - WriteDevice GetLastError= %x\n" : "WriteDevice GetLastError= %x\n",
               err);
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
  m_nDevicePointer = target;
  if (newPos) *newPos = target;
  return true;
}

void RawDevice::CloseDevice() {
  std::lock_guard<std::mutex> lock(m_mxDevice);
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
  int err = 0;
  return m_hDevice->SizeBytes(&err);
}

}  // namespace zm
