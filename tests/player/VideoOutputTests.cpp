#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "CVideoCtx.h"
#include "CameraRecords.h"
#include "JpegFixture.h"
#include "NotifySink.h"
#include "OffscreenSurface.h"
#include "PictureCanvas.h"
#include "PlayerMessages.h"
#include "TestUtil.h"

using namespace zm;

namespace zm {
void PrintTo(const SurfaceRect& r, std::ostream* os) {
  *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
void PrintTo(const SurfaceSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
}  // namespace zm
using zm::test::CameraFrame;
using zm::test::EncodeTestFrame;

namespace {

constexpr uintptr_t kTag = 0xFACADE;

struct Message {
  uint32_t msg;
  uintptr_t wparam, lparam;
  _GpsValEntry gps{};  // copy of an 8031 entry, which the receiver frees
};

class RecordingSink : public NotifySink {
 public:
  void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) override {
    std::lock_guard<std::mutex> lock(m_mx);
    Message m{msg, wparam, lparam};
    if (msg == UM_GPS_SAMPLE) {
      auto* e = reinterpret_cast<_GpsValEntry*>(lparam);
      m.gps = *e;
      delete e;
    }
    m_msgs.push_back(m);
  }
  std::vector<Message> Take() {
    std::lock_guard<std::mutex> lock(m_mx);
    return std::exchange(m_msgs, {});
  }

 private:
  std::mutex m_mx;
  std::vector<Message> m_msgs;
};

struct OverlayCall {
  int viewIndex, width, height, stride;
  const uint8_t* data;
  uint32_t posFrame;
};

// Stands in for the player facade.
class FakeOwner : public VideoOwner {
 public:
  RecordingSink sink;
  const CVideoCtx* firstView = nullptr;
  int view = 0;
  bool snapPending[2] = {false, false};
  int countdown = 0;
  int picW = 0, picH = 0, drawW = 0, drawH = 0;
  std::vector<OverlayCall> overlays;
  std::function<void(PictureCanvas&)> draw;

  NotifySink* Notify() override { return &sink; }
  uintptr_t NotifyTag() const override { return kTag; }
  int View() const override { return view; }
  int ViewIndex(const CVideoCtx* v) const override { return v == firstView ? 0 : 1; }
  bool SnapshotPending(int i) const override { return snapPending[i]; }
  int SnapshotCountdown() const override { return countdown; }
  void SetSnapshotCountdown(int n) override { countdown = n; }
  void SetPictureSize(int w, int h) override { picW = w, picH = h; }
  void SetDrawSize(int w, int h) override { drawW = w, drawH = h; }
  void DrawOverlay(int viewIndex, PictureCanvas& canvas, const _frame_t& frame) override {
    overlays.push_back({viewIndex, canvas.Width(), canvas.Height(), canvas.Stride(), canvas.Data(), frame.posFrame});
    snapPending[viewIndex] = false;  // the snapshot is taken here
    if (draw) draw(canvas);
  }
  PictureRect SourceRect() const override { return {0, 0, picW - 5, picH}; }
};

_frame_t VideoFrame(std::vector<uint8_t>& payload, uint32_t pos = 0) {
  _frame_t f;
  f.pData = payload.data();
  f.fsize = static_cast<uint32_t>(payload.size());
  f.ftype = ft_mjpeg;
  f.posFrame = pos;
  return f;
}

// What the test pictures show where: black around the picture, the dark
// left half (luma 40), the bright right half (200).
enum Shade { kBlack, kDark, kBright };
Shade ShadeOf(uint32_t px) {
  const int g = GreenOf(px);
  return g < 15 ? kBlack : g < 100 ? kDark : kBright;
}
const char* Name(Shade s) { return s == kBlack ? "black" : s == kDark ? "dark" : "bright"; }

struct Fixture {
  FakeOwner owner;
  OffscreenSurface window;
  CVideoCtx video{&owner};
  Fixture(int w = 848, int h = 480) : window(w, h) {
    owner.firstView = &video;
    EXPECT_TRUE(video.Create(&window));
  }
};

int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace

TEST(VideoOutput, PlacesThePictureByClassViewAndWindow) {
  struct Point {
    int x, y;
    Shade shade;
  };
  struct Case {
    const char* name;
    int picW, picH, view, winW, winH, screenW, screenH;
    SurfaceRect dst, src;
    std::vector<Point> points;
  };
  const std::vector<Case> cases = {
      // VGA in a large window: a 630-wide column and a 480 band, centred, drawn unscaled.
      {"vga in 1000x600", 640, 480, 0, 1000, 600, 1920, 1080, {185, 60, 815, 540}, {0, 0, 630, 480},
       {{100, 300, kBlack}, {500, 30, kBlack}, {500, 560, kBlack}, {200, 300, kDark}, {700, 300, kBright}}},
      // VGA in a small window: a 4:3 band of the window's height.
      {"vga in 600x400", 640, 480, 0, 600, 400, 1920, 1080, {34, 0, 566, 400}, {0, 0, 532, 400},
       {{20, 200, kBlack}, {50, 200, kDark}, {550, 200, kBright}, {580, 200, kBlack}}},
      // HD: a 16:9 band of the window's height holding the whole picture
      // (its middle in the band's middle).
      {"hd in 1000x480", 1280, 720, 0, 1000, 480, 1920, 1080, {76, 0, 924, 480}, {0, 0, 848, 480},
       {{60, 240, kBlack}, {100, 240, kDark}, {480, 240, kDark}, {520, 240, kBright}, {900, 240, kBright},
        {940, 240, kBlack}}},
      // HD in a window lower than the picture's shape: the whole picture, smaller.
      {"hd in 640x240", 1280, 720, 0, 640, 240, 1920, 1080, {112, 0, 528, 240}, {0, 0, 416, 240},
       {{100, 120, kBlack}, {120, 120, kDark}, {300, 120, kDark}, {340, 120, kBright}, {520, 120, kBright},
        {540, 120, kBlack}}},
      // One camera of a side-by-side picture: its half stretched into a 4:3 band.
      {"two cameras, left", 1280, 480, 1, 1280, 720, 1920, 1080, {157, 0, 1123, 720}, {0, 0, 637, 480},
       {{150, 360, kBlack}, {160, 600, kDark}, {1120, 600, kDark}, {1130, 360, kBlack}}},
      {"two cameras, right", 1280, 480, 2, 1280, 720, 1920, 1080, {157, 0, 1123, 720}, {637, 0, 1275, 480},
       {{200, 360, kBright}, {1120, 360, kBright}}},
      // Drawn narrower than the picture: the half is taken of what was drawn.
      {"two cameras, left, small window", 1280, 480, 1, 848, 480, 1920, 1080, {101, 0, 747, 480}, {0, 0, 422, 480},
       {{95, 240, kBlack}, {110, 400, kDark}, {744, 400, kDark}, {750, 240, kBlack}}},
      // Full screen: the whole window, the picture drawn at its own size.
      {"hd full screen", 1280, 720, 0, 1916, 1076, 1920, 1080, {0, 0, 1916, 1076}, {0, 0, 1275, 720},
       {{10, 600, kDark}, {1900, 600, kBright}}},
      // Full screen on a 1024x768 screen: one camera is a 512x768 half.
      {"two cameras, full screen 1024x768", 1280, 480, 1, 1020, 764, 1024, 768, {0, 0, 1020, 764},
       {0, 0, 512, 768}, {{10, 600, kDark}, {1010, 600, kDark}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(c.winW, c.winH);
    fx.window.SetScreenSize(c.screenW, c.screenH);
    fx.owner.view = c.view;
    auto jpeg = CameraFrame(EncodeTestFrame(c.picW, c.picH));
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(fx.video.Deliver(VideoFrame(jpeg)), 0);
    EXPECT_EQ(fx.window.PresentCount(), 1);
    EXPECT_EQ(fx.window.LastDest(), c.dst);
    EXPECT_EQ(fx.window.LastSource(), c.src);
    EXPECT_EQ(fx.owner.picW, c.picW);
    EXPECT_EQ(fx.owner.picH, c.picH);
    const auto img = fx.window.Shown();
    ASSERT_EQ(img.width, c.winW);
    ASSERT_EQ(img.height, c.winH);
    for (const Point& p : c.points)
      EXPECT_EQ(Name(ShadeOf(img.At(p.x, p.y))), std::string(Name(p.shade))) << "at " << p.x << "," << p.y;
  }
}

TEST(VideoOutput, ResolutionClassAndDrawSize) {
  struct Case {
    int w, h, cls, drawW, drawH;
  };
  // In an 848x480 window the drawing is the picture cut down to the band it
  // is shown in (a 630-wide column for the 4:3 class).
  for (const Case& c : {Case{640, 480, 1, 630, 480}, Case{720, 576, 1, 630, 480}, Case{1280, 720, 2, 848, 480},
                        Case{1280, 480, 0, 848, 480}, Case{320, 240, 0, 320, 240}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Fixture fx;
    auto jpeg = EncodeTestFrame(c.w, c.h);
    ASSERT_EQ(fx.video.Deliver(VideoFrame(jpeg)), 0);
    EXPECT_EQ(fx.video.ResClass(), c.cls);
    EXPECT_EQ(fx.video.DrawSize(), (SurfaceSize{c.drawW, c.drawH}));
    EXPECT_EQ(fx.owner.drawW, c.drawW);
    EXPECT_EQ(fx.owner.drawH, c.drawH);
  }
}

TEST(VideoOutput, ScalerIsRebuiltOnlyWhenSomethingChanged) {
  zm::test::TraceCapture trace;
  Fixture fx;
  const std::string rebuild = "if (!Init_FFM_Buf())";
  auto hd = EncodeTestFrame(1280, 720);
  auto vga420 = EncodeTestFrame(640, 480, false);
  auto vga422 = EncodeTestFrame(640, 480, true);

  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), rebuild), 1);

  // A resized window counts at the next frame, not before.
  fx.window.SetWindowSize(640, 360);
  EXPECT_EQ(fx.video.DrawSize(), (SurfaceSize{848, 480}));
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), rebuild), 2);
  EXPECT_EQ(fx.video.DrawSize(), (SurfaceSize{640, 360}));
  EXPECT_EQ(fx.window.Shown().width, 640);
  EXPECT_EQ(ShadeOf(fx.window.Shown().At(600, 200)), kBright);

  // So does a moved window, a new picture size and a new chroma layout.
  fx.window.SetClientRect({10, 10, 650, 370});
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), rebuild), 3);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(vga420)), 0);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(vga422)), 0);
  EXPECT_EQ(Count(trace.Lines(), rebuild), 5);
  EXPECT_EQ(ShadeOf(fx.window.Shown().At(150, 200)), kDark);
  EXPECT_EQ(ShadeOf(fx.window.Shown().At(450, 200)), kBright);

  // A pending snapshot sets the countdown; the chain is rebuilt while it runs.
  fx.owner.snapPending[0] = true;
  ASSERT_EQ(fx.video.Deliver(VideoFrame(vga422)), 0);
  EXPECT_EQ(fx.owner.countdown, 1);
  EXPECT_FALSE(fx.owner.snapPending[0]);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(vga422)), 0);
  EXPECT_EQ(fx.owner.countdown, 0);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(vga422)), 0);
  EXPECT_EQ(Count(trace.Lines(), rebuild), 7);
}

