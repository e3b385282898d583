/*
 * Builds the FAT16 template of the PC partition and writes one file into that volume by raw sector
 * writes. WritePcFile takes the geometry from the template's boot sector through ParseFat16Layout
 * and the directory name from ShortNameFor. It then writes the file content, every FAT copy and
 * the root directory, in that order. The FAT and directory are composed in memory from the
 * template's bytes, not read back from the card, so the card must already hold that same template.
 */
#include "PcPartition.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Bytes.h"
#include "CardLayout.h"

namespace zm {
namespace {

// Largest single transfer: 64 sectors.
constexpr uint32_t kChunk = 64 * kSectorSize;

// Blanks first, then at most `width` bytes without a terminator: "FAT16" in a field of 8 ends in
// three blanks.
void PutText(uint8_t* p, const char* text, size_t width) {
  std::memset(p, ' ', width);
  std::memcpy(p, text, std::min(std::strlen(text), width));
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Characters an 8.3 name may hold besides A-Z and 0-9.
bool ShortNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x80) ||
         std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

// UTF-16 code units of a UTF-8 name; a byte that starts no valid sequence
// (or a character beyond the first plane) becomes '_'.
std::vector<uint16_t> Utf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, and 0 marks an unusable one. For C3 A9, C3 >> 5 is
    // 6, so the length is 2; the bits 3 and 0x29 then join to 0xE9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : (c & 0x0F);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms and surrogate values: C0 80 would decode to 0, which is below 0x80.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))))) ok = false;
    out.push_back(ok ? static_cast<uint16_t>(cp) : u'_');
    // A bad sequence advances by one byte only, so a four-byte character becomes four '_'.
    i += ok ? len : 1;
  }
  return out;
}

// Rotates the sum right by one bit and adds the next name byte, modulo 256. Each long-name entry
// carries the result, which ties it to its 8.3 entry.
uint8_t ShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// Positions once, then relies on each write to advance the device pointer. Callers pass whole
// sectors, so each piece is a whole number of sectors too.
bool WriteRun(RawDevice* dev, int64_t at, const uint8_t* data, uint32_t bytes) {
  if (!dev->SetDevicePointer64(at)) return false;
  for (uint32_t off = 0; off < bytes; off += kChunk)
    if (!dev->WriteDevice(data + off, std::min(kChunk, bytes - off))) return false;
  return true;
}

}  // namespace

std::string ProgramFileName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminator, so the length comes from n; on failure the name stays empty and
  // the fallback below applies.
  std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const std::string deleted = " (deleted)";  // the file was replaced while running
  if (full.size() > deleted.size() && full.compare(full.size() - deleted.size(), deleted.size(), deleted) == 0)
    full.resize(full.size() - deleted.size());
  const std::string name = full.substr(full.rfind('/') + 1);
  return name.empty() ? "zmplay" : name;
}

