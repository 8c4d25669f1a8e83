// Allocate/free pairs on a block heap whose free list is fragmented, beside
// the host allocator. The heap holds 1000 free 64-byte holes between used
// blocks; a 48-byte request fits the first hole, a 128-byte one walks every
// hole to the free space at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "runtime/guest.h"
#include "tests/guest/system/mem/mem_fakes.h"

extern const GuestFunctionTable guest_mem_guestTable;

namespace {

constexpr uint32_t kHeap = 0x80100000;
constexpr uint32_t kHoles = 1000;

uint32_t makeFragmentedHeap() {
  static bool once = [] {
    reserveGuestMemory();
    return true;
  }();
  (void)once;
  registerGuestFunctions(guest_mem_guestTable);
  for (const auto& fake : mem_fakes::kFakes) dispatchTable[(fake.address - 0x80000000u) >> 2] = fake.function;
  zeroGuestMemory();
  GuestCpuContext& ctx = guestContext;
  ctx.r[1] = 0x81700000;
  const uint32_t heap = guestCall(ctx, 0x800e6678u, 0x80000100, kHeap, 0x100000, 0);
  uint32_t blocks[2 * kHoles];
  for (uint32_t& b : blocks) b = guestCall(ctx, 0x800e6758u, 0x80000100, heap, 64, 4);
  for (uint32_t i = 0; i < 2 * kHoles; i += 2) guestCall(ctx, 0x800e69f4u, 0x80000100, heap, blocks[i]);
  return heap;
}

void BM_BlockHeapAllocFreeFragmented(benchmark::State& state) {
  const uint32_t heap = makeFragmentedHeap();
  const auto size = uint32_t(state.range(0));
  GuestCpuContext& ctx = guestContext;
  for (auto _ : state) {
    const uint32_t p = guestCall(ctx, 0x800e6758u, 0x80000100, heap, size, 4);
    benchmark::DoNotOptimize(p);
    guestCall(ctx, 0x800e69f4u, 0x80000100, heap, p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockHeapAllocFreeFragmented)->Arg(48)->Arg(128);

void BM_HostMallocFree(benchmark::State& state) {
  const auto size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostMallocFree)->Arg(48)->Arg(128);

}  // namespace
