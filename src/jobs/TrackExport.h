// The GPS and G-sensor tracks of recordings as GPX 1.1 and CSV files, one
// set per request (a group, or one recording), next to the KML export:
//   GPX  base + ".gpx": one track, one segment per recording, a point per
//        GPS record with a fix (time, fix; speed in km/h and course in an
//        extension element of the namespace kGpxExtensionNs)
//   CSV  base + ".csv": one row per GPS record, fix or not;
//        base + "-gsensor.csv": one row per G-sensor sample.
// Times are the camera's clock (start of the recording plus the record's
// frame time); the camera keeps no time zone, so none is written. Numbers
// always use '.' as decimal point. Each file is written beside its place
// and renamed into it, so a failure leaves no partial file.
#pragma once

#include <string>
#include <optional>
#include <vector>

#include "JobTypes.h"
#include "KmlJob.h"

namespace zm {

enum class TrackFormat { kGpx, kCsv };

constexpr const char* kGpxExtensionNs = "urn:zmplay:track:1";

// The recorded data of one recording as the exports read it.
struct TrackRecording {
  std::string name;            // catalog name or file path
  uint8_t start[6] = {};
  double fps = 30;
  std::vector<uint8_t> gps;    // raw 32-byte records
  std::vector<uint8_t> gsensor;  // 8-byte samples
};

// GPX times are UTC: with the camera clock's zone known they are converted
// and end in "Z"; without it they stay the camera's local time, unmarked.
std::string GpxDocument(const std::string& trackName, const std::vector<TrackRecording>& recordings,
                        std::optional<int> zoneHours = std::nullopt);
std::string GpsCsv(const std::vector<TrackRecording>& recordings);
std::string GSensorCsv(const std::vector<TrackRecording>& recordings);

// Writes the files of every request of `table` (built over `source.files`).
// True when all were written; the paths go to *written, those that could not
// be written (or whose recordings could not be read) to *failed. Nothing is
// written when a request does not name recordings of the list.
bool ExportTracks(const std::vector<JobRequest>& table, const KmlSource& source, TrackFormat format,
                  std::vector<std::string>* written, std::vector<std::string>* failed);

}  // namespace zm
