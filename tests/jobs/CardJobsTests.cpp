// The delete, unlock and repair jobs on card images: exactly the sectors a
// job may touch change, failures of the device are reported, never hidden.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AVIDec.h"
#include "Bytes.h"
#include "CSourceBoxCtx.h"
#include "CameraRecordingWriter.h"
#include "DiskFileIO.h"
#include "CardImageBuilder.h"
#include "JpegFixture.h"
#include "MediaPlayCtrl.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "TestHost.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

uint32_t Id(const char (&s)[5]) { return get_le32(s); }

struct Message {
  uint32_t msg;
  intptr_t value;
  bool sync;
};

class Recorder {
 public:
  CSourceBoxCtx::Notify Sink() {
    return [this](uint32_t msg, uintptr_t value, bool sync) {
      std::lock_guard<std::mutex> lock(m_mx);
      m_msgs.push_back({msg, static_cast<intptr_t>(value), sync});
    };
  }
  std::vector<Message> All() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_msgs;
  }
  int Count(uint32_t msg) const {
    int n = 0;
    for (const auto& m : All()) n += m.msg == msg;
    return n;
  }
  bool Failed() const {
    for (const auto& m : All())
      if (m.msg == UM_JOB_ERROR && m.value == -9) return true;
    return false;
  }

 private:
  mutable std::mutex m_mx;
  std::vector<Message> m_msgs;
};

// Sectors (512-byte numbers) in which two sparse files differ; holes read as zeros.
std::set<int64_t> DifferingSectors(const std::string& a, const std::string& b) {
  std::set<int64_t> out;
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  EXPECT_GE(fa, 0);
  EXPECT_GE(fb, 0);
  std::set<std::pair<int64_t, int64_t>> ranges;
  for (int fd : {fa, fb}) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    off_t at = 0;
    while (at < end) {
      const off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = end;
      ranges.insert({data, hole});
      at = hole;
    }
  }
  std::vector<uint8_t> x(1 << 20), y(1 << 20);
  for (auto [from, to] : ranges) {
    for (int64_t p = from / 512 * 512; p < to; p += static_cast<int64_t>(x.size())) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(x.size()), to - p + 511) / 512 * 512);
      std::fill(x.begin(), x.begin() + n, 0);
      std::fill(y.begin(), y.begin() + n, 0);
      (void)!::pread(fa, x.data(), n, p);
      (void)!::pread(fb, y.data(), n, p);
      for (size_t s = 0; s < n; s += 512)
        if (std::memcmp(x.data() + s, y.data() + s, 512) != 0) out.insert((p + static_cast<int64_t>(s)) / 512);
    }
  }
  ::close(fa);
  ::close(fb);
  return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> v(n);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, v.data(), n, at), static_cast<ssize_t>(n));
  ::close(fd);
  return v;
}

// Copies a sparse image, keeping its holes.
void SparseCopy(const std::string& from, const std::string& to) {
  std::filesystem::remove(to);
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const off_t end = ::lseek(in, 0, SEEK_END);
  ASSERT_EQ(::ftruncate(out, end), 0);
  std::vector<uint8_t> buf(1 << 20);
  off_t at = 0;
  while (at < end) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    for (off_t p = data; p < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), hole - p));
      ASSERT_EQ(::pread(in, buf.data(), n, p), static_cast<ssize_t>(n));
      ASSERT_EQ(::pwrite(out, buf.data(), n, p), static_cast<ssize_t>(n));
      p += static_cast<off_t>(n);
    }
    at = hole;
  }
  ::close(in);
  ::close(out);
}

void WriteBytes(const std::string& path, int64_t at, const std::vector<uint8_t>& v) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_EQ(::pwrite(fd, v.data(), v.size(), at), static_cast<ssize_t>(v.size()));
  ::close(fd);
}

// One recording: `seconds` entries of video chunk counts (the camera lost
// frames when a count is below fps), each followed by a second of sound.
struct RecSpec {
  std::vector<int> chunksPerSecond = {30};
  uint8_t groupKey = 1;
  uint8_t lockFlags = 0;
};

