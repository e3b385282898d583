// The reading side of a media container, as the play controller drives it.
// Reads return 0 when a frame or chunk was delivered, -1 at the end of the
// recording (or on an index entry that lies outside the movie data), and
// -2 when the chunk was found but refused (larger than the buffer may hold,
// or its data could not be read); the reader has then moved past it.
#pragma once

#include <cstdint>

#include "MediaTypes.h"

namespace zm {

class MediaDecoderInstance {
 public:
  virtual ~MediaDecoderInstance() = default;
  // 0 on success, 1 on failure. With parse false only the RIFF header is tested.
  virtual int Open(const char* path, bool parse) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Null when closed (or, for audio, when there is no audio stream).
  virtual const VideoFormat* GetVideoFormat() const = 0;
  virtual const AudioFormat* GetAudioFormat() const = 0;
  // The 16 bytes of the audio wave format; null when closed.
  virtual const uint8_t* GetWaveFormat() const = 0;
  // Next movie chunk of any kind; *record is allocated on first use.
  virtual int ReadChunk(ChunkRecord** record) = 0;
  virtual void FreeChunk(ChunkRecord* record) = 0;
  // Reads into an existing buffer only; never allocates.
  virtual int ReadVideoFrameInto(VideoFrameBuffer* buffer, int skip) = 0;
  // Skips `skip` frames, then reads the next; allocates *buffer when null.
  virtual int ReadVideoFrame(VideoFrameBuffer** buffer, int skip) = 0;
  virtual int SkipVideoFrames(int count) = 0;
  virtual int ReadNextVideoFrame(VideoFrameBuffer** buffer) = 0;
  virtual int ReadAudioChunkInto(AudioChunk* record) = 0;
  // Allocates *record when null and enlarges it when the chunk is bigger.
  virtual int ReadAudioChunk(AudioChunk** record) = 0;
  virtual int SkipAudioChunk() = 0;
  virtual void ReleaseVideoFrame(VideoFrameBuffer* buffer) = 0;
  virtual void FreeAudioChunk(AudioChunk* record) = 0;
  virtual int64_t GetFrameDuration() const = 0;  // ns
  virtual uint32_t GetFrameRate() const = 0;
  virtual uint32_t GetTotalFrames() const = 0;
  // Aligns the reader to the start of the second holding `frame`; returns
  // the frame playback continues from, or -1.
  virtual int SeekVideo(int frame) = 0;
  virtual int SeekVideoFrame(int frame) = 0;
  virtual int64_t GetVideoTime() const = 0;  // ns
  virtual int GetVideoFrameIndex() const = 0;
};

}  // namespace zm
