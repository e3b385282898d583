// The background job thread: runs one job on whole groups of card
// recordings (backup, delete, unlock, repair, KML export) while the user
// interface stays live, and reports progress and the end as messages.
//
// The thread base and the card-source part are one class here: the job
// thread is the only source that works on groups, so there is no separate
// middle layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CMyThread.h"
#include "CStoReader.h"
#include "CardLayout.h"
#include "GroupJobSource.h"
#include "JobTypes.h"

namespace zm {

// Job kinds, as the player facade numbers them.
enum JobKind : int {
  AVI_EVENT_RECORD_BY_GROUP = 4,
  AVI_EVENT_DELETE_BY_GROUP = 6,
  AVI_EVENT_UNLOCK_BY_GROUP = 7,
  AVI_EVENT_REPAIR_BY_GROUP = 8,
  AVI_EVENT_KML_BY_GROUP = 9,
};

// One 16-byte idx1 record.
struct IndexEntry {
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;  // from the 'movi' tag
  uint32_t size = 0;
  bool operator==(const IndexEntry&) const = default;
};

// Fills one second of video index entries up to `fps` by repeating entries
// and returns the second's entries in order (the audio entry is the caller's).
//  - k >= fps (also more than 31 chunks): the entries stay as they are; the
//    index is built in memory, so a long second is never cut.
//  - k == 0: nothing; there is no chunk of that second to point at.
//  - missing = fps - k <= k: groups of q = k / missing entries, each group
//    starting with its first entry written twice; the rest follow unchanged.
//  - missing > k: every entry is repeated fps / k times, the first fps % k
//    entries once more, so the repeats are spread evenly and every entry
//    points at a chunk of that second.
std::vector<IndexEntry> CompleteSecond(const std::vector<IndexEntry>& pending, uint32_t fps);

// Result codes of Start's card scan (LastOpenResult).
enum : int {
  kJobOpenOk = 1,        // at least one recording found
  kJobOpenEmpty = 0,     // no recording found (the scan itself worked)
  kJobOpenFailed = -1,   // the drive did not open, a read failed, no catalog
  kJobOpenNotCard = -7,  // no boot signature or no camera label
  kJobOpenWriteProtected = -14,  // a job that writes, on a card that refuses writing
};

class CSourceBoxCtx : public CMyThread, public GroupJobSource {
 public:
  using Notify = std::function<void(uint32_t msg, uintptr_t value, bool sync)>;
  using JobFn = std::function<bool(JobContext&)>;

  // `notify` receives every message of the job thread (called from it);
  // `volumePath` is the card's volume (device node or image path).
  CSourceBoxCtx(Notify notify, std::string volumePath);
  ~CSourceBoxCtx() override;

  // Ignored while a job runs (the thread reads it).
  void SetVolumePath(const std::string& path) override {
    if (!IsThreadAlive()) m_strVolume = path;
  }
  // Backup channel: 3 both, 1 left camera, 2 right camera (low two bits kept).
  void SetChannel(int channel) override { m_nChannel = channel & 3; }
  // The backup and KML jobs live elsewhere; an unset hook fails its job.
  void SetBackupJob(JobFn fn) { m_backupJob = std::move(fn); }
  void SetKmlJob(JobFn fn) { m_kmlJob = std::move(fn); }
  // Makes the export's job when it is started (on the caller's thread), so
  // the job can take its own copy of what it reads.
  void SetKmlJobMaker(std::function<JobFn()> maker) { m_kmlMaker = std::move(maker); }

  // Stores the request table (owned by the caller until the job has ended),
  // its entry count and the job kind. While a job runs, changes nothing.
  // Always true. User-interface thread.
  bool Prepare(JobRequest* table, int count, int kind) override;
  // Opens the card and builds the job list (not for KML), then starts the
  // thread. False when the card cannot be opened, holds no recording or the
  // thread cannot be created; LastOpenResult tells which.
  bool Start() override;
  // Stops a running job at its next check (waiting at most timeoutMs) and
  // forgets the request, the job list and the card handle.
  void End(unsigned timeoutMs) override;

  int LastOpenResult() const { return m_nOpenResult; }
  const std::vector<FileEntry>& JobList() const { return m_vJobs; }
  int64_t CatalogStart() const { return m_nCatalogStart; }
  bool JobActive() const { return IsThreadAlive(); }
  // Catalog indexes of the recordings the last repair rebuilt, in the order
  // it did. Read once the job has ended.
  const std::vector<uint8_t>& Repaired() const { return m_vRepaired; }

 protected:
  int Run() override;

 private:
  int OpenCardAndBuildList();
  void WaitActive();
  bool Running() const { return m_bRunning.load() != 0; }
  bool DismountVolume();
  int64_t AreaStart(const FileEntry& e) const;
  // The recording's area lies inside the camera partition's areas.
  bool AreaWritable(const FileEntry& e) const;
  // Writes only inside the recording's own area; anything else is refused.
  bool WriteArea(const FileEntry& e, int64_t at, const void* buf, uint32_t n);
  // Every request names recordings the card still holds at its positions
  // (and, for jobs that write into areas, areas inside the camera partition).
  bool CheckRequests(bool writesAreas) const;
  // Positions in the job list of a request's recordings, in walk order.
  std::vector<size_t> RecordingsOf(const JobRequest& r) const;
  bool ReadLockMap(uint8_t* map);
  bool WriteLockMap(const uint8_t* map);
  void ClearGroupLocks(uint8_t* map);
  bool ReadAt(int64_t at, void* buf, uint32_t n);
  bool WriteAt(int64_t at, const void* buf, uint32_t n);
  void Post(uint32_t msg, uintptr_t value, bool sync = false);
  void ResetJob();
  void Finish();

  bool DeleteByGroup();
  bool UnlockByGroup();
  bool RepairByGroup();
  bool RepairRecording(FileEntry& e);
  bool RunHook(const JobFn& fn);

  Notify m_notify;
  std::string m_strVolume;
  std::atomic<int> m_nChannel{3};
  JobFn m_backupJob;
  JobFn m_kmlJob;
  std::function<JobFn()> m_kmlMaker;

  std::atomic<int> m_nKind{0};
  JobRequest* m_pTable = nullptr;
  int m_nCount = 0;
  std::atomic<bool> m_bActive{false};

  CStoReader m_dev;
  int m_nOpenResult = 0;
  int64_t m_nCatalogStart = 0;
  int64_t m_nCardBytes = 0;
  std::vector<uint8_t> m_vRepaired;
  uint8_t m_catalog[kCatalogBytes] = {};
  std::vector<FileEntry> m_vJobs;
  std::unique_ptr<uint8_t[]> m_pSectorBuf;
};

}  // namespace zm
