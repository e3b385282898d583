// The KML export job: one KML file per request, the GPS track of its
// recordings read through a reader of the job's own, so card recordings and
// PC files export alike and the player's list and readers stay untouched.
#pragma once

#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "JobTypes.h"
#include "ZMFileInfo.h"

namespace zm {

class MediaPlayCtrl;
class QDiskSystem;

// What the export reads: a copy of the list the requests were built from
// and where its recordings are.
struct KmlSource {
  std::vector<ZMFileInfo> files;
  bool card = false;            // card recordings (opened by catalog name), else PC files (by path)
  QDiskSystem* disk = nullptr;  // the card; null: the program's card
  // The camera clock's offset from UTC in hours, when the card says it (its
  // time zone setting); unknown for PC files.
  std::optional<int> zoneHours;
};

// True when every request names recordings of `files` at the positions it
// was built from (the list has not changed since).
bool RequestsNameRecordings(const JobRequest* table, int count, const std::vector<ZMFileInfo>& files);

// True when every file was written. False when a request does not name
// recordings of `source` as it was when the request was built (nothing is
// written then), or when a file could not be written or a recording read
// (named in *failed and traced; the job goes on with the next request).
bool KMLByGroup(JobContext& ctx, const KmlSource& source, std::vector<std::string>* written = nullptr,
                std::vector<std::string>* failed = nullptr);

// Copies the player's list now (call on the thread that owns the player)
// and returns the export job over that copy.
std::function<bool(JobContext&)> MakeKmlJob(const MediaPlayCtrl* player);

}  // namespace zm
