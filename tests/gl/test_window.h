#pragma once

#include <array>
#include <cstdint>

struct SDL_Window;

// The client size getClientSize reports from now on; with resizeWindow the
// window itself takes that size.
void setTestClientSize(int32_t width, int32_t height, bool resizeWindow);
// The last rectangle given to setPointerViewport.
std::array<float, 4> testPointerViewport();
// The window createMainWindow made (nullptr before), and showing it: it
// is made hidden, and only a shown window has contents on the X server.
SDL_Window* testWindow();
void showTestWindow(bool shown);
