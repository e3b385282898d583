#include "CardCheck.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "Bytes.h"
#include "CStoReader.h"
#include "CardLayout.h"
#include "DebugTrace.h"
#include "HostStorage.h"
#include "LookupDrive.h"

namespace zm {

namespace fs = std::filesystem;

namespace {

// Saved originals:
//   0  "ZMCCHK01"
//   8  u64 card size in bytes
//  16  u64 run nonce
//  24  u32 sector count n, u32 0
//  32  n records of u64 address + 512 bytes
//  ..  SHA-256 of everything before it
constexpr char kMagic[8] = {'Z', 'M', 'C', 'C', 'H', 'K', '0', '1'};
constexpr size_t kHeader = 32;
constexpr size_t kRecord = 8 + kSectorSize;
constexpr size_t kDigest = 32;

struct Saved {
  int64_t cardBytes = 0;
  uint64_t nonce = 0;
  std::vector<int64_t> addr;
  std::vector<uint8_t> data;  // addr.size() sectors
  const uint8_t* Sector(size_t i) const { return data.data() + i * kSectorSize; }
};

bool Sha256(const uint8_t* p, size_t n, uint8_t* out) {
  unsigned len = 0;
  return EVP_Digest(p, n, out, &len, EVP_sha256(), nullptr) == 1 && len == kDigest;
}

bool SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes the originals to a new file under `dir` and makes them durable
// (file and directory entry) before the caller writes to the card.
bool WriteSaveFile(const std::string& dir, const Saved& s, std::string* path, std::string* why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *why = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  ::chmod(dir.c_str(), 0700);  // card contents are the owner's business

  std::vector<uint8_t> buf(kHeader + s.addr.size() * kRecord + kDigest);
  std::memcpy(buf.data(), kMagic, 8);
  put_le64(buf.data() + 8, static_cast<uint64_t>(s.cardBytes));
  put_le64(buf.data() + 16, s.nonce);
  put_le32(buf.data() + 24, static_cast<uint32_t>(s.addr.size()));
  for (size_t i = 0; i < s.addr.size(); ++i) {
    uint8_t* r = buf.data() + kHeader + i * kRecord;
    put_le64(r, static_cast<uint64_t>(s.addr[i]));
    std::memcpy(r + 8, s.Sector(i), kSectorSize);
  }
  const size_t body = buf.size() - kDigest;
  if (!Sha256(buf.data(), body, buf.data() + body)) {
    *why = "cannot compute the checksum of the saved sectors";
    return false;
  }

  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  *path = dir + "/cardcheck-" + std::to_string(stamp) + "-" + std::to_string(::getpid()) + ".bin";
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot create " + *path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < buf.size()) {
    const ssize_t w = ::write(fd, buf.data() + done, buf.size() - done);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  const bool ok = done == buf.size() && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok || !SyncDir(dir)) {
    *why = "cannot write " + *path + ": " + std::strerror(ok ? errno : saved);
    fs::remove(*path, ec);
    return false;
  }
  return true;
}

bool ReadSaveFile(const std::string& path, Saved* s, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open " + path;
    return false;
  }
  // The header first: any other file (a card image, say) is turned away
  // without reading it whole.
  std::vector<uint8_t> buf(kHeader);
  if (!in.read(reinterpret_cast<char*>(buf.data()), kHeader) || std::memcmp(buf.data(), kMagic, 8) != 0) {
    *why = path + " is not a file of saved card sectors";
    return false;
  }
  const uint32_t n = get_le32(buf.data() + 24);
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  const size_t expected = kHeader + static_cast<size_t>(n) * kRecord + kDigest;
  if (ec || size != expected) {
    *why = path + " is cut short or has extra bytes";
    return false;
  }
  buf.resize(expected);
  if (!in.read(reinterpret_cast<char*>(buf.data()) + kHeader, static_cast<std::streamsize>(expected - kHeader))) {
    *why = path + " could not be read";
    return false;
  }
  uint8_t digest[kDigest];
  const size_t body = buf.size() - kDigest;
  if (!Sha256(buf.data(), body, digest) || std::memcmp(digest, buf.data() + body, kDigest) != 0) {
    *why = path + " is damaged (its checksum does not match)";
    return false;
  }
  s->cardBytes = static_cast<int64_t>(get_le64(buf.data() + 8));
  s->nonce = get_le64(buf.data() + 16);
  s->addr.resize(n);
  s->data.resize(static_cast<size_t>(n) * kSectorSize);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* r = buf.data() + kHeader + static_cast<size_t>(i) * kRecord;
    s->addr[i] = static_cast<int64_t>(get_le64(r));
    std::memcpy(s->data.data() + static_cast<size_t>(i) * kSectorSize, r + 8, kSectorSize);
    if (s->addr[i] < 0 || s->addr[i] % kSectorSize != 0 || s->addr[i] + kSectorSize > s->cardBytes) {
      *why = path + " names a sector outside the card";
      return false;
    }
  }
  return true;
}

