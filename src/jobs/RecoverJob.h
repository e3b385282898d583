// Recovery of deleted recordings. Deleting a recording blanks only the
// first sector of its area (the AVI header); the movie chunks behind it,
// the index and the GPS and G-sensor blocks at the area's end stay until the
// camera records over them. This walks the chunks of every such area and
// writes what survives as a new AVI file. The card is only ever read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zm {

struct RecoveredArea {
  int catalogIndex = 0;       // slot of the entry in the catalog (0 to 255)
  std::string name;           // the entry's name as it stands ("PICT0003", "?ICT0003" for 0xE5)
  int64_t areaStart = 0;      // byte address of the area on the card
  std::string file;           // the AVI written; empty when nothing of it could be
  bool complete = false;      // `file` holds everything found (else it ends where writing failed)
  uint32_t width = 0, height = 0, fps = 0;
  uint32_t frames = 0;        // video frames in the file, repeats of missing ones included
  uint32_t framesFound = 0;   // frames read from the card
  uint32_t seconds = 0;       // seconds of sound found (one audio chunk each)
  // First and last moment found, in seconds from the recording's start (the
  // wall-clock start time was in the blanked header).
  double firstTime = 0, lastTime = 0;
  uint32_t gpsRecords = 0;    // GPS records carried over
  uint32_t gsensorSamples = 0;
  std::string error;          // why the file is missing or incomplete
};

struct RecoverReport {
  bool ok = false;            // the card was read; per-area problems are in the areas
  std::string message;        // why not
  std::vector<RecoveredArea> areas;
};

// Reads CARD (a drive of the host's drive table) and writes one AVI per
// deleted or blank catalog area that still holds movie chunks into `outDir`
// (created when missing) as <name>-recovered.avi. `progress` (optional) gets
// the areas looked at and the total. Never writes to the card.
RecoverReport RecoverDeletedRecordings(const std::string& card, const std::string& outDir,
                                       const std::function<void(int done, int total)>& progress = {});

// Width and height from a JPEG's start-of-frame segment; false when none.
bool JpegSize(const uint8_t* jpeg, size_t size, uint32_t* width, uint32_t* height);

}  // namespace zm
