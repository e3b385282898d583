/*
 * Reads and writes the chunks that follow the RIFF data of an AVI file, using the same file
 * objects as the AVI reader and writer it inherits from. Reading looks each chunk up by a fresh
 * walk from the end of the RIFF data, while writing adds one at the current position. ReadAppended
 * moves the reader's file position and doesn't restore it.
 */
#include "ZMAVICodec.h"

#include <cstring>

#include "Bytes.h"
#include "CameraRecords.h"

namespace zm {

// Base classes are constructed before members, so at this point the two file objects are only
// addresses and must not be used yet.
ZMAVICodec::ZMAVICodec() : AVIDec(&m_readIO), AVIEnc(&m_writeIO) {}

ZMAVICodec::~ZMAVICodec() {
  // The file objects are members: close through them while they live.
  AVIEnc::Close();
  AVIDec::Close();
}

std::unique_ptr<uint8_t[]> ZMAVICodec::ReadAppended(uint32_t id, uint32_t* size) {
  if (!AVIDec::IsOpen()) return nullptr;
  uint8_t h[8];
  m_readIO.Seek(0, 0);
  if (m_readIO.Read(h, 8) != 8 || get_le32(h) != FourCC("RIFF")) return nullptr;
  const int64_t fileSize = m_readIO.Tell(2);
  // The RIFF size leaves out its own 8-byte header: a size of 1000 puts the first appended chunk
  // at 1008, and a 20-byte chunk there leads on to 1036. Odd sizes get no padding byte, here or in
  // WriteChunk.
  for (int64_t pos = 8 + static_cast<int64_t>(get_le32(h + 4)); pos + 8 <= fileSize;) {
    m_readIO.Seek(pos, 0);
    if (m_readIO.Read(h, 8) != 8) return nullptr;
    const uint32_t n = get_le32(h + 4);
    if (get_le32(h) == id) {
      if (pos + 8 + static_cast<int64_t>(n) > fileSize) return nullptr;  // cut short
      // An empty chunk still gets a buffer, since null means that none was found.
      std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n ? n : 1]);
      if (!data || (n && m_readIO.Read(data.get(), n) != n)) return nullptr;
      *size = n;
      return data;
    }
    pos += 8 + static_cast<int64_t>(n);
  }
  return nullptr;
}

std::unique_ptr<uint8_t[]> ZMAVICodec::ReadGPSData(uint32_t* size) { return ReadAppended(FourCC("gps1"), size); }

std::unique_ptr<uint8_t[]> ZMAVICodec::ReadGSensorData(uint32_t* size, uint8_t* header) {
  auto data = ReadAppended(FourCC("gsr1"), size);
  if (header) {
    std::memset(header, 0, kGSensorHeaderSize);
    uint32_t n = 0;
    // Uses its own n so that *size keeps the sample bytes; a short header leaves the rest zero.
    if (auto h = ReadAppended(FourCC("gsrh"), &n)) std::memcpy(header, h.get(), n < 7 ? n : 7);
  }
  return data;
}

std::unique_ptr<uint8_t[]> ZMAVICodec::ReadHeader(uint32_t* size) { return ReadAppended(FourCC("zmh1"), size); }

bool ZMAVICodec::WriteChunk(uint32_t id, const uint8_t* data, uint32_t size) {
  if (!AVIEnc::IsOpen() || !m_writeIO.IsOpen()) return false;
  uint8_t h[8];
  put_le32(h, id);
  put_le32(h + 4, size);
  if (m_writeIO.Write(h, 8) != 8) return false;
  return size == 0 || m_writeIO.Write(data, size) == static_cast<int32_t>(size);
}

bool ZMAVICodec::WriteGPSData(const uint8_t* data, uint32_t size) { return WriteChunk(FourCC("gps1"), data, size); }

bool ZMAVICodec::WriteGSensorData(const uint8_t* data, uint32_t size, const uint8_t* header) {
  if (header && !WriteChunk(FourCC("gsrh"), header, kGSensorHeaderSize)) return false;
  return WriteChunk(FourCC("gsr1"), data, size);
}

bool ZMAVICodec::WriteHeader(const uint8_t* header36) {
  return WriteChunk(FourCC("zmh1"), header36, kRecordingHeaderSize);
}

}  // namespace zm