TEST(VideoOutput, UndrawableFramesStillReportTheirPosition) {
  Fixture fx;
  auto good = EncodeTestFrame(640, 480);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(good, 1)), 0);
  const auto before = fx.window.Shown();
  fx.owner.sink.Take();
  fx.owner.overlays.clear();

  std::vector<uint8_t> garbage(5000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> cut(good.begin(), good.begin() + 200);  // headers only, no scan
  struct Case {
    const char* name;
    _frame_t frame;
  };
  _frame_t empty = VideoFrame(good, 2);
  empty.fsize = 0;
  _frame_t null = VideoFrame(good, 3);
  null.pData = nullptr;
  for (const Case& c : {Case{"fsize 0", empty}, Case{"no payload", null}, Case{"not a JPEG", VideoFrame(garbage, 4)},
                        Case{"cut JPEG", VideoFrame(cut, 5)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fx.video.Deliver(c.frame), 1);
    const auto msgs = fx.owner.sink.Take();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].msg, UM_POSITION);
    EXPECT_EQ(msgs[0].wparam, kTag);
    EXPECT_EQ(msgs[0].lparam, c.frame.posFrame);
    EXPECT_EQ(fx.window.PresentCount(), 1);
    EXPECT_TRUE(fx.owner.overlays.empty());
  }
  EXPECT_EQ(fx.window.Shown().pixels, before.pixels);
  // The decoder is not left in a bad state.
  EXPECT_EQ(fx.video.Deliver(VideoFrame(good, 6)), 0);
  EXPECT_EQ(fx.window.PresentCount(), 2);
}

