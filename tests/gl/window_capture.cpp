#include "tests/gl/window_capture.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>

namespace {

// A channel of a pixel under a visual mask, scaled to 0-255.
uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  unsigned long max = mask >> shift;
  return uint32_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::vector<uint32_t> captureWindow(SDL_Window* window, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  Display* display = info.info.x11.display;
  XSync(display, False);
  XImage* image = XGetImage(display, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return {};
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      pixels[size_t(y) * size_t(width) + size_t(x)] = channel(p, image->red_mask) |
                                                      (channel(p, image->green_mask) << 8) |
                                                      (channel(p, image->blue_mask) << 16) | 0xFF000000u;
    }
  }
  XDestroyImage(image);
  return pixels;
}
