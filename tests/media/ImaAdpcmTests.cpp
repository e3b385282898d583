#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Bytes.h"
#include "ImaAdpcm.h"
#include "TestUtil.h"

using namespace zm;

namespace {

std::vector<int16_t> Tone(size_t n, double hz, double rate = 8080, double amp = 12000) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
  return pcm;
}

// A mono IMA ADPCM WAVE file of 256-byte blocks around `blocks`.
std::vector<uint8_t> AdpcmWav(const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> f;
  auto u32 = [&](uint32_t v) { uint8_t b[4]; put_le32(b, v); f.insert(f.end(), b, b + 4); };
  auto u16 = [&](uint16_t v) { uint8_t b[2]; put_le16(b, v); f.insert(f.end(), b, b + 2); };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  tag("RIFF"); u32(static_cast<uint32_t>(4 + 28 + 12 + 8 + blocks.size())); tag("WAVE");
  tag("fmt "); u32(20); u16(0x11); u16(1); u32(8080); u32(4040); u16(256); u16(4); u16(2); u16(505);
  tag("fact"); u32(4); u32(static_cast<uint32_t>(blocks.size() / 256 * 505));
  tag("data"); u32(static_cast<uint32_t>(blocks.size()));
  f.insert(f.end(), blocks.begin(), blocks.end());
  return f;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// ffmpeg decodes a file to 16-bit samples; empty on failure.
std::vector<int16_t> FfmpegDecode(const std::string& in, const std::string& raw) {
  if (test::ShellLine("ffmpeg -nostdin -v error -y -i " + in + " -f s16le -c:a pcm_s16le " + raw + " 2>&1; echo rc=$?") !=
      "rc=0")
    return {};
  const auto bytes = ReadAll(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(get_le16(bytes.data() + 2 * i));
  return s;
}

const int8_t kIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The same nibble stream as QuickTime IMA blocks (34 bytes: a big-endian
// header of predictor and step index, then 64 nibbles). ffmpeg decodes those
// with the bit-additive IMA rule, the one the camera's blocks are defined
// by, and carries its state across blocks whose header agrees with it.
// `blocks` must start each 256-byte block with a predictor that is a
// multiple of 128 and a step index that differs from the index the previous
// block ended with, so that ffmpeg takes every block header exactly.
std::vector<uint8_t> AsQuickTimeAifc(const std::vector<uint8_t>& blocks, const std::vector<int16_t>& ours) {
  std::vector<uint8_t> data;
  size_t frames = 0;
  for (size_t b = 0; b < blocks.size() / 256; ++b) {
    const uint8_t* p = blocks.data() + 256 * b;
    std::vector<uint8_t> nibbles;
    for (int i = 4; i < 256; ++i) {
      nibbles.push_back(p[i] & 15);
      nibbles.push_back(p[i] >> 4);
    }
    nibbles.resize(512, 0);  // 8 whole blocks; the padding samples are dropped
    int index = p[2];
    int predictor = static_cast<int16_t>(get_le16(p));
    for (int q = 0; q < 8; ++q) {
      const uint16_t header = static_cast<uint16_t>((predictor & ~0x7F) | index);
      data.push_back(static_cast<uint8_t>(header >> 8));
      data.push_back(static_cast<uint8_t>(header));
      for (int k = 0; k < 32; ++k) data.push_back(static_cast<uint8_t>(nibbles[64 * q + 2 * k] | (nibbles[64 * q + 2 * k + 1] << 4)));
      for (int k = 0; k < 64; ++k) index = std::clamp(index + kIndexStep[nibbles[64 * q + k]], 0, 88);
      const size_t next = b * 505 + 1 + 64 * (q + 1);
      if (q < 7) predictor = ours[next - 1];
      ++frames;
    }
  }
  std::vector<uint8_t> f;
  auto be32 = [&](uint32_t v) { for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto be16 = [&](uint16_t v) { f.push_back(static_cast<uint8_t>(v >> 8)); f.push_back(static_cast<uint8_t>(v)); };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  tag("FORM"); be32(0); tag("AIFC");
  tag("FVER"); be32(4); be32(0xA2805140);
  tag("COMM"); be32(24); be16(1); be32(static_cast<uint32_t>(frames * 64)); be16(16);
  // 8080 as an 80-bit extended float: exponent 16383 + 12, mantissa 8080 << 51.
  be16(16383 + 12); be32(static_cast<uint32_t>((8080ull << 51) >> 32)); be32(0);
  tag("ima4"); be16(0);
  tag("SSND"); be32(static_cast<uint32_t>(8 + data.size())); be32(0); be32(0);
  f.insert(f.end(), data.begin(), data.end());
  put_le32(f.data() + 4, 0);
  const uint32_t formSize = static_cast<uint32_t>(f.size() - 8);
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(formSize >> (8 * (3 - i)));
  return f;
}

}  // namespace

TEST(ImaAdpcm, DecodesLikeAnIndependentDecoder) {
  // Blocks of arbitrary nibbles (any byte sequence is valid data) from
  // every starting step index.
  std::mt19937 rng(7);
  std::vector<uint8_t> blocks;
  int endIndex = -1;
  for (int b = 0; b < 89; ++b) {
    std::vector<uint8_t> block(256);
    for (auto& x : block) x = static_cast<uint8_t>(rng());
    const int start = b == endIndex ? (b + 1) % 89 : b;
    put_le16(block.data(), static_cast<uint16_t>(static_cast<int16_t>((static_cast<int>(rng() % 512) - 256) * 128)));
    block[2] = static_cast<uint8_t>(start);
    block[3] = 0;
    int index = start;
    for (int i = 4; i < 256; ++i)
      for (int n : {block[i] & 15, block[i] >> 4}) index = std::clamp(index + kIndexStep[n], 0, 88);
    for (int pad = 0; pad < 8; ++pad) index = std::clamp(index + kIndexStep[0], 0, 88);
    endIndex = index;
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  const uint32_t nblocks = static_cast<uint32_t>(blocks.size() / 256);
  std::vector<uint8_t> out(nblocks * 505 * 2);
  ASSERT_EQ(ImaAdpcmDecode(blocks.data(), out.data(), static_cast<uint32_t>(blocks.size()), 256, true),
            static_cast<int>(out.size()));
  std::vector<int16_t> ours(out.size() / 2);
  for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<int16_t>(get_le16(out.data() + 2 * i));

  test::TempDir dir;
  WriteAll(dir / "q.aifc", AsQuickTimeAifc(blocks, ours));
  const auto qt = FfmpegDecode(dir / "q.aifc", dir / "q.raw");
  ASSERT_EQ(qt.size(), nblocks * 512u);
  for (uint32_t b = 0; b < nblocks; ++b)
    for (int k = 0; k < 504; ++k)
      ASSERT_EQ(ours[b * 505 + 1 + k], qt[b * 512 + k]) << "block " << b << " sample " << k + 1;

  // ffmpeg's WAVE IMA decoder rounds each difference as (2n+1) x step / 8
  // instead of adding the shifted steps; the two stay a few units apart.
  WriteAll(dir / "w.wav", AdpcmWav(blocks));
  const auto wav = FfmpegDecode(dir / "w.wav", dir / "w.raw");
  ASSERT_EQ(wav.size(), ours.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - wav[i]));
  EXPECT_LT(worst, 64);  // 10 on these blocks
}

TEST(ImaAdpcm, OutputSizesAndModes) {
  const auto chunk = ImaAdpcmEncode(Tone(8080, 300).data(), 8080, 256);
  ASSERT_EQ(chunk.size(), kCameraAudioChunk);
  std::vector<uint8_t> out16(kCameraPcmSecondBytes), out8(8080);
  struct Case { uint32_t len; bool sixteen; int result; };
  const Case cases[] = {{4096, true, 16160}, {4096, false, 8080}, {4095, true, 15150}, {255, true, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ImaAdpcmDecode(chunk.data(), c.sixteen ? out16.data() : out8.data(), c.len, 256, c.sixteen), c.result)
        << c.len;
  // 8-bit mode keeps the high byte of each 16-bit sample.
  ImaAdpcmDecode(chunk.data(), out16.data(), 4096, 256, true);
  ImaAdpcmDecode(chunk.data(), out8.data(), 4096, 256, false);
  for (int i = 0; i < 8080; ++i) ASSERT_EQ(out8[i], out16[2 * i + 1]) << i;
}

TEST(ImaAdpcm, BlockHeaderEdgeCases) {
  std::vector<uint8_t> block(256, 0);
  std::vector<uint8_t> out(505 * 2, 0xAA);
  ASSERT_EQ(ImaAdpcmDecode(block.data(), out.data(), 256, 256, true), 1010);
  for (uint8_t b : out) ASSERT_EQ(b, 0);  // smallest step, zero difference
  // Step index 200 counts as 88: the first nibble 7 moves by the largest step.
  block[2] = 200;
  block[4] = 0x07;
  ImaAdpcmDecode(block.data(), out.data(), 256, 256, true);
  EXPECT_EQ(static_cast<int16_t>(get_le16(out.data() + 2)), 32767);
  put_le16(block.data(), 0x1234);
  block[2] = 0;
  block[4] = 0;
  std::vector<uint8_t> o8(505);
  ImaAdpcmDecode(block.data(), o8.data(), 256, 256, false);
  EXPECT_EQ(o8[0], 0x12);
  put_le16(block.data(), 0xFFFE);  // -2
  ImaAdpcmDecode(block.data(), o8.data(), 256, 256, false);
  EXPECT_EQ(o8[0], 0xFF);
}

TEST(ImaAdpcm, EncoderKeepsTheSignal) {
  const auto pcm = Tone(8080, 440);
  const auto coded = ImaAdpcmEncode(pcm.data(), pcm.size(), 256);
  std::vector<uint8_t> out(kCameraPcmSecondBytes);
  ASSERT_EQ(ImaAdpcmDecode(coded.data(), out.data(), 4096, 256, true), 16160);
  double err = 0, sig = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double d = static_cast<int16_t>(get_le16(out.data() + 2 * i)) - pcm[i];
    err += d * d;
    sig += double(pcm[i]) * pcm[i];
  }
  EXPECT_GT(10 * std::log10(sig / err), 20.0);  // dB
}
