// Formatting of recording times. Times are seconds made from the camera's six
// date bytes as local time with daylight saving off (CameraTimeToSeconds);
// they are read back the same way, so a summer recording shows the clock
// time the camera wrote, not one hour later.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zm {

// The calendar fields that CameraTimeToSeconds turns into `t` (tm_isdst 0).
// For a time no fields lead to (a zone's rule change), the nearest fields found.
std::tm CameraTimeFields(int64_t t);

// Formats `t` with the conversions %Y %m %d %H %M %S and %%; other characters
// are copied. Independent of the user's locale.
std::string FormatCameraSeconds(int64_t t, const char* format);

}  // namespace zm
