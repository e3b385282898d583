#include "CSourceBoxCtx.h"

#include <algorithm>
#include <cstring>

#include "AVIEnc.h"
#include "Bytes.h"
#include "CameraRecords.h"
#include "Clock.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "PlayerMessages.h"

namespace zm {

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

constexpr uint32_t kVideoId = FourCC("00dc");
constexpr uint32_t kAudioId = FourCC("01wb");
constexpr uint32_t kJunkId = FourCC("JUNK");
constexpr uint32_t kKeyFrame = 0x10;
constexpr uint8_t kLockBits = 0x0A;

// Offsets inside a recording's first sector and area.
constexpr int kTotalFramesAt = 48;
constexpr int kWidthAt = 64;
constexpr int kHeightAt = 68;
constexpr int kFpsAt = 132;
constexpr int kStartAt = 310;
constexpr int kGroupKeyAt = 321;
constexpr int kAudioLengthAt = 408;
constexpr int kMoviSizeAt = 504;
constexpr int64_t kMoviTag = 508;      // offsets of index entries count from here
constexpr int64_t kFirstChunk = 512;
constexpr int64_t kAviLimit = 0x7FF0000;  // the camera's G-sensor block follows

uint8_t ResolutionOf(uint32_t w, uint32_t h) {
  if (w == 1280 && h == 720) return 1;
  if (w == 1280 && h == 480) return 5;
  if (w == 640 && h == 480) return 2;
  if (w == 720 && h == 480) return 3;
  if (w == 720 && h == 576) return 4;
  return 0;
}

const char* KindName(int kind) {
  switch (kind) {
    case AVI_EVENT_RECORD_BY_GROUP: return "AVI_EVENT_RECORD_BY_GROUP";
    case AVI_EVENT_DELETE_BY_GROUP: return "AVI_EVENT_DELETE_BY_GROUP";
    case AVI_EVENT_UNLOCK_BY_GROUP: return "AVI_EVENT_UNLOCK_BY_GROUP";
    case AVI_EVENT_REPAIR_BY_GROUP: return "AVI_EVENT_REPAIR_BY_GROUP";
    case AVI_EVENT_KML_BY_GROUP: return "AVI_EVENT_KML_BY_GROUP";
    default: return "UNKNOWN";
  }
}

int64_t SectorFloor(int64_t a) { return a / kSectorSize * kSectorSize; }
int64_t SectorCeil(int64_t a) { return (a + kSectorSize - 1) / kSectorSize * kSectorSize; }

}  // namespace

std::vector<IndexEntry> CompleteSecond(const std::vector<IndexEntry>& pending, uint32_t fps) {
  const size_t k = pending.size();
  if (k == 0 || k >= fps) return pending;
  const size_t missing = fps - k;
  std::vector<IndexEntry> out;
  out.reserve(fps);
  if (missing <= k) {
    const size_t q = k / missing;
    size_t next = 0;
    for (size_t g = 0; g < missing; ++g) {
      out.push_back(pending[next]);
      for (size_t i = 0; i < q; ++i) out.push_back(pending[next++]);
    }
    while (next < k) out.push_back(pending[next++]);
  } else {
    const size_t base = fps / k;
    const size_t extra = fps % k;
    for (size_t i = 0; i < k; ++i)
      for (size_t r = 0; r < base + (i < extra ? 1 : 0); ++r) out.push_back(pending[i]);
  }
  return out;
}

CSourceBoxCtx::CSourceBoxCtx(Notify notify, std::string volumePath)
    : m_notify(std::move(notify)), m_strVolume(std::move(volumePath)) {}

CSourceBoxCtx::~CSourceBoxCtx() { Stop(kInfinite); }

bool CSourceBoxCtx::Prepare(JobRequest* table, int count, int kind) {
  if (IsThreadAlive()) return true;
  m_pTable = table;
  m_nCount = count;
  m_nKind.store(kind);
  return true;
}

bool CSourceBoxCtx::Start() {
  if (IsThreadAlive()) return false;
  const int kind = m_nKind.load();
  if (kind != AVI_EVENT_KML_BY_GROUP) {
    // The card may have changed since the last job (a delete blanks
    // recordings), so the list is always built afresh.
    m_nOpenResult = OpenCardAndBuildList();
    if (m_nOpenResult != kJobOpenOk) {
      m_dev.CloseDevice();
      return false;
    }
  }
  m_bActive.store(false);
  return CMyThread::Start();
}

