/*
 * Finds the cards this Linux host offers, as removable disks or registered image files and loop
 * devices, and opens, identifies and unmounts them. ScanLocked joins registered entries and sysfs
 * disks into m_table, and OpenDrive turns a position in that table into a raw handle. The numbers
 * hold only until the next scan, so each entry carries a disk identity that OpenDrive compares
 * with the node it really opened. The sysfs helpers decide what counts as a card and keep disks
 * with system mounts or swap out of the table. m_mx guards both lists, and callers reach the class
 * through Host(), which SetHost can redirect.
 */
#include "LinuxHostStorage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "DebugTrace.h"

namespace zm {
namespace fs = std::filesystem;

// The two groups stay apart because OpenRaw reports them for different causes: missing rights
// here, a medium that takes no writes (EROFS) below.
bool IsAccessDenied(int err) { return err == EACCES || err == EPERM; }
bool IsWriteProtected(int err) { return err == EROFS; }

// True when the path no longer leads to a readable medium. Anything that is not a block device,
// such as an image file, counts as present once stat finds it; a block device must also open,
// report a size and deliver its first sector.
bool DeviceGone(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  if (!S_ISBLK(st.st_mode)) return false;
  constexpr uint32_t kSector = 512;
  int err = 0;
  // Asks for direct access because a buffered read could be answered from the page cache after the
  // card has been pulled.
  auto h = Host().OpenPath(path, Access::Read, kOpenDirect, &err);
  // Only errors that mean "no such device or medium" count as gone. A refusal such as EACCES
  // proves nothing about the card, so it gives false.
  if (!h) return err == ENOENT || err == ENXIO || err == ENODEV || err == ENOMEDIUM;
  // A failed size query yields -1, which compares as a signed 64-bit value here and so counts as
  // gone, as does a reader that reports 0 bytes.
  if (h->SizeBytes(&err) < kSector) return true;
  alignas(4096) uint8_t sector[4096];
  return !h->ReadAt(0, sector, kSector, &err);
}

namespace {

// Returns the first line without trailing blanks. A file that is absent or unreadable gives an
// empty string, which the callers take as "not known".
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// rfind with position 0 can match only at the start, so the rest of the string is not searched.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Which disk a node or an image is: the device number of a block device,
// the file identity (file system and inode) of anything else.
uint64_t IdentityOf(const struct stat& st) {
  // Bit 63 marks block devices, so a device number can never equal a file identity. Device number
  // 0x801 becomes 0x8000000000000801.
  if (S_ISBLK(st.st_mode)) return (uint64_t(1) << 63) | static_cast<uint64_t>(st.st_rdev);
  // Bit 63 is cleared for files. File system 2 with inode 5 gives 0x20000000005.
  const uint64_t id = ((static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino)) & ~(uint64_t(1) << 63);
  // 0 is reserved for "identity unknown" (see IdentityOfPath), so a computed 0 is moved to 1.
  return id ? id : 1;
}

// Gives 0 when stat fails; OpenDrive then skips its identity check.
uint64_t IdentityOfPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? IdentityOf(st) : 0;
}

// Owns the descriptor from construction and closes it on destruction. The block and direct flags
// and the identity are fixed at opening, so DiskId asks the system nothing.
class LinuxRawHandle : public RawHandle {
 public:
  LinuxRawHandle(int fd, bool block, bool direct, uint64_t id)
      : m_fd(fd), m_block(block), m_direct(direct), m_id(id) {}
  ~LinuxRawHandle() override { ::close(m_fd); }

  bool ReadAt(int64_t offset, void* buf, size_t n, int* err) override {
    if (offset < 0) return Fail(err, EINVAL);
    if (m_direct) {
      // O_DIRECT wants aligned memory; the probe reads are tiny, so bounce.
      const size_t len = (n + 4095) & ~size_t(4095);
      void* bounce = nullptr;
      // The buffer is rounded up to whole 4096-byte pages: n = 512 gives 4096, n = 4097 gives
      // 8192, and n = 0 still asks for one page. posix_memalign returns its error instead of
      // setting errno, hence the fixed ENOMEM.
      if (posix_memalign(&bounce, 4096, len ? len : 4096) != 0) return Fail(err, ENOMEM);
      // Only the memory is aligned here. Offset and n go to pread as given, so on a direct handle
      // the caller must keep both to multiples of the device's block size.
      const bool ok = Transfer(offset, bounce, n, false, err);
      if (ok) std::memcpy(buf, bounce, n);
      std::free(bounce);
      return ok;
    }
    return Transfer(offset, buf, n, false, err);
  }

