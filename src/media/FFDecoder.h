// Thin MJPEG (or other video) decoder over libavcodec's send/receive
// interface. Three states: empty, initialised (context allocated, the caller
// may still set context fields), opened. Init on an initialised or opened
// decoder starts over. One thread at a time.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zm {

class FFDecoder {
 public:
  FFDecoder() = default;
  ~FFDecoder();
  FFDecoder(const FFDecoder&) = delete;
  FFDecoder& operator=(const FFDecoder&) = delete;

  // Drops any previous state, finds the decoder for `id` and allocates its
  // context. Null when libavcodec has no such decoder or memory runs out.
  // The context stays owned by the decoder; set fields on it before Open.
  AVCodecContext* Init(AVCodecID id);

  // Opens the codec. 0 on success (also when already open), -1 when not
  // initialised or libavcodec refuses.
  int Open();
  bool IsOpen() const { return m_opened; }

  // The input packet, owned by the decoder: point data/size at one frame.
  // The bytes stay the caller's and need no padding (DecodeVideo works on a
  // padded copy). Null only when memory runs out.
  AVPacket* Packet();

  // Decodes the frame in `packet`. Returns the decoded picture, owned by the
  // decoder and valid until the next DecodeVideo, Init or destruction; null
  // when not open, the packet is empty, or libavcodec gives no picture.
  AVFrame* DecodeVideo(AVPacket* packet);

  // A view `top` rows and `left` columns into `picture` (normally the one
  // DecodeVideo returned): same planes and line sizes, chroma offsets
  // following the picture's subsampling, size reduced by the offsets. Owned
  // by the decoder, valid until the next Crop, DecodeVideo or Init; it holds
  // references to the picture's buffers, so it may be handed to an encoder
  // without a copy. Null for a missing picture or offsets outside it.
  AVFrame* Crop(AVFrame* picture, int top, int left);

  AVCodecContext* Context() const { return m_ctx; }

 private:
  void Reset();

  const AVCodec* m_codec = nullptr;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_picture = nullptr;
  AVFrame* m_view = nullptr;
  AVPacket* m_packet = nullptr;      // the caller's: unowned data
  AVPacket* m_send = nullptr;        // what is sent: a padded, reference-counted copy
  AVBufferPool* m_pool = nullptr;    // padded input buffers, reused frame after frame
  int m_poolSize = 0;
  bool m_opened = false;
};

}  // namespace zm
