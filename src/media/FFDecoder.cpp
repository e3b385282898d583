#include "FFDecoder.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "CodecLog.h"

namespace zm {

FFDecoder::~FFDecoder() {
  Reset();
  av_packet_free(&m_packet);
}

void FFDecoder::Reset() {
  av_frame_free(&m_view);
  av_frame_free(&m_picture);
  av_packet_free(&m_send);
  avcodec_free_context(&m_ctx);  // closes an open codec too
  av_buffer_pool_uninit(&m_pool);  // freed once the codec lets go of its buffers
  m_poolSize = 0;
  m_codec = nullptr;
  m_opened = false;
}

AVCodecContext* FFDecoder::Init(AVCodecID id) {
  RouteCodecLogToTrace();
  Reset();
  m_codec = avcodec_find_decoder(id);
  if (!m_codec) return nullptr;
  m_ctx = avcodec_alloc_context3(m_codec);
  if (!m_ctx) {
    m_codec = nullptr;
    return nullptr;
  }
  m_ctx->thread_count = 1;
  return m_ctx;
}

int FFDecoder::Open() {
  if (!m_ctx) return -1;
  if (m_opened) return 0;
#if defined(AV_CODEC_FLAG_TRUNCATED) && defined(AV_CODEC_CAP_TRUNCATED)
  if (m_codec->capabilities & AV_CODEC_CAP_TRUNCATED) m_ctx->flags |= AV_CODEC_FLAG_TRUNCATED;
#endif
  if (avcodec_open2(m_ctx, m_codec, nullptr) < 0) return -1;
  if (!m_picture) m_picture = av_frame_alloc();
  if (!m_view) m_view = av_frame_alloc();
  if (!m_send) m_send = av_packet_alloc();
  if (!m_picture || !m_view || !m_send) return -1;
  m_opened = true;
  return 0;
}

AVPacket* FFDecoder::Packet() {
  if (!m_packet) m_packet = av_packet_alloc();
  return m_packet;
}

AVFrame* FFDecoder::DecodeVideo(AVPacket* packet) {
  if (!m_opened || !packet || !packet->data || packet->size <= 0 ||
      packet->size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return nullptr;
  // The old view and picture belong to the previous frame; letting go of
  // them first lets the decoder reuse their buffers.
  av_frame_unref(m_view);
  av_frame_unref(m_picture);

  // libavcodec's bit readers may read up to the padding size past the data,
  // and an unpadded packet would make it allocate and copy on every call, so
  // the bytes go into a pooled buffer with zeroed padding.
  const int need = packet->size + AV_INPUT_BUFFER_PADDING_SIZE;
  if (need > m_poolSize || !m_pool) {
    av_buffer_pool_uninit(&m_pool);
    m_poolSize = need <= INT_MAX - need / 4 ? need + need / 4 : need;  // room for somewhat larger frames
    m_pool = av_buffer_pool_init(m_poolSize, nullptr);
    if (!m_pool) {
      m_poolSize = 0;
      return nullptr;
    }
  }
  AVBufferRef* buf = av_buffer_pool_get(m_pool);
  if (!buf) return nullptr;
  std::memcpy(buf->data, packet->data, packet->size);
  std::memset(buf->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  av_packet_unref(m_send);
  m_send->buf = buf;
  m_send->data = buf->data;
  m_send->size = packet->size;
  m_send->pts = packet->pts;
  m_send->dts = packet->dts;
  m_send->flags = packet->flags | AV_PKT_FLAG_KEY;
  int rc = avcodec_send_packet(m_ctx, m_send);
  av_packet_unref(m_send);
  if (rc >= 0) rc = avcodec_receive_frame(m_ctx, m_picture);
  if (rc < 0) {
    // Whatever the codec kept of a bad frame must not leak into the next one.
    avcodec_flush_buffers(m_ctx);
    av_frame_unref(m_picture);
    return nullptr;
  }
  return m_picture;
}

AVFrame* FFDecoder::Crop(AVFrame* picture, int top, int left) {
  if (!m_view || !picture || !picture->data[0] || top < 0 || left < 0 || top >= picture->height ||
      left >= picture->width)
    return nullptr;
  const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
    return nullptr;
  // Bytes from one sample to the next in each plane, from the component layout.
  int step[4] = {0, 0, 0, 0};
  for (int c = 0; c < desc->nb_components; ++c)
    if (!step[desc->comp[c].plane]) step[desc->comp[c].plane] = desc->comp[c].step;
  // A packed subsampled format (YUYV) cannot be cut at any column.
  if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->nb_components > 1 && desc->log2_chroma_w) return nullptr;

  av_frame_unref(m_view);
  for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i]; ++i) {
    m_view->buf[i] = av_buffer_ref(picture->buf[i]);
    if (!m_view->buf[i]) {
      av_frame_unref(m_view);
      return nullptr;
    }
  }
  for (int p = 0; p < 4 && picture->data[p]; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int rows = chroma ? top >> desc->log2_chroma_h : top;
    const int cols = chroma ? left >> desc->log2_chroma_w : left;
    m_view->data[p] = picture->data[p] + static_cast<ptrdiff_t>(rows) * picture->linesize[p] + cols * step[p];
    m_view->linesize[p] = picture->linesize[p];
  }
  m_view->extended_data = m_view->data;
  m_view->width = picture->width - left;
  m_view->height = picture->height - top;
  m_view->format = m_ctx && m_ctx->pix_fmt != AV_PIX_FMT_NONE ? m_ctx->pix_fmt : picture->format;
  m_view->color_range = picture->color_range;
  m_view->colorspace = picture->colorspace;
  m_view->chroma_location = picture->chroma_location;
  m_view->sample_aspect_ratio = picture->sample_aspect_ratio;
  m_view->pts = picture->pts;
  m_view->pict_type = picture->pict_type;
  m_view->key_frame = picture->key_frame;
  return m_view;
}

}  // namespace zm
