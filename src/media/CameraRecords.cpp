/*
 * Translates between the camera's packed little-endian bytes and the program's own values. GPS
 * data passes through two stages: raw fields are first lifted out unchanged, then the status
 * letter decides how they become degrees and km/h. The Put functions mirror the Parse functions
 * offset for offset, so a layout change must be made in both. No function checks a record's length
 * except the track converter, so callers must supply whole records.
 */
#include "CameraRecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Bytes.h"

namespace zm {

uint8_t ResolutionCodeOf(uint32_t width, uint32_t height) {
  if (width == 1280 && height == 720) return kResHD;
  if (width == 1280 && height == 480) return kRes2CH;
  if (width == 640 && height == 480) return kResVGA;
  if (width == 640 && height == 390) return kResWVGA;
  if (width == 720 && height == 480) return kResNTSC;
  if (width == 720 && height == 576) return kResPAL;
  return kResOther;
}

const char* ResolutionName(uint8_t code) {
  // Indexed by ResolutionCode, so the order must follow that enum.
  static const char* names[] = {"", "HD", "VGA", "NTSC", "PAL", "2CH", "WVGA"};
  return code < 7 ? names[code] : "";
}

int64_t CameraTimeToSeconds(const uint8_t* six) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: a year byte of 24 becomes 124, meaning 2024.
  tm.tm_year = six[0] + 100;
  tm.tm_mon = six[1] - 1;
  tm.tm_mday = six[2];
  tm.tm_hour = six[3];
  tm.tm_min = six[4];
  tm.tm_sec = six[5];
  tm.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string CameraTimeText(const uint8_t* six) {
  char buf[32];
  // Bytes reach at most 255, so even nonsense fields need 24 characters plus the terminator and
  // fit the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + six[0], six[1], six[2], six[3], six[4],
                six[5]);
  return buf;
}

GpsRaw ParseGpsRaw(const uint8_t* r) {
  GpsRaw g{};
  g.timeStamp = get_le16(r);
  g.status = static_cast<char>(r[2]);
  g.latWhole = get_le16(r + 3);
  g.latFrac = get_le16(r + 5);
  g.latDigits = r[7];
  g.latHemi = static_cast<char>(r[8]);
  g.lonWhole = get_le16(r + 9);
  g.lonFrac = get_le16(r + 11);
  g.lonDigits = r[13];
  g.lonHemi = static_cast<char>(r[14]);
  g.speedWhole = get_le16(r + 15);
  g.speedFrac = r[17];
  g.speedDigits = r[18];
  g.aux = get_le16(r + 19);
  return g;
}

void PutGpsRaw(const GpsRaw& g, uint8_t* r) {
  // Must come before the field writes, which cover only bytes 0 to 20.
  std::memset(r, 0, kGpsRawRecordSize);
  put_le16(r, g.timeStamp);
  r[2] = static_cast<uint8_t>(g.status);
  put_le16(r + 3, g.latWhole);
  put_le16(r + 5, g.latFrac);
  r[7] = g.latDigits;
  r[8] = static_cast<uint8_t>(g.latHemi);
  put_le16(r + 9, g.lonWhole);
  put_le16(r + 11, g.lonFrac);
  r[13] = g.lonDigits;
  r[14] = static_cast<uint8_t>(g.lonHemi);
  put_le16(r + 15, g.speedWhole);
  r[17] = g.speedFrac;
  r[18] = g.speedDigits;
  put_le16(r + 19, g.aux);
}

namespace {
// The digit count keeps leading zeros: 75 with 4 digits is 0.0075, not 0.75.
double Fraction(uint32_t frac, uint8_t digits) { return frac / std::pow(10.0, digits); }

double DegreesMinutes(uint16_t whole, uint16_t frac, uint8_t digits, char hemi, char positive) {
  // The last two digits of `whole` are minutes and the rest degrees: 3723 with fraction 2475 of 4
  // digits is 37 + 23.2475 / 60, about 37.38746.
  const double v = (whole % 100 + Fraction(frac, digits)) / 60.0 + whole / 100;
  return hemi == positive ? v : -v;
}
}  // namespace

_GpsValEntry ConvertGpsRecord(const uint8_t* rec32) {
  const GpsRaw g = ParseGpsRaw(rec32);
  _GpsValEntry v{};
  v.timeStamp = g.timeStamp;
  if (g.status == 'A') {
    v.valid = 1;
    v.latitude = DegreesMinutes(g.latWhole, g.latFrac, g.latDigits, g.latHemi, 'N');
    v.longitude = DegreesMinutes(g.lonWhole, g.lonFrac, g.lonDigits, g.lonHemi, 'E');
    // One knot is 1.852 km/h.
    v.speedKmh = (g.speedWhole + Fraction(g.speedFrac, g.speedDigits)) * 1.852;
    v.aux = g.aux;
  } else if (g.status == 'B') {
    v.valid = 1;
    v.latitude = g.latWhole + Fraction(g.latFrac, g.latDigits);
    v.longitude = g.lonWhole + Fraction(g.lonFrac, g.lonDigits);
    v.speedKmh = g.speedWhole + Fraction(g.speedFrac, g.speedDigits);
    v.aux = g.aux;
  }
  return v;
}

std::vector<_GpsValEntry> ConvertGpsTrack(const uint8_t* data, size_t size) {
  std::vector<_GpsValEntry> out;
  out.reserve(size / kGpsRawRecordSize);
  // Adding to `off` rather than subtracting from the unsigned `size` avoids wraparound when fewer
  // than 32 bytes are given.
  for (size_t off = 0; off + kGpsRawRecordSize <= size; off += kGpsRawRecordSize)
    out.push_back(ConvertGpsRecord(data + off));
  return out;
}

GSensorSample ParseGSensorSample(const uint8_t* r) {
  // The casts restore the sign of the axes: 0xFFFE reads as -2. The time stamp stays unsigned.
  return {get_le16(r), static_cast<int16_t>(get_le16(r + 2)), static_cast<int16_t>(get_le16(r + 4)),
          static_cast<int16_t>(get_le16(r + 6))};
}

void PutGSensorSample(const GSensorSample& s, uint8_t* r) {
  put_le16(r, s.timeStamp);
  put_le16(r + 2, static_cast<uint16_t>(s.x));
  put_le16(r + 4, static_cast<uint16_t>(s.y));
  put_le16(r + 6, static_cast<uint16_t>(s.z));
}

}  // namespace zm
