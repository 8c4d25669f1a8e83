#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

// The contents of a window as the X server holds them, read with XGetImage
// after everything sent to the server before was processed: width × height
// RGBA8 pixels (red in bits 0-7, alpha 255), row 0 at the top. Empty when
// the window is not on an X server.
std::vector<uint32_t> captureWindow(SDL_Window* window, int width, int height);
