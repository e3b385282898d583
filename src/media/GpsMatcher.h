// Which GPS fix a video frame carries. The track is the recording's GPS
// records converted as playback loads them; frames are matched walking
// forward one entry per frame, and repositioned after a seek. Used by the
// play controller for every frame and by the snapshot command.
#pragma once

#include <cstdint>
#include <vector>

#include "CameraRecords.h"

namespace zm {

class GpsMatcher {
 public:
  // Converts the raw 32-byte records in order. A 'V' record keeps the
  // values of the entry before it (valid 0); a record of any other unknown
  // status repeats the entry before it unchanged. Fewer than 32 bytes: no track.
  void Load(const uint8_t* data, uint32_t size);
  void Clear();
  bool Empty() const { return m_track.empty(); }
  const std::vector<_GpsValEntry>& Track() const { return m_track; }

  // The next frame in presentation order. Sets *state (0 undecided, 1 the
  // four values valid, 2 no fix) and copies the values only with state 1;
  // with state 0 or 2 the caller's values stay as they were.
  void Match(uint32_t frameNo, uint8_t* state, double gps[4]);

  // Playback went to `frame`: the next entry becomes the first at or after
  // it; *state and latitude, longitude and speed as for that entry (2 when
  // the track is exhausted and the frame lies more than 60 past its end).
  // Nothing happens with an empty track.
  void Seek(uint32_t frame, uint8_t* state, double gps[4]);

  // The fix in force at `frame` as the camera recorded it: the last entry
  // taken at or before the frame (time stamps carried on past 16 bits).
  // *state 1 with latitude, longitude, speed and course when that entry has
  // a fix; 2 when it has none or no entry was taken yet (values untouched).
  // Playback (Match) runs up to a second ahead of this; a frame's burned-in
  // text shows this one.
  void FixAt(uint32_t frame, uint8_t* state, double gps[4]) const;

 private:
  std::vector<_GpsValEntry> m_track;
  size_t m_next = 0;
};

}  // namespace zm