  bool WriteAt(int64_t offset, const void* buf, size_t n, int* err) override {
    if (offset < 0) return Fail(err, EINVAL);
    // The const_cast holds because Transfer only reads from the buffer when write is set. There is
    // no bounce buffer on this path: the caller's memory goes to pwrite as it is.
    return Transfer(offset, const_cast<void*>(buf), n, true, err);
  }

  bool Flush(int* err) override {
    if (::fsync(m_fd) != 0) return Fail(err, errno);
    // Drops the block device's buffers so that every later reader sees the
    // medium; needs privileges and is only a courtesy after fsync.
    if (m_block) (void)::ioctl(m_fd, BLKFLSBUF, 0);
    return true;
  }

  int64_t SizeBytes(int* err) override {
    if (m_block) {
      uint64_t size = 0;
      // fstat reports no useful size for a block device node, so the kernel is asked for the size
      // in bytes. Both branches return -1 on failure.
      if (::ioctl(m_fd, BLKGETSIZE64, &size) != 0) { Fail(err, errno); return -1; }
      return static_cast<int64_t>(size);
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) { Fail(err, errno); return -1; }
    return st.st_size;
  }

  uint64_t DiskId() override { return m_id; }

 private:
  static bool Fail(int* err, int code) {
    if (err) *err = code;
    return false;
  }

  // Moves exactly n bytes or fails, since pread and pwrite may stop short. With n = 1000 and a
  // first call that moves 600, the next asks for 400 at offset + 600. After a failure part of the
  // data may already have been moved; n = 0 succeeds without a system call.
  bool Transfer(int64_t offset, void* buf, size_t n, bool write, int* err) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
      const ssize_t r = write ? ::pwrite(m_fd, p + done, n - done, offset + done)
                              : ::pread(m_fd, p + done, n - done, offset + done);
      if (r < 0) {
        // A signal interrupted the call before any data moved, so the same piece is tried again.
        if (errno == EINTR) continue;
        return Fail(err, errno);
      }
      if (r == 0) return Fail(err, write ? ENOSPC : EIO);  // end of medium
      done += static_cast<size_t>(r);
    }
    return true;
  }

  int m_fd;
  bool m_block;
  bool m_direct;
  uint64_t m_id;
};

// What sysfs says about a block device node.
struct BlockInfo {
  std::string disk;      // whole-disk name under /sys/block
  int partition = 0;     // 0 for the whole disk
};

// Follows the sysfs link of a device number to its real directory. For 8:1 that may end in
// sda/sda1: the "partition" file there gives 1 and the parent directory gives the disk, sda. A
// whole disk has no such file and is named by its own directory. Returns false, with out
// untouched, when the link cannot be resolved.
bool DescribeBlock(dev_t rdev, BlockInfo* out) {
  std::error_code ec;
  const std::string link = "/sys/dev/block/" + std::to_string(major(rdev)) + ":" +
                           std::to_string(minor(rdev));
  const fs::path real = fs::canonical(link, ec);
  if (ec) return false;
  if (fs::exists(real / "partition", ec)) {
    out->partition = std::atoi(ReadText((real / "partition").string()).c_str());
    out->disk = real.parent_path().filename().string();
  } else {
    out->partition = 0;
    out->disk = real.filename().string();
  }
  return true;
}

// major:minor texts of a disk and all its partitions.
std::set<std::string> DevNumbersOfDisk(const std::string& disk) {
  std::set<std::string> devs;
  const fs::path dir = fs::path("/sys/block") / disk;
  devs.insert(ReadText((dir / "dev").string()));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The disk's directory also holds entries such as "queue"; only those named after the disk
    // that contain a "partition" file are partitions.
    if (StartsWith(name, disk.c_str()) && fs::exists(e.path() / "partition", ec))
      devs.insert(ReadText((e.path() / "dev").string()));
  }
  // An unreadable "dev" file was added as an empty text. It must go, because Dismount takes an
  // empty set to mean that the numbers are unknown.
  devs.erase("");
  return devs;
}

