/*
 * Simulates a looping sound buffer whose play cursor follows a clock. No thread runs: Advance
 * works out, whenever a method needs it, how far the cursor has moved since the last call. Methods
 * that change the ring, cursor or play state during play call it first, so that elapsed time is
 * booked under the old state. Sound gets in through Lock, which hands out a staging copy, and
 * Unlock, which puts it into the ring. Public methods take m_mx themselves, while Advance expects
 * it held.
 */
#include "NullSoundDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zm {

NullSoundDevice::NullSoundDevice(Clock clock) : m_clock(std::move(clock)) {}

int64_t NullSoundDevice::Now() const {
  if (m_clock) return m_clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Counts frames from m_startNs and subtracts those already booked, instead of adding up small
// steps. Fractions of a frame are thus not lost, however often it is called.
void NullSoundDevice::Advance(int64_t now) {
  if (!m_playing || !m_hasBuffer || m_ring.empty()) return;
  // A clock that stands before the start counts as no time passed.
  const uint64_t elapsed = now > m_startNs ? static_cast<uint64_t>(now - m_startNs) : 0;
  const uint64_t rate = m_format.rate;
  // Whole seconds and the remainder are multiplied separately to keep the products small. At 44100
  // Hz, 1.5 s gives 44100 + 22050 = 66150 frames.
  const uint64_t frames = elapsed / 1000000000u * rate + elapsed % 1000000000u * rate / 1000000000u;
  if (frames <= m_startFrames) return;
  uint64_t bytes = (frames - m_startFrames) * m_format.BlockAlign();
  m_startFrames = frames;
  m_playedBytes += bytes;
  const uint64_t size = m_ring.size();
  if (!m_recording) {
    // Without a record only the end position matters. In a ring of 8 bytes with the cursor at 6,
    // 20 bytes leave it at (6 + 4) % 8 = 2.
    m_cursor = static_cast<uint32_t>((m_cursor + bytes % size) % size);
    return;
  }
  // Copies piece by piece up to the ring's end, so that repeated rounds are recorded in full. The
  // same 20 bytes from position 6 go as 2, 8, 8 and 2.
  while (bytes > 0) {
    const uint64_t n = std::min<uint64_t>(bytes, size - m_cursor);
    m_played.insert(m_played.end(), m_ring.begin() + m_cursor, m_ring.begin() + m_cursor + n);
    m_cursor = static_cast<uint32_t>((m_cursor + n) % size);
    bytes -= n;
  }
}

SoundResult NullSoundDevice::Open() {
  std::lock_guard<std::mutex> lock(m_mx);
  m_open = true;
  return SoundResult::Ok;
}

void NullSoundDevice::Close() {
  // Must run before the lock is taken: ReleaseBuffer locks m_mx itself, and std::mutex cannot be
  // locked twice by one thread.
  ReleaseBuffer();
  std::lock_guard<std::mutex> lock(m_mx);
  m_open = false;
}

// Replaces an existing ring and resets volume, cursor, counters and record; the recording switch
// stays as set. The size must be a whole number of frames.
SoundResult NullSoundDevice::CreateBuffer(const SoundFormat& format, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_open) return SoundResult::NoDevice;
  if (!format.Valid() || bytes == 0 || bytes % format.BlockAlign() != 0) return SoundResult::BadArgument;
  m_format = format;
  // Silence is the middle value 0x80 for unsigned 8-bit samples and zero for the other widths.
  m_ring.assign(bytes, format.bits == 8 ? 0x80 : 0x00);
  m_hasBuffer = true;
  ++m_buffersCreated;
  m_volume = 0;
  m_playing = false;
  m_cursor = 0;
  m_startNs = 0;
  m_startFrames = 0;
  m_playedBytes = 0;
  m_lost = false;
  m_locked = false;
  m_played.clear();
  return SoundResult::Ok;
}

// Ends an open lock too, and the pointers it handed out are no longer valid. The played count and
// record stay until the next CreateBuffer, or for the record until TakePlayed.
void NullSoundDevice::ReleaseBuffer() {
  std::lock_guard<std::mutex> lock(m_mx);
  m_hasBuffer = false;
  m_playing = false;
  m_locked = false;
  m_lost = false;
  m_ring.clear();
  m_ring.shrink_to_fit();
  m_staging.clear();
}

bool NullSoundDevice::HasBuffer() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_hasBuffer;
}