TEST(VideoOutput, GpsStatesPostTheirMessages) {
  Fixture fx;
  auto jpeg = EncodeTestFrame(640, 480);
  zm::test::TraceCapture trace;
  for (uint8_t state : {kGpsUndecided, kGpsValid, kGpsNoFix, kGpsClearMap}) {
    SCOPED_TRACE(static_cast<int>(state));
    for (bool drawable : {true, false}) {
      _frame_t f = VideoFrame(jpeg, 40 + state);
      if (!drawable) f.fsize = 0;  // reported even when not drawn
      f.gpsState = state;
      f.gps[0] = 52.5;
      f.gps[1] = 13.25;
      f.gps[2] = 88.0;
      f.gps[3] = 270.0;
      fx.video.Deliver(f);
      const auto msgs = fx.owner.sink.Take();
      ASSERT_EQ(msgs.size(), state == kGpsUndecided ? 1u : 2u);
      EXPECT_EQ(msgs[0].msg, UM_POSITION);
      EXPECT_EQ(msgs[0].lparam, 40u + state);
      if (state == kGpsUndecided) continue;
      EXPECT_EQ(msgs[1].wparam, kTag);
      if (state == kGpsClearMap) {
        EXPECT_EQ(msgs[1].msg, UM_MAP_REFRESH);
        EXPECT_EQ(msgs[1].lparam, 0u);
        continue;
      }
      EXPECT_EQ(msgs[1].msg, UM_GPS_SAMPLE);
      // Packed fields are copied out before comparing.
      const _GpsValEntry& e = msgs[1].gps;
      const int valid = e.valid;
      const double lat = e.latitude, lon = e.longitude, kmh = e.speedKmh, aux = e.aux;
      EXPECT_EQ(valid, state == kGpsValid ? 1 : 0);
      EXPECT_EQ(lat, state == kGpsValid ? 52.5 : 0.0);
      EXPECT_EQ(lon, state == kGpsValid ? 13.25 : 0.0);
      EXPECT_EQ(kmh, state == kGpsValid ? 88.0 : 0.0);
      EXPECT_EQ(aux, state == kGpsValid ? 270.0 : 0.0);
    }
  }
  EXPECT_TRUE(trace.Contains("ProcMJPEGVop2: GPSClear(52.500000,13.250000)"));
}

