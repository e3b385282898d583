/*
 * Runs the AVI reader on small files built in memory, written to disk and opened again. Every
 * frame and audio chunk carries its own number in its first bytes, so a test can tell which chunk
 * it got and not just that a read worked. Video and audio are read through separate positions, by
 * the index when there is one and by scanning the movie list when there is not. Open gives 0 or 1;
 * reads give 0 for data, -1 at the end and -2 for a frame too large for its buffer. The later
 * tests damage sizes, offsets and headers on purpose.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "AVIDec.h"
#include "AviFixture.h"
#include "DiskFileIO.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Several tests call Open repeatedly on the same decoder, so each of them also checks that nothing
// of the previous file is left over.
class AviTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and opens it.
  int Open(const std::vector<uint8_t>& bytes, bool parse = true) {
    // A new name for each call, because the decoder may still hold the previous file open.
    m_path = m_dir / ("f" + std::to_string(m_n++) + ".avi");
    FILE* f = std::fopen(m_path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return m_dec.Open(m_path.c_str(), parse);
  }
  int Open(const AviSpec& spec) { return Open(BuildAvi(spec)); }
  // Frame number carried in the chunk's first bytes.
  static uint32_t Tag(const uint8_t* data) { return get_le32(data); }

  TempDir m_dir;
  std::string m_path;
  int m_n = 0;
  // Must stand before m_dec, which keeps using it: members are destroyed in reverse order, so the
  // decoder goes first.
  DiskFileIO m_io;
  AVIDec m_dec{&m_io};
};

}  // namespace

TEST_F(AviTest, ReadsCameraRecordingInOrderWithTimes) {
  AviSpec spec;
  // Each second is 30 video chunks and then one audio chunk, which makes 90 frames and 3 x 31 = 93
  // index entries.
  spec.layout = CameraLayout(3, 30);
  spec.info[90] = 26; spec.info[91] = 5; spec.info[101] = 7;
  ASSERT_EQ(Open(spec), 0);
  EXPECT_EQ(m_dec.GetTotalFrames(), 90u);
  EXPECT_EQ(m_dec.GetFrameRate(), 30u);
  // A thirtieth of a second cut to whole microseconds, in nanoseconds.
  EXPECT_EQ(m_dec.GetFrameDuration(), 33333000);
  EXPECT_EQ(m_dec.IndexCount(), 93u);
  ASSERT_NE(m_dec.GetVideoFormat(), nullptr);
  EXPECT_EQ(m_dec.GetVideoFormat()->kind, VIDEO_MJPEG);
  EXPECT_EQ(m_dec.GetVideoFormat()->width, 64u);
  EXPECT_EQ(m_dec.GetVideoFormat()->bytesPerLine, 0u);
  ASSERT_NE(m_dec.GetAudioFormat(), nullptr);
  EXPECT_EQ(m_dec.GetAudioFormat()->kind, AUDIO_8_MONO);  // 4-bit IMA ADPCM
  EXPECT_EQ(m_dec.GetAudioFormat()->sampleRate, 8080u);
  EXPECT_EQ(m_dec.CameraInfoBlock()[101], 7);

  // Both pointers start null and are handed back on each read, so one release at the end is
  // enough.
  VideoFrameBuffer* frame = nullptr;
  AudioChunk* audio = nullptr;
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < 30; ++k) {
      ASSERT_EQ(m_dec.ReadNextVideoFrame(&frame), 0);
      const uint32_t n = s * 30 + k;
      EXPECT_EQ(frame->frameNumber, n);
      EXPECT_EQ(Tag(frame->data), n);
      EXPECT_EQ(frame->dataSize, 100u);
      // Video times are multiples of the shortened duration, so frame 30 stands at 999,990,000 ns,
      // while the audio chunk for the same second stands at exactly 1,000,000,000.
      EXPECT_EQ(frame->ptsNs, int64_t(n) * 33333000);
    }
    ASSERT_EQ(m_dec.ReadAudioChunk(&audio), 0);
    EXPECT_EQ(Tag(audio->data), uint32_t(s));
    EXPECT_EQ(audio->ptsNs, s * 1000000000ll);
    EXPECT_EQ(audio->dataSize, 4096u);
  }
  EXPECT_EQ(m_dec.ReadNextVideoFrame(&frame), -1);
  EXPECT_EQ(m_dec.ReadAudioChunk(&audio), -1);
  m_dec.ReleaseVideoFrame(frame);
  m_dec.FreeAudioChunk(audio);
}

TEST_F(AviTest, ReadChunkWalksEveryChunkAndSkipsCount) {
  AviSpec spec;
  spec.layout = CameraLayout(2, 30);
  ASSERT_EQ(Open(spec), 0);
  ChunkRecord* c = nullptr;
  int video = 0, audio = 0;
  while (m_dec.ReadChunk(&c) == 0) (c->id == FourCC("01wb") ? audio : video)++;
  EXPECT_EQ(video, 60);
  EXPECT_EQ(audio, 2);
  m_dec.FreeChunk(c);
  // The walk above ran to the end of the file; this puts the video position back to the start.
  ASSERT_EQ(m_dec.SeekVideo(0), 0);
  ASSERT_EQ(m_dec.SkipVideoFrames(5), 0);
  VideoFrameBuffer* frame = nullptr;
  // Five frames were skipped and two more are skipped here, so frame 7 is read and the position
  // moves on to 8.
  ASSERT_EQ(m_dec.ReadVideoFrame(&frame, 2), 0);  // skips two more
  EXPECT_EQ(Tag(frame->data), 7u);
  EXPECT_EQ(m_dec.GetVideoFrameIndex(), 8);
  ASSERT_EQ(m_dec.ReadVideoFrameInto(frame, 0), 0);
  EXPECT_EQ(Tag(frame->data), 8u);
  // The video reads did not move the audio position: it still stands at chunk 0, which is skipped,
  // and chunk 1 comes next.
  ASSERT_EQ(m_dec.SkipAudioChunk(), 0);
  AudioChunk* a = nullptr;
  ASSERT_EQ(m_dec.ReadAudioChunk(&a), 0);
  EXPECT_EQ(Tag(a->data), 1u);
  frame->Release();
  AudioChunk::Free(a);
}

// A seek goes back to the start of the second that holds the target. If earlier seconds are short
// of frames, the gap is reported as dummy frames and counted in the time. With 28 frames in second
// 0, target 40 lands on frame 28 with 2 dummies, so its time is that of frame 30. In each case the
// time is (result + dummy) x 33333000.
TEST_F(AviTest, SeekAlignsVideoAndAudioToWholeSeconds) {
  struct Case {
    const char* what;
    std::string layout;
    int target, result, dummy;
    int64_t resultPts;    // presentation time of the frame read next
    int nextAudio;        // tag of the next audio chunk, -1 none
  };
  const Case cases[] = {
      {"camera layout", CameraLayout(3, 30), 45, 30, 0, 30 * 33333000ll, 1},
      {"second 0 holds 28 frames", std::string(28, 'v') + "a" + CameraLayout(2, 30), 40, 28, 2,
       30 * 33333000ll, 1},
      {"start of the recording", CameraLayout(3, 30), 0, 0, 0, 0, 0},
      {"last second", CameraLayout(3, 30), 89, 60, 0, 60 * 33333000ll, 2},
      {"no audio, long enough", std::string(100, 'v'), 10, 41, 19, 60 * 33333000ll, -1},
      {"no audio, short", std::string(40, 'v'), 10, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AviSpec spec;
    spec.layout = c.layout;
    ASSERT_EQ(Open(spec), 0);
    EXPECT_EQ(m_dec.SeekVideo(c.target), c.result);
    EXPECT_EQ(m_dec.DummyFrames(), c.dummy);
    VideoFrameBuffer* frame = nullptr;
    ASSERT_EQ(m_dec.ReadNextVideoFrame(&frame), 0);
    EXPECT_EQ(Tag(frame->data), uint32_t(c.result));
    EXPECT_EQ(frame->ptsNs, c.resultPts);
    frame->Release();
    AudioChunk* a = nullptr;
    const int rc = m_dec.ReadAudioChunk(&a);
    // Without audio the seek still works, and the audio read reports the end.
    if (c.nextAudio < 0) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Tag(a->data), uint32_t(c.nextAudio));
      EXPECT_EQ(a->ptsNs, c.nextAudio * 1000000000ll);
    }
    AudioChunk::Free(a);
  }
}

TEST_F(AviTest, LostFrameRepeatsTheChunkAndAudioStillFollows) {
  AviSpec spec;
  // The 'd' adds an index entry that points at the chunk before it. The first second thus still
  // has 30 entries, 29 of them with data of their own.
  spec.layout = std::string(29, 'v') + "d" + "a" + CameraLayout(1, 30);
  ASSERT_EQ(Open(spec), 0);
  VideoFrameBuffer* frame = nullptr;
  std::vector<uint32_t> tags;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(m_dec.ReadNextVideoFrame(&frame), 0);
    tags.push_back(Tag(frame->data));
  }
  EXPECT_EQ(tags[28], 28u);
  EXPECT_EQ(tags[29], 28u);  // the repeated entry
  AudioChunk* a = nullptr;
  ASSERT_EQ(m_dec.ReadAudioChunk(&a), 0);
  EXPECT_EQ(Tag(a->data), 0u);
  ASSERT_EQ(m_dec.ReadAudioChunk(&a), 0);
  EXPECT_EQ(Tag(a->data), 1u);
  frame->Release();
  AudioChunk::Free(a);
}

TEST_F(AviTest, WithoutIndexTheMovieListIsScanned) {
  AviSpec spec;
  spec.layout = CameraLayout(2, 30);
  spec.index = false;
  ASSERT_EQ(Open(spec), 0);
  // Seeking needs the index. The refusal must not disturb the position, as the reads below start
  // at frame 0.
  EXPECT_EQ(m_dec.SeekVideo(10), -1);
  VideoFrameBuffer* frame = nullptr;
  AudioChunk* a = nullptr;
  for (uint32_t i = 0; i < 60; ++i) {
    ASSERT_EQ(m_dec.ReadNextVideoFrame(&frame), 0);
    EXPECT_EQ(Tag(frame->data), i);
  }
  EXPECT_EQ(m_dec.ReadNextVideoFrame(&frame), -1);
  // The video scan has already reached the end of the list, yet the audio starts from its first
  // chunk: the scan keeps a position for each.
  for (uint32_t s = 0; s < 2; ++s) {
    ASSERT_EQ(m_dec.ReadAudioChunk(&a), 0);
    EXPECT_EQ(Tag(a->data), s);
  }
  EXPECT_EQ(m_dec.ReadAudioChunk(&a), -1);
  frame->Release();
  AudioChunk::Free(a);
}

TEST_F(AviTest, HostileFilesGiveAnErrorOrNothingNeverACrash) {
  AviSpec base;
  base.layout = CameraLayout(1, 30);
  const auto good = BuildAvi(base);
  // Each case damages a fresh copy of the same good file, so the cases do not affect one another.
  auto with = [&](std::function<void(std::vector<uint8_t>&)> bend) {
    auto b = good;
    bend(b);
    return b;
  };
  const std::string text(good.begin(), good.end());
  // The type name comes after the four-byte LIST id and the four-byte size, hence the 8.
  const size_t movi = text.find("movi") - 8;  // the movie list's LIST
  ASSERT_EQ(text.substr(movi, 4), "LIST");
  // The list size counts from behind the size field, so this is where the index chunk starts. Its
  // entries follow 8 bytes later and take 16 bytes each, with the chunk's offset at byte 8 and its
  // size at byte 12. Damaging entry 3 leaves frames 0 to 2 readable, and damaging entry 2 leaves
  // two.
  const size_t idx1 = movi + 8 + get_le32(good.data() + movi + 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int open;        // expected Open result
    int frames;      // frames readable before the end (when open)
  };
  const Case cases[] = {
      {"empty", {}, 1, 0},
      {"not RIFF", with([](auto& b) { std::memcpy(b.data(), "RIFX", 4); }), 1, 0},
      {"RIFF WAVE", with([](auto& b) { std::memcpy(b.data() + 8, "WAVE", 4); }), 1, 0},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 300), 1, 0},
      {"cut in the movie data", std::vector<uint8_t>(good.begin(), good.begin() + 2000), 0, 13},  // scanned
      {"cut in the index", std::vector<uint8_t>(good.begin(), good.begin() + idx1 + 8 + 16 * 10 + 5), 0, 10},
      {"huge list sizes", with([](auto& b) { put_le32(b.data() + 16, 0xFFFFFFF0); put_le32(b.data() + 4, 0xFFFFFFF0); }),
       0, 30},
      {"index entry past the movie list", with([&](auto& b) { put_le32(b.data() + idx1 + 8 + 16 * 3 + 8, 0x7FFFFFF0); }),
       0, 3},
      {"index entry size past the end", with([&](auto& b) { put_le32(b.data() + idx1 + 8 + 16 * 2 + 12, 0xFFFFFFFF); }),
       0, 2},
      {"no movie list", with([&](auto& b) { std::memcpy(b.data() + movi + 8, "junk", 4); }), 1, 0},
      {"zero-size stream rate", with([](auto& b) { put_le32(b.data() + 128, 0); }), 0, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Open(c.bytes), c.open);
    if (c.open != 0) {
      EXPECT_FALSE(m_dec.IsOpen());
      continue;
    }
    VideoFrameBuffer* frame = nullptr;
    AudioChunk* a = nullptr;
    int frames = 0;
    // The guard ends the test even if the reader never reports the end. Other errors than -1 are
    // passed over without being counted.
    for (int guard = 0; guard < 200; ++guard) {
      const int rc = m_dec.ReadNextVideoFrame(&frame);
      if (rc == -1) break;
      if (rc == 0) ++frames;
    }
    EXPECT_EQ(frames, c.frames);
    // The results of these two calls are not checked: after damage they may fail, but they must
    // return.
    m_dec.ReadAudioChunk(&a);
    m_dec.SeekVideo(15);
    // The pointer is still null if no read got as far as making a buffer.
    if (frame) frame->Release();
    AudioChunk::Free(a);
  }
}

TEST_F(AviTest, OversizedAndEmptyChunksAreHandled) {
  AviSpec spec;
  spec.width = 8;
  // The buffer is sized from the picture, 8 x 4 x 3 = 96 bytes, and a chunk of 100 does not fit.
  spec.height = 4;  // frame buffer: 96 bytes
  spec.layout = "vvv";
  spec.frameBytes = 100;
  ASSERT_EQ(Open(spec), 0);
  VideoFrameBuffer* frame = nullptr;
  EXPECT_EQ(m_dec.ReadNextVideoFrame(&frame), -2);  // refused, not overflowed
  // The buffer exists even though the read was refused, so the caller has to release it in this
  // case too.
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->capacity, 96u);
  EXPECT_EQ(m_dec.GetVideoFrameIndex(), 1);          // moved past it
  frame->Release();

  spec.width = 64;
  spec.frameBytes = 0;
  ASSERT_EQ(Open(spec), 0);
  frame = nullptr;
  // An empty chunk counts as a frame with no data, not as an error or the end.
  ASSERT_EQ(m_dec.ReadNextVideoFrame(&frame), 0);
  EXPECT_EQ(frame->dataSize, 0u);
  frame->Release();
}

TEST_F(AviTest, CameraInfoBlockNeedsExactly136Bytes) {
  AviSpec spec;
  spec.layout = "va";
  spec.info[90] = 26;
  spec.strdSize = 120;
  ASSERT_EQ(Open(spec), 0);
  // A block of the wrong size is ignored as a whole: byte 90 was within the 120 bytes written, yet
  // it reads as 0.
  EXPECT_EQ(m_dec.CameraInfoBlock()[90], 0);
  spec.strdSize = 136;
  ASSERT_EQ(Open(spec), 0);
  EXPECT_EQ(m_dec.CameraInfoBlock()[90], 26);
}

TEST_F(AviTest, TrailingChunksAndUnparsedOpen) {
  AviSpec spec;
  spec.layout = CameraLayout(1, 30);
  auto bytes = BuildAvi(spec);
  // Appended camera data, then a chunk of an unknown id and size 0.
  for (const char* t : {"gps1", "zzzz"}) {
    bytes.insert(bytes.end(), t, t + 4);
    // The header sizes are not adjusted, so both chunks lie behind the end that the file declares.
    const uint32_t n = std::string(t) == "gps1" ? 64 : 0;
    uint8_t b[4];
    put_le32(b, n);
    bytes.insert(bytes.end(), b, b + 4);
    bytes.insert(bytes.end(), n, 0x41);
  }
  ASSERT_EQ(Open(bytes), 0);
  // 30 frames and one audio chunk; the appended chunks add no entries.
  EXPECT_EQ(m_dec.IndexCount(), 31u);
  ASSERT_EQ(Open(bytes, false), 0);  // only the RIFF header is tested
  EXPECT_TRUE(m_dec.IsOpen());
  EXPECT_EQ(m_dec.IndexCount(), 0u);
  // Closing also clears the frame count and the formats, so nothing of the old file can be read by
  // mistake.
  m_dec.Close();
  EXPECT_FALSE(m_dec.IsOpen());
  EXPECT_EQ(m_dec.GetTotalFrames(), 0u);
  EXPECT_EQ(m_dec.GetVideoFormat(), nullptr);
  EXPECT_EQ(m_dec.Open((m_dir / "missing.avi").c_str(), true), 1);
}

// A recording cut short in an area that was never filled: the movie list
// claims far more than was written and the rest reads as zeros. The scan
// ends at the first blank chunk header instead of stepping through the blank
// space eight bytes at a time (found by fuzzing the card reader).
TEST_F(AviTest, ScanStopsAtBlankSpaceInTheMovieList) {
  // Counts the read calls, since the number of reads and not the result tells a quick stop from a
  // long walk.
  class CountingIO : public DiskFileIO {
   public:
    uint32_t Read(void* buffer, uint32_t len) override {
      ++reads;
      return DiskFileIO::Read(buffer, len);
    }
    int reads = 0;
  };
  AviSpec spec;
  spec.layout = CameraLayout(1, 30);
  spec.index = false;
  auto bytes = BuildAvi(spec);
  const std::string text(bytes.begin(), bytes.end());
  const size_t movi = text.find("movi") - 8;
  constexpr uint32_t kBlank = 64u << 20;
  // Both the movie list and the enclosing RIFF size grow by 64 MiB, so the blank space lies inside
  // what the headers claim.
  put_le32(bytes.data() + movi + 4, get_le32(bytes.data() + movi + 4) + kBlank);
  put_le32(bytes.data() + 4, get_le32(bytes.data() + 4) + kBlank);
  const std::string path = m_dir / "cut.avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::filesystem::resize_file(path, bytes.size() + kBlank);  // sparse: reads as zeros

  CountingIO io;
  AVIDec dec(&io);
  ASSERT_EQ(dec.Open(path.c_str(), true), 0);
  VideoFrameBuffer* frame = nullptr;
  for (uint32_t i = 0; i < 30; ++i) {
    ASSERT_EQ(dec.ReadNextVideoFrame(&frame), 0);
    EXPECT_EQ(Tag(frame->data), i);
  }
  // Counts just the read that meets the blank space. Stepping through 64 MiB in 8-byte headers
  // would take over eight million reads.
  io.reads = 0;
  EXPECT_EQ(dec.ReadNextVideoFrame(&frame), -1);
  EXPECT_LT(io.reads, 16);
  ChunkRecord* chunk = nullptr;
  // The seek reports -1 without an index but still rewinds, so the walk below finds all 30 frames
  // and the audio chunk.
  ASSERT_EQ(dec.SeekVideo(0), -1);  // no index: back to the start
  int chunks = 0;
  while (dec.ReadChunk(&chunk) == 0) ++chunks;
  EXPECT_EQ(chunks, 31);
  dec.ReleaseVideoFrame(frame);
  dec.FreeChunk(chunk);
}