bool ReadSector(CStoReader& dev, int64_t at, uint8_t* sector) {
  return dev.SetDevicePointer64(at) && dev.ReadDevice(sector, kSectorSize);
}
// The card is open with the host's cache bypassed, which wants the memory
// of a transfer aligned as well; copy through an aligned buffer.
bool WriteSector(CStoReader& dev, int64_t at, const uint8_t* sector) {
  alignas(4096) uint8_t aligned[kSectorSize];
  std::memcpy(aligned, sector, kSectorSize);
  return dev.SetDevicePointer64(at) && dev.WriteDevice(aligned, kSectorSize);
}

// Opens CARD for raw reads and writes, bypassing the host's cache where the
// device allows it, so that what is read back comes from the card.
bool OpenCard(const std::string& card, CStoReader& dev, CardCheckReport* r) {
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    r->message = why;
    return false;
  }
  DriveLookup lookup;
  if (!LookupDrive(card, &lookup)) {
    r->message = "the card is not among the host's removable drives and registered cards";
    return false;
  }
  if (!dev.OpenDevice(lookup.physicalDrive, Access::ReadWrite, kOpenDirect, lookup.diskId)) {
    if (dev.WriteProtectedError()) {
      r->writeProtected = true;
      r->message = "the card is write-protected; nothing was written";
    } else if (IsAccessDenied(dev.LastError())) {
      r->message = "no permission to write the card's drive";
    } else {
      r->message = std::string("the card's drive could not be opened for writing: ") + std::strerror(dev.LastError());
    }
    return false;
  }
  r->reportedBytes = dev.DeviceSizeBytes();
  if (r->reportedBytes < kSectorSize) {
    r->message = "the card reports no size";
    return false;
  }
  return true;
}

void Tick(const std::function<void(const char*, int, int)>& progress, const char* phase, int done, int total) {
  if (progress && (done == total || done % 16 == 0)) progress(phase, done, total);
}

// Writes every saved original back, from the top of the card down (so that
// where high sectors alias low ones, the low sector's own data lands last),
// then reads each back. Fills restored/unrestored.
void Restore(CStoReader& dev, const Saved& s, const std::vector<bool>& touched,
             const std::function<void(const char*, int, int)>& progress, CardCheckReport* r) {
  const int n = static_cast<int>(s.addr.size());
  std::vector<bool> failed(n, false);
  int done = 0, total = 0;
  for (int i = 0; i < n; ++i) total += touched[i] ? 1 : 0;
  for (int i = n - 1; i >= 0; --i) {
    if (!touched[i]) continue;
    if (!WriteSector(dev, s.addr[i], s.Sector(i))) failed[i] = true;
    Tick(progress, "restoring", ++done, total);
  }
  int flushErr = 0;
  if (!dev.FlushDevice()) flushErr = dev.LastError();
  done = 0;
  uint8_t back[kSectorSize];
  for (int i = 0; i < n; ++i) {
    if (!touched[i]) continue;
    if (!failed[i] && (!ReadSector(dev, s.addr[i], back) || std::memcmp(back, s.Sector(i), kSectorSize) != 0))
      failed[i] = true;
    Tick(progress, "verifying", ++done, total);
  }
  r->unrestored.clear();
  for (int i = 0; i < n; ++i)
    if (failed[i]) r->unrestored.push_back(s.addr[i]);
  r->restored = r->unrestored.empty() && flushErr == 0;
  if (flushErr != 0 && r->unrestored.empty())
    r->message = std::string("the card did not confirm the restored sectors: ") + std::strerror(flushErr);
}

void DropSaveFileIfRestored(CardCheckReport* r) {
  if (!r->restored || r->saveFile.empty()) return;
  std::error_code ec;
  if (fs::remove(r->saveFile, ec)) r->saveFile.clear();
}

}  // namespace

