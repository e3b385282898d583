// A camera card image for the card-management operations, on a counting
// test host whose unmount can be made to refuse (a volume kept busy).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "ImageSnapshot.h"
#include "TestHost.h"
#include "TestUtil.h"

namespace zm::test {

class BusyVolumeHost : public TestHost {
 public:
  std::atomic<bool> refuseDismount{false};
  std::atomic<int> dismounts{0};
  bool Dismount(const std::string& volume, std::string* why) override {
    // Counted before the refusal is looked at, so refused attempts are in the number too.
    ++dismounts;
    if (refuseDismount) {
      if (why) *why = "target is busy";
      return false;
    }
    return TestHost::Dismount(volume, why);
  }
};

class CardManagementTest : public ::testing::Test {
 protected:
  CardManagementTest() : m_scope(&m_host) {}

  // Writes a card image, registers it and keeps its builder for the layout.
  std::string MakeCard(const CardImageBuilder& b, const std::string& name = "card.img") {
    // A later call replaces builder and path, so SettingsAddress, Peek and Poke follow the newest
    // card.
    m_builder = b;
    m_path = m_dir / name;
    std::string err;
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(b.Write(m_path, &err)) << err;
    EXPECT_TRUE(m_host.RegisterCard(m_path, &err)) << err;
    return m_path;
  }
  // The settings sector starts 18 sectors of 512 bytes after the catalog.
  int64_t SettingsAddress() const { return m_builder.CatalogAddress() + 9216; }

  // Writes to the image file directly, past the test host, so its counters and injected faults do
  // not apply.
  void Poke(int64_t at, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::vector<uint8_t> Peek(int64_t at, size_t n) const {
    std::vector<uint8_t> out(n, 0);
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      EXPECT_EQ(::pread(fd, out.data(), n, at), static_cast<ssize_t>(n));
      ::close(fd);
    }
    return out;
  }
  std::vector<uint8_t> Settings() const { return Peek(SettingsAddress(), 512); }
  ImageSnapshot Snapshot() const { return ImageSnapshot(m_path); }

  // The counts are cleared along with the faults because failReadAt is measured against them. The
  // dismount count and refuseDismount stay as they are.
  void ResetFaults() {
    auto& c = m_host.counters();
    c.reads = 0;
    c.writes = 0;
    c.failReadAt = 0;
    c.failWriteAt = 0;
    c.shortTransfers = false;
    c.denyOpen = 0;
  }

  // Declaration order matters: m_scope uses m_host and so comes after it, and m_disk comes last so
  // that it is destroyed while the host is still in place.
  TempDir m_dir;
  BusyVolumeHost m_host;
  ScopedHost m_scope;
  CardImageBuilder m_builder;
  std::string m_path;
  CDiskSystem m_disk;
};

}  // namespace zm::test