void CSourceBoxCtx::End(unsigned timeoutMs) {
  Stop(timeoutMs);
  ResetJob();
  m_vJobs.clear();
  m_nCatalogStart = 0;
  if (!IsThreadAlive()) m_dev.CloseDevice();
}

void CSourceBoxCtx::ResetJob() {
  m_nKind.store(0);
  m_pTable = nullptr;
  m_nCount = 0;
}

void CSourceBoxCtx::Post(uint32_t msg, uintptr_t value, bool sync) {
  if (m_notify) m_notify(msg, value, sync);
}

bool CSourceBoxCtx::ReadAt(int64_t at, void* buf, uint32_t n) {
  return m_dev.SetDevicePointer64(at) && m_dev.ReadDevice(buf, n);
}

bool CSourceBoxCtx::WriteAt(int64_t at, const void* buf, uint32_t n) {
  return m_dev.SetDevicePointer64(at) && m_dev.WriteDevice(buf, n);
}

int CSourceBoxCtx::OpenCardAndBuildList() {
  m_vJobs.clear();
  m_dev.CloseDevice();
  VolumeInfo vi;
  int err = 0;
  // The backup only reads; the others find a write-protected card here,
  // before they write anything.
  const Access access = m_nKind.load() == AVI_EVENT_RECORD_BY_GROUP ? Access::Read : Access::ReadWrite;
  const bool found = Host().QueryVolume(m_strVolume, &vi, &err);
  if (!found || !m_dev.OpenDevice(vi.deviceNumber, access, kOpenNormal, vi.diskId)) {
    DebugTrace("CSourceBoxCtx: cannot open the card of %s \n", m_strVolume.c_str());
    return found && m_dev.WriteProtectedError() ? kJobOpenWriteProtected : kJobOpenFailed;
  }
  uint8_t sec[kSectorSize];
  if (!ReadAt(0, sec, kSectorSize)) return kJobOpenFailed;
  if (get_le16(sec + bs::kSignature) != 0xAA55) return kJobOpenNotCard;
  if (get_le32(sec + bs::kTotalSectors32) == 0 && !ReadAt(kSectorSize, sec, kSectorSize)) return kJobOpenFailed;
  if (std::memcmp(sec + bs::kLabel16, "ZMFS", 4) != 0) return kJobOpenNotCard;

  // The catalog follows the camera partition's reserved sectors and FATs.
  uint8_t vbr[kSectorSize];
  if (!ReadAt(VBR_START_ADDR, vbr, kSectorSize)) return kJobOpenFailed;
  if (get_le16(vbr + bs::kBytesPerSector) != kSectorSize) return kJobOpenFailed;
  const bool fat16 = std::memcmp(vbr + bs::kFsType16, "FAT12", 5) == 0 ||
                     std::memcmp(vbr + bs::kFsType16, "FAT16", 5) == 0;
  const uint32_t fatSize = fat16 ? get_le16(vbr + bs::kFatSize16) : get_le32(vbr + bs::kFatSize32);
  if (fatSize == 0 || fatSize > 0xFFFFF) return kJobOpenFailed;
  const int64_t offset = (get_le16(vbr + bs::kReservedSectors) + int64_t(vbr[bs::kNumFats]) * fatSize) * kSectorSize;
  if (offset == 0) return kJobOpenFailed;
  m_nCatalogStart = VBR_START_ADDR + offset;

  if (!ReadAt(m_nCatalogStart, m_catalog, kCatalogBytes)) return kJobOpenFailed;
  std::vector<FileEntry> list;
  for (int index = 0; index < kCatalogEntries; ++index) {
    uint8_t* e = m_catalog + index * kCatalogEntrySize;
    if (e[0] == 'D' || e[0] == 0xE5) continue;
    if (e[0] != 'P') break;
    FileEntry fe;
    std::memcpy(fe.raw, e, sizeof fe.raw);
    if (!ReadAt(AreaStart(fe), sec, kSectorSize)) return kJobOpenFailed;
    if (std::memcmp(sec, "RIFF", 4) != 0) continue;
    std::memset(fe.raw + 1, 0, 10);
    fe.raw[11] = ResolutionOf(get_le32(sec + kWidthAt), get_le32(sec + kHeightAt));
    fe.raw[12] = static_cast<uint8_t>(index);
    fe.raw[13] = sec[kFpsAt];
    std::memcpy(fe.raw + 14, sec + kStartAt, 6);
    const uint32_t frames = get_le32(sec + kTotalFramesAt);
    fe.raw[23] = frames == 0 ? 1 : 0;
    fe.raw[24] = sec[kGroupKeyAt];
    put_le32(fe.raw + 28, frames);
    std::memcpy(e, fe.raw, sizeof fe.raw);
    list.push_back(fe);
  }
  if (list.empty()) return kJobOpenEmpty;

  uint8_t lockMap[kLockMapBytes];
  if (!ReadAt(m_nCatalogStart + kLockMapOffset, lockMap, kLockMapBytes)) return kJobOpenFailed;
  // The lock map has two bytes per catalog slot; a blanked recording in
  // front of an entry must not shift the flags it gets.
  for (FileEntry& fe : list) fe.raw[22] = lockMap[2 * fe.CatalogIndex() + 1];

  // Same order as the play list (start time, then recordings of one group
  // kept together), so a request's list positions pick the same recordings.
  std::stable_sort(list.begin(), list.end(), [](const FileEntry& a, const FileEntry& b) {
    return CameraTimeToSeconds(a.Start()) < CameraTimeToSeconds(b.Start());
  });
  std::vector<FileEntry> grouped;
  std::vector<bool> taken(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) {
    if (taken[i]) continue;
    for (size_t j = i; j < list.size(); ++j) {
      if (!taken[j] && list[j].GroupKey() == list[i].GroupKey()) {
        taken[j] = true;
        grouped.push_back(list[j]);
      }
    }
  }
  m_vJobs = std::move(grouped);
  if (!m_pSectorBuf) m_pSectorBuf.reset(new (std::nothrow) uint8_t[kJobSectorBufBytes]);
  return m_pSectorBuf ? kJobOpenOk : kJobOpenFailed;
}

