// The camera's GPS and G-sensor records and its date and time: raw GPS
// records converted one by one and as a track, the track matched to frames
// as playback does (forward and after seeks), G-sensor samples, and the
// six-byte times turned into seconds and text.
//
// Input sections: GPS raw records, G-sensor samples, six-byte times, frame
// numbers (16-bit) for the matcher.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Bytes.h"
#include "CameraRecords.h"
#include "FuzzSupport.h"
#include "GpsMatcher.h"

using namespace zm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto s = fuzz::SplitSections(data, size, 4);

  const auto track = ConvertGpsTrack(s[0].data, s[0].size);
  if (track.size() != s[0].size / kGpsRawRecordSize) std::abort();
  for (size_t i = 0; i < track.size(); ++i) {
    const uint8_t* r = s[0].data + i * kGpsRawRecordSize;
    const _GpsValEntry v = ConvertGpsRecord(r);
    if (std::memcmp(&v, &track[i], sizeof v) != 0) std::abort();
    // Every value a fix can carry is a finite number.
    if (!std::isfinite(v.latitude) || !std::isfinite(v.longitude) || !std::isfinite(v.speedKmh)) std::abort();
    // A record survives being taken apart and put back.
    uint8_t again[kGpsRawRecordSize];
    PutGpsRaw(ParseGpsRaw(r), again);
    if (std::memcmp(again, r, 21) != 0) std::abort();
  }

  GpsMatcher matcher;
  matcher.Load(s[0].data, static_cast<uint32_t>(s[0].size));
  uint8_t state = 0;
  double gps[4] = {};
  for (size_t i = 0; i + 2 <= s[3].size; i += 2) {
    const uint32_t frame = get_le16(s[3].data + i);
    if (frame & 0x8000) matcher.Seek(frame & 0x7FFF, &state, gps);
    else matcher.Match(frame, &state, gps);
    if (state > 2) std::abort();
  }

  for (size_t off = 0; off + kGSensorSampleSize <= s[1].size; off += kGSensorSampleSize) {
    const GSensorSample g = ParseGSensorSample(s[1].data + off);
    uint8_t again[kGSensorSampleSize];
    PutGSensorSample(g, again);
    if (std::memcmp(again, s[1].data + off, kGSensorSampleSize) != 0) std::abort();
  }

  for (size_t off = 0; off + 6 <= s[2].size && off < 6 * 64; off += 6) {
    (void)CameraTimeToSeconds(s[2].data + off);
    if (CameraTimeText(s[2].data + off).size() < 19) std::abort();
    (void)ResolutionName(s[2].data[off]);
  }
  return 0;
}
