// What the player facade needs of the background job thread: the jobs
// themselves live in a library above the player, which hands the facade
// one of these when the program's facade is created.
#pragma once

#include <string>

namespace zm {

struct JobRequest;

class GroupJobSource {
 public:
  virtual ~GroupJobSource() = default;
  // The card's volume (device node or image path) the jobs open.
  virtual void SetVolumePath(const std::string& path) = 0;
  // Backup channel: 3 both cameras, 1 left, 2 right.
  virtual void SetChannel(int channel) = 0;
  virtual bool Prepare(JobRequest* table, int count, int kind) = 0;
  virtual bool Start() = 0;
  // Stops a running job at its next check and forgets the request.
  virtual void End(unsigned timeoutMs) = 0;
};

}  // namespace zm
