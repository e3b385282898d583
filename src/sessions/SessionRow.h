// One row of the recording list: one group of recordings that follow each
// other without a break, with the texts of its five columns.
#pragma once

#include <cstdint>
#include <string>

namespace zm {

struct SessionRow {
  // Images of the list's image strip.
  static constexpr int kImageNormal = 0;
  static constexpr int kImageLocked = 1;
  static constexpr int kImageDamaged = 2;

  std::string id;          // "%03d" group number from 1, then " -Locked" or " -Damaged"
  int image = kImageNormal;
  std::string resolution;  // "HD", "VGA", "NTSC", "PAL", "2CH", "WVGA"; empty for another code
  std::string start;       // timeline start of the first recording, "%Y/%m/%d %H:%M:%S"
  std::string length;      // "%02d:%02d:%02d"; "00:00:00" for 0; empty when negative
  std::string size;        // "%d MB"; "1 MB" when the length is 0; empty when negative
  int64_t lengthSeconds = 0;  // tEnd of the last recording - tStart of the first
  int64_t sizeMiB = 0;        // sum over the group's recordings
  int first = 0;              // index of the group's first recording
  int count = 0;              // number of recordings in the group
};

}  // namespace zm