class CardJobs : public ::testing::Test {
 protected:
  CardJobs() : m_scope(&m_host) {}

  // Recording k (1-based) goes to catalog slot k-1, one minute after k-1.
  void MakeCard(const std::vector<RecSpec>& recs) {
    CardImageBuilder b(2 * kGiB);
    b.Recordings(static_cast<int>(recs.size()) + 1);  // one spare slot stays empty
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].lockFlags) b.Lock(static_cast<int>(i), recs[i].lockFlags, 0x11);
    std::string err;
    ASSERT_TRUE(b.Write(m_card, &err)) << err;
    m_catalog = b.CatalogAddress();
    m_areas.clear();
    m_avis.clear();
    const auto jpeg = EncodeTestFrame(160, 120);
    ASSERT_FALSE(jpeg.empty());
    for (size_t i = 0; i < recs.size(); ++i) {
      CameraRecordingSettings s;
      s.width = 1280;
      s.height = 720;
      s.fps = 30;
      const uint8_t start[6] = {23, 5, 1, 10, static_cast<uint8_t>(i), 0};
      std::memcpy(s.start, start, 6);
      s.groupKey = recs[i].groupKey;
      CameraRecordingWriter w(s);
      int frame = 0;
      for (int chunks : recs[i].chunksPerSecond) {
        for (int f = 0; f < chunks; ++f, ++frame) {
          // Tails of varied length put the chunk ends everywhere in a sector,
          // including gaps too short for a filler header.
          std::vector<uint8_t> data = jpeg;
          data.resize(jpeg.size() + static_cast<size_t>((frame * 37) % 512), 0xEE);
          ASSERT_TRUE(w.AddVideoFrame(data));
        }
        ASSERT_TRUE(w.AddAudioChunk(std::vector<uint8_t>(4096, 0x11)));
      }
      m_avis.push_back(w.Finish());
      m_areas.push_back(b.AreaStart(3 + 4096 * static_cast<int32_t>(i)));
      ASSERT_TRUE(PlaceRecordingInArea(m_card, m_areas.back(), m_avis.back(), nullptr, nullptr, &err)) << err;
    }
    ASSERT_TRUE(m_host.RegisterCard(m_card, &err)) << err;
    SparseCopy(m_card, m_before);
  }

  // Runs one job to its end; false when it could not be started.
  bool RunJob(int kind, std::vector<JobRequest> table, Recorder* rec) {
    m_table = std::move(table);
    CSourceBoxCtx ctx(rec->Sink(), m_card);
    ctx.Prepare(m_table.data(), static_cast<int>(m_table.size()), kind);
    if (!ctx.Start()) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ctx.JobActive() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(ctx.JobActive());
    ctx.End(CMyThread::kInfinite);
    return true;
  }

  // Recordings of these cards sort in catalog order; recording k starts at
  // 10:k:00 on 2023-05-01.
  static JobRequest Request(int catalogIndex, int first, int count) {
    JobRequest r;
    r.headerByte16 = catalogIndex;
    r.firstFile = first;
    r.fileCount = count;
    r.idCount = count;
    for (int k = 0; k < count; ++k) {
      const uint8_t start[6] = {23, 5, 1, 10, static_cast<uint8_t>(catalogIndex + k), 0};
      r.ids[k].catalogIndex = static_cast<uint8_t>(catalogIndex + k);
      std::memcpy(r.ids[k].start, start, 6);
    }
    return r;
  }

  int64_t LockSector() const { return (m_catalog + 8192) / 512; }
  int64_t AreaSector(size_t k) const { return m_areas[k] / 512; }
  void ResetCounters() {
    m_host.counters().reads = 0;
    m_host.counters().writes = 0;
  }

  TempDir m_dir;
  TestHost m_host;
  ScopedHost m_scope;
  std::string m_card = m_dir / "card.img";
  std::string m_before = m_dir / "before.img";
  int64_t m_catalog = 0;
  std::vector<int64_t> m_areas;
  std::vector<std::vector<uint8_t>> m_avis;
  std::vector<JobRequest> m_table;
};

