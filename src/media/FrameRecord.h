// The record of one compressed frame handed to an output (video or audio).
// Fields in their fixed order; kept naturally aligned, since it never
// leaves the process.
#pragma once

#include <cstdint>

namespace zm {

constexpr uint32_t ft_mjpeg = 16;      // one JPEG picture
constexpr uint32_t ft_imaadpcm = 48;   // IMA ADPCM block data

// GPS states of a video frame.
constexpr uint8_t kGpsUndecided = 0;
constexpr uint8_t kGpsValid = 1;
constexpr uint8_t kGpsNoFix = 2;
constexpr uint8_t kGpsClearMap = 3;

struct _frame_t {
  uint8_t* pData = nullptr;  // payload in the queue's staging buffer
  uint32_t fsize = 0;
  uint32_t ftype = 0;
  uint32_t speedCode = 1;
  int64_t time = 0;          // video: calendar seconds; audio: pts in ns
  uint8_t gpsState = kGpsUndecided;
  uint32_t posFrame = 0;
  double gps[4] = {};        // latitude, longitude, speed km/h, auxiliary
};

}  // namespace zm
