#include "platform/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/host_faults.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZANDORO_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANDORO_FIBER_ASAN 1
#endif
#endif

#if ZANDORO_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

namespace platform {

struct Fiber {
  void* sp = nullptr;           // saved stack pointer while suspended
  uint8_t* mapping = nullptr;   // guard + stack; null for a thread's own fiber
  size_t mappingBytes = 0;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
  // The stack's extent for AddressSanitizer (learnt on the first switch away
  // from a thread's own fiber) and its fake stack while suspended.
  const void* stackBottom = nullptr;
  size_t stackBytes = 0;
  void* fakeStack = nullptr;
};

}  // namespace platform

extern "C" void zandoro_fiber_switch(void** saveSp, void* loadSp);
extern "C" void zandoro_fiber_start();
extern "C" [[noreturn]] void zandoro_fiber_run(platform::Fiber* fiber);

namespace platform {
namespace {

// Below every created stack; a fault in it is reported as a stack overflow.
// Larger than one page so that a big frame cannot step over it.
constexpr size_t kGuardBytes = 64 * 1024;

thread_local Fiber threadFiber;
thread_local bool threadConverted = false;
thread_local Fiber* running = nullptr;
#if ZANDORO_FIBER_ASAN
thread_local Fiber* switchedFrom = nullptr;
#endif

size_t pageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

// Completes a switch on the side that was switched to. `self` is null the
// first time a fiber runs.
inline void finishSwitch([[maybe_unused]] Fiber* self) {
#if ZANDORO_FIBER_ASAN
  const void* fromBottom = nullptr;
  size_t fromBytes = 0;
  __sanitizer_finish_switch_fiber(self != nullptr ? self->fakeStack : nullptr, &fromBottom, &fromBytes);
  // A thread's own stack is known only once it has been left.
  Fiber* from = switchedFrom;
  if (from != nullptr && from->mapping == nullptr && from->stackBottom == nullptr) {
    from->stackBottom = fromBottom;
    from->stackBytes = fromBytes;
  }
#endif
}

}  // namespace

Fiber* convertThreadToFiber() {
  if (!threadConverted) {
    threadConverted = true;
    running = &threadFiber;
  }
  return &threadFiber;
}

Fiber* createFiber(size_t stackBytes, void (*entry)(void* arg), void* arg) {
  size_t page = pageSize();
  if (entry == nullptr || stackBytes == 0 || stackBytes > (size_t(1) << 40)) return nullptr;
  size_t stack = (stackBytes + page - 1) & ~(page - 1);
  size_t total = kGuardBytes + stack;
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1,
                 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  if (mprotect(base, kGuardBytes, PROT_NONE) != 0) {
    munmap(base, total);
    return nullptr;
  }
  auto* fiber = new (std::nothrow) Fiber;
  if (fiber == nullptr) {
    munmap(base, total);
    return nullptr;
  }
  fiber->mapping = base;
  fiber->mappingBytes = total;
  fiber->entry = entry;
  fiber->arg = arg;
  fiber->stackBottom = base + kGuardBytes;
  fiber->stackBytes = stack;

  // The first frame, as zandoro_fiber_switch pops it: the floating-point
  // control state of the creator (a new fiber starts with the settings of
  // the code that made it, as a new thread does), zeroed registers except
  // r12 = the fiber, and zandoro_fiber_start as the return address.
  auto* top = reinterpret_cast<uint64_t*>(base + total);
  uint32_t mxcsr;
  uint16_t fpuControl;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(fpuControl));
  uint64_t* frame = top - 9;
  frame[8] = 0;                                                  // end of the call chain
  frame[7] = reinterpret_cast<uint64_t>(&zandoro_fiber_start);   // return address
  frame[6] = 0;                                                  // rbp
  frame[5] = 0;                                                  // rbx
  frame[4] = reinterpret_cast<uint64_t>(fiber);                  // r12
  frame[3] = 0;                                                  // r13
  frame[2] = 0;                                                  // r14
  frame[1] = 0;                                                  // r15
  frame[0] = uint64_t(mxcsr) | uint64_t(fpuControl) << 32;       // MXCSR, x87 control word
  fiber->sp = frame;

  registerStackGuard(reinterpret_cast<uintptr_t>(base), reinterpret_cast<uintptr_t>(base + kGuardBytes));
  return fiber;
}

Fiber* currentFiber() { return running; }

void switchToFiber(Fiber* to) {
  Fiber* from = running;
  if (to == nullptr || to == from) return;
  if (from == nullptr) from = convertThreadToFiber();
  running = to;
#if ZANDORO_FIBER_ASAN
  switchedFrom = from;
  __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackBytes);
#endif
  zandoro_fiber_switch(&from->sp, to->sp);
  finishSwitch(from);
}

void deleteFiber(Fiber* fiber) {
  // A thread's own fiber has nothing to release; a running fiber is refused.
  if (fiber == nullptr || fiber->mapping == nullptr || fiber == running) return;
  unregisterStackGuard(reinterpret_cast<uintptr_t>(fiber->mapping));
#if ZANDORO_FIBER_ASAN
  // Frames left on the stack keep their poisoning; the addresses may be
  // mapped again for something else.
  ASAN_UNPOISON_MEMORY_REGION(fiber->mapping + kGuardBytes, fiber->mappingBytes - kGuardBytes);
#endif
  munmap(fiber->mapping, fiber->mappingBytes);
  delete fiber;
}

}  // namespace platform

extern "C" void zandoro_fiber_run(platform::Fiber* fiber) {
  platform::finishSwitch(nullptr);
  fiber->entry(fiber->arg);
  std::fputs("fiber entry returned\n", stderr);
  std::abort();
}
