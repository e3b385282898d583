/*
 * Runs posted tasks one at a time, in order, on a thread of its own. Post and Loop share the deque
 * under one mutex, and Finish lets Loop empty the deque before it joins.
 */
#include "EngineThread.h"

namespace zm {

EngineThread::EngineThread() : m_thread([this] { Loop(); }) {}

EngineThread::~EngineThread() { Finish(); }

void EngineThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mx);
    if (m_stop) return;
    m_tasks.push_back(std::move(task));
  }
  m_cv.notify_one();
}

bool EngineThread::Idle() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_tasks.empty() && !m_running;
}

void EngineThread::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_mx);
    m_stop = true;
  }
  m_cv.notify_one();
  if (m_thread.joinable() && !OnThisThread()) m_thread.join();
}

void EngineThread::Loop() {
  std::unique_lock<std::mutex> lock(m_mx);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
    if (m_tasks.empty()) return;  // stopping with nothing left
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    m_running = true;
    lock.unlock();
    // Runs unlocked, so that a task may itself call Post or Idle.
    task();
    // Destroys the captures before Idle can report true.
    task = nullptr;
    lock.lock();
    m_running = false;
  }
}

}  // namespace zm
