// zmcard events: the jolts and hard braking of recordings; the timeline
// findings that zmcard catalog appends.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "EventFinder.h"
#include "Json.h"
#include "TimelineCheck.h"

namespace zm {

int RunEvents(const ParsedArgs& args);
// One event as a JSON object: seconds, frame, peakG [X, Y, Z], deviationG,
// jolt, hardBraking and, with GPS speeds, speedBeforeKmh, speedAfterKmh and
// speedDropKmh.
void WriteEvent(JsonWriter& j, const RecordingEvent& e);
// The same fields, into an object the caller has begun.
void WriteEventFields(JsonWriter& j, const RecordingEvent& e);

// The timeline findings of the card that is open now (its play list).
std::vector<TimelineFinding> OpenCardTimeline();
void PrintTimeline(const std::vector<TimelineFinding>& findings);
// One finding as a JSON object: kind, recordings, seconds, text.
void WriteFinding(JsonWriter& j, const TimelineFinding& f);

}  // namespace zm
