// Numbers of the messages the engine, the jobs and the card watcher post to
// the main window.
#pragma once

#include <cstdint>

namespace zm {

constexpr uint32_t UM_PLAY_ENDED = 8024;
constexpr uint32_t UM_JOB_DONE = 8025;
constexpr uint32_t UM_JOB_PROGRESS = 8026;
constexpr uint32_t UM_NEXT_FILE = 8027;
constexpr uint32_t UM_GPS_SAMPLE = 8031;      // lparam: new _GpsValEntry, the receiver frees it
constexpr uint32_t UM_JOB_ERROR = 8032;
constexpr uint32_t UM_REPAIR_DONE = 8033;
constexpr uint32_t UM_MAP_REFRESH = 8034;
// lparam: the converted samples (8 bytes each; their byte count is the size
// in the 8036 header posted just before), made with new uint8_t[]; the
// receiver frees it with delete[].
constexpr uint32_t UM_GSENSOR_DATA = 8035;
// lparam: a copy of the 7-byte G-sensor header (32-bit sample byte count,
// then the x, y and z sensitivities), made with new uint8_t[]; the receiver
// frees it with delete[].
constexpr uint32_t UM_GSENSOR_HEADER = 8036;
constexpr uint32_t UM_POSITION = 8037;
constexpr uint32_t UM_FRAME_COUNT = 8038;
constexpr uint32_t UM_SLIDER_RESET = 8039;
constexpr uint32_t UM_SOURCE_LOST = 8043;
// The whole converted GPS track of the recording just opened, sent each time
// a recording is opened (empty when it has none). lparam: a
// std::vector<_GpsValEntry> made with new; the receiver frees it with delete.
constexpr uint32_t UM_GPS_TRACK = 8045;
// A requested snapshot was taken: lparam 1 when the file was written, 0 when
// it was not (the facade keeps the reason, ZMCtrl::LastSnapshotError()).
constexpr uint32_t UM_SNAPSHOT_DONE = 8044;
constexpr uint32_t UM_SLIDER_MOVING = 10449;
constexpr uint32_t UM_SLIDER_MOVED = 10450;

// The constant's name of a message number ("UM_JOB_DONE"); null for another.
inline const char* MessageName(uint32_t code) {
  switch (code) {
    case UM_PLAY_ENDED: return "UM_PLAY_ENDED";
    case UM_JOB_DONE: return "UM_JOB_DONE";
    case UM_JOB_PROGRESS: return "UM_JOB_PROGRESS";
    case UM_NEXT_FILE: return "UM_NEXT_FILE";
    case UM_GPS_SAMPLE: return "UM_GPS_SAMPLE";
    case UM_JOB_ERROR: return "UM_JOB_ERROR";
    case UM_REPAIR_DONE: return "UM_REPAIR_DONE";
    case UM_MAP_REFRESH: return "UM_MAP_REFRESH";
    case UM_GSENSOR_DATA: return "UM_GSENSOR_DATA";
    case UM_GSENSOR_HEADER: return "UM_GSENSOR_HEADER";
    case UM_POSITION: return "UM_POSITION";
    case UM_FRAME_COUNT: return "UM_FRAME_COUNT";
    case UM_SLIDER_RESET: return "UM_SLIDER_RESET";
    case UM_SOURCE_LOST: return "UM_SOURCE_LOST";
    case UM_GPS_TRACK: return "UM_GPS_TRACK";
    case UM_SNAPSHOT_DONE: return "UM_SNAPSHOT_DONE";
    case UM_SLIDER_MOVING: return "UM_SLIDER_MOVING";
    case UM_SLIDER_MOVED: return "UM_SLIDER_MOVED";
    default: return nullptr;
  }
}

}  // namespace zm
