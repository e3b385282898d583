// Builds the request table a group job is handed, from the recording list
// the user sees: which recordings (list positions), the output base path of
// each request, and the identity of every recording, so that the job can
// refuse a request the card no longer matches. Used by the command-line tool
// and the window alike.
#pragma once

#include <string>
#include <vector>

#include "JobTypes.h"
#include "SessionList.h"
#include "ZMFileInfo.h"

namespace zm {

struct RequestTable {
  std::vector<JobRequest> requests;
  std::string error;  // why nothing was built; empty on success
  bool ok() const { return error.empty(); }
};

// One request per list row of `rows` (0-based, list order): the row's whole
// group, output base `folder` + "G" + the group's timeline start
// ("%Y-%m-%d-%H-%M-%S"). `folder` is used as given (end it with a '/').
RequestTable BuildGroupRequests(const SessionList& list, const std::vector<ZMFileInfo>& files,
                                const std::vector<int>& rows, const std::string& folder);

// One request per recording position of `positions` (list order), output
// base `folder` + "F" + the recording's start. With `joinNeighbours`,
// neighbouring positions form one request (the first one's output base), as
// the backup dialog builds them outside repair mode.
RequestTable BuildRecordingRequests(const SessionList& list, const std::vector<ZMFileInfo>& files,
                                    const std::vector<int>& positions, const std::string& folder,
                                    bool joinNeighbours);

// The damaged recordings among list positions [first, first + count), in
// list order: what a repair works on.
std::vector<int> DamagedPositions(const SessionList& list, int first, int count);

}  // namespace zm
