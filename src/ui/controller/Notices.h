// What the engine, the jobs and the card watcher tell the window, as values.
// The engine keeps posting (msg, wparam, lparam) through its NotifySink; the
// NoticeQueue turns each post into a Notice on the posting thread, taking
// over any block handed with it, and stamps it with the source generation
// and the job it belongs to. The UI thread is woken once for whatever has
// queued up meanwhile; per-frame notices (position, GPS sample) that have not
// been taken yet are replaced by newer ones instead of piling up.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "CameraRecords.h"
#include "NotifySink.h"

namespace zm {

namespace note {
struct PlayEnded {};
struct NextFile {};
struct Position { int frame = 0; };
struct FrameCount { int frames = 0; };
struct SliderReset {};
struct GpsSample { _GpsValEntry sample{}; };
struct GpsTrack { std::vector<_GpsValEntry> track; };
struct GSensorHeader { uint8_t header[7] = {}; };
struct GSensorData { std::vector<uint8_t> samples; };
struct MapRefresh {};
struct SourceLost {};
struct SnapshotDone { bool written = false; };
struct JobProgress {};
struct JobDone {};
struct JobError { int code = 0; };
struct RepairDone {};
}  // namespace note

using NoticeValue = std::variant<note::PlayEnded, note::NextFile, note::Position, note::FrameCount, note::SliderReset,
                                 note::GpsSample, note::GpsTrack, note::GSensorHeader, note::GSensorData,
                                 note::MapRefresh, note::SourceLost, note::SnapshotDone, note::JobProgress,
                                 note::JobDone, note::JobError, note::RepairDone>;

struct Notice {
  uint64_t generation = 0;  // the source generation current when it was posted
  uint64_t job = 0;         // the job current when it was posted (0: none)
  NoticeValue value;
};

// Turns one engine message into a notice value, taking over (and freeing)
// any block it hands over. `gsensorBytes` is the sample byte count of the
// last G-sensor header, which the data block that follows it needs; it is
// updated by a header. False for messages the window has no use for.
bool ToNotice(uint32_t msg, uintptr_t lparam, uint32_t* gsensorBytes, NoticeValue* out);

// Frees the block a message hands over, unread.
void FreeBlock(uint32_t msg, uintptr_t lparam);

class NoticeQueue final : public NotifySink {
 public:
  // `wake` is called (on the posting thread) when the queue turns non-empty;
  // the receiver then drains it on its own thread.
  explicit NoticeQueue(std::function<void()> wake);
  ~NoticeQueue() override;

  // Any thread.
  void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) override;
  // Stamps of the notices posted from now on.
  void SetGeneration(uint64_t generation) { m_generation.store(generation); }
  void SetJob(uint64_t job) { m_job.store(job); }
  uint64_t Generation() const { return m_generation.load(); }
  uint64_t Job() const { return m_job.load(); }
  // After this, posts only free what they hand over.
  void Close();

  // The receiver's thread: everything queued so far, in order.
  std::vector<Notice> Take();

 private:
  std::function<void()> m_wake;
  std::atomic<uint64_t> m_generation{0};
  std::atomic<uint64_t> m_job{0};
  std::mutex m_mx;
  std::deque<Notice> m_queue;  // guarded by m_mx
  bool m_woken = false;        // guarded by m_mx: a wake-up is on its way
  bool m_closed = false;       // guarded by m_mx
  uint32_t m_gsensorBytes = 0; // guarded by m_mx
};

}  // namespace zm
