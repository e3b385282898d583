// A NotifySink that keeps the messages it receives: counts per number and
// the sequence, for the command-line player and the tests. It is the
// receiver, so it frees the blocks handed over with 8031, 8035, 8036 and
// 8045.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "CameraRecords.h"
#include "NotifySink.h"
#include "PlayerMessages.h"

namespace zm {

class MessageRecorder : public NotifySink {
 public:
  struct Message {
    uint32_t msg;
    uintptr_t value;
  };

  void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) override {
    (void)wparam;
    if (msg == UM_GPS_SAMPLE) delete reinterpret_cast<_GpsValEntry*>(lparam);
    if (msg == UM_GPS_TRACK) delete reinterpret_cast<std::vector<_GpsValEntry>*>(lparam);
    if (msg == UM_GSENSOR_DATA || msg == UM_GSENSOR_HEADER) delete[] reinterpret_cast<uint8_t*>(lparam);
    {
      std::lock_guard<std::mutex> lock(m_mx);
      ++m_counts[msg];
      if (msg != UM_POSITION && msg != UM_GPS_SAMPLE) m_sequence.push_back({msg, lparam});
      else m_lastPosition = msg == UM_POSITION ? lparam : m_lastPosition;
    }
    m_cv.notify_all();
  }

  int Count(uint32_t msg) const {
    std::lock_guard<std::mutex> lock(m_mx);
    auto it = m_counts.find(msg);
    return it == m_counts.end() ? 0 : it->second;
  }
  std::map<uint32_t, int> Counts() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_counts;
  }
  // Messages other than positions and GPS samples, in order.
  std::vector<Message> Sequence() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_sequence;
  }
  uintptr_t LastPosition() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_lastPosition;
  }
  // Waits until `msg` arrived at least `n` times; false after `ms`.
  bool WaitFor(uint32_t msg, int n, int ms) {
    std::unique_lock<std::mutex> lock(m_mx);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_counts[msg] >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mx);
    m_counts.clear();
    m_sequence.clear();
  }

 private:
  mutable std::mutex m_mx;
  std::condition_variable m_cv;
  std::map<uint32_t, int> m_counts;
  std::vector<Message> m_sequence;
  uintptr_t m_lastPosition = 0;
};

}  // namespace zm
