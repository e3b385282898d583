// The playback controls' rules: speed steps, the Play/Pause look, the
// volume scale and the channel buttons.
#include <gtest/gtest.h>

#include "ControlIds.h"
#include "PlaybackRules.h"
#include "ZMCtrl.h"

using namespace zm;

// A step moves the index by one within 0 to 8: 7 plus 1 gives 8, but 8 plus 1 stays 8 and 0 minus
// 1 stays 0. When paused or not open, the index comes back unchanged.
TEST(PlaybackRulesTable, SpeedStepsOnlyWhilePlayingAndStayWithinTheRange) {
  struct Case {
    int index, step;
    bool paused, open;
    int want;
  } cases[] = {
      {4, +1, false, true, 5}, {4, -1, false, true, 3}, {8, +1, false, true, 8}, {0, -1, false, true, 0},
      {7, +1, false, true, 8}, {1, -1, false, true, 0}, {4, +1, true, true, 4},  {4, -1, true, true, 4},
      {6, +1, false, false, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaybackRules::SteppedSpeed(c.index, c.step, c.paused, c.open), c.want)
        << c.index << " step " << c.step << " paused " << c.paused << " open " << c.open;
  // Index 4 alone permits a snapshot; one step either way, to 3 or 5, rules it out.
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(PlaybackRules::SnapshotAllowed(i), i == 4) << i;
}

TEST(PlaybackRulesTable, PlayButtonShowsWhatAClickDoes) {
  // The argument is the paused state, so the picture shows its opposite; picture and tooltip
  // number have to change together.
  const auto paused = PlaybackRules::PlayButtonLook(true);
  EXPECT_STREQ(paused.picture, "Play");
  EXPECT_EQ(paused.tooltip, 108);
  const auto playing = PlaybackRules::PlayButtonLook(false);
  EXPECT_STREQ(playing.picture, "Pause");
  EXPECT_EQ(playing.tooltip, 107);
}

TEST(PlaybackRulesTable, VolumeScaleMutesAtZeroAndMatchesTheFacade) {
  // The points from 1 to 10 fit (pos - 10) * 200, so 5 gives -1000. Zero leaves that line,
  // dropping to -10000 instead of -2000. Out-of-range positions clamp: -3 acts as 0, 11 as 10.
  const std::pair<int, int> points[] = {{0, -10000}, {-3, -10000}, {1, -1800}, {5, -1000},
                                        {9, -200},   {10, 0},      {11, 0}};
  for (const auto& [pos, db] : points) EXPECT_EQ(PlaybackRules::VolumeHundredthsDb(pos), db) << pos;
  // The window hands the slider position to the facade, which must scale it
  // the same way.
  for (int pos = 0; pos <= PlaybackRules::kVolumeMax; ++pos)
    EXPECT_EQ(ZMCtrl::VolumeOf(pos), PlaybackRules::VolumeHundredthsDb(pos)) << pos;
}

TEST(PlaybackRulesTable, ChannelButtonsServeTwoCameraRecordingsOnly) {
  // Containing "2CH" is enough, as "x2CHx" shows; an empty text counts as one camera.
  const std::pair<const char*, bool> kinds[] = {{"2CH", true}, {"HD", false}, {"VGA", false},
                                                {"", false},   {"WVGA", false}, {"x2CHx", true}};
  for (const auto& [res, two] : kinds) EXPECT_EQ(PlaybackRules::TwoChannel(res), two) << res;
  // Checked in both directions, so the two lookups stay inverses.
  const std::pair<int, int> buttons[] = {{ctl::kDualCh, 0}, {ctl::kCh1, 1}, {ctl::kCh2, 2}};
  for (const auto& [id, ch] : buttons) {
    EXPECT_EQ(PlaybackRules::ChannelOfButton(id), ch);
    EXPECT_EQ(PlaybackRules::ButtonOfChannel(ch), id);
  }
  // Other buttons give -1, because 0 already belongs to kDualCh.
  EXPECT_EQ(PlaybackRules::ChannelOfButton(ctl::kPlay), -1);
}
