// A view window in memory, for tests and the command-line tool: it keeps
// the client area as the last Present left it, counts the presents, and
// can save what it shows as a PNG file. Window position and size and the
// screen size are settings. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VideoSurface.h"

namespace zm {

class OffscreenSurface : public VideoSurface {
 public:
  // A window of `width` x `height` at (0, 0) on a 1920 x 1080 screen,
  // showing black.
  explicit OffscreenSurface(int width = 848, int height = 480);

  // Moves or resizes the client area; what it shows changes at the next
  // Present or Clear.
  void SetClientRect(const SurfaceRect& rect);
  void SetWindowSize(int width, int height);  // keeps the position
  void SetScreenSize(int width, int height);
  // The byte order it asks the video output for (red first unless set);
  // what it shows is kept red first either way.
  void SetPreferredOrder(PixelOrder order);

  SurfaceRect ClientRect() const override;
  SurfaceSize ScreenSize() const override;
  PixelOrder PreferredOrder() const override;
  bool Present(const SurfacePicture& picture, const SurfaceRect& src, const SurfaceRect& dst) override;
  void Clear() override;

  // What the client area shows: width x height pixels, row by row, in the
  // picture's layout (red in the low byte).
  struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  };
  Image Shown() const;
  int PresentCount() const;
  // The rectangles of the last Present.
  SurfaceRect LastSource() const;
  SurfaceRect LastDest() const;

  // Writes what the client area shows as an 8-bit RGB PNG file. The file is
  // written whole or not at all; on failure returns false with the reason
  // in *error.
  bool SavePng(const std::string& path, std::string* error = nullptr) const;

 private:
  void ResizeShownLocked();

  mutable std::mutex m_mx;
  SurfaceRect m_client;
  SurfaceSize m_screen{1920, 1080};
  PixelOrder m_order = PixelOrder::kRgbx;
  Image m_shown;
  std::vector<int> m_columns;  // source column of each client column, reused
  int m_presents = 0;
  SurfaceRect m_lastSrc, m_lastDst;
};

}  // namespace zm
