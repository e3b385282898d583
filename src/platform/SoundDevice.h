// The sound output device: one looping PCM ring that the device plays round
// and round from a play cursor, while the program writes one-second blocks
// ahead of that cursor. Failures are results, never exceptions.
//
// Threads: every operation may be called from any thread; a device guards
// its own state. The play cursor moves on the device's own clock.
//
// How a Qt Multimedia backend fits (QAudioSink in pull mode):
//  - Open() picks QMediaDevices::defaultAudioOutput(); NoDevice when there is none.
//  - CreateBuffer() allocates the ring and a QIODevice over it whose readData()
//    copies from the ring at the cursor and moves the cursor on (wrapping),
//    under the ring's mutex; the QAudioSink gets a QAudioFormat of the same
//    rate and channels (UInt8 or Int16). An unsupported format is BadArgument.
//  - Play() is sink->start(ringDevice), Stop() is sink->stop(); both are
//    queued to the sink's thread.
//  - GetPlayCursor() is the ring device's read position minus the bytes the
//    sink has pulled but not yet played (bufferSize() - bytesFree()), modulo
//    the ring, so it names the sound at the speaker, not in the sink's queue.
//  - SetVolume() is sink->setVolume(QAudio::convertVolume(v / 100.0,
//    DecibelVolumeScale, LinearVolumeScale)), with -10000 mapped to 0.
//  - When the sink stops with an error (the output device went away), Lock()
//    reports BufferLost; Restore() creates a new sink on the default device
//    over the same ring.
//  - Lock() hands out a staging area that Unlock() copies into the ring under
//    the mutex, so the sink's thread never reads bytes being written.
#pragma once

#include <cstdint>

namespace zm {

enum class SoundResult : int {
  Ok = 0,
  NoDevice,     // no output device could be opened
  NoBuffer,     // no ring has been created
  BadArgument,  // format, size, offset or length out of range
  BufferLost,   // the output went away; Restore() may bring it back
  Failed,       // any other failure of the output
};

inline const char* SoundResultText(SoundResult r) {
  switch (r) {
    case SoundResult::Ok: return "ok";
    case SoundResult::NoDevice: return "no sound output";
    case SoundResult::NoBuffer: return "no sound buffer";
    case SoundResult::BadArgument: return "bad argument";
    case SoundResult::BufferLost: return "sound buffer lost";
    case SoundResult::Failed: break;
  }
  return "sound output failed";
}

// Interleaved PCM. 8-bit samples are unsigned (silence 0x80), 16-bit ones
// signed little-endian, as in WAVE files.
struct SoundFormat {
  uint16_t channels = 1;
  uint32_t rate = 8080;  // samples per second
  uint16_t bits = 16;    // 8 or 16

  uint32_t BlockAlign() const { return static_cast<uint32_t>(channels) * bits / 8; }
  uint32_t BytesPerSecond() const { return rate * BlockAlign(); }
  bool Valid() const { return channels >= 1 && channels <= 8 && rate >= 1 && rate <= 384000 && (bits == 8 || bits == 16); }
  bool operator==(const SoundFormat&) const = default;
};

// A locked range of the ring: one piece, or two when the range runs past
// the end of the ring (the second piece then starts at offset 0).
struct SoundLock {
  uint8_t* part1 = nullptr;
  uint32_t bytes1 = 0;
  uint8_t* part2 = nullptr;
  uint32_t bytes2 = 0;
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  // Opens the default output. Ok when it is (or already was) open.
  virtual SoundResult Open() = 0;
  // Releases the ring and the output.
  virtual void Close() = 0;

  // Creates the looping ring of `bytes` bytes (a multiple of the format's
  // block alignment), replacing any ring there was. The new ring is silent,
  // stopped, at cursor 0 and full volume.
  virtual SoundResult CreateBuffer(const SoundFormat& format, uint32_t bytes) = 0;
  virtual void ReleaseBuffer() = 0;
  virtual bool HasBuffer() const = 0;

  // Locks `bytes` bytes from `offset` for writing. The memory handed out
  // holds the range's current bytes and stays valid until Unlock; what is
  // written there reaches the ring at Unlock. At most one lock at a time;
  // offset must lie inside the ring.
  virtual SoundResult Lock(uint32_t offset, uint32_t bytes, SoundLock* lock) = 0;
  virtual SoundResult Unlock(const SoundLock& lock) = 0;
  // Brings a lost output back over the same ring (contents kept), playing
  // again if it was playing when it was lost.
  virtual SoundResult Restore() = 0;

  // Starts looping play from the play cursor; Ok when already playing.
  virtual SoundResult Play() = 0;
  // Stops play; the cursor stays where the sound stopped.
  virtual SoundResult Stop() = 0;
  // Byte offset in the ring of the sound playing now.
  virtual SoundResult GetPlayCursor(uint32_t* offset) = 0;
  virtual SoundResult SetPlayCursor(uint32_t offset) = 0;
  // Attenuation in hundredths of a decibel: 0 full, -10000 silent.
  virtual SoundResult SetVolume(int32_t hundredthsDb) = 0;
};

}  // namespace zm