int64_t CSourceBoxCtx::AreaStart(const FileEntry& e) const {
  return m_nCatalogStart + (static_cast<int64_t>(e.FirstCluster()) - 2) * kAreaClusterBytes;
}

std::vector<size_t> CSourceBoxCtx::RecordingsOf(const JobRequest& r) const {
  std::vector<size_t> out;
  if (r.firstFile < 0 || r.fileCount <= 0) return out;
  for (size_t i = static_cast<size_t>(r.firstFile);
       i < m_vJobs.size() && out.size() < static_cast<size_t>(r.fileCount); ++i)
    out.push_back(i);
  return out;
}

int CSourceBoxCtx::Run() {
  const int kind = m_nKind.load();
  DebugTrace("CSourceBoxCtx: thread start...%s\n", KindName(kind));
  m_bActive.store(true);
  bool ok = false;
  switch (kind) {
    case AVI_EVENT_RECORD_BY_GROUP: ok = RunHook(m_backupJob); break;
    case AVI_EVENT_DELETE_BY_GROUP: ok = DeleteByGroup(); break;
    case AVI_EVENT_UNLOCK_BY_GROUP: ok = UnlockByGroup(); break;
    case AVI_EVENT_REPAIR_BY_GROUP: ok = RepairByGroup(); break;
    case AVI_EVENT_KML_BY_GROUP: ok = RunHook(m_kmlJob); break;
    default: break;
  }
  if (!ok) {
    ResetJob();
    Post(UM_JOB_ERROR, static_cast<uintptr_t>(static_cast<intptr_t>(-9)));
  }
  DebugTrace("CSourceBoxCtx: thread quit!\n");
  return 0;
}

bool CSourceBoxCtx::RunHook(const JobFn& fn) {
  if (!fn) {
    DebugTrace("CSourceBoxCtx: no job for kind %d\n", m_nKind.load());
    return false;
  }
  JobContext ctx;
  ctx.device = &m_dev;
  ctx.catalogStart = m_nCatalogStart;
  ctx.jobList = &m_vJobs;
  ctx.table = m_pTable;
  ctx.count = m_nCount;
  ctx.channel = m_nChannel & 3;
  ctx.volumePath = m_strVolume;
  ctx.sectorBuf = m_pSectorBuf.get();
  ctx.running = [this] { return Running(); };
  ctx.notify = [this](uint32_t msg, uintptr_t value, bool sync) { Post(msg, value, sync); };
  if (!fn(ctx)) return false;
  Finish();  // reset the job and report it done, as the card jobs do
  return true;
}

