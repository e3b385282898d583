// Moments worth a look in one recording: jolts read from its G-sensor
// samples and hard braking read from its GPS speeds.
//
// A jolt is a run of samples whose acceleration vector deviates from the
// recording's rest vector (the per-axis median of all its samples) by more
// than a threshold; the event sits at the run's largest deviation. Hard
// braking is a speed drop of more than 15 km/h within 3 s between two fixes;
// it is reported whatever the G-sensor shows. Events closer than 2 s (or
// within one braking) are merged into one, which keeps the largest
// deviation as its moment.
//
// Values are in G as the G-sensor graph shows them: raw / 504. Times come
// from the samples' and records' time stamps, which count video frames.
#pragma once

#include <cstdint>
#include <vector>

#include "CameraRecords.h"

namespace zm {

constexpr double kRawPerG = 504.0;

struct EventOptions {
  double thresholdG = 0.5;      // deviation from rest that counts as a jolt
  double fps = 30.0;            // frames per second of the time stamps
  double hardBrakeKmh = 15.0;   // a larger drop ...
  double hardBrakeSeconds = 3.0;  // ... within this time is hard braking
  double mergeSeconds = 2.0;    // events closer than this become one
};

struct RecordingEvent {
  double seconds = 0;       // from the start of the recording
  uint32_t frame = 0;       // the frame shown at that moment
  double peakG[3] = {};     // X, Y, Z: the reading farthest from rest on each axis within the event
  double deviationG = 0;    // largest distance of the vector from rest
  bool jolt = false;        // the deviation passed the threshold
  bool hardBraking = false;
  // GPS speeds: for hard braking those of its largest drop (the two fixes
  // at most 3 s apart); else over the 3 s around the moment, the first fix
  // of the 1.5 s before it and the last fix of the 1.5 s after it.
  // hasSpeed false when either side has none.
  bool hasSpeed = false;
  double speedBeforeKmh = 0, speedAfterKmh = 0;
  double DropKmh() const { return speedBeforeKmh - speedAfterKmh; }
};

// The rest vector: the median of each axis, in raw units (0 without samples).
void RestVector(const std::vector<GSensorSample>& samples, double rest[3]);

// Events of one recording, ordered by time. `gps` is the converted track
// (entries with valid 0 have no fix and are ignored).
std::vector<RecordingEvent> FindEvents(const std::vector<GSensorSample>& samples,
                                       const std::vector<_GpsValEntry>& gps, const EventOptions& options = {});

// Reads the G-sensor samples and GPS track of the recording open in `data`
// and finds its events (options.fps: the recording's frame rate). *readOk
// (when given) is false when a read failed at the device or file.
class ZMAVICodecInstance;
std::vector<RecordingEvent> FindRecordingEvents(ZMAVICodecInstance& data, const EventOptions& options,
                                                bool* readOk = nullptr);

// The samples of a G-sensor data block, 8 bytes each (a tail is ignored).
std::vector<GSensorSample> ParseGSensorData(const uint8_t* data, size_t size);

}  // namespace zm
