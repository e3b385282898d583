// Thin MJPEG (or other intra video) encoder over libavcodec's send/receive
// interface. States as for FFDecoder: empty, initialised (set context fields
// now), opened. One thread at a time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zm {

class FFEncoder {
 public:
  FFEncoder() = default;
  ~FFEncoder();
  FFEncoder(const FFEncoder&) = delete;
  FFEncoder& operator=(const FFEncoder&) = delete;

  // Drops any previous state, finds the encoder for `id` and allocates its
  // context (owned by the encoder). Null when there is no such encoder or
  // memory runs out.
  AVCodecContext* Init(AVCodecID id);

  // Opens the codec with the fields set on the context. 0 on success (also
  // when already open), -1 when not initialised or libavcodec refuses.
  int Open();
  bool IsOpen() const { return m_opened; }

  // Encodes `picture` (the context's pixel format, at least the context's
  // width x height; only that top-left area is coded) into `buffer`. Returns
  // the number of bytes written, or -1 when not open, the picture does not
  // match, libavcodec fails, or the coded frame is larger than `bufferSize`
  // (nothing is then written). The picture stays the caller's; the encoder
  // only holds a reference to its buffers for the duration of the call.
  int EncodeVideo(AVFrame* picture, uint8_t* buffer, int bufferSize);

  AVCodecContext* Context() const { return m_ctx; }

 private:
  void Reset();

  const AVCodec* m_codec = nullptr;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_picture = nullptr;   // the frame handed to the codec
  AVPacket* m_packet = nullptr;
  bool m_opened = false;
};

}  // namespace zm