struct MountLine {
  std::string dev;    // major:minor
  std::string point;  // unescaped mount point
};

// mountinfo writes blanks and backslashes in paths as a backslash and three octal digits. "\040"
// is read in base 8 as 32, a space; i then skips the three digits and the loop skips the
// backslash.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash with fewer than three characters after it is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<MountLine> Mounts() {
  std::vector<MountLine> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string id, parent, dev, root, point;
    // The first five fields are read in order, and only the device and the mount point are kept.
    // Blanks inside paths are escaped, so splitting at blanks keeps each path whole until
    // Unescape. Shorter lines are dropped.
    if (ss >> id >> parent >> dev >> root >> point) out.push_back({dev, Unescape(point)});
  }
  return out;
}

// Looks at the whole disk: one partition mounted at a system path, or used as swap, rules out all
// of it.
bool HoldsSystemMount(const std::string& disk) {
  static const std::set<std::string> kSystem = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};
  const auto devs = DevNumbersOfDisk(disk);
  for (const auto& m : Mounts())
    if (devs.count(m.dev) && kSystem.count(m.point)) return true;
  // Swap areas do not appear among the mounts, so they need their own check. The prefix "/dev/sda"
  // also matches a partition such as "/dev/sda2".
  std::ifstream swaps("/proc/swaps");
  std::string line;
  while (std::getline(swaps, line))
    if (StartsWith(line, ("/dev/" + disk).c_str())) return true;
  return false;
}

// Any one of three signs is enough: an mmcblk name, the kernel's removable flag, or a USB bus in
// the device's real sysfs path. The last catches USB disks that report themselves as fixed.
bool IsRemovableDisk(const std::string& disk) {
  if (StartsWith(disk, "mmcblk")) return true;
  if (ReadText("/sys/block/" + disk + "/removable") == "1") return true;
  std::error_code ec;
  const std::string real = fs::canonical("/sys/block/" + disk, ec).string();
  return !ec && real.find("/usb") != std::string::npos;
}

// Matches by prefix, so "md" covers md0 and md127. Loop devices are excluded from the scan too and
// enter the table only through RegisterCard.
bool IsExcludedName(const std::string& disk) {
  for (const char* p : {"loop", "ram", "zram", "dm-", "md", "sr", "nbd", "fd"})
    if (StartsWith(disk, p)) return true;
  return false;
}

int64_t SysfsDiskBytes(const std::string& disk) {
  // sysfs counts in units of 512 bytes whatever the sector size of the disk: 2048 means 1048576
  // bytes. An absent file converts to 0, which ScanLocked takes as no medium.
  return std::atoll(ReadText("/sys/block/" + disk + "/size").c_str()) * 512;
}

std::string ModelOf(const std::string& disk) {
  std::string vendor = ReadText("/sys/block/" + disk + "/device/vendor");
  std::string model = ReadText("/sys/block/" + disk + "/device/model");
  // Cards in a built-in slot have a "name" entry in place of "model".
  if (model.empty()) model = ReadText("/sys/block/" + disk + "/device/name");
  return vendor.empty() ? model : vendor + " " + model;
}

// A card in a built-in slot reports the card's serial number here; behind
// a USB reader the host usually knows none (empty).
std::string SerialOf(const std::string& disk) {
  return ReadText("/sys/block/" + disk + "/device/serial");
}

