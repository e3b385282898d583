#include "CSourceBoxCtx.h"

#include <algorithm>
#include <cstring>

#include "AVIEnc.h"
#include "Bytes.h"
#include "CameraCard.h"
#include "CameraRecords.h"
#include "Clock.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "MediaPlayCtrl.h"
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
using camera_avi::kFirstChunk;
constexpr int kAudioLengthAt = 408;
constexpr int64_t kMoviTag = 508;  // offsets of index entries count from here
constexpr int64_t kAviLimit = camera_avi::kGSensorBlock;  // the camera's data blocks follow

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
  // The export's list is taken here, on the caller's thread, so the job
  // never reads the player while it runs.
  if (kind == AVI_EVENT_KML_BY_GROUP && m_kmlMaker) m_kmlJob = m_kmlMaker();
  if (kind != AVI_EVENT_KML_BY_GROUP) {
    // The card may have changed since the last job (a delete blanks
    // recordings), so the list is always built afresh.
    m_nOpenResult = OpenCardAndBuildList();
    if (m_nOpenResult != kJobOpenOk) {
      m_dev.CloseDevice();
      return false;
    }
  }
  m_vRepaired.clear();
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
  // The backup and the KML export only read; the others find a
  // write-protected card here, before they write anything.
  const int kind = m_nKind.load();
  const Access access =
      kind == AVI_EVENT_RECORD_BY_GROUP || kind == AVI_EVENT_KML_BY_GROUP ? Access::Read : Access::ReadWrite;
  const bool found = Host().QueryVolume(m_strVolume, &vi, &err);
  if (!found || !m_dev.OpenDevice(vi.deviceNumber, access, kOpenNormal, vi.diskId)) {
    DebugTrace("CSourceBoxCtx: cannot open the card of %s \n", m_strVolume.c_str());
    return found && m_dev.WriteProtectedError() ? kJobOpenWriteProtected : kJobOpenFailed;
  }
  m_nCardBytes = m_dev.DeviceSizeBytes();
  uint8_t sec[kSectorSize];
  CameraCardLayout layout;
  const int rc =
      RecogniseCameraCard([this](int64_t at, uint8_t* s) { return ReadAt(at, s, kSectorSize); }, &layout);
  if (rc == kCardReadFailed || rc == kCardNoCatalog) return kJobOpenFailed;
  if (rc != kCardOk) return kJobOpenNotCard;
  m_nCatalogStart = layout.catalogAddr;

  uint8_t lockMap[kLockMapBytes];
  if (!ReadAt(m_nCatalogStart, m_catalog, kCatalogBytes) ||
      !ReadAt(m_nCatalogStart + kLockMapOffset, lockMap, kLockMapBytes))
    return kJobOpenFailed;
  // The same recordings as the play list: the catalog list, less the areas
  // that hold no recording header.
  std::vector<FileEntry> list;
  for (const DirFileEntry& d : ParseCatalog(m_catalog, lockMap)) {
    FileEntry fe;
    std::memcpy(fe.raw, d.raw, sizeof fe.raw);
    fe.areaSize = d.Size();
    const int64_t at = AreaStart(fe);
    if (at < 0 || at + kSectorSize > m_nCardBytes) continue;  // no sector the player could read
    if (!ReadAt(at, sec, kSectorSize)) return kJobOpenFailed;
    if (std::memcmp(sec, "RIFF", 4) != 0) continue;
    std::memset(fe.raw + 1, 0, 10);
    fe.raw[11] = ResolutionCodeOf(get_le32(sec + camera_avi::kWidth), get_le32(sec + camera_avi::kHeight));
    fe.raw[12] = d.Index();
    fe.raw[13] = sec[camera_avi::kFrameRate];
    std::memcpy(fe.raw + 14, sec + camera_avi::kStartTime, 6);
    fe.raw[22] = d.LockFlags();
    const uint32_t frames = get_le32(sec + camera_avi::kTotalFrames);
    fe.raw[23] = frames == 0 ? 1 : 0;
    fe.raw[24] = sec[camera_avi::kGroupKey];
    fe.raw[25] = 0;
    put_le32(fe.raw + 28, frames);
    list.push_back(fe);
  }
  if (list.empty()) return kJobOpenEmpty;

  // Ordered and grouped by the play list's own rule, so a request's list
  // positions pick the same recordings here as in the list the user saw.
  std::vector<ZMFileInfo> order(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    std::memcpy(order[i].info, list[i].raw, sizeof order[i].info);
    order[i].spareWord = static_cast<uint32_t>(i);
  }
  MediaPlayCtrl::OrderAndGroup(&order);
  for (const ZMFileInfo& f : order) m_vJobs.push_back(list[f.spareWord]);
  if (!m_pSectorBuf) m_pSectorBuf.reset(new (std::nothrow) uint8_t[kJobSectorBufBytes]);
  return m_pSectorBuf ? kJobOpenOk : kJobOpenFailed;
}

