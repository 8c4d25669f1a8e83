// Translated functions, their registration by guest address, and calls by
// guest address through the dispatch table.
#pragma once

#include <cstdint>

#include "runtime/cpu_context.h"

// A translated function: performs the guest function's work on the context
// and returns when the guest function returns.
using GuestFunction = void (*)(GuestCpuContext& ctx);

struct GuestFunctionEntry {
  uint32_t address;
  GuestFunction function;
};

// A generated table (tools/gen_guest_table.py): the functions sorted by
// guest address, and the translated bodies of the guest functions that host
// hooks replace.
struct GuestFunctionTable {
  const GuestFunctionEntry* functions;
  uint32_t functionCount;
  const GuestFunctionEntry* replacedBodies;
  uint32_t replacedBodyCount;
};

// Registration, read by the table generator:
//   GUEST_FUNCTION(0x800f3e20, initThreadQueue) { ... }   defines and registers
//   GUEST_ALIAS(0x800d7d74, reportMessageBody);            same body, another address
//   GUEST_REPLACED_BODY(0x800ee64c, setCurrentContextBody) { ... }
//       the guest's own body of a function whose address a host hook holds;
//       the hook runs it with runReplacedBody.
#define GUEST_CHECK_ADDRESS_(address)                                                   \
  static_assert((address) % 4 == 0 && (address) >= 0x80000000u && (address) < 0x817F0000u, \
                "guest function address must be 4-aligned in 0x80000000-0x817EFFFC")
#define GUEST_FUNCTION(address, name) \
  GUEST_CHECK_ADDRESS_(address);      \
  void name(GuestCpuContext& ctx)
#define GUEST_ALIAS(address, name) \
  GUEST_CHECK_ADDRESS_(address);   \
  void name(GuestCpuContext& ctx)
#define GUEST_REPLACED_BODY(address, name) GUEST_FUNCTION(address, name)

// Host callbacks: functions the translation needs a guest function pointer
// for (completion callbacks, handlers it installs) although the executable's
// own address of the function is not known. They are registered in a range
// no code of the executable occupies, one 256-byte block per library
// (docs/translating.md lists the blocks); the table generator refuses a
// host callback outside the range and a guest function inside it.
inline constexpr uint32_t kHostCallbackBase = 0x817F0000u;
inline constexpr uint32_t kHostCallbackEnd = 0x81800000u;
#define HOST_CALLBACK(address, name)                                                        \
  static_assert((address) % 4 == 0 && (address) >= kHostCallbackBase &&                    \
                    (address) < kHostCallbackEnd,                                          \
                "host callback address must be 4-aligned in 0x817F0000-0x817FFFFC");     \
  void name(GuestCpuContext& ctx)

// The dispatch table: entry i stands for guest address 0x80000000 + 4i.
inline constexpr uint32_t kDispatchEntries = 0x600000;
extern GuestFunction* dispatchTable;

// Creates the dispatch table (once) and fills it from the table; logs
// "%u guest functions registered". Also records the replaced bodies.
void registerGuestFunctions(const GuestFunctionTable& table);

[[noreturn]] void failGuestCall(GuestCpuContext& ctx, uint32_t address);
[[noreturn]] void failGuestJump(GuestCpuContext& ctx, uint32_t address);

// The translated function of a guest address, or null.
inline GuestFunction lookupGuestFunction(uint32_t address) {
  uint32_t d = address - 0x80000000u;
  if ((address & 3) != 0 || d > 0x17FFFFF) return nullptr;
  return dispatchTable[d >> 2];
}

// bctrl: the caller has stored the return address in LR.
inline void callGuest(GuestCpuContext& ctx, uint32_t address) {
  GuestFunction f = lookupGuestFunction(address);
  if (f == nullptr) [[unlikely]] failGuestCall(ctx, address);
  return f(ctx);
}

// bctr to a target the translation does not know: LR stays as it is.
inline void jumpGuest(GuestCpuContext& ctx, uint32_t address) {
  GuestFunction f = lookupGuestFunction(address);
  if (f == nullptr) [[unlikely]] failGuestJump(ctx, address);
  return f(ctx);
}

// Empties the dispatch table and the replaced bodies (tests).
void clearDispatchTable();

// Runs the guest's own translated body of a hooked function (or ends the
// program with "call to unknown address" when none is registered).
void runReplacedBody(GuestCpuContext& ctx, uint32_t address);

// rfi: MSR := SRR1; accepted only as a return to the caller.
void emulateRfi(GuestCpuContext& ctx);
[[noreturn]] void reportTrap(GuestCpuContext& ctx, uint32_t address);
[[noreturn]] void reportIllegalInstruction(GuestCpuContext& ctx, uint32_t address, uint32_t word);

// The one body of every guest function whose only instruction is a return.
void emptyGuestFunction(GuestCpuContext& ctx);
// Stands for the guest routine that runs code at a physical address.
void callThroughR3(GuestCpuContext& ctx);
