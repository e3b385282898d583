// Format and remove format on a real block device (a loop device over a
// sparse image), through the same host storage as a card reader's disk,
// including a mounted volume that must be unmounted first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "HostStorage.h"
#include "PcPartition.h"
#include "QDiskSystem.h"
#include "RunTool.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

bool IsMounted(const std::string& point) {
  std::ifstream in("/proc/self/mounts");
  std::string dev, at;
  while (in >> dev >> at) {
    if (at == point) return true;
    in.ignore(4096, '\n');
  }
  return false;
}

class LoopFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
    m_image = m_dir / "loop.img";
    ASSERT_TRUE(MakeSparseFile(m_image, 4 * kGiB));
    const ToolResult r = RunTool({"losetup", "-f", "--show", m_image});
    if (r.status != 0 || r.out.empty()) GTEST_SKIP() << "losetup could not attach a loop device here: " << r.out;
    m_loop = r.out.substr(0, r.out.find('\n'));
    std::string why;
    ASSERT_TRUE(Host().RegisterCard(m_loop, &why)) << why;
    m_mount = m_dir / "mnt";
    ASSERT_EQ(mkdir(m_mount.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!m_mount.empty() && IsMounted(m_mount)) RunTool({"umount", m_mount});
    if (!m_loop.empty()) RunTool({"losetup", "-d", m_loop});
  }

  bool Format(int* error) {
    const std::vector<uint8_t> t = BuildPcTemplate();
    CDiskSystem disk;
    return disk.FormatCard(m_loop, t.data(), static_cast<uint32_t>(t.size()), nullptr, nullptr, error);
  }

  TempDir m_dir;
  std::string m_image, m_loop, m_mount;
};

}  // namespace

TEST_F(LoopFormat, BothWaysOnABlockDevice) {
  int error = 0;
  ASSERT_TRUE(Format(&error));
  EXPECT_EQ(error, 0);
  QDiskSystem q;
  ASSERT_EQ(q.Init(m_loop), 0);
  EXPECT_EQ(q.GetFileEntries().size(), 30u);
  q.CloseCard();

  CDiskSystem disk;
  ASSERT_TRUE(disk.RemoveFormat(m_loop, nullptr, nullptr));
  const ToolResult fsck = RunTool({"fsck.fat", "-n", m_loop});
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  // mtools asks a block device for its geometry, which a loop device lacks:
  // read the backing file instead.
  const ToolResult dir = RunTool({"mdir", "-b", "-i", m_image, "::"});
  EXPECT_EQ(dir.status, 0) << dir.out;
  EXPECT_EQ(dir.out, "");
}

TEST_F(LoopFormat, MountedVolumeIsUnmountedFirstOrRefused) {
  // The PC's FAT32 volume where the host mounts FAT; else any file system
  // the host can mount stands in for it.
  CDiskSystem disk;
  ASSERT_TRUE(disk.RemoveFormat(m_loop, nullptr, nullptr));
  ToolResult mount = RunTool({"mount", "-t", "vfat", m_loop, m_mount});
  if (mount.status != 0) {
    const ToolResult mk = RunTool({"mkfs.ext2", "-q", "-F", m_loop});
    ASSERT_EQ(mk.status, 0) << mk.out;
    mount = RunTool({"mount", "-t", "ext2", m_loop, m_mount});
  }
  if (mount.status != 0) GTEST_SKIP() << "cannot mount here: " << mount.out;

  // In use: the format cannot unmount it and refuses before writing.
  const std::string file = m_mount + "/busy.txt";
  const int busy = open(file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(busy, 0);
  int error = 0;
  EXPECT_FALSE(Format(&error));
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(IsMounted(m_mount));
  EXPECT_FALSE(disk.RemoveFormat(m_loop, nullptr, nullptr));
  EXPECT_TRUE(IsMounted(m_mount));
  close(busy);

  // Not in use any more: unmounted, then formatted for the camera.
  ASSERT_TRUE(Format(&error));
  EXPECT_FALSE(IsMounted(m_mount));
  QDiskSystem q;
  EXPECT_EQ(q.Init(m_loop), 0);
  q.CloseCard();

  // The same for the remove format.
  ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", m_loop}).status, 0);
  ASSERT_EQ(RunTool({"mount", m_loop, m_mount}).status, 0);
  ASSERT_TRUE(disk.RemoveFormat(m_loop, nullptr, nullptr));
  EXPECT_FALSE(IsMounted(m_mount));
  EXPECT_EQ(RunTool({"fsck.fat", "-n", m_loop}).status, 0);
}

// The card pulled halfway through: the backing file shrinks to nothing and
// the device follows, from inside the progress report. Both operations end
// in failure, neither hangs.
TEST_F(LoopFormat, CardPulledHalfway) {
  struct Puller {
    std::string image, loop;
    bool pulled = false;
    static void Fn(void* arg, int percent) {
      auto* p = static_cast<Puller*>(arg);
      if (p->pulled || percent < 30) return;
      p->pulled = true;
      ASSERT_EQ(truncate(p->image.c_str(), 0), 0);
      RunTool({"losetup", "-c", p->loop});
    }
  };
  for (int op = 0; op < 2; ++op) {
    SCOPED_TRACE(op == 0 ? "format" : "remove format");
    ASSERT_EQ(truncate(m_image.c_str(), 4 * kGiB), 0);
    RunTool({"losetup", "-c", m_loop});
    Puller p{m_image, m_loop};
    CDiskSystem disk;
    int error = 0;
    const std::vector<uint8_t> t = BuildPcTemplate();
    const bool ok = op == 0 ? disk.FormatCard(m_loop, t.data(), static_cast<uint32_t>(t.size()), Puller::Fn, &p, &error)
                            : disk.RemoveFormat(m_loop, Puller::Fn, &p);
    EXPECT_TRUE(p.pulled);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(disk.IsDeviceOpen());
  }
}
