/*
 * Converts raw messages into values that own their data and hands them from the posting threads to
 * one receiver. Post converts, stamps and queues under the mutex, then wakes the receiver, which
 * collects the batch with Take. Blocks passed as lparam change owner here: ToNotice takes them
 * over, and after Close FreeBlock deletes them unread. A G-sensor header leaves its byte count for
 * the data message after it, so the two must arrive in that order.
 */
#include "Notices.h"

#include <cstring>
#include <memory>

#include "PlayerMessages.h"

namespace zm {

bool ToNotice(uint32_t msg, uintptr_t lparam, uint32_t* gsensorBytes, NoticeValue* out) {
  switch (msg) {
    case UM_PLAY_ENDED: *out = note::PlayEnded{}; return true;
    case UM_NEXT_FILE: *out = note::NextFile{}; return true;
    case UM_POSITION: *out = note::Position{static_cast<int>(lparam)}; return true;
    case UM_FRAME_COUNT: *out = note::FrameCount{static_cast<int>(lparam)}; return true;
    case UM_SLIDER_RESET: *out = note::SliderReset{}; return true;
    case UM_MAP_REFRESH: *out = note::MapRefresh{}; return true;
    case UM_SOURCE_LOST: *out = note::SourceLost{}; return true;
    case UM_SNAPSHOT_DONE: *out = note::SnapshotDone{lparam != 0}; return true;
    case UM_JOB_PROGRESS: *out = note::JobProgress{}; return true;
    case UM_JOB_DONE: *out = note::JobDone{}; return true;
    // Going through intptr_t keeps the sign, so an error posted as -9 arrives as -9.
    case UM_JOB_ERROR: *out = note::JobError{static_cast<int>(static_cast<intptr_t>(lparam))}; return true;
    case UM_REPAIR_DONE: *out = note::RepairDone{}; return true;
    case UM_GPS_SAMPLE: {
      std::unique_ptr<_GpsValEntry> sample(reinterpret_cast<_GpsValEntry*>(lparam));
      if (!sample) return false;
      *out = note::GpsSample{*sample};
      return true;
    }
    case UM_GPS_TRACK: {
      std::unique_ptr<std::vector<_GpsValEntry>> track(reinterpret_cast<std::vector<_GpsValEntry>*>(lparam));
      note::GpsTrack t;
      // A null track still gives a notice with an empty track, whereas a null sample gives none.
      if (track) t.track = std::move(*track);
      *out = std::move(t);
      return true;
    }
    case UM_GSENSOR_HEADER: {
      std::unique_ptr<uint8_t[]> header(reinterpret_cast<uint8_t*>(lparam));
      if (!header) return false;
      note::GSensorHeader h;
      // The block must hold at least 7 bytes. The first four are the sample byte count, lowest
      // byte first: 0x10 0x27 0 0 means 10000.
      std::memcpy(h.header, header.get(), sizeof h.header);
      *gsensorBytes = static_cast<uint32_t>(h.header[0]) | static_cast<uint32_t>(h.header[1]) << 8 |
                      static_cast<uint32_t>(h.header[2]) << 16 | static_cast<uint32_t>(h.header[3]) << 24;
      *out = h;
      return true;
    }
    case UM_GSENSOR_DATA: {
      std::unique_ptr<uint8_t[]> block(reinterpret_cast<uint8_t*>(lparam));
      note::GSensorData d;
      if (block) d.samples.assign(block.get(), block.get() + *gsensorBytes);
      *out = std::move(d);
      return true;
    }
    default: return false;
  }
}

void FreeBlock(uint32_t msg, uintptr_t lparam) {
  switch (msg) {
    case UM_GPS_SAMPLE: delete reinterpret_cast<_GpsValEntry*>(lparam); break;
    case UM_GPS_TRACK: delete reinterpret_cast<std::vector<_GpsValEntry>*>(lparam); break;
    case UM_GSENSOR_HEADER:
    case UM_GSENSOR_DATA: delete[] reinterpret_cast<uint8_t*>(lparam); break;
    default: break;
  }
}

NoticeQueue::NoticeQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

NoticeQueue::~NoticeQueue() = default;

namespace {

// Per-frame notices: a newer one replaces one of its kind not yet taken.
bool Coalesces(const NoticeValue& v) {
  return std::holds_alternative<note::Position>(v) || std::holds_alternative<note::GpsSample>(v);
}

}  // namespace

void NoticeQueue::Post(uint32_t msg, uintptr_t, uintptr_t lparam) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    if (m_closed) {
      FreeBlock(msg, lparam);
      return;
    }
    Notice n;
    if (!ToNotice(msg, lparam, &m_gsensorBytes, &n.value)) return;
    n.generation = m_generation.load();
    n.job = m_job.load();
    bool replaced = false;
    if (Coalesces(n.value)) {
      // Only within the run of per-frame notices at the end: anything else
      // queued after an older one keeps its place relative to it.
      for (auto it = m_queue.rbegin(); it != m_queue.rend() && Coalesces(it->value); ++it) {
        // With frame count, position 10 and GPS sample queued, position 11 takes the place of
        // position 10. With position 10 followed by a next-file notice, it is appended instead. A
        // different generation is not replaced, since the receiver judges notices by it.
        if (it->value.index() == n.value.index() && it->generation == n.generation) {
          *it = std::move(n);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) m_queue.push_back(std::move(n));
    if (!m_woken) {
      m_woken = true;
      wake = true;
    }
  }
  // Called after the mutex is released, so the callback may call Take without a deadlock.
  if (wake && m_wake) m_wake();
}

void NoticeQueue::Close() {
  std::lock_guard<std::mutex> lock(m_mx);
  m_closed = true;
  m_queue.clear();
}

std::vector<Notice> NoticeQueue::Take() {
  std::lock_guard<std::mutex> lock(m_mx);
  std::vector<Notice> out(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
  m_queue.clear();
  // Reset under the same lock that empties the queue, so the next post wakes the receiver again
  // and none is left waiting.
  m_woken = false;
  return out;
}

}  // namespace zm
