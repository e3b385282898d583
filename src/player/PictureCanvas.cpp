/*
 * Draws pixels, rectangles and bitmap text straight into a picture buffer it is lent. Text is
 * broken down into one filled rectangle per set font dot, so FillRect does the clipping for all of
 * it. Colours stay in Rgb() form until just before a write, when Stored puts them into the
 * picture's byte order; Loaded undoes that on reading.
 */
#include "PictureCanvas.h"

#include <algorithm>
#include <cstring>

#include "BitmapFont.h"

namespace zm {

namespace {

// A cell is one blank column and one blank row wider than the glyph.
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kCellHeight = kGlyphHeight + 1;

// Rounds to the nearest multiple of the 8-pixel cell: height 19 gives scale 2, height 20 gives 3,
// and anything below 12 gives 1.
int ScaleFor(int height) { return std::max(1, (height + kCellHeight / 2) / kCellHeight); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Swaps red and blue: Rgb(0x11, 0x22, 0x33) is 0x00332211 and is stored as 0xFF112233, which a
// little-endian machine lays out as 33 22 11 FF.
uint32_t PictureCanvas::Stored(uint32_t colour) const {
  if (m_order == PixelOrder::kRgbx) return colour;
  // Blue first, and opaque: a window that takes this order as it is may
  // read the fourth byte as alpha.
  return 0xFF000000u | (colour & 0x0000FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

uint32_t PictureCanvas::Loaded(uint32_t px) const {
  if (m_order == PixelOrder::kRgbx) return px;
  return (px & 0x0000FF00u) | (px & 0xFFu) << 16 | (px >> 16 & 0xFFu);
}

uint32_t PictureCanvas::Pixel(int x, int y) const {
  if (!m_data || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  uint32_t px;
  // memcpy, because neither the buffer nor the stride has to be a multiple of four. Widening to
  // size_t first keeps the offset from overflowing int.
  std::memcpy(&px, m_data + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x) * 4, 4);
  return Loaded(px);
}

void PictureCanvas::SetPixel(int x, int y, uint32_t colour) {
  if (!m_data || x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  colour = Stored(colour);
  std::memcpy(m_data + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x) * 4, &colour, 4);
}

// `right` and `bottom` are exclusive. After clipping, a rectangle that is empty, reversed or
// wholly outside runs no loop round.
void PictureCanvas::FillRect(int left, int top, int right, int bottom, uint32_t colour) {
  if (!m_data) return;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, m_width);
  bottom = std::min(bottom, m_height);
  colour = Stored(colour);
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = m_data + static_cast<size_t>(y) * m_stride;
    for (int x = left; x < right; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, &colour, 4);
  }
}

// Counts bytes and includes the blank column after the last character: "AB" at height 16 is 2 * 6
// * 2 = 24.
int PictureCanvas::TextWidth(std::string_view text, int height) {
  return static_cast<int>(text.size()) * kCellWidth * ScaleFor(height);
}

void PictureCanvas::DrawGlyphs(int x, int y, std::string_view text, int scale, uint32_t colour) {
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = FindGlyph(Upper(text[i]));
    if (!g) continue;
    // The place comes from the index, not from a running position, so a character without a glyph
    // still leaves its blank cell.
    const int gx = x + static_cast<int>(i) * kCellWidth * scale;
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col)
        if (g->rows[row] & (0x10 >> col))
          FillRect(gx + col * scale, y + row * scale, gx + (col + 1) * scale, y + (row + 1) * scale, colour);
  }
}

int PictureCanvas::DrawText(int x, int y, std::string_view text, int height, uint32_t colour, bool outline) {
  const int scale = ScaleFor(height);
  if (outline) {
    constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    // The black copies must come before the coloured text, which would otherwise be partly
    // covered. They reach one pixel beyond the text on each side, which the returned width does
    // not include.
    for (const auto& o : kOffsets) DrawGlyphs(x + o[0], y + o[1], text, scale, Rgb(0, 0, 0));
  }
  DrawGlyphs(x, y, text, scale, colour);
  return TextWidth(text, height);
}

}  // namespace zm
