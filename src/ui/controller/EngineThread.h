// One thread that makes every call into the player facade and the card, in
// the order they were asked for, so that the UI thread never waits for card
// or file work, for a play thread to be joined or for a picture to be
// decoded. Tasks hand their results back through a queued call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zm {

class EngineThread {
 public:
  EngineThread();
  // Runs what is queued, then ends the thread.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Any thread: runs `task` after everything queued before it.
  void Post(std::function<void()> task);
  // No task queued or running.
  bool Idle() const;
  // Runs what is queued and ends the thread; later posts are dropped.
  void Finish();
  bool OnThisThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void Loop();

  mutable std::mutex m_mx;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
  bool m_running = false;  // a task is being run
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace zm
