// Drives a block heap with random allocate, free and resize sequences and
// checks it against a model after every step: the blocks tile the data
// range, free blocks are sorted and never touch, every live block keeps its
// contents, alignment and size, and nothing is handed out twice.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "runtime/guest.h"
#include "tests/guest/system/mem/mem_fakes.h"

extern const GuestFunctionTable guest_mem_guestTable;
void blockHeapResize(GuestCpuContext& ctx);

namespace {

constexpr uint32_t kHeap = 0x80100000;
constexpr uint32_t kArea = 0x20000;
constexpr uint32_t kResize = 0x80601000;  // a place for the resize routine

struct Live {
  uint32_t size;  // bytes the caller may use
  uint8_t fill;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "block heap invariant broken: %s\n", what);
  std::abort();
}

uint32_t callGuest3(uint32_t address, uint32_t a, uint32_t b, uint32_t c) {
  return guestCall(guestContext, address, 0x80000100, a, b, c);
}

void check(uint32_t heap, const std::map<uint32_t, Live>& live) {
  const uint32_t start = read32(heap + 24), end = read32(heap + 28);
  std::vector<std::pair<uint32_t, uint32_t>> regions;  // [start, end)
  uint32_t prev = 0;
  uint32_t previousEnd = 0;
  size_t freeCount = 0;
  for (uint32_t b = read32(heap + 60); b != 0; b = read32(b + 12)) {
    if (read16(b) != 0x4652 || read16(b + 2) != 0) fail("free header");
    if (read32(b + 8) != prev) fail("free back link");
    if (prev != 0 && b <= prev) fail("free list order");
    if (prev != 0 && previousEnd == b) fail("free blocks touch");
    previousEnd = b + 16 + read32(b + 4);
    regions.emplace_back(b, previousEnd);
    prev = b;
    if (++freeCount > 100000) fail("free list loop");
  }
  if (read32(heap + 64) != prev) fail("free tail");
  size_t usedCount = 0;
  prev = 0;
  for (uint32_t b = read32(heap + 68); b != 0; b = read32(b + 12)) {
    if (read16(b) != 0x5544) fail("used header");
    if (read32(b + 8) != prev) fail("used back link");
    const uint32_t padding = (read16(b + 2) >> 8) & 0x7F;
    if (padding >= 20 || padding % 4 != 0) fail("padding");
    auto it = live.find(b + 16);
    if (it == live.end()) fail("used block the model does not know");
    if (read32(b + 4) < it->second.size) fail("block smaller than asked");
    regions.emplace_back(b - padding, b + 16 + read32(b + 4));
    prev = b;
    if (++usedCount > 100000) fail("used list loop");
  }
  if (read32(heap + 72) != prev) fail("used tail");
  if (usedCount != live.size()) fail("used count");
  std::sort(regions.begin(), regions.end());
  uint32_t at = start;
  for (const auto& r : regions) {
    if (r.first != at || r.first % 4 != 0) fail("regions do not tile the data range");
    at = r.second;
  }
  if (at != end) fail("regions do not reach the end");
  for (const auto& [data, block] : live)
    for (uint32_t i = 0; i < block.size; ++i)
      if (read8(data + i) != block.fill) fail("block contents changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  registerGuestFunctions(guest_mem_guestTable);
  for (const auto& fake : mem_fakes::kFakes) dispatchTable[(fake.address - 0x80000000u) >> 2] = fake.function;
  dispatchTable[(kResize - 0x80000000u) >> 2] = blockHeapResize;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::memset(guestBase + kHeap, 0xEE, kArea);
  std::memset(guestBase + kHostDataArea, 0, kHostDataAreaSize);  // the heap tree's globals
  guestContext.r[1] = 0x81700000;
  const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 7);
  const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(90, kArea - 8);
  const uint32_t options = in.ConsumeBool() ? 1 : 0;
  const uint32_t heap = callGuest3(0x800e6678, kHeap + offset, length, options | 4);
  const uint32_t first = (kHeap + offset + 3) & ~3u;
  if ((heap == 0) != ((kHeap + offset + length) / 4 * 4 - first < 100)) fail("create");
  if (heap == 0) return 0;
  std::map<uint32_t, Live> live;
  uint8_t nextFill = 1;
  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange(0, 3);
    if (op <= 1 || live.empty()) {
      const uint32_t want = in.ConsumeIntegralInRange<uint32_t>(0, in.ConsumeBool() ? 64 : 0x3000);
      const int32_t alignment = (in.ConsumeBool() ? -1 : 1) * int32_t(4u << in.ConsumeIntegralInRange(0, 6));
      const uint32_t p = callGuest3(0x800e6758, heap, want, uint32_t(alignment));
      if (p == 0) continue;
      if (p % uint32_t(std::abs(alignment)) != 0) fail("alignment");
      if (live.count(p) != 0) fail("handed out twice");
      if (options & 1)
        for (uint32_t i = 0; i < want; ++i)
          if (read8(p + i) != 0) fail("not cleared");
      const uint8_t fill = nextFill++;
      for (uint32_t i = 0; i < want; ++i) write8(p + i, fill);
      live[p] = Live{want, fill};
    } else {
      auto it = live.begin();
      std::advance(it, in.ConsumeIntegralInRange<size_t>(0, live.size() - 1));
      if (op == 2) {
        callGuest3(0x800e69f4, heap, it->first, 0);
        live.erase(it);
      } else {
        // Size 0 would make a 0-byte block, whose size reads as a failure.
        const uint32_t newSize = in.ConsumeIntegralInRange<uint32_t>(1, 0x1000);
        const uint32_t result = callGuest3(kResize, heap, it->first, newSize);
        if (result != 0) {
          if (result < newSize) fail("resize smaller than asked");
          for (uint32_t i = it->second.size; i < newSize; ++i) write8(it->first + i, it->second.fill);
          it->second.size = newSize;
        }
      }
    }
    check(heap, live);
  }
  for (const auto& [p, block] : live) callGuest3(0x800e69f4, heap, p, 0);
  if (read32(heap + 68) != 0 || read32(heap + 60) == 0 || read32(read32(heap + 60) + 12) != 0) fail("not one free block at the end");
  if (mem_fakes::counters.locks != mem_fakes::counters.unlocks) fail("lock balance");
  return 0;
}
