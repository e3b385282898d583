// A small baseline JPEG encoder over libavcodec's MJPEG encoder, for pictures
// this program paints itself (demo card, test recordings): the caller fills
// full-range YUV planes and gets one JPEG frame back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zm {

// Planar full-range YUV picture, 4:2:0 or 4:2:2; rows are packed (stride =
// plane width). Width and height must be even.
struct YuvImage {
  int width = 0;
  int height = 0;
  bool chroma422 = false;
  std::vector<uint8_t> y, u, v;

  YuvImage() = default;
  YuvImage(int w, int h, bool is422) { Reset(w, h, is422); }
  void Reset(int w, int h, bool is422);
  int ChromaWidth() const { return width / 2; }
  int ChromaHeight() const { return chroma422 ? height : height / 2; }
};

class MjpegEncoder {
 public:
  MjpegEncoder();
  ~MjpegEncoder();
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  // Opens the encoder for pictures of width x height (even, up to 8192) with
  // a fixed quantiser `qscale` (2 = finest, 31 = coarsest). False with the
  // reason in *err; an open encoder is closed first. With `standardTables`
  // the entropy coding uses the JPEG standard's Huffman tables, as cameras
  // do, instead of tables fitted to each picture.
  bool Open(int width, int height, bool chroma422, int qscale, std::string* err = nullptr,
            bool standardTables = false);
  bool IsOpen() const;
  void Close();

  // Encodes `image` (same size and chroma layout as opened) into one JPEG
  // frame in *jpeg. False with the reason in *err.
  bool Encode(const YuvImage& image, std::vector<uint8_t>* jpeg, std::string* err = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_p;
};

}  // namespace zm
