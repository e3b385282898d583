#include "FFCodec.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zm {
namespace {

// swscale takes the range as a separate setting; the YUVJ formats only
// differ from their YUV twins by it (and draw a warning when passed in).
AVPixelFormat WithoutRange(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return fmt;
  }
}

bool IsFullRange(const AVFrame* f) {
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  return WithoutRange(fmt) != fmt || f->color_range == AVCOL_RANGE_JPEG;
}

}  // namespace

FFCodec::FFCodec() = default;

FFCodec::~FFCodec() {
  av_frame_free(&m_converted);
  sws_freeContext(m_sws);
  // m_encoder, then m_decoder, by reverse declaration order.
}

void FFCodec::ApplyEncoderSettings(AVCodecContext* ctx, int width, int height) {
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = AV_CODEC_ID_MJPEG;
  ctx->bit_rate = 0;
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->time_base = kTimeBase;
  ctx->width = width;
  ctx->height = height;
  ctx->gop_size = 12;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
  ctx->color_range = AVCOL_RANGE_JPEG;
  ctx->qmin = 1;
  ctx->qmax = 1;
  ctx->bits_per_coded_sample = 24;
  ctx->global_quality = 32767;
  ctx->thread_count = 1;  // the same bytes on every run and machine
  // The standard Huffman tables, as the cameras use: the picture is coded in
  // one pass instead of being measured first for tables of its own, which
  // makes encoding about a sixth faster for frames a fifth larger.
  if (ctx->priv_data) av_opt_set(ctx->priv_data, "huffman", "default", 0);
}

int FFCodec::OpenForChannel(int outWidth, int outHeight) {
  if (outWidth <= 0 || outHeight <= 0) return kBadArgument;
  AVCodecContext* dec = m_decoder.Init(AV_CODEC_ID_MJPEG);
  if (!dec) return kDecoderInitFailed;
  dec->coded_width = 0;
  dec->coded_height = 0;
  // A frame whose scan data run out (cut short on the card) is an error,
  // not a picture with its lower part made up by the decoder.
  dec->err_recognition |= AV_EF_EXPLODE;
  if (m_decoder.Open() != 0) return kDecoderOpenFailed;
  AVCodecContext* enc = m_encoder.Init(AV_CODEC_ID_MJPEG);
  if (!enc) return kEncoderInitFailed;
  ApplyEncoderSettings(enc, outWidth, outHeight);
  if (m_encoder.Open() != 0) return kEncoderOpenFailed;
  return 0;
}

