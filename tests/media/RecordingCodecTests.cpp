/*
 * Checks how recordings and the camera's own GPS, G-sensor and header blocks are written and read
 * back, first through a plain AVI file and then through a card image. The file tests write a
 * video, append the camera chunks after it and reopen the result with ZMAVICodec. The card tests
 * share a fixture that builds four recording areas, registers the image with a test host and
 * initialises one QDiskSystem, from which each ZMCardAVICodec opens a recording by its PICT name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AviFixture.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "QDiskSystem.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "ZMAVICodec.h"
#include "ZMCardAVICodec.h"

using namespace zm;
using namespace zm::test;

namespace {


// Record i is 32 bytes at offset 32 * i and carries the time value 30 * i, so three records give
// 0, 30 and 60 in 96 bytes. The card test reads the 60 back from index 2.
std::vector<uint8_t> GpsTrack(int n) {
  std::vector<uint8_t> t(32 * n);
  for (int i = 0; i < n; ++i)
    PutGpsRaw({static_cast<uint16_t>(30 * i), 'A', 3733, 5210, 4, 'N', 12658, 9930, 4, 'E', 20, 5, 1, 90},
              t.data() + 32 * i);
  return t;
}

}  // namespace

TEST(ZMAVICodec, AppendedCameraChunksRoundTrip) {
  TempDir dir;
  const std::string path = dir / "backup.avi";
  const auto gps = GpsTrack(3);
  std::vector<uint8_t> samples(8 * 50, 0x11);
  // The first four bytes hold the sample length in little-endian order: 0x90, 0x01 is 0x190 = 400,
  // which is the 8 * 50 bytes of samples. The other three are payload that must come back
  // unchanged.
  const uint8_t gheader[7] = {0x90, 0x01, 0, 0, 1, 2, 3};
  uint8_t header[36] = {};
  std::memcpy(header, "0400", 4);
  header[15] = kRes2CH;
  {
    ZMAVICodec writer;
    VideoFormat vf{VIDEO_MJPEG, 64, 48, 0};
    VideoPrivate priv{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
    // The AVIEnc:: prefix picks the writing side, since the codec also has the reading Open(path,
    // bool) used further down.
    ASSERT_EQ(writer.AVIEnc::Open(path.c_str(), &vf, &priv, 30, nullptr), 0);
    VideoFrameBuffer* frame = VideoFrameBuffer::Create(vf, 64 * 48 * 3);
    frame->dataSize = 1000;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(writer.WriteVideo(frame), 0);
    frame->Release();
    // The camera chunks are appended after Finish and before Close. Once closed, a write is
    // refused with false.
    ASSERT_EQ(writer.Finish(), 0);
    EXPECT_TRUE(writer.WriteGPSData(gps.data(), static_cast<uint32_t>(gps.size())));
    EXPECT_TRUE(writer.WriteGSensorData(samples.data(), static_cast<uint32_t>(samples.size()), gheader));
    EXPECT_TRUE(writer.WriteHeader(header));
    writer.AVIEnc::Close();
    EXPECT_FALSE(writer.WriteHeader(header));  // closed
  }
  ZMAVICodec reader;
  // 99 is a marker: a read that finds nothing open must leave the caller's size as it was.
  uint32_t size = 99;
  EXPECT_EQ(reader.ReadGPSData(&size), nullptr);  // nothing open yet
  EXPECT_EQ(size, 99u);
  ASSERT_EQ(reader.Open(path.c_str(), true), 0);
  EXPECT_EQ(reader.GetTotalFrames(), 3u);
  auto g = reader.ReadGPSData(&size);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(size, gps.size());
  EXPECT_EQ(std::memcmp(g.get(), gps.data(), size), 0);
  uint8_t gh[7];
  auto s = reader.ReadGSensorData(&size, gh);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(size, samples.size());
  EXPECT_EQ(std::memcmp(gh, gheader, 7), 0);
  auto h = reader.ReadHeader(&size);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(h[15], kRes2CH);
}

TEST(ZMAVICodec, ShortOldHeaderAndMissingChunks) {
  TempDir dir;
  AviSpec spec;
  spec.layout = CameraLayout(1, 30);
  auto bytes = BuildAvi(spec);
  // A 24-byte header block stands at the end of the file, 12 bytes shorter than the 36-byte one.
  // Readers must go by the returned size before they touch later fields.
  const auto zmh1 = CameraBlock("zmh1", std::vector<uint8_t>(24, 7));
  bytes.insert(bytes.end(), zmh1.begin(), zmh1.end());
  const std::string path = dir / "old.avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ZMAVICodec c;
  ASSERT_EQ(c.Open(path.c_str(), true), 0);
  uint32_t size = 0;
  ASSERT_NE(c.ReadHeader(&size), nullptr);
  EXPECT_EQ(size, 24u);  // returned with its real size
  size = 5;
  // Filled with nines so that the zeros seen afterwards can come from the reader alone. A missing
  // G-sensor chunk clears this buffer but leaves size at 5.
  uint8_t gh[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(c.ReadGSensorData(&size, gh), nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(gh[0] | gh[6], 0);  // cleared
  EXPECT_EQ(c.ReadGPSData(&size), nullptr);
}

class CardCodec : public ::testing::Test {
 protected:
  // Builds areas 1 to 3 from one AviSpec and leaves area 4 in the catalog without a recording. The
  // image must be written and registered before Init can use it, and a failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    AviSpec hd;
    hd.width = 1280;
    hd.height = 720;
    hd.layout = CameraLayout(2, 30);
    const uint8_t start[6] = {26, 12, 13, 8, 30, 0};
    // Bytes 90 to 95 are the start time, year first: 26, 12, 13, 8, 30, 0 reads back as 2026-12-13
    // 08:30:00. Bytes 97 to 99 return as the last three G-sensor header bytes, and byte 101 as the
    // group key.
    std::memcpy(hd.info + 90, start, 6);
    hd.info[97] = 5; hd.info[98] = 6; hd.info[99] = 7;
    hd.info[101] = 0x42;
    m_hd = BuildAvi(hd);
    AviSpec damaged = hd;
    damaged.layout = "";
    AviSpec twoCh = hd;
    twoCh.height = 480;
    twoCh.layout = CameraLayout(1, 30);

    CardImageBuilder b(3 * kGiB);
    b.Recordings(4)
        .AreaData(1, m_hd)
        .AreaData(1, CameraBlock("ZMGI", GpsTrack(3)), camera_avi::kGpsBlock)
        .AreaData(1, CameraBlock("ZMGS", std::vector<uint8_t>(1000, 0x22)), camera_avi::kGSensorBlock)
        .AreaData(2, BuildAvi(damaged))
        .AreaData(2, CameraBlock("XXXX", GpsTrack(3)), camera_avi::kGpsBlock)
        .AreaData(2, CameraBlock("ZMGS", std::vector<uint8_t>(16, 0x33)), camera_avi::kGSensorBlock)
        .AreaData(3, BuildAvi(twoCh))
        .AreaData(3, CameraBlock("ZMGI", {}), camera_avi::kGpsBlock);
    const std::string path = m_dir / "card.img";
    ASSERT_TRUE(b.Write(path));
    ASSERT_TRUE(m_host.RegisterCard(path, nullptr));
    ASSERT_EQ(m_disk.Init(path), 0);
  }

  // Members are destroyed in reverse order, so the disk goes while the host is still in scope, and
  // the folder with the image goes last. Keep this order when adding members.
  TempDir m_dir;
  TestHost m_host;
  ScopedHost m_scope{&m_host};
  QDiskSystem m_disk;
  std::vector<uint8_t> m_hd;
};

TEST_F(CardCodec, HeaderFromTheFixedOffsets) {
  ZMCardAVICodec c(&m_disk);
  ASSERT_EQ(c.Open("PICT0001", true), 0);
  uint32_t size = 0;
  auto h = c.ReadHeader(&size);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(size, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.get()), 4), "0040");
  EXPECT_EQ(h[4], 0);
  EXPECT_EQ(h[rec_header::kResolution], kResHD);
  EXPECT_EQ(h[rec_header::kFps], 30);
  EXPECT_EQ(CameraTimeText(h.get() + rec_header::kStart), "2026-12-13 08:30:00");
  EXPECT_EQ(get_le32(h.get() + rec_header::kTotalFrames), 60u);
  EXPECT_EQ(h[rec_header::kGroupKey], 0x42);
  EXPECT_EQ(h[rec_header::kDamaged], 0);
  // Size estimate from the last index entry: (offset + size + 66048) >> 20.
  const size_t idx1 = 508 + get_le32(m_hd.data() + 504);
  // Skips the 8-byte chunk header and 61 entries of 16 bytes. The recording has 60 frames and 2
  // sound chunks, 62 entries in all, so index 61 is the last.
  const uint8_t* last = m_hd.data() + idx1 + 8 + 16 * 61;
  EXPECT_EQ(get_le16(h.get() + 24), (get_le32(last + 8) + get_le32(last + 12) + 66048) >> 20);

  ZMCardAVICodec d(&m_disk);
  ASSERT_EQ(d.Open("PICT0002", true), 0);
  h = d.ReadHeader(&size);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h[rec_header::kDamaged], 1);
  EXPECT_EQ(get_le16(h.get() + 24), 0);
  ZMCardAVICodec two(&m_disk);
  ASSERT_EQ(two.Open("PICT0003", true), 0);
  EXPECT_EQ(two.ReadHeader(&size)[rec_header::kResolution], kRes2CH);
}

TEST_F(CardCodec, CameraBlocksAreReadIndependently) {
  ZMCardAVICodec c(&m_disk);
  ASSERT_EQ(c.Open("PICT0001", true), 0);
  uint32_t size = 0;
  auto gps = c.ReadGPSData(&size);
  ASSERT_NE(gps, nullptr);
  EXPECT_EQ(size, 96u);
  EXPECT_EQ(ConvertGpsTrack(gps.get(), size)[2].timeStamp, 60);
  uint8_t gh[7];
  auto gs = c.ReadGSensorData(&size, gh);
  ASSERT_NE(gs, nullptr);
  EXPECT_EQ(size, 1000u);  // 125 samples, read as two sectors
  EXPECT_EQ(gs[999], 0x22);
  EXPECT_EQ(get_le32(gh), 1000u);
  EXPECT_EQ(gh[4], 5);
  EXPECT_EQ(gh[6], 7);

  ZMCardAVICodec d(&m_disk);
  ASSERT_EQ(d.Open("PICT0002", true), 0);
  // Unlike the file codec's untouched size for a missing chunk, a block with the wrong tag sets
  // size to 0. The G-sensor block of the same recording still reads, and its header argument may
  // be null.
  size = 7;
  EXPECT_EQ(d.ReadGPSData(&size), nullptr);  // wrong tag
  EXPECT_EQ(size, 0u);
  ASSERT_NE(d.ReadGSensorData(&size, nullptr), nullptr);
  EXPECT_EQ(size, 16u);

  ZMCardAVICodec e(&m_disk);
  ASSERT_EQ(e.Open("PICT0003", true), 0);
  size = 7;
  auto empty = e.ReadGPSData(&size);
  EXPECT_NE(empty, nullptr);  // an empty block is an empty allocation
  EXPECT_EQ(size, 0u);
  ZMCardAVICodec f(&m_disk);
  ASSERT_EQ(f.Open("PICT0004", true), 1);  // an area without a recording
  EXPECT_EQ(f.ReadGPSData(&size), nullptr);
}

TEST_F(CardCodec, FramesAndSoundStreamFromTheCard) {
  ZMCardAVICodec c(&m_disk);
  EXPECT_EQ(c.Open("PICT0009", true), 1);  // not in the catalog
  ASSERT_EQ(c.Open("PICT0001", true), 0);
  // A count of 1 after two Open calls shows that the failed one kept no handle on the disk.
  EXPECT_EQ(m_disk.OpenCount(), 1u);
  VideoFrameBuffer* frame = nullptr;
  AudioChunk* audio = nullptr;
  int frames = 0, chunks = 0;
  while (c.ReadNextVideoFrame(&frame) == 0) ++frames;
  while (c.ReadAudioChunk(&audio) == 0) ++chunks;
  EXPECT_EQ(frames, 60);
  EXPECT_EQ(chunks, 2);
  // A seek may land before the requested frame: asking for 45 gives 30, so callers must go on from
  // the returned number.
  EXPECT_EQ(c.SeekVideo(45), 30);
  // Both loops hand the same pointer back in on each call, so one release for the frame and one
  // for the sound chunk are enough at the end.
  frame->Release();
  AudioChunk::Free(audio);
  c.Close();
  EXPECT_EQ(m_disk.OpenCount(), 0u);
}
