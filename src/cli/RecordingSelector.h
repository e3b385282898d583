// What --recordings names: play-list orders ("3", "2-5") or recording names
// ("PICT0005", "pict0005-PICT0007"), matched without case. In a folder a
// recording's name is its file name, with or without its extension.
#pragma once

#include <string>
#include <vector>

namespace zm {

struct RecordingRange {
  int first = 0;
  int count = 0;
};

// `names` are the play list's paths in order. False with the reason in
// `why` when the text names nothing or a range that runs backwards.
bool ParseRecordingRange(const std::string& text, const std::vector<std::string>& names, RecordingRange* out,
                         std::string* why);

// The play-list position of `name` in `names`, or -1.
int FindRecordingByName(const std::string& name, const std::vector<std::string>& names);

}  // namespace zm