void CSourceBoxCtx::WaitActive() {
  while (!m_bActive.load()) {
    DebugTrace("FATSaveByGroup Thread is not IsActive\n");
    SleepMs(100);
  }
}

bool CSourceBoxCtx::DismountVolume() {
  std::string why;
  if (!Host().Dismount(m_strVolume, &why)) {
    DebugTrace("CSourceBoxCtx: cannot dismount %s: %s\n", m_strVolume.c_str(), why.c_str());
    return false;
  }
  return true;
}

void CSourceBoxCtx::Finish() {
  ResetJob();
  Post(UM_JOB_DONE, 0);
}

bool CSourceBoxCtx::ReadLockMap(uint8_t* map) {
  return ReadAt(m_nCatalogStart + kLockMapOffset, map, kLockMapBytes);
}

bool CSourceBoxCtx::WriteLockMap(const uint8_t* map) {
  return WriteAt(m_nCatalogStart + kLockMapOffset, map, kLockMapBytes);
}

// A group whose first recording is locked loses the lock flags of all its
// recordings. The flags are found through each recording's own catalog slot,
// so a group that wraps round the end of the catalog is cleared correctly
// and nothing past the lock map is touched.
void CSourceBoxCtx::ClearGroupLocks(uint8_t* map) {
  for (int r = 0; r < m_nCount; ++r) {
    const JobRequest& req = m_pTable[r];
    if (req.headerByte16 < 0 || req.headerByte16 >= kCatalogEntries) continue;
    if (!(map[2 * req.headerByte16 + 1] & kLockBits)) continue;
    for (size_t i : RecordingsOf(req)) map[2 * m_vJobs[i].CatalogIndex() + 1] = 0;
  }
}

bool CSourceBoxCtx::DeleteByGroup() {
  WaitActive();
  if (!DismountVolume()) return false;
  uint8_t map[kLockMapBytes];
  if (!ReadLockMap(map)) return false;
  ClearGroupLocks(map);
  if (!WriteLockMap(map)) {
    Post(UM_JOB_DONE, 0);
    return false;
  }
  // Without its RIFF header an area holds no recording for the camera or us.
  static const uint8_t zeros[kSectorSize] = {};
  for (int r = 0; r < m_nCount && Running(); ++r) {
    if (m_vJobs.empty()) return false;
    JobRequest& req = m_pTable[r];
    for (size_t i = 0; i < m_vJobs.size() && Running(); ++i) {
      if (req.firstFile > 0) {
        --req.firstFile;
        continue;
      }
      if (req.fileCount <= 0) break;
      --req.fileCount;
      DebugTrace("CSourceBoxCtx: record thread start...\n");
      if (!WriteAt(AreaStart(m_vJobs[i]), zeros, kSectorSize)) return false;
      Post(UM_JOB_PROGRESS, 0);
    }
  }
  if (!m_dev.FlushDevice()) return false;
  Finish();
  return true;
}

bool CSourceBoxCtx::UnlockByGroup() {
  WaitActive();
  uint8_t map[kLockMapBytes];
  if (!ReadLockMap(map)) return false;
  if (!DismountVolume()) return false;
  ClearGroupLocks(map);
  if (!WriteLockMap(map) || !m_dev.FlushDevice()) {
    Post(UM_JOB_DONE, 0);
    return false;
  }
  Finish();
  return true;
}

bool CSourceBoxCtx::RepairByGroup() {
  Post(UM_JOB_PROGRESS, 0, true);
  if (!DismountVolume()) return false;
  for (FileEntry& e : m_vJobs) {
    if (!Running()) break;
    for (int r = 0; r < m_nCount && Running(); ++r) {
      if (m_pTable[r].headerByte16 != e.CatalogIndex()) continue;
      char name[9] = {};
      std::memcpy(name, e.raw, 8);
      DebugTrace("CSourceBoxCtx:%s\n", name);
      if (!RepairRecording(e)) return false;
      Post(UM_JOB_PROGRESS, 0, true);
    }
  }
  if (!m_dev.FlushDevice()) return false;
  ResetJob();
  Post(UM_REPAIR_DONE, 0);
  Post(UM_JOB_DONE, 0);
  return true;
}