TEST(VideoOutput, OverlayDrawsOnThePictureThatIsShown) {
  Fixture fx;
  OffscreenSurface secondWindow(640, 480);
  CVideoCtx second(&fx.owner);
  ASSERT_TRUE(second.Create(&secondWindow));
  const uint32_t green = Rgb(0, 255, 0);
  fx.owner.draw = [&](PictureCanvas& c) { c.DrawText(c.Width() - 50, 16, "X2", 24, green, true); };

  auto hd = EncodeTestFrame(1280, 720);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd, 9)), 0);
  ASSERT_EQ(second.Deliver(VideoFrame(hd, 10)), 0);
  ASSERT_EQ(fx.owner.overlays.size(), 2u);
  const OverlayCall& a = fx.owner.overlays[0];
  EXPECT_EQ(a.viewIndex, 0);
  EXPECT_EQ(a.posFrame, 9u);
  EXPECT_EQ(a.width, 848);  // the drawing, not the decoded picture
  EXPECT_EQ(a.height, 480);
  EXPECT_GE(a.stride, 848 * 4);
  EXPECT_NE(a.data, nullptr);
  EXPECT_EQ(fx.owner.overlays[1].viewIndex, 1);
  EXPECT_EQ(fx.owner.overlays[1].width, 640);

  // The label is in the window: an HD picture in an 848x480 window is shown
  // as drawn. 'X' at scale 3 starts with a 3x3 block at its top-left.
  const auto img = fx.window.Shown();
  EXPECT_EQ(img.At(798 + 1, 16 + 1), green);
  EXPECT_EQ(img.At(798 - 1, 16 - 1), Rgb(0, 0, 0));  // the outline
  EXPECT_EQ(ShadeOf(img.At(798 + 6, 16 + 1)), kBright);  // between the strokes: the picture
}

