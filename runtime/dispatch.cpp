#include "runtime/dispatch.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "runtime/log.h"

GuestCpuContext guestContext;
GuestFunction* dispatchTable = nullptr;

namespace {

// The replaced bodies of every table registered, sorted by address.
std::vector<GuestFunctionEntry> replacedBodies;

}  // namespace

void registerGuestFunctions(const GuestFunctionTable& table) {
  if (dispatchTable == nullptr) {
    // Zero-filled; only the pages that hold entries are ever committed.
    void* p = mmap(nullptr, kDispatchEntries * sizeof(GuestFunction), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) fatalError("cannot allocate the dispatch table");
    dispatchTable = static_cast<GuestFunction*>(p);
  }
  for (uint32_t i = 0; i < table.functionCount; ++i) {
    const GuestFunctionEntry& e = table.functions[i];
    uint32_t d = e.address ^ 0x80000000u;
    if (d <= 0x17FFFFF) dispatchTable[d >> 2] = e.function;
  }
  for (uint32_t i = 0; i < table.replacedBodyCount; ++i) {
    const GuestFunctionEntry& e = table.replacedBodies[i];
    auto at = std::lower_bound(replacedBodies.begin(), replacedBodies.end(), e.address,
                               [](const GuestFunctionEntry& x, uint32_t a) { return x.address < a; });
    if (at != replacedBodies.end() && at->address == e.address) at->function = e.function;
    else replacedBodies.insert(at, e);
  }
  printLog("%u guest functions registered\n", table.functionCount);
}

void clearDispatchTable() {
  if (dispatchTable != nullptr) madvise(dispatchTable, kDispatchEntries * sizeof(GuestFunction), MADV_DONTNEED);
  replacedBodies.clear();
}

void runReplacedBody(GuestCpuContext& ctx, uint32_t address) {
  auto at = std::lower_bound(replacedBodies.begin(), replacedBodies.end(), address,
                             [](const GuestFunctionEntry& x, uint32_t a) { return x.address < a; });
  if (at == replacedBodies.end() || at->address != address) failGuestCall(ctx, address);
  at->function(ctx);
}

void failGuestCall(GuestCpuContext& ctx, uint32_t address) {
  fatalError("call to unknown address %08x (lr=%08x)", address, ctx.lr);
}

void failGuestJump(GuestCpuContext& ctx, uint32_t address) {
  fatalError("jump to unknown address %08x (lr=%08x ctr=%08x)", address, ctx.lr, ctx.ctr);
}

// jumpToPhysical: the guest sets SRR0 = r3 & 0x3FFFFFFF and executes rfi so
// that the code at r3 runs untranslated. Both views reach the same function.
GUEST_ALIAS(0x800f2604, callThroughR3);
void callThroughR3(GuestCpuContext& ctx) {
  uint32_t a = ctx.r[3];
  uint32_t m = a & 0x7FFFFFFC;
  GuestFunction f = nullptr;
  if ((a & 3) == 0 && m <= 0x17FFFFF) f = dispatchTable[m >> 2];
  if (f == nullptr) fatalError("call to unknown address %08x (lr=%08x)", a | 0x80000000u, ctx.lr);
  return f(ctx);
}

void emulateRfi(GuestCpuContext& ctx) {
  ctx.msr = ctx.srr1;
  if (ctx.srr0 == ctx.lr || (ctx.srr0 | 0x80000000u) == ctx.lr) return;
  fatalError("rfi reached in recompiled code (srr0=%08x lr=%08x)", ctx.srr0, ctx.lr);
}

void reportTrap(GuestCpuContext& ctx, uint32_t address) {
  fatalError("trap at %08x (lr=%08x r3=%08x)", address, ctx.lr, ctx.r[3]);
}

void reportIllegalInstruction(GuestCpuContext& ctx, uint32_t address, uint32_t word) {
  fatalError("illegal instruction %08x at %08x (lr=%08x)", word, address, ctx.lr);
}

void emptyGuestFunction(GuestCpuContext&) {}