// Rebuilds the idx1 chunk of one recording from its movie chunks. The walk
// follows the chunk chain: data chunks sit on sector boundaries, and a JUNK
// filler (which may start anywhere when the gap to the next boundary is
// shorter than a chunk header) is stepped over; without a filler the next
// chunk is looked for at the next sector boundary.
bool CSourceBoxCtx::RepairRecording(FileEntry& e) {
  const int64_t S = AreaStart(e);
  const uint32_t fps = e.Fps();
  uint8_t first[kSectorSize];
  if (!ReadAt(S, first, kSectorSize)) return false;
  const uint32_t m = get_le32(first + kMoviSizeAt);

  std::vector<IndexEntry> image, pending;
  uint32_t videoTotal = 0;
  int64_t dataEnd = S + kFirstChunk;
  auto flushSecond = [&](bool complete) {
    const auto filled = complete ? CompleteSecond(pending, fps) : pending;
    videoTotal += static_cast<uint32_t>(filled.size());
    image.insert(image.end(), filled.begin(), filled.end());
    pending.clear();
  };

  uint8_t* buf = m_pSectorBuf.get();
  int64_t pos = S + kFirstChunk;
  while (pos + 8 <= S + kAviLimit) {
    if (!Running()) return true;
    const int64_t sector = SectorFloor(pos);
    const uint32_t within = static_cast<uint32_t>(pos - sector);
    if (!ReadAt(sector, buf, within + 8 > kSectorSize ? 2 * kSectorSize : kSectorSize)) return false;
    const uint32_t id = get_le32(buf + within);
    const uint32_t size = get_le32(buf + within + 4);
    const int64_t next = pos + 8 + size + (size & 1);
    if (id == kVideoId || id == kAudioId) {
      if (next > S + kAviLimit) break;
      const IndexEntry entry{id, kKeyFrame, static_cast<uint32_t>(pos - (S + kMoviTag)), size};
      if (id == kVideoId) {
        pending.push_back(entry);
      } else {
        flushSecond(true);
        image.push_back(entry);
      }
      dataEnd = next;
      pos = next;
    } else if (id == kJunkId) {
      pos = next;
    } else if (pos % kSectorSize != 0) {
      pos = SectorCeil(pos);
    } else {
      DebugTrace("Find AVI_HEADER_VIDEO");
      break;
    }
  }
  flushSecond(false);

  // The index goes where the movie list's size says it begins; it must not
  // cover a chunk it points at nor reach the camera's data blocks.
  const int64_t idxAt = S + kMoviTag + m;
  const int64_t idxEnd = idxAt + 8 + 16 * static_cast<int64_t>(image.size());
  if (m < 4 || idxAt < dataEnd || idxEnd > S + kAviLimit) {
    DebugTrace("CSourceBoxCtx: movie list size %u does not fit the chunks found \n", m);
    return false;
  }
  const int64_t runStart = SectorFloor(idxAt);
  const int64_t runBytes = SectorCeil(idxEnd) - runStart;
  std::vector<uint8_t> run(static_cast<size_t>(runBytes));
  // Only the first and the last sector keep bytes of their own.
  if (!ReadAt(runStart, run.data(), kSectorSize)) return false;
  if (runBytes > kSectorSize &&
      !ReadAt(runStart + runBytes - kSectorSize, run.data() + runBytes - kSectorSize, kSectorSize))
    return false;
  std::vector<AVIINDEX_ENTRY> idx1;
  idx1.reserve(image.size());
  for (const IndexEntry& ie : image) idx1.push_back({ie.id, ie.flags, ie.offset, ie.size});
  PutIdx1Chunk(run.data() + (idxAt - runStart), idx1);
  if (!WriteAt(runStart, run.data(), static_cast<uint32_t>(runBytes))) return false;

  if (!ReadAt(S, first, kSectorSize)) return false;
  put_le32(first + kTotalFramesAt, videoTotal);
  put_le32(first + kAudioLengthAt, videoTotal);
  if (!WriteAt(S, first, kSectorSize)) return false;
  put_le32(e.raw + 28, videoTotal);
  return true;
}

}  // namespace zm
