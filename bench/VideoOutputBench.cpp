// Reads every video frame of an AVI recording and shows it through the
// video output (decode, scale into the 32-bit picture, present) in an
// offscreen window, and prints the best wall time of several passes in
// milliseconds.
//   video_output_bench AVI [PASSES] [WIDTHxHEIGHT]   (window default 848x480)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AVIDec.h"
#include "CVideoCtx.h"
#include "DiskFileIO.h"
#include "OffscreenSurface.h"

using namespace zm;

namespace {

// The parts of a player facade the output needs, without messages or text.
class BenchOwner : public VideoOwner {
 public:
  NotifySink* Notify() override { return nullptr; }
  uintptr_t NotifyTag() const override { return 0; }
  int View() const override { return 0; }
  int ViewIndex(const CVideoCtx*) const override { return 0; }
  bool SnapshotPending(int) const override { return false; }
  int SnapshotCountdown() const override { return 0; }
  void SetSnapshotCountdown(int) override {}
  void SetPictureSize(int w, int h) override { m_w = w, m_h = h; }
  void SetDrawSize(int, int) override {}
  void DrawOverlay(int, PictureCanvas&, const _frame_t&) override {}
  PictureRect SourceRect() const override { return {0, 0, m_w - 5, m_h}; }

 private:
  int m_w = 0, m_h = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: video_output_bench AVI [PASSES] [WIDTHxHEIGHT]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  int winW = 848, winH = 480;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &winW, &winH) != 2) {
    std::fprintf(stderr, "bad window size: %s\n", argv[3]);
    return 2;
  }

  BenchOwner owner;
  OffscreenSurface window(winW, winH);
  CVideoCtx video(&owner);
  if (!video.Create(&window)) {
    std::fprintf(stderr, "cannot create the video output\n");
    return 1;
  }
  double best = 1e300;
  int frames = 0, failed = 0;
  for (int p = 0; p < passes; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    DiskFileIO io;
    AVIDec dec(&io);
    if (dec.Open(path.c_str(), true) != 0) {
      std::fprintf(stderr, "%s: cannot open\n", path.c_str());
      return 1;
    }
    VideoFrameBuffer* buf = nullptr;
    _frame_t f;
    f.ftype = ft_mjpeg;
    frames = failed = 0;
    for (int rc; (rc = dec.ReadNextVideoFrame(&buf)) != -1;) {
      if (rc != 0) continue;
      f.pData = buf->data;
      f.fsize = buf->dataSize;
      f.posFrame = static_cast<uint32_t>(frames);
      if (video.Deliver(f) != 0) ++failed;
      ++frames;
    }
    dec.ReleaseVideoFrame(buf);
    dec.Close();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  const SurfaceSize draw = video.DrawSize();
  std::fprintf(stderr, "%s: %d frames (%d not drawn), drawn at %dx%d, %d presents\n", path.c_str(), frames, failed,
               draw.width, draw.height, window.PresentCount());
  std::printf("%.3f\n", best);
  video.Stop(CMyThread::kInfinite);
  return failed ? 1 : 0;
}
