// Video output of one view: turns each video frame record into a picture
// in the view window. It reports the frame's position and GPS fix to the
// owner's window, decodes the JPEG, scales it into its 32-bit picture, lets
// the owner draw its on-screen text, and shows the picture in the window
// with the placement rules of its resolution class and the view selection.
#pragma once

#include <cstdint>
#include <vector>

#include "CCritSecs.h"
#include "CMyThread.h"
#include "FrameRecord.h"
#include "VideoOwner.h"
#include "VideoSurface.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zm {

class CVideoCtx : public CMyThread, public CCritSecs {
 public:
  // Size of the picture at construction; it grows (never shrinks) to hold
  // larger drawings.
  static constexpr int kSurfW = 1280;
  static constexpr int kSurfH = 720;

  // `owner` is not owned and must outlive the output.
  explicit CVideoCtx(VideoOwner* owner);
  ~CVideoCtx() override;

  // No thread does work here.
  int Run() override { return 0; }

  // Binds the view window (not owned; must outlive the output), creates the
  // decoder and the picture when missing and forgets the size the scaler
  // was built for. False, with a trace, when `surface` is null or the
  // decoder or the picture cannot be created.
  bool Create(VideoSurface* surface);

  // Shows one video frame (play thread). 0 when it was drawn; 1 when it
  // could not be (no payload, a bad JPEG, no scaler): the position message
  // is posted all the same and nothing is presented. The payload is copied,
  // so it only has to stay valid during the call. A GPS message 8031
  // carries a `_GpsValEntry` made with new; the receiver deletes it.
  int Deliver(const _frame_t& frame);

  // Draws the last frame again (window repaints, UI thread). Does nothing
  // while a frame is being delivered. Without a frame, shows the picture as
  // it is, or black when nothing was ever drawn.
  void Repaint();

  // Forgets the last frame (when a recording is opened or closed).
  void ClearPicture();

  // What the output holds, for the owner and tests.
  int ResClass() const;
  SurfaceSize PictureSize() const;  // the picture's allocated size
  SurfaceSize DrawSize() const;     // the part the scaler draws into
  bool HasLastFrame() const;

  struct Placement {
    SurfaceRect src;  // in the picture
    SurfaceRect dst;  // in the window's client area
  };
  // Where a picture goes in a window of `client` size on a `screen`:
  // `srcRect` is the part of the picture to show, `resClass` 0 other,
  // 1 VGA/NTSC/PAL, 2 HD; `view` 0 whole, 1 left half, 2 right half.
  static Placement Place(const SurfaceRect& client, SurfaceSize screen, const SurfaceRect& srcRect, int resClass,
                         int view);
  static bool IsFullScreen(const SurfaceRect& client, SurfaceSize screen);

 private:
  bool ProcMJPEGVop2(const _frame_t& frame, int* w, int* h);
  void ReportGps(const _frame_t& frame);
  void Post(uint32_t msg, uintptr_t value);
  bool OpenDecoder(int lowres);
  bool ReopenDecoder(int lowres);
  AVFrame* Decode(uint32_t size);
  bool StorePayload(const _frame_t& frame);
  bool InitScaler(const AVFrame* pic, int picW, int picH, const SurfaceRect& client, SurfaceSize screen, bool full);
  bool EnsurePicture(int w, int h);
  bool EnsureSmall(int w, int h, bool fullRange);
  void ClearSurface();
  void Present(const SurfaceRect& srcRect, int resClass, int view);

  VideoOwner* m_pOwner;
  VideoSurface* m_pSurface = nullptr;

  // Decoder, its input (the last payload, padded) and its output.
  AVCodecContext* m_pDecoder = nullptr;
  AVPacket* m_pPacket = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVBufferRef* m_pInput = nullptr;

  // Scaler and the picture it draws into; shrinking, the YUV scaler and
  // its output at the drawn size come first.
  SwsContext* m_pScaler = nullptr;
  SwsContext* m_pShrink = nullptr;
  AVFrame* m_pSmall = nullptr;
  uint8_t* m_pRgbBuf = nullptr;
  int m_nSurfW = 0, m_nSurfH = 0, m_nStride = 0;
  int m_nDrawW = 0, m_nDrawH = 0;
  PixelOrder m_order = PixelOrder::kRgbx;  // of the picture, the window's preferred one

  _frame_t m_lastFrame;
  bool m_bHaveLast = false;
  int m_nResClass = 0;
  SurfaceRect m_rcLast;
  int m_nLastW = 0, m_nLastH = 0, m_nLastFormat = -1;  // the picture's own size
  int m_nLastDecW = 0, m_nLastDecH = 0;              // the size it was decoded at
  int m_nLowres = 0;  // the decoder's: 1 decodes at half size
  // What the last present showed, for repaints without a frame.
  SurfaceRect m_rcLastSrc;
  bool m_bPresented = false;
};

}  // namespace zm
