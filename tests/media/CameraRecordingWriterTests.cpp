// Recordings in the camera's own layout: fixed header offsets, 512-byte
// aligned movie chunks, idx1, the camera blocks of a card area, and what
// ffmpeg makes of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CameraRecordingWriter.h"
#include "ImaAdpcm.h"
#include "MediaTypes.h"
#include "MjpegEncoder.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// `status` is the command's exit code, or -1 when the shell could not be started or was ended by a
// signal; `out` holds stdout and stderr together.
struct Shell {
  int status;
  std::string out;
};

// Appends 2>&1 so that error messages land in `out`, then drains the pipe to its end before
// pclose: closing earlier would lose output and could end the command with SIGPIPE. A tool that is
// not installed shows up as status 127 from the shell.
Shell RunShell(const std::string& cmd) {
  Shell r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// All or nothing: a failed open or a read cut short by the end of the file gives an empty vector,
// so a comparison with expected bytes fails instead of matching a partly filled buffer.
std::vector<uint8_t> ReadRange(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> b(n);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, b.data(), n, at) != static_cast<ssize_t>(n)) b.clear();
  if (fd >= 0) ::close(fd);
  return b;
}

// Real MJPEG frames: a flat picture with a box that moves with `n`.
std::vector<uint8_t> Frame(int w, int h, int n) {
  MjpegEncoder enc;
  YuvImage img(w, h, false);
  // The box covers rows h/4 up to h/2 and is w/8 pixels wide. At 1280x720 that is rows 180 to 359,
  // columns 0 to 159 for n = 0 and 7 to 166 for n = 1; the modulo wraps the column so that it
  // stays within its row.
  for (int y = h / 4; y < h / 2; ++y)
    for (int x = 0; x < w / 8; ++x) img.y[static_cast<size_t>(y) * w + (x + 7 * n) % w] = 200;
  std::vector<uint8_t> jpeg;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_TRUE(enc.Open(w, h, false, 10));
  EXPECT_TRUE(enc.Encode(img, &jpeg));
  return jpeg;
}

// One second of camera sound: a 440 Hz tone, 16 blocks of 256 bytes.
std::vector<uint8_t> SoundSecond() {
  std::vector<int16_t> pcm(kCameraSampleRate);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / kCameraSampleRate));
  return ImaAdpcmEncode(pcm.data(), pcm.size(), kCameraAdpcmBlock);
}

// `at` is the offset of the chunk header from the start of the file; `size` is the payload alone,
// without the 8 header bytes.
struct Chunk {
  size_t at;
  uint32_t id, size;
};

// Walks the movie list chunk by chunk, the way a reader without index does.
std::vector<Chunk> WalkMovie(const std::vector<uint8_t>& f) {
  std::vector<Chunk> out;
  // The list size at 504 counts from the 'movi' tag at 508, so the list ends at 508 plus that size
  // and its first chunk header is at 512. Needs at least 508 bytes in `f`, which the caller has to
  // make sure of.
  const size_t end = 508 + get_le32(&f[504]);
  for (size_t p = 512; p + 8 <= end && p + 8 <= f.size();) {
    out.push_back({p, get_le32(&f[p]), get_le32(&f[p + 4])});
    // Advances by the stored size without rounding up to even, so the walk stays in step only
    // while the stored sizes are already even.
    p += 8 + out.back().size;
  }
  return out;
}

// Reads idx1 where the movie list ends. A missing index and one with no entries both give an empty
// vector, and a truncated one gives just the entries that are complete.
std::vector<AVIINDEX_ENTRY> Index(const std::vector<uint8_t>& f) {
  std::vector<AVIINDEX_ENTRY> out;
  const size_t at = 508 + get_le32(&f[504]);
  if (at + 8 > f.size() || get_le32(&f[at]) != FourCC("idx1")) return out;
  const uint32_t n = get_le32(&f[at + 4]) / 16;
  for (uint32_t i = 0; i < n && at + 8 + 16 * (i + 1) <= f.size(); ++i) {
    const uint8_t* e = &f[at + 8 + 16 * i];
    out.push_back({get_le32(e), get_le32(e + 4), get_le32(e + 8), get_le32(e + 12)});
  }
  return out;
}

