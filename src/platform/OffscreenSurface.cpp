/*
 * Composes pictures into an in-memory client area and can write that area out as a PNG. Resizing
 * changes the client rectangle alone; Present and Clear then fit the pixel buffer to it before
 * drawing, so Shown can lag behind ClientRect. The public methods guard this shared state with one
 * non-recursive mutex, and ResizeShownLocked relies on its caller for that. SavePng encodes a copy
 * taken through Shown, so slow compression and disk work do not hold up a thread that presents.
 */
#include "OffscreenSurface.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zm {

OffscreenSurface::OffscreenSurface(int width, int height) {
  m_client = {0, 0, std::max(width, 0), std::max(height, 0)};
  // Runs without the mutex, since no other thread can hold the object during construction.
  ResizeShownLocked();
}

void OffscreenSurface::SetClientRect(const SurfaceRect& rect) {
  std::lock_guard<std::mutex> lock(m_mx);
  m_client = rect;
  // An inverted rectangle collapses to zero size at its left or top edge: left 100, right 40
  // becomes width 0. A negative width would turn into a huge pixel count in ResizeShownLocked.
  if (m_client.right < m_client.left) m_client.right = m_client.left;
  if (m_client.bottom < m_client.top) m_client.bottom = m_client.top;
}

void OffscreenSurface::SetWindowSize(int width, int height) {
  std::lock_guard<std::mutex> lock(m_mx);
  m_client.right = m_client.left + std::max(width, 0);
  m_client.bottom = m_client.top + std::max(height, 0);
}

void OffscreenSurface::SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lock(m_mx);
  m_screen = {std::max(width, 0), std::max(height, 0)};
}

SurfaceRect OffscreenSurface::ClientRect() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_client;
}

SurfaceSize OffscreenSurface::ScreenSize() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_screen;
}

void OffscreenSurface::SetPreferredOrder(PixelOrder order) {
  std::lock_guard<std::mutex> lock(m_mx);
  m_order = order;
}

PixelOrder OffscreenSurface::PreferredOrder() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_order;
}

// Reallocates when the pixel count changes, not the shape: going from 4 x 2 to 2 x 4 keeps the
// eight old pixels in place. Callers must therefore overwrite the whole area afterwards, as
// Present and Clear do.
void OffscreenSurface::ResizeShownLocked() {
  const int w = m_client.Width(), h = m_client.Height();
  const size_t n = static_cast<size_t>(w) * h;
  m_shown.width = w;
  m_shown.height = h;
  if (m_shown.pixels.size() != n) m_shown.pixels.assign(n, 0);
}

void OffscreenSurface::Clear() {
  std::lock_guard<std::mutex> lock(m_mx);
  ResizeShownLocked();
  std::fill(m_shown.pixels.begin(), m_shown.pixels.end(), 0u);
  // A clear counts as a present and leaves both remembered rectangles empty.
  ++m_presents;
  m_lastSrc = m_lastDst = {};
}

bool OffscreenSurface::Present(const SurfacePicture& picture, const SurfaceRect& src, const SurfaceRect& dst) {
  std::lock_guard<std::mutex> lock(m_mx);
  ResizeShownLocked();
  const int W = m_shown.width, H = m_shown.height;
  uint32_t* out = m_shown.pixels.data();
  // Recorded and counted before the arguments are checked, so a call that returns false shows up
  // here too.
  m_lastSrc = src;
  m_lastDst = dst;
  ++m_presents;

  // The stride test keeps each row's reads inside that row and also turns away negative strides.
  const bool usable = picture.data && picture.width > 0 && picture.height > 0 &&
                      picture.stride >= picture.width * 4 && !src.Empty() && !dst.Empty();
  // Visible part of the destination.
  const int x0 = usable ? std::clamp(dst.left, 0, W) : 0, x1 = usable ? std::clamp(dst.right, 0, W) : 0;
  // An unusable picture gets empty ranges, so the loop below blackens the whole area. Otherwise
  // the destination is clipped: left -10 and right 50 in a 40-pixel-wide area give columns 0 to
  // 40.
  const int y0 = usable ? std::clamp(dst.top, 0, H) : 0, y1 = usable ? std::clamp(dst.bottom, 0, H) : 0;

  // Black around the destination.
  for (int y = 0; y < H; ++y) {
    uint32_t* row = out + static_cast<size_t>(y) * W;
    if (y < y0 || y >= y1) {
      std::fill(row, row + W, 0u);
    } else {
      std::fill(row, row + x0, 0u);
      std::fill(row + x1, row + W, 0u);
    }
  }
  if (x0 >= x1 || y0 >= y1) return usable;

  // Nearest source column for each visible destination column; -1 where
  // the source lies outside the picture.
  const int64_t sw = src.Width(), dw = dst.Width(), sh = src.Height(), dh = dst.Height();
  m_columns.resize(static_cast<size_t>(x1 - x0));
  bool straight = sw == dw;
  for (int x = x0; x < x1; ++x) {
    // The offset from dst.left is never negative here, so the division rounds down. Stretching 4
    // source columns over 8, destination column 5 reads 5 * 4 / 8 = column 2. The product is taken
    // in 64 bits.
    const int64_t sx = src.left + (x - dst.left) * sw / dw;
    const int c = sx >= 0 && sx < picture.width ? static_cast<int>(sx) : -1;
    m_columns[x - x0] = c;
    if (c < 0) straight = false;
  }
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = out + static_cast<size_t>(y) * W;
    const int64_t sy = src.top + (y - dst.top) * sh / dh;
    if (sy < 0 || sy >= picture.height) {
      std::fill(row + x0, row + x1, 0u);
      continue;
    }
    const uint8_t* line = picture.data + static_cast<size_t>(sy) * picture.stride;
    // Equal widths with no column outside the picture mean consecutive source columns, so one copy
    // from the first column does the whole row.
    if (straight) {
      std::memcpy(row + x0, line + static_cast<size_t>(m_columns[0]) * 4, static_cast<size_t>(x1 - x0) * 4);
    } else {
      for (int x = x0; x < x1; ++x) {
        const int c = m_columns[x - x0];
        uint32_t px = 0;
        // Copied bytewise because the picture's data need not be aligned for 32-bit reads.
        if (c >= 0) std::memcpy(&px, line + static_cast<size_t>(c) * 4, 4);
        row[x] = px;
      }
    }
    // Kept red first whatever order the picture came in.
    if (picture.order == PixelOrder::kBgrx)
      for (int x = x0; x < x1; ++x)
        row[x] = (row[x] & 0xFF00FF00u) | (row[x] & 0xFFu) << 16 | (row[x] >> 16 & 0xFFu);
  }
  return true;
}