// Block devices match by device number, so two nodes or links for one disk are the same. Other
// paths match by file system and inode. If either path cannot be examined, only equal text counts.
bool SameNode(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Opens the path, then checks the opened descriptor rather than the path, so the checks concern
// the object that was really opened. Each failure after the open closes the descriptor; on success
// the returned handle owns it.
std::unique_ptr<RawHandle> LinuxHostStorage::OpenRaw(const std::string& path, Access access,
                                                     unsigned flags, int* err) {
  int oflags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  // Creation needs write access as well; with Access::Read the flag is ignored. The mode 0644
  // matters only when a file is created.
  if ((flags & kOpenCreate) && access == Access::ReadWrite) oflags |= O_CREAT;
  int fd = ::open(path.c_str(), oflags, 0644);
  if (fd < 0) {
    // Saved at once, because stat and access below can overwrite errno.
    int e = errno;
    // Refused writing on a node or image nobody may write (made read-only):
    // the card is write-protected, not out of reach. One that its owner or
    // group may write, or anything we may not even read, stays "access
    // denied": the user lacks the right, and is told so.
    struct stat st {};
    if (e == EACCES && access == Access::ReadWrite && ::stat(path.c_str(), &st) == 0 &&
        ::access(path.c_str(), R_OK) == 0 && (st.st_mode & 0222) == 0)
      e = EROFS;
    if (err) *err = e;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A directory can be opened for reading, so it is refused here. st starts zeroed, so after a
    // failed fstat S_ISDIR is false and errno is reported.
    if (err) *err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return nullptr;
  }
  const bool block = S_ISBLK(st.st_mode);
  if (block && access == Access::ReadWrite) {
    // A block device opens for writing even with its read-only flag set
    // (a card's lock switch, `losetup -r`) and only refuses the writes.
    // Tell it now, before the caller writes anything.
    int ro = 0;
    // A device that cannot answer the query is taken as writable, and a later write then reports
    // the error.
    if (::ioctl(fd, BLKROGET, &ro) == 0 && ro) {
      ::close(fd);
      if (err) *err = EROFS;
      return nullptr;
    }
  }
  bool direct = false;
  // Direct access is a preference: if the second open fails, the buffered descriptor stays in use.
  // Image files are never opened directly.
  if ((flags & kOpenDirect) && block) {
    const int dfd = ::open(path.c_str(), oflags | O_DIRECT, 0644);
    if (dfd >= 0) {
      ::close(fd);
      fd = dfd;
      direct = true;
    }
  }
  return std::make_unique<LinuxRawHandle>(fd, block, direct, IdentityOf(st));
}

// The caller must hold m_mx. Registered entries come first in the order of registration, then the
// disks found, and each number equals the entry's index, which OpenDrive relies on. Registering an
// image while sdb is drive 0 therefore makes the image 0 and sdb 1.
std::vector<DriveEntry> LinuxHostStorage::ScanLocked() {
  std::vector<DriveEntry> table;
  // Works on a copy: size, number and identity are found anew in each scan, while m_registered
  // stays as it was registered. An image that has vanished keeps its place, with size 0 and
  // identity 0.
  for (auto e : m_registered) {
    if (e.kind == DriveEntry::Kind::ImageFile) {
      std::error_code ec;
      const auto size = fs::file_size(e.node, ec);
      e.sizeBytes = ec ? 0 : static_cast<int64_t>(size);
    } else {
      e.sizeBytes = SysfsDiskBytes(fs::path(e.node).filename().string());
    }
    e.number = static_cast<int>(table.size());
    e.diskId = IdentityOfPath(e.node);
    table.push_back(e);
  }
  std::vector<std::string> disks;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) disks.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting keeps the numbers the same between scans of the same
  // disks.
  std::sort(disks.begin(), disks.end());
  for (const auto& disk : disks) {
    if (IsExcludedName(disk) || !IsRemovableDisk(disk)) continue;
    const int64_t bytes = SysfsDiskBytes(disk);
    if (bytes <= 0 || HoldsSystemMount(disk)) continue;  // no medium, or the system's own
    const std::string node = "/dev/" + disk;
    // A removable disk that was also registered is already in the table and must not get a second
    // number.
    if (std::any_of(table.begin(), table.end(), [&](const DriveEntry& d) { return SameNode(d.node, node); }))
      continue;
    DriveEntry d;
    d.number = static_cast<int>(table.size());
    d.node = node;
    d.kind = DriveEntry::Kind::RemovableDisk;
    d.model = ModelOf(disk);
    d.serial = SerialOf(disk);
    d.sizeBytes = bytes;
    d.diskId = IdentityOfPath(node);
    table.push_back(d);
  }
  m_table = table;
  return table;
}

std::vector<DriveEntry> LinuxHostStorage::Drives() {
  std::lock_guard<std::mutex> lock(m_mx);
  return ScanLocked();
}

