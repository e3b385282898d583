// A card image on a sparse file, registered with a counting test host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CardImageBuilder.h"
#include "QDiskSystem.h"
#include "TestHost.h"
#include "TestUtil.h"

namespace zm::test {

class CardTest : public ::testing::Test {
 protected:
  CardTest() : m_scope(&m_host) {}

  // Writes the image as `name` and registers it; returns its path.
  std::string MakeCard(const CardImageBuilder& b, const std::string& name = "card.img") {
    const std::string path = m_dir / name;
    std::string err;
    EXPECT_TRUE(b.Write(path, &err)) << err;
    EXPECT_TRUE(m_host.RegisterCard(path, &err)) << err;
    return path;
  }

  TempDir m_dir;
  TestHost m_host;
  ScopedHost m_scope;
};

}  // namespace zm::test
