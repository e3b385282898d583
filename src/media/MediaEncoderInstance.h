// The writing side of a media container.
#pragma once

#include <cstdint>

#include "MediaTypes.h"

namespace zm {

// Stream handler and compression codes (four characters each) and bytes
// per pixel of the video stream; the backup job passes MJPG, MJPG, 3.
struct VideoPrivate {
  char handler[4];
  char compression[4];
  uint32_t bytesPerPixel;
};

class MediaEncoderInstance {
 public:
  virtual ~MediaEncoderInstance() = default;
  // 0 on success, 1 on failure. A kind of 0 (or a null format) leaves that
  // stream out.
  virtual int Open(const char* fileName, const VideoFormat* video, const VideoPrivate* priv, uint32_t frameRate,
                   const AudioFormat* audio) = 0;
  virtual int WriteVideo(const VideoFrameBuffer* frame) = 0;  // 0 or -1
  virtual int WriteAudio(const AudioChunk* chunk) = 0;        // 0 or -1
  virtual int Finish() = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace zm
