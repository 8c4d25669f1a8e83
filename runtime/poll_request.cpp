#include "runtime/poll.h"

std::atomic<uint32_t> pollFlag{0};
int32_t pollRequestCounts[16] = {};

void requestPoll(int32_t kind) {
  pollRequestCounts[kind & 15] += 1;
  pollFlag.store(1, std::memory_order_relaxed);
}
