#pragma once

#include <array>
#include <cstdint>

// The client size getClientSize reports from now on; with resizeWindow the
// window itself takes that size.
void setTestClientSize(int32_t width, int32_t height, bool resizeWindow);
// The last rectangle given to setPointerViewport.
std::array<float, 4> testPointerViewport();
