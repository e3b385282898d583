// What a sparse card image holds, sector by sector, to tell exactly which
// sectors an operation changed. Only the allocated ranges are read, so a
// multi-gigabyte image costs what it stores.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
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

}  // namespace zm::test
