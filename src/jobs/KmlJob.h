// The KML export job: one KML file per request, the GPS track of its
// recordings read through the play list's auxiliary reader, so card
// recordings and PC files export alike.
#pragma once

#include <string>
#include <vector>

#include "JobTypes.h"

namespace zm {

class MediaPlayCtrl;

// True when every file was written; false without a player (the job then
// fails). Files that cannot be written are named in *failed (and traced)
// and the job goes on with the next request.
bool KMLByGroup(JobContext& ctx, MediaPlayCtrl* player, std::vector<std::string>* written = nullptr,
                std::vector<std::string>* failed = nullptr);

}  // namespace zm
