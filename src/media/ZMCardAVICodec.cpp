/*
 * Reads a recording's camera data straight from fixed offsets in its area on the card, where
 * ZMAVICodec would walk appended chunks. GPS and G-sensor data are tagged blocks fetched by
 * ReadBlock; the recording header isn't stored as such but put together from separate fields. All
 * these reads go through ReadAt, which seeks first and treats a short read as a failure.
 */
#include "ZMCardAVICodec.h"

#include <cstring>

#include "Bytes.h"
#include "CameraRecords.h"
#include "DebugTrace.h"
#include "QDiskSystem.h"

namespace zm {

// Without a card the shared QDiskSystem instance is used. A card passed in is not deleted here.
ZMCardAVICodec::ZMCardAVICodec(QDiskSystem* card)
    : AVIDec(&m_readIO),
      AVIEnc(&m_writeIO),
      m_readIO(card ? card : &QDiskSystem::Instance()),
      m_writeIO(card ? card : &QDiskSystem::Instance()) {}

ZMCardAVICodec::~ZMCardAVICodec() {
  AVIEnc::Close();
  AVIDec::Close();
}

bool ZMCardAVICodec::ReadAt(int64_t offset, void* buf, uint32_t n) {
  if (!m_readIO.IsOpen()) return false;
  m_readIO.Seek(offset, 0);
  return m_readIO.Read(buf, n) == n;
}

std::unique_ptr<uint8_t[]> ZMCardAVICodec::ReadBlock(int64_t offset, uint32_t tag, uint32_t* size) {
  *size = 0;
  uint8_t head[512];
  if (!ReadAt(offset, head, sizeof head) || get_le32(head) != tag) return nullptr;
  const uint32_t n = get_le32(head + 4);
  // The block cannot reach past the recording's area.
  if (offset + 8 + static_cast<int64_t>(n) > static_cast<int64_t>(m_readIO.Size())) return nullptr;
  // Rounds the 8 header bytes plus n up to whole sectors: n = 504 gives 512, n = 505 gives 1024.
  const uint32_t whole = (n + 519) / 512 * 512;
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[whole]);
  if (!raw || !ReadAt(offset, raw.get(), whole)) return nullptr;
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n ? n : 1]);
  if (!data) return nullptr;
  std::memcpy(data.get(), raw.get() + 8, n);
  *size = n;
  return data;
}

std::unique_ptr<uint8_t[]> ZMCardAVICodec::ReadGPSData(uint32_t* size) {
  return ReadBlock(camera_avi::kGpsBlock, FourCC("ZMGI"), size);
}

std::unique_ptr<uint8_t[]> ZMCardAVICodec::ReadGSensorData(uint32_t* size, uint8_t* header) {
  auto data = ReadBlock(camera_avi::kGSensorBlock, FourCC("ZMGS"), size);
  // When the block is missing, header is left untouched. Otherwise it gets the data size in 4
  // bytes and then 3 bytes from the card; if those can't be read they stay zero and the samples
  // are still returned.
  if (data && header) {
    std::memset(header, 0, kGSensorHeaderSize);
    put_le32(header, *size);
    if (!ReadAt(camera_avi::AVI_GSENSOR_XYZ_ADDR, header + 4, 3))
      DebugTrace("ZMCardAVICodec::ReadGSensorData - Read AVI_GSENSOR_XYZ_ADDR failed \n");
  }
  return data;
}

std::unique_ptr<uint8_t[]> ZMCardAVICodec::ReadHeader(uint32_t* size) {
  using namespace rec_header;
  // The trailing parentheses zero the buffer, so fields not filled below read as 0.
  std::unique_ptr<uint8_t[]> h(new uint8_t[kRecordingHeaderSize]());
  std::memcpy(h.get() + kVersion, "0040", 4);
  uint8_t w[4], hh[4];
  if (!ReadAt(camera_avi::kStartTime, h.get() + kStart, 6) || !ReadAt(camera_avi::kFrameRate, h.get() + kFps, 1) ||
      !ReadAt(camera_avi::kTotalFrames, h.get() + rec_header::kTotalFrames, 4) || !ReadAt(camera_avi::kWidth, w, 4) ||
      !ReadAt(camera_avi::kHeight, hh, 4) || !ReadAt(camera_avi::kGroupKey, h.get() + rec_header::kGroupKey, 1))
    return nullptr;

  const uint32_t total = get_le32(h.get() + rec_header::kTotalFrames);
  if (total > 0) {
    uint8_t m4[4];
    if (!ReadAt(camera_avi::kMoviSize, m4, 4)) return nullptr;
    const int64_t m = get_le32(m4);
    uint8_t sector[512];
    if (!ReadAt(m + 500, sector, sizeof sector)) return nullptr;
    const uint32_t s = get_le32(sector + 12);
    const uint64_t count = s / 16;
    // An entry count out of proportion to the frame count is not used, and the size field stays 0.
    if (count > 0 && count < 2ull * total) {
      // One sector more than s / 512 also covers the 16 bytes ahead of the entries: s = 1600 means
      // 100 entries ending at 1616, and 2048 bytes are read.
      const uint64_t bytes = (static_cast<uint64_t>(s) / 512 + 1) * 512;
      if (m + 500 + static_cast<int64_t>(bytes) > static_cast<int64_t>(m_readIO.Size()) + 512) return nullptr;
      std::unique_ptr<uint8_t[]> index(new (std::nothrow) uint8_t[bytes]);
      if (!index || !ReadAt(m + 500, index.get(), static_cast<uint32_t>(bytes))) return nullptr;
      const uint8_t* last = index.get() + 16 + 16 * (count - 1);
      // The sum is made in 64 bits so it can't wrap, then cut to whole MiB: 52000000 + 40000 +
      // 66048 gives 49.
      const uint64_t estimate = (static_cast<uint64_t>(get_le32(last + 8)) + get_le32(last + 12) + 66048) >> 20;
      put_le16(h.get() + kSizeOrClusterHigh, static_cast<uint16_t>(estimate));
    }
  }
  h[kResolution] = ResolutionCodeOf(get_le32(w), get_le32(hh));
  // A recording with a total frame count of 0 is marked as damaged.
  h[kDamaged] = total == 0 ? 1 : 0;
  *size = kRecordingHeaderSize;
  return h;
}

}  // namespace zm
