// Small AVI files in the camera's arrangement (with a 136-byte info block the
// fixed offsets hold: movie list at 500, first chunk at 512, though chunks
// are not 512-aligned), built byte by byte so a test
// can bend any field: stream headers, the camera info block, the order of
// video and audio chunks, the index. Video chunk k carries k in its first
// four bytes; audio chunk s carries s.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace zm::test {

struct AviSpec {
  uint32_t width = 64, height = 48, fps = 30;
  uint32_t frameBytes = 100;    // size of each video chunk
  uint32_t audioBytes = 4096;   // size of each audio chunk
  uint32_t strdSize = 136;
  uint32_t totalFrames = 0xFFFFFFFF;  // header value; all = count of 'v'
  bool index = true;
  // One letter per chunk in movie order: 'v' video, 'a' audio, 'd' an index
  // entry repeating the last video chunk (a lost frame; no data written).
  std::string layout;
  uint8_t info[136] = {};       // camera info block
};

// "vvv...a" repeated: `seconds` seconds of `fps` frames, each then audio.
inline std::string CameraLayout(int seconds, int fps, bool audio = true) {
  std::string s;
  for (int i = 0; i < seconds; ++i) s += std::string(fps, 'v') + (audio ? "a" : "");
  return s;
}

// A tag, a 32-bit size and the data: a camera data block of a recording
// area ("ZMGI", "ZMGS") or a chunk appended to a backup file ("zmh1").
inline std::vector<uint8_t> CameraBlock(const char* tag, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(8 + data.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(tag[i]);
  put_le32(b.data() + 4, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), b.begin() + 8);
  return b;
}

inline std::vector<uint8_t> BuildAvi(const AviSpec& spec) {
  std::vector<uint8_t> f;
  auto u32 = [&](uint32_t v) { uint8_t b[4]; put_le32(b, v); f.insert(f.end(), b, b + 4); };
  auto u16 = [&](uint16_t v) { uint8_t b[2]; put_le16(b, v); f.insert(f.end(), b, b + 2); };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  auto zeros = [&](size_t n) { f.insert(f.end(), n, 0); };
  auto patch = [&](size_t at, uint32_t v) { put_le32(f.data() + at, v); };

  uint32_t frames = 0;
  for (char c : spec.layout) frames += (c == 'v' || c == 'd');
  const uint32_t total = spec.totalFrames == 0xFFFFFFFF ? frames : spec.totalFrames;

  tag("RIFF"); u32(0); tag("AVI ");
  tag("LIST"); const size_t hdrl = f.size(); u32(0); tag("hdrl");
  tag("avih"); u32(56);
  u32(spec.fps ? 1000000 / spec.fps : 0); u32(0); u32(0); u32(0x10); u32(total); u32(0); u32(2); u32(0);
  u32(spec.width); u32(spec.height); zeros(16);
  tag("LIST"); const size_t vl = f.size(); u32(0); tag("strl");
  tag("strh"); u32(56); tag("vids"); tag("MJPG"); u32(0); u32(0); u32(0); u32(1); u32(spec.fps); zeros(28);
  tag("strf"); u32(40); u32(40); u32(spec.width); u32(spec.height); u16(1); u16(24); tag("MJPG"); zeros(20);
  tag("strd"); u32(spec.strdSize);
  for (uint32_t i = 0; i < spec.strdSize; ++i) f.push_back(i < 136 ? spec.info[i] : 0);
  patch(vl, static_cast<uint32_t>(f.size() - vl - 4));
  tag("LIST"); const size_t al = f.size(); u32(0); tag("strl");
  tag("strh"); u32(56); tag("auds"); zeros(4); u32(0); u32(0); u32(0); u32(256); u32(4040); zeros(28);
  tag("strf"); u32(20); u16(0x11); u16(1); u32(8080); u32(4040); u16(256); u16(4); u16(2); u16(505);
  patch(al, static_cast<uint32_t>(f.size() - al - 4));
  if (f.size() + 8 <= 500) {  // the camera's movie list starts at 500
    const uint32_t junk = static_cast<uint32_t>(500 - 8 - f.size());
    tag("JUNK"); u32(junk); zeros(junk);
  }
  patch(hdrl, static_cast<uint32_t>(f.size() - hdrl - 4));

  tag("LIST"); const size_t movi = f.size(); u32(0); tag("movi");
  struct Entry { const char* id; uint32_t flags, offset, size; };
  std::vector<Entry> idx;
  uint32_t v = 0, a = 0;
  for (char c : spec.layout) {
    if (c == 'd') {
      for (auto it = idx.rbegin(); it != idx.rend(); ++it)
        if (std::string(it->id) == "00dc") { idx.push_back(*it); break; }
      continue;
    }
    const bool video = c == 'v';
    const uint32_t offset = static_cast<uint32_t>(f.size() - (movi + 4));
    const uint32_t size = video ? spec.frameBytes : spec.audioBytes;
    tag(video ? "00dc" : "01wb"); u32(size);
    const size_t data = f.size();
    zeros(size);
    if (size >= 4) put_le32(f.data() + data, video ? v : a);
    idx.push_back({video ? "00dc" : "01wb", video ? 0x10u : 0u, offset, size});
    (video ? v : a)++;
  }
  patch(movi, static_cast<uint32_t>(f.size() - movi - 4));
  if (spec.index) {
    tag("idx1"); u32(static_cast<uint32_t>(16 * idx.size()));
    for (const auto& e : idx) { tag(e.id); u32(e.flags); u32(e.offset); u32(e.size); }
  }
  patch(4, static_cast<uint32_t>(f.size() - 8));
  return f;
}

}  // namespace zm::test
