// A recording read straight from the card: the AVI part through the AVI
// reader on a view of the recording's area, and the camera's own data from
// fixed places inside that area. The writing side is never opened on the
// card. One thread at a time; several may be open on one card.
#pragma once

#include <cstdint>
#include <memory>

#include "AVIDec.h"
#include "AVIEnc.h"
#include "QDiskFileIO.h"
#include "ZMAVICodecInstance.h"

namespace zm {

class QDiskSystem;

class ZMCardAVICodec : public AVIDec, public AVIEnc, public ZMAVICodecInstance {
 public:
  // Recordings are opened by catalog name through `card` (the program's
  // card by default).
  explicit ZMCardAVICodec(QDiskSystem* card = nullptr);
  ~ZMCardAVICodec() override;

  // The GPS block (ZMGI); null and *size = 0 when absent or unreadable.
  std::unique_ptr<uint8_t[]> ReadGPSData(uint32_t* size) override;
  // The G-sensor block (ZMGS); the header gets the data size and the three
  // setting bytes of the camera info block when data were found.
  std::unique_ptr<uint8_t[]> ReadGSensorData(uint32_t* size, uint8_t* header) override;
  // A 36-byte header built from the fixed offsets; null when a read fails.
  std::unique_ptr<uint8_t[]> ReadHeader(uint32_t* size) override;
  bool ReadError() const override { return m_readIO.ReadError(); }

  using AVIDec::Close;
  using AVIDec::IsOpen;
  using AVIDec::Open;

 private:
  std::unique_ptr<uint8_t[]> ReadBlock(int64_t offset, uint32_t tag, uint32_t* size);
  bool ReadAt(int64_t offset, void* buf, uint32_t n);

  QDiskFileIO m_readIO;
  QDiskFileIO m_writeIO;
};

}  // namespace zm