// Accepts image files, loop devices and removable disks, and stores the whole disk even for a
// partition: /dev/sdb1 registers /dev/sdb. On refusal nothing is added and why names the path and
// the reason.
bool LinuxHostStorage::RegisterCard(const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = path + ": " + text;
    return false;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse("is a directory, not a card or a card image");
  DriveEntry e;
  e.registered = true;
  if (S_ISREG(st.st_mode)) {
    std::error_code ec;
    // The resolved absolute path is stored, so a later change of working directory or of a link
    // does not lead the entry elsewhere.
    e.node = fs::canonical(path, ec).string();
    if (ec) return refuse(ec.message());
    e.kind = DriveEntry::Kind::ImageFile;
  } else if (S_ISBLK(st.st_mode)) {
    BlockInfo info;
    if (!DescribeBlock(st.st_rdev, &info)) return refuse("the host does not describe this block device");
    // Must come before the IsExcludedName test, which would turn loop devices away.
    if (StartsWith(info.disk, "loop")) {
      e.kind = DriveEntry::Kind::LoopDevice;
    } else if (!IsExcludedName(info.disk) && IsRemovableDisk(info.disk)) {
      e.kind = DriveEntry::Kind::RemovableDisk;
      e.model = ModelOf(info.disk);
      e.serial = SerialOf(info.disk);
    } else {
      return refuse("is a fixed disk; only removable disks, loop devices and card images are opened as cards");
    }
    if (HoldsSystemMount(info.disk)) return refuse("holds a system file system; it is never opened as a card");
    e.node = "/dev/" + info.disk;
  } else {
    return refuse("is neither a block device nor a card image file");
  }
  std::lock_guard<std::mutex> lock(m_mx);
  // Registering the same disk or image again succeeds without a second entry.
  for (const auto& r : m_registered)
    if (SameNode(r.node, e.node)) return true;
  m_registered.push_back(e);
  // Renews m_table under the same lock, so the new card can be opened by number at once.
  ScanLocked();
  return true;
}

// Numbers refer to the latest scan. Node and identity are copied under the lock and the open runs
// after its release, so a slow device does not hold up other callers.
std::unique_ptr<RawHandle> LinuxHostStorage::OpenDrive(int number, Access access, unsigned flags,
                                                       int* err) {
  std::string node;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    // An empty table means no scan yet or no drive found; both are worth a new look.
    if (m_table.empty()) ScanLocked();
    if (number < 0 || number >= static_cast<int>(m_table.size())) {
      if (err) *err = ENODEV;
      return nullptr;
    }
    node = m_table[number].node;
    id = m_table[number].diskId;
  }
  // kOpenCreate is removed so that a drive whose image has vanished fails to open instead of
  // becoming a new empty file.
  auto h = OpenRaw(node, access, flags & ~unsigned(kOpenCreate), err);
  // The node may have become another disk since the scan (an image
  // replaced, a device name taken over); that is not the entry's disk.
  if (h && id != 0 && h->DiskId() != id) {
    DebugTrace("drive %d: %s is no longer the disk of the drive table\n", number, node.c_str());
    if (err) *err = ENODEV;
    return nullptr;
  }
  return h;
}

std::unique_ptr<RawHandle> LinuxHostStorage::OpenPath(const std::string& path, Access access,
                                                      unsigned flags, int* err) {
  return OpenRaw(path, access, flags, err);
}

// Maps a volume's path to the drive that holds it: /dev/sdb1 becomes the number of /dev/sdb with
// partition 1. out is written only on success, and a volume whose disk is not in the table gives
// ENODEV.
bool LinuxHostStorage::QueryVolume(const std::string& volume, VolumeInfo* out, int* err) {
  struct stat st {};
  if (::stat(volume.c_str(), &st) != 0) {
    if (err) *err = errno;
    return false;
  }
  std::string node;
  VolumeInfo info;
  if (S_ISREG(st.st_mode)) {
    std::error_code ec;
    node = fs::canonical(volume, ec).string();
    info.diskBytes = st.st_size;
  } else if (S_ISBLK(st.st_mode)) {
    BlockInfo b;
    if (!DescribeBlock(st.st_rdev, &b)) {
      if (err) *err = ENODEV;
      return false;
    }
    node = "/dev/" + b.disk;
    info.partitionNumber = b.partition;
    info.diskBytes = SysfsDiskBytes(b.disk);
  } else {
    if (err) *err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mx);
  // Scans afresh and thereby renews m_table, so the number returned fits a following OpenDrive.
  for (const auto& d : ScanLocked()) {
    if (SameNode(d.node, node)) {
      info.deviceNumber = d.number;
      info.diskId = d.diskId;
      *out = info;
      return true;
    }
  }
  if (err) *err = ENODEV;
  return false;
}

