// A sound output that plays nothing at the real rate: while playing, its
// play cursor moves on by the format's bytes per second of the clock and
// wraps round the ring. Used by tests and headless runs. The clock can be
// replaced, so a test moves time on instead of sleeping; the device can
// keep a copy of every byte its cursor passed, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "SoundDevice.h"

namespace zm {

class NullSoundDevice final : public SoundDevice {
 public:
  // Monotonic nanoseconds; the steady clock when empty.
  using Clock = std::function<int64_t()>;

  explicit NullSoundDevice(Clock clock = {});
  NullSoundDevice(const NullSoundDevice&) = delete;
  NullSoundDevice& operator=(const NullSoundDevice&) = delete;

  SoundResult Open() override;
  void Close() override;
  SoundResult CreateBuffer(const SoundFormat& format, uint32_t bytes) override;
  void ReleaseBuffer() override;
  bool HasBuffer() const override;
  SoundResult Lock(uint32_t offset, uint32_t bytes, SoundLock* lock) override;
  SoundResult Unlock(const SoundLock& lock) override;
  SoundResult Restore() override;
  SoundResult Play() override;
  SoundResult Stop() override;
  SoundResult GetPlayCursor(uint32_t* offset) override;
  SoundResult SetPlayCursor(uint32_t offset) override;
  SoundResult SetVolume(int32_t hundredthsDb) override;

  bool IsOpen() const;
  bool IsPlaying() const;
  int32_t Volume() const;
  SoundFormat Format() const;
  uint32_t BufferBytes() const;
  // Rings created since construction (a kept ring is not counted again).
  unsigned BuffersCreated() const;
  // Bytes the cursor has passed since the ring was created.
  uint64_t PlayedBytes();

  // Keeps (or stops keeping) a copy of the bytes the cursor passes.
  void RecordPlayed(bool on);
  // Hands out the bytes kept so far and starts a new record.
  std::vector<uint8_t> TakePlayed();

  // Makes the output go away as a pulled device would: play stops and
  // Lock/Play report BufferLost until Restore, which fails unless
  // `restorable`.
  void LoseBuffer(bool restorable = true);

 private:
  int64_t Now() const;
  // Moves the cursor up to `now`, keeping the bytes it passes when asked to.
  void Advance(int64_t now);

  Clock m_clock;
  mutable std::mutex m_mx;
  bool m_open = false;
  bool m_hasBuffer = false;
  SoundFormat m_format;
  std::vector<uint8_t> m_ring;
  unsigned m_buffersCreated = 0;
  int32_t m_volume = 0;

  bool m_playing = false;
  uint32_t m_cursor = 0;
  int64_t m_startNs = 0;        // when play last (re)started from m_cursor
  uint64_t m_startFrames = 0;   // sample frames accounted for since m_startNs
  uint64_t m_playedBytes = 0;

  bool m_lost = false;
  bool m_restorable = true;
  bool m_playingWhenLost = false;

  bool m_locked = false;
  uint32_t m_lockOffset = 0;
  std::vector<uint8_t> m_staging;

  bool m_recording = false;
  std::vector<uint8_t> m_played;
};

}  // namespace zm
