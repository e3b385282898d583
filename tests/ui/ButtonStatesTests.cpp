// The button-state sets: which controls each set enables and disables.
#include <gtest/gtest.h>

#include <set>

#include "ButtonStates.h"
#include "ControlIds.h"

using namespace zm;
using Set = ButtonStates::Set;

namespace {

// The base set from which the expectations below are built by adding or removing ids. A control
// added here is expected to change in all four button sets.
const std::set<int> kPlayback = {ctl::kPlay,   ctl::kStop,   ctl::kSnapshot, ctl::kSave, ctl::kSlow,
                                 ctl::kFast,   ctl::kDelete, ctl::kUnlock,   ctl::kRepair, ctl::kKml};

struct Case {
  Set set;
  std::set<int> on, off;
  std::set<int> untouched;  // ids the set must leave alone
};

}  // namespace

// Derives the larger sets from kPlayback, so the cases can't drift apart. JobRunning, for example,
// leaves Stop on and expects the nine other playback controls plus Open, Setting, List and Grid to
// be off.
TEST(ButtonStatesTable, EachSetEnablesAndDisablesExactlyItsControls) {
  std::set<int> playbackButStop = kPlayback;
  playbackButStop.erase(ctl::kStop);
  std::set<int> jobOff = playbackButStop;
  jobOff.insert({ctl::kOpen, ctl::kSetting, ctl::kList, ctl::kGrid});
  std::set<int> withOpen = kPlayback;
  withOpen.insert(ctl::kOpen);
  std::set<int> all = kPlayback;
  all.insert({ctl::kOpen, ctl::kSetting, ctl::kList, ctl::kGrid});
  const Case cases[] = {
      {Set::NoSource, {ctl::kOpen}, kPlayback, {ctl::kSetting, ctl::kList, ctl::kGrid, ctl::kClose}},
      {Set::SourceOpen, withOpen, {}, {ctl::kClose, ctl::kCh1, ctl::kSetting, ctl::kList, ctl::kGrid}},
      {Set::JobRunning, {ctl::kStop}, jobOff, {ctl::kClose, ctl::kMinimise}},
      {Set::JobEnded, all, {}, {ctl::kClose}},
  };
  for (const Case& c : cases) {
    const auto states = ButtonStates::Of(c.set);
    for (int id : c.on) {
      // Must be fatal: at() throws for a missing id, so the lookup may only follow once the id is
      // known to be there.
      ASSERT_TRUE(states.count(id)) << "set " << static_cast<int>(c.set) << " id " << id;
      EXPECT_TRUE(states.at(id)) << "set " << static_cast<int>(c.set) << " id " << id;
    }
    for (int id : c.off) {
      if (c.on.count(id)) continue;
      ASSERT_TRUE(states.count(id)) << "set " << static_cast<int>(c.set) << " id " << id;
      EXPECT_FALSE(states.at(id)) << "set " << static_cast<int>(c.set) << " id " << id;
    }
    // An id that is absent from the map means the control keeps its state, which differs from
    // being mapped to false.
    for (int id : c.untouched) EXPECT_FALSE(states.count(id)) << "set " << static_cast<int>(c.set) << " id " << id;
  }
}

TEST(ButtonStatesTable, SourceOpenEnablesWhatNoSourceDisables) {
  const auto none = ButtonStates::Of(Set::NoSource);
  const auto open = ButtonStates::Of(Set::SourceOpen);
  // Walks the ids NoSource sets, whatever their value. One missing from SourceOpen would stay
  // disabled after a source is opened.
  for (const auto& [id, on] : none) {
    ASSERT_TRUE(open.count(id)) << id;
    EXPECT_TRUE(open.at(id)) << id;
  }
}
