#include "CameraTimeFormat.h"

#include <cstdio>

namespace zm {

std::tm CameraTimeFields(int64_t t) {
  const time_t want = static_cast<time_t>(t);
  std::tm fields{};
  if (!localtime_r(&want, &fields)) return fields;
  // localtime_r applies daylight saving where the zone has it; the camera's
  // times never do. Move the fields by whatever mktime without daylight
  // saving misses until they convert back to `t`.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::tm probe = fields;
    probe.tm_isdst = 0;
    const time_t back = std::mktime(&probe);
    if (back == want) break;
    std::tm plain = fields;
    const time_t shifted = timegm(&plain) + (want - back);
    if (!gmtime_r(&shifted, &fields)) break;
  }
  fields.tm_isdst = 0;
  return fields;
}

std::string FormatCameraSeconds(int64_t t, const char* format) {
  const std::tm f = CameraTimeFields(t);
  std::string out;
  char num[16];
  for (const char* p = format; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'Y': std::snprintf(num, sizeof num, "%04d", f.tm_year + 1900); break;
      case 'm': std::snprintf(num, sizeof num, "%02d", f.tm_mon + 1); break;
      case 'd': std::snprintf(num, sizeof num, "%02d", f.tm_mday); break;
      case 'H': std::snprintf(num, sizeof num, "%02d", f.tm_hour); break;
      case 'M': std::snprintf(num, sizeof num, "%02d", f.tm_min); break;
      case 'S': std::snprintf(num, sizeof num, "%02d", f.tm_sec); break;
      case '%': std::snprintf(num, sizeof num, "%%"); break;
      default: std::snprintf(num, sizeof num, "%%%c", *p); break;
    }
    out += num;
  }
  return out;
}

}  // namespace zm
