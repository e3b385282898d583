// Holder of one critical section; owners lock m_cs around their critical
// regions. Re-entrant from the owning thread, as a critical section is.
#pragma once

#include <mutex>

namespace zm {

class CCritSecs {
 public:
  CCritSecs() = default;
  CCritSecs(const CCritSecs&) = delete;
  CCritSecs& operator=(const CCritSecs&) = delete;
  virtual ~CCritSecs() = default;

 protected:
  std::recursive_mutex m_cs;
};

}  // namespace zm