CameraRecordingSettings Settings(uint32_t w, uint32_t h, uint32_t fps) {
  CameraRecordingSettings s;
  s.width = w;
  s.height = h;
  s.fps = fps;
  // The values are nonzero and mostly distinct so that a swapped or shifted field shows up: the
  // first test looks for these six bytes at 310, the G-sensor settings at 317 and the group key at
  // 321.
  const uint8_t start[6] = {24, 5, 14, 8, 12, 3};
  std::memcpy(s.start, start, 6);
  s.gsensorSetting[0] = 4; s.gsensorSetting[1] = 5; s.gsensorSetting[2] = 6;
  s.groupKey = 0x21;
  return s;
}

}  // namespace

// Frame payload sizes chosen for the filler rule: a chunk filling its sector
// exactly (504), one leaving a 4-byte gap (500, filler runs to the sector
// after), one leaving exactly a chunk header (496, empty filler), odd sizes
// (padded to even) and multi-sector ones.
TEST(CameraRecordingWriter, FixedOffsetsAndSectorAlignedChunks) {
  struct Case {
    uint32_t w, h, fps;
    bool index;
  };
  for (const Case c : {Case{1280, 720, 30, true}, Case{1280, 480, 15, true}, Case{640, 480, 25, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.index ? "" : " without idx1"));
    CameraRecordingSettings s = Settings(c.w, c.h, c.fps);
    s.writeIndex = c.index;
    CameraRecordingWriter w(s);
    // Frame k takes size k % 8, and two seconds at the lowest rate, 15 fps, give 30 frames, so
    // each size occurs in each case. The 0 entry checks that an empty frame still gets its own
    // chunk and index entry.
    const size_t sizes[] = {504, 500, 496, 1001, 3, 5000, 0, 2047};
    std::vector<uint32_t> expectIds, expectSizes;
    for (int sec = 0; sec < 2; ++sec) {
      for (uint32_t i = 0; i < c.fps; ++i) {
        std::vector<uint8_t> data(sizes[(sec * c.fps + i) % 8], 0xA5);
        ASSERT_TRUE(w.AddVideoFrame(data));
        expectIds.push_back(FourCC("00dc"));
        // The stored size includes the pad byte, where plain RIFF would store the unpadded length:
        // 1001 becomes 1002, 3 becomes 4 and 2047 becomes 2048.
        expectSizes.push_back(static_cast<uint32_t>(data.size() + (data.size() & 1)));
      }
      ASSERT_TRUE(w.AddAudioChunk(SoundSecond()));
      expectIds.push_back(FourCC("01wb"));
      // 8080 samples at 505 per block make 16 blocks, and 16 * 256 = 4096 bytes.
      expectSizes.push_back(4096);
    }
    const std::vector<uint8_t> f = w.Finish();
    ASSERT_GT(f.size(), 512u);

    EXPECT_EQ(get_le32(&f[0]), FourCC("RIFF"));
    EXPECT_EQ(get_le32(&f[4]), f.size() - 8);
    EXPECT_EQ(get_le32(&f[8]), FourCC("AVI "));
    EXPECT_EQ(get_le32(&f[12]), FourCC("LIST"));
    EXPECT_EQ(get_le32(&f[20]), FourCC("hdrl"));
    EXPECT_EQ(get_le32(&f[24]), FourCC("avih"));
    // Microseconds per frame, cut to an integer: 33333 at 30 fps, 66666 at 15 and 40000 at 25.
    EXPECT_EQ(get_le32(&f[32]), 1000000 / c.fps);
    EXPECT_EQ(get_le32(&f[48]), 2 * c.fps);
    EXPECT_EQ(get_le32(&f[64]), c.w);
    EXPECT_EQ(get_le32(&f[68]), c.h);
    // Bit 0x10 of the avih flags announces an idx1, so it has to follow writeIndex.
    EXPECT_EQ(get_le32(&f[44]) & 0x10, c.index ? 0x10u : 0u);
    EXPECT_EQ(get_le32(&f[88]), FourCC("LIST"));
    EXPECT_EQ(get_le32(&f[96]), FourCC("strl"));
    EXPECT_EQ(get_le32(&f[100]), FourCC("strh"));
    EXPECT_EQ(get_le32(&f[108]), FourCC("vids"));
    EXPECT_EQ(get_le32(&f[112]), FourCC("MJPG"));
    // Scale 1 and rate fps: the frame rate is their quotient, which keeps it exact where the
    // microseconds above are rounded.
    EXPECT_EQ(get_le32(&f[128]), 1u);
    EXPECT_EQ(get_le32(&f[132]), c.fps);
    EXPECT_EQ(get_le32(&f[164]), FourCC("strf"));
    EXPECT_EQ(get_le32(&f[168]), 40u);
    EXPECT_EQ(get_le32(&f[176]), c.w);
    EXPECT_EQ(get_le32(&f[212]), FourCC("strd"));
    // The camera info block runs from 220 to 220 + 136 = 356, exactly where the audio stream's
    // LIST starts; another block size would move each header behind it.
    EXPECT_EQ(get_le32(&f[216]), 136u);
    EXPECT_EQ(std::vector<uint8_t>(&f[310], &f[316]), (std::vector<uint8_t>{24, 5, 14, 8, 12, 3}));
    EXPECT_EQ(std::vector<uint8_t>(&f[317], &f[320]), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(f[321], 0x21);
    // The rest of the camera info block is zero.
    for (int i = 220; i < 356; ++i) {
      // Skips the bytes checked above. 316 and 320 are the gaps between start time, G-sensor
      // settings and group key, and have to be zero too.
      if (i < 310 || i == 316 || i == 320 || i > 321) {
        EXPECT_EQ(f[i], 0) << "info block byte " << i;
      }
    }
    // Audio stream: IMA ADPCM, mono, 8080 Hz, blocks of 256 bytes of 505 samples.
    EXPECT_EQ(get_le32(&f[356]), FourCC("LIST"));
    EXPECT_EQ(get_le32(&f[376]), FourCC("auds"));
    EXPECT_EQ(get_le32(&f[432]), FourCC("strf"));
    EXPECT_EQ(get_le16(&f[440]), 0x11);
    EXPECT_EQ(get_le16(&f[442]), 1);
    EXPECT_EQ(get_le32(&f[444]), 8080u);
    EXPECT_EQ(get_le16(&f[452]), 256);
    EXPECT_EQ(get_le16(&f[454]), 4);
    EXPECT_EQ(get_le16(&f[456]), 2);
    // A mono block has a 4-byte header that carries its first sample, then two samples in each
    // remaining byte: 1 + (256 - 4) * 2 = 505.
    EXPECT_EQ(get_le16(&f[458]), 505);
    // The header lists end where the filler begins, and the filler at 500.
    EXPECT_EQ(12 + 8 + get_le32(&f[16]), 460u);
    EXPECT_EQ(get_le32(&f[460]), FourCC("JUNK"));
    EXPECT_EQ(460 + 8 + get_le32(&f[464]), 500u);
    EXPECT_EQ(get_le32(&f[500]), FourCC("LIST"));
    EXPECT_EQ(get_le32(&f[508]), FourCC("movi"));

    const uint32_t movi = get_le32(&f[504]);
    // The last chunk gets its filler as well, so the list ends on a sector boundary and idx1, if
    // written, starts on one.
    EXPECT_EQ((508 + movi) % 512, 0u);
    const auto chunks = WalkMovie(f);
    std::vector<uint32_t> ids, sizesSeen;
    size_t end = 512;
    for (const Chunk& ch : chunks) {
      EXPECT_EQ(ch.at, end) << "chunks follow each other";
      end = ch.at + 8 + ch.size;
      EXPECT_EQ(ch.size % 2, 0u) << "even sizes: RIFF readers that round up agree";
      if (ch.id == FourCC("JUNK")) continue;
      EXPECT_EQ(ch.at % 512, 0u) << "chunk at " << ch.at;
      ids.push_back(ch.id);
      sizesSeen.push_back(ch.size);
    }
    EXPECT_EQ(end, 508 + movi);
    EXPECT_EQ(ids, expectIds);
    EXPECT_EQ(sizesSeen, expectSizes);
    // One filler after every chunk that does not end on a sector boundary; a
    // gap too small for a chunk header pushes the next chunk one sector on.
    size_t fillers = 0;
    // Of these sizes just 504 ends on a boundary. At 30 fps there are 60 frames and 2 sound
    // chunks; 8 of the frames have 504 bytes, which leaves 62 - 8 = 54 fillers.
    for (uint32_t sz : expectSizes) fillers += (8 + sz) % 512 != 0;
    EXPECT_EQ(chunks.size() - ids.size(), fillers);
    std::vector<Chunk> data;
    for (const Chunk& ch : chunks)
      if (ch.id != FourCC("JUNK")) data.push_back(ch);
    for (size_t i = 0; i + 1 < data.size(); ++i) {
      const size_t step = data[i + 1].at - data[i].at;
      const uint32_t sz = data[i].size;
      // With its header, 500 ends at 508 and the 4 bytes left cannot hold a filler header, so the
      // next chunk is 1024 on; 1002 ends at 1010 and is filled up to 1024. Other sizes compare the
      // step with itself and rely on the alignment checks above.
      const size_t expected = sz == 500 || sz == 1002 ? 1024 : sz == 504 || sz == 496 || sz == 0 ? 512 : step;
      EXPECT_EQ(step, expected) << "after a chunk of " << sz;
    }
    const auto index = Index(f);
    if (!c.index) {
      EXPECT_TRUE(index.empty());
      EXPECT_EQ(f.size(), 508 + movi);
      continue;
    }
    // The file ends right after the last index entry; idx1 itself is not filled up to a sector.
    EXPECT_EQ(f.size(), 508 + movi + 8 + 16 * index.size());
    ASSERT_EQ(index.size(), ids.size());
    size_t k = 0;
    for (const Chunk& ch : chunks) {
      if (ch.id == FourCC("JUNK")) continue;
      const auto& e = index[k++];
      EXPECT_EQ(e.ckid, ch.id);
      // 0x10 marks a key frame. An MJPEG frame decodes without its neighbours, so each video entry
      // carries it.
      EXPECT_EQ(e.flags, ch.id == FourCC("00dc") ? 0x10u : 0u);
      // Index offsets count from the 'movi' tag at 508, not from the start of the file: the first
      // chunk, at 512, has offset 4.
      EXPECT_EQ(508 + e.offset, ch.at);
      EXPECT_EQ(e.size, ch.size);
    }
  }
}

// ffmpeg reads what the camera layout gives: every frame decodes, the counts
// and the stream formats are right, with and without sound and index, and a
// lost frame is one index entry more than there are chunks.
TEST(CameraRecordingWriter, FfmpegDecodesRecordings) {
  struct Case {
    const char* name;
    uint32_t w, h;
    int seconds;
    bool audio, index;
    // The second whose last frame is lost, or -1 for none, which no value of `sec` equals.
    int lostSecond;
  };
  const Case cases[] = {
      {"hd", 1280, 720, 2, true, true, -1},
      {"two-camera", 1280, 480, 1, true, true, -1},
      {"lost-frame", 640, 480, 2, true, true, 1},
      {"no-audio", 640, 480, 1, false, true, -1},
      {"no-index", 640, 480, 2, true, false, -1},
  };
  TempDir dir;
  const std::vector<uint8_t> sound = SoundSecond();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRecordingSettings s = Settings(c.w, c.h, 30);
    s.writeIndex = c.index;
    CameraRecordingWriter w(s);
    const std::vector<uint8_t> frames[2] = {Frame(c.w, c.h, 0), Frame(c.w, c.h, 1)};
    int chunks = 0;
    for (int sec = 0; sec < c.seconds; ++sec) {
      for (int i = 0; i < 30; ++i) {
        // The repeat stands in for frame 29, so the second still has 30 frames of time but just 29
        // new chunks.
        if (sec == c.lostSecond && i == 29) {
          ASSERT_TRUE(w.RepeatLastFrame());
        } else {
          ASSERT_TRUE(w.AddVideoFrame(frames[i % 2]));
          ++chunks;
        }
      }
      if (c.audio) {
        ASSERT_TRUE(w.AddAudioChunk(sound));
      }
    }
    // Repeated frames count in the total but not in the chunks: the lost-frame case has 60 frames
    // and 59 chunks. The header field at 48 holds the total.
    EXPECT_EQ(w.TotalFrames(), 30u * c.seconds);
    EXPECT_EQ(w.VideoChunks(), static_cast<uint32_t>(chunks));
    const std::string path = dir / (std::string(c.name) + ".avi");
    const std::vector<uint8_t> f = w.Finish();
    EXPECT_EQ(get_le32(&f[48]), 30u * c.seconds);
    WriteFile(path, f);

    const Shell dec = RunShell("ffmpeg -nostdin -v error -i " + path + " -f null -");
    EXPECT_EQ(dec.status, 0);
    // With -v error ffmpeg prints nothing but errors, so empty output means no complaint even
    // where it carries on and exits with 0.
    EXPECT_EQ(dec.out, "");
    const Shell probe = RunShell("ffprobe -v error -count_packets -show_entries "
                            "stream=codec_name,width,height,r_frame_rate,nb_read_packets,sample_rate,channels "
                            "-of compact=p=0 " + path);
    // -count_packets makes ffprobe read the whole file, so the packet numbers come from the data
    // and not from the header. With p=0 each stream is one line without a section name.
    ASSERT_EQ(probe.status, 0) << probe.out;
    const std::string video = "codec_name=mjpeg|width=" + std::to_string(c.w) + "|height=" + std::to_string(c.h) +
                              "|r_frame_rate=30/1|nb_read_packets=" + std::to_string(chunks);
    // The packet count is that of the chunks, so a repeated frame must not show up as a packet of
    // its own.
    EXPECT_NE(probe.out.find(video), std::string::npos) << probe.out;
    // Expected in the no-audio case too: the header describes the sound stream whether or not
    // sound was added.
    EXPECT_NE(probe.out.find("codec_name=adpcm_ima_wav|sample_rate=8080|channels=1"), std::string::npos)
        << probe.out;
    // Neither stream may be without packets once sound was written.
    if (c.audio) {
      EXPECT_EQ(probe.out.find("nb_read_packets=0\n"), std::string::npos) << probe.out;
    }

    if (c.lostSecond >= 0) {
      // The lost frame: one index entry more than video chunks, pointing at
      // the chunk before.
      const auto index = Index(f);
      std::vector<AVIINDEX_ENTRY> video;
      for (const auto& e : index)
        if (e.ckid == FourCC("00dc")) video.push_back(e);
      ASSERT_EQ(video.size(), 30u * c.seconds);
      // In the lost-frame case this is 30 * 1 + 29 = 59, the last video entry; entry 58 is the
      // chunk it repeats.
      const size_t lost = 30 * c.lostSecond + 29;
      EXPECT_EQ(video[lost].offset, video[lost - 1].offset);
      EXPECT_EQ(video[lost].size, video[lost - 1].size);
      for (size_t i = 1; i < video.size(); ++i)
        if (i != lost) {
          EXPECT_NE(video[i].offset, video[i - 1].offset) << i;
        }
      // Its second still ends with the audio chunk.
      EXPECT_EQ(index[30 * (c.lostSecond + 1) + c.lostSecond].ckid, FourCC("01wb"));
    }
  }
}

