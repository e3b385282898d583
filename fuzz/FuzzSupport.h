// Shared pieces of the fuzz targets: a sparse card image held in memory with
// a host storage that serves it, the section format that splits one fuzz
// input into several byte ranges, and a memory-backed file for the container
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FileIOInstance.h"
#include "HostStorage.h"

namespace zm::fuzz {

// A card image of `size` bytes in memory, stored sector by sector; sectors
// never written read as zeros. The base is laid down once (a card built by
// the image builder); what a run puts or the code writes lands in an overlay
// that Reset drops, so every run starts from the same card.
class MemImage {
 public:
  explicit MemImage(int64_t size) : m_size(size) {}
  int64_t Size() const { return m_size; }

  // Loads the data extents of an image file into the base. False when the
  // file cannot be read.
  bool LoadBase(const std::string& path);
  // Puts bytes into the overlay (the fuzz input), not counted as written.
  void Put(int64_t offset, const uint8_t* data, size_t n);
  // Drops the overlay and the record of written sectors.
  void Reset();

  bool Read(int64_t offset, void* buf, size_t n);
  bool Write(int64_t offset, const void* buf, size_t n);
  // Sectors the code under test wrote since the last Reset.
  std::set<int64_t> WrittenSectors() const;

 private:
  using Sector = std::vector<uint8_t>;
  Sector& OverlaySector(int64_t s);
  void Store(int64_t offset, const uint8_t* data, size_t n, bool base);

  mutable std::mutex m_mx;
  int64_t m_size;
  std::map<int64_t, Sector> m_base;
  std::map<int64_t, Sector> m_overlay;
  std::set<int64_t> m_written;
};

// A host with one drive: the memory image, known under `name` (as drive 0,
// as a path and as a volume). Dismount always succeeds.
class MemHost : public HostStorage {
 public:
  MemHost(std::string name, std::shared_ptr<MemImage> image) : m_name(std::move(name)), m_image(std::move(image)) {}
  const std::string& Name() const { return m_name; }
  MemImage& Image() { return *m_image; }

  std::vector<DriveEntry> Drives() override;
  bool RegisterCard(const std::string& path, std::string* why) override;
  std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags, int* err) override;
  std::unique_ptr<RawHandle> OpenPath(const std::string& path, Access access, unsigned flags, int* err) override;
  bool QueryVolume(const std::string& volume, VolumeInfo* out, int* err) override;
  bool Dismount(const std::string& volume, std::string* why) override;

 private:
  std::string m_name;
  std::shared_ptr<MemImage> m_image;
};

// A card of `size` bytes as the camera's format lays it out (every recording
// area in the catalog), built once through the image builder on a temporary
// file and loaded into memory. Aborts when it cannot be built: no target can
// run without it.
std::shared_ptr<MemImage> BuildCameraCard(int64_t size);

// Installs `host` as the process's host storage for good (targets keep it).
void InstallHost(MemHost* host);

// Fuzz inputs of the card targets are a row of sections: a 32-bit
// little-endian length, then that many bytes. A length past the end takes
// what is left; missing sections are empty.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
std::vector<Span> SplitSections(const uint8_t* data, size_t size, size_t count);
void AppendSection(std::vector<uint8_t>* out, const uint8_t* data, size_t n);
inline void AppendSection(std::vector<uint8_t>* out, const std::vector<uint8_t>& v) {
  AppendSection(out, v.data(), v.size());
}

// FileIOInstance over a byte buffer with the stdio file's behaviour: seeking
// past the end is allowed, a read that cannot be filled moves to the end and
// returns 0. Writing is refused.
class MemFileIO : public FileIOInstance {
 public:
  MemFileIO(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  void* Open(const char* name, const char* mode) override;
  uint32_t Read(void* buffer, uint32_t len) override;
  int32_t Write(const void*, uint32_t) override { return -1; }
  int64_t Seek(int64_t offset, int whence) override;
  int64_t Tell(int whence) override;
  int Close() override {
    m_open = false;
    return 0;
  }
  int IsOpen() override { return m_open; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  int64_t m_pos = 0;
  bool m_open = false;
};

// A private folder for files a target writes (under $TMPDIR or /tmp),
// removed at exit.
const std::string& ScratchDir();

}  // namespace zm::fuzz
