/*
 * Turns full-range planar YUV pictures into single JPEG frames through libavcodec. Open checks the
 * arguments and sets up a codec context, one reusable frame and one reusable packet; Encode copies
 * the planes into that frame, sends it and takes one packet back. A picture must have the size and
 * chroma layout given to Open, since both fix the codec's pixel format and the frame's buffers.
 * Failures come back as false with a text when the caller passed a string for it.
 */
#include "MjpegEncoder.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace zm {
namespace {

// The libav free functions take the address of a pointer so that they can null it; here that is
// the deleter's own parameter, and unique_ptr drops its copy itself.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string AvError(const char* what, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

void SetError(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

}  // namespace

void YuvImage::Reset(int w, int h, bool is422) {
  width = w;
  height = h;
  chroma422 = is422;
  // The blank picture is one dark grey: chroma 128 stands for no colour. The width is widened to
  // size_t before multiplying, and width, height and chroma422 must be set first because
  // ChromaWidth and ChromaHeight read them.
  y.assign(static_cast<size_t>(w) * h, 16);
  u.assign(static_cast<size_t>(ChromaWidth()) * ChromaHeight(), 128);
  v.assign(u.size(), 128);
}

struct MjpegEncoder::Impl {
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx;
  std::unique_ptr<AVFrame, FrameFree> frame;
  std::unique_ptr<AVPacket, PacketFree> packet;
  bool chroma422 = false;
  int64_t pts = 0;
};

MjpegEncoder::MjpegEncoder() = default;
MjpegEncoder::~MjpegEncoder() = default;

bool MjpegEncoder::IsOpen() const { return m_p != nullptr; }
void MjpegEncoder::Close() { m_p.reset(); }

bool MjpegEncoder::Open(int width, int height, bool chroma422, int qscale, std::string* err, bool standardTables) {
  Close();
  // Even sizes keep the halved chroma planes exact: 640x480 gives 320x240 in 4:2:0 and 320x480 in
  // 4:2:2.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || width % 2 || height % 2) {
    SetError(err, "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported");
    return false;
  }
  if (qscale < 2 || qscale > 31) {
    SetError(err, "quantiser " + std::to_string(qscale) + " is outside 2..31");
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) {
    SetError(err, "libavcodec has no MJPEG encoder");
    return false;
  }
  // Everything is built in a local Impl and moved to m_p as the last step, so a failure on the way
  // frees the parts and leaves the encoder closed.
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(avcodec_alloc_context3(codec));
  impl->frame.reset(av_frame_alloc());
  impl->packet.reset(av_packet_alloc());
  if (!impl->ctx || !impl->frame || !impl->packet) {
    SetError(err, "out of memory");
    return false;
  }
  AVCodecContext* c = impl->ctx.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = chroma422 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
  c->color_range = AVCOL_RANGE_JPEG;
  c->time_base = AVRational{1, 30};
  c->flags |= AV_CODEC_FLAG_QSCALE;
  // Quality is given in lambda units, so the quantiser is scaled by FF_QP2LAMBDA. Equal qmin and
  // qmax pin the quantiser, whatever the picture holds.
  c->global_quality = FF_QP2LAMBDA * qscale;
  c->qmin = c->qmax = qscale;
  c->thread_count = 1;  // one encoder per thread; output must not depend on scheduling
  // A private codec option has to be set before avcodec_open2 reads it.
  if (standardTables) av_opt_set(c->priv_data, "huffman", "default", 0);
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
    SetError(err, AvError("cannot open the MJPEG encoder", rc));
    return false;
  }
  AVFrame* f = impl->frame.get();
  f->format = c->pix_fmt;
  f->width = width;
  f->height = height;
  f->color_range = AVCOL_RANGE_JPEG;
  f->quality = c->global_quality;
  if (int rc = av_frame_get_buffer(f, 0); rc < 0) {
    SetError(err, AvError("cannot allocate a picture", rc));
    return false;
  }
  impl->chroma422 = chroma422;
  m_p = std::move(impl);
  return true;
}

bool MjpegEncoder::Encode(const YuvImage& image, std::vector<uint8_t>* jpeg, std::string* err) {
  if (!m_p) {
    SetError(err, "encoder is not open");
    return false;
  }
  AVCodecContext* c = m_p->ctx.get();
  AVFrame* f = m_p->frame.get();
  // The fields of YuvImage are public, so the plane sizes are checked against its dimensions as
  // well; copyPlane reads w * h bytes without a further test.
  if (image.width != c->width || image.height != c->height || image.chroma422 != m_p->chroma422 ||
      image.y.size() != static_cast<size_t>(image.width) * image.height ||
      image.u.size() != static_cast<size_t>(image.ChromaWidth()) * image.ChromaHeight() ||
      image.v.size() != image.u.size()) {
    SetError(err, "picture does not match the encoder");
    return false;
  }
  // The encoder may still hold a reference to the last picture.
  if (int rc = av_frame_make_writable(f); rc < 0) {
    SetError(err, AvError("cannot prepare the picture", rc));
    return false;
  }
  // Source rows are packed, but libav may pad its rows for alignment, so linesize can exceed the
  // width and each row is copied separately.
  auto copyPlane = [&](int plane, const std::vector<uint8_t>& src, int w, int h) {
    for (int row = 0; row < h; ++row)
      std::copy_n(src.data() + static_cast<size_t>(row) * w, w, f->data[plane] + static_cast<ptrdiff_t>(row) * f->linesize[plane]);
  };
  copyPlane(0, image.y, image.width, image.height);
  copyPlane(1, image.u, image.ChromaWidth(), image.ChromaHeight());
  copyPlane(2, image.v, image.ChromaWidth(), image.ChromaHeight());
  f->pts = m_p->pts++;
  f->quality = c->global_quality;

  if (int rc = avcodec_send_frame(c, f); rc < 0) {
    SetError(err, AvError("encoding failed", rc));
    return false;
  }
  AVPacket* pkt = m_p->packet.get();
  // MJPEG codes every picture on its own, so one frame in is expected to give one packet out at
  // once; a request for more input counts as a failure too.
  const int rc = avcodec_receive_packet(c, pkt);
  if (rc < 0) {
    SetError(err, AvError("encoding gave no picture", rc));
    return false;
  }
  jpeg->assign(pkt->data, pkt->data + pkt->size);
  av_packet_unref(pkt);
  return true;
}

}  // namespace zm