// The job list: every recording with a RIFF header, in play-list order, with
// the info block built from its first sector and the lock map.
TEST_F(CardJobs, StartBuildsTheJobListFromTheCard) {
  MakeCard({{{30}, 1, 0x02}, {{30}, 1, 0}, {{30}, 2, 0x08}});
  Recorder rec;
  CSourceBoxCtx ctx(rec.Sink(), m_card);
  ctx.Prepare(nullptr, 0, AVI_EVENT_UNLOCK_BY_GROUP);
  ASSERT_TRUE(ctx.Start());
  while (ctx.JobActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto& list = ctx.JobList();
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].CatalogIndex(), i);
    EXPECT_EQ(list[i].Resolution(), 1);
    EXPECT_EQ(list[i].Fps(), 30);
    EXPECT_EQ(list[i].Start()[4], i);
    EXPECT_EQ(list[i].TotalFrames(), 30u);
    EXPECT_EQ(list[i].FirstCluster(), 3 + 4096 * static_cast<int>(i));
  }
  EXPECT_EQ(list[0].LockFlags(), 0x02);
  EXPECT_EQ(list[1].LockFlags(), 0);
  EXPECT_EQ(list[2].LockFlags(), 0x08);
  EXPECT_EQ(list[2].GroupKey(), 2);
  ctx.End(CMyThread::kInfinite);
}

TEST_F(CardJobs, StartRefusesWhatIsNoCard) {
  MakeCard({});
  Recorder rec;
  CSourceBoxCtx empty(rec.Sink(), m_card);
  empty.Prepare(nullptr, 0, AVI_EVENT_DELETE_BY_GROUP);
  EXPECT_FALSE(empty.Start());
  EXPECT_EQ(empty.LastOpenResult(), kJobOpenEmpty);

  WriteBytes(m_card, 510, {0, 0});
  CSourceBoxCtx broken(rec.Sink(), m_card);
  broken.Prepare(nullptr, 0, AVI_EVENT_DELETE_BY_GROUP);
  EXPECT_FALSE(broken.Start());
  EXPECT_EQ(broken.LastOpenResult(), kJobOpenNotCard);

  CSourceBoxCtx missing(rec.Sink(), m_dir / "nothing.img");
  missing.Prepare(nullptr, 0, AVI_EVENT_DELETE_BY_GROUP);
  EXPECT_FALSE(missing.Start());
  EXPECT_EQ(missing.LastOpenResult(), kJobOpenFailed);
  EXPECT_TRUE(rec.All().empty());
}

