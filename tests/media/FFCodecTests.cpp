/*
 * Builds synthetic pictures, turns them into JPEGs with the project's encoder or the ffmpeg tool,
 * and runs these through the decoder and the per-camera re-encoder. Results are judged by
 * comparing planes sample by sample with the source picture, by walking the JPEG segments for
 * quantiser steps, and by return codes. The re-encoded frames are read back by the external
 * ffmpeg, so a mistake shared by our encoder and decoder cannot cancel out. The tests therefore
 * need `ffmpeg` and `ffprobe` on the path. Codecs are opened before use, and several tests also
 * check what happens when that order is broken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "FFCodec.h"
#include "FFDecoder.h"
#include "FFEncoder.h"
#include "MjpegEncoder.h"
#include "TestUtil.h"

using namespace zm;
using zm::test::ShellLine;
using zm::test::TempDir;
using zm::test::TraceCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector rather than an error; DecodeWithFfmpeg
// catches that with its size check.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A failed ASSERT leaves only this function, which must return void for that; the calling test
// carries on with the failure recorded.
void RunTool(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Uses EXPECT because ASSERT needs a void function. After a failure the caller still gets whatever
// bytes are in `jpeg`, possibly none.
Bytes EncodeJpeg(const YuvImage& img, int q = 2) {
  MjpegEncoder enc;
  std::string err;
  Bytes jpeg;
  EXPECT_TRUE(enc.Open(img.width, img.height, img.chroma422, q, &err)) << err;
  EXPECT_TRUE(enc.Encode(img, &jpeg, &err)) << err;
  return jpeg;
}

// A side-by-side two-camera picture whose halves differ: the left camera
// has a horizontal luma ramp and bluish chroma, the right one a vertical
// ramp and reddish chroma. Smooth, so JPEG keeps it within a few levels.
// `lo`..`hi` bounds the sample values (16..235 for a limited-range frame).
YuvImage TwoCameraPicture(int w, int h, bool chroma422, int lo = 0, int hi = 255) {
  YuvImage img(w, h, chroma422);
  const int half = w / 2;
  // Maps 0..255 linearly onto lo..hi with integer division: for 16..235 the value 180 becomes 16 +
  // 180 * 219 / 255 = 170.
  auto scale = [&](int v) { return static_cast<uint8_t>(lo + v * (hi - lo) / 255); };
  // At 1280x480 the left half climbs from 30 to 179 across its 640 columns, and the right half
  // falls from 220 to 71 down its 480 rows.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.y[y * w + x] = scale(x < half ? 30 + 150 * x / half : 220 - 150 * y / h);
  const int cw = img.ChromaWidth(), ch = img.ChromaHeight();
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // The chroma split has to fall on the same picture column as the luma split, or the cameras
      // would bleed into each other.
      const bool left = x < cw / 2;
      img.u[y * cw + x] = scale(left ? 170 - 60 * y / ch : 90);
      img.v[y * cw + x] = scale(left ? 90 : 110 + 80 * (x - cw / 2) / (cw / 2));
    }
  return img;
}

// Noise makes neighbouring samples differ, so a view that is off by one row or column fails a byte
// comparison. The fixed seed keeps runs repeatable.
YuvImage NoisePicture(int w, int h, bool chroma422) {
  YuvImage img(w, h, chroma422);
  std::mt19937 rng(7);
  for (auto* plane : {&img.y, &img.u, &img.v})
    for (auto& s : *plane) s = static_cast<uint8_t>(rng());
  return img;
}

// The sample planes stay empty when decoding fails, even if width and height were already read, so
// callers check the size of `y` too.
struct Planes {
  int width = 0, height = 0;
  Bytes y, u, v;  // 4:2:2: chroma planes width/2 x height
};

// Decodes a JPEG file with the ffmpeg tool (not with our code) to 4:2:2.
Planes DecodeWithFfmpeg(const TempDir& dir, const Bytes& jpeg) {
  const std::string in = dir / "check.jpg", out = dir / "check.yuv";
  WriteAll(in, jpeg.data(), jpeg.size());
  Planes p;
  const std::string size = ShellLine("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x " + in);
  // ffprobe prints the size as, for example, "640x480"; other output leaves the planes empty.
  if (std::sscanf(size.c_str(), "%dx%d", &p.width, &p.height) != 2) return p;
  // The pixel format is forced, so the file layout depends on the picture size alone, whatever
  // chroma format the JPEG has.
  if (std::system(("ffmpeg -nostdin -v error -y -i " + in + " -f rawvideo -pix_fmt yuvj422p " + out).c_str()) != 0)
    return p;
  const Bytes raw = ReadAll(out);
  // For 640x480 this is 307200 luma and twice 153600 chroma samples, 614400 bytes in all. A
  // different file size is treated as a failed decode.
  const size_t ys = static_cast<size_t>(p.width) * p.height, cs = ys / 2;
  if (raw.size() != ys + 2 * cs) return p;
  p.y.assign(raw.begin(), raw.begin() + ys);
  p.u.assign(raw.begin() + ys, raw.begin() + ys + cs);
  p.v.assign(raw.begin() + ys + cs, raw.end());
  return p;
}

// The mean shows a general shift in level or position, the maximum a single stray sample.
struct Diff {
  double mean = 0;
  int max = 0;
};

// Compares a width x height plane with `expected(x, y)`.
template <typename F>
Diff Compare(const Bytes& plane, int width, int height, F expected) {
  // `plane` must hold at least width * height samples without row padding; PlaneOf delivers camera
  // frames in that form.
  Diff d;
  double sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int e = std::abs(int(plane[y * width + x]) - expected(x, y));
      sum += e;
      d.max = std::max(d.max, e);
    }
  d.mean = sum / (double(width) * height);
  return d;
}

// The largest AC step of every quantisation table in a JPEG.
int LargestQuantStep(const Bytes& jpeg) {
  int largest = 0;
  // Starts behind the two-byte start-of-image marker and hops from segment to segment; four bytes
  // must remain to read a marker and its length.
  for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
    const int marker = jpeg[i + 1];
    // The big-endian length counts its own two bytes but not the marker, so the next segment
    // begins at i + 2 + len.
    const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // Compressed data follows the start-of-scan header and has no segment lengths, so the walk
    // cannot go on past it.
    if (marker == 0xDA) break;
    // One segment may hold several tables of 65 bytes: an id byte, then 64 one-byte steps. Index 1
    // is the DC step, so the AC steps start at 2. A length of 67 holds one table, 132 holds two.
    if (marker == 0xDB)
      for (size_t t = i + 4; t + 65 <= i + 2 + len; t += 65)
        for (size_t k = 2; k < 65; ++k) largest = std::max<int>(largest, jpeg[t + k]);
    i += 2 + len;
  }
  return largest;
}

// The frame without its DHT segments, as cameras write them.
Bytes StripHuffmanTables(const Bytes& jpeg, int* removed) {
  // Keeps the start-of-image marker, so the input must have at least two bytes.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  *removed = 0;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xC4)
      ++*removed;
    else
      out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + len);
    i += 2 + len;
  }
  // From the scan header on, everything is copied untouched, since bytes in the compressed data
  // are not segments.
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

// The packet only borrows the bytes, and the cast is needed because its data pointer is not const.
// The JPEG has to live just for the call: one test passes a temporary and uses the frame
// afterwards.
AVFrame* Decode(FFDecoder& dec, const Bytes& jpeg) {
  AVPacket* pkt = dec.Packet();
  pkt->data = const_cast<uint8_t*>(jpeg.data());
  pkt->size = static_cast<int>(jpeg.size());
  return dec.DecodeVideo(pkt);
}

// Init must come before Open. No picture size is supplied, so the dimensions the tests check have
// to come from the JPEG itself.
bool OpenDecoder(FFDecoder& dec) {
  AVCodecContext* ctx = dec.Init(AV_CODEC_ID_MJPEG);
  if (!ctx) return false;
  ctx->coded_width = ctx->coded_height = 0;
  return dec.Open() == 0;
}

// Copies row by row because `linesize` may be larger than the visible width. `width` and `height`
// are those of plane `p`, so chroma callers pass the reduced size.
Bytes PlaneOf(const AVFrame* f, int p, int width, int height) {
  Bytes out;
  for (int y = 0; y < height; ++y) out.insert(out.end(), f->data[p] + y * f->linesize[p], f->data[p] + y * f->linesize[p] + width);
  return out;
}

}  // namespace

TEST(FFDecoder, DecodesCameraFrames) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1280, 480}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const YuvImage src = TwoCameraPicture(w, h, true);
    const Bytes jpeg = EncodeJpeg(src);
    FFDecoder dec;
    ASSERT_TRUE(OpenDecoder(dec));
    // Twice: the second frame goes through the reused input buffer.
    for (int pass = 0; pass < 2; ++pass) {
      AVFrame* pic = Decode(dec, jpeg);
      ASSERT_NE(pic, nullptr);
      EXPECT_EQ(pic->width, w);
      EXPECT_EQ(pic->height, h);
      EXPECT_EQ(pic->format, AV_PIX_FMT_YUVJ422P);
      const Diff dy = Compare(PlaneOf(pic, 0, w, h), w, h, [&](int x, int y) { return src.y[y * w + x]; });
      // `y * w / 2` is evaluated left to right and equals y * (w / 2) because both widths are
      // even.
      const Diff du = Compare(PlaneOf(pic, 1, w / 2, h), w / 2, h, [&](int x, int y) { return src.u[y * w / 2 + x]; });
      EXPECT_LT(dy.mean, 1.0);
      EXPECT_LT(du.mean, 1.0);
    }
  }
}

// Cameras leave the Huffman tables out and rely on the standard ones.
TEST(FFDecoder, FramesWithoutHuffmanTablesDecodeAlike) {
  TempDir dir;
  const std::string path = dir / "std.jpg";
  // `-huffman default` makes ffmpeg write the standard tables instead of ones fitted to the
  // picture; without it the stripped frame could not be decoded.
  RunTool("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1280x720 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg "
      "-huffman default -q:v 3 " + path);
  const Bytes full = ReadAll(path);
  int removed = 0;
  const Bytes bare = StripHuffmanTables(full, &removed);
  // Guards the test itself: with nothing removed, both decoders would get the same frame and the
  // comparison would prove nothing.
  ASSERT_GT(removed, 0);
  ASSERT_LT(bare.size(), full.size());

  // Two decoders, so that tables read from the full frame cannot help with the bare one.
  FFDecoder a, b;
  ASSERT_TRUE(OpenDecoder(a));
  ASSERT_TRUE(OpenDecoder(b));
  AVFrame* pa = Decode(a, full);
  AVFrame* pb = Decode(b, bare);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  ASSERT_EQ(pb->width, 1280);
  ASSERT_EQ(pb->height, 720);
  ASSERT_EQ(pb->format, pa->format);
  // Exact equality is right here: both frames carry the same compressed data, so no rounding may
  // differ.
  EXPECT_EQ(PlaneOf(pa, 0, 1280, 720), PlaneOf(pb, 0, 1280, 720));
  EXPECT_EQ(PlaneOf(pa, 1, 640, 720), PlaneOf(pb, 1, 640, 720));
  EXPECT_EQ(PlaneOf(pa, 2, 640, 720), PlaneOf(pb, 2, 640, 720));
}

TEST(FFDecoder, CropViewsPointAtTheRightSamples) {
  struct Case {
    bool chroma422;
    AVPixelFormat format;
    // 4:2:0 halves the chroma rows, hence a shift of 1; 4:2:2 keeps them all.
    int chromaRowShift;
  };
  for (const Case c : {Case{true, AV_PIX_FMT_YUVJ422P, 0}, Case{false, AV_PIX_FMT_YUVJ420P, 1}}) {
    SCOPED_TRACE(c.chroma422 ? "4:2:2" : "4:2:0");
    FFDecoder dec;
    EXPECT_EQ(dec.Open(), -1);  // not initialised
    ASSERT_TRUE(OpenDecoder(dec));
    AVFrame* pic = Decode(dec, EncodeJpeg(NoisePicture(1280, 480, c.chroma422)));
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->format, c.format);
    // The start of each camera, an odd spot inside the picture, and the last 2x2 samples. All
    // offsets are even, so they fall on whole chroma samples.
    for (auto [top, left] : {std::pair{0, 0}, std::pair{0, 640}, std::pair{6, 10}, std::pair{478, 1278}}) {
      SCOPED_TRACE("top " + std::to_string(top) + " left " + std::to_string(left));
      AVFrame* view = dec.Crop(pic, top, left);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->width, 1280 - left);
      EXPECT_EQ(view->height, 480 - top);
      EXPECT_EQ(view->format, c.format);
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(view->linesize[p], pic->linesize[p]);
        // With top 6 and left 10 in 4:2:0, chroma starts at row 3, column 5 and leaves 237 rows of
        // 635 samples.
        const int rows = p ? top >> c.chromaRowShift : top, cols = p ? left / 2 : left;
        const int h = p ? (480 >> c.chromaRowShift) - rows : 480 - top, w = p ? 640 - cols : 1280 - left;
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(0, std::memcmp(view->data[p] + y * view->linesize[p],
                                   pic->data[p] + (rows + y) * pic->linesize[p] + cols, w))
              << "plane " << p << " row " << y;
      }
    }
    // An offset equal to the height or width is already outside, while 478 and 1278 above are
    // still accepted.
    for (auto [top, left] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{480, 0}, std::pair{0, 1280}})
      EXPECT_EQ(dec.Crop(pic, top, left), nullptr) << top << "," << left;
    EXPECT_EQ(dec.Crop(nullptr, 0, 0), nullptr);
  }
}

// One camera of a side-by-side frame comes out as a 640x480 JPEG at
// quantiser 1 that an independent decoder reads as that camera's picture.
TEST(FFCodec, ReencodesOneCameraOfATwoCameraFrame) {
  TempDir dir;
  struct Case {
    const char* name;
    bool chroma422;
    bool limited;  // 16..235 samples, written by ffmpeg as a limited-range JPEG
  };
  for (const Case c : {Case{"4:2:2", true, false}, Case{"4:2:0", false, false}, Case{"4:2:2 limited", true, true}}) {
    const YuvImage src = c.limited ? TwoCameraPicture(1280, 480, true, 16, 235) : TwoCameraPicture(1280, 480, c.chroma422);
    Bytes jpeg;
    if (c.limited) {
      // Y, U and V planes one after another, the layout the rawvideo input expects for yuv422p.
      Bytes raw = src.y;
      raw.insert(raw.end(), src.u.begin(), src.u.end());
      raw.insert(raw.end(), src.v.begin(), src.v.end());
      WriteAll(dir / "lim.yuv", raw.data(), raw.size());
      // `-strict -1` is needed because ffmpeg's MJPEG encoder otherwise refuses limited-range
      // input.
      RunTool("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv422p -s 1280x480 -i " + (dir / "lim.yuv") +
          " -frames:v 1 -c:v mjpeg -strict -1 -q:v 2 " + (dir / "lim.jpg"));
      jpeg = ReadAll(dir / "lim.jpg");
    } else {
      jpeg = EncodeJpeg(src);
    }
    // Limited-range samples come back stretched to full range.
    auto luma = [&](int v) { return c.limited ? (v - 16) * 255 / 219 : v; };
    // Luma is stretched from 16, so 235 becomes 255; chroma is stretched around its centre 128, so
    // 112 becomes 110.
    auto chroma = [&](int v) { return c.limited ? (v - 128) * 255 / 224 + 128 : v; };
    const int chromaRowShift = c.chroma422 ? 0 : 1;

    FFCodec codec;
    ASSERT_EQ(codec.OpenForChannel(640, 480), 0);
    Bytes out(640 * 480 * 3);
    for (int channel : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " channel " + std::to_string(channel));
      // The channel number doubles as the timestamp, which therefore rises from 1 to 2 on the
      // shared codec.
      const int n = codec.ReencodeChannel(jpeg.data(), static_cast<uint32_t>(jpeg.size()), channel, channel, out.data(),
                                          static_cast<int>(out.size()));
      ASSERT_GT(n, 0) << FFCodec::ResultText(n);
      const Bytes frame(out.begin(), out.begin() + n);
      // Start-of-image and the encoder's comment, which the snapshot and the
      // backup writer replace.
      ASSERT_GE(frame.size(), 10u);
      EXPECT_EQ(0, std::memcmp(frame.data(), "\xFF\xD8\xFF\xFE", 4));
      // The text starts at offset 6, after two markers and the comment's two-byte length.
      EXPECT_EQ(0, std::memcmp(frame.data() + 6, "Lavc", 4));
      EXPECT_LE(LargestQuantStep(frame), 10) << "not quantiser 1";

      const Planes got = DecodeWithFfmpeg(dir, frame);
      ASSERT_EQ(got.width, 640);
      ASSERT_EQ(got.height, 480);
      ASSERT_EQ(got.y.size(), 640u * 480u);
      // Compares with the chosen camera first, then with the other one, so a picture from the
      // wrong half cannot pass.
      for (int from : {channel, 3 - channel}) {
        const int x0 = from == 1 ? 0 : 640;
        const Diff dy = Compare(got.y, 640, 480, [&](int x, int y) { return luma(src.y[y * 1280 + x0 + x]); });
        // The source chroma plane is 640 wide, so the right camera starts at column 320. For a
        // 4:2:0 source, output rows 0 and 1 both compare with source row 0.
        const Diff du = Compare(got.u, 320, 480, [&](int x, int y) {
          return chroma(src.u[(y >> chromaRowShift) * 640 + x0 / 2 + x]);
        });
        const Diff dv = Compare(got.v, 320, 480, [&](int x, int y) {
          return chroma(src.v[(y >> chromaRowShift) * 640 + x0 / 2 + x]);
        });
        if (from == channel) {
          EXPECT_LT(dy.mean, 1.5);
          EXPECT_LT(du.mean, 1.5);
          EXPECT_LT(dv.mean, 1.5);
          EXPECT_LE(std::max({dy.max, du.max, dv.max}), 4);
        } else {
          EXPECT_GT(dy.mean + du.mean + dv.mean, 20.0) << "the other camera's picture";
        }
      }
    }
  }
}

TEST(FFCodec, QuantiserOneIsFinerThanTheFinestOfAnOrdinaryEncode) {
  // The counter-check: our DQT parser sees the steps of an ordinary q2 encode.
  const YuvImage src = TwoCameraPicture(1280, 480, true);
  const Bytes q2 = EncodeJpeg(src, 2);
  // Shows that the limit of 10 really separates the two: an ordinary encode lies above it, the
  // re-encoded frame must not.
  ASSERT_GT(LargestQuantStep(q2), 10);

  const Bytes q10 = EncodeJpeg(src, 10);
  FFCodec codec;
  ASSERT_EQ(codec.OpenForChannel(640, 480), 0);
  Bytes out(640 * 480 * 3);
  const int n = codec.ReencodeChannel(q2.data(), static_cast<uint32_t>(q2.size()), 1, 0, out.data(), int(out.size()));
  ASSERT_GT(n, 0);
  EXPECT_LE(LargestQuantStep(Bytes(out.begin(), out.begin() + n)), 10);
  // Half the picture at q1 still outweighs the whole picture at q10.
  EXPECT_GT(size_t(n), q10.size());
}

TEST(FFCodec, BadInputFailsAtTheRightStep) {
  const Bytes good = EncodeJpeg(TwoCameraPicture(1280, 480, true));
  const Bytes single = EncodeJpeg(TwoCameraPicture(640, 480, true));
  const std::string text = "this is not a picture, only some text of a few dozen bytes";
  const Bytes notJpeg(text.begin(), text.end());
  struct Case {
    const char* name;
    // Points into the vectors above, which must outlive the loop over the cases.
    const uint8_t* data;
    size_t size;
    int channel;
    int outSize;
    int expected;
  };
  // 921600 is 640 * 480 * 3, the full size of `out`. In the last case a second camera would start
  // at column 640, just past a picture 640 wide.
  const Case cases[] = {
      {"not a JPEG", notJpeg.data(), notJpeg.size(), 1, 921600, FFCodec::kDecodeFailed},
      {"empty frame", good.data(), 0, 1, 921600, FFCodec::kBadArgument},
      {"no data", nullptr, 100, 1, 921600, FFCodec::kBadArgument},
      {"headers only", good.data(), 600, 1, 921600, FFCodec::kDecodeFailed},
      {"cut in the scan", good.data(), good.size() / 2, 2, 921600, FFCodec::kDecodeFailed},
      {"cut near the end", good.data(), good.size() - 40, 2, 921600, FFCodec::kDecodeFailed},
      {"output too small", good.data(), good.size(), 1, 1000, FFCodec::kEncodeFailed},
      {"channel 3", good.data(), good.size(), 3, 921600, FFCodec::kBadArgument},
      {"channel 2 of a one-camera frame", single.data(), single.size(), 2, 921600, FFCodec::kCropFailed},
  };
  FFCodec codec;
  // The fill value makes stray writes visible.
  Bytes out(921600, 0xAB);
  EXPECT_EQ(codec.ReencodeChannel(good.data(), uint32_t(good.size()), 1, 0, out.data(), int(out.size())),
            FFCodec::kBadArgument);  // not open yet
  ASSERT_EQ(codec.OpenForChannel(640, 480), 0);
  // Has to exist before the failing calls, whose messages are looked for after the loop.
  TraceCapture trace;
  int64_t pts = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(codec.ReencodeChannel(c.data, uint32_t(c.size), c.channel, pts++, out.data(), c.outSize), c.expected)
        << c.name;
    // The start is 1000 in every case, as min(921600, 1000) is 1000 too: a failed call must leave
    // the rest alone even when it was offered the whole buffer.
    EXPECT_TRUE(std::all_of(out.begin() + std::min(c.outSize, 1000), out.end(), [](uint8_t b) { return b == 0xAB; }))
        << c.name << ": wrote past the output";
    // The pair keeps working after every failure.
    EXPECT_GT(codec.ReencodeChannel(good.data(), uint32_t(good.size()), 2, pts++, out.data() + 1000, 900000), 0)
        << "after " << c.name;
    // The successful call wrote from byte 1000 on, so the pattern is restored before the next case
    // checks it.
    std::fill(out.begin(), out.end(), 0xAB);
  }
  EXPECT_TRUE(trace.Contains("mjpeg @")) << "libavcodec's complaints reach the trace";

  FFEncoder idle;
  EXPECT_EQ(idle.EncodeVideo(nullptr, out.data(), 10), -1);
  // Init alone is not enough: a packet can be filled, but decoding without Open yields no frame.
  FFDecoder unopened;
  ASSERT_NE(unopened.Init(AV_CODEC_ID_MJPEG), nullptr);
  EXPECT_EQ(Decode(unopened, good), nullptr);
}