void PutFreshFsInfo(uint8_t* sector) {
  std::memset(sector, 0, 512);
  put_le32(sector, 0x41615252);
  put_le32(sector + 484, 0x61417272);
  put_le32(sector + 488, 0xFFFFFFFF);
  put_le32(sector + 492, 2);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::vector<uint8_t> BuildPcTemplate() {
  std::vector<uint8_t> t(kPcTemplateBytes, 0);
  uint8_t* b = t.data();
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  PutText(b + 3, "ZM WORKS", 8);
  put_le16(b + 11, 512);
  b[13] = 32;
  put_le16(b + 14, 4);
  b[16] = 2;
  put_le16(b + 17, 512);
  b[21] = 0xF8;
  put_le16(b + 22, 30);
  put_le16(b + 24, 63);
  put_le16(b + 26, 255);
  put_le32(b + 32, kPcTemplateSectors);
  b[38] = 0x29;
  PutText(b + 43, "ZMFSFATDISK", 11);
  PutText(b + 54, "FAT16", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  // These offsets must agree with the fields above: 4 reserved sectors end at 2048, and a FAT of
  // 30 sectors takes 15360 bytes, so the second starts at 17408 and the root directory at 32768.
  // Its 512 entries fill 16384 bytes, up to 49152.
  for (uint32_t fat : {2048u, 17408u}) put_le32(b + fat, 0xFFFFFFF8);
  PutText(b + 32768, "DR_DISK", 11);
  b[32768 + 11] = 0x08;
  return t;
}

bool ParseFat16Layout(const uint8_t* boot, uint32_t totalSectors, Fat16Layout* out) {
  if (get_le16(boot + 11) != kSectorSize || get_le16(boot + 510) != 0xAA55) return false;
  Fat16Layout l;
  l.sectorsPerCluster = boot[13];
  l.reserved = get_le16(boot + 14);
  l.fats = boot[16];
  l.rootEntries = get_le16(boot + 17);
  l.fatSectors = get_le16(boot + 22);
  // The cluster size must be a power of two, and root entries come in sixteens so that the
  // directory ends on a sector boundary.
  if (l.sectorsPerCluster == 0 || (l.sectorsPerCluster & (l.sectorsPerCluster - 1)) != 0 || l.reserved == 0 ||
      l.fats == 0 || l.fatSectors == 0 || l.rootEntries == 0 || l.rootEntries % 16 != 0)
    return false;
  l.rootSector = l.reserved + l.fats * l.fatSectors;
  l.dataSector = l.rootSector + l.rootEntries / 16;
  if (totalSectors <= l.dataSector) return false;
  // For the template with its own sector count, the data starts at 4 + 2 * 30 + 32 = 96, giving
  // (245760 - 96) / 32 = 7677 clusters. With the two reserved entries that is 7679, within the 30
  // * 256 = 7680 a FAT holds.
  l.clusters = (totalSectors - l.dataSector) / l.sectorsPerCluster;
  // FAT16 by cluster count, and a FAT large enough for every cluster.
  if (l.clusters < 4085 || l.clusters >= 65525 || (l.clusters + 2) > l.fatSectors * 256u) return false;
  *out = l;
  return true;
}

bool ShortNameFor(const std::string& name, uint8_t shortName[11], bool* needsLongName) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c)) return false;
  const std::vector<uint16_t> wide = Utf16(name);
  if (wide.size() > 255) return false;

  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Leading dots never make an extension.
  const size_t dot = upper.find_first_not_of('.') == std::string::npos ? std::string::npos
                     : upper.rfind('.') < upper.find_first_not_of('.') ? std::string::npos
                                                                        : upper.rfind('.');
  // Splits at the last dot: "a.b.c" gives "A.B" and "C", while ".profile" stays whole as the base.
  // A dot left in the base fails the plain test and leads to an alias.
  std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);

  // The name as it stands, upper-cased: a plain 8.3 name.
  auto plain = [](const std::string& s, size_t max) {
    if (s.size() > max) return false;
    for (unsigned char c : s)
      if (c >= 0x80 || !ShortNameChar(c)) return false;
    return true;
  };
  const bool fits = !base.empty() && plain(base, 8) && plain(ext, 3);
  std::memset(shortName, ' ', 11);
  if (fits) {
    std::memcpy(shortName, base.data(), base.size());
    std::memcpy(shortName + 8, ext.data(), ext.size());
    *needsLongName = upper != name;
    return true;
  }
  // A generated alias: the first six usable characters, "~1" (the
  // directory is empty, so the first tail is free) and the extension.
  auto squeeze = [](const std::string& s, size_t max) {
    std::string out;
    for (unsigned char c : s) {
      if (c == ' ' || c == '.' || (c & 0xC0) == 0x80) continue;  // one '_' per multi-byte character
      out += (c < 0x80 && ShortNameChar(c)) ? static_cast<char>(c) : '_';
      if (out.size() == max) break;
    }
    return out;
  };
  // "My Program.appimage" becomes "MYPROG~1" with the extension "APP".
  std::string b = squeeze(base, 6), e = squeeze(ext, 3);
  // A name made only of dots squeezes to nothing and gets "_~1".
  if (b.empty()) b = "_";
  b += "~1";
  std::memcpy(shortName, b.data(), b.size());
  std::memcpy(shortName + 8, e.data(), e.size());
  *needsLongName = true;
  return true;
}

