// Camera firmware upload into the reserved areas of the PC partition, and
// the card speed test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CardLayout.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "LookupDrive.h"

namespace zm {
namespace {

constexpr uint32_t kFirmwareBodyOffset = 4096;
constexpr uint32_t kFirmwareBodyBytes = 0x9F000;
constexpr uint32_t kFirmwareBodySumOffset = 4092;
constexpr uint32_t kFirmwareSelectorOffset = 688628;
constexpr uint32_t kFirmwarePieceBytes = 102400;

constexpr uint32_t kSpeedBlock = 64 * 1024;
constexpr int kSpeedReadBlocks = 10;
constexpr int kSpeedWriteBlocks = 2000;

bool ReadFileAt(int fd, uint8_t* buf, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

double SpeedKBs(int64_t bytes, int64_t micros) {
  return static_cast<double>(bytes) * 1000.0 / static_cast<double>(std::max<int64_t>(1, micros));
}

uint32_t FirmwareWordSum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += get_le16(data + i);
  if (i < n) sum += data[i];  // the odd last byte, with a zero byte above it
  return sum;
}

std::optional<uint32_t> FirmwareChecksum(const std::string& path, bool bodyOnly) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<uint32_t> sum;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFirmwareMinBytes &&
      st.st_size <= kFirmwareMaxBytes) {
    const size_t n = bodyOnly ? kFirmwareBodyBytes : static_cast<size_t>(st.st_size);
    std::vector<uint8_t> buf(n);
    if (ReadFileAt(fd, buf.data(), n, bodyOnly ? kFirmwareBodyOffset : 0)) sum = FirmwareWordSum(buf.data(), n);
  }
  ::close(fd);
  return sum;
}

int CDiskSystem::UploadFirmware(const std::string& drive, const uint8_t* image, uint32_t size, uint32_t fileChecksum,
                                uint32_t bodyChecksum, int target) {
  DriveLookup lk;
  int err = -1;
  if (!LookupDrive(drive, &lk, &err, true)) return -1;

  const bool bootImage = image && size >= 6 && std::memcmp(image, "ZMBOOT", 6) == 0;
  const bool bodySum = image && size >= kFirmwareBodySumOffset + 4 && get_le32(image + kFirmwareBodySumOffset) == bodyChecksum;
  if (!bootImage && !bodySum) return -5;
  int64_t area = kFirmwareArea125;
  if (size >= kFirmwareSelectorOffset + 4)
    area = get_le32(image + kFirmwareSelectorOffset) != 0 ? kFirmwareArea120 : kFirmwareArea125;
  if (target == 'x') area = kFirmwareArea120;
  if (target == '}') area = kFirmwareArea125;
  const uint64_t pieces = (static_cast<uint64_t>(size) + 102911) / kFirmwarePieceBytes;
  // The camera partition begins right above the firmware areas; an image
  // that would reach into it is refused rather than destroy the camera format.
  if (area + kSectorSize + static_cast<int64_t>(pieces * kFirmwarePieceBytes) > kCameraPartitionByte) {
    DebugTrace("CDiskSystem::UploadFirmware - %u bytes do not fit at %llx\n", size,
               static_cast<unsigned long long>(area));
    return -5;
  }

  // Opened for writing first: a write-protected card is told before its
  // volume is unmounted or anything is written.
  if (!OpenDevice(lk.physicalDrive, Access::ReadWrite, kOpenNormal, lk.diskId))
    return WriteProtectedError() ? kErrWriteProtected : -1;
  {
    DeviceCloser closer{*this};
    std::string why;
    if (!Host().Dismount(drive, &why)) {
      DebugTrace("CDiskSystem: cannot dismount %s: %s\n", drive.c_str(), why.c_str());
      return -1;
    }
    uint8_t boot[kSectorSize];
    if (!SetDevicePointer64(0) || !ReadDevice(boot, kSectorSize)) return -1;
    if (get_le16(boot + bs::kSignature) != 0xAA55) return -7;
    if (get_le32(boot + bs::kTotalSectors32) == 0 && (!SetDevicePointer64(kSectorSize) || !ReadDevice(boot, kSectorSize)))
      return -1;
    if (std::memcmp(boot + bs::kLabel16, "ZMFS", 4) != 0) return -7;

    std::vector<uint8_t> header, piece;
    try {
      header.assign(kSectorSize, 0);
      piece.resize(kFirmwarePieceBytes);
    } catch (const std::bad_alloc&) {
      return -6;
    }
    put_le32(header.data(), fileChecksum);
    put_le32(header.data() + 4, static_cast<uint32_t>((static_cast<uint64_t>(size) + 511) & ~uint64_t(511)));
    if (!SetDevicePointer64(area) || !WriteDevice(header.data(), kSectorSize))
      return WriteProtectedError() ? kErrWriteProtected : -1;
    for (uint64_t i = 0; i < pieces; ++i) {
      const uint64_t off = i * kFirmwarePieceBytes;
      const size_t n = off < size ? static_cast<size_t>(std::min<uint64_t>(kFirmwarePieceBytes, size - off)) : 0;
      if (n) std::memcpy(piece.data(), image + off, n);
      std::memset(piece.data() + n, 0, kFirmwarePieceBytes - n);
      if (!WriteDevice(piece.data(), kFirmwarePieceBytes)) return WriteProtectedError() ? kErrWriteProtected : -1;
    }
    if (!FlushDevice()) return -1;
  }
  // The camera takes its clock's offset from the card when it updates.
  if (const int rc = SetTimeZone(drive, GetTimeZoneHours()); rc < 0) return rc;
  return 0;
}