TEST(CameraRecordingWriter, RecordingWithoutFrames) {
  for (bool index : {true, false}) {
    SCOPED_TRACE(index ? "with idx1" : "without idx1");
    CameraRecordingSettings s = Settings(1280, 480, 30);
    s.writeIndex = index;
    CameraRecordingWriter w(s);
    // The refused call must not count as a frame either: the total at 48 is checked to be 0 below.
    EXPECT_FALSE(w.RepeatLastFrame()) << "nothing to repeat before the first frame";
    const std::vector<uint8_t> f = w.Finish();
    // The headers and the 'movi' tag fill exactly one sector; an empty idx1 adds its 8-byte
    // header, giving 520.
    ASSERT_EQ(f.size(), index ? 520u : 512u);
    EXPECT_EQ(get_le32(&f[4]), f.size() - 8);
    EXPECT_EQ(get_le32(&f[48]), 0u);
    EXPECT_EQ(get_le32(&f[64]), 1280u);
    EXPECT_EQ(get_le32(&f[68]), 480u);
    EXPECT_EQ(f[132], 30);
    EXPECT_EQ(f[310], 24);
    // The list holds nothing but its own 4-byte 'movi' tag.
    EXPECT_EQ(get_le32(&f[504]), 4u);
    if (index) {
      EXPECT_EQ(get_le32(&f[512]), FourCC("idx1"));
      EXPECT_EQ(get_le32(&f[516]), 0u);
    }
    EXPECT_FALSE(w.AddVideoFrame(std::vector<uint8_t>(10))) << "a finished writer takes nothing more";
  }
}

