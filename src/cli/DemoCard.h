// The demo camera card: a sparse card image laid out as the camera's format
// lays it out, with recordings the camera could have made (several drives on
// different days, a locked group, a damaged recording, a two-camera
// recording, a lost frame, GPS and G-sensor tracks, sound), so that every
// part of the player can be tried without a camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace zm {

struct DemoRecording {
  int area = 0;                 // 1-based: catalog entry PICT%04d and its area
  uint8_t start[6] = {};        // camera start time
  int seconds = 0;              // length; 0 for the damaged recording
  uint32_t width = 1280, height = 720;
  uint8_t groupKey = 0;
  uint8_t lockFlags = 0;        // lock map byte 1
  char gpsStatus = 'A';         // 'A' (with some 'V' seconds) or 'B'
  int lostFrameSecond = -1;     // second in which the camera lost one frame
  int session = 0;
  int sessionSecond = 0;        // where the recording starts in its drive
  std::string note;
};

// The recordings of the demo card, in area order.
std::vector<DemoRecording> DemoCardPlan();

struct DemoCardResult {
  int areas = 0;                          // recording areas of the card
  std::vector<int64_t> recordingBytes;    // AVI size of each plan entry
};

// Writes the demo card of `sizeGiB` GiB to `path` (through a temporary file
// beside it, renamed at the end; an existing `path` is replaced only when
// `replace` is set). Progress goes to stderr when `progress` is set.
// False with the reason in *err; nothing is left behind on failure.
bool MakeDemoCard(const std::string& path, int sizeGiB, bool replace, bool progress, DemoCardResult* result,
                  std::string* err);

// zmcard make-demo OUT.img [--size-gib N] [--force]
int RunMakeDemo(const ParsedArgs& args);

}  // namespace zm
