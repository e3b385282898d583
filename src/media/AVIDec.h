// The AVI reader: walks the RIFF structure, keeps the index, hands out video
// frames and audio chunks with presentation times, and seeks so that video
// and audio stay aligned to whole seconds. It reads through a FileIOInstance,
// so a PC file and a recording area on the card read alike. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileIOInstance.h"
#include "MediaDecoderInstance.h"

namespace zm {

class AVIDec : public MediaDecoderInstance {
 public:
  // `io` is the file access object the reader opens and reads; not owned.
  explicit AVIDec(FileIOInstance* io);
  ~AVIDec() override;
  AVIDec(const AVIDec&) = delete;
  AVIDec& operator=(const AVIDec&) = delete;

  int Open(const char* path, bool parse) override;
  bool IsOpen() const override { return m_state != nullptr; }
  void Close() override;
  const VideoFormat* GetVideoFormat() const override;
  const AudioFormat* GetAudioFormat() const override;
  const uint8_t* GetWaveFormat() const override;
  int ReadChunk(ChunkRecord** record) override;
  void FreeChunk(ChunkRecord* record) override { ChunkRecord::Free(record); }
  int ReadVideoFrameInto(VideoFrameBuffer* buffer, int skip) override;
  int ReadVideoFrame(VideoFrameBuffer** buffer, int skip) override;
  int SkipVideoFrames(int count) override;
  int ReadNextVideoFrame(VideoFrameBuffer** buffer) override { return ReadVideoFrame(buffer, 0); }
  int ReadAudioChunkInto(AudioChunk* record) override;
  int ReadAudioChunk(AudioChunk** record) override;
  int SkipAudioChunk() override;
  void ReleaseVideoFrame(VideoFrameBuffer* buffer) override {
    if (buffer) buffer->Release();
  }
  void FreeAudioChunk(AudioChunk* record) override { AudioChunk::Free(record); }
  int64_t GetFrameDuration() const override;
  uint32_t GetFrameRate() const override;
  uint32_t GetTotalFrames() const override;
  int SeekVideo(int frame) override;
  int SeekVideoFrame(int frame) override { return SeekVideo(frame); }
  int64_t GetVideoTime() const override;
  int GetVideoFrameIndex() const override;

  // What the walk found, for tools and tests. Valid while open.
  uint32_t IndexCount() const;
  const std::vector<AVIINDEX_ENTRY>& Index() const;
  // The 136-byte camera info block; all zero unless the file has a strd
  // chunk of exactly that size.
  const uint8_t* CameraInfoBlock() const;
  uint32_t AudioChunksRead() const;
  int DummyFrames() const;
  uint32_t FormType() const;
  // Capacity of a video frame buffer: width x height x 3 (bounded).
  uint32_t FrameCapacity() const;

  // Trace lines of the RIFF walk.
  static void SetWalkTrace(bool on);

 protected:
  FileIOInstance* m_pIO;

 private:
  struct State;
  struct Found {
    int64_t length;  // >= 0: chunk found, file at its data; -1 end; -2 bad entry
    uint32_t id;
  };

  bool OpenRead(const char* path, bool parse);
  int64_t ParseChunk(int64_t pos, int level);
  Found FindChunk(const uint32_t* ids, int nids, uint32_t& indexPos, int64_t& readPos);
  int ReadVideo(VideoFrameBuffer** slot, int skip, bool allocate, bool read);
  int ReadAudio(AudioChunk** slot, bool allocate, bool read);
  bool ReadAt(int64_t pos, void* buf, uint32_t n);
  int Fps() const;

  std::unique_ptr<State> m_state;
};

}  // namespace zm
