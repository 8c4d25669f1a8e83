#include "platform/host_faults.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::atomic<HostFaultHandler> faultHandler{nullptr};
thread_local bool handlingFault = false;
thread_local bool altStackReady = false;

// Stack guard ranges, written by the game thread, read by any faulting thread.
constexpr int kMaxGuards = 256;
struct GuardRange {
  std::atomic<uintptr_t> low{0};
  std::atomic<uintptr_t> high{0};
};
GuardRange guards[kMaxGuards];

bool isStackGuard(uintptr_t address) {
  for (auto& g : guards) {
    uintptr_t low = g.low.load(std::memory_order_acquire);
    if (low != 0 && address >= low && address < g.high.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

void onSignal(int signal, siginfo_t* info, void* rawContext) {
  handlingFault = true;
  auto* uc = static_cast<ucontext_t*>(rawContext);
  HostFault fault{};
#if defined(__x86_64__)
  fault.instruction = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
  bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
  fault.instruction = nullptr;
  bool write = false;
  (void)uc;
#endif
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: {
      auto address = reinterpret_cast<uintptr_t>(info->si_addr);
      fault.code = isStackGuard(address) ? kFaultStackOverflow : kFaultAccessViolation;
      fault.hasAddress = true;
      fault.dataAddress = address;
      fault.isWrite = write;
      break;
    }
    case SIGILL:
      fault.code = kFaultIllegalInstruction;
      break;
    default:
      fault.code = kFaultIntegerDivideByZero;
      break;
  }
  HostFaultHandler handler = faultHandler.load();
  if (handler != nullptr) handler(fault);
  _exit(1);
}

}  // namespace

void ensureAlternateSignalStack() {
  if (altStackReady) return;
  // Large enough for the fatal report's formatting buffers.
  constexpr size_t kSize = 256 * 1024;
  void* mem = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kSize;
  if (sigaltstack(&ss, nullptr) == 0) altStackReady = true;
}

void installHostFaultHandler(HostFaultHandler handler) {
  faultHandler.store(handler);
  ensureAlternateSignalStack();
  struct sigaction sa{};
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &sa, nullptr);
}

void registerStackGuard(uintptr_t low, uintptr_t high) {
  for (auto& g : guards) {
    uintptr_t expected = 0;
    if (g.low.load() == 0) {
      g.high.store(high, std::memory_order_relaxed);
      if (g.low.compare_exchange_strong(expected, low, std::memory_order_release)) return;
    }
  }
}

void unregisterStackGuard(uintptr_t low) {
  for (auto& g : guards) {
    if (g.low.load() == low) {
      g.low.store(0, std::memory_order_release);
      return;
    }
  }
}

bool inFaultHandler() { return handlingFault; }

}  // namespace platform
