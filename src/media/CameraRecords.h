// The camera's own records inside a recording: the 36-byte recording header
// with its 32-byte info block, GPS raw records and their converted form,
// G-sensor samples and header, and the six-byte date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zm {

constexpr int kRecordingHeaderSize = 36;
constexpr int kGpsRawRecordSize = 32;
constexpr int kGSensorSampleSize = 8;
constexpr int kGSensorHeaderSize = 7;
constexpr int kCameraInfoBlockSize = 136;

// File offsets of the camera layout, read without walking the RIFF structure.
namespace camera_avi {
constexpr int kTotalFrames = 48;
constexpr int kWidth = 64;
constexpr int kHeight = 68;
constexpr int kFrameRate = 132;        // low byte of the video stream rate
constexpr int kInfoBlock = 220;        // data of the 136-byte strd chunk at 212
constexpr int kStartTime = 310;        // six bytes
constexpr int AVI_GSENSOR_XYZ_ADDR = 317;
constexpr int kGroupKey = 321;
constexpr int kMoviSize = 504;
constexpr int kFirstChunk = 512;
// Blocks at the end of a recording's 128 MiB area.
constexpr int64_t kGSensorBlock = 0x7FF0000;  // tag ZMGS
constexpr int64_t kGpsBlock = 0x7FF8000;      // tag ZMGI
}  // namespace camera_avi

// Resolution codes of the recording info block.
enum ResolutionCode : uint8_t {
  kResOther = 0, kResHD = 1, kResVGA = 2, kResNTSC = 3, kResPAL = 4, kRes2CH = 5, kResWVGA = 6,
};
uint8_t ResolutionCodeOf(uint32_t width, uint32_t height);
// "HD", "VGA", "NTSC", "PAL", "2CH", "WVGA" or "" for 0.
const char* ResolutionName(uint8_t code);
// A resolution the camera records, and so one its backups carry.
inline bool IsCameraResolution(uint8_t code) { return code >= kResHD && code <= kResWVGA; }

// Offsets inside the 36-byte recording header.
namespace rec_header {
constexpr int kVersion = 0;       // "0400" from the backup writer, "0040" from the card
constexpr int kNameChar = 4;
constexpr int kResolution = 15;
constexpr int kCatalogIndex = 16;
constexpr int kFps = 17;
constexpr int kStart = 18;        // six-byte date and time
constexpr int kSizeOrClusterHigh = 24;  // 16 bits
constexpr int kLockFlags = 26;
constexpr int kDamaged = 27;
constexpr int kGroupKey = 28;
constexpr int kEntryByte = 29;
constexpr int kClusterLow = 30;   // 16 bits
constexpr int kTotalFrames = 32;  // 32 bits
}  // namespace rec_header

// Six-byte date and time (year - 2000, month, day, hour, minute, second) as
// seconds, taking the fields as local time with daylight saving off.
int64_t CameraTimeToSeconds(const uint8_t* six);
// "YYYY-MM-DD HH:MM:SS" of the six bytes as they stand.
std::string CameraTimeText(const uint8_t* six);

#pragma pack(push, 1)
// Converted GPS sample.
struct _GpsValEntry {
  uint16_t timeStamp;
  uint8_t valid;
  double latitude;   // degrees, north positive
  double longitude;  // degrees, east positive
  double speedKmh;
  double aux;        // course over ground in degrees for the compass
};
#pragma pack(pop)
static_assert(sizeof(_GpsValEntry) == 35, "packed without gaps");

struct GpsRaw {
  uint16_t timeStamp;
  char status;       // 'A', 'B' or 'V'
  uint16_t latWhole, latFrac;
  uint8_t latDigits;
  char latHemi;
  uint16_t lonWhole, lonFrac;
  uint8_t lonDigits;
  char lonHemi;
  uint16_t speedWhole;
  uint8_t speedFrac, speedDigits;
  uint16_t aux;
};
GpsRaw ParseGpsRaw(const uint8_t* rec32);
void PutGpsRaw(const GpsRaw& g, uint8_t* rec32);  // bytes 21-31 zero

// Applies the value rules to one raw record: 'A' degrees and minutes (knots),
// 'B' decimal degrees (km/h as given), 'V' (or any other status) only the
// time stamp with valid 0 and zero values.
_GpsValEntry ConvertGpsRecord(const uint8_t* rec32);
// Every whole 32-byte record of `data`, converted; a tail is ignored.
std::vector<_GpsValEntry> ConvertGpsTrack(const uint8_t* data, size_t size);

struct GSensorSample {
  uint16_t timeStamp;
  int16_t x, y, z;
};
GSensorSample ParseGSensorSample(const uint8_t* rec8);
void PutGSensorSample(const GSensorSample& s, uint8_t* rec8);

}  // namespace zm