int CDiskSystem::SpeedTest(const std::string& drive, ProgressFn progress, void* arg, SpeedFigures* figures) {
  using Clock = std::chrono::steady_clock;
  DriveLookup lk;
  int err = -1;
  if (!LookupDrive(drive, &lk, &err, true)) return -1;
  // Past the host's cache where the device allows it, so that the figures
  // are the card's own.
  if (!OpenDevice(lk.physicalDrive, Access::ReadWrite, kOpenDirect, lk.diskId))
    return WriteProtectedError() ? kErrWriteProtected : -1;
  DeviceCloser closer{*this};
  std::string why;
  if (!Host().Dismount(drive, &why)) {
    DebugTrace("CDiskSystem: cannot dismount %s: %s\n", drive.c_str(), why.c_str());
    return -1;
  }
  // Direct transfers want memory aligned to the device's blocks.
  std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t*>(std::aligned_alloc(4096, kSpeedBlock)));
  if (!buf) return -1;

  const auto r0 = Clock::now();
  for (int i = 0; i < kSpeedReadBlocks; ++i)
    if (!SetDevicePointer64(int64_t(i) * kSpeedBlock) || !ReadDevice(buf.get(), kSpeedBlock)) return -1;
  const auto r1 = Clock::now();

  // Every block is read and written back unchanged, so no data changes.
  // Only the writes (and pushing them to the medium) are timed: the reads
  // that fetch each block first are not part of the write speed.
  const int64_t writeBase = int64_t(kSpeedReadBlocks) * kSpeedBlock;
  Clock::duration writing{};
  auto timedWrite = [&](uint32_t n) {
    const auto t0 = Clock::now();
    const bool ok = WriteDevice(buf.get(), n);
    writing += Clock::now() - t0;
    return ok;
  };
  for (int j = 0; j < kSpeedWriteBlocks; ++j) {
    const int64_t at = writeBase + int64_t(j) * kSpeedBlock;
    if (!SetDevicePointer64(at) || !ReadDevice(buf.get(), kSpeedBlock)) return -1;
    if (!SetDevicePointer64(at) || !timedWrite(kSpeedBlock)) return WriteProtectedError() ? kErrWriteProtected : -1;
    if (progress) progress(arg, j / 20 + 1);
  }
  if (!SetDevicePointer64(0) || !ReadDevice(buf.get(), kSectorSize)) return -1;
  if (!SetDevicePointer64(0) || !timedWrite(kSectorSize)) return WriteProtectedError() ? kErrWriteProtected : -1;
  const auto f0 = Clock::now();
  if (!FlushDevice()) return -1;
  writing += Clock::now() - f0;

  // Microseconds rather than a millisecond tick: a fast card reads the 640 KiB
  // in under a millisecond. Both figures are in kB/s (1000 bytes).
  const int64_t readUs = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(r1 - r0).count());
  const int64_t writeUs =
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(writing).count());
  const double readKBs = SpeedKBs(int64_t(kSpeedReadBlocks) * kSpeedBlock, readUs);
  const double writeKBs = SpeedKBs(int64_t(kSpeedWriteBlocks) * kSpeedBlock + kSectorSize, writeUs);
  if (figures) {
    figures->readKBs = static_cast<int>(std::min<double>(readKBs, INT_MAX));
    figures->writeKBs = static_cast<int>(std::min<double>(writeKBs, INT_MAX));
    figures->readMicros = readUs;
    figures->writeMicros = writeUs;
  }
  return 0;
}

}  // namespace zm
