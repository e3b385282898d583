/*
 * Compresses one picture at a time into a caller's buffer through libavcodec. Init picks the codec
 * and allocates the context, the caller fills in its fields, and Open applies them; after that
 * each EncodeVideo call sends one frame and takes one packet back, reusing the same frame and
 * packet objects.
 */
#include "FFEncoder.h"

#include <cstring>

#include "CodecLog.h"
#include "DebugTrace.h"

namespace zm {

FFEncoder::~FFEncoder() { Reset(); }

void FFEncoder::Reset() {
  av_packet_free(&m_packet);
  av_frame_free(&m_picture);
  avcodec_free_context(&m_ctx);
  m_codec = nullptr;
  m_opened = false;
}

AVCodecContext* FFEncoder::Init(AVCodecID id) {
  RouteCodecLogToTrace();
  Reset();
  m_codec = avcodec_find_encoder(id);
  if (!m_codec) return nullptr;
  m_ctx = avcodec_alloc_context3(m_codec);
  if (!m_ctx) {
    m_codec = nullptr;
    return nullptr;
  }
  return m_ctx;
}

int FFEncoder::Open() {
  if (!m_ctx) return -1;
  if (m_opened) return 0;
  if (avcodec_open2(m_ctx, m_codec, nullptr) < 0) return -1;
  if (!m_picture) m_picture = av_frame_alloc();
  if (!m_packet) m_packet = av_packet_alloc();
  if (!m_picture || !m_packet) return -1;
  m_opened = true;
  return 0;
}

int FFEncoder::EncodeVideo(AVFrame* picture, uint8_t* buffer, int bufferSize) {
  if (!m_opened || !picture || !picture->data[0] || !buffer || bufferSize <= 0) return -1;
  // The codec reads the context's width x height from the picture's planes.
  if (picture->format != m_ctx->pix_fmt || picture->width < m_ctx->width || picture->height < m_ctx->height)
    return -1;
  // A reference, not a copy, when the picture is reference-counted (a
  // decoder's picture or a view into it).
  av_frame_unref(m_picture);
  // The target must be empty, hence the unref before it. A picture without reference-counted
  // buffers is copied here instead.
  if (av_frame_ref(m_picture, picture) < 0) return -1;
  // Shrinking the reference crops at the right and bottom; the caller's frame keeps its own size.
  m_picture->width = m_ctx->width;
  m_picture->height = m_ctx->height;

  int rc = avcodec_send_frame(m_ctx, m_picture);
  av_frame_unref(m_picture);
  // A codec that delays its output gives no packet yet, and the call returns -1.
  if (rc >= 0) rc = avcodec_receive_packet(m_ctx, m_packet);
  if (rc < 0) return -1;
  const int size = m_packet->size;
  if (size > bufferSize) {
    DebugTrace("FFEncoder::EncodeVideo - frame of %d bytes does not fit a buffer of %d\n", size, bufferSize);
    av_packet_unref(m_packet);
    return -1;
  }
  std::memcpy(buffer, m_packet->data, size);
  av_packet_unref(m_packet);
  return size;
}

}  // namespace zm
