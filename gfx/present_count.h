// The number of frames presented to the window since start: the clock of
// the statistics line and of the input script.
#pragma once

#include <cstdint>

uint64_t presentedFrameCount();
// Called by the present path after each present of the display buffer.
void countPresentedFrame();