TEST(VideoOutput, AWindowThatTakesBlueFirstGetsTheSamePictureDrawnInItsOrder) {
  // Two outputs, one per window, the same frame and overlay: the window that
  // asks for blue first must show what the red-first one shows, and every
  // pixel it gets must be opaque (a window taking its order as it is may
  // read the fourth byte as alpha).
  const uint32_t green = Rgb(0, 255, 0);
  auto hd = EncodeTestFrame(1280, 720);
  Fixture red;
  Fixture blue;
  blue.window.SetPreferredOrder(PixelOrder::kBgrx);
  for (Fixture* fx : {&red, &blue})
    fx->owner.draw = [&](PictureCanvas& c) { c.DrawText(c.Width() - 50, 16, "X2", 24, green, true); };
  ASSERT_EQ(red.video.Deliver(VideoFrame(hd)), 0);
  ASSERT_EQ(blue.video.Deliver(VideoFrame(hd)), 0);
  const auto a = red.window.Shown(), b = blue.window.Shown();
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  size_t different = 0, transparent = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if ((a.pixels[i] & 0xFFFFFFu) != (b.pixels[i] & 0xFFFFFFu)) ++different;
    if ((b.pixels[i] >> 24) != 0xFF) ++transparent;
  }
  EXPECT_EQ(different, 0u);
  EXPECT_EQ(transparent, 0u);
  EXPECT_EQ(b.At(798 + 1, 16 + 1) & 0xFFFFFFu, green);
  EXPECT_EQ(b.At(798 - 1, 16 - 1) & 0xFFFFFFu, Rgb(0, 0, 0));

  // The window changing its mind counts at the next frame.
  blue.window.SetPreferredOrder(PixelOrder::kRgbx);
  ASSERT_EQ(blue.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(blue.window.Shown().pixels, a.pixels);
}

TEST(VideoOutput, APictureDrawnAtHalfItsSizeOrLessIsDecodedAtHalfSize) {
  zm::test::TraceCapture trace;
  const std::string half = "CVideoCtx: decoding at 1/2 size", whole = "CVideoCtx: decoding at 1/1 size";
  auto hd = EncodeTestFrame(1280, 720);
  Fixture fx(848, 480);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  const auto big = fx.window.Shown();
  // Two thirds of the picture: decoded whole, however many frames.
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), half), 0);

  // Half: the first frame in the new window is decoded whole and tells the
  // size it is drawn at; the next ones are decoded at half size. The
  // picture keeps its own size for the owner and the same look.
  fx.window.SetWindowSize(640, 360);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), half), 1);
  EXPECT_EQ(fx.video.DrawSize(), (SurfaceSize{640, 360}));
  EXPECT_EQ(fx.owner.picW, 1280);
  EXPECT_EQ(fx.owner.picH, 720);
  EXPECT_EQ(fx.video.ResClass(), 2);
  const auto small = fx.window.Shown();
  ASSERT_EQ(small.width, 640);
  for (int x : {40, 200, 300, 340, 440, 600})
    for (int y : {30, 180, 330}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      // The same place of the picture in the 848x480 window.
      EXPECT_EQ(Name(ShadeOf(small.At(x, y))), Name(ShadeOf(big.At(x * 848 / 640, y * 480 / 360))));
    }
  // A repaint decodes the stored frame the same way.
  fx.video.Repaint();
  EXPECT_EQ(fx.window.Shown().pixels, small.pixels);

  // Back in the larger window: whole again from its first frame.
  fx.window.SetWindowSize(848, 480);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(hd)), 0);
  EXPECT_EQ(Count(trace.Lines(), whole), 1);
  EXPECT_EQ(fx.video.DrawSize(), (SurfaceSize{848, 480}));
  EXPECT_EQ(fx.window.Shown().pixels, big.pixels);
}

