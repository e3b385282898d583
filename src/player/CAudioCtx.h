// The sound output: one-second audio chunks of the playing recording are
// decoded into a looping ring of one-second blocks on the sound device, and
// each call reports how much sound is queued ahead of the play cursor. That
// figure is the clock the play thread keeps the pictures in step with.
//
// Threads: the play thread calls Process; Flush, SetFormat and SetVolume may
// also come from the user-interface thread. One small lock keeps them apart.
#pragma once

#include <cstdint>
#include <mutex>

#include "FrameRecord.h"
#include "SoundDevice.h"

namespace zm {

class CAudioCtx {
 public:
  static constexpr uint16_t kTagPcm = 1;
  static constexpr uint16_t kTagAdpcm = 2;
  static constexpr uint16_t kTagImaAdpcm = 17;

  CAudioCtx() = default;
  CAudioCtx(const CAudioCtx&) = delete;
  CAudioCtx& operator=(const CAudioCtx&) = delete;
  ~CAudioCtx();

  // Opens `device` (not owned; it must live until Close) and creates the
  // ring for the current format if there is none. Returns whether a ring
  // exists; false for a null device or one that cannot be opened.
  bool Open(SoundDevice* device);
  // Takes the audio format of a newly opened recording. True at once when
  // tag, channels and rate are unchanged (the bit depth is not compared) and
  // a ring exists; otherwise stops, rebuilds the ring and returns whether
  // that worked. 4-bit IMA ADPCM input plays as 16-bit.
  bool SetFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
  // Writes one audio chunk into the next block of the ring and starts play
  // if it is stopped. *latencyMs receives the milliseconds of sound queued
  // ahead of the play cursor before this chunk. 0, or -1 on failure (traced).
  int Process(const _frame_t& frame, int* latencyMs);
  // Stops play and rewinds both the writer and the play cursor.
  void Flush();
  // Attenuation in hundredths of a decibel (0 full, -10000 silent); kept for
  // the next start and applied at once when there is a ring. Always true.
  bool SetVolume(int v);
  // Releases the ring and the device's output.
  void Close();

  uint32_t WritePos() const;
  uint32_t WrapPos() const;
  bool Playing() const;
  int Volume() const;
  uint16_t FormatTag() const;
  uint16_t Channels() const;
  uint32_t Rate() const;
  uint16_t Bits() const;
  uint32_t BlockSize() const;
  uint32_t Blocks() const;

 private:
  void FlushLocked();
  bool CreateBufferLocked();
  void CloseLocked();
  // Fills one ring block from the chunk; false when it had to be silence.
  bool FillBlock(const _frame_t& frame, uint8_t* block);
  // Decodes IMA ADPCM of more than one channel into interleaved PCM; returns
  // the bytes written (0 when a block does not decode).
  uint64_t DecodeInterleaved(const _frame_t& frame, uint8_t* block, bool out16) const;
  void FillSilence(uint8_t* block, uint32_t bytes) const;
  void AdvanceWritePos();

  mutable std::mutex m_mx;
  uint32_t m_nWritePos = 0;   // where the next block goes
  uint32_t m_nWrapPos = 0;    // ring length when the writer last wrapped, else 0
  bool m_bPlaying = false;
  int m_nVolume = 0;
  uint16_t m_wFormatTag = kTagImaAdpcm;
  uint16_t m_wChannels = 1;
  uint32_t m_nRate = 8080;
  uint16_t m_wBits = 16;
  // The device's notification positions are left out: nothing waits on them.
  SoundDevice* m_pDS = nullptr;
  bool m_bBuffer = false;     // the device holds our ring
  uint32_t m_nBlockSize = 16160;  // one second of output: channels * bits * rate / 8
  uint32_t m_nBlocks = 60;
};

}  // namespace zm
