/*
 * Exercises LinuxHostStorage against temporary image files and, when run as root, loop devices. A
 * card is registered by path and becomes a numbered drive; volumes are then queried by path, and
 * drives opened by number or path for exact reads and writes. Identity checks and unmounting guard
 * raw access to a card that has been swapped or is still mounted. Tests that need root or kernel
 * features the machine lacks skip themselves, and small local structs undo mounts and loop devices
 * on each way out.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "LinuxHostStorage.h"
#include "TestUtil.h"

using namespace zm;

namespace {

// The length is set without writing data, so even a 64 MiB image takes little space and reads as
// zeros. The checks are not fatal: the path is returned even when one fails.
std::string MakeFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}


}  // namespace

TEST(HostStorage, RegisterRefusesWhatIsNoCard) {
  test::TempDir dir;
  LinuxHostStorage host;
  std::string why;
  struct Case { std::string path; std::string expect; };
  const Case cases[] = {
      {dir / "missing.img", "No such file"},
      {dir.path(), "is a directory"},
      {"/dev/null", "neither a block device nor a card image"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(host.RegisterCard(c.path, &why)) << c.path;
    EXPECT_NE(why.find(c.expect), std::string::npos) << why;
  }
  // The host may list real disks of the machine, so an empty table cannot be demanded. Registered
  // cards come first, which makes looking at entry 0 enough.
  EXPECT_TRUE(host.Drives().empty() || !host.Drives()[0].registered);
}

TEST(HostStorage, RegisteredImageIsADriveWithVolumeAnswers) {
  test::TempDir dir;
  LinuxHostStorage host;
  const std::string a = MakeFile(dir / "a.img", 1 << 20);
  const std::string b = MakeFile(dir / "b.img", 3 << 20);
  std::string why;
  ASSERT_TRUE(host.RegisterCard(a, &why)) << why;
  ASSERT_TRUE(host.RegisterCard(b, &why)) << why;
  // The same file spelled another way must not take a second number, or b would not be drive 1
  // below.
  ASSERT_TRUE(host.RegisterCard(dir.path() + "/./a.img", &why));  // same file again: no new entry
  const auto drives = host.Drives();
  // At least two, not exactly two, because the machine's own removable disks may follow.
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives[0].node, a);
  EXPECT_EQ(drives[1].node, b);
  EXPECT_EQ(drives[1].number, 1);
  EXPECT_EQ(drives[1].sizeBytes, 3 << 20);
  EXPECT_EQ(drives[1].kind, DriveEntry::Kind::ImageFile);

  VolumeInfo info;
  int err = 0;
  ASSERT_TRUE(host.QueryVolume(b, &info, &err));
  EXPECT_EQ(info.deviceNumber, 1);
  // Partition 0 stands for the whole disk.
  EXPECT_EQ(info.partitionNumber, 0);
  EXPECT_EQ(info.diskBytes, 3 << 20);
  // The file exists but was not registered, and that alone makes the query fail.
  EXPECT_FALSE(host.QueryVolume(MakeFile(dir / "other.img", 512), &info, &err));  // not registered
  EXPECT_FALSE(host.QueryVolume(dir / "gone.img", &info, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST(HostStorage, TransfersAreExactOrFail) {
  test::TempDir dir;
  LinuxHostStorage host;
  const std::string img = MakeFile(dir / "c.img", 4096);
  ASSERT_TRUE(host.RegisterCard(img, nullptr));
  int err = 0;
  auto h = host.OpenDrive(0, Access::ReadWrite, kOpenNormal, &err);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> out(512, 0x5A), in(512);
  // The image has 8 sectors of 512 bytes, so the last one starts at 7 * 512 = 3584.
  ASSERT_TRUE(h->WriteAt(3584, out.data(), 512, &err));  // the last sector
  ASSERT_TRUE(h->ReadAt(3584, in.data(), 512, &err));
  EXPECT_EQ(in, out);
  // 3584 + 1024 = 4608 lies 512 bytes past the end. The half that exists does not count as
  // success; the read fails with EIO.
  EXPECT_FALSE(h->ReadAt(3584, in.data(), 1024, &err));  // runs past the end: short
  EXPECT_EQ(err, EIO);
  EXPECT_FALSE(h->ReadAt(-512, in.data(), 512, &err));
  EXPECT_EQ(h->SizeBytes(&err), 4096);
  EXPECT_TRUE(h->Flush(&err));
  EXPECT_EQ(host.OpenDrive(7, Access::Read, kOpenNormal, &err), nullptr);
  EXPECT_EQ(err, ENODEV);
}

// Only the two permission errors count as denied, so a caller can tell a lack of rights from a
// broken or absent card.
TEST(HostStorage, AccessDeniedIsToldApart) {
  EXPECT_TRUE(IsAccessDenied(EACCES));
  EXPECT_TRUE(IsAccessDenied(EPERM));
  EXPECT_FALSE(IsAccessDenied(EIO));
  EXPECT_FALSE(IsAccessDenied(ENOENT));
}

TEST(HostStorage, FixedSystemDiskIsNeverADrive) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                          std::to_string(minor(st.st_dev));
  char real[4096] = {};
  // Major number 0 marks file systems without a block device of their own, such as overlay or
  // tmpfs, where no system disk can be named.
  if (major(st.st_dev) == 0 || ::realpath(sys.c_str(), real) == nullptr)
    GTEST_SKIP() << "the root file system is not on a block device here";
  std::string name = std::strrchr(real, '/') + 1;
  // In sysfs a partition's folder holds a file named partition and lies inside its disk's folder.
  // For a path ending in sda/sda1 the parent gives the name sda.
  if (access((std::string(real) + "/partition").c_str(), F_OK) == 0) {
    std::string parent(real, std::strrchr(real, '/'));
    name = parent.substr(parent.rfind('/') + 1);
  }
  const std::string node = "/dev/" + name;
  if (access(node.c_str(), F_OK) != 0) GTEST_SKIP() << node << " has no device node here";
  LinuxHostStorage host;
  std::string why;
  EXPECT_FALSE(host.RegisterCard(node, &why));
  for (const auto& d : host.Drives()) EXPECT_NE(d.node, node);
}

// A partition node resolves to its disk and its partition number.
TEST(HostStorage, LoopDevicePartitionResolvesToItsDisk) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to attach loop devices";
  test::TempDir dir;
  const std::string img = MakeFile(dir / "p.img", 64 << 20);
  {  // one partition from sector 2048
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    // Builds a minimal partition table: the first entry is at byte 446, with its type at +4, start
    // sector at +8 and sector count at +12, and the signature bytes close the sector. For 64 MiB
    // the disk has 64 << 11 = 131072 sectors, which leaves 129024 for the partition.
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x06;
    const uint32_t start = 2048, count = (64 << 11) - 2048;
    std::memcpy(mbr + 446 + 8, &start, 4);
    std::memcpy(mbr + 446 + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    f.write(reinterpret_cast<char*>(mbr), 512);
  }
  const std::string loop = test::ShellLine("losetup -f -P --show " + img + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  // Detaches on skips and failed assertions too. Being declared after dir, it runs before the
  // folder with the image is deleted.
  struct Detach {
    std::string loop;
    ~Detach() { test::ShellLine("losetup -d " + loop); }
  } detach{loop};
  test::ShellLine("udevadm settle 2>/dev/null; sleep 0.2");
  // Without udev the partition has no node yet: make one from sysfs.
  std::string part = loop + "p1";
  if (access(part.c_str(), F_OK) != 0) {
    // substr(5) drops "/dev/", so /dev/loop0 leads to the sysfs entry loop0p1. Its dev file holds
    // "major:minor", which is split at the colon for mknod.
    const std::string dev = test::ShellLine("cat /sys/class/block/" + loop.substr(5) + "p1/dev 2>/dev/null");
    if (!dev.empty()) {
      part = dir / "part1";
      test::ShellLine("mknod " + part + " b " + dev.substr(0, dev.find(':')) + " " + dev.substr(dev.find(':') + 1));
    }
  }
  if (access(part.c_str(), F_OK) != 0) GTEST_SKIP() << "the kernel did not scan the loop device's partitions";
  LinuxHostStorage host;
  std::string why;
  ASSERT_TRUE(host.RegisterCard(part, &why)) << why;  // registers the whole loop disk
  const auto drives = host.Drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0].node, loop);
  EXPECT_EQ(drives[0].kind, DriveEntry::Kind::LoopDevice);
  VolumeInfo info;
  int err = 0;
  {
    // Asking by partition path answers with the disk's number and full 64 MiB, plus the partition
    // number 1.
    ASSERT_TRUE(host.QueryVolume(part, &info, &err));
    EXPECT_EQ(info.deviceNumber, 0);
    EXPECT_EQ(info.partitionNumber, 1);
    EXPECT_EQ(info.diskBytes, 64 << 20);
  }
}

// A mounted volume of the card is unmounted before raw writes; a busy one is
// refused with the reason.
TEST(HostStorage, DismountUnmountsOrRefusesClearly) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to mount a loop device";
  test::TempDir dir;
  const std::string img = MakeFile(dir / "m.img", 16 << 20);
  test::ShellLine("mkfs.ext2 -q -F " + img + " 2>/dev/null");
  const std::string loop = test::ShellLine("losetup -f --show " + img + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  const std::string mnt = dir / "mnt";
  // The unmount must come before the detach, because a mounted file system keeps the loop device
  // in use.
  struct Detach {
    std::string loop, mnt;
    ~Detach() { test::ShellLine("umount " + mnt + " 2>/dev/null; losetup -d " + loop); }
  } detach{loop, mnt};
  test::ShellLine("mkdir -p " + mnt);
  if (test::ShellLine("mount " + loop + " " + mnt + " 2>/dev/null && echo yes") != "yes")
    GTEST_SKIP() << "this kernel cannot mount ext2 here";
  // Counts mount table lines holding the path between spaces, so a longer path that merely starts
  // the same does not match.
  auto mounted = [&] { return test::ShellLine("grep -c ' " + mnt + " ' /proc/self/mountinfo") != "0"; };
  LinuxHostStorage host;
  std::string why;
  ASSERT_TRUE(host.RegisterCard(loop, &why)) << why;
  {
    // The stream closes at the end of this block, which is what lets the next Dismount succeed.
    std::ofstream busy(mnt + "/open-file");  // an open file keeps the volume busy
    ASSERT_TRUE(busy.good());
    EXPECT_FALSE(host.Dismount(loop, &why));
    EXPECT_NE(why.find("cannot unmount " + mnt), std::string::npos) << why;
    EXPECT_TRUE(mounted());
  }
  EXPECT_TRUE(host.Dismount(loop, &why)) << why;
  EXPECT_FALSE(mounted());
  // Through the image path: the loop device backed by it is found.
  ASSERT_EQ(test::ShellLine("mount " + loop + " " + mnt + " 2>/dev/null && echo yes"), "yes");
  // The mount belongs to the loop device, yet the image path must lead to it, or raw writes to the
  // image would go on under a mounted file system.
  EXPECT_TRUE(host.Dismount(img, &why)) << why;
  EXPECT_FALSE(mounted());
  EXPECT_TRUE(host.Dismount(loop, &why));  // nothing mounted: fine
}

// A volume whose disk cannot be told may well be mounted: the writer must
// not go on behind it.
TEST(HostStorage, DismountOfAVolumeItCannotTellFails) {
  LinuxHostStorage host;
  std::string why;
  EXPECT_FALSE(host.Dismount("/dev/null", &why));  // neither a disk nor an image
  EXPECT_NE(why.find("cannot be checked"), std::string::npos) << why;
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for a block node of no disk";
  test::TempDir dir;
  // A block device number the host does not describe.
  const std::string node = dir / "nodisk";
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(4095, 4095)), 0) << std::strerror(errno);
  // Cleared so that the message from the first refusal cannot satisfy the check below.
  why.clear();
  EXPECT_FALSE(host.Dismount(node, &why));
  EXPECT_NE(why.find("cannot be checked"), std::string::npos) << why;
}

// A node that became another disk since the drive table was scanned is not
// opened under the entry's number.
TEST(HostStorage, OpenDriveRefusesANodeThatIsAnotherDiskNow) {
  test::TempDir dir;
  LinuxHostStorage host;
  const std::string a = MakeFile(dir / "a.img", 4096);
  ASSERT_TRUE(host.RegisterCard(a, nullptr));
  const auto drives = host.Drives();
  ASSERT_FALSE(drives.empty());
  // An identity of 0 would make the comparisons below say nothing.
  ASSERT_NE(drives[0].diskId, 0u);
  VolumeInfo info;
  int err = 0;
  ASSERT_TRUE(host.QueryVolume(a, &info, &err));
  EXPECT_EQ(info.diskId, drives[0].diskId);
  auto h = host.OpenDrive(0, Access::Read, kOpenNormal, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->DiskId(), drives[0].diskId);
  h.reset();
  // Another image takes the path.
  const std::string b = MakeFile(dir / "b.img", 4096);
  // The new image has the same path and the same 4096 bytes, so neither name nor size gives the
  // swap away; the identity taken at registration does. The table is not listed again before the
  // open.
  ASSERT_EQ(std::rename(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(host.OpenDrive(0, Access::Read, kOpenNormal, &err), nullptr);
  EXPECT_EQ(err, ENODEV);
}

// Opening for writing tells a write-protected card at once: the device's
// read-only flag, an image on a read-only mount or one we may not write.
TEST(HostStorage, WriteProtectedMediumRefusesAnOpenForWriting) {
  EXPECT_TRUE(IsWriteProtected(EROFS));
  EXPECT_FALSE(IsWriteProtected(EACCES));
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to attach a read-only loop device";
  test::TempDir dir;
  const std::string img = MakeFile(dir / "ro.img", 1 << 20);
  const std::string loop = test::ShellLine("losetup -r -f --show " + img + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  struct Detach {
    std::string loop;
    ~Detach() { test::ShellLine("losetup -d " + loop); }
  } detach{loop};
  LinuxHostStorage host;
  int err = 0;
  // The same device opens for reading, so the refusal that follows comes from the requested access
  // and not from the path.
  EXPECT_NE(host.OpenPath(loop, Access::Read, kOpenNormal, &err), nullptr);
  EXPECT_EQ(host.OpenPath(loop, Access::ReadWrite, kOpenNormal, &err), nullptr);
  EXPECT_EQ(err, EROFS);
  // An image on a read-only mount: bind the folder read-only.
  const std::string mnt = dir / "ro";
  test::ShellLine("mkdir -p " + mnt);
  if (test::ShellLine("mount --bind -o ro " + dir.path() + " " + mnt + " 2>/dev/null && echo yes") != "yes")
    GTEST_SKIP() << "no read-only bind mount here";
  // Declared last and therefore run first: the bind mount is gone before the loop device is
  // detached and the folder deleted.
  struct Unmount {
    std::string mnt;
    ~Unmount() { test::ShellLine("umount " + mnt); }
  } unmount{mnt};
  // Reset so that the EROFS left by the loop device cannot pass for this result.
  err = 0;
  // Root gets past permission bits but not past a read-only mount, so the open itself must report
  // EROFS.
  EXPECT_EQ(host.OpenPath(mnt + "/ro.img", Access::ReadWrite, kOpenNormal, &err), nullptr);
  EXPECT_EQ(err, EROFS);
}
