// What a sparse card image holds, sector by sector, to tell exactly which
// sectors an operation changed. Only the allocated ranges are read, so a
// multi-gigabyte image costs what it stores.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zm::test {

class ImageSnapshot {
 public:
  // Reads every non-zero sector of the image at `path`.
  explicit ImageSnapshot(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    m_ok = true;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    off_t pos = 0;
    std::vector<uint8_t> buf(1 << 20);
    while (pos < end) {
      const off_t data = ::lseek(fd, pos, SEEK_DATA);
      if (data < 0) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = end;
      for (off_t at = data & ~off_t(511); at < hole; at += static_cast<off_t>(buf.size())) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n <= 0) { m_ok = false; break; }
        for (ssize_t i = 0; i + 512 <= n && at + i < hole; i += 512) {
          const uint8_t* s = buf.data() + i;
          bool zero = true;
          for (int k = 0; k < 512 && zero; ++k) zero = s[k] == 0;
          if (!zero) std::memcpy(m_sectors[(at + i) / 512].data(), s, 512);
        }
      }
      pos = hole;
    }
    ::close(fd);
  }

  bool ok() const { return m_ok; }

  // Byte addresses of the sectors whose content differs in `after`.
  std::vector<int64_t> ChangedSectors(const ImageSnapshot& after) const {
    static const std::array<uint8_t, 512> kZero{};
    std::vector<int64_t> out;
    auto a = m_sectors.begin(), b = after.m_sectors.begin();
    while (a != m_sectors.end() || b != after.m_sectors.end()) {
      if (b == after.m_sectors.end() || (a != m_sectors.end() && a->first < b->first)) {
        if (a->second != kZero) out.push_back(a->first * 512);
        ++a;
      } else if (a == m_sectors.end() || b->first < a->first) {
        if (b->second != kZero) out.push_back(b->first * 512);
        ++b;
      } else {
        if (a->second != b->second) out.push_back(a->first * 512);
        ++a;
        ++b;
      }
    }
    return out;
  }

 private:
  bool m_ok = false;
  std::map<int64_t, std::array<uint8_t, 512>> m_sectors;
};

namespace detail {
// Calls fn(start, end) for each allocated range of the open file `fd` of
// `size` bytes; false when the ranges cannot be walked.
template <typename Fn>
bool ForEachDataRange(int fd, off_t size, Fn fn) {
  off_t pos = 0;
  while (pos < size) {
    const off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data past pos
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (!fn(data, hole)) return false;
    pos = hole;
  }
  return true;
}
}  // namespace detail

// True when the files at `a` and `b` hold the same bytes, holes reading as
// zeros. Only what either file stores is read, so comparing two sparse
// card images costs their data, not their size.
inline bool SameImageContents(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  const off_t size = same ? ::lseek(fa, 0, SEEK_END) : 0;
  same = same && size == ::lseek(fb, 0, SEEK_END);
  std::vector<uint8_t> x(1 << 20), y(1 << 20);
  auto compare = [&](off_t from, off_t to) {
    for (off_t at = from; at < to;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(to - at, static_cast<off_t>(x.size())));
      if (::pread(fa, x.data(), n, at) != static_cast<ssize_t>(n) ||
          ::pread(fb, y.data(), n, at) != static_cast<ssize_t>(n) || std::memcmp(x.data(), y.data(), n) != 0)
        return false;
      at += static_cast<off_t>(n);
    }
    return true;
  };
  same = same && detail::ForEachDataRange(fa, size, compare) && detail::ForEachDataRange(fb, size, compare);
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// A digest of what the file at `path` holds (its size and every non-zero
// 512-byte sector with its address), reading only its allocated ranges: equal
// for equal contents however they are stored. Empty when it cannot be read.
inline std::string ImageDigest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const off_t size = ::lseek(fd, 0, SEEK_END);
  uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  auto mixValue = [&mix](int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    mix(b, 8);
  };
  mixValue(size);
  std::vector<uint8_t> buf(1 << 20);
  const bool ok = detail::ForEachDataRange(fd, size, [&](off_t from, off_t to) {
    for (off_t at = from & ~off_t(511); at < to;) {
      const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
      if (n <= 0) return false;
      for (ssize_t i = 0; i + 512 <= n && at + i < to; i += 512) {
        const uint8_t* sector = buf.data() + i;
        bool zero = true;
        for (int k = 0; k < 512 && zero; ++k) zero = sector[k] == 0;
        if (zero) continue;
        mixValue(at + i);
        mix(sector, 512);
      }
      at += n;
    }
    return true;
  });
  ::close(fd);
  if (!ok) return std::string();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace zm::test