std::string CardCheckStateDir() {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/zmplay/cardcheck";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/zmplay/cardcheck";
}

std::vector<int64_t> CardCheckAddresses(int64_t bytes, int samples) {
  const int64_t sectors = bytes / kSectorSize;
  std::vector<int64_t> out;
  if (sectors <= 0) return out;
  samples = std::max(samples, 1);
  out.reserve(static_cast<size_t>(samples) + 1);
  // Sample i sits in the middle of the i-th of `samples` equal slices, so
  // neither the first sector (the PC boot sector) nor a power-of-two
  // boundary of the card is hit on a round size.
  for (int i = 0; i < samples; ++i) {
    const int64_t s = (sectors * (2 * static_cast<int64_t>(i) + 1)) / (2 * static_cast<int64_t>(samples));
    if (out.empty() || s * kSectorSize > out.back()) out.push_back(s * kSectorSize);
  }
  if (out.back() != (sectors - 1) * kSectorSize) out.push_back((sectors - 1) * kSectorSize);
  return out;
}

void CardCheckPattern(int64_t address, uint64_t nonce, uint8_t* sector) {
  for (int k = 0; k < kSectorSize / 16; ++k) {
    put_le64(sector + 16 * k, static_cast<uint64_t>(address));
    put_le64(sector + 16 * k + 8, nonce ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(k + 1)));
  }
}

CardCheckReport CheckCardCapacity(const std::string& card, const CardCheckOptions& o) {
  CardCheckReport r;
  CStoReader dev;
  DeviceCloser closer{dev};
  if (!OpenCard(card, dev, &r)) return r;

  Saved s;
  s.cardBytes = r.reportedBytes;
  s.nonce = o.nonce;
  while (s.nonce == 0) s.nonce = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();

  // 1. Save the originals. A sector that cannot be read is not written; it
  //    counts as lost.
  const std::vector<int64_t> all = CardCheckAddresses(r.reportedBytes, o.samples);
  std::vector<int64_t> unreadable;
  uint8_t sector[kSectorSize];
  for (size_t i = 0; i < all.size(); ++i) {
    if (ReadSector(dev, all[i], sector)) {
      s.addr.push_back(all[i]);
      s.data.insert(s.data.end(), sector, sector + kSectorSize);
    } else {
      unreadable.push_back(all[i]);
    }
    Tick(o.progress, "saving", static_cast<int>(i + 1), static_cast<int>(all.size()));
  }
  if (s.addr.empty()) {
    r.result = CardCheckReport::Result::Failed;
    r.message = "no sector of the card could be read; nothing was written";
    return r;
  }
  std::string why;
  if (!WriteSaveFile(o.saveDir.empty() ? CardCheckStateDir() : o.saveDir, s, &r.saveFile, &why)) {
    r.result = CardCheckReport::Result::Refused;
    r.message = "the card's sectors could not be saved, so nothing was written: " + why;
    r.saveFile.clear();
    return r;
  }
  DebugTrace("cardcheck: %zu sectors of %s saved to %s\n", s.addr.size(), card.c_str(), r.saveFile.c_str());

  // 2. Write the patterns from the top of the card down: on a card that wraps
  //    round, the genuine low sectors are written last and keep their own
  //    pattern, while the phantom high ones read back someone else's.
  const int n = static_cast<int>(s.addr.size());
  std::vector<bool> touched(n, false);
  bool cancelled = false, writeFailed = false;
  for (int i = n - 1; i >= 0; --i) {
    if (o.cancel && o.cancel->load()) {
      cancelled = true;
      break;
    }
    CardCheckPattern(s.addr[i], s.nonce, sector);
    // A failed write may still have changed the sector: restore it too.
    touched[i] = true;
    if (!WriteSector(dev, s.addr[i], sector)) {
      writeFailed = true;
      r.writeProtected = dev.WriteProtectedError();
      r.message = (r.writeProtected ? std::string("the card refused writing (write-protected)")
                                    : std::string("writing the card failed at byte ") + std::to_string(s.addr[i]) +
                                          ": " + std::strerror(dev.LastError()));
      break;
    }
    Tick(o.progress, "writing", n - i, n);
  }
  if (!cancelled && !writeFailed && !dev.FlushDevice()) {
    writeFailed = true;
    r.message = std::string("the card did not confirm the written sectors: ") + std::strerror(dev.LastError());
  }

  // 3. Read everything back, only once every write is done.
  std::vector<bool> good(n, false);
  if (!cancelled && !writeFailed) {
    uint8_t want[kSectorSize];
    for (int i = 0; i < n; ++i) {
      CardCheckPattern(s.addr[i], s.nonce, want);
      good[i] = ReadSector(dev, s.addr[i], sector) && std::memcmp(sector, want, kSectorSize) == 0;
      Tick(o.progress, "reading", i + 1, n);
    }
  }

  // 4. Put every original back and check it.
  Restore(dev, s, touched, o.progress, &r);
  DropSaveFileIfRestored(&r);

  if (cancelled) {
    r.result = CardCheckReport::Result::Cancelled;
    if (r.message.empty()) r.message = "stopped before the end";
    return r;
  }
  if (writeFailed) {
    r.result = CardCheckReport::Result::Failed;
    return r;
  }
  r.sampled = n + static_cast<int>(unreadable.size());
  for (int i = 0; i < n; ++i)
    if (!good[i] && (r.firstLost < 0 || s.addr[i] < r.firstLost)) r.firstLost = s.addr[i];
  for (int64_t a : unreadable)
    if (r.firstLost < 0 || a < r.firstLost) r.firstLost = a;
  r.lost = static_cast<int>(unreadable.size());
  for (int i = 0; i < n; ++i) {
    if (!good[i]) ++r.lost;
    else if (r.firstLost < 0 || s.addr[i] < r.firstLost) r.largestGood = std::max(r.largestGood, s.addr[i]);
  }
  if (!r.restored) {
    r.result = CardCheckReport::Result::Failed;
    if (r.message.empty()) r.message = "some original sectors could not be put back";
    return r;
  }
  r.result = r.lost == 0 ? CardCheckReport::Result::Genuine : CardCheckReport::Result::Fake;
  return r;
}