OffscreenSurface::Image OffscreenSurface::Shown() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_shown;
}

int OffscreenSurface::PresentCount() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_presents;
}

SurfaceRect OffscreenSurface::LastSource() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_lastSrc;
}

SurfaceRect OffscreenSurface::LastDest() const {
  std::lock_guard<std::mutex> lock(m_mx);
  return m_lastDst;
}

namespace {

// PNG stores integers with the high byte first: 848 (0x350) goes out as 00 00 03 50.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// length, type, data, CRC of type and data
void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  PutBe32(out, static_cast<uint32_t>(size));
  // Kept as an index, not a pointer, because the inserts below may reallocate the vector.
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + at, static_cast<uInt>(size + 4));
  PutBe32(out, static_cast<uint32_t>(crc));
}

// Lets a unique_ptr own the file. SavePng takes the file back before closing it, because a deleter
// cannot report a failed fclose.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool OffscreenSurface::SavePng(const std::string& path, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Image img = Shown();
  if (img.width <= 0 || img.height <= 0) return fail("the window has no area");

  // Rows of filter type 0 followed by R, G, B.
  const size_t rowBytes = static_cast<size_t>(img.width) * 3 + 1;
  // At 848 x 480 a row takes 848 * 3 + 1 = 2545 bytes and the whole buffer 1221600.
  std::vector<uint8_t> raw(rowBytes * img.height);
  for (int y = 0; y < img.height; ++y) {
    uint8_t* r = raw.data() + rowBytes * y;
    *r++ = 0;
    for (int x = 0; x < img.width; ++x) {
      // Red sits in the low byte, so shifting down yields R, G, B; the fourth byte is dropped.
      const uint32_t px = img.At(x, y);
      *r++ = static_cast<uint8_t>(px);
      *r++ = static_cast<uint8_t>(px >> 8);
      *r++ = static_cast<uint8_t>(px >> 16);
    }
  }
  // Starts as the worst-case size; compress2 replaces it with the real length, which is why IDAT
  // is written with packedSize and not packed.size().
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return fail("compression failed");

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(img.width));
  PutBe32(ihdr, static_cast<uint32_t>(img.height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter 0, no interlace
  PutChunk(png, "IHDR", ihdr.data(), ihdr.size());
  PutChunk(png, "IDAT", packed.data(), packedSize);
  PutChunk(png, "IEND", nullptr, 0);

  // Written beside the target and renamed over it, so a failed write never
  // leaves a truncated picture under the asked name.
  const std::string tmp = path + ".part";
  std::unique_ptr<FILE, FileCloser> f(std::fopen(tmp.c_str(), "wb"));
  if (!f) return fail(tmp + ": " + std::strerror(errno));
  const bool wrote = std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
  // fclose flushes buffered bytes, so a full disk may show up only here. release() keeps the
  // deleter from closing the file a second time.
  const bool closed = std::fclose(f.release()) == 0;
  if (!wrote || !closed) {
    // Saved first, because remove may change errno.
    const int err = errno;
    std::remove(tmp.c_str());
    return fail(path + ": " + std::strerror(err));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    return fail(path + ": " + std::strerror(err));
  }
  return true;
}

}  // namespace zm
