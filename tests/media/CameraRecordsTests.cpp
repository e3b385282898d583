#include <gtest/gtest.h>

#include "CameraRecords.h"

using namespace zm;

TEST(CameraRecords, ResolutionCodes) {
  EXPECT_EQ(ResolutionCodeOf(1280, 720), kResHD);
  EXPECT_EQ(ResolutionCodeOf(1280, 480), kRes2CH);
  EXPECT_EQ(ResolutionCodeOf(640, 390), kResWVGA);
  EXPECT_EQ(ResolutionCodeOf(320, 240), kResOther);
}