CardCheckReport RestoreCardCheck(const std::string& card, const std::string& saveFile,
                                 const std::function<void(const char*, int, int)>& progress) {
  CardCheckReport r;
  r.saveFile = saveFile;
  Saved s;
  std::string why;
  if (!ReadSaveFile(saveFile, &s, &why)) {
    r.message = why;
    return r;
  }
  CStoReader dev;
  DeviceCloser closer{dev};
  if (!OpenCard(card, dev, &r)) return r;
  if (r.reportedBytes != s.cardBytes) {
    r.message = "the saved sectors belong to a card of " + std::to_string(s.cardBytes) + " bytes, not this one of " +
                std::to_string(r.reportedBytes) + " bytes; nothing was written";
    return r;
  }
  // The size alone does not prove that this is the card the sectors came
  // from, nor that nothing was written to it since. A sector is written back
  // only when it holds what the check may have left there: a pattern of
  // that run, or one of the saved originals (its own, or another's that a
  // wrap-round put there). Anything else is left as it is. A sector that
  // cannot be read is written back, as the check would have done.
  std::set<std::string> known;
  uint8_t sector[kSectorSize];
  for (size_t i = 0; i < s.addr.size(); ++i) {
    known.emplace(reinterpret_cast<const char*>(s.Sector(i)), kSectorSize);
    CardCheckPattern(s.addr[i], s.nonce, sector);
    known.emplace(reinterpret_cast<const char*>(sector), kSectorSize);
  }
  std::vector<bool> touched(s.addr.size(), true);
  for (size_t i = 0; i < s.addr.size(); ++i) {
    if (!ReadSector(dev, s.addr[i], sector)) continue;
    if (!known.count(std::string(reinterpret_cast<const char*>(sector), kSectorSize))) {
      touched[i] = false;
      r.leftAlone.push_back(s.addr[i]);
    }
  }
  r.sampled = static_cast<int>(s.addr.size());
  if (r.leftAlone.size() == s.addr.size()) {
    r.message = "no saved sector's place holds what the check left there: the sectors belong to another card, or "
                "the card was written since; nothing was written";
    return r;
  }
  Restore(dev, s, touched, progress, &r);
  // The file is kept while it holds originals that were not written back.
  if (r.leftAlone.empty()) DropSaveFileIfRestored(&r);
  r.result = r.restored ? CardCheckReport::Result::Restored : CardCheckReport::Result::Failed;
  if (!r.restored && r.message.empty()) r.message = "some original sectors could not be put back";
  return r;
}

}  // namespace zm
