// The sound output through Qt Multimedia: a QAudioSink in pull mode over a
// looping ring. With no output device Open() reports NoDevice and the
// engine plays on silently, paced by the video clock.
#pragma once

#include <memory>

#include "SoundDevice.h"

namespace zm {

class QtSoundDevice final : public SoundDevice {
 public:
  QtSoundDevice();
  ~QtSoundDevice() override;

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

  // Bytes the output has taken from the ring since the ring was created.
  uint64_t PulledBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace zm