TEST(VideoOutput, RepaintDrawsTheLastFrameAgain) {
  Fixture fx;
  fx.video.Repaint();  // nothing delivered yet: black
  EXPECT_EQ(fx.window.PresentCount(), 1);
  EXPECT_TRUE(fx.owner.sink.Take().empty());

  // The payload sits in a staging buffer the play list reuses at once.
  auto jpeg = CameraFrame(EncodeTestFrame(640, 480));
  std::vector<uint8_t> staging = jpeg;
  ASSERT_EQ(fx.video.Deliver(VideoFrame(staging, 77)), 0);
  const auto shown = fx.window.Shown();
  std::fill(staging.begin(), staging.end(), 0xAB);
  fx.owner.sink.Take();

  fx.video.Repaint();
  EXPECT_EQ(fx.window.PresentCount(), 3);
  EXPECT_EQ(fx.window.Shown().pixels, shown.pixels);
  const auto msgs = fx.owner.sink.Take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg, UM_POSITION);
  EXPECT_EQ(msgs[0].lparam, 77u);

  // Without a last frame the picture is shown as it is, with no messages.
  fx.video.ClearPicture();
  EXPECT_FALSE(fx.video.HasLastFrame());
  fx.video.Repaint();
  EXPECT_EQ(fx.window.PresentCount(), 4);
  EXPECT_EQ(fx.window.Shown().pixels, shown.pixels);
  EXPECT_TRUE(fx.owner.sink.Take().empty());
}

TEST(VideoOutput, RepaintBacksOffWhileAFrameIsDelivered) {
  Fixture fx;
  auto jpeg = EncodeTestFrame(640, 480);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(jpeg)), 0);

  std::mutex mx;
  std::condition_variable cv;
  bool inside = false, release = false;
  fx.owner.draw = [&](PictureCanvas&) {
    std::unique_lock<std::mutex> lock(mx);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread play([&] { fx.video.Deliver(VideoFrame(jpeg)); });
  {
    std::unique_lock<std::mutex> lock(mx);
    cv.wait(lock, [&] { return inside; });
  }
  fx.video.Repaint();  // must return at once without drawing
  EXPECT_EQ(fx.owner.overlays.size(), 2u);
  {
    std::lock_guard<std::mutex> lock(mx);
    release = true;
  }
  cv.notify_all();
  play.join();
  fx.owner.draw = nullptr;
  EXPECT_EQ(fx.window.PresentCount(), 2);
  fx.video.Repaint();
  EXPECT_EQ(fx.window.PresentCount(), 3);
}

TEST(VideoOutput, CreateNeedsAWindow) {
  FakeOwner owner;
  CVideoCtx video(&owner);
  EXPECT_FALSE(video.Create(nullptr));
  auto jpeg = EncodeTestFrame(640, 480);
  EXPECT_EQ(video.Deliver(VideoFrame(jpeg, 5)), 1);  // nowhere to draw
  EXPECT_EQ(owner.sink.Take().size(), 1u);
}

