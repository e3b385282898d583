// Card management: everything that rewrites the card outside the camera's
// recording areas. Format for the camera and back for the PC, the settings
// sector (device settings, time zone, password digest), firmware upload and
// the speed test. Each operation opens the card's physical drive, does its
// work and closes it again; only the geometry and catalog values below stay
// between operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CStoReader.h"
#include "CardLayout.h"

namespace zm {

// Result (and FormatCard error code) of every operation that writes the
// card, when the card refuses writing: its lock switch is on, or the device
// or image is read-only. Told before anything is written.
constexpr int kErrWriteProtected = -14;

// Progress in percent (0..100); called on the thread running the operation.
using ProgressFn = void (*)(void* arg, int percent);

// Byte address of the camera partition (its boot sector) on the card.
constexpr int64_t kCameraPartitionByte = VBR_START_ADDR;
// Firmware areas near the end of the PC partition.
constexpr int64_t kFirmwareArea120 = 0x7800000;
constexpr int64_t kFirmwareArea125 = 0x7D00000;
// Firmware image file size limits.
constexpr int64_t kFirmwareMinBytes = 0xA0000;
constexpr int64_t kFirmwareMaxBytes = 0xA0000 + 7732736;

// Geometry of the FAT32-shaped boot sectors, chosen by the sector count of
// the area formatted. False above 32 GiB.
struct DiskGeometry {
  uint8_t sectorsPerTrack = 0;
  uint8_t heads = 0;
  uint16_t cylinders = 0;
};
bool GeometryFor(uint64_t sectors, DiskGeometry* out);

// The PC's current offset from UTC in whole hours, truncated toward zero.
int GetTimeZoneHours();

// What the speed test measured: kB/s and the elapsed time of each part.
struct SpeedFigures {
  int readKBs = 0;
  int writeKBs = 0;
  int64_t readMicros = 0;
  int64_t writeMicros = 0;
};

class CDiskSystem : public CStoReader {
 public:
  CDiskSystem() = default;
  ~CDiskSystem() override = default;

  // --- format and remove format ---
  // `drive` is the card's volume reference (device node or image path).
  // `error` is -1 on entry, -8 for a card of 2 GiB or less, -13 access
  // denied, kErrWriteProtected, 0 on success. RemoveFormat's failure on a
  // write-protected card shows in WriteProtectedError().
  bool FormatCard(const std::string& drive, const uint8_t* tmpl, uint32_t tmplSize, ProgressFn progress,
                  void* arg, int* error);
  bool RemoveFormat(const std::string& drive, ProgressFn progress, void* arg);
  // Kind 1: the whole card as FAT32 from sector 0; kind 2: the camera
  // partition as ZMFS from sector 0x40000. The device must be open.
  bool FormatFat32(uint64_t sectors, int kind, ProgressFn progress, void* arg);
  // Byte offset from 0x8000000 of the camera partition's data region (the
  // catalog), or 0. `sectors` is the card's sector count. With `create` the recording areas are laid out too.
  // `boot` and `spare` are sector buffers of the caller. The device must be
  // open.
  int64_t LocateCatalog(uint64_t sectors, uint8_t* boot, uint8_t* spare, bool create);

  // --- settings sector and password ---
  // Reads the 512-byte settings sector into `sector` without writing
  // anything: 0, -8 (card of 2 GiB or less), -13 (access denied), -1.
  int ReadSettings(const std::string& drive, uint8_t* sector);
  // The writers unmount the card's PC volume first; a volume that stays
  // mounted, an unreadable sector or a failed write gives -1, a
  // write-protected card kErrWriteProtected (-14).
  // Indexes as the toolbox lists them (0 = 720P / 30 / NTSC / On); x, y, z 1..20. 0 or -1.
  int WriteSettings(const std::string& drive, int resolution, int frameRate, int tvOut, int microphone, int x,
                    int y, int z);
  // The hours as an unsigned byte (written only when they differ), or -1.
  int SetTimeZone(const std::string& drive, int hours);
  // 0 (no password, or it matches), -4 wrong, -8, -13, -1. Reads only.
  int CheckPassword(const std::string& drive, const std::string& password);
  // 0 written, -2 the old password is needed, -3 the old password is wrong, -1.
  int ChangePassword(const std::string& drive, const std::string& oldPassword, const std::string& newPassword);

  // --- firmware and speed test ---
  // `size` bytes of `image` (a multiple of 512) into the area the image
  // selects, or 'x' (120 MiB) / '}' (125 MiB). 0, -1 (card unusable or a
  // transfer failed), -5 (not firmware, or too long for the area), -6, -7 (not a camera card),
  // kErrWriteProtected.
  int UploadFirmware(const std::string& drive, const uint8_t* image, uint32_t size, uint32_t fileChecksum,
                     uint32_t bodyChecksum, int target);
  // 0, -1 or kErrWriteProtected (the test writes the blocks it read back);
  // with `figures`, the measured speeds are stored there.
  int SpeedTest(const std::string& drive, ProgressFn progress, void* arg, SpeedFigures* figures = nullptr);

  uint32_t AreaCount() const { return m_nAreaCount; }
  uint8_t Heads() const { return m_nHeads; }
  uint8_t SectorsPerTrack() const { return m_nSectorsPerTrack; }
  uint16_t Cylinders() const { return m_nCylinders; }
  uint32_t DataStart() const { return m_nDataStart; }

 private:
  int WriterResult(int openResult) const;
  int WriteFailure() const;

  uint32_t m_nAreaCount = 0;
  uint8_t m_nHeads = 0;
  uint8_t m_nSectorsPerTrack = 0;
  uint16_t m_nCylinders = 0;
  uint32_t m_nDataStart = 0;  // sectors, counted from sector 0x40000
};

// `bytes` moved in `micros` microseconds as kB/s (1000 bytes a kB).
double SpeedKBs(int64_t bytes, int64_t micros);

// Sum modulo 2^32 of the 16-bit little-endian words of `data` (a zero byte
// appended to an odd length).
uint32_t FirmwareWordSum(const uint8_t* data, size_t n);
// Checksum of a firmware image file: of the whole file, or (bodyOnly) of the
// 0x9F000 bytes from offset 4096. Empty when the file cannot be read or its
// size is out of range.
std::optional<uint32_t> FirmwareChecksum(const std::string& path, bool bodyOnly);

}  // namespace zm