bool WritePcFile(RawDevice* dev, const uint8_t* templ, uint32_t templSize, uint32_t totalSectors, RawHandle* source,
                 int64_t size, const std::string& name, time_t stamp, std::string* why) {
  Fat16Layout l;
  if (templSize < kSectorSize || !ParseFat16Layout(templ, totalSectors, &l) ||
      templSize < uint64_t(l.dataSector) * kSectorSize)
    return Fail(why, "the PC partition template is not a FAT16 volume");
  uint8_t shortName[11];
  bool longName = false;
  if (!ShortNameFor(name, shortName, &longName)) return Fail(why, "\"" + name + "\" cannot be a file name");
  const uint64_t clusterBytes = uint64_t(l.sectorsPerCluster) * kSectorSize;
  // Rounds up: with clusters of 16384 bytes, 16385 bytes take two, and an empty file takes none.
  const uint64_t clusters = (static_cast<uint64_t>(size) + clusterBytes - 1) / clusterBytes;
  if (size < 0 || clusters > l.clusters || size > 0xFFFFFFFFll)
    return Fail(why, name + " (" + std::to_string(size) + " bytes) does not fit into the PC partition");

  // File content, cluster 2 onwards, in pieces of 1 MiB; the last sector is
  // padded with zeros.
  constexpr uint32_t kDataChunk = 1 << 20;
  std::vector<uint8_t> buf(kDataChunk);
  // The directory is written last, so a failure in the content or the FATs leaves no entry naming
  // an incomplete file.
  int64_t at = int64_t(l.dataSector) * kSectorSize;
  if (!dev->SetDevicePointer64(at)) return Fail(why, "cannot position on the card");
  for (int64_t done = 0; done < size;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kDataChunk, size - done));
    int err = 0;
    if (!source->ReadAt(done, buf.data(), n, &err)) return Fail(why, "cannot read the program file");
    // Only the last piece can need padding, as 1 MiB is a whole number of sectors: 1000 bytes are
    // written as 1024.
    const uint32_t padded = (n + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::memset(buf.data() + n, 0, padded - n);
    if (!dev->WriteDevice(buf.data(), padded)) return Fail(why, "cannot write the program file to the card");
    done += n;
  }

  // The chain in every FAT: clusters 2 .. clusters+1, the last one ends it.
  std::vector<uint8_t> fat(size_t(l.fatSectors) * kSectorSize, 0);
  // Entries 0 and 1 belong to no cluster and keep the template's values.
  std::memcpy(fat.data(), templ + size_t(l.reserved) * kSectorSize, 4);
  // Three clusters give 2 -> 3, 3 -> 4 and 4 -> 0xFFFF; an empty file adds no entries.
  for (uint64_t c = 2; c < clusters + 2; ++c)
    put_le16(fat.data() + c * 2, c + 1 < clusters + 2 ? static_cast<uint16_t>(c + 1) : 0xFFFF);
  for (uint32_t k = 0; k < l.fats; ++k) {
    const int64_t fatAt = int64_t(l.reserved + k * l.fatSectors) * kSectorSize;
    if (!WriteRun(dev, fatAt, fat.data(), static_cast<uint32_t>(fat.size())))
      return Fail(why, "cannot write the PC partition's FAT");
  }

  // Root directory: the template's own entries (the volume label), then the
  // long-name entries, last part first, then the 8.3 entry.
  const std::vector<uint16_t> wide = Utf16(name);
  // Each long-name entry holds 13 units, so 13 units need one entry and 14 need two.
  const size_t parts = longName ? (wide.size() + 12) / 13 : 0;
  const size_t rootBytes = size_t(l.rootEntries) * 32;
  const uint8_t* templRoot = templ + size_t(l.rootSector) * kSectorSize;
  size_t used = 0;
  while (used < l.rootEntries && templRoot[used * 32] != 0) ++used;
  if (used + parts + 1 > l.rootEntries) return Fail(why, "the PC partition's root directory is full");
  const size_t dirBytes = (used + parts + 1) * 32;
  // Only the sectors up to the new entries are rewritten; the copy below brings in the template's
  // entries that share them.
  std::vector<uint8_t> dir((dirBytes + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
  std::memcpy(dir.data(), templRoot, std::min(dir.size(), rootBytes));
  std::memset(dir.data() + used * 32, 0, dir.size() - used * 32);
  const uint8_t sum = ShortNameChecksum(shortName);
  static const int kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t p = 0; p < parts; ++p) {
    const size_t seq = parts - p;  // entries run from the last part down to the first
    uint8_t* e = dir.data() + (used + p) * 32;
    // The first entry stored carries the highest number and the 0x40 mark: two parts are numbered
    // 0x42, then 0x01.
    e[0] = static_cast<uint8_t>(seq | (p == 0 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (int i = 0; i < 13; ++i) {
      const size_t at16 = (seq - 1) * 13 + i;
      // One zero ends the name and 0xFFFF fills the rest; a name that fills its last entry exactly
      // has neither.
      const uint16_t ch = at16 < wide.size() ? wide[at16] : at16 == wide.size() ? 0x0000 : 0xFFFF;
      put_le16(e + kSlots[i], ch);
    }
  }
  uint8_t* e = dir.data() + (used + parts) * 32;
  std::memcpy(e, shortName, 11);
  e[11] = 0x20;  // archive
  struct tm t {};
  localtime_r(&stamp, &t);
  // tm_year counts from 1900 and the FAT year from 1980 in seven bits, so the range is 1980 to
  // 2107. A stamp outside it becomes 1 January of the nearer limit.
  if (t.tm_year < 80 || t.tm_year > 207) {  // outside what a FAT date can hold
    const int year = t.tm_year < 80 ? 80 : 207;
    t = tm{};
    t.tm_year = year;
    t.tm_mday = 1;
  }
  // Seconds are stored in steps of two: 13:45:31 packs as 13, 45 and 15, which is 0x6DAF.
  const uint16_t time16 = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  const uint16_t date16 = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  put_le16(e + 14, time16);
  put_le16(e + 16, date16);
  put_le16(e + 18, date16);
  put_le16(e + 22, time16);
  put_le16(e + 24, date16);
  // An empty file owns no cluster, so its start is 0 and not 2.
  put_le16(e + 26, clusters ? 2 : 0);
  put_le32(e + 28, static_cast<uint32_t>(size));
  if (!WriteRun(dev, int64_t(l.rootSector) * kSectorSize, dir.data(), static_cast<uint32_t>(dir.size())))
    return Fail(why, "cannot write the PC partition's root directory");
  return true;
}

}  // namespace zm
