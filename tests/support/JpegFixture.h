// JPEG frames for the snapshot and codec tests, made at test time: the
// encoder's own output, and the shapes cameras write (no Huffman tables,
// an 18-byte APP0 or a 15-byte "Lavc" comment after the start-of-image).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MjpegEncoder.h"

namespace zm::test {

// A picture whose left and right halves differ (a two-camera frame when
// 1280x480): left half dark with a bright square, right half bright.
inline std::vector<uint8_t> EncodeTestFrame(int width, int height, bool is422 = true, int q = 4) {
  YuvImage img(width, height, is422);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      const bool square = left && x > 100 && x < 200 && y > 100 && y < 200;
      img.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(square ? 235 : left ? 40 : 200);
    }
  for (auto& c : img.u) c = 128;
  for (auto& c : img.v) c = 128;
  MjpegEncoder enc;
  std::vector<uint8_t> jpeg;
  if (!enc.Open(width, height, is422, q, nullptr, true) || !enc.Encode(img, &jpeg)) jpeg.clear();
  return jpeg;
}

struct Segment {
  uint8_t marker;
  std::vector<uint8_t> bytes;  // the whole segment, marker included
};

// The marker segments before the scan, then the scan and what follows as
// one last pseudo-segment (marker 0xDA).
inline std::vector<Segment> SplitJpeg(const std::vector<uint8_t>& j) {
  std::vector<Segment> out;
  size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA) {
    const size_t len = (j[at + 2] << 8) | j[at + 3];
    out.push_back({j[at + 1], std::vector<uint8_t>(j.begin() + at, j.begin() + at + 2 + len)});
    at += 2 + len;
  }
  out.push_back({0xDA, std::vector<uint8_t>(j.begin() + at, j.end())});
  return out;
}

inline std::vector<uint8_t> JoinJpeg(const std::vector<Segment>& segs) {
  std::vector<uint8_t> j = {0xFF, 0xD8};
  for (const auto& s : segs) j.insert(j.end(), s.bytes.begin(), s.bytes.end());
  return j;
}

// As cameras write them: SOI, an 18-byte JFIF APP0, no Huffman tables and
// no comment.
inline std::vector<uint8_t> CameraFrame(const std::vector<uint8_t>& encoded) {
  std::vector<Segment> keep = {
      {0xE0, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}}};
  for (auto& s : SplitJpeg(encoded))
    if (s.marker != 0xC4 && s.marker != 0xFE && s.marker != 0xE0) keep.push_back(s);
  return JoinJpeg(keep);
}

// SOI and a 15-byte comment "Lavc..." first, as an older encoder wrote.
inline std::vector<uint8_t> LavcFrame(const std::vector<uint8_t>& encoded) {
  std::vector<Segment> segs = {{0xFE, {0xFF, 0xFE, 0x00, 0x0D, 'L', 'a', 'v', 'c', '5', '2', '.', '7', '2', '.', '2'}}};
  for (auto& s : SplitJpeg(encoded))
    if (s.marker != 0xE0 && s.marker != 0xFE) segs.push_back(s);
  return JoinJpeg(segs);
}

}  // namespace zm::test