TEST(OffscreenSurface, SavedPngReadsBackAsShown) {
  zm::test::TempDir dir;
  Fixture fx;
  auto jpeg = EncodeTestFrame(1280, 480);
  ASSERT_EQ(fx.video.Deliver(VideoFrame(jpeg)), 0);
  const std::string png = dir / "shown.png";
  std::string why;
  ASSERT_TRUE(fx.window.SavePng(png, &why)) << why;
  EXPECT_EQ(zm::test::ShellLine("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                "-of csv=p=0 '" + png + "'"),
            "png,848,480");

  const std::string raw = dir / "shown.rgb";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 -y '" + raw + "'").c_str()),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto img = fx.window.Shown();
  ASSERT_EQ(bytes.size(), img.pixels.size() * 3);
  size_t mismatches = 0;
  for (size_t i = 0; i < img.pixels.size(); ++i)
    if (bytes[i * 3] != RedOf(img.pixels[i]) || bytes[i * 3 + 1] != GreenOf(img.pixels[i]) ||
        bytes[i * 3 + 2] != BlueOf(img.pixels[i]))
      ++mismatches;
  EXPECT_EQ(mismatches, 0u);

  // A folder that does not exist: an error, and no file left behind.
  EXPECT_FALSE(fx.window.SavePng(dir / "missing/shown.png", &why));
  EXPECT_NE(why.find("missing"), std::string::npos);
}

TEST(OffscreenSurface, PresentClipsAndStretches) {
  OffscreenSurface window(8, 4);
  // A 4x2 picture whose pixels hold their own coordinates.
  uint32_t pic[2][4];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) pic[y][x] = Rgb(static_cast<uint8_t>(10 + x), static_cast<uint8_t>(10 + y), 1);
  const SurfacePicture p{reinterpret_cast<const uint8_t*>(pic), 4, 2, 16};

  // Twice the size, half of it off the left edge.
  ASSERT_TRUE(window.Present(p, {0, 0, 4, 2}, {-4, 0, 4, 4}));
  auto img = window.Shown();
  EXPECT_EQ(img.At(0, 0), Rgb(12, 10, 1));
  EXPECT_EQ(img.At(3, 3), Rgb(13, 11, 1));
  EXPECT_EQ(img.At(4, 0), 0u);  // right of the destination: black

  // A source reaching past the picture shows black there and reads nothing.
  ASSERT_TRUE(window.Present(p, {2, 0, 6, 2}, {0, 0, 4, 2}));
  img = window.Shown();
  EXPECT_EQ(img.At(1, 1), Rgb(13, 11, 1));
  EXPECT_EQ(img.At(2, 0), 0u);
  EXPECT_EQ(img.At(0, 3), 0u);
  EXPECT_EQ(window.PresentCount(), 2);
}

TEST(PictureCanvas, OutlinedTextAndClipping) {
  std::vector<uint32_t> px(40 * 20, Rgb(99, 99, 99));
  PictureCanvas c(reinterpret_cast<uint8_t*>(px.data()), 40, 20, 40 * 4);
  const uint32_t green = Rgb(0, 255, 0), grey = Rgb(99, 99, 99), black = Rgb(0, 0, 0);
  EXPECT_EQ(c.DrawText(1, 1, "X", 8, green, true), 6);
  // 'X' has strokes at columns 0 and 4 of its first rows.
  EXPECT_EQ(c.Pixel(1, 1), green);
  EXPECT_EQ(c.Pixel(5, 1), green);
  EXPECT_EQ(c.Pixel(0, 0), black);
  EXPECT_EQ(c.Pixel(2, 1), black);
  EXPECT_EQ(c.Pixel(3, 1), grey);  // between the strokes: untouched
  EXPECT_EQ(c.Pixel(30, 10), grey);

  // Height 16 draws at twice the size; small letters as capitals.
  std::vector<uint32_t> a(40 * 20, 0), b(40 * 20, 0);
  PictureCanvas ca(reinterpret_cast<uint8_t*>(a.data()), 40, 20, 160);
  PictureCanvas cb(reinterpret_cast<uint8_t*>(b.data()), 40, 20, 160);
  EXPECT_EQ(ca.DrawText(2, 2, "x/2", 16, green), 36);
  cb.DrawText(2, 2, "X/2", 16, green);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ca.Pixel(3, 3), green);  // the first stroke is 2x2
  EXPECT_EQ(ca.Pixel(4, 3), 0u);

  // Text running off every edge is clipped (the sanitizers watch the writes).
  c.DrawText(-7, -5, "WXYZ 1/5", 24, green, true);
  c.DrawText(35, 15, "WXYZ", 24, green, true);
  EXPECT_EQ(c.Pixel(36, 16), green);
  EXPECT_EQ(c.Pixel(38, 16), black);
}
