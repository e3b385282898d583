// The AVI container reader on a PC file: the RIFF walk, the index, frame and
// sound reads in every mode, seeks and the chunk walk, on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "AVIDec.h"
#include "FuzzSupport.h"

using namespace zm;

namespace {

// Reads everything the player, the backup and the tools read from an open
// recording. Loops are bounded: a hostile index may list the same chunk
// over and over.
void ReadAll(AVIDec& dec) {
  (void)dec.GetVideoFormat();
  (void)dec.GetAudioFormat();
  (void)dec.GetFrameDuration();
  (void)dec.IndexCount();
  const uint32_t total = dec.GetTotalFrames();

  VideoFrameBuffer* frame = nullptr;
  AudioChunk* audio = nullptr;
  for (int i = 0; i < 300; ++i) {
    const int v = dec.ReadNextVideoFrame(&frame);
    if (i % 30 == 29) (void)dec.ReadAudioChunk(&audio);
    if (v == -1) break;
  }
  if (frame) (void)dec.ReadVideoFrameInto(frame, 1);
  if (audio) (void)dec.ReadAudioChunkInto(audio);
  (void)dec.SkipVideoFrames(3);
  (void)dec.SkipAudioChunk();

  for (int target : {0, 1, 31, static_cast<int>(total / 2), static_cast<int>(total) + 5}) {
    if (dec.SeekVideo(target) < 0) continue;
    (void)dec.GetVideoTime();
    for (int i = 0; i < 40; ++i)
      if (dec.ReadVideoFrame(&frame, 0) == -1) break;
    (void)dec.ReadAudioChunk(&audio);
  }
  dec.ReleaseVideoFrame(frame);
  dec.FreeAudioChunk(audio);

  ChunkRecord* chunk = nullptr;
  for (int i = 0; i < 400; ++i)
    if (dec.ReadChunk(&chunk) == -1) break;
  dec.FreeChunk(chunk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemFileIO io(data, size);
  AVIDec dec(&io);
  if (dec.Open("input.avi", false) == 0) (void)dec.FormType();
  if (dec.Open("input.avi", true) == 0) ReadAll(dec);
  dec.Close();
  return 0;
}
