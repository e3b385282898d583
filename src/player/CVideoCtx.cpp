#include "CVideoCtx.h"

#include "CodecLog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/common.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "CameraRecords.h"
#include "DebugTrace.h"
#include "NotifySink.h"
#include "PictureCanvas.h"
#include "PlayerMessages.h"

namespace zm {

namespace {

// The deprecated full-range formats the MJPEG decoder hands out, mapped to
// their plain twins; the range is then given to the scaler explicitly.
AVPixelFormat PlainFormat(int format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// Area averaging: down to the view's size it looks like bilinear (a touch
// softer than bicubic) and costs half of bicubic; scaling is about as
// costly as decoding. Enlarging, it is bilinear.
constexpr int kScaleFilter = SWS_AREA;

int ResolutionClass(int w, int h) {
  if ((w == 640 && h == 480) || (w == 720 && h == 480) || (w == 720 && h == 576)) return 1;
  if (w == 1280 && h == 720) return 2;
  return 0;
}

}  // namespace

CVideoCtx::CVideoCtx(VideoOwner* owner) : m_pOwner(owner) {}

CVideoCtx::~CVideoCtx() {
  Stop(kInfinite);
  sws_freeContext(m_pScaler);
  sws_freeContext(m_pShrink);
  av_frame_free(&m_pSmall);
  av_free(m_pRgbBuf);
  av_frame_free(&m_pFrame);
  av_packet_free(&m_pPacket);
  avcodec_free_context(&m_pDecoder);
  av_buffer_unref(&m_pInput);
}

bool CVideoCtx::Create(VideoSurface* surface) {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  if (!surface) {
    DebugTrace("CVideoCtx: no view window\n");
    return false;
  }
  m_pSurface = surface;
  if (!m_pDecoder && !OpenDecoder(0)) return false;
  if (!m_pRgbBuf && !EnsurePicture(kSurfW, kSurfH)) {
    DebugTrace("CVideoCtx: cannot allocate the picture\n");
    return false;
  }
  m_nLastW = m_nLastH = 0;
  return true;
}

bool CVideoCtx::OpenDecoder(int lowres) {
  RouteCodecLogToTrace();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) {
    DebugTrace("CVideoCtx: avcodec_find_decoder() Failed...\n");
    return false;
  }
  m_pDecoder = avcodec_alloc_context3(codec);
  if (!m_pPacket) m_pPacket = av_packet_alloc();
  if (!m_pFrame) m_pFrame = av_frame_alloc();
  if (m_pDecoder) {
    m_pDecoder->thread_count = 1;  // decoding runs on the play thread
    // The decoder picks its inverse transform by this at opening.
    m_pDecoder->lowres = std::clamp(lowres, 0, static_cast<int>(codec->max_lowres));
  }
  if (!m_pDecoder || !m_pPacket || !m_pFrame || avcodec_open2(m_pDecoder, codec, nullptr) < 0) {
    DebugTrace("CVideoCtx:avcodec_open() Failed...\n");
    avcodec_free_context(&m_pDecoder);
    return false;
  }
  m_nLowres = m_pDecoder->lowres;
  return true;
}

bool CVideoCtx::ReopenDecoder(int lowres) {
  avcodec_free_context(&m_pDecoder);
  m_nLowres = 0;
  if (!OpenDecoder(lowres)) return false;
  DebugTrace("CVideoCtx: decoding at 1/%d size\n", 1 << m_nLowres);
  return true;
}

bool CVideoCtx::EnsurePicture(int w, int h) {
  w = std::max(w, m_nSurfW);
  h = std::max(h, m_nSurfH);
  if (m_pRgbBuf && w == m_nSurfW && h == m_nSurfH) return true;
  const int stride = (w * 4 + 63) & ~63;
  // Not cleared here: the picture is cleared before anything is drawn into
  // it, and a view that never draws (the second camera's, mostly) never
  // touches its pages.
  auto* buf = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(stride) * h));
  if (!buf) return false;
  av_free(m_pRgbBuf);
  m_pRgbBuf = buf;
  m_nSurfW = w;
  m_nSurfH = h;
  m_nStride = stride;
  return true;
}

