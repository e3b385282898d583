/*
 * Turns a selection of list rows or single recordings into a table of job requests. Each request
 * covers an unbroken run of the recording list, with the identity of every recording in it and an
 * output base made of folder, letter and start time. One position indexes both the session records
 * and the files, so the builders first check that the two have equal length. The first failure
 * stops the work and empties the table: a caller gets all requests or an error.
 */
#include "JobRequestBuilder.h"

#include <algorithm>
#include <cstring>

#include "CameraTimeFormat.h"

namespace zm {

namespace {

constexpr const char* kNameFormat = "%Y-%m-%d-%H-%M-%S";

// Sets the output base, or says why it does not fit the request.
bool SetOutPath(JobRequest* r, const std::string& path, std::string* error) {
  // A path that exactly fills the array is refused too, as the last byte must stay zero to end the
  // text.
  if (path.size() >= sizeof r->outPath) {
    *error = "the output path is longer than " + std::to_string(sizeof r->outPath - 1) + " characters: " + path;
    return false;
  }
  std::memset(r->outPath, 0, sizeof r->outPath);
  std::memcpy(r->outPath, path.data(), path.size());
  return true;
}

// Fills positions [first, first + count) of `files` into `r`.
bool SetRecordings(JobRequest* r, const std::vector<ZMFileInfo>& files, int first, int count, std::string* error) {
  if (first < 0 || count <= 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > files.size()) {
    *error = "recordings " + std::to_string(first) + "+" + std::to_string(count) + " are not in the list";
    return false;
  }
  // Has to precede the loop below, which writes one entry of ids for each recording.
  if (count > kMaxRequestRecordings) {
    *error = "a request holds at most " + std::to_string(kMaxRequestRecordings) + " recordings";
    return false;
  }
  r->headerByte16 = files[static_cast<size_t>(first)].CatalogIndex();
  r->firstFile = first;
  r->fileCount = count;
  r->idCount = count;
  for (int k = 0; k < count; ++k) {
    const ZMFileInfo& f = files[static_cast<size_t>(first + k)];
    r->ids[k].catalogIndex = f.CatalogIndex();
    std::memcpy(r->ids[k].start, f.Start(), sizeof r->ids[k].start);
  }
  return true;
}

bool Consistent(const SessionList& list, const std::vector<ZMFileInfo>& files, std::string* error) {
  if (list.Records().size() != files.size()) {
    *error = "the recording list does not belong to these records";
    return false;
  }
  return true;
}

}  // namespace

// The folder is put before the name as it stands, so it must end with its separator.
RequestTable BuildGroupRequests(const SessionList& list, const std::vector<ZMFileInfo>& files,
                                const std::vector<int>& rows, const std::string& folder) {
  RequestTable t;
  if (!Consistent(list, files, &t.error)) return t;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= list.Rows().size()) {
      t.error = "row " + std::to_string(row + 1) + " is not in the list";
      break;
    }
    const SessionRow& s = list.Rows()[static_cast<size_t>(row)];
    JobRequest r;
    // Names the group by its first recording's start on the continuous timeline;
    // BuildRecordingRequests uses the recorded time instead.
    const int64_t start = list.Records()[static_cast<size_t>(s.first)].tlStart;
    if (!SetRecordings(&r, files, s.first, s.count, &t.error) ||
        !SetOutPath(&r, folder + "G" + FormatCameraSeconds(start, kNameFormat), &t.error))
      break;
    t.requests.push_back(r);
  }
  if (!t.ok()) t.requests.clear();
  return t;
}

// With joinNeighbours, positions 4, 5, 6, 9 become two requests, 4+3 and 9+1. Only ascending
// neighbours join: 6, 5 stay separate.
RequestTable BuildRecordingRequests(const SessionList& list, const std::vector<ZMFileInfo>& files,
                                    const std::vector<int>& positions, const std::string& folder,
                                    bool joinNeighbours) {
  RequestTable t;
  if (!Consistent(list, files, &t.error)) return t;
  for (size_t i = 0; i < positions.size() && t.ok();) {
    const int first = positions[i];
    size_t n = 1;
    while (joinNeighbours && i + n < positions.size() && positions[i + n] == first + static_cast<int>(n)) ++n;
    JobRequest r;
    if (first >= 0 && static_cast<size_t>(first) < files.size() &&
        SetRecordings(&r, files, first, static_cast<int>(n), &t.error) &&
        SetOutPath(&r, folder + "F" + FormatCameraSeconds(list.Records()[static_cast<size_t>(first)].tStart,
                                                          kNameFormat),
                   &t.error)) {
      t.requests.push_back(r);
    } else if (t.ok()) {
      // Reached when the position itself is out of range; the two setters report their own errors.
      t.error = "recording " + std::to_string(first) + " is not in the list";
    }
    i += n;
  }
  if (!t.ok()) t.requests.clear();
  return t;
}

// The range is clipped to the list: first -2 with count 5 looks at 0 to 2. The result ascends, as
// joining neighbours in BuildRecordingRequests needs.
std::vector<int> DamagedPositions(const SessionList& list, int first, int count) {
  std::vector<int> out;
  const auto& recs = list.Records();
  for (int i = std::max(first, 0); i < first + count && static_cast<size_t>(i) < recs.size(); ++i)
    if (recs[static_cast<size_t>(i)].damaged) out.push_back(i);
  return out;
}

}  // namespace zm
