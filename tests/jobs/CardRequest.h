// Requests as the window builds them: from the card's play list, with the
// identity of every recording.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobRequestBuilder.h"
#include "MediaPlayCtrl.h"
#include "QDiskSystem.h"
#include "SessionList.h"

namespace zm::test {

// One request for play-list positions [first, first + count) of `card`.
inline JobRequest CardRequest(const std::string& card, int first, int count, const std::string& outPath = "") {
  EXPECT_EQ(QDiskSystem::Instance().Init(card), 0);
  MediaPlayCtrl player(nullptr);
  player.SelectSource(MediaPlayCtrl::kSourceCard);
  player.LoadFileList("");
  SessionList list;
  list.Load(player.Files());
  std::vector<int> positions;
  for (int i = first; i < first + count; ++i) positions.push_back(i);
  RequestTable t = BuildRecordingRequests(list, player.Files(), positions, "", true);
  QDiskSystem::Instance().CloseCard();
  EXPECT_TRUE(t.ok()) << t.error;
  if (t.requests.empty()) return JobRequest{};
  std::snprintf(t.requests[0].outPath, sizeof t.requests[0].outPath, "%s", outPath.c_str());
  return t.requests[0];
}

}  // namespace zm::test