SoundResult NullSoundDevice::Lock(uint32_t offset, uint32_t bytes, SoundLock* out) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!out) return SoundResult::BadArgument;
  *out = SoundLock{};
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  if (m_lost) return SoundResult::BufferLost;
  if (offset >= m_ring.size() || bytes == 0 || bytes > m_ring.size()) return SoundResult::BadArgument;
  // Only one lock can be open, as there is one staging area.
  if (m_locked) return SoundResult::Failed;
  // Writes go to a staging area and reach the ring at Unlock, so the bytes
  // the cursor passes are always whole, either old or new.
  // The staging area starts as a copy of the range, so bytes left unwritten
  // keep their sound.
  m_staging.resize(bytes);
  m_locked = true;
  m_lockOffset = offset;
  // A range that passes the ring's end is split in two. With 8 bytes, offset 6 and length 4, part1
  // gets 2 bytes from position 6 and part2 gets 2 from position 0.
  const uint32_t first = std::min<uint32_t>(bytes, static_cast<uint32_t>(m_ring.size()) - offset);
  std::memcpy(m_staging.data(), m_ring.data() + offset, first);
  if (first < bytes) std::memcpy(m_staging.data() + first, m_ring.data(), bytes - first);
  out->part1 = m_staging.data();
  out->bytes1 = first;
  if (first < bytes) {
    out->part2 = m_staging.data() + first;
    out->bytes2 = bytes - first;
  }
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::Unlock(const SoundLock& l) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_locked || !m_hasBuffer) return SoundResult::BadArgument;
  // The lock must be the one Lock handed out, with its full length. A mismatch leaves the range
  // locked, so the right one can still be given.
  if (l.part1 != m_staging.data() || static_cast<size_t>(l.bytes1) + l.bytes2 != m_staging.size())
    return SoundResult::BadArgument;
  // What played before this write was the old content.
  Advance(Now());
  std::memcpy(m_ring.data() + m_lockOffset, m_staging.data(), l.bytes1);
  if (l.bytes2) std::memcpy(m_ring.data(), m_staging.data() + l.bytes1, l.bytes2);
  m_locked = false;
  return SoundResult::Ok;
}

// Ring content and cursor survive the loss. Play resumes only if it was running then.
SoundResult NullSoundDevice::Restore() {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  if (!m_lost) return SoundResult::Ok;
  if (!m_restorable) return SoundResult::Failed;
  m_lost = false;
  if (m_playingWhenLost) {
    m_playing = true;
    // Restarts the time base, so the time spent lost does not move the cursor.
    m_startNs = Now();
    m_startFrames = 0;
  }
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::Play() {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  if (m_lost) return SoundResult::BufferLost;
  // Returns before m_startNs is touched; resetting it would drop the time played since the last
  // Advance.
  if (m_playing) return SoundResult::Ok;
  m_playing = true;
  m_startNs = Now();
  m_startFrames = 0;
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::Stop() {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  // Must come before m_playing is cleared, because Advance does nothing once play has stopped.
  Advance(Now());
  m_playing = false;
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::GetPlayCursor(uint32_t* offset) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!offset) return SoundResult::BadArgument;
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  Advance(Now());
  *offset = m_cursor;
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::SetPlayCursor(uint32_t offset) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  if (offset >= m_ring.size() || offset % m_format.BlockAlign() != 0) return SoundResult::BadArgument;
  // One reading of the clock ends the old stretch and starts the new one, so no time falls between
  // them. The jump itself adds nothing to the played bytes.
  const int64_t now = Now();
  Advance(now);
  m_cursor = offset;
  m_startNs = now;
  m_startFrames = 0;
  return SoundResult::Ok;
}

SoundResult NullSoundDevice::SetVolume(int32_t hundredthsDb) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return SoundResult::NoBuffer;
  // The range is -10000 to 0 in hundredths of a decibel, so -600 means 6 dB quieter. The value is
  // only stored; recorded bytes are not scaled.
  if (hundredthsDb > 0 || hundredthsDb < -10000) return SoundResult::BadArgument;
  m_volume = hundredthsDb;
  return SoundResult::Ok;
}

bool NullSoundDevice::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_open;
}

bool NullSoundDevice::IsPlaying() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_playing;
}

int32_t NullSoundDevice::Volume() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_volume;
}

SoundFormat NullSoundDevice::Format() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_format;
}

uint32_t NullSoundDevice::BufferBytes() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return static_cast<uint32_t>(m_ring.size());
}

unsigned NullSoundDevice::BuffersCreated() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_buffersCreated;
}

uint64_t NullSoundDevice::PlayedBytes() {
  std::lock_guard<std::mutex> lock(m_mx);
  Advance(Now());
  return m_playedBytes;
}

void NullSoundDevice::RecordPlayed(bool on) {
  std::lock_guard<std::mutex> lock(m_mx);
  // Books the time so far under the old setting, so a record starts and ends at the moment of the
  // switch.
  Advance(Now());
  m_recording = on;
}

std::vector<uint8_t> NullSoundDevice::TakePlayed() {
  std::lock_guard<std::mutex> lock(m_mx);
  Advance(Now());
  std::vector<uint8_t> out;
  // The swap hands over the bytes without copying and leaves an empty record.
  out.swap(m_played);
  return out;
}

void NullSoundDevice::LoseBuffer(bool restorable) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (!m_hasBuffer) return;
  // Books what played up to the loss while m_playing is still set; its state is then kept for
  // Restore.
  Advance(Now());
  m_playingWhenLost = m_playing;
  m_playing = false;
  m_lost = true;
  m_restorable = restorable;
}

}  // namespace zm