// Collects the device numbers that belong to the volume's disk, then unmounts everything mounted
// from them. Naming one partition releases all partitions of that disk. Success means that a last
// look at the mounts found none left.
bool LinuxHostStorage::Dismount(const std::string& volume, std::string* why) {
  struct stat st {};
  if (::stat(volume.c_str(), &st) != 0) {
    if (why) *why = volume + ": " + std::strerror(errno);
    return false;
  }
  std::set<std::string> devs;
  if (S_ISBLK(st.st_mode)) {
    // A disk we cannot tell may well be mounted: never report it free.
    BlockInfo b;
    if (!DescribeBlock(st.st_rdev, &b)) {
      if (why) *why = volume + ": the host does not describe this block device; its mounts cannot be checked";
      return false;
    }
    devs = DevNumbersOfDisk(b.disk);
    if (devs.empty()) {
      if (why) *why = volume + ": the device numbers of its disk are unknown; its mounts cannot be checked";
      return false;
    }
  } else if (S_ISREG(st.st_mode)) {
    // An image can be mounted through a loop device backed by it.
    std::error_code ec;
    const std::string real = fs::canonical(volume, ec).string();
    for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
      const std::string name = e.path().filename().string();
      // Several loop devices can share one image, so the numbers of each are collected. If none
      // uses it, devs stays empty and the first pass below reports success.
      if (StartsWith(name, "loop") && ReadText((e.path() / "loop/backing_file").string()) == real) {
        auto more = DevNumbersOfDisk(name);
        devs.insert(more.begin(), more.end());
      }
    }
  } else {
    if (why) *why = volume + ": neither a block device nor a card image; its mounts cannot be checked";
    return false;
  }
  // The mounts are read again in each pass, as one may lie over another or appear meanwhile. Only
  // a pass that finds nothing returns true, so at most seven passes can unmount before the eighth
  // confirms.
  for (int pass = 0; pass < 8; ++pass) {
    bool any = false;
    for (const auto& m : Mounts()) {
      if (!devs.count(m.dev)) continue;
      any = true;
      // Flags 0 means neither forced nor lazy: a file system in use refuses. The first refusal
      // ends the work, and mounts already undone stay undone.
      if (::umount2(m.point.c_str(), 0) != 0) {
        if (why) *why = "cannot unmount " + m.point + ": " + std::strerror(errno);
        return false;
      }
      DebugTrace("unmounted %s\n", m.point.c_str());
    }
    if (!any) return true;
  }
  if (why) *why = volume + ": still mounted";
  return false;
}

namespace {
HostStorage* g_host = nullptr;
}

// The system host is built on first use and lives until the program ends. The replacement is
// looked up on each call, so keep no reference across a SetHost.
HostStorage& Host() {
  static LinuxHostStorage system;
  return g_host ? *g_host : system;
}

// The pointer is not owned: the object must outlive its use here, and null brings back the system
// host. No lock guards it, so set it while no other thread calls Host().
void SetHost(HostStorage* host) { g_host = host; }

// The variable holds paths separated by colons; "a.img::b.img" registers two and skips the empty
// piece. A refused path is only traced, and the rest still get their turn.
void RegisterCardsFromEnvironment() {
  const char* list = std::getenv("ZM_CARD_IMAGES");
  if (!list) return;
  std::stringstream ss(list);
  std::string path;
  while (std::getline(ss, path, ':')) {
    if (path.empty()) continue;
    std::string why;
    if (!Host().RegisterCard(path, &why)) DebugTrace("ZM_CARD_IMAGES: %s\n", why.c_str());
  }
}

}  // namespace zm