int64_t CSourceBoxCtx::AreaStart(const FileEntry& e) const { return AreaStartOf(m_nCatalogStart, e.FirstCluster()); }

bool CSourceBoxCtx::AreaWritable(const FileEntry& e) const {
  return AreaInsideCard(m_nCatalogStart, e.FirstCluster(), e.areaSize, m_nCardBytes);
}

bool CSourceBoxCtx::WriteArea(const FileEntry& e, int64_t at, const void* buf, uint32_t n) {
  const int64_t start = AreaStart(e);
  if (!AreaWritable(e) || at < start || at + n > start + static_cast<int64_t>(e.areaSize)) {
    DebugTrace("CSourceBoxCtx: write of %u bytes at 0x%llx outside the area of catalog entry %d refused \n", n,
               static_cast<unsigned long long>(at), e.CatalogIndex());
    return false;
  }
  return WriteAt(at, buf, n);
}

bool CSourceBoxCtx::CheckRequests(bool writesAreas) const {
  if (m_nCount > 0 && !m_pTable) return false;
  for (int r = 0; r < m_nCount; ++r) {
    const JobRequest& req = m_pTable[r];
    if (req.fileCount <= 0 || req.fileCount > kMaxRequestRecordings || req.idCount != req.fileCount ||
        req.firstFile < 0 || static_cast<size_t>(req.firstFile) + req.fileCount > m_vJobs.size() ||
        req.headerByte16 != req.ids[0].catalogIndex) {
      DebugTrace("CSourceBoxCtx: request %d does not name recordings of this card \n", r);
      return false;
    }
    for (int k = 0; k < req.fileCount; ++k) {
      const FileEntry& e = m_vJobs[static_cast<size_t>(req.firstFile + k)];
      if (!SameRecording(req.ids[k], e.CatalogIndex(), e.Start())) {
        DebugTrace("CSourceBoxCtx: request %d, recording %d is no longer on the card \n", r, k);
        return false;
      }
      if (writesAreas && !AreaWritable(e)) {
        DebugTrace("CSourceBoxCtx: catalog entry %d names an area outside the camera partition \n",
                   e.CatalogIndex());
        return false;
      }
    }
  }
  return true;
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
  int kind = m_nKind.load();
  DebugTrace("CSourceBoxCtx: thread start...%s\n", KindName(kind));
  m_bActive.store(true);
  bool ok = false;
  // Every request is checked against the card before anything is written;
  // one that no longer matches fails the whole job.
  const bool writesAreas = kind == AVI_EVENT_DELETE_BY_GROUP || kind == AVI_EVENT_REPAIR_BY_GROUP;
  if (kind != AVI_EVENT_KML_BY_GROUP && !CheckRequests(writesAreas)) kind = 0;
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
  if (!WriteLockMap(map)) return false;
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
      if (!WriteArea(m_vJobs[i], AreaStart(m_vJobs[i]), zeros, kSectorSize)) return false;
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
  if (!WriteLockMap(map) || !m_dev.FlushDevice()) return false;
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
      m_vRepaired.push_back(e.CatalogIndex());
      Post(UM_JOB_PROGRESS, 0, true);
    }
  }
  if (!m_dev.FlushDevice()) return false;
  // A repair stopped before its end has not completed: only the end is told.
  const bool completed = Running();
  ResetJob();
  if (completed) Post(UM_REPAIR_DONE, 0);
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
  // The walk and the index stay inside the recording's own area.
  const int64_t limit = std::min<int64_t>(kAviLimit, e.areaSize);
  const uint32_t fps = e.Fps();
  uint8_t first[kSectorSize];
  if (!ReadAt(S, first, kSectorSize)) return false;
  const uint32_t m = get_le32(first + camera_avi::kMoviSize);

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
  while (pos + 8 <= S + limit) {
    if (!Running()) return true;
    const int64_t sector = SectorFloor(pos);
    const uint32_t within = static_cast<uint32_t>(pos - sector);
    if (!ReadAt(sector, buf, within + 8 > kSectorSize ? 2 * kSectorSize : kSectorSize)) return false;
    const uint32_t id = get_le32(buf + within);
    const uint32_t size = get_le32(buf + within + 4);
    const int64_t next = pos + 8 + size + (size & 1);
    if (id == kVideoId || id == kAudioId) {
      if (next > S + limit) break;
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
  if (m < 4 || idxAt < dataEnd || idxEnd > S + limit) {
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
  if (!WriteArea(e, runStart, run.data(), static_cast<uint32_t>(runBytes))) return false;

  if (!ReadAt(S, first, kSectorSize)) return false;
  put_le32(first + camera_avi::kTotalFrames, videoTotal);
  put_le32(first + kAudioLengthAt, videoTotal);
  if (!WriteArea(e, S, first, kSectorSize)) return false;
  put_le32(e.raw + 28, videoTotal);
  return true;
}

}  // namespace zm
