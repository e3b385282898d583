// Where a video output shows its pictures: a view window with a client
// area on a screen. The output keeps the picture (32-bit RGB, by default
// red in the low byte: masks R 0x000000FF, G 0x0000FF00, B 0x00FF0000, the
// fourth byte unused; or in the byte order the window prefers) and hands
// the window a part of it with the place it goes.
// The GUI implements it with a widget; tests and the command-line tool use
// OffscreenSurface. Every operation may be called from any thread (the
// play thread presents, the UI thread repaints).
#pragma once

#include <cstdint>

namespace zm {

struct SurfaceRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const SurfaceRect&) const = default;
};

struct SurfaceSize {
  int width = 0, height = 0;
  bool operator==(const SurfaceSize&) const = default;
};

// Byte order of a 32-bit pixel in memory; the fourth byte is 0xFF or unused.
enum class PixelOrder {
  kRgbx,  // red first: the engine's own layout (red in the low byte)
  kBgrx,  // blue first: what a native 0xffRRGGBB word is on little-endian hosts
};

// A picture in memory, not owned: rows of `width` 32-bit pixels, `stride`
// bytes apart.
struct SurfacePicture {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;
  PixelOrder order = PixelOrder::kRgbx;
};

class VideoSurface {
 public:
  virtual ~VideoSurface() = default;

  // The window's client area in screen coordinates: its position and size.
  virtual SurfaceRect ClientRect() const = 0;
  // Size of the screen the window is on.
  virtual SurfaceSize ScreenSize() const = 0;
  // The byte order the window shows without converting; a video output
  // draws its picture in it so that presenting is a plain copy. Every
  // order is accepted by Present all the same.
  virtual PixelOrder PreferredOrder() const { return PixelOrder::kRgbx; }

  // Shows the part `src` of `picture` stretched over `dst` (client
  // coordinates, may reach past the client area, which clips it); the rest
  // of the client area turns black. Parts of `src` outside the picture are
  // not read. The picture is read before returning, so the caller may draw
  // the next one at once. False when nothing could be shown.
  virtual bool Present(const SurfacePicture& picture, const SurfaceRect& src, const SurfaceRect& dst) = 0;
  // Shows a black client area.
  virtual void Clear() = 0;
};

}  // namespace zm