void CVideoCtx::ClearSurface() {
  if (!m_pRgbBuf) return;
  // Opaque black in either byte order: the fourth byte is 0xFF, as the
  // scaler writes it.
  const uint8_t bytes[4] = {0, 0, 0, 0xFF};
  uint32_t black;
  std::memcpy(&black, bytes, 4);
  auto* px = reinterpret_cast<uint32_t*>(m_pRgbBuf);
  std::fill(px, px + static_cast<size_t>(m_nStride / 4) * m_nSurfH, black);
}

void CVideoCtx::Post(uint32_t msg, uintptr_t value) {
  if (NotifySink* sink = m_pOwner->Notify()) sink->Post(msg, m_pOwner->NotifyTag(), value);
}

bool CVideoCtx::StorePayload(const _frame_t& frame) {
  if (!frame.pData || frame.fsize == 0) return false;
  if (m_pInput && frame.pData == m_pInput->data) return true;  // a repaint of the stored frame
  const size_t need = static_cast<size_t>(frame.fsize) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (!m_pInput || m_pInput->size < need || !av_buffer_is_writable(m_pInput)) {
    // The decoder may still hold the old buffer; it frees it when done.
    av_buffer_unref(&m_pInput);
    m_pInput = av_buffer_alloc(need + need / 4);
    if (!m_pInput) return false;
  }
  std::memcpy(m_pInput->data, frame.pData, frame.fsize);
  std::memset(m_pInput->data + frame.fsize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return true;
}

AVFrame* CVideoCtx::Decode(uint32_t size) {
  if (!m_pDecoder || !m_pInput) return nullptr;
  av_frame_unref(m_pFrame);
  m_pPacket->buf = av_buffer_ref(m_pInput);
  if (!m_pPacket->buf) return nullptr;
  m_pPacket->data = m_pInput->data;
  m_pPacket->size = static_cast<int>(size);
  m_pPacket->flags = AV_PKT_FLAG_KEY;
  int rc = avcodec_send_packet(m_pDecoder, m_pPacket);
  av_packet_unref(m_pPacket);
  if (rc >= 0) rc = avcodec_receive_frame(m_pDecoder, m_pFrame);
  if (rc < 0 || m_pFrame->width <= 0 || m_pFrame->height <= 0) {
    // Nothing of a bad frame may leak into the next one.
    avcodec_flush_buffers(m_pDecoder);
    av_frame_unref(m_pFrame);
    return nullptr;
  }
  return m_pFrame;
}

void CVideoCtx::ReportGps(const _frame_t& frame) {
  switch (frame.gpsState) {
    case kGpsValid:
    case kGpsNoFix: {
      if (!m_pOwner->Notify()) return;  // nobody would free it
      const bool valid = frame.gpsState == kGpsValid;
      auto* e = new _GpsValEntry{};
      e->valid = valid ? 1 : 0;
      if (valid) {
        e->latitude = frame.gps[0];
        e->longitude = frame.gps[1];
        e->speedKmh = frame.gps[2];
        e->aux = frame.gps[3];
      }
      Post(UM_GPS_SAMPLE, reinterpret_cast<uintptr_t>(e));
      break;
    }
    case kGpsClearMap:
      DebugTrace("ProcMJPEGVop2: GPSClear(%f,%f)\n", frame.gps[0], frame.gps[1]);
      Post(UM_MAP_REFRESH, 0);
      break;
    default:
      break;
  }
}

bool CVideoCtx::IsFullScreen(const SurfaceRect& client, SurfaceSize screen) {
  return client.Width() + 4 == screen.width && client.Height() + 4 == screen.height;
}

bool CVideoCtx::InitScaler(const AVFrame* pic, int picW, int picH, const SurfaceRect& client, SurfaceSize screen,
                           bool full) {
  m_rcLast = client;
  m_nLastW = picW;
  m_nLastH = picH;
  m_nLastDecW = pic->width;
  m_nLastDecH = pic->height;
  m_nLastFormat = pic->format;
  // In full screen the picture is drawn at its own size (or the screen's).
  const int winW = full ? picW : client.Width();
  const int winH = full ? picH : client.Height();
  int drawW = std::min(picW, winW);
  int drawH = std::min(picH, winH);
  if (!full) {
    // Drawn at the size of the band it is shown in (never larger than the
    // picture), so that the band shows the whole picture in its own shape;
    // cut to the window alone, a picture larger than the window lost its
    // right part and was squeezed out of shape.
    const SurfaceRect band =
        Place(client, screen, {0, 0, picW, picH}, ResolutionClass(picW, picH), 0).dst;
    drawW = std::min(drawW, band.Width());
    drawH = std::min(drawH, band.Height());
  }
  if (full && (screen.width < picW || screen.height < picH)) {
    drawW = screen.width;
    drawH = screen.height;
    DebugTrace("TEST FULL VIEW sws_width = %d,sws_height = %d\n", drawW, drawH);
  }
  m_nDrawW = std::max(drawW, 0);
  m_nDrawH = std::max(drawH, 0);
  m_pOwner->SetDrawSize(m_nDrawW, m_nDrawH);

  // The picture holds at least the decoded size widened to 16:9.
  int surfW = picW, surfH = picH;
  if (static_cast<int64_t>(surfW) * 720 < static_cast<int64_t>(surfH) * 1280)
    surfW = static_cast<int>(static_cast<int64_t>(surfH) * 1280 / 720);
  else if (static_cast<int64_t>(surfW) * 720 > static_cast<int64_t>(surfH) * 1280)
    surfH = static_cast<int>(static_cast<int64_t>(surfW) * 720 / 1280);
  if (!EnsurePicture(std::max(surfW, m_nDrawW), std::max(surfH, m_nDrawH))) {
    sws_freeContext(m_pScaler);
    m_pScaler = nullptr;
    return false;
  }
  ClearSurface();

  bool fullRange = pic->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat src = PlainFormat(pic->format, &fullRange);
  const int range = fullRange ? 1 : 0;
  const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
  // Drawn in the byte order the window shows as it is, so that presenting
  // is a plain copy (the fourth byte is 0xFF either way).
  m_order = m_pSurface->PreferredOrder();
  const AVPixelFormat dst = m_order == PixelOrder::kBgrx ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
  // A smaller picture is drawn in two steps: shrunk in YUV, then converted
  // at its drawn size. The scaler has fast code for both steps but not for
  // the two at once, which costs about twice as much.
  AVPixelFormat convertFrom = src;
  int convertW = pic->width, convertH = pic->height;
  if (m_nDrawW > 0 && m_nDrawH > 0 && (m_nDrawW != pic->width || m_nDrawH != pic->height)) {
    m_pShrink = sws_getCachedContext(m_pShrink, pic->width, pic->height, src, m_nDrawW, m_nDrawH, AV_PIX_FMT_YUV420P,
                                     kScaleFilter, nullptr, nullptr, nullptr);
    if (!m_pShrink || !EnsureSmall(m_nDrawW, m_nDrawH, fullRange)) {
      sws_freeContext(m_pScaler);
      m_pScaler = nullptr;
      return false;
    }
    sws_setColorspaceDetails(m_pShrink, coefs, range, coefs, range, 0, 1 << 16, 1 << 16);
    convertFrom = AV_PIX_FMT_YUV420P;
    convertW = m_nDrawW;
    convertH = m_nDrawH;
  } else {
    sws_freeContext(m_pShrink);
    m_pShrink = nullptr;
  }
  m_pScaler = sws_getCachedContext(m_pScaler, convertW, convertH, convertFrom, m_nDrawW, m_nDrawH, dst, kScaleFilter,
                                   nullptr, nullptr, nullptr);
  if (!m_pScaler) return false;
  sws_setColorspaceDetails(m_pScaler, coefs, range, coefs, 1, 0, 1 << 16, 1 << 16);
  return true;
}

bool CVideoCtx::EnsureSmall(int w, int h, bool fullRange) {
  if (!m_pSmall) m_pSmall = av_frame_alloc();
  if (!m_pSmall) return false;
  if (m_pSmall->width != w || m_pSmall->height != h || !m_pSmall->data[0]) {
    av_frame_unref(m_pSmall);
    m_pSmall->format = AV_PIX_FMT_YUV420P;
    m_pSmall->width = w;
    m_pSmall->height = h;
    if (av_frame_get_buffer(m_pSmall, 64) < 0) return false;
  }
  // Black, the padding of each row too: the converter works in blocks of
  // eight pixels and turns what it reads past the edge into the black the
  // picture has there.
  std::memset(m_pSmall->data[0], fullRange ? 0 : 16, static_cast<size_t>(m_pSmall->linesize[0]) * h);
  for (int plane = 1; plane < 3; ++plane)
    std::memset(m_pSmall->data[plane], 128, static_cast<size_t>(m_pSmall->linesize[plane]) * ((h + 1) / 2));
  return true;
}

bool CVideoCtx::ProcMJPEGVop2(const _frame_t& frame, int* w, int* h) {
  ReportGps(frame);
  if (!m_pSurface || !frame.pData || frame.fsize == 0) return false;
  const SurfaceRect client = m_pSurface->ClientRect();
  const SurfaceSize screen = m_pSurface->ScreenSize();
  const bool full = IsFullScreen(client, screen);
  // Decoded at half size while the last picture was drawn at half its size
  // or less in this same window: the decoder's smaller transform costs less
  // and the scaler has less (or nothing) to shrink. A new window size or a
  // picture drawn larger goes back to the full size at the next frame.
  const int lowres = m_pScaler && client == m_rcLast && m_nLastW > 0 && m_nLastH > 0 && m_nDrawW > 0 &&
                             m_nDrawH > 0 && m_nDrawW * 2 <= m_nLastW && m_nDrawH * 2 <= m_nLastH
                         ? 1
                         : 0;
  if (lowres != m_nLowres && !ReopenDecoder(lowres)) return false;
  AVFrame* pic = Decode(frame.fsize);
  if (!pic) return false;
  // The picture's own size, whatever size it was decoded at.
  int picW = pic->width, picH = pic->height;
  if (m_nLowres > 0) {
    picW = m_pDecoder->coded_width;
    picH = m_pDecoder->coded_height;
    if (AV_CEIL_RSHIFT(picW, m_nLowres) != pic->width || AV_CEIL_RSHIFT(picH, m_nLowres) != pic->height) {
      picW = pic->width << m_nLowres;
      picH = pic->height << m_nLowres;
    }
  }

  // A change of pixel format (4:2:0 after 4:2:2) needs a new scaler too.
  if (!m_pScaler || client != m_rcLast || picW != m_nLastW || picH != m_nLastH || pic->width != m_nLastDecW ||
      pic->height != m_nLastDecH || pic->format != m_nLastFormat || m_pSurface->PreferredOrder() != m_order ||
      m_pOwner->SnapshotCountdown() != 0) {
    DebugTrace("if (!Init_FFM_Buf())\n");
    if (!InitScaler(pic, picW, picH, client, screen, full)) {
      DebugTrace("CVideoCtx: Cannot init context!\n");
      m_nLastW = m_nLastH = 0;  // try again at the next frame
      return false;
    }
  }
  m_pOwner->SetPictureSize(picW, picH);

  const uint8_t* const* from = pic->data;
  const int* fromStride = pic->linesize;
  int fromH = pic->height;
  if (m_pShrink) {
    if (sws_scale(m_pShrink, pic->data, pic->linesize, 0, pic->height, m_pSmall->data, m_pSmall->linesize) <= 0)
      return false;
    from = m_pSmall->data;
    fromStride = m_pSmall->linesize;
    fromH = m_nDrawH;
  }
  uint8_t* dst[4] = {m_pRgbBuf, nullptr, nullptr, nullptr};
  int dstStride[4] = {m_nStride, 0, 0, 0};
  if (sws_scale(m_pScaler, from, fromStride, 0, fromH, dst, dstStride) <= 0) return false;
  *w = picW;
  *h = picH;
  return true;
}

int CVideoCtx::Deliver(const _frame_t& frame) {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  // The payload lives in the caller's staging buffer only for this call;
  // repaints decode the stored copy.
  const bool stored = StorePayload(frame);
  m_lastFrame = frame;
  m_lastFrame.pData = stored ? m_pInput->data : nullptr;
  m_bHaveLast = true;
  const int viewIndex = m_pOwner->ViewIndex(this);

  Post(UM_POSITION, frame.posFrame);
  if (m_pOwner->SnapshotPending(viewIndex)) m_pOwner->SetSnapshotCountdown(2);

  int w = 0, h = 0;
  if (!ProcMJPEGVop2(m_lastFrame, &w, &h)) return 1;

  if (const int n = m_pOwner->SnapshotCountdown(); n != 0) m_pOwner->SetSnapshotCountdown(n - 1);
  m_nResClass = ResolutionClass(w, h);

  PictureCanvas canvas(m_pRgbBuf, m_nDrawW, m_nDrawH, m_nStride, m_order);
  m_pOwner->DrawOverlay(viewIndex, canvas, m_lastFrame);

  // The owner's rectangle is in picture pixels; the picture may have been
  // drawn smaller than that.
  const PictureRect r = m_pOwner->SourceRect();
  SurfaceRect src{r.left, r.top, r.right, r.bottom};
  if ((m_nDrawW != w || m_nDrawH != h) && w > 0 && h > 0) {
    src.left = static_cast<int>(static_cast<int64_t>(r.left) * m_nDrawW / w);
    src.right = static_cast<int>(static_cast<int64_t>(r.right) * m_nDrawW / w);
    src.top = static_cast<int>(static_cast<int64_t>(r.top) * m_nDrawH / h);
    src.bottom = static_cast<int>(static_cast<int64_t>(r.bottom) * m_nDrawH / h);
  }
  Present(src, m_nResClass, m_pOwner->View());
  return 0;
}

CVideoCtx::Placement CVideoCtx::Place(const SurfaceRect& client, SurfaceSize screen, const SurfaceRect& srcRect,
                                      int resClass, int view) {
  const int W = client.Width(), H = client.Height();
  Placement p;
  SurfaceRect& dst = p.dst;
  SurfaceRect& src = p.src;
  dst = {0, 0, W, H};

  if (IsFullScreen(client, screen)) {
    src = srcRect;
    src.right = std::min(src.right, src.left + screen.width);
    src.bottom = std::min(src.bottom, src.top + screen.height);
    if (view == 1 || view == 2) {
      const int half = screen.width == 1024 && screen.height == 768 ? 512 : src.Width() / 2;
      if (screen.width == 1024 && screen.height == 768) src.bottom = src.top + 768;
      if (view == 1) src.right = src.left + half;
      else src = {src.left + half, src.top, src.left + 2 * half, src.bottom};
    }
    return p;
  }

  if (resClass == 1) {
    if ((W <= 640 && H <= 480) || (W > 640 && H < 480)) {
      const int bw = H / 3 * 4;
      dst = {(W - bw) / 2, 0, (W - bw) / 2 + bw, H};
    } else if (W > 640) {
      const int left = W / 2 - 315;
      dst = {left, 0, left + 630, H};
      if (H > 480) {
        dst.top = H / 2 - 240;
        dst.bottom = dst.top + 480;
      }
    }
  } else if (resClass == 2) {
    const int bw = H / 9 * 16;
    dst = {(W - bw) / 2, 0, (W - bw) / 2 + bw, H};
  }

  if (view == 1 || view == 2) {
    const int bw = dst.Height() / 3 * 4;
    const int left = dst.left + (dst.Width() - bw) / 2 - 3;
    dst = {left, dst.top, left + bw + 6, dst.bottom};
    const int half = srcRect.left + srcRect.Width() / 2;
    src = view == 1 ? SurfaceRect{srcRect.left, 0, half, srcRect.bottom}
                    : SurfaceRect{half, 0, srcRect.right, srcRect.bottom};
  } else if (dst.Width() <= 1280 && dst.Height() <= 720) {
    src = {0, 0, dst.Width(), dst.Height()};  // shown as drawn, without stretching
  } else {
    src = srcRect;
  }
  return p;
}

void CVideoCtx::Present(const SurfaceRect& srcRect, int resClass, int view) {
  if (!m_pSurface || !m_pRgbBuf) return;
  Placement p = Place(m_pSurface->ClientRect(), m_pSurface->ScreenSize(), srcRect, resClass, view);
  m_rcLastSrc = srcRect;
  m_bPresented = true;
  m_pSurface->Present({m_pRgbBuf, m_nSurfW, m_nSurfH, m_nStride, m_order}, p.src, p.dst);
}

void CVideoCtx::Repaint() {
  std::unique_lock<std::recursive_mutex> lock(m_cs, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (m_bHaveLast) {
    const _frame_t last = m_lastFrame;
    Deliver(last);
    return;
  }
  if (!m_pSurface) return;
  if (m_bPresented) Present(m_rcLastSrc, m_nResClass, m_pOwner->View());
  else m_pSurface->Clear();
}

void CVideoCtx::ClearPicture() {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  m_bHaveLast = false;
  m_lastFrame = _frame_t{};
}

int CVideoCtx::ResClass() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return m_nResClass;
}

SurfaceSize CVideoCtx::PictureSize() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return {m_nSurfW, m_nSurfH};
}

SurfaceSize CVideoCtx::DrawSize() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return {m_nDrawW, m_nDrawH};
}

bool CVideoCtx::HasLastFrame() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return m_bHaveLast;
}

}  // namespace zm