// Delete of a locked group: its lock bytes go to zero and the first sector of
// each of its areas is blanked; nothing else on the card changes, and the
// other group keeps its lock.
TEST_F(CardJobs, DeleteTouchesOnlyLockBytesAndFirstSectors) {
  MakeCard({{{30}, 1, 0x02}, {{30}, 1, 0x0A}, {{30}, 2, 0x08}});
  Recorder rec;
  ASSERT_TRUE(RunJob(AVI_EVENT_DELETE_BY_GROUP, {Request(0, 0, 2)}, &rec));
  EXPECT_FALSE(rec.Failed());
  EXPECT_EQ(rec.Count(UM_JOB_DONE), 1);
  EXPECT_EQ(rec.Count(UM_JOB_PROGRESS), 2);
  EXPECT_EQ(DifferingSectors(m_before, m_card), (std::set<int64_t>{LockSector(), AreaSector(0), AreaSector(1)}));
  const auto lock = ReadBytes(m_card, m_catalog + 8192, 8);
  EXPECT_EQ(lock, (std::vector<uint8_t>{0x11, 0, 0x11, 0, 0x11, 0x08, 0, 0}));
  EXPECT_EQ(ReadBytes(m_card, m_areas[0], 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(ReadBytes(m_card, m_areas[1], 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(m_table[0].fileCount, 0);  // counted down as the recordings went
}

TEST_F(CardJobs, UnlockChangesOnlyTheGroupsLockBytes) {
  struct Case {
    const char* name;
    std::vector<RecSpec> recs;
    JobRequest req;
    std::vector<uint8_t> lockAfter;
  };
  const Case cases[] = {
      {"locked group", {{{30}, 1, 0x02}, {{30}, 1, 0x08}, {{30}, 2, 0x0A}}, Request(0, 0, 2),
       {0x11, 0, 0x11, 0, 0x11, 0x0A}},
      {"unlocked group is written back unchanged", {{{30}, 1, 0}, {{30}, 2, 0x0A}}, Request(0, 0, 1),
       {0x00, 0, 0x11, 0x0A, 0, 0}},
      // Only the first recording's flags decide; bits outside 0x0A alone do not.
      {"first recording not locked", {{{30}, 1, 0x01}, {{30}, 1, 0x02}}, Request(0, 0, 2),
       {0x11, 0x01, 0x11, 0x02, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCard(c.recs);
    Recorder rec;
    ASSERT_TRUE(RunJob(AVI_EVENT_UNLOCK_BY_GROUP, {c.req}, &rec));
    EXPECT_FALSE(rec.Failed());
    EXPECT_EQ(rec.Count(UM_JOB_DONE), 1);
    EXPECT_EQ(ReadBytes(m_card, m_catalog + 8192, 6), c.lockAfter);
    const auto diff = DifferingSectors(m_before, m_card);
    EXPECT_TRUE(diff.empty() || diff == std::set<int64_t>{LockSector()});
    // The lock map was written even when it stayed the same.
    EXPECT_GE(m_host.counters().writes.load(), 1);
    ResetCounters();
  }
}

TEST(CompleteSecond, FillsShortSecondsWithEntriesOfThatSecond) {
  auto entries = [](int k) {
    std::vector<IndexEntry> v;
    for (int i = 0; i < k; ++i) v.push_back({0, 0x10, static_cast<uint32_t>(i), 1});
    return v;
  };
  auto offsets = [](const std::vector<IndexEntry>& v) {
    std::vector<uint32_t> o;
    for (const auto& e : v) o.push_back(e.offset);
    return o;
  };
  struct Case {
    int k, fps;
    std::vector<uint32_t> expect;
  };
  const Case cases[] = {
      {28, 30, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
      {5, 7, {0, 0, 1, 2, 2, 3, 4}},           // q = 2: groups {0,1} {2,3}, 4 follows
      {3, 6, {0, 0, 1, 1, 2, 2}},               // missing == k
      {2, 7, {0, 0, 0, 0, 1, 1, 1}},            // fewer chunks than missing: spread evenly
      {1, 30, std::vector<uint32_t>(30, 0)},
      {0, 30, {}},                              // nothing to point at
      {30, 30, offsets(entries(30))},
      {33, 30, offsets(entries(33))},           // more than 31 chunks: kept whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.fps));
    EXPECT_EQ(offsets(CompleteSecond(entries(c.k), static_cast<uint32_t>(c.fps))), c.expect);
  }
}

// A recording whose index was zeroed gets back the index the camera wrote
// (every entry marked as key frame) and its frame counts; it plays again.
TEST_F(CardJobs, RepairRebuildsAZeroedIndex) {
  MakeCard({{{30, 30, 30}, 1, 0}, {{30}, 1, 0}});
  const std::vector<uint8_t>& avi = m_avis[0];
  const uint32_t m = get_le32(avi.data() + 504);
  const size_t idxAt = 508 + m;
  ASSERT_EQ(std::memcmp(avi.data() + idxAt, "idx1", 4), 0);
  std::vector<uint8_t> expectIdx(avi.begin() + static_cast<long>(idxAt), avi.end());
  for (size_t p = 8; p < expectIdx.size(); p += 16) {
    if (get_le32(expectIdx.data() + p) == Id("01wb")) put_le32(expectIdx.data() + p + 4, 0x10);
  }
  // Damage: the index and the frame counts are gone.
  WriteBytes(m_card, m_areas[0] + static_cast<int64_t>(idxAt), std::vector<uint8_t>(expectIdx.size(), 0));
  WriteBytes(m_card, m_areas[0] + 48, {0, 0, 0, 0});
  std::filesystem::remove(m_before);
  SparseCopy(m_card, m_before);

  Recorder rec;
  ASSERT_TRUE(RunJob(AVI_EVENT_REPAIR_BY_GROUP, {Request(0, 0, 1)}, &rec));
  ASSERT_FALSE(rec.Failed());
  const auto msgs = rec.All();
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ(msgs[msgs.size() - 2].msg, UM_REPAIR_DONE);
  EXPECT_EQ(msgs.back().msg, UM_JOB_DONE);
  EXPECT_EQ(rec.Count(UM_JOB_PROGRESS), 2);

  EXPECT_EQ(ReadBytes(m_card, m_areas[0] + static_cast<int64_t>(idxAt), expectIdx.size()), expectIdx);
  const auto head = ReadBytes(m_card, m_areas[0], 512);
  EXPECT_EQ(get_le32(head.data() + 48), 90u);
  EXPECT_EQ(get_le32(head.data() + 408), 90u);
  // Only the header sector and the index sectors changed.
  std::set<int64_t> allowed;
  for (int64_t s = (m_areas[0] + static_cast<int64_t>(idxAt)) / 512;
       s <= (m_areas[0] + static_cast<int64_t>(idxAt + expectIdx.size()) - 1) / 512; ++s)
    allowed.insert(s);
  allowed.insert(AreaSector(0));
  for (int64_t s : DifferingSectors(m_before, m_card)) EXPECT_TRUE(allowed.count(s)) << "sector " << s;

  // The recording plays again: every frame can be read through the index.
  const std::string file = m_dir / "repaired.avi";
  {
    const auto bytes = ReadBytes(m_card, m_areas[0], avi.size());
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  DiskFileIO io;
  AVIDec dec(&io);
  ASSERT_EQ(dec.Open(file.c_str(), true), 0);
  EXPECT_EQ(dec.GetTotalFrames(), 90u);
  EXPECT_EQ(dec.IndexCount(), 93u);
  int frames = 0;
  VideoFrameBuffer* buf = nullptr;
  while (dec.ReadVideoFrame(&buf, 0) == 0) ++frames;
  dec.ReleaseVideoFrame(buf);
  EXPECT_EQ(frames, 90);
}

// A second of 28 chunks at 30 fps: 30 video entries, then the audio entry.
TEST_F(CardJobs, RepairFillsAShortSecond) {
  MakeCard({{{30, 28, 30}, 1, 0}});
  Recorder rec;
  ASSERT_TRUE(RunJob(AVI_EVENT_REPAIR_BY_GROUP, {Request(0, 0, 1)}, &rec));
  ASSERT_FALSE(rec.Failed());
  const uint32_t m = get_le32(m_avis[0].data() + 504);
  const auto idx = ReadBytes(m_card, m_areas[0] + 508 + m, 8 + 16 * 93);
  ASSERT_EQ(std::memcmp(idx.data(), "idx1", 4), 0);
  ASSERT_EQ(get_le32(idx.data() + 4), 16u * 93);
  std::string kinds;
  std::vector<uint32_t> secondOffsets;
  for (int i = 0; i < 93; ++i) {
    const uint8_t* e = idx.data() + 8 + 16 * i;
    kinds += get_le32(e) == Id("01wb") ? 'a' : 'v';
    if (i >= 31 && i < 61) secondOffsets.push_back(get_le32(e + 8));
  }
  EXPECT_EQ(kinds, std::string(30, 'v') + "a" + std::string(30, 'v') + "a" + std::string(30, 'v') + "a");
  // Entries 0 and 14 of the short second are the doubled ones.
  ASSERT_EQ(secondOffsets.size(), 30u);
  EXPECT_EQ(secondOffsets[0], secondOffsets[1]);
  EXPECT_EQ(secondOffsets[15], secondOffsets[16]);
  EXPECT_EQ(std::set<uint32_t>(secondOffsets.begin(), secondOffsets.end()).size(), 28u);
  EXPECT_EQ(get_le32(ReadBytes(m_card, m_areas[0] + 48, 4).data()), 90u);
}

// A device that fails one read or one write, at every step in turn: the job
// ends with -9 (or does not start), never with a false success, and writes
// nothing outside the sectors it may touch.
TEST_F(CardJobs, DeviceFailuresAreReportedAtEveryStep) {
  InjectionTally tally;
  for (int kind : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP, AVI_EVENT_REPAIR_BY_GROUP}) {
    for (bool failWrites : {false, true}) {
      SCOPED_TRACE(std::to_string(kind) + (failWrites ? " write" : " read"));
      MakeCard({{{30, 29}, 1, 0x02}, {{30}, 1, 0}, {{30}, 2, 0}});
      const std::string pristine = m_dir / "pristine.img";
      SparseCopy(m_card, pristine);
      std::set<int64_t> allowed = {LockSector(), AreaSector(0), AreaSector(1)};
      if (kind == AVI_EVENT_REPAIR_BY_GROUP) {
        const uint32_t m = get_le32(m_avis[0].data() + 504);
        const int64_t idxAt = m_areas[0] + 508 + m;
        for (int64_t s = idxAt / 512; s <= (idxAt + 8 + 16 * 63) / 512; ++s) allowed.insert(s);
      }
      // A clean run tells how many transfers there are.
      ResetCounters();
      Recorder clean;
      ASSERT_TRUE(RunJob(kind, {Request(0, 0, 2)}, &clean));
      ASSERT_FALSE(clean.Failed());
      const int total = failWrites ? m_host.counters().writes.load() : m_host.counters().reads.load();
      ASSERT_GT(total, 0);
      for (int64_t s : DifferingSectors(pristine, m_card)) EXPECT_TRUE(allowed.count(s)) << "sector " << s;
      for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE("transfer " + std::to_string(k));
        SparseCopy(pristine, m_card);
        ResetCounters();
        (failWrites ? m_host.counters().failWriteAt : m_host.counters().failReadAt) = k;
        m_host.counters().shortTransfers = true;
        Recorder rec;
        const bool started = RunJob(kind, {Request(0, 0, 2)}, &rec);
        m_host.counters().failWriteAt = 0;
        m_host.counters().failReadAt = 0;
        if (started) {
          EXPECT_TRUE(rec.Failed());
        }
        // A job ends with exactly one of done and error.
        EXPECT_EQ(rec.Count(UM_JOB_DONE) + rec.Count(UM_JOB_ERROR), started ? 1 : 0);
        EXPECT_EQ(rec.Count(UM_REPAIR_DONE), 0);
        for (int64_t s : DifferingSectors(pristine, m_card)) EXPECT_TRUE(allowed.count(s)) << "sector " << s;
      }
    }
  }
}

// A stop request ends the job at its next check, without an error message,
// and the object can run the next job.
TEST_F(CardJobs, StopEndsCleanly) {
  std::vector<RecSpec> recs(6, RecSpec{{30, 30, 30, 30}, 1, 0});
  MakeCard(recs);
  Recorder rec;
  std::vector<JobRequest> table = {Request(0, 0, 6)};
  CSourceBoxCtx ctx(rec.Sink(), m_card);
  ctx.Prepare(table.data(), 1, AVI_EVENT_REPAIR_BY_GROUP);
  ASSERT_TRUE(ctx.Start());
  ctx.End(CMyThread::kInfinite);
  EXPECT_FALSE(ctx.JobActive());
  EXPECT_FALSE(rec.Failed());

  Recorder again;
  CSourceBoxCtx next(again.Sink(), m_card);
  std::vector<JobRequest> t2 = {Request(0, 0, 6)};
  next.Prepare(t2.data(), 1, AVI_EVENT_UNLOCK_BY_GROUP);
  ASSERT_TRUE(next.Start());
  while (next.JobActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(again.Count(UM_JOB_DONE), 1);
  next.End(CMyThread::kInfinite);
}

// A damaged catalog entry whose first cluster reads as negative points at a
// recording head in the PC partition: the jobs that write into areas refuse
// the whole request, and no byte of the PC partition changes.
TEST_F(CardJobs, AnAreaOutsideTheCameraPartitionIsNeverWritten) {
  for (int kind : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_REPAIR_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP}) {
    SCOPED_TRACE(kind);
    MakeCard({{{30}, 1, 0x02}, {{30}, 1, 0}, {{30}, 1, 0}});
    const int32_t cluster = 2 - static_cast<int32_t>((m_catalog - 0x100000) / 32768);
    const int64_t pcHead = m_catalog + (static_cast<int64_t>(cluster) - 2) * 32768;
    ASSERT_LT(pcHead, 0x8000000);
    ASSERT_GT(pcHead, 0);
    std::vector<uint8_t> entry = ReadBytes(m_card, m_catalog + 2 * 32, 32);
    put_le16(entry.data() + 20, static_cast<uint16_t>(static_cast<uint32_t>(cluster) >> 16));
    put_le16(entry.data() + 26, static_cast<uint16_t>(cluster & 0xFFFF));
    ASSERT_EQ(get_le16(entry.data() + 20), 0xFFFF);
    WriteBytes(m_card, m_catalog + 2 * 32, entry);
    WriteBytes(m_card, pcHead, std::vector<uint8_t>(m_avis[2].begin(), m_avis[2].begin() + 512));
    std::filesystem::remove(m_before);
    SparseCopy(m_card, m_before);

    Recorder rec;
    ASSERT_TRUE(RunJob(kind, {Request(0, 0, 3)}, &rec));
    for (int64_t s : DifferingSectors(m_before, m_card)) EXPECT_GE(s, 0x8000000 / 512) << "sector " << s;
    if (kind != AVI_EVENT_UNLOCK_BY_GROUP) {
      EXPECT_TRUE(rec.Failed());
      EXPECT_EQ(rec.Count(UM_JOB_DONE), 0);
      EXPECT_TRUE(DifferingSectors(m_before, m_card).empty());
    }
  }
}

// A request built from a list the card no longer matches (a recording was
// blanked since, or the request names other recordings) is refused whole,
// with nothing written.
TEST_F(CardJobs, AStaleRequestIsRefusedWithNothingWritten) {
  struct Case {
    const char* name;
    bool blankFirst;
    std::function<void(JobRequest&)> bend;
  };
  const Case cases[] = {
      {"first recording blanked since", true, [](JobRequest&) {}},
      {"other start time", false, [](JobRequest& r) { r.ids[1].start[5] = 7; }},
      {"other catalog index", false, [](JobRequest& r) { r.ids[0].catalogIndex = 2; }},
      {"no identity", false, [](JobRequest& r) { r.idCount = 0; }},
      {"past the list", false, [](JobRequest& r) { r.firstFile = 2; }},
  };
  for (int kind : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP, AVI_EVENT_REPAIR_BY_GROUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(kind));
      MakeCard({{{30, 29}, 1, 0x02}, {{30, 29}, 1, 0x02}, {{30, 29}, 1, 0x02}});
      JobRequest req = Request(0, 0, 2);
      c.bend(req);
      if (c.blankFirst) {
        WriteBytes(m_card, m_areas[0], std::vector<uint8_t>(512, 0));
        std::filesystem::remove(m_before);
        SparseCopy(m_card, m_before);
      }
      Recorder rec;
      ASSERT_TRUE(RunJob(kind, {req}, &rec));
      EXPECT_TRUE(rec.Failed());
      EXPECT_EQ(rec.Count(UM_JOB_DONE), 0);
      EXPECT_EQ(rec.Count(UM_REPAIR_DONE), 0);
      EXPECT_TRUE(DifferingSectors(m_before, m_card).empty());
    }
  }
}

// The job list holds the play list's recordings in the play list's order: a
// volume label before the recordings and interleaved groups change nothing.
TEST_F(CardJobs, TheJobListIsThePlayList) {
  CardImageBuilder b(2 * kGiB);
  std::vector<CatalogSlot> slots(4);
  slots[0].name = "CARDLBL";
  slots[0].attribute = 0x08;
  slots[0].firstCluster = 0;
  slots[0].size = 0;
  for (int k = 1; k <= 3; ++k) {
    slots[k].name = "PICT000" + std::to_string(k);
    slots[k].firstCluster = 3 + 4096 * (k - 1);
  }
  b.Slots(slots).Lock(1, 0x02);
  std::string err;
  ASSERT_TRUE(b.Write(m_card, &err)) << err;
  const auto jpeg = EncodeTestFrame(160, 120);
  const uint8_t keys[3] = {2, 1, 2};
  for (int k = 0; k < 3; ++k) {
    CameraRecordingSettings st;
    st.width = 1280;
    st.height = 720;
    st.fps = 30;
    const uint8_t start[6] = {23, 5, 1, 10, static_cast<uint8_t>(k), 0};
    std::memcpy(st.start, start, 6);
    st.groupKey = keys[k];
    CameraRecordingWriter w(st);
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(w.AddVideoFrame(jpeg));
    ASSERT_TRUE(w.AddAudioChunk(std::vector<uint8_t>(4096, 0x11)));
    ASSERT_TRUE(PlaceRecordingInArea(m_card, b.AreaStart(3 + 4096 * k), w.Finish(), nullptr, nullptr, &err)) << err;
  }
  ASSERT_TRUE(m_host.RegisterCard(m_card, &err)) << err;

  ASSERT_EQ(QDiskSystem::Instance().Init(m_card), 0);
  MediaPlayCtrl player(nullptr);
  player.SelectSource(MediaPlayCtrl::kSourceCard);
  ASSERT_EQ(player.LoadFileList(""), 3);
  QDiskSystem::Instance().CloseCard();

  Recorder rec;
  CSourceBoxCtx ctx(rec.Sink(), m_card);
  ctx.Prepare(nullptr, 0, 0);
  ASSERT_TRUE(ctx.Start());
  while (ctx.JobActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::vector<FileEntry> jobs = ctx.JobList();
  ctx.End(CMyThread::kInfinite);
  ASSERT_EQ(jobs.size(), player.Files().size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    const ZMFileInfo& f = player.Files()[i];
    EXPECT_EQ(jobs[i].CatalogIndex(), f.CatalogIndex());
    EXPECT_EQ(std::vector<uint8_t>(jobs[i].Start(), jobs[i].Start() + 6), std::vector<uint8_t>(f.Start(), f.Start() + 6));
    EXPECT_EQ(jobs[i].LockFlags(), f.LockFlags());
  }
  // Groups in the order of their earliest recording: 2 (10:00, 10:02), then 1.
  EXPECT_EQ(jobs[1].Start()[4], 2);
  EXPECT_EQ(jobs[2].LockFlags(), 0x02);
}

TEST_F(CardJobs, BackupWithoutItsJobFails) {
  MakeCard({{{30}, 1, 0}});
  Recorder rec;
  ASSERT_TRUE(RunJob(AVI_EVENT_RECORD_BY_GROUP, {Request(0, 0, 1)}, &rec));
  EXPECT_TRUE(rec.Failed());
  EXPECT_EQ(rec.Count(UM_JOB_DONE), 0);
}

}  // namespace
