#include "gfx/present_count.h"

#include <atomic>

namespace {
std::atomic<uint64_t> presentedFrames{0};
}

uint64_t presentedFrameCount() { return presentedFrames.load(std::memory_order_relaxed); }
void countPresentedFrame() { presentedFrames.fetch_add(1, std::memory_order_relaxed); }
