// The GPS track of a group of recordings as a KML 2.2 document: one
// placemark holding one LineString, one "lon,lat,30" line per usable GPS raw
// record, one element per line. Numbers are always written with a point as
// decimal separator, whatever the process or C++ global locale is.
//
// Used in three steps so that a job can feed one recording at a time:
//   Begin(path, name)  -> header lines up to <coordinates>
//   AddGpsData / AddRecording, as often as there are recordings
//   Finish()           -> closing lines, then the file appears at `path`
// The document is built in a temporary file beside `path` and renamed into
// place by Finish, so a failure at any step leaves no partial file and never
// replaces an older file at `path`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "ZMAVICodecInstance.h"

namespace zm {

class KmlWriter {
 public:
  // Address of the 48 x 48 icon named in the placemark's style.
  static constexpr const char* kTrackIconHref = "https://maps.google.com/mapfiles/kml/shapes/track.png";
  // Where the group name starts inside a request's output-path field.
  static constexpr size_t kGroupNameOffset = 254;
  // The fixed altitude of every point.
  static constexpr int kAltitude = 30;

  KmlWriter() = default;
  // An unfinished document is abandoned: its temporary file is removed.
  ~KmlWriter();
  KmlWriter(const KmlWriter&) = delete;
  KmlWriter& operator=(const KmlWriter&) = delete;

  // The file written for a request's output base path: base + ".kml".
  static std::string FileNameFor(const std::string& outBase);

  // The group name kept in a request's output-path field of `fieldSize`
  // bytes: the text from byte 254 up to its NUL or the end of the field
  // (never read beyond it); empty when the field is shorter.
  static std::string GroupNameFromField(const char* field, size_t fieldSize);

  // One coordinate: 8 significant digits in the shortest general notation
  // (trailing zeros dropped, exponent form below 1e-4), '.' as decimal point.
  static std::string FormatCoordinate(double degrees);

  // The coordinates line (without its line feed) of one 32-byte GPS raw
  // record: "lon,lat,30" for status 'A' (degrees and minutes, negative for
  // S and W) and 'B' (decimal degrees, never negative); none for any other
  // status.
  static std::optional<std::string> CoordinateLine(const uint8_t* rec32);

  // Starts a document for `path` with `groupName` (any bytes; escaped for
  // XML) and writes the lines up to "<coordinates>". False, with Error()
  // naming `path` and the reason, when the folder is missing or cannot be
  // written, or `path` names something other than a regular file; nothing
  // is created then. A document already begun is abandoned first.
  bool Begin(const std::string& path, const std::string& groupName);

  // Appends one line per usable record of a recording's raw GPS data, taken
  // 32 bytes at a time while a whole record remains (a tail is ignored).
  // Returns the lines added; 0 when no document is open. A write failure is
  // kept and reported by Finish.
  size_t AddGpsData(const uint8_t* data, size_t size);

  // Reads the recording's GPS track through `reader` and appends it; a null
  // reader or a recording without GPS data adds nothing.
  size_t AddRecording(ZMAVICodecInstance* reader);

  // Writes the closing lines and puts the file in place. True when the whole
  // document reached the disk; false with Error() when any step failed (no
  // file is left behind and an older file at `path` is untouched) or no
  // document was begun.
  bool Finish();

  // Drops the document being written; nothing appears at its path.
  void Abandon();

  bool IsOpen() const { return m_file != nullptr; }
  // Coordinates lines written into the current or last document.
  size_t Points() const { return m_points; }
  // Why the last Begin or Finish failed; empty after success.
  const std::string& Error() const { return m_error; }

 private:
  void Put(std::string_view text);
  void Fail(const std::string& why);

  std::FILE* m_file = nullptr;
  std::string m_path;
  std::string m_tmp;
  std::string m_error;
  int m_writeErrno = 0;  // first failed write, reported by Finish
  size_t m_points = 0;
};

}  // namespace zm
