// Where the engine's news goes: messages posted to the main window (a
// custom event in the GUI, a recorder in tests and the command-line tool).
// Post never blocks and may be called from any thread.
#pragma once

#include <cstdint>

namespace zm {

class NotifySink {
 public:
  virtual ~NotifySink() = default;
  // `wparam` is the sender (the player facade), `lparam` the value of the
  // message; for messages that hand over a block (8031) the receiver owns it.
  virtual void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) = 0;
  // The same, delivered before returning (the background jobs use it).
  virtual void Send(uint32_t msg, uintptr_t wparam, uintptr_t lparam) { Post(msg, wparam, lparam); }
};

}  // namespace zm
