// A recording in a PC file: the AVI reader and writer over two stdio files,
// and the camera data appended after the RIFF data (gps1, gsrh, gsr1, zmh1).
// Built for one use: open, read or write what is needed, close.
#pragma once

#include <cstdint>
#include <memory>

#include "AVIDec.h"
#include "AVIEnc.h"
#include "DiskFileIO.h"
#include "ZMAVICodecInstance.h"

namespace zm {

class ZMAVICodec : public AVIDec, public AVIEnc, public ZMAVICodecInstance {
 public:
  ZMAVICodec();
  ~ZMAVICodec() override;

  // Chunks after the RIFF data of the file the reader has open; null when
  // the reader is closed, the file is no RIFF file or the chunk is absent
  // (*size is then left alone).
  std::unique_ptr<uint8_t[]> ReadGPSData(uint32_t* size) override;
  std::unique_ptr<uint8_t[]> ReadGSensorData(uint32_t* size, uint8_t* header) override;
  std::unique_ptr<uint8_t[]> ReadHeader(uint32_t* size) override;
  bool ReadError() const override { return m_readIO.ReadError(); }

  // Append a chunk at the writer's position (after Finish, before Close).
  // False when fewer bytes than asked were written.
  bool WriteGPSData(const uint8_t* data, uint32_t size);
  // A gsrh chunk with the 7 header bytes (when `header` is given), then gsr1.
  bool WriteGSensorData(const uint8_t* data, uint32_t size, const uint8_t* header);
  bool WriteHeader(const uint8_t* header36);

  using AVIDec::Close;
  using AVIDec::IsOpen;
  using AVIDec::Open;

 private:
  std::unique_ptr<uint8_t[]> ReadAppended(uint32_t id, uint32_t* size);
  bool WriteChunk(uint32_t id, const uint8_t* data, uint32_t size);

  DiskFileIO m_readIO;
  DiskFileIO m_writeIO;
};

}  // namespace zm
