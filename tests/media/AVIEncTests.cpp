/*
 * Drives the AVI encoder through its public calls and then checks the resulting bytes at fixed
 * offsets, with ffprobe and ffmpeg as a second opinion on real MJPEG data. Helpers build frames
 * and sound, read little-endian fields back and run shell commands, while two FileIOInstance
 * variants stand in for a full disk and for files of several GB. A typical run goes Open, writes,
 * Finish, optionally an extra chunk written straight through the same file object, then Close. The
 * offsets are absolute and follow from the header sizes: 228 bytes with video only, 320 with video
 * and sound, 180 with sound only.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AVIEnc.h"
#include "Bytes.h"
#include "DiskFileIO.h"
#include "TestUtil.h"

using namespace zm;
using zm::test::TempDir;
using zm::test::TraceCapture;

namespace {

// Gives a frame back through its own Release() instead of delete, so a FramePtr also cleans up
// when an ASSERT leaves the test early.
struct FrameRelease {
  void operator()(VideoFrameBuffer* f) const {
    if (f) f->Release();
  }
};
using FramePtr = std::unique_ptr<VideoFrameBuffer, FrameRelease>;
// Counterpart for sound: a chunk made by AudioChunk::Create goes back through AudioChunk::Free.
struct ChunkFree {
  void operator()(AudioChunk* c) const { AudioChunk::Free(c); }
};
using AudioPtr = std::unique_ptr<AudioChunk, ChunkFree>;

const VideoFormat kMjpeg320{VIDEO_MJPEG, 320, 240, 0};
const VideoPrivate kMjpg{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
const AudioFormat kBackupAudio{AUDIO_16_MONO, 8080};
// Bytes in one second of kBackupAudio: 8080 samples of 2 bytes give 16160. It has to change
// together with that format.
constexpr uint32_t kAudioPerSecond = 16160;

// Returns an empty pointer when Create fails, and a size of 0 skips the copy because the source
// pointer of an empty vector may be null.
FramePtr MakeFrame(const uint8_t* data, uint32_t size) {
  FramePtr f(VideoFrameBuffer::Create(kMjpeg320, size));
  if (f) {
    if (size) std::memcpy(f->data, data, size);
    f->dataSize = size;
  }
  return f;
}
FramePtr MakeFrame(const std::vector<uint8_t>& bytes) {
  return MakeFrame(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
// The final OR with 1 makes each byte odd and therefore nonzero, so zero padding added by the
// encoder can't be mistaken for frame data. Different seeds give different contents.
FramePtr PatternFrame(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 1;
  return MakeFrame(b);
}

// One second of a 440 Hz tone, 16-bit mono at 8080 Hz.
AudioPtr ToneSecond() {
  AudioPtr c(AudioChunk::Create(kAudioPerSecond));
  c->format = kBackupAudio;
  c->dataSize = kAudioPerSecond;
  // Counts samples, not bytes: 16160 / 2 = 8080. The sine goes through int16_t first, because
  // converting a negative double straight to an unsigned type is undefined; the peak of 8000 fits
  // easily.
  for (uint32_t i = 0; i < kAudioPerSecond / 2; ++i)
    put_le16(c->data + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 8080))));
  return c;
}

// A file that can't be opened yields an empty vector, which the size checks and U32 then turn into
// test failures. The stream buffer iterator keeps whitespace bytes, unlike formatted reading.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian field with a bounds check. ADD_FAILURE marks the test as failed but
// doesn't stop it, so callers carry on with 0; a loop stepping by 8 + size still moves forward
// then.
uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) {
    ADD_FAILURE() << "read at " << off << " past the end of " << b.size() << " bytes";
    return 0;
  }
  return get_le32(b.data() + off);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t off) {
  if (off + 2 > b.size()) {
    ADD_FAILURE() << "read at " << off << " past the end of " << b.size() << " bytes";
    return 0;
  }
  return get_le16(b.data() + off);
}
// Past the end it returns a five-character text, which can't equal a four-character chunk id, so
// the comparison at the caller fails and shows why.
std::string Id(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) return "<eof>";
  return std::string(reinterpret_cast<const char*>(b.data() + off), 4);
}

// The status stays -1 when the command could not be started or did not exit normally, for instance
// when a signal ended it; otherwise it is the exit code.
struct RunResult {
  int status = -1;
  std::string out;
};
// Runs a shell command and collects what it printed (binary-safe).
RunResult RunShell(const std::string& cmd) {
  RunResult r;
  // The pipe carries standard output only. Commands whose error messages matter append 2>&1
  // themselves.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// 60 MJPEG frames of ffmpeg's moving test picture, split at the SOI and EOI
// markers of the elementary stream.
const std::vector<std::vector<uint8_t>>& TestFrames() {
  // The static local runs ffmpeg once per process, and the tests that need real pictures share the
  // result. The exit status isn't looked at here: without ffmpeg the list is simply empty, so
  // callers must assert the count of 60 first.
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    const RunResult r =
        RunShell("ffmpeg -v error -f lavfi -i testsrc2=s=320x240:r=30 -frames:v 60 -c:v mjpeg -f mjpeg -");
    const std::string& s = r.out;
    size_t pos = 0;
    while ((pos = s.find("\xFF\xD8", pos)) != std::string::npos) {
      // JPEG puts a zero byte behind an FF that occurs in the compressed picture data, so the pair
      // FF D9 does not turn up inside that data and marks its end.
      const size_t end = s.find("\xFF\xD9", pos + 2);
      // A picture cut off before its end marker is dropped rather than returned incomplete.
      if (end == std::string::npos) break;
      out.emplace_back(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(end + 2));
      pos = end + 2;
    }
    return out;
  }();
  return frames;
}

// A JPEG grown to about `target` bytes with comment segments behind SOI.
std::vector<uint8_t> PaddedJpeg(const std::vector<uint8_t>& jpeg, size_t target) {
  // Starts with the two SOI bytes, since the comment segments have to stand between them and the
  // rest of the picture.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  // When segments are added, the result normally ends 2 bytes short of the target. With a
  // 10000-byte JPEG and a target of 1048576, 15 full segments and one with 55515 payload bytes
  // give 1048574. A JPEG already near or above the target gets no padding.
  while (out.size() + jpeg.size() + 4 < target) {
    // The 16-bit segment length counts its own two bytes, so 65533 is the largest payload: 65533 +
    // 2 = 65535.
    const size_t payload = std::min<size_t>(65533, target - out.size() - jpeg.size() - 4);
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<uint8_t>((payload + 2) >> 8));
    out.push_back(static_cast<uint8_t>(payload + 2));
    out.insert(out.end(), payload, 'x');
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The stream objects of ffprobe's JSON output, each as its raw text.
std::vector<std::string> ProbeStreams(const std::string& path, bool countFrames) {
  const RunResult r = RunShell("ffprobe -v error -show_streams " + std::string(countFrames ? "-count_frames " : "") +
                          "-of json '" + path + "' 2>&1");
  // Error text is merged into the output, so a failing ffprobe shows its message here. The check
  // doesn't stop the helper; callers assert the number of streams.
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> streams;
  // Each stream object is cut from its "index" key up to the next one, and the last piece runs to
  // the end of the output. This relies on ffprobe printing that key first in a stream.
  size_t pos = r.out.find("\"index\":");
  while (pos != std::string::npos) {
    const size_t next = r.out.find("\"index\":", pos + 1);
    streams.push_back(r.out.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return streams;
}

// Value of "key" in one stream object, without quotes; empty when missing.
std::string Field(const std::string& stream, const std::string& key) {
  // The opening quote is part of the search, so "width" doesn't match inside "coded_width". The
  // first hit in the text wins.
  size_t p = stream.find("\"" + key + "\":");
  if (p == std::string::npos) return "";
  // Skips the key, its two quotes and the colon, then any spaces.
  p = stream.find_first_not_of(' ', p + key.size() + 3);
  if (p == std::string::npos) return "";
  // A quoted value ends at the next quote, with no handling of escapes. An unquoted one ends at a
  // comma, line break or brace, so "width": 320, gives 320.
  if (stream[p] == '"') return stream.substr(p + 1, stream.find('"', p + 1) - p - 1);
  return stream.substr(p, stream.find_first_of(",\n}", p) - p);
}

// Turns a fraction such as 30000/1001 into 29.97. Text without a slash and a zero denominator as
// in 0/0 both give 0, which then fails the comparison with the expected rate.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return 0;
  const double den = std::stod(fraction.substr(slash + 1));
  return den ? std::stod(fraction.substr(0, slash)) / den : 0;
}

// Appends a chunk of our own behind the written data, as the backup job does.
void AppendChunk(FileIOInstance& io, const char (&id)[5], const std::vector<uint8_t>& data) {
  // Writes at the current file position, so call it after Finish, when the RIFF data is complete,
  // and before Close, while the file is still open. The id parameter takes exactly four characters
  // plus the terminator. An ASSERT in here leaves only this helper, not the calling test.
  uint8_t h[8];
  put_le32(h, FourCC(id));
  put_le32(h + 4, static_cast<uint32_t>(data.size()));
  ASSERT_EQ(io.Write(h, 8), 8);
  ASSERT_EQ(io.Write(data.data(), static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
}

// DiskFileIO that fails writes once a byte budget is spent, like a full disk.
class FullDiskIO : public DiskFileIO {
 public:
  int32_t Write(const void* buffer, uint32_t len) override {
    // A write is taken whole or refused whole, and a refused one leaves the budget as it was. With
    // 108 bytes left, an 8-byte header passes and the 1000 data bytes behind it fail with 100
    // still unspent. Tests change m_budget between calls to place the failure.
    if (len > m_budget) {
      errno = ENOSPC;
      return -1;
    }
    m_budget -= len;
    return DiskFileIO::Write(buffer, len);
  }
  // The default is large enough to act as no limit.
  uint64_t m_budget = UINT64_MAX;
};

// Keeps the bytes of small writes only (headers, index, filler) and merely
// advances over large ones, so files of several GB cost no disk space.
class SparseIO : public FileIOInstance {
 public:
  // Forgets the previous contents, so one object can serve several files. Close keeps the blocks,
  // which lets a test inspect them with At afterwards.
  void* Open(const char*, const char*) override {
    m_blocks.clear();
    m_pos = m_size = 0;
    m_bOpen = true;
    return this;
  }
  // Nothing can be read back through the file interface; tests look at the kept bytes with At
  // instead.
  uint32_t Read(void*, uint32_t) override { return 0; }
  int32_t Write(const void* buffer, uint32_t len) override {
    if (!m_bOpen) return -1;
    // The threshold keeps chunk headers and file headers while dropping megabyte frames. The
    // position and size below advance either way, so offsets match those of a real file.
    if (len <= 4096) {
      const auto* b = static_cast<const uint8_t*>(buffer);
      // Blocks are keyed by their start offset and are not merged. A rewrite replaces the old
      // bytes when it starts at the same offset, as a header rewritten in full does.
      m_blocks[m_pos].assign(b, b + len);
    }
    m_pos += len;
    m_size = std::max(m_size, m_pos);
    return static_cast<int32_t>(len);
  }
  int64_t Seek(int64_t offset, int whence) override {
    // Takes the standard whence values: 0 from the start, 1 from the current position, 2 from the
    // end.
    m_pos = (whence == 1 ? m_pos : whence == 2 ? m_size : 0) + offset;
    return m_pos;
  }
  int64_t Tell(int whence) override { return whence == 2 ? m_size : m_pos; }
  int Close() override {
    m_bOpen = false;
    return 0;
  }
  int IsOpen() override { return m_bOpen; }

  int64_t Size() const { return m_size; }
  // n bytes at `pos` from one stored block; question marks when not kept.
  std::vector<uint8_t> At(int64_t pos, size_t n) const {
    // Steps back to the last block starting at or before pos. The wanted range must lie inside
    // that single block; a range spanning two blocks comes back as question marks, which makes the
    // id checks fail.
    auto it = m_blocks.upper_bound(pos);
    if (it == m_blocks.begin()) return std::vector<uint8_t>(n, '?');
    --it;
    const int64_t rel = pos - it->first;
    if (rel + static_cast<int64_t>(n) > static_cast<int64_t>(it->second.size())) return std::vector<uint8_t>(n, '?');
    return std::vector<uint8_t>(it->second.begin() + rel, it->second.begin() + rel + static_cast<int64_t>(n));
  }

 private:
  std::map<int64_t, std::vector<uint8_t>> m_blocks;
  int64_t m_pos = 0, m_size = 0;
  bool m_bOpen = false;
};

}  // namespace

TEST(AVIEnc, HeaderHoldsOnlyThePresentStreams) {
  struct Case {
    bool video, audio;
    uint32_t headerSize, streams;
    std::vector<std::string> lists;  // list types of hdrl in order
  };
  // The sizes are sums of parts: 88 bytes up to the end of avih, 116 for the video list, 92 for
  // the audio list and 24 for odml. Sound without video has no odml list, which leaves 180.
  const Case cases[] = {
      {true, false, 88 + 116 + 24, 1, {"strl", "odml"}},
      {true, true, 88 + 116 + 92 + 24, 2, {"strl", "strl", "odml"}},
      {false, true, 88 + 92, 1, {"strl"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video ? "video " : "") + (c.audio ? "audio" : ""));
    DiskFileIO io;
    AVIEnc enc(&io);
    const std::string path = dir / "h.avi";
    ASSERT_EQ(enc.Open(path.c_str(), c.video ? &kMjpeg320 : nullptr, &kMjpg, 30, c.audio ? &kBackupAudio : nullptr), 0);
    EXPECT_TRUE(enc.IsOpen());
    EXPECT_EQ(enc.HeaderSize(), c.headerSize);
    ASSERT_EQ(enc.Close(), 0);
    EXPECT_FALSE(enc.IsOpen());

    const auto b = ReadAll(path);
    // Nothing was written and Finish wasn't called, so the file is the header plus the 12 bytes of
    // an empty movi list.
    ASSERT_EQ(b.size(), c.headerSize + 12);
    EXPECT_EQ(Id(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(Id(b, 8), "AVI ");
    EXPECT_EQ(Id(b, 12), "LIST");
    // The list size leaves out the 12 RIFF bytes and the list's own 8. With both streams that is
    // 320 - 20 = 300.
    EXPECT_EQ(U32(b, 16), c.headerSize - 20);
    EXPECT_EQ(Id(b, 20), "hdrl");
    EXPECT_EQ(Id(b, 24), "avih");
    EXPECT_EQ(U32(b, 28), 56u);
    EXPECT_EQ(U32(b, 56), c.streams);
    EXPECT_EQ(U32(b, 64), c.video ? 320u : 0u);
    EXPECT_EQ(U32(b, 68), c.video ? 240u : 0u);
    // Walk the lists of hdrl by their sizes.
    std::vector<std::string> lists;
    // avih ends at 12 + 12 + 8 + 56 = 88, where the first stream list begins.
    size_t p = 88;
    while (p < c.headerSize) {
      EXPECT_EQ(Id(b, p), "LIST");
      lists.push_back(Id(b, p + 8));
      p += 8 + U32(b, p + 4);
    }
    EXPECT_EQ(p, c.headerSize);
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(Id(b, c.headerSize), "LIST");
    // An empty movi list still counts its four-byte type.
    EXPECT_EQ(U32(b, c.headerSize + 4), 4u);
    EXPECT_EQ(Id(b, c.headerSize + 8), "movi");
  }
}

TEST(AVIEnc, VideoStreamTimingAndBitmap) {
  const struct {
    // Microseconds per frame are cut off, not rounded: 1000000 / 15 gives 66666.
    uint32_t fps, usPerFrame;
  } cases[] = {{30, 33333}, {25, 40000}, {15, 66666}, {1, 1000000}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    DiskFileIO io;
    AVIEnc enc(&io);
    const std::string path = dir / "v.avi";
    ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, c.fps, nullptr), 0);
    ASSERT_EQ(enc.Close(), 0);
    const auto b = ReadAll(path);
    EXPECT_EQ(U32(b, 32), c.usPerFrame);
    // Video stream list at 88: strh data from 108, strf data from 164.
    EXPECT_EQ(U32(b, 92), 108u);
    EXPECT_EQ(Id(b, 100), "strh");
    EXPECT_EQ(U32(b, 104), 48u);
    EXPECT_EQ(Id(b, 108), "vids");
    EXPECT_EQ(Id(b, 112), "MJPG");
    // Scale and rate express the frame rate as 1000000 / 33333, about 30.0003 for 30 fps. The
    // later ffprobe check therefore allows a small tolerance.
    EXPECT_EQ(U32(b, 128), c.usPerFrame);
    EXPECT_EQ(U32(b, 132), 1000000u);
    EXPECT_EQ(Id(b, 156), "strf");
    EXPECT_EQ(U32(b, 160), 40u);
    EXPECT_EQ(U32(b, 164), 40u);
    EXPECT_EQ(U32(b, 168), 320u);
    EXPECT_EQ(U32(b, 172), 240u);
    EXPECT_EQ(U16(b, 176), 1);
    EXPECT_EQ(U16(b, 178), 24);
    EXPECT_EQ(Id(b, 180), "MJPG");
    EXPECT_EQ(U32(b, 184), 3u * 320 * 240);
    EXPECT_EQ(Id(b, 216), "dmlh");
  }
}

TEST(AVIEnc, AudioStreamFormatPerKind) {
  const struct {
    uint32_t kind;
    uint16_t channels, bits, blockAlign;
  } cases[] = {
      {AUDIO_8_MONO, 1, 8, 1},
      {AUDIO_8_STEREO, 2, 8, 2},
      {AUDIO_16_MONO, 1, 16, 2},  // the backup job's format
      {AUDIO_16_STEREO, 2, 16, 4},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    DiskFileIO io;
    AVIEnc enc(&io);
    const std::string path = dir / "a.avi";
    const AudioFormat fmt{c.kind, 8080};
    ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &fmt), 0);
    ASSERT_EQ(enc.Close(), 0);
    const auto b = ReadAll(path);
    // For 16-bit stereo this is 8080 * 4 = 32320.
    const uint32_t bytesPerSec = 8080u * c.blockAlign;
    // The video share is an integer division, 90 / 1000 = 0, so the expected value equals the
    // audio rate.
    EXPECT_EQ(U32(b, 36), 3u * 30 / 1000 + bytesPerSec);  // maximum bytes per second
    // Audio stream list behind the video list: strh data from 224, strf data from 280.
    const size_t a = 88 + 116;
    EXPECT_EQ(Id(b, a), "LIST");
    // The list takes 92 bytes in the header, 8 of them its id and size, which leaves 84.
    EXPECT_EQ(U32(b, a + 4), 84u);
    EXPECT_EQ(Id(b, a + 20), "auds");
    // With the block size as scale and bytes per second as rate, rate / scale comes out as the
    // sample rate, and the stream length counts blocks rather than bytes.
    EXPECT_EQ(U32(b, a + 40), c.blockAlign);  // scale
    EXPECT_EQ(U32(b, a + 44), bytesPerSec);   // rate
    EXPECT_EQ(U32(b, a + 52), 0u);            // length
    EXPECT_EQ(U32(b, a + 64), c.blockAlign);  // sample size
    EXPECT_EQ(Id(b, a + 68), "strf");
    // Plain PCM format data of 16 bytes, without the extra size field of the longer wave format.
    EXPECT_EQ(U32(b, a + 72), 16u);
    EXPECT_EQ(U16(b, a + 76), 1);  // PCM
    EXPECT_EQ(U16(b, a + 78), c.channels);
    EXPECT_EQ(U32(b, a + 80), 8080u);
    EXPECT_EQ(U32(b, a + 84), bytesPerSec);
    EXPECT_EQ(U16(b, a + 88), c.blockAlign);
    EXPECT_EQ(U16(b, a + 90), c.bits);
  }
}

// Padding, index offsets, final counts, and chunks appended behind the RIFF.
TEST(AVIEnc, ChunksIndexAndFinalCounts) {
  TempDir dir;
  const std::string path = dir / "c.avi";
  DiskFileIO io;
  AVIEnc enc(&io);
  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  const uint32_t hs = enc.HeaderSize();
  ASSERT_EQ(hs, 320u);

  // 1001 bytes need three bytes of padding to reach a multiple of four, while the 8 bytes of the
  // next frame need none. The two cover both cases.
  FramePtr a = PatternFrame(1001, 3);
  FramePtr b = PatternFrame(8, 9);
  AudioPtr s = ToneSecond();
  ASSERT_EQ(enc.WriteVideo(a.get()), 0);
  ASSERT_EQ(enc.WriteAudio(s.get()), 0);
  ASSERT_EQ(enc.WriteVideo(b.get()), 0);

  const uint32_t id00db = FourCC("00db"), id01wb = FourCC("01wb");
  // Offsets count from the "movi" type, so the first chunk sits at 4. The padded frame takes 8 +
  // 1004 = 1012 bytes, which puts the sound at 1016, and its 16168 bytes put the second frame at
  // 17184. The sizes are those after padding.
  const AVIINDEX_ENTRY expected[] = {
      {id00db, 0x12, 4, 1004},
      {id01wb, 0, 4 + 1012, kAudioPerSecond},
      {id00db, 0x12, 4 + 1012 + kAudioPerSecond + 8, 8},
  };
  ASSERT_EQ(enc.IndexCount(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(enc.Index()[i].ckid, expected[i].ckid);
    EXPECT_EQ(enc.Index()[i].flags, expected[i].flags);
    EXPECT_EQ(enc.Index()[i].offset, expected[i].offset);
    EXPECT_EQ(enc.Index()[i].size, expected[i].size);
  }
  EXPECT_EQ(enc.TotalFrames(), 2u);

  ASSERT_EQ(enc.Finish(), 0);
  // Three entries of 16 bytes plus the 8-byte idx1 header.
  EXPECT_EQ(enc.IndexSize(), 3u * 16 + 8);
  const std::vector<uint8_t> own(36, 0x5A);
  AppendChunk(io, "zmh1", own);
  ASSERT_EQ(enc.Close(), 0);

  const auto f = ReadAll(path);
  // Type, padded frame, sound and small frame add up to 4 + 1012 + 16168 + 16 = 17200.
  const uint32_t movieSize = 4 + 1012 + (kAudioPerSecond + 8) + 16;
  EXPECT_EQ(Id(f, hs), "LIST");
  EXPECT_EQ(U32(f, hs + 4), movieSize);
  EXPECT_EQ(Id(f, hs + 8), "movi");
  // The padded frame: 1001 data bytes, then three zeros.
  const size_t first = hs + 12;
  EXPECT_EQ(Id(f, first), "00db");
  EXPECT_EQ(U32(f, first + 4), 1004u);
  EXPECT_TRUE(std::equal(a->data, a->data + 1001, f.begin() + first + 8));
  EXPECT_EQ(f[first + 8 + 1001] | f[first + 8 + 1002] | f[first + 8 + 1003], 0);

  // idx1 right behind the movie list; every entry points at its chunk.
  const size_t idx = hs + 8 + movieSize;
  EXPECT_EQ(Id(f, idx), "idx1");
  ASSERT_EQ(U32(f, idx + 4), 48u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const size_t e = idx + 8 + 16 * i;
    EXPECT_EQ(U32(f, e), expected[i].ckid);
    EXPECT_EQ(U32(f, e + 4), expected[i].flags);
    EXPECT_EQ(U32(f, e + 8), expected[i].offset);
    EXPECT_EQ(U32(f, e + 12), expected[i].size);
    // Adding the list start and its 8 header bytes turns the index offset into a file position.
    const size_t chunk = hs + 8 + U32(f, e + 8);
    EXPECT_EQ(U32(f, chunk), expected[i].ckid);
    EXPECT_EQ(U32(f, chunk + 4), expected[i].size);
  }

  // Final counts, and the RIFF ends where the appended chunk begins.
  const uint32_t riff = U32(f, 4);
  // The RIFF size leaves out its own first 8 bytes, but the movi list header adds 8, so the two
  // cancel: 320 + 17200 + 56 = 17576. The extra chunk starts at 17584 and isn't counted.
  EXPECT_EQ(riff, hs + movieSize + 56);
  EXPECT_EQ(Id(f, 8 + riff), "zmh1");
  EXPECT_EQ(U32(f, 12 + riff), 36u);
  EXPECT_EQ(f.size(), 8u + riff + 8 + 36);
  EXPECT_EQ(f.back(), 0x5A);
  EXPECT_EQ(U32(f, 44) & 0x10, 0x10u);       // has index
  EXPECT_EQ(U32(f, 48), 2u);                 // frames
  EXPECT_EQ(U32(f, 140), 2u);                // video length
  // Length in blocks of 2 bytes: 16160 / 2 = 8080.
  EXPECT_EQ(U32(f, 204 + 52), kAudioPerSecond / 2);  // audio length in blocks
  EXPECT_EQ(U32(f, 296 + 20), 2u);           // frames of all RIFFs
}

TEST(AVIEnc, DummyVideoRepeatsTheLastVideoEntry) {
  TempDir dir;
  const std::string path = dir / "d.avi";
  DiskFileIO io;
  AVIEnc enc(&io);
  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  EXPECT_EQ(enc.WriteDummyVideo(), -1);  // nothing to repeat yet
  EXPECT_EQ(enc.IndexCount(), 0u);
  EXPECT_EQ(enc.TotalFrames(), 0u);

  FramePtr v = PatternFrame(101, 1);
  AudioPtr s = ToneSecond();
  ASSERT_EQ(enc.WriteVideo(v.get()), 0);
  ASSERT_EQ(enc.WriteAudio(s.get()), 0);
  // Tell(2) gives the end of the file, so it shows growth regardless of where the position stands.
  const int64_t sizeBefore = io.Tell(2);
  ASSERT_EQ(enc.WriteDummyVideo(), 0);
  ASSERT_EQ(enc.WriteDummyVideo(), 0);
  EXPECT_EQ(io.Tell(2), sizeBefore);  // no data written
  ASSERT_EQ(enc.IndexCount(), 4u);
  // Entry 1 is the sound, yet the repeats match entry 0: the last video entry is used, not the
  // last entry of any kind.
  for (int i : {2, 3}) {
    EXPECT_EQ(enc.Index()[i].ckid, enc.Index()[0].ckid);
    EXPECT_EQ(enc.Index()[i].flags, enc.Index()[0].flags);
    EXPECT_EQ(enc.Index()[i].offset, enc.Index()[0].offset);
    EXPECT_EQ(enc.Index()[i].size, enc.Index()[0].size);
  }
  EXPECT_EQ(enc.TotalFrames(), 3u);
  EXPECT_EQ(enc.FirstRiffFrames(), 3u);
  ASSERT_EQ(enc.Finish(), 0);
  ASSERT_EQ(enc.Close(), 0);

  const auto f = ReadAll(path);
  // Three frames are announced although the movi list holds one video chunk; two of them exist
  // only as index entries.
  EXPECT_EQ(U32(f, 48), 3u);
  EXPECT_EQ(U32(f, 140), 3u);
  EXPECT_EQ(U32(f, 296 + 20), 3u);
  // Finds idx1 from the size stored in the movi list at 320, then reads the size field 4 bytes
  // into it.
  EXPECT_EQ(U32(f, 320 + 8 + U32(f, 324) + 4), 4u * 16);  // idx1 size
}

TEST(AVIEnc, RejectsBadInputWithAClearTrace) {
  TempDir dir;
  const std::string path = dir / "e.avi";
  // The parent directory isn't created, so opening fails inside the operating system and its error
  // text must reach the trace.
  const std::string missing = dir / "no-such-dir/e.avi";
  DiskFileIO io;
  AVIEnc enc(&io);

  {
    TraceCapture trace;
    EXPECT_EQ(enc.Open(nullptr, &kMjpeg320, &kMjpg, 30, nullptr), 1);
    EXPECT_TRUE(trace.Contains("AVIEnc::avi_open_write - Filename is NULL \n"));
  }
  {
    TraceCapture trace;
    EXPECT_EQ(enc.Open(missing.c_str(), &kMjpeg320, &kMjpg, 30, nullptr), 1);
    EXPECT_TRUE(trace.Contains("open " + missing + ": No such file or directory\n"));
    EXPECT_TRUE(trace.Contains("AVIEnc::avi_open_write - Open " + missing + " failed: No such file or directory \n"));
    EXPECT_FALSE(enc.IsOpen());
  }
  const VideoFormat raw{VIDEO_BGR24, 320, 240, 960};
  const AudioFormat badKind{5, 8080}, noRate{AUDIO_16_MONO, 0};
  const struct {
    const char* what;
    const VideoFormat* video;
    const VideoPrivate* priv;
    uint32_t fps;
    const AudioFormat* audio;
  } bad[] = {
      {"frame rate 0", &kMjpeg320, &kMjpg, 0, nullptr},
      {"no private record", &kMjpeg320, nullptr, 30, nullptr},
      {"raw video", &raw, &kMjpg, 30, nullptr},
      {"audio kind 5", nullptr, nullptr, 0, &badKind},
      {"sample rate 0", nullptr, nullptr, 0, &noRate},
      {"no stream", nullptr, nullptr, 30, nullptr},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    TraceCapture trace;
    EXPECT_EQ(enc.Open(path.c_str(), c.video, c.priv, c.fps, c.audio), 1);
    EXPECT_FALSE(enc.IsOpen());
    EXPECT_FALSE(trace.Lines().empty());
  }

  FramePtr v = PatternFrame(16, 0);
  AudioPtr s = ToneSecond();
  // Nothing open.
  EXPECT_EQ(enc.WriteVideo(v.get()), -1);
  EXPECT_EQ(enc.WriteAudio(s.get()), -1);
  EXPECT_EQ(enc.WriteDummyVideo(), -1);
  EXPECT_EQ(enc.Finish(), -1);
  // Closing without an open file counts as success, unlike the write calls and Finish above.
  EXPECT_EQ(enc.Close(), 0);

  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, nullptr), 0);
  EXPECT_EQ(enc.WriteAudio(s.get()), -1);  // no audio stream
  EXPECT_EQ(enc.WriteVideo(nullptr), -1);
  // Only the declared size is changed, and the frame has to be refused before its data is read.
  // Restoring 16 makes the same frame acceptable again.
  v->dataSize = v->capacity + 1;  // claims more than its storage
  EXPECT_EQ(enc.WriteVideo(v.get()), -1);
  v->dataSize = 16;
  ASSERT_EQ(enc.WriteVideo(v.get()), 0);
  ASSERT_EQ(enc.Finish(), 0);
  EXPECT_EQ(enc.WriteVideo(v.get()), -1);  // the index is already written
  EXPECT_EQ(enc.Finish(), 0);              // and is not written twice
  ASSERT_EQ(enc.Close(), 0);
  const auto f = ReadAll(path);
  // Header 228, movi list 12, one chunk of 8 + 16, and idx1 with one entry make 288. The refused
  // calls added no bytes, and the second Finish added no second index.
  EXPECT_EQ(f.size(), 228u + 12 + 24 + 8 + 16);
  EXPECT_EQ(U32(f, 4), f.size() - 8);
}

// A failed write reports -1, drops the partial chunk and leaves a file whose
// index and headers still describe what was written.
TEST(AVIEnc, FailedWritesAreReportedAndTheFileStaysConsistent) {
  TempDir dir;
  const std::string path = dir / "full.avi";
  FullDiskIO io;
  AVIEnc enc(&io);
  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  FramePtr v = PatternFrame(1000, 2);
  AudioPtr s = ToneSecond();
  ASSERT_EQ(enc.WriteVideo(v.get()), 0);

  {
    TraceCapture trace;
    io.m_budget = 8 + 100;  // the chunk header fits, the data does not
    EXPECT_EQ(enc.WriteVideo(v.get()), -1);
    EXPECT_TRUE(trace.Contains("write " + path + ": No space left on device\n"));
    // Less than the 8 bytes of a chunk header, so this time the failure comes before any sound
    // data.
    io.m_budget = 4;
    EXPECT_EQ(enc.WriteAudio(s.get()), -1);
  }
  EXPECT_EQ(enc.TotalFrames(), 1u);
  // Counts and index still describe only the first frame, since entries may be added only for
  // chunks that were written completely.
  EXPECT_EQ(enc.IndexCount(), 1u);
  io.m_budget = 0;
  EXPECT_EQ(enc.Finish(), -1);  // the index did not reach the disk
  io.m_budget = 0;
  // Close reports the failure but still closes the file; otherwise the Open below could not
  // succeed.
  EXPECT_EQ(enc.Close(), -1);   // nor the final headers
  ASSERT_FALSE(enc.IsOpen());

  // Once space is back, a new file of the same content closes cleanly.
  io.m_budget = UINT64_MAX;
  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  ASSERT_EQ(enc.WriteVideo(v.get()), 0);
  // The second frame fails halfway, and then space returns before Finish. This checks that writing
  // resumes at the end of the last complete chunk.
  io.m_budget = 8 + 100;
  EXPECT_EQ(enc.WriteVideo(v.get()), -1);
  io.m_budget = UINT64_MAX;
  ASSERT_EQ(enc.Finish(), 0);
  ASSERT_EQ(enc.Close(), 0);
  const auto f = ReadAll(path);
  const uint32_t movieSize = 4 + 1008;
  EXPECT_EQ(U32(f, 320 + 4), movieSize);
  // 320 + 8 + 1012 = 1340, the same place where the failed frame began.
  const size_t idx = 320 + 8 + movieSize;  // written over the dropped chunk
  EXPECT_EQ(Id(f, idx), "idx1");
  EXPECT_EQ(U32(f, idx + 4), 16u);
  // The single-entry index takes 24 bytes, so the RIFF ends at 1364 and its size is 1356.
  EXPECT_EQ(U32(f, 4), idx + 24 - 8);
  EXPECT_EQ(U32(f, 48), 1u);
}

// ffprobe and ffmpeg read what we write: real MJPEG frames, with and without
// PCM sound, and a chunk of our own behind the RIFF.
TEST(AVIEnc, FfmpegReadsTheWrittenFile) {
  const auto& frames = TestFrames();
  ASSERT_EQ(frames.size(), 60u) << "ffmpeg did not produce the test frames";
  TempDir dir;
  for (const bool withAudio : {true, false}) {
    SCOPED_TRACE(withAudio ? "with audio" : "video only");
    const std::string path = dir / (withAudio ? "av.avi" : "v.avi");
    DiskFileIO io;
    AVIEnc enc(&io);
    ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, withAudio ? &kBackupAudio : nullptr), 0);
    AudioPtr tone = ToneSecond();
    // Interleaves by the second: 30 frames, then one second of sound, giving 60 frames in two
    // seconds.
    for (int second = 0; second < 2; ++second) {
      for (int i = 0; i < 30; ++i) {
        FramePtr f = MakeFrame(frames[second * 30 + i]);
        ASSERT_EQ(enc.WriteVideo(f.get()), 0);
      }
      if (withAudio) {
        ASSERT_EQ(enc.WriteAudio(tone.get()), 0);
      }
    }
    ASSERT_EQ(enc.Finish(), 0);
    AppendChunk(io, "zmh1", std::vector<uint8_t>(36, 1));
    ASSERT_EQ(enc.Close(), 0);

    // Counting is switched on because nb_read_frames is only filled when ffprobe goes through the
    // frames instead of relying on the header.
    const auto streams = ProbeStreams(path, true);
    ASSERT_EQ(streams.size(), withAudio ? 2u : 1u);
    const std::string& v = streams[0];
    EXPECT_EQ(Field(v, "codec_type"), "video");
    EXPECT_EQ(Field(v, "codec_name"), "mjpeg");
    EXPECT_EQ(Field(v, "width"), "320");
    EXPECT_EQ(Field(v, "height"), "240");
    EXPECT_EQ(Field(v, "nb_read_frames"), "60");
    EXPECT_NEAR(Rate(Field(v, "avg_frame_rate")), 30.0, 0.01);
    if (withAudio) {
      const std::string& a = streams[1];
      EXPECT_EQ(Field(a, "codec_type"), "audio");
      EXPECT_EQ(Field(a, "codec_name"), "pcm_s16le");
      EXPECT_EQ(Field(a, "sample_rate"), "8080");
      EXPECT_EQ(Field(a, "channels"), "1");
      EXPECT_EQ(Field(a, "nb_frames"), std::to_string(2 * kAudioPerSecond / 2));  // two seconds of samples
    }
    // Decodes the file without producing output. As only errors are printed, an empty text means
    // that both the pictures and the container were read without complaint, including the extra
    // chunk at the end.
    const RunResult decode = RunShell("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out, "");
  }
}

// Two extensions, the second left open by a Close without Finish: every
// extension header ends up with the sizes of its data.
TEST(AVIEnc, ExtensionsChainAndCloseCompletesTheLastOne) {
  SparseIO io;
  AVIEnc enc(&io);
  TraceCapture trace;
  ASSERT_EQ(enc.Open("sparse.avi", &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  const uint32_t hs = enc.HeaderSize();
  // The contents don't matter, as SparseIO drops writes of this size. The odd length still
  // exercises the padding in extension sizes.
  FramePtr big(VideoFrameBuffer::Create(kMjpeg320, (1 << 20) + 3));
  big->dataSize = big->capacity;  // padded to 1 MiB + 4
  AudioPtr tone = ToneSecond();
  uint32_t n = 0;
  // Runs a few frames into the second extension, so that Close finds it unfinished but not empty.
  while (enc.ExtensionCount() < 2 || enc.ExtensionFrames() < 10) {
    ASSERT_EQ(enc.WriteVideo(big.get()), 0);
    if (++n % 30 == 0) {
      ASSERT_EQ(enc.WriteAudio(tone.get()), 0);
    }
    // Turns an encoder that never starts an extension into a failure after about 10 GB of
    // simulated data instead of an endless loop.
    ASSERT_LT(n, 10000u);
  }
  EXPECT_TRUE(trace.Contains("avi bigfile #1\n"));
  EXPECT_TRUE(trace.Contains("avi bigfile #2\n"));
  // Taken before Close, so the last check also shows that the stored sizes cover exactly the data
  // written until then.
  const int64_t end = io.Size();
  ASSERT_EQ(enc.Close(), 0);

  const auto head = io.At(0, hs + 12);
  const uint32_t riff = U32(head, 4);
  // Without idx1 the RIFF ends with its movi list: 8 bytes are left out for the RIFF header and 8
  // added for the list header, which leaves header size plus list size.
  EXPECT_EQ(riff, hs + U32(head, hs + 4));
  EXPECT_EQ(U32(head, 44) & 0x10, 0u);
  // The main header counts the first RIFF only, while the odml field below counts frames across
  // the extensions too.
  EXPECT_EQ(U32(head, 48), enc.FirstRiffFrames());
  EXPECT_EQ(U32(head, 296 + 20), n);
  int64_t ext = 8 + static_cast<int64_t>(riff);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // These 24 bytes hold the RIFF header, the AVIX type, the list header and the movi type. The
    // list size is 12 less than the RIFF size, for AVIX and the list's own id and size.
    const auto h = io.At(ext, 24);
    ASSERT_EQ(Id(h, 0), "RIFF");
    EXPECT_EQ(Id(h, 8), "AVIX");
    EXPECT_EQ(U32(h, 16), U32(h, 4) - 12);
    EXPECT_EQ(Id(h, 20), "movi");
    // The first extension had to pass the limit before a second one was started. The last one may
    // be any size.
    if (i == 0) {
      EXPECT_GT(U32(h, 4) - 16, AVIEnc::kRiffLimit);
    }
    ext += 8 + U32(h, 4);
  }
  EXPECT_EQ(ext, end);
}

// Just over 0x7D000000 bytes of movie data with ~1 MB frames: the first RIFF
// closes without idx1 and the rest goes into an AVIX extension.
TEST(AVIEnc, ExtensionPastTwoGigabytesSlow) {
  const auto& frames = TestFrames();
  ASSERT_EQ(frames.size(), 60u) << "ffmpeg did not produce the test frames";
  TempDir dir;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  // Counts the blocks available to ordinary users, not the ones reserved for root. The
  // multiplication is done in 64 bits because the result can exceed 4 GB.
  const uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (freeBytes < (3ull << 30))
    GTEST_SKIP() << "needs 3 GB free in " << dir.path() << ", has " << (freeBytes >> 20) << " MB";

  const std::string path = dir / "big.avi";
  DiskFileIO io;
  AVIEnc enc(&io);
  ASSERT_EQ(enc.Open(path.c_str(), &kMjpeg320, &kMjpg, 30, &kBackupAudio), 0);
  const size_t kFrameBytes = 1 << 20;
  // The spare 4096 bytes take the few bytes by which padded frames exceed 1 MiB. The memcpy below
  // relies on this room, since it doesn't check the size.
  FramePtr buf(VideoFrameBuffer::Create(kMjpeg320, kFrameBytes + 4096));
  ASSERT_TRUE(buf);
  AudioPtr tone = ToneSecond();

  TraceCapture trace;
  uint32_t framesWhenExtended = 0;
  const uint32_t kSeconds = 70;  // 2100 frames, about 2.2 GB
  for (uint32_t second = 0; second < kSeconds; ++second) {
    for (uint32_t i = 0; i < 30; ++i) {
      // The 60 pictures repeat in a cycle, and the changing target varies the frame length so that
      // the padding differs from frame to frame.
      const auto padded = PaddedJpeg(frames[(second * 30 + i) % 60], kFrameBytes + (i % 4));
      std::memcpy(buf->data, padded.data(), padded.size());
      buf->dataSize = static_cast<uint32_t>(padded.size());
      const uint32_t before = enc.MovieDataSize();
      ASSERT_EQ(enc.WriteVideo(buf.get()), 0);
      // Recorded once, right after the write that started the extension. The crossing frame is
      // included, and the later comparison with FirstRiffFrames shows that it belongs to the first
      // RIFF.
      if (enc.ExtensionCount() == 1 && framesWhenExtended == 0) {
        framesWhenExtended = enc.TotalFrames();
        EXPECT_LE(before, AVIEnc::kRiffLimit);  // started by the frame that crossed
        EXPECT_GT(enc.MovieDataSize(), AVIEnc::kRiffLimit);
      }
    }
    ASSERT_EQ(enc.WriteAudio(tone.get()), 0);
  }
  ASSERT_EQ(enc.ExtensionCount(), 1u);
  EXPECT_TRUE(trace.Contains("avi bigfile #1\n"));
  // A repeated frame inside the extension is a real copy of the last chunk.
  ASSERT_EQ(enc.WriteDummyVideo(), 0);
  // 70 * 30 = 2100 written frames plus the repeated one.
  const uint32_t total = kSeconds * 30 + 1;
  EXPECT_EQ(enc.TotalFrames(), total);
  EXPECT_EQ(enc.FirstRiffFrames(), framesWhenExtended);
  EXPECT_EQ(enc.FirstRiffFrames() + enc.ExtensionFrames(), total);
  ASSERT_EQ(enc.Finish(), 0);
  // The first RIFF is already closed and followed by the extension, so Finish has no index to
  // write.
  EXPECT_EQ(enc.IndexSize(), 0u);
  AppendChunk(io, "zmh1", std::vector<uint8_t>(36, 2));
  const uint32_t hs = enc.HeaderSize();
  ASSERT_EQ(enc.Close(), 0);

  // Read the structure back from the headers of the chunks.
  std::ifstream in(path, std::ios::binary);
  auto at = [&](uint64_t pos, size_t n) {
    std::vector<uint8_t> b(n);
    in.seekg(static_cast<std::streamoff>(pos));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    EXPECT_TRUE(in.good()) << "read at " << pos;
    // Clears the error state after it was checked, so that one short read doesn't make the
    // following reads fail as well.
    in.clear();
    return b;
  };
  const auto head = at(0, hs + 12);
  const uint32_t riff = U32(head, 4);
  const uint32_t movieSize = U32(head, hs + 4);
  EXPECT_GT(movieSize, AVIEnc::kRiffLimit);
  EXPECT_EQ(riff, hs + movieSize);                // no idx1 counted
  EXPECT_EQ(U32(head, 44) & 0x10, 0u);            // and none announced
  EXPECT_EQ(U32(head, 48), framesWhenExtended);   // frames of the first RIFF
  EXPECT_EQ(U32(head, 140), framesWhenExtended);
  EXPECT_EQ(U32(head, 296 + 20), total);          // frames of all RIFFs

  // The 64-bit constant keeps the sum from wrapping, as positions in this file go beyond 2 GB.
  const uint64_t ext = 8ull + riff;
  const auto xh = at(ext, 24);
  EXPECT_EQ(Id(xh, 0), "RIFF");
  EXPECT_EQ(Id(xh, 8), "AVIX");
  EXPECT_EQ(Id(xh, 12), "LIST");
  EXPECT_EQ(Id(xh, 20), "movi");
  const uint32_t extRiff = U32(xh, 4);
  EXPECT_EQ(U32(xh, 16), extRiff - 12);
  // Walk the extension's chunks up to its end, where our own chunk follows.
  uint64_t p = ext + 24;
  const uint64_t extEnd = ext + 8 + extRiff;
  uint32_t videoChunks = 0;
  uint64_t lastVideo = 0, previousVideo = 0;
  // Steps from header to header without reading the data. Stored sizes already include the
  // padding, so 8 + size lands on the next chunk, and a wrong size shows up as an unexpected id or
  // a miss at extEnd.
  while (p < extEnd) {
    const auto ch = at(p, 8);
    if (Id(ch, 0) == "00db") {
      ++videoChunks;
      // Keeps the last two video positions: the repeated frame and the original before it, with
      // the sound of the final second in between.
      previousVideo = lastVideo;
      lastVideo = p;
    } else {
      EXPECT_EQ(Id(ch, 0), "01wb") << "at " << p;
    }
    p += 8 + U32(ch, 4);
  }
  EXPECT_EQ(p, extEnd);
  // The repeat counts here as a chunk of its own, unlike in the first RIFF, where it is only an
  // index entry.
  EXPECT_EQ(videoChunks, total - framesWhenExtended);
  const auto tail = at(extEnd, 8);
  EXPECT_EQ(Id(tail, 0), "zmh1");
  EXPECT_EQ(std::filesystem::file_size(path), extEnd + 8 + 36);
  ASSERT_NE(previousVideo, 0u);
  // The comparison includes the 8-byte chunk header, so the id and the padded size must match as
  // well as the picture.
  const auto last = at(lastVideo, 8 + kFrameBytes);
  const auto before = at(previousVideo, 8 + kFrameBytes);
  EXPECT_TRUE(last == before) << "the repeated frame differs from the one before it";
  in.close();

  const auto streams = ProbeStreams(path, true);
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(Field(streams[0], "codec_name"), "mjpeg");
  // The count covers both RIFFs, so ffprobe has to follow the extension to reach it.
  EXPECT_EQ(Field(streams[0], "nb_read_frames"), std::to_string(total));

  std::error_code ec;
  // Removes the file of more than 2 GB at once and reports a failure through the error code
  // instead of an exception.
  std::filesystem::remove(path, ec);
  EXPECT_FALSE(ec) << ec.message();
}
