/*
 * Builds a card image with synthetic camera recordings, runs the backup job on it and checks the
 * resulting AVI files with ffmpeg, ffprobe and the program's own reader. Place writes a recording
 * into its area and returns the matching list entry with the audio it used; Backup makes a request
 * from such entries, calls FATSaveByGroup and gathers the job's messages in m_messages. Place has
 * to come before Backup, since the job reads the areas that the entries point to. The failure
 * tests use a host that breaks chosen reads, a volume that does not exist, or a tiny tmpfs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BackupJob.h"
#include "Bytes.h"
#include "CStoReader.h"
#include "CameraRecordingWriter.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"
#include "PlayerMessages.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "ZMAVICodec.h"

using namespace zm;
using namespace zm::test;
using ::testing::HasSubstr;

namespace {

// One camera second of sound: 16 ADPCM blocks, a tone that differs per second.
std::vector<uint8_t> AdpcmSecond(int seed) {
  // At the 8080 Hz that ffprobe is expected to report, one second is 16 blocks of 505 samples, or
  // 16160 bytes once decoded to 16 bits.
  std::vector<int16_t> pcm(ImaSamplesPerBlock(kCameraAdpcmBlock) * 16);
  // The amplitude of 8000 stays well inside 16 bits, and seed + 1 keeps the tone from being flat
  // at seed 0.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * (seed + 1) * static_cast<double>(i)));
  return ImaAdpcmEncode(pcm.data(), pcm.size(), kCameraAdpcmBlock);
}

// The defaults give the smallest useful recording: one second with two frames. Seconds count from
// 0, so -1 in the two fault fields means that no second is affected.
struct RecSpec {
  int width = 64, height = 48;
  uint32_t fps = 2;
  int seconds = 1;
  int repeatInSecond = -1;     // this second's last frame is a repeated index entry
  int damagedAudioSecond = -1; // this second's audio chunk is cut short
  int gpsRecords = 0;
  int gsSamples = 0;
  uint8_t gsSetting[3] = {1, 2, 3};
};

// What a test needs to know about a recording after placing it. The frame count includes repeated
// index entries, and a damaged audio chunk is kept in its shortened form.
struct Placed {
  FileEntry entry;
  std::vector<std::vector<uint8_t>> audio;  // ADPCM chunks as placed
  uint32_t frames = 0;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns standard output only, unless the command redirects its errors. The exit status is
// dropped, so a failed command shows only through missing or unexpected text.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class BackupJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_image = m_dir / "card.img";
    // Place can use areas 1 to 24 of this card; the largest test fills 21 of them.
    m_builder.Recordings(24);
    ASSERT_TRUE(m_builder.Write(m_image));
  }

  // Places recording k (1-based area) and returns its job list entry.
  Placed Place(int k, const RecSpec& r) {
    Placed p;
    CameraRecordingSettings s;
    s.width = r.width;
    s.height = r.height;
    s.fps = r.fps;
    // The last byte is the area number k, which lets a test tell from a file's header which
    // recording it came from.
    const uint8_t start[6] = {24, 5, 17, 10, 20, static_cast<uint8_t>(k)};
    std::memcpy(s.start, start, 6);
    std::memcpy(s.gsensorSetting, r.gsSetting, 3);
    CameraRecordingWriter w(s);
    std::vector<uint8_t> frame = CameraFrame(EncodeTestFrame(r.width, r.height));
    EXPECT_FALSE(frame.empty());
    for (int sec = 0; sec < r.seconds; ++sec) {
      for (uint32_t f = 0; f < r.fps; ++f) {
        // The repeat replaces the last frame of the second, so the number of index entries stays
        // at fps. It needs an earlier frame to repeat: with fps 1 it could not be used in second
        // 0.
        if (sec == r.repeatInSecond && f + 1 == r.fps)
          EXPECT_TRUE(w.RepeatLastFrame());
        else
          EXPECT_TRUE(w.AddVideoFrame(frame));
      }
      // Area and second together choose the tone, so chunks that were swapped, lost or taken from
      // the other recording change the sound. Seeds stay distinct for recordings of up to ten
      // seconds.
      std::vector<uint8_t> a = AdpcmSecond(k * 10 + sec);
      // The shortened chunk goes both to the card and into p.audio, where the test recognises it
      // by its size.
      if (sec == r.damagedAudioSecond) a.resize(1000);
      EXPECT_TRUE(w.AddAudioChunk(a));
      p.audio.push_back(a);
    }
    p.frames = w.TotalFrames();
    std::vector<uint8_t> avi = w.Finish();
    std::vector<GpsRaw> gps;
    for (int i = 0; i < r.gpsRecords; ++i) {
      GpsRaw g{};
      // The time stamp and latFrac both start as i. The job shifts the stamp in a joined file but
      // leaves the position, so the two together show which record was copied.
      g.timeStamp = static_cast<uint16_t>(i);
      g.status = 'A';
      g.latWhole = 2503, g.latFrac = static_cast<uint16_t>(i), g.latDigits = 4, g.latHemi = 'N';
      g.lonWhole = 12131, g.lonFrac = 7050, g.lonDigits = 4, g.lonHemi = 'E';
      gps.push_back(g);
    }
    std::vector<GSensorSample> gs;
    for (int i = 0; i < r.gsSamples; ++i) gs.push_back({static_cast<uint16_t>(i), 1, 2, 3});
    // Areas are 4096 clusters apart and the first begins at cluster 3: area 2 is at 4099, area 21
    // at 81923.
    const int32_t cluster = 3 + 4096 * (k - 1);
    std::string err;
    // A null pointer, not an empty list, says that the recording has no such data.
    EXPECT_TRUE(PlaceRecordingInArea(m_image, m_builder.AreaStart(cluster), avi, r.gsSamples ? &gs : nullptr,
                                     r.gpsRecords ? &gps : nullptr, &err))
        << err;
    // The entry is filled in by hand as raw bytes and has to agree with what was just placed,
    // because the job finds the recording through it.
    uint8_t* e = p.entry.raw;
    e[0] = 'P';
    e[11] = ResolutionCodeOf(r.width, r.height);
    e[12] = static_cast<uint8_t>(k - 1);
    e[13] = static_cast<uint8_t>(r.fps);
    std::memcpy(e + 14, start, 6);
    // The cluster number is split as in a FAT directory entry, high half at 20 and low half at 26.
    // From area 17 on the high half matters: 65539 is stored as 1 and 3.
    put_le16(e + 20, static_cast<uint16_t>(static_cast<uint32_t>(cluster) >> 16));
    put_le16(e + 26, static_cast<uint16_t>(cluster));
    e[24] = 7;
    // These four bytes carry the number of frames, not a size in bytes.
    put_le32(e + 28, p.frames);
    return p;
  }

  // Runs the backup of one request over `list` (entries firstFile ..
  // firstFile + count - 1) into base path `out`.
  bool Backup(const std::vector<Placed>& placed, int firstFile, int count, const std::string& out,
              int channel = 3, BackupReport* report = nullptr, std::function<bool()> running = {}) {
    // The list and the request start afresh on every call. m_messages does not, so a test that
    // runs several backups sees their messages added up.
    m_list.clear();
    for (const auto& p : placed) m_list.push_back(p.entry);
    m_table = JobRequest{};
    m_table.firstFile = firstFile;
    m_table.fileCount = count;
    // This is the catalog index of the first requested entry, which differs from the list's first
    // one when firstFile is not 0.
    m_table.headerByte16 = placed.empty() ? 0 : placed[static_cast<size_t>(firstFile)].entry.CatalogIndex();
    std::snprintf(m_table.outPath, sizeof m_table.outPath, "%s", out.c_str());
    CStoReader dev;
    EXPECT_TRUE(dev.OpenFile(m_image, Access::ReadWrite));
    // The context holds only a raw pointer to this buffer, to the device and to the list, so all
    // of them must live until the job returns.
    std::vector<uint8_t> sectorBuf(kJobSectorBufBytes);
    JobContext ctx;
    ctx.device = &dev;
    ctx.catalogStart = m_builder.CatalogAddress();
    ctx.jobList = &m_list;
    ctx.table = &m_table;
    // table points to a single request, so a larger count would run past it.
    ctx.count = 1;
    ctx.channel = channel;
    // The job dismounts the volume at this path before it copies, and the image file itself serves
    // as that volume here.
    ctx.volumePath = m_image;
    ctx.sectorBuf = sectorBuf.data();
    // Without a callback from the test the job is never asked to stop.
    ctx.running = running ? running : [] { return true; };
    ctx.notify = [this](uint32_t msg, uintptr_t, bool) { m_messages.push_back(msg); };
    return FATSaveByGroup(ctx, report);
  }

  TempDir m_dir;
  std::string m_image;
  CardImageBuilder m_builder{4 * kGiB};
  std::vector<FileEntry> m_list;
  // The job changes the request while it works. Keeping it as a member lets a test look at it
  // afterwards.
  JobRequest m_table;
  std::vector<uint32_t> m_messages;
};

// "codec,width,height,frames" of the video stream and "codec,rate,channels"
// of the audio stream as ffprobe sees them (frames from the stream header).
std::string ProbeVideo(const std::string& f) {
  return Shell("ffprobe -v error -select_streams v:0 -show_entries "
               "stream=codec_name,width,height,nb_frames -of csv=p=0 '" + f + "'");
}
std::string ProbeAudio(const std::string& f) {
  return Shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
               "-of csv=p=0 '" + f + "'");
}


TEST_F(BackupJobTest, BackupOfTwoRecordingsIsReadByIndependentToolsAndByOurReader) {
  RecSpec a;
  // Five frames a second for two seconds make 10 frames. The repeat in second 1 is the last of
  // them, index 9, as the trace must say.
  a.width = 640, a.height = 480, a.fps = 5, a.seconds = 2, a.repeatInSecond = 1, a.gpsRecords = 3, a.gsSamples = 4;
  RecSpec b = a;
  // The second recording adds frames 10 to 19. Its first second ends after frame 14, so its
  // damaged sound is reported at index 15.
  b.repeatInSecond = -1, b.damagedAudioSecond = 0;
  // A different setting in the second recording makes visible whose settings the joined file
  // keeps.
  b.gsSetting[0] = 9;
  std::vector<Placed> placed = {Place(1, a), Place(2, b)};
  ASSERT_EQ(placed[0].frames, 10u);

  TraceCapture trace;
  BackupReport report;
  const std::string base = m_dir / "G2024-05-17";
  ASSERT_TRUE(Backup(placed, 0, 2, base, 3, &report));
  const std::string out = base + "-0.avi";
  EXPECT_EQ(report.files, std::vector<std::string>{out});
  EXPECT_TRUE(report.incompleteFile.empty());
  EXPECT_EQ(report.frames, 20u);
  EXPECT_EQ(report.seconds, 4u);
  // One progress message for each second: two recordings of two seconds give four.
  EXPECT_EQ(m_messages, std::vector<uint32_t>(4, UM_JOB_PROGRESS));
  EXPECT_EQ(m_table.firstFile, 0);
  // The finished recordings are taken off the request, so fileCount has gone from 2 to 0.
  EXPECT_EQ(m_table.fileCount, 0);
  EXPECT_TRUE(trace.Contains("FATSaveByGroup - WriteDummyVideo at frame index 9"));
  EXPECT_TRUE(trace.Contains("FATSaveByGroup -audio size != 16160 at frame index 15"));
  EXPECT_FALSE(std::filesystem::exists(base + "-1.avi"));

  // Independent tools: the repeated entry is a frame of its own.
  EXPECT_EQ(ProbeVideo(out), "mjpeg,640,480,20\n");
  EXPECT_EQ(ProbeAudio(out), "pcm_s16le,8080,1\n");
  // ffmpeg decodes the whole file and prints errors only, so empty output means that every stream
  // could be read.
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");

  // The sound is our decoding of the camera's chunks, silence for the damaged one.
  std::string expected;
  for (const auto& p : placed)
    for (const auto& chunk : p.audio) {
      // The buffer starts as zeros. A chunk of the wrong size is not decoded and leaves them,
      // which is the full second of silence expected in its place; without it the later sound
      // would move forward.
      std::vector<uint8_t> pcm(kCameraPcmSecondBytes, 0);
      if (chunk.size() == kCameraAudioChunk) {
        ASSERT_EQ(ImaAdpcmDecode(chunk.data(), pcm.data(), chunk.size(), kCameraAdpcmBlock, true),
                  static_cast<int>(kCameraPcmSecondBytes));
      }
      expected.append(pcm.begin(), pcm.end());
    }
  const std::string pcmPath = m_dir / "audio.raw";
  Shell("ffmpeg -v error -i '" + out + "' -map 0:a -f s16le -y '" + pcmPath + "'");
  const std::string pcm = ReadFile(pcmPath);
  EXPECT_EQ(pcm.size(), 4u * kCameraPcmSecondBytes);  // one second per camera chunk
  // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print tens of thousands of
  // binary bytes on a failure.
  EXPECT_TRUE(pcm == expected) << "PCM differs from the decoded camera audio";

  // Our reader: appended camera chunks.
  ZMAVICodec reader;
  ASSERT_EQ(reader.Open(out.c_str(), true), 0);
  uint32_t size = 0;
  auto gps = reader.ReadGPSData(&size);
  ASSERT_TRUE(gps);
  // Three records from each recording, joined into one block.
  ASSERT_EQ(size, 6u * kGpsRawRecordSize);
  const uint16_t stamps[6] = {0, 1, 2, 10, 11, 12};  // the second recording's shifted by 10 frames
  for (int i = 0; i < 6; ++i) {
    const GpsRaw g = ParseGpsRaw(gps.get() + i * kGpsRawRecordSize);
    EXPECT_EQ(g.timeStamp, stamps[i]) << i;
    EXPECT_EQ(g.latFrac, i % 3) << i;
  }
  uint8_t gsHeader[kGSensorHeaderSize];
  auto gs = reader.ReadGSensorData(&size, gsHeader);
  ASSERT_TRUE(gs);
  ASSERT_EQ(size, 8u * kGSensorSampleSize);
  // The header begins with the size of the joined samples, followed by the three setting bytes.
  EXPECT_EQ(get_le32(gsHeader), size);
  EXPECT_EQ(gsHeader[4], 1);  // settings of the file's first recording
  EXPECT_EQ(gsHeader[6], 3);
  // Sample 5 is the second one of the second recording: its own stamp 1 plus the 10 frames before
  // it.
  EXPECT_EQ(ParseGSensorSample(gs.get() + 5 * kGSensorSampleSize).timeStamp, 11);
  auto header = reader.ReadHeader(&size);
  ASSERT_TRUE(header);
  // Four characters of tag and the 32 bytes of a list entry.
  ASSERT_EQ(size, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header.get()), 4), "0400");
  // Only the first 12 bytes are compared with the entry as a block. The frame count further on is
  // that of the joined file, 20, where the entry itself says 10.
  EXPECT_EQ(std::memcmp(header.get() + 4, placed[0].entry.raw, 12), 0);
  EXPECT_EQ(header[rec_header::kCatalogIndex], 0);
  EXPECT_EQ(get_le32(header.get() + rec_header::kTotalFrames), 20u);
}

TEST_F(BackupJobTest, TwentyRecordingsGiveFilesOfFourteenAndSix) {
  std::vector<Placed> placed;
  RecSpec r;  // 1 s, 2 frames of 64x48
  // Area k is entry k - 1 of the list, so a request from entry 1 covers areas 2 to 21.
  for (int k = 1; k <= 21; ++k) placed.push_back(Place(k, r));
  BackupReport report;
  const std::string base = m_dir / "F";
  // The first recording of the list is not part of the request.
  ASSERT_TRUE(Backup(placed, 1, 20, base, 3, &report));
  ASSERT_EQ(report.files, (std::vector<std::string>{base + "-0.avi", base + "-1.avi"}));
  // Each of the 20 recordings lasts one second and sends one message.
  EXPECT_EQ(m_messages.size(), 20u);
  // Two frames for each recording: 14 recordings give 28, the remaining 6 give 12.
  const uint32_t frames[2] = {28, 12};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ProbeVideo(report.files[i]), "mjpeg,64,48," + std::to_string(frames[i]) + "\n");
    ZMAVICodec reader;
    ASSERT_EQ(reader.Open(report.files[i].c_str(), true), 0);
    uint32_t size = 0;
    // The entry follows the 4-byte tag and has its start time at offset 14. Byte 4 + 14 + 5 is
    // thus the last one of the time, where Place stored the area number.
    auto header = reader.ReadHeader(&size);
    ASSERT_TRUE(header);
    EXPECT_EQ(get_le32(header.get() + rec_header::kTotalFrames), frames[i]);
    // Each file's header is its first recording's entry (areas 2 and 16).
    EXPECT_EQ(header[4 + 14 + 5], i == 0 ? 2 : 16);
  }
}

// Mean luma of the first video frame of `file`.
double FirstFrameLuma(const std::string& file) {
  // The gray format has one byte for each pixel, so the output is the picture itself and its
  // average byte is the mean luma.
  const std::string gray = Shell("ffmpeg -v error -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt gray -");
  if (gray.empty()) return -1;
  double sum = 0;
  for (unsigned char c : gray) sum += c;
  return sum / static_cast<double>(gray.size());
}

TEST_F(BackupJobTest, OneCameraOfATwoCameraRecordingIsCutOutAndReencoded) {
  RecSpec r;
  // Two pictures of 640 pixels side by side; the channel chooses which one is kept.
  r.width = 1280, r.height = 480, r.fps = 3;
  std::vector<Placed> placed = {Place(1, r)};
  struct Case { int channel; bool bright; } cases[] = {{2, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    const std::string base = m_dir / ("ch" + std::to_string(c.channel));
    ASSERT_TRUE(Backup(placed, 0, 1, base, c.channel));
    const std::string out = base + "-0.avi";
    EXPECT_EQ(ProbeVideo(out), "mjpeg,640,480,3\n");
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
    const double luma = FirstFrameLuma(out);
    if (c.bright) EXPECT_GT(luma, 180);  // the right half is bright
    else EXPECT_LT(luma, 90);            // the left half is dark

    // The first frame starts with a JFIF APP0 and carries no encoder comment.
    const std::string file = ReadFile(out);
    // The search for the first video chunk starts at "movi", so the same letters in the headers
    // before it cannot match. If either text is missing the result is npos, which the next check
    // catches.
    const size_t chunk = file.find("00db", file.find("movi"));
    ASSERT_NE(chunk, std::string::npos);
    // A chunk is a 4-byte name, a 4-byte little-endian size and then the data, hence the offsets 4
    // and 8.
    const uint32_t n = get_le32(reinterpret_cast<const uint8_t*>(file.data()) + chunk + 4);
    const std::string jpeg = file.substr(chunk + 8, n);
    // The explicit length of 11 is needed because the expected bytes contain zeros, which would
    // otherwise end the string early.
    EXPECT_EQ(jpeg.substr(0, 11), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
    EXPECT_EQ(jpeg.find("Lavc"), std::string::npos);
  }
}

TEST(BackupJfif, CommentBeforeTheScanBecomesJfifApp0) {
  // The length after a marker is big-endian and counts itself but not the marker: 0x0010 means 16,
  // so the segment takes 18 bytes. The comment below is equally long, and exchanging one for the
  // other keeps the size.
  const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x10, 'L', 'a', 'v', 'c', '5', '9', '.', '3', '7', '.', '1', '0', '0', 0};
  // The payload is not a real table. Only the marker and the length matter for finding the next
  // segment.
  const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x04, 0xAA, 0xBB};
  const std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xD9};
  // Puts the start marker FF D8 before the given segments.
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    for (const auto& p : parts) j.insert(j.end(), p.begin(), p.end());
    return j;
  };
  // The APP0 belongs directly after the start marker, wherever the comment was. If there already
  // is one, the comment is only removed and the result is 18 bytes shorter. Without a comment
  // nothing is added.
  struct Case { const char* name; std::vector<uint8_t> in, want; } cases[] = {
      {"comment first", join({com, dqt, scan}), join({app0, dqt, scan})},
      {"comment later", join({dqt, com, scan}), join({app0, dqt, scan})},
      {"app0 kept, comment dropped", join({app0, com, dqt, scan}), join({app0, dqt, scan})},
      {"no comment", join({dqt, scan}), join({dqt, scan})},
      {"not a jpeg", {0x00, 0x01, 0xFF, 0xFE, 0x00, 0x02}, {0x00, 0x01, 0xFF, 0xFE, 0x00, 0x02}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> buf = c.in;
    // The spare 64 bytes are the room the function may use. It receives the used length and the
    // capacity separately.
    buf.resize(c.in.size() + 64);
    const uint32_t n = JfifInsteadOfComment(buf.data(), static_cast<uint32_t>(c.in.size()),
                                            static_cast<uint32_t>(buf.size()));
    // The function returns the new length, and the buffer is cut to it before the comparison.
    buf.resize(n);
    EXPECT_EQ(buf, c.want) << c.name;
  }
  // No room for the APP0: unchanged.
  std::vector<uint8_t> tight = join({dqt, com, scan});
  std::vector<uint8_t> before = tight;
  // The result would be as long as the input, so a capacity one byte smaller is just too little.
  EXPECT_EQ(JfifInsteadOfComment(tight.data(), static_cast<uint32_t>(tight.size()), static_cast<uint32_t>(tight.size() - 1)),
            tight.size());
  EXPECT_EQ(tight, before);
}

// Every read of the job failed in turn, whole and cut short: the job fails
// every time, names the file it cut short once one was begun, and never
// writes to the card.
TEST_F(BackupJobTest, FailingCardReadFailsTheJob) {
  InjectionTally tally;
  RecSpec r;
  r.seconds = 2;
  r.gpsRecords = 2;
  std::vector<Placed> placed = {Place(1, r), Place(2, r)};
  int reads = 0;
  {
    // An undisturbed run first counts the reads, which sets the range of the loop below. The block
    // ends this host's life before the loop installs its own.
    TestHost host;
    ScopedHost scoped(&host);
    ASSERT_TRUE(Backup(placed, 0, 2, m_dir / "clean", 3));
    reads = host.counters().reads.load();
    EXPECT_EQ(host.counters().writes.load(), 0);
  }
  // With hardly any reads the loop would prove little, so a low count stops the test here.
  ASSERT_GT(reads, 20);
  for (bool cut : {false, true}) {
    for (int failAt = 1; failAt <= reads; ++failAt) {
      SCOPED_TRACE((cut ? "short read " : "failed read ") + std::to_string(failAt));
      // A new host for each round starts its counters at zero, so failAt always means the same
      // read of the job.
      TestHost host;
      ScopedHost scoped(&host);
      host.counters().failReadAt = failAt;
      // With cut set, the chosen read delivers too little instead of failing outright; the job
      // must treat both as a failure.
      host.counters().shortTransfers = cut;
      BackupReport report;
      // Each round has its own output name, so the file of one round cannot be mistaken for that
      // of another.
      const std::string out = m_dir / ((cut ? "short" : "fail") + std::to_string(failAt));
      EXPECT_FALSE(Backup(placed, 0, 2, out, 3, &report));
      // The counter covers the card and not the output: the clean run above wrote an AVI file and
      // still counted 0.
      EXPECT_EQ(host.counters().writes.load(), 0);
      // The first read is the first recording's header: no file begun yet.
      if (failAt > 1) {
        EXPECT_EQ(report.incompleteFile, out + "-0.avi");
      }
    }
  }
}

TEST_F(BackupJobTest, RefusedDismountFailsTheJob) {
  std::vector<Placed> placed = {Place(1, RecSpec{})};
  // The context is built by hand here because Backup always passes the image as the volume.
  m_list = {placed[0].entry};
  JobRequest req{};
  req.fileCount = 1;
  std::snprintf(req.outPath, sizeof req.outPath, "%s", (m_dir / "x").c_str());
  CStoReader dev;
  ASSERT_TRUE(dev.OpenFile(m_image, Access::ReadWrite));
  std::vector<uint8_t> buf(kJobSectorBufBytes);
  JobContext ctx;
  ctx.device = &dev;
  ctx.catalogStart = m_builder.CatalogAddress();
  ctx.jobList = &m_list;
  ctx.table = &req;
  ctx.count = 1;
  ctx.sectorBuf = buf.data();
  // Nothing exists at this path, so the dismount cannot succeed.
  ctx.volumePath = m_dir / "no-such-volume";
  TraceCapture trace;
  EXPECT_FALSE(FATSaveByGroup(ctx));
  EXPECT_TRUE(trace.Contains("FATSaveByGroup - cannot dismount the card volume \n"));
  // The job gives up before it creates any output file.
  EXPECT_FALSE(std::filesystem::exists(m_dir / "x-0.avi"));
}

TEST_F(BackupJobTest, StopRequestEndsCleanlyWithAPlayableFile) {
  RecSpec r;
  r.seconds = 3;
  std::vector<Placed> placed = {Place(1, r), Place(2, r)};
  BackupReport report;
  const std::string base = m_dir / "stop";
  // Stop once the first second has been written.
  ASSERT_TRUE(Backup(placed, 0, 2, base, 3, &report, [this] { return m_messages.empty(); }));
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_TRUE(report.incompleteFile.empty());
  EXPECT_EQ(m_messages.size(), 1u);
  // Two frames a second for the single second written, out of the six seconds requested.
  EXPECT_EQ(ProbeVideo(report.files[0]), "mjpeg,64,48,2\n");
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + report.files[0] + "' -f null - 2>&1"), "");
}

TEST_F(BackupJobTest, FullOutputDiskEndsAsDoneAndNamesTheIncompleteFile) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const std::string mnt = m_dir / "small";
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Unmounts on every way out of the test. As a local object it goes before the fixture's
  // temporary directory, which could not be removed with the mount in place. MNT_DETACH works even
  // if a file there is still open.
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};

  RecSpec r;
  // The sound alone overfills the disk: six seconds of 16160 bytes are 96960, against 65536
  // available, whatever size the pictures have.
  r.width = 640, r.height = 480, r.fps = 5, r.seconds = 3;
  std::vector<Placed> placed = {Place(1, r), Place(2, r)};
  TraceCapture trace;
  BackupReport report;
  const std::string base = mnt + "/G";
  // A full disk ends the job with true, unlike a failed card read; only diskFull and
  // incompleteFile in the report tell that the copy is not whole.
  ASSERT_TRUE(Backup(placed, 0, 2, base, 3, &report));
  EXPECT_TRUE(report.diskFull);
  EXPECT_EQ(report.incompleteFile, base + "-0.avi");
  EXPECT_TRUE(trace.Contains("FATSaveByGroup - AVI Write file Fail, Please check your disk !!"));
  EXPECT_TRUE(trace.Contains(base + "-0.avi"));
  // Two recordings of 15 frames would make 30, so fewer must have been counted.
  EXPECT_LT(report.frames, 30u);
}

}  // namespace
