// Reads every video frame of an MJPEG AVI file and either decodes it
// (decode) or re-encodes its right half at quantiser 1 (reencode, a
// 1280-wide two-camera frame to 640 wide), and prints the best wall time
// of several passes in milliseconds. Reading is part of the time, as
// demuxing is part of the reference command's.
//   ffcodec_bench decode|reencode FILE.avi [PASSES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FFCodec.h"
#include "FFDecoder.h"
#include "ZMAVICodec.h"

using namespace zm;

namespace {

struct Pass {
  int frames = 0;
  uint64_t outBytes = 0;
  bool ok = true;
};

// Calls `work(data, size)` on every video frame of the file; false when the
// file cannot be read or `work` fails.
template <typename Work>
bool ForEachFrame(const std::string& path, Work work) {
  ZMAVICodec rec;
  if (rec.Open(path.c_str(), true) != 0) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    return false;
  }
  VideoFrameBuffer* frame = nullptr;
  bool ok = true;
  for (int rc, errors = 0; ok && (rc = rec.ReadNextVideoFrame(&frame)) != -1;) {
    if (rc != 0) {
      if (++errors > 100) break;
      continue;
    }
    ok = work(frame->data, frame->dataSize);
  }
  if (frame) frame->Release();
  rec.Close();
  return ok;
}

Pass Decode(const std::string& path) {
  Pass pass;
  FFDecoder dec;
  AVCodecContext* ctx = dec.Init(AV_CODEC_ID_MJPEG);
  if (!ctx || dec.Open() != 0) return {0, 0, false};
  pass.ok = ForEachFrame(path, [&](const uint8_t* data, uint32_t size) {
    AVPacket* pkt = dec.Packet();
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = static_cast<int>(size);
    if (!dec.DecodeVideo(pkt)) return false;
    ++pass.frames;
    return true;
  });
  return pass;
}

Pass Reencode(const std::string& path) {
  Pass pass;
  FFCodec codec;
  if (codec.OpenForChannel(640, 480) != 0) return {0, 0, false};
  std::vector<uint8_t> out(640 * 480 * 3);
  pass.ok = ForEachFrame(path, [&](const uint8_t* data, uint32_t size) {
    const int n = codec.ReencodeChannel(data, size, 2, pass.frames, out.data(), static_cast<int>(out.size()));
    if (n < 0) {
      std::fprintf(stderr, "frame %d: %s\n", pass.frames, FFCodec::ResultText(n));
      return false;
    }
    ++pass.frames;
    pass.outBytes += n;
    return true;
  });
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "decode") != 0 && std::strcmp(argv[1], "reencode") != 0)) {
    std::fprintf(stderr, "usage: ffcodec_bench decode|reencode FILE.avi [PASSES]\n");
    return 2;
  }
  const bool decode = std::strcmp(argv[1], "decode") == 0;
  const std::string path = argv[2];
  const int passes = argc > 3 ? std::atoi(argv[3]) : 5;
  double best = 1e300;
  Pass last;
  for (int p = 0; p < passes; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    last = decode ? Decode(path) : Reencode(path);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!last.ok || last.frames == 0) {
      std::fprintf(stderr, "%s: %s failed after %d frames\n", path.c_str(), argv[1], last.frames);
      return 1;
    }
    if (ms < best) best = ms;
  }
  std::fprintf(stderr, "%s %s: %d frames, best %.1f ms (%.2f ms a frame)", path.c_str(), argv[1], last.frames, best,
               best / last.frames);
  if (!decode) std::fprintf(stderr, ", %.1f KB a frame out", last.outBytes / 1024.0 / last.frames);
  std::fprintf(stderr, "\n");
  std::printf("%.3f\n", best);
  return 0;
}