// The camera blocks at the end of an area and the checks before anything is
// written to the image.
TEST(CameraRecordingWriter, PlacesRecordingAndBlocksInItsArea) {
  TempDir dir;
  const std::string image = dir / "card.img";
  const int64_t area = kCameraAreaSize;  // the second 128 MiB of the image
  {
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Three areas of zeros, extended without writing data. The zeros let later checks tell bytes
    // that were never written from those that were.
    ASSERT_EQ(ftruncate(fd, 3 * kCameraAreaSize), 0);
    ::close(fd);
  }
  CameraRecordingWriter w(Settings(640, 480, 30));
  ASSERT_TRUE(w.AddVideoFrame(Frame(640, 480, 0)));
  const std::vector<uint8_t> avi = w.Finish();
  std::vector<GSensorSample> gs;
  for (int i = 0; i < 65; ++i) gs.push_back({static_cast<uint16_t>(3 * i), int16_t(-i), int16_t(i), int16_t(400 + i)});
  std::vector<GpsRaw> gps(3);
  for (int i = 0; i < 3; ++i) {
    gps[i].timeStamp = static_cast<uint16_t>(30 * i);
    gps[i].status = i ? 'A' : 'V';
  }

  struct Refusal {
    const char* what;
    std::string path;
    int64_t start;
    size_t aviSize;
    size_t samples, records;
  };
  // Each row breaks one rule. Blocks have an 8-byte header, so 4096 samples of 8 bytes or 1024
  // records of 32 bytes both need 32776 bytes, 8 more than fit. An area starting at 2 *
  // kCameraAreaSize + 512 would end 512 bytes past the image.
  const Refusal refusals[] = {
      {"AVI reaching the G-sensor block", image, area, static_cast<size_t>(kCameraAviLimit) + 1, 1, 1},
      {"G-sensor block over 32 KiB", image, area, 512, 4096, 1},
      {"GPS block over 32 KiB", image, area, 512, 1, 1024},
      {"area past the end of the image", image, 2 * kCameraAreaSize + 512, 512, 1, 1},
      {"area not on a sector", image, area + 100, 512, 1, 1},
      {"missing image", dir / "none.img", area, 512, 1, 1},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bytes(r.aviSize, 0x11);
    std::vector<GSensorSample> s(r.samples);
    std::vector<GpsRaw> g(r.records);
    std::string err;
    EXPECT_FALSE(PlaceRecordingInArea(r.path, r.start, bytes, &s, &g, &err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(ReadRange(image, area, 4096), std::vector<uint8_t>(4096, 0)) << "refusals write nothing";

  // The largest tracks that fit: 4095 samples and 1023 records fill 32 KiB.
  std::string err;
  // 8 + 4095 * 8 is exactly 32768. These samples are nonzero and go in before the short track, so
  // that leftovers behind the short one can be seen.
  std::vector<GSensorSample> fullGs(4095, GSensorSample{1, 1, 1, 1});
  std::vector<GpsRaw> fullGps(1023);
  EXPECT_TRUE(PlaceRecordingInArea(image, area, avi, &fullGs, &fullGps, &err)) << err;

  ASSERT_TRUE(PlaceRecordingInArea(image, area, avi, &gs, &gps, &err)) << err;
  EXPECT_EQ(ReadRange(image, area, avi.size()), avi);
  // The G-sensor block starts 64 KiB before the end of the 128 MiB area and the GPS block 32 KiB
  // after it, so each has 32 KiB.
  const auto gsBlock = ReadRange(image, area + 0x7FF0000, 1024);
  ASSERT_EQ(gsBlock.size(), 1024u);
  EXPECT_EQ(get_le32(&gsBlock[0]), FourCC("ZMGS"));
  // The size field counts the samples without the 8-byte header: 65 * 8 = 520.
  EXPECT_EQ(get_le32(&gsBlock[4]), 65u * 8);
  for (int i = 0; i < 65; ++i) {
    const GSensorSample s = ParseGSensorSample(&gsBlock[8 + 8 * i]);
    EXPECT_EQ(s.timeStamp, 3 * i);
    EXPECT_EQ(s.x, -i);
    EXPECT_EQ(s.z, 400 + i);
  }
  // 528 bytes take two sectors; the rest of the second is zero, over what
  // the larger track before had left there.
  for (size_t i = 8 + 65 * 8; i < 1024; ++i) EXPECT_EQ(gsBlock[i], 0) << i;
  // Byte 1024 of the block is where sample (1024 - 8) / 8 = 127 of the full track starts, and its
  // time stamp of 1 is still there.
  EXPECT_EQ(get_le16(&ReadRange(image, area + 0x7FF0000 + 1024, 8)[0]), 1) << "beyond the block: untouched";
  const auto gpsBlock = ReadRange(image, area + 0x7FF8000, 512);
  ASSERT_EQ(gpsBlock.size(), 512u);
  EXPECT_EQ(get_le32(&gpsBlock[0]), FourCC("ZMGI"));
  EXPECT_EQ(get_le32(&gpsBlock[4]), 96u);
  EXPECT_EQ(ParseGpsRaw(&gpsBlock[8 + 32]).timeStamp, 30);
  EXPECT_EQ(ParseGpsRaw(&gpsBlock[8 + 32]).status, 'A');
  // 8 + 3 * 32 = 104 bytes, filled with zeros up to one sector.
  EXPECT_EQ(MakeGpsBlock(gps).size(), 512u);
  for (size_t i = 8 + 96; i < 512; ++i) EXPECT_EQ(MakeGpsBlock(gps)[i], 0) << i;

  // Without tracks the blocks stay as they are; an empty track is an empty block.
  const std::vector<GSensorSample> none;
  // Area 0 has not been written so far, so the null GPS pointer must leave zeros there, while the
  // empty G-sensor track still writes a header with size 0.
  ASSERT_TRUE(PlaceRecordingInArea(image, 0, avi, &none, nullptr, &err)) << err;
  EXPECT_EQ(get_le32(&ReadRange(image, 0x7FF0000, 8)[0]), FourCC("ZMGS"));
  EXPECT_EQ(get_le32(&ReadRange(image, 0x7FF0000, 8)[4]), 0u);
  EXPECT_EQ(ReadRange(image, 0x7FF8000, 8), std::vector<uint8_t>(8, 0));
}
