/*
 * Serves a card image from memory in place of a drive, and feeds byte buffers to code that expects
 * files. BuildCameraCard writes an image to a scratch file and loads it as the base layer; MemHost
 * hands out handles whose reads and writes all reach that one shared image. Writes land in an
 * overlay above the base, so Reset returns to the built card without building it again.
 * SplitSections cuts one input into length-prefixed parts, and MemFileIO plays a buffer as a
 * read-only file.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Bytes.h"
#include "CardImageBuilder.h"

namespace zm::fuzz {

namespace {
constexpr int64_t kSector = 512;

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}
}  // namespace

// Walks the file by its data extents, so the holes of a sparse image are never read. Only sectors
// with a nonzero byte are stored; a sector in neither layer reads as zeros. Takes no lock, so load
// before other threads use the image.
bool MemImage::LoadBase(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> buf(1 << 20);
  off_t at = 0;
  bool ok = true;
  while (ok && at < end) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    // SEEK_DATA fails when only a hole is left, the usual end of a sparse file, so this is not
    // counted as an error.
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    // Rounding down to a sector start keeps the 512-byte steps below in line with the map's
    // sectors: data at 1000 is read from 512.
    for (off_t p = data / kSector * kSector; p < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), hole - p));
      const ssize_t r = ::pread(fd, buf.data(), n, p);
      if (r <= 0) {
        ok = false;
        break;
      }
      for (ssize_t s = 0; s < r; s += kSector) {
        const size_t len = static_cast<size_t>(std::min<ssize_t>(kSector, r - s));
        if (!AllZero(buf.data() + s, len)) Store(p + s, buf.data() + s, len, true);
      }
      p += r;
    }
    at = hole;
  }
  ::close(fd);
  return ok;
}

// Copies the sector up on its first change, so a partial write keeps the bytes around it and the
// base stays as loaded.
MemImage::Sector& MemImage::OverlaySector(int64_t s) {
  auto it = m_overlay.find(s);
  if (it != m_overlay.end()) return it->second;
  auto b = m_base.find(s);
  Sector sec = b != m_base.end() ? b->second : Sector(kSector, 0);
  return m_overlay.emplace(s, std::move(sec)).first->second;
}

// Splits the range at sector borders: 100 bytes at 1000 become 24 at byte 488 of sector 1 and 76
// at the start of sector 2. Does no locking or range check; Put and Write do both first.
void MemImage::Store(int64_t offset, const uint8_t* data, size_t n, bool base) {
  while (n > 0) {
    const int64_t s = offset / kSector;
    const size_t within = static_cast<size_t>(offset % kSector);
    const size_t k = std::min(n, static_cast<size_t>(kSector) - within);
    Sector* sec;
    if (base) {
      auto it = m_base.find(s);
      if (it == m_base.end()) it = m_base.emplace(s, Sector(kSector, 0)).first;
      sec = &it->second;
    } else {
      sec = &OverlaySector(s);
    }
    std::memcpy(sec->data() + within, data, k);
    offset += static_cast<int64_t>(k);
    data += k;
    n -= k;
  }
}

// Changes the image without marking sectors as written, so WrittenSectors reports only what came
// through Write. A range running past the end is cut short, where Write refuses it whole.
void MemImage::Put(int64_t offset, const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (offset < 0 || offset >= m_size) return;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), m_size - offset));
  Store(offset, data, n, false);
}

void MemImage::Reset() {
  std::lock_guard<std::mutex> lock(m_mx);
  m_overlay.clear();
  m_written.clear();
}

bool MemImage::Read(int64_t offset, void* buf, size_t n) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (offset < 0 || static_cast<uint64_t>(offset) + n > static_cast<uint64_t>(m_size)) return false;
  // Zeros first, then every stored sector that meets the range: a long read
  // over an empty stretch costs no more than a short one.
  auto* out = static_cast<uint8_t*>(buf);
  std::memset(out, 0, n);
  if (n == 0) return true;
  // Both ends are inclusive, which is why an empty read has to return before this.
  const int64_t first = offset / kSector, last = (offset + static_cast<int64_t>(n) - 1) / kSector;
  auto copy = [&](int64_t s, const Sector& sec) {
    // Clips the sector to the request: for 100 bytes at 1000, sector 1 gives bytes 1000 to 1023 to
    // the start of the buffer, and sector 2 the other 76 from out + 24.
    const int64_t from = std::max<int64_t>(offset, s * kSector);
    const int64_t to = std::min<int64_t>(offset + static_cast<int64_t>(n), (s + 1) * kSector);
    std::memcpy(out + (from - offset), sec.data() + (from - s * kSector), static_cast<size_t>(to - from));
  };
  // An overlay sector is a full copy, not a patch, so it replaces its base sector entirely.
  for (auto it = m_base.lower_bound(first); it != m_base.end() && it->first <= last; ++it)
    if (!m_overlay.count(it->first)) copy(it->first, it->second);
  for (auto it = m_overlay.lower_bound(first); it != m_overlay.end() && it->first <= last; ++it)
    copy(it->first, it->second);
  return true;
}

bool MemImage::Write(int64_t offset, const void* buf, size_t n) {
  std::lock_guard<std::mutex> lock(m_mx);
  if (offset < 0 || static_cast<uint64_t>(offset) + n > static_cast<uint64_t>(m_size)) return false;
  for (int64_t s = offset / kSector; n > 0 && s <= (offset + static_cast<int64_t>(n) - 1) / kSector; ++s)
    m_written.insert(s);
  Store(offset, static_cast<const uint8_t*>(buf), n, false);
  return true;
}

std::set<int64_t> MemImage::WrittenSectors() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_written;
}

namespace {

// Shares ownership of the image, so a handle stays usable after its host is gone, and handles on
// the same image see each other's writes at once.
class MemHandle : public RawHandle {
 public:
  MemHandle(std::shared_ptr<MemImage> image, bool writable) : m_image(std::move(image)), m_writable(writable) {}
  bool ReadAt(int64_t offset, void* buf, size_t n, int* err) override {
    if (m_image->Read(offset, buf, n)) return true;
    *err = EIO;
    return false;
  }
  bool WriteAt(int64_t offset, const void* buf, size_t n, int* err) override {
    if (!m_writable) {
      *err = EBADF;
      return false;
    }
    if (m_image->Write(offset, buf, n)) return true;
    *err = EIO;
    return false;
  }
  bool Flush(int*) override { return true; }
  int64_t SizeBytes(int*) override { return m_image->Size(); }

 private:
  std::shared_ptr<MemImage> m_image;
  bool m_writable;
};

}  // namespace

std::vector<DriveEntry> MemHost::Drives() {
  DriveEntry e;
  e.number = 0;
  e.node = m_name;
  e.kind = DriveEntry::Kind::ImageFile;
  e.sizeBytes = m_image->Size();
  e.registered = true;
  return {e};
}

bool MemHost::RegisterCard(const std::string& path, std::string* why) {
  if (path == m_name) return true;
  if (why) *why = path + ": not the card of this run";
  return false;
}

// Drive 0 is the only one, the number that Drives and QueryVolume report.
std::unique_ptr<RawHandle> MemHost::OpenDrive(int number, Access access, unsigned, int* err) {
  if (number != 0) {
    *err = ENOENT;
    return nullptr;
  }
  return std::make_unique<MemHandle>(m_image, access == Access::ReadWrite);
}

std::unique_ptr<RawHandle> MemHost::OpenPath(const std::string& path, Access access, unsigned flags, int* err) {
  if (path != m_name) {
    *err = ENOENT;
    return nullptr;
  }
  return OpenDrive(0, access, flags, err);
}

bool MemHost::QueryVolume(const std::string& volume, VolumeInfo* out, int* err) {
  if (volume != m_name) {
    *err = ENOENT;
    return false;
  }
  out->deviceNumber = 0;
  out->partitionNumber = 0;
  out->diskBytes = m_image->Size();
  return true;
}

bool MemHost::Dismount(const std::string&, std::string*) { return true; }

std::shared_ptr<MemImage> BuildCameraCard(int64_t size) {
  const std::string path = ScratchDir() + "/base-card.img";
  CardImageBuilder builder(size);
  std::string err;
  auto image = std::make_shared<MemImage>(size);
  if (!builder.Write(path, &err) || !image->LoadBase(path)) {
    std::fprintf(stderr, "fuzz: cannot build the base card: %s\n", err.c_str());
    std::abort();
  }
  std::filesystem::remove(path);
  return image;
}

void InstallHost(MemHost* host) { SetHost(host); }

// A length larger than the rest is cut to what remains: in 10 bytes, a first length of 100 gives a
// span of 6. The result has `count` spans whatever the input, those not reached staying default.
// Spans point into `data`, which must outlive them.
std::vector<Span> SplitSections(const uint8_t* data, size_t size, size_t count) {
  std::vector<Span> out(count);
  size_t at = 0;
  for (size_t i = 0; i < count && at + 4 <= size; ++i) {
    const size_t n = std::min<size_t>(get_le32(data + at), size - at - 4);
    out[i] = {data + at + 4, n};
    at += 4 + n;
  }
  return out;
}

void AppendSection(std::vector<uint8_t>* out, const uint8_t* data, size_t n) {
  uint8_t len[4];
  put_le32(len, static_cast<uint32_t>(n));
  out->insert(out->end(), len, len + 4);
  if (n) out->insert(out->end(), data, data + n);
}

// Refuses every mode but plain reading, "r+" included. The name only has to be non-null; the
// buffer is the same for all names.
void* MemFileIO::Open(const char* name, const char* mode) {
  if (!name || !mode || mode[0] != 'r' || std::strchr(mode, '+')) return nullptr;
  m_open = true;
  m_pos = 0;
  return this;
}

uint32_t MemFileIO::Read(void* buffer, uint32_t len) {
  if (!m_open) return 0;
  if (m_pos >= static_cast<int64_t>(m_size)) return 0;
  const size_t avail = m_size - static_cast<size_t>(m_pos);
  // A read is all or nothing: with 2 bytes left, asking for 4 returns 0 and moves to the end.
  if (len > avail) {
    m_pos = static_cast<int64_t>(m_size);
    return 0;
  }
  std::memcpy(buffer, m_data + m_pos, len);
  m_pos += len;
  return len;
}

int64_t MemFileIO::Seek(int64_t offset, int whence) {
  if (!m_open) return -1;
  const int64_t base = whence == 1 ? m_pos : whence == 2 ? static_cast<int64_t>(m_size) : 0;
  // The base is never negative, so this subtraction cannot overflow and only a positive offset can
  // be refused here. Landing past the end is allowed; Read then returns 0.
  if (offset > INT64_MAX - base) return -1;
  const int64_t to = base + offset;
  if (to < 0) return -1;
  m_pos = to;
  return m_pos;
}

int64_t MemFileIO::Tell(int whence) {
  if (!m_open) return -1;
  return whence == 2 ? static_cast<int64_t>(m_size) : m_pos;
}

const std::string& ScratchDir() {
  // Never destroyed, so the removal at exit can still use it.
  static const std::string* dir = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zmfuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    auto* d = new std::string(tmpl);
    // Registered inside the one-time initialiser, so it runs once. The error_code form keeps a
    // failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace zm::fuzz
