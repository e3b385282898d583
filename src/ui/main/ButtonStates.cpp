#include "ButtonStates.h"

#include "ControlIds.h"

namespace zm {
namespace {

// Play/Pause, Stop, Snapshot, Save, Slow Motion, Fast Forward and the
// group-command buttons: what a source makes usable.
constexpr int kSourceControls[] = {ctl::kPlay,   ctl::kStop,   ctl::kSnapshot, ctl::kSave,
                                   ctl::kSlow,   ctl::kFast,   ctl::kDelete,   ctl::kUnlock,
                                   ctl::kRepair, ctl::kKml};

}  // namespace

std::map<int, bool> ButtonStates::Of(Set set) {
  std::map<int, bool> out;
  switch (set) {
    case Set::NoSource:
    case Set::SourceOpen:
      out[ctl::kOpen] = true;
      for (int id : kSourceControls) out[id] = set == Set::SourceOpen;
      break;
    case Set::JobRunning:
      for (int id : kSourceControls) out[id] = false;
      out[ctl::kOpen] = out[ctl::kSetting] = out[ctl::kList] = out[ctl::kGrid] = false;
      // Stop cancels the job.
      out[ctl::kStop] = true;
      break;
    case Set::JobEnded:
      for (int id : kSourceControls) out[id] = true;
      out[ctl::kOpen] = out[ctl::kSetting] = out[ctl::kList] = out[ctl::kGrid] = true;
      break;
  }
  return out;
}

}  // namespace zm
