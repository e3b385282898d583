/*
 * Turns raw GPS records into a track and picks the entry for a frame. Load fills the track and
 * rewinds the cursor m_next; Match advances it by at most one entry, so it expects frames in
 * order, and Seek repositions it. FixAt searches from the start and leaves the cursor alone.
 */
#include "GpsMatcher.h"

#include <algorithm>

namespace zm {

void GpsMatcher::Clear() {
  m_track.clear();
  m_next = 0;
}

void GpsMatcher::Load(const uint8_t* data, uint32_t size) {
  Clear();
  if (!data || size < kGpsRawRecordSize) return;
  m_track.reserve(size / kGpsRawRecordSize);
  for (uint32_t off = 0; off + kGpsRawRecordSize <= size; off += kGpsRawRecordSize) {
    const uint8_t* r = data + off;
    const char status = static_cast<char>(r[2]);
    const _GpsValEntry previous = m_track.empty() ? _GpsValEntry{} : m_track.back();
    if (status == 'A' || status == 'B') {
      m_track.push_back(ConvertGpsRecord(r));
    } else if (status == 'V') {
      _GpsValEntry e = previous;
      e.timeStamp = ConvertGpsRecord(r).timeStamp;
      e.valid = 0;
      m_track.push_back(e);
    } else {
      m_track.push_back(previous);
    }
  }
}

namespace {
void CopyValues(const _GpsValEntry& e, double gps[4], int count) {
  const double v[4] = {e.latitude, e.longitude, e.speedKmh, e.aux};
  std::copy(v, v + count, gps);
}
}  // namespace

void GpsMatcher::Match(uint32_t frameNo, uint8_t* state, double gps[4]) {
  *state = 0;
  if (m_track.empty()) {
    *state = 2;
    return;
  }
  const _GpsValEntry& e = m_track[m_next];
  const int64_t f = frameNo, t = e.timeStamp;
  // An entry counts from 30 frames ahead: with t = 100, frame 69 stays undecided and frame 70
  // takes it.
  if (f < t - 30) return;
  if (e.valid) {
    *state = 1;
    CopyValues(e, gps, 4);
  } else {
    *state = 2;
  }
  // The last entry stays under the cursor and holds for 60 frames: with t = 100, frame 160 keeps
  // its state, frame 161 gets state 2.
  if (m_next + 1 < m_track.size()) {
    ++m_next;
  } else if (f - t > 60) {
    *state = 2;
  }
}

void GpsMatcher::FixAt(uint32_t frame, uint8_t* state, double gps[4]) const {
  *state = 2;
  const _GpsValEntry* found = nullptr;
  int64_t base = 0;
  int prev = -1;
  for (const _GpsValEntry& e : m_track) {
    // A drop of more than 32768 is a 16-bit wrap: after 65500, a stamp of 20 counts as 65556.
    // Smaller steps back leave base unchanged.
    if (prev >= 0 && e.timeStamp + 32768 < prev) base += 65536;
    prev = e.timeStamp;
    if (base + e.timeStamp > static_cast<int64_t>(frame)) break;
    found = &e;
  }
  if (found && found->valid) {
    *state = 1;
    CopyValues(*found, gps, 4);
  }
}

void GpsMatcher::Seek(uint32_t frame, uint8_t* state, double gps[4]) {
  if (m_track.empty()) return;
  auto it = std::find_if(m_track.begin(), m_track.end(),
                         [&](const _GpsValEntry& e) { return e.timeStamp >= frame; });
  const bool exhausted = it == m_track.end();
  m_next = exhausted ? m_track.size() - 1 : static_cast<size_t>(it - m_track.begin());
  const _GpsValEntry& e = m_track[m_next];
  if (exhausted && static_cast<int64_t>(frame) - e.timeStamp > 60) {
    *state = 2;
  } else if (e.valid) {
    *state = 1;
    // The fourth value stays as the caller had it.
    CopyValues(e, gps, 3);
  } else {
    *state = 2;
  }
}

}  // namespace zm
