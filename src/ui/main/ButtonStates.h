// The button-state sets the main window applies after opening or closing a
// source and around a background card job: for each set, which controls it
// enables and which it disables. Controls a set does not name keep their
// state.
#pragma once

#include <map>

namespace zm {

class ButtonStates {
 public:
  enum class Set { NoSource, SourceOpen, JobRunning, JobEnded };
  // Control number -> enabled, for the controls `set` names.
  static std::map<int, bool> Of(Set set);
};

}  // namespace zm
