#include "QDiskFileIO.h"

#include <cstring>
#include <memory>

#include "CardLayout.h"
#include "QDiskSystem.h"

namespace zm {

QDiskFileIO::QDiskFileIO() : QDiskFileIO(&QDiskSystem::Instance()) {}

QDiskFileIO::QDiskFileIO(QDiskSystem* card) : RawDevice(TraceStyle::QDisk), m_pCard(card) {}

QDiskFileIO::~QDiskFileIO() { Close(); }

void QDiskFileIO::SetView(int64_t base, uint32_t size) {
  m_nBase = base;
  m_nSize = size;
  m_nPos = 0;
}

void* QDiskFileIO::Open(const char* name, const char* mode) {
  m_bReadError = false;
  if (!name || !mode || (mode[0] != 'r' && mode[0] != 'w') || !m_pCard) return nullptr;
  if (m_pCard->OpenCardFile(name, this, mode[0]) != 0) return nullptr;
  return this;
}

uint32_t QDiskFileIO::Read(void* buffer, uint32_t len) {
  // The view is one recording's area: a read never reaches the sectors of
  // the next recording or past the card's camera data.
  if (m_nPos < 0 || m_nPos + static_cast<int64_t>(len) > static_cast<int64_t>(m_nSize)) return 0;
  const int64_t a = m_nBase + m_nPos;
  const int64_t r = ((a % kSectorSize) + kSectorSize) % kSectorSize;
  const int64_t s = a - r;
  auto* out = static_cast<uint8_t*>(buffer);

  if (m_nCacheAddr == s && r + len <= kSectorSize) {
    std::memcpy(out, m_Cache + r, len);
  } else {
    const int64_t t = (r + len + kSectorSize - 1) / kSectorSize * kSectorSize;
    const bool inPlace = r == 0 && t == len;
    const bool toCache = !inPlace && t == kSectorSize;
    std::unique_ptr<uint8_t[]> temp;
    uint8_t* dst = out;
    if (toCache) {
      dst = m_Cache;
    } else if (!inPlace) {
      temp.reset(new (std::nothrow) uint8_t[t]);
      if (!temp) return 0;
      dst = temp.get();
    }
    if (!SetDevicePointer64(s) || !ReadDevice(dst, static_cast<uint32_t>(t))) {
      if (toCache) m_nCacheAddr = -1;
      m_bReadError = true;
      return 0;
    }
    if (toCache) m_nCacheAddr = s;
    if (!inPlace) std::memcpy(out, dst + r, len);
  }
  m_nPos += len;
  return len;
}

int32_t QDiskFileIO::Write(const void* buffer, uint32_t len) {
  if (m_nPos < 0 || m_nPos + static_cast<int64_t>(len) > m_nSize) return -1;
  if (len == 0) return 0;
  const int64_t a = m_nBase + m_nPos;
  const int64_t r = a % kSectorSize;
  const int64_t s = a - r;
  const int64_t t = (r + len + kSectorSize - 1) / kSectorSize * kSectorSize;
  std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[t]);
  if (!temp) return -1;
  // Keep the bytes around the written range: read the partial end sectors.
  if (r != 0 && (!SetDevicePointer64(s) || !ReadDevice(temp.get(), kSectorSize))) return -1;
  if ((r + len) % kSectorSize != 0 &&
      (!SetDevicePointer64(s + t - kSectorSize) || !ReadDevice(temp.get() + t - kSectorSize, kSectorSize)))
    return -1;
  std::memcpy(temp.get() + r, buffer, len);
  m_nCacheAddr = -1;
  if (!SetDevicePointer64(s) || !WriteDevice(temp.get(), static_cast<uint32_t>(t))) return -1;
  m_nPos += len;
  return static_cast<int32_t>(len);
}

int64_t QDiskFileIO::Seek(int64_t offset, int whence) {
  if (whence == kFileEnd) return m_nSize;
  // A position before the view would read the sectors in front of it.
  if (offset < 0) return -1;
  m_nPos = offset;
  return offset;
}

int64_t QDiskFileIO::Tell(int whence) {
  if (whence == kFileEnd) return m_nSize;
  return static_cast<uint32_t>(m_nPos);
}

int QDiskFileIO::Close() {
  CloseDevice();
  // Always leave the open list, even when the card closed the handle first,
  // so the list never holds a view that is going away.
  if (m_pCard) m_pCard->ForgetCardFile(this);
  return 0;
}

int QDiskFileIO::IsOpen() { return IsDeviceOpen() ? 1 : 0; }

}  // namespace zm
