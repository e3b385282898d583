// How the player, the play list and the jobs fetch a recording's camera
// data. Each read returns a new buffer owned by the caller, or null.
#pragma once

#include <cstdint>
#include <memory>

namespace zm {

class ZMAVICodecInstance {
 public:
  // The GPS raw records; *size = their bytes.
  virtual std::unique_ptr<uint8_t[]> ReadGPSData(uint32_t* size) = 0;
  // The G-sensor samples; *size = their bytes. When `header` is given it is
  // cleared and then receives the 7-byte G-sensor header.
  virtual std::unique_ptr<uint8_t[]> ReadGSensorData(uint32_t* size, uint8_t* header) = 0;
  // The 36-byte recording header (a shorter one from an old backup file).
  virtual std::unique_ptr<uint8_t[]> ReadHeader(uint32_t* size) = 0;
  // True when a read since the recording was opened failed at the device or
  // file level (not merely at the end of the data).
  virtual bool ReadError() const { return false; }
  virtual ~ZMAVICodecInstance() = default;
};

}  // namespace zm
