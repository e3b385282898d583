// Little-endian field access for packed on-disk records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zm {

inline uint16_t get_le16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get_le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t get_le64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(get_le32(b)) | (static_cast<uint64_t>(get_le32(b + 4)) << 32);
}
inline void put_le16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bounds-checked little-endian reader over a byte range. Any read past the
// end sets a sticky error flag and yields zeros, so a short or hostile input
// can never read outside the buffer; check ok() once after a group of reads.
class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : m_p(static_cast<const uint8_t*>(data)), m_size(size) {}

  bool ok() const { return !m_bError; }
  size_t pos() const { return m_pos; }
  size_t size() const { return m_size; }
  size_t remaining() const { return m_bError ? 0 : m_size - m_pos; }

  void seek(size_t pos) {
    if (pos > m_size) { m_bError = true; m_pos = m_size; } else { m_pos = pos; }
  }
  void skip(size_t n) { seek(n > m_size - m_pos ? m_size + 1 : m_pos + n); }

  uint8_t u8() { const uint8_t* p = take(1); return p ? p[0] : 0; }
  uint16_t u16() { const uint8_t* p = take(2); return p ? get_le16(p) : 0; }
  uint32_t u32() { const uint8_t* p = take(4); return p ? get_le32(p) : 0; }
  uint64_t u64() { const uint8_t* p = take(8); return p ? get_le64(p) : 0; }
  // Copies n bytes into out; on overrun fills out with zeros.
  void bytes(void* out, size_t n) {
    const uint8_t* p = take(n);
    if (p) std::memcpy(out, p, n); else std::memset(out, 0, n);
  }

 private:
  const uint8_t* take(size_t n) {
    if (m_bError || n > m_size - m_pos) { m_bError = true; return nullptr; }
    const uint8_t* p = m_p + m_pos;
    m_pos += n;
    return p;
  }

  const uint8_t* m_p;
  size_t m_size;
  size_t m_pos = 0;
  bool m_bError = false;
};

}  // namespace zm
