/*
 * Feeds good, altered and damaged card images to QDiskSystem::Init and checks the result code, the
 * trace text and the state left behind. An image is normally built, registered in the host's drive
 * table and then opened by its path; 0 means a recognised card, and a negative code tells which
 * step refused it. A successful Init also starts a watcher thread, which the last test follows
 * until it reports the card as gone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "CardTestFixture.h"
#include "LookupDrive.h"

using namespace zm;
using namespace zm::test;
using namespace std::chrono_literals;

namespace {

struct LayoutCase {
  const char* what;
  std::function<void(CardImageBuilder&)> bend;
  int result;
  const char* trace;  // expected trace line, or null
};

}  // namespace

class Recognition : public CardTest {
 protected:
  QDiskSystem m_disk;
};

TEST_F(Recognition, LayoutVariantsGiveTheirResult) {
  using PC = CardImageBuilder::PcLayout;
  // The codes tell which check failed: -3 and -4 the boot sectors, -5 the label, -6 the catalog,
  // -7 the tag. Either tag byte alone is enough.
  const LayoutCase cases[] = {
      {"camera card", [](auto&) {}, 0, nullptr},
      {"tag byte 88 only", [](auto& b) { b.FormatTag(0xB2, 0x00); }, 0, nullptr},
      {"tag byte 89 only", [](auto& b) { b.FormatTag(0x00, 0x02); }, 0, nullptr},
      {"no tag", [](auto& b) { b.FormatTag(0, 0); }, -7, "QDiskSystem::Init() - Not ZM Disk Format \n"},
      {"PC partition table", [](auto& b) { b.Pc(PC::PartitionTable); }, -4,
       "QDiskSystem::LoadVBR() - Unknown File System Type 1\n"},
      {"FAT32 PC partition", [](auto& b) { b.Pc(PC::Fat32); }, 0, nullptr},
      {"FAT32 PC, wrong label", [](auto& b) { b.Pc(PC::Fat32).PcLabel("NO NAME"); }, -5, nullptr},
      {"label NO NAME", [](auto& b) { b.PcLabel("NO NAME"); }, -5, "QDiskSystem::Init() - Not ZM Disk Format \n"},
      {"label ZMFS only", [](auto& b) { b.PcLabel("ZMFS"); }, 0, nullptr},
      {"no PC signature", [](auto& b) { b.PcSignature(false); }, -3,
       "QDiskSystem::LoadMBR() - Signature !=0xAA55 \n"},
      {"camera type FAT32", [](auto& b) { b.CameraType("FAT32"); }, 0, nullptr},
      {"camera type unknown", [](auto& b) { b.CameraType("NTFS "); }, -4,
       "QDiskSystem::LoadVBR() - Unknown File System Type 2\n"},
      {"no camera signature", [](auto& b) { b.CameraSignature(false); }, -4,
       "QDiskSystem::LoadVBR() - bs_fat_1.bs_fat1.Signature !=0xAA55 2-3\n"},
      {"4096-byte sectors", [](auto& b) { b.CameraBytesPerSector(4096); }, -6,
       "QDiskSystem::LoadFileEntry() - Get VBR Size 0 \n"},
      {"FAT size too big", [](auto& b) { b.CameraFatSize(0x100000); }, -6, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardImageBuilder b(3 * kGiB);
    c.bend(b);
    const std::string path = MakeCard(b, "v" + std::to_string(n++) + ".img");
    // Made anew for each image, so a line traced by an earlier case cannot satisfy this one.
    TraceCapture trace;
    EXPECT_EQ(m_disk.Init(path), c.result);
    if (c.trace) { EXPECT_TRUE(trace.Contains(c.trace)); }
    EXPECT_EQ(m_disk.IsCardOpen(), c.result == 0);
    if (c.result != 0) { EXPECT_FALSE(m_disk.IsDeviceOpen()); }
    m_disk.CloseCard();
  }
}

TEST_F(Recognition, MissingTagFailsBeforeSectorZeroIsRead) {
  const std::string path = MakeCard(CardImageBuilder(3 * kGiB).FormatTag(0, 0));
  // Clears whatever was counted while the card was made, so the single read below is Init's: the
  // tag is checked first.
  m_host.counters().reads = 0;
  EXPECT_EQ(m_disk.Init(path), -7);
  EXPECT_EQ(m_host.counters().reads.load(), 1);
}

TEST_F(Recognition, OpenCardKeepsDriveSectorsAndCatalog) {
  CardImageBuilder b(8 * kGiB);
  const std::string other = MakeCard(CardImageBuilder(3 * kGiB), "first.img");
  const std::string path = MakeCard(b);
  ASSERT_EQ(m_disk.Init(other), 0);
  ASSERT_EQ(m_disk.Init(path), 0);  // the first card is closed on the way
  // Second in the drive table, after first.img with 0.
  EXPECT_EQ(m_disk.PhysicalId(), 1);
  EXPECT_EQ(m_disk.PartitionId(), 0);
  EXPECT_EQ(m_disk.DiskSectors(), 16777216);
  EXPECT_EQ(m_disk.FsType1(), '1');
  EXPECT_EQ(m_disk.FsType2(), '3');
  EXPECT_EQ(m_disk.PcLabel(), "ZMFSFATDISK");
  EXPECT_EQ(m_disk.CatalogAddr(), 0x8000000 + 2048 * 512);  // data start 31 + 2017
  EXPECT_EQ(m_disk.GetFileEntries().size(), 62u);
  EXPECT_TRUE(m_disk.IsAlive());  // the watcher runs
  m_disk.CloseCard();
  EXPECT_FALSE(m_disk.IsAlive());
  EXPECT_FALSE(m_disk.IsCardOpen());
  EXPECT_EQ(m_disk.GetFileEntries().size(), 62u);  // the catalog list stays
}

TEST_F(Recognition, BadInputsGetAResultNotACrash) {
  const std::string empty = m_dir / "empty.img";
  const std::string shortImg = m_dir / "short.img";
  // One image is empty and one is 64 MiB, which ends before the camera partition at 0x8000000 (128
  // MiB). The tag cannot be read from either, hence -7 rather than a boot sector code.
  for (auto [path, size] : {std::pair{empty, 0}, std::pair{shortImg, 64 << 20}}) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
    ASSERT_TRUE(m_host.RegisterCard(path, nullptr));
  }
  TraceCapture trace;
  EXPECT_EQ(m_disk.Init(empty), -7);
  EXPECT_TRUE(trace.Contains("QDiskSystem::CheckZM411Format() - Read VBR_START_ADDR failed\n"));
  EXPECT_EQ(m_disk.Init(shortImg), -7);
  EXPECT_EQ(m_disk.Init(m_dir.path()), -1);  // a directory
  EXPECT_EQ(m_disk.Init(m_dir / "missing.img"), -1);
  EXPECT_TRUE(trace.Contains("QDiskSystem::Init() - Open drive " + (m_dir / "missing.img") + " failed \n"));
  // A card that is no drive of the table is not opened.
  std::string path = m_dir / "unregistered.img";
  // The image itself is good; without a RegisterCard call it still gives -1.
  ASSERT_TRUE(CardImageBuilder(3 * kGiB).Write(path));
  EXPECT_EQ(m_disk.Init(path), -1);
}

TEST_F(Recognition, OpenFailuresTellAccessDeniedApart) {
  const std::string path = MakeCard(CardImageBuilder(3 * kGiB));
  m_host.counters().denyOpen = EACCES;
  EXPECT_EQ(m_disk.Init(path), -8);
  m_host.counters().denyOpen = EIO;
  EXPECT_EQ(m_disk.Init(path), -2);
  m_host.counters().denyOpen = 0;
  // After two failed opens the same m_disk opens the card normally.
  EXPECT_EQ(m_disk.Init(path), 0);
}

// Without rights on the device node the open is refused by the host itself.
TEST_F(Recognition, CardWithoutPermissionGivesAccessDenied) {
  const std::string path = MakeCard(CardImageBuilder(3 * kGiB));
  // Other users must be able to pass the directory, so that the refusal comes from the file's own
  // mode.
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  if (!IsRoot()) {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(m_disk.Init(path), -8);
    return;
  }
  // Root passes every permission check: try as an ordinary user instead.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is dropped, the right to change the group is gone.
    // Exit code 100 keeps a failed drop apart from a wrong Init result, which is 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    QDiskSystem disk;
    // _exit skips destructors and exit handlers, so the child does not clean up the temporary
    // directory that the parent still uses.
    _exit(disk.Init(path) == -8 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Recognition, WatcherReportsAPulledCardOnce) {
  const std::string path = MakeCard(CardImageBuilder(3 * kGiB));
  // Atomic because the callback runs on the watcher's thread. It sets arg before it raises calls,
  // so once calls is seen as 1, arg is valid.
  std::atomic<int> calls{0}, arg{0};
  m_disk.SetCardGoneCallback([&](int a) { arg = a; ++calls; });
  ASSERT_EQ(m_disk.Init(path), 0);
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(calls.load(), 0);  // a present card is probed and kept
  ASSERT_EQ(truncate(path.c_str(), 0), 0);  // reads of sector 0 now return nothing
  const auto t0 = std::chrono::steady_clock::now();
  while (calls.load() == 0 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(arg.load(), 1);
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 2500ms);
  // The callback comes before the thread's end, so the end is given about a second more.
  for (int i = 0; i < 100 && m_disk.IsAlive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m_disk.IsAlive());  // the watcher ended
  // The callback refers to locals that m_disk outlives, so the watcher must be over before the
  // test returns; closing must not report the card again.
  m_disk.CloseCard();
  EXPECT_EQ(calls.load(), 1);
}