AVFrame* FFCodec::To422FullRange(AVFrame* view) {
  AVCodecContext* enc = m_encoder.Context();
  const int w = enc->width, h = enc->height;
  const AVPixelFormat src = WithoutRange(static_cast<AVPixelFormat>(view->format));
  const int fullRange = IsFullRange(view) ? 1 : 0;
  // Full-range 4:2:0 (what most MJPEG writers make) differs only in the
  // chroma rows: each is used for two picture rows.
  const bool doubleRows = src == AV_PIX_FMT_YUV420P && fullRange;
  if (!doubleRows && (!m_sws || m_swsFormat != src || m_swsFullRange != fullRange || m_swsWidth != w ||
                      m_swsHeight != h)) {
    // The ranges must be known when the context is built: swscale picks a
    // plain plane copy for equal formats and would never stretch the range.
    sws_freeContext(m_sws);
    m_sws = sws_alloc_context();
    if (!m_sws) return nullptr;
    av_opt_set_int(m_sws, "srcw", w, 0);
    av_opt_set_int(m_sws, "srch", h, 0);
    av_opt_set_int(m_sws, "src_format", src, 0);
    av_opt_set_int(m_sws, "src_range", fullRange, 0);
    av_opt_set_int(m_sws, "dstw", w, 0);
    av_opt_set_int(m_sws, "dsth", h, 0);
    av_opt_set_int(m_sws, "dst_format", AV_PIX_FMT_YUV422P, 0);
    av_opt_set_int(m_sws, "dst_range", 1, 0);
    av_opt_set_int(m_sws, "sws_flags", SWS_BICUBIC, 0);
    if (sws_init_context(m_sws, nullptr, nullptr) < 0) {
      sws_freeContext(m_sws);
      m_sws = nullptr;
      return nullptr;
    }
    m_swsFormat = src;
    m_swsFullRange = fullRange;
    m_swsWidth = w;
    m_swsHeight = h;
  }
  if (!m_converted || m_converted->width != w || m_converted->height != h) {
    av_frame_free(&m_converted);
    m_converted = av_frame_alloc();
    if (!m_converted) return nullptr;
    m_converted->format = AV_PIX_FMT_YUVJ422P;
    m_converted->width = w;
    m_converted->height = h;
    m_converted->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(m_converted, 0) < 0) {
      av_frame_free(&m_converted);
      return nullptr;
    }
  }
  // Normally a no-op: the encoder lets go of the picture after each frame.
  if (av_frame_make_writable(m_converted) < 0) return nullptr;
  if (doubleRows) {
    av_image_copy_plane(m_converted->data[0], m_converted->linesize[0], view->data[0], view->linesize[0], w, h);
    const int cw = (w + 1) / 2;
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < h; ++y)
        std::memcpy(m_converted->data[p] + static_cast<ptrdiff_t>(y) * m_converted->linesize[p],
                    view->data[p] + static_cast<ptrdiff_t>(y / 2) * view->linesize[p], static_cast<size_t>(cw));
    return m_converted;
  }
  if (sws_scale(m_sws, view->data, view->linesize, 0, h, m_converted->data, m_converted->linesize) != h) return nullptr;
  return m_converted;
}

int FFCodec::ReencodeChannel(const uint8_t* jpeg, uint32_t size, int channel, int64_t pts, uint8_t* out,
                             int outSize) {
  if (!m_decoder.IsOpen() || !m_encoder.IsOpen()) return kBadArgument;
  if (!jpeg || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || (channel != 1 && channel != 2) ||
      !out || outSize <= 0)
    return kBadArgument;
  AVPacket* pkt = m_decoder.Packet();
  if (!pkt) return kDecodeFailed;
  pkt->data = const_cast<uint8_t*>(jpeg);  // only read: DecodeVideo sends a copy
  pkt->size = static_cast<int>(size);
  AVFrame* picture = m_decoder.DecodeVideo(pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  if (!picture) return kDecodeFailed;

  AVCodecContext* enc = m_encoder.Context();
  AVFrame* view = m_decoder.Crop(picture, 0, channel == 1 ? 0 : picture->width / 2);
  if (!view || view->width < enc->width || view->height < enc->height) return kCropFailed;
  // Cameras write 4:2:2 full range, which goes to the encoder as it is.
  if (view->format != enc->pix_fmt) {
    view = To422FullRange(view);
    if (!view) return kConvertFailed;
  }
  view->pts = pts;
  view->pict_type = AV_PICTURE_TYPE_I;
  view->key_frame = 1;
  view->quality = FF_QP2LAMBDA * enc->qmin;
  const int n = m_encoder.EncodeVideo(view, out, outSize);
  return n < 0 ? kEncodeFailed : n;
}

const char* FFCodec::ResultText(int code) {
  switch (code) {
    case kDecoderInitFailed: return "cannot initialise the MJPEG decoder";
    case kDecoderOpenFailed: return "cannot open the MJPEG decoder";
    case kEncoderInitFailed: return "cannot initialise the MJPEG encoder";
    case kEncoderOpenFailed: return "cannot open the MJPEG encoder";
    case kDecodeFailed: return "the frame is not a readable JPEG picture";
    case kEncodeFailed: return "the picture could not be encoded into the output buffer";
    case kCropFailed: return "the frame is too small for the chosen camera";
    case kConvertFailed: return "the picture could not be converted to 4:2:2";
    case kBadArgument: return "invalid argument";
    default: return code >= 0 ? "success" : "unknown error";
  }
}

}  // namespace zm
