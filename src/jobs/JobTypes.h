// Records the background card jobs share: the request table entry the main
// window hands over, the job list entry built from the card, and the
// context a job runs in.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace zm {

class CStoReader;

// Most recordings one request can name: a card catalog holds 256.
constexpr int kMaxRequestRecordings = 256;

#pragma pack(push, 1)
// What identifies one recording on the card: its catalog index and its start
// time (the six camera date bytes).
struct RecordingId {
  uint8_t catalogIndex = 0;
  uint8_t start[6] = {};
  uint8_t reserved = 0;
};

// One checked group. Packed layout of the table the user interface builds.
struct JobRequest {
  int32_t headerByte16 = 0;  // catalog index of the group's first recording
  int32_t listPos = 0;
  int32_t firstFile = 0;     // position of the first recording in the job list
  int32_t fileCount = 0;
  char outPath[304] = {};    // output base path, NUL-terminated
  // The request's recordings as the list it was built from showed them, in
  // list order. A job works only when the card still holds exactly these
  // recordings at these positions; otherwise it refuses the whole request.
  int32_t idCount = 0;
  RecordingId ids[kMaxRequestRecordings] = {};
};
#pragma pack(pop)
static_assert(sizeof(RecordingId) == 8, "packed identity");
static_assert(sizeof(JobRequest) == 320 + 4 + 8 * kMaxRequestRecordings, "packed table entry");

// True when `id` names the recording with this catalog index and start time.
inline bool SameRecording(const RecordingId& id, uint8_t catalogIndex, const uint8_t* start) {
  return id.catalogIndex == catalogIndex && std::memcmp(id.start, start, sizeof id.start) == 0;
}

// The 32-byte recording info block of one card recording (the same record
// as bytes 4-35 of the recording header).
struct FileEntry {
  uint8_t raw[32] = {};
  uint32_t areaSize = 0;  // the catalog entry's area size (bytes 28-31 hold the frames here)

  uint8_t NameChar() const { return raw[0]; }
  uint8_t Resolution() const { return raw[11]; }
  uint8_t CatalogIndex() const { return raw[12]; }
  uint8_t Fps() const { return raw[13]; }
  const uint8_t* Start() const { return raw + 14; }
  uint16_t ClusterHigh() const { return get_le16(raw + 20); }
  uint8_t LockFlags() const { return raw[22]; }
  uint8_t Damaged() const { return raw[23]; }
  uint8_t GroupKey() const { return raw[24]; }
  uint16_t ClusterLow() const { return get_le16(raw + 26); }
  int32_t FirstCluster() const {
    return static_cast<int32_t>((static_cast<uint32_t>(ClusterHigh()) << 16) | ClusterLow());
  }
  uint32_t TotalFrames() const { return get_le32(raw + 28); }
};

// What a running job reaches of its owner. Filled by the job thread object.
struct JobContext {
  CStoReader* device = nullptr;           // the card, open for reading and writing
  int64_t catalogStart = 0;               // byte address of the catalog
  std::vector<FileEntry>* jobList = nullptr;  // ordered by start time
  JobRequest* table = nullptr;            // owned by the caller
  int count = 0;
  int channel = 3;                        // backup: 3 both, 1 left, 2 right
  std::string volumePath;                 // the card's volume, dismounted before raw writes
  uint8_t* sectorBuf = nullptr;           // 0x240000 bytes
  std::function<bool()> running;          // false once the job is to stop
  // Posts (or, with sync, sends) a message to the main window.
  std::function<void(uint32_t msg, uintptr_t value, bool sync)> notify;
};

constexpr uint32_t kJobSectorBufBytes = 0x240000;

}  // namespace zm
