// Host fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE), handled on an
// alternate stack and described with the fault codes the log uses.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kFaultAccessViolation = 0xC0000005;
inline constexpr uint32_t kFaultIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kFaultIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kFaultStackOverflow = 0xC00000FD;

struct HostFault {
  uint32_t code;
  const void* instruction;   // the faulting host instruction
  bool hasAddress;           // dataAddress and isWrite are known
  uintptr_t dataAddress;     // the inaccessible data address
  bool isWrite;
};

// Called on the faulting thread, on its alternate stack. Must not return.
using HostFaultHandler = void (*)(const HostFault& fault);

// Installs the handler for the process and an alternate stack for the calling
// thread. Threads started through startThread get their own alternate stack.
void installHostFaultHandler(HostFaultHandler handler);

// Gives the calling thread an alternate signal stack (once per thread).
void ensureAlternateSignalStack();

// Guard pages of stacks: a fault inside one is a stack overflow.
void registerStackGuard(uintptr_t low, uintptr_t high);
void unregisterStackGuard(uintptr_t low);

// True while the calling thread runs the fault handler.
bool inFaultHandler();

}  // namespace platform
