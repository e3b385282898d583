// Drawing context on a video output's picture: 32-bit pixels, red first
// (the same layout as a colour made with Rgb()) or blue first. Colours in
// and out are always Rgb() values. It does not own the pixels and is only
// valid during the call it is handed to.
#pragma once

#include <cstdint>
#include <string_view>

#include "VideoSurface.h"

namespace zm {

constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}
constexpr uint8_t RedOf(uint32_t c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GreenOf(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t BlueOf(uint32_t c) { return static_cast<uint8_t>(c >> 16); }

class PictureCanvas {
 public:
  // `stride` is in bytes and at least width * 4.
  PictureCanvas(uint8_t* data, int width, int height, int stride, PixelOrder order = PixelOrder::kRgbx)
      : m_data(data), m_width(width), m_height(height), m_stride(stride), m_order(order) {}

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Stride() const { return m_stride; }
  PixelOrder Order() const { return m_order; }
  uint8_t* Data() { return m_data; }
  const uint8_t* Data() const { return m_data; }

  // 0 outside the picture. Blue first, the fourth byte reads as 0 and is
  // written as 0xFF.
  uint32_t Pixel(int x, int y) const;
  // Ignored outside the picture.
  void SetPixel(int x, int y, uint32_t colour);
  void FillRect(int left, int top, int right, int bottom, uint32_t colour);

  // Draws `text` with its top-left corner at (x, y) in the built-in 5x7
  // font (small letters as capitals, characters it lacks as blanks) with a
  // transparent background. `height` is the character cell height in
  // pixels; the font is drawn at the nearest whole multiple of 8 (at least
  // 8). With `outline`, the text is first drawn in black one pixel off in
  // each of the eight directions. Clipped to the picture. Returns the width
  // of the text in pixels.
  int DrawText(int x, int y, std::string_view text, int height, uint32_t colour, bool outline = false);
  // Width DrawText would return.
  static int TextWidth(std::string_view text, int height);

 private:
  void DrawGlyphs(int x, int y, std::string_view text, int scale, uint32_t colour);
  // An Rgb() colour as stored in the picture, and a stored pixel as an
  // Rgb() colour.
  uint32_t Stored(uint32_t colour) const;
  uint32_t Loaded(uint32_t px) const;

  uint8_t* m_data;
  int m_width, m_height, m_stride;
  PixelOrder m_order;
};

}  // namespace zm
