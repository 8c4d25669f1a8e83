// Guest contexts on fibers: every guest thread runs on a host fiber of its
// own, and every place where the guest saves a context is a save point that
// a later load of that context resumes.
#pragma once

#include <setjmp.h>

#include <cstdint>

#include "runtime/cpu_context.h"

namespace platform {
struct Fiber;
}

struct ContextFiberRecord {
  jmp_buf jumpBuffer;               // the save point, armed with armSavePoint
  platform::Fiber* fiber = nullptr; // holds the save point or runs the context
  bool live = false;                // armed and not yet used
  uint32_t resumeAddress = 0;       // the SRR0 a matching load carries
};

// Arms the record's save point in the calling function's frame: 0 on the
// first return, 1 when the context is resumed.
//   if (armSavePoint(record) == 0) { ...first return... } else { ...resumed... }
// Nothing with a destructor may live in a frame between the save point and
// the context load that leaves it: those frames are discarded, not unwound.
#define armSavePoint(record) _setjmp((record)->jumpBuffer)

// Finds or creates the record of a guest context address.
ContextFiberRecord* contextRecordFor(uint32_t address);
// The record, or null.
ContextFiberRecord* findContextRecord(uint32_t address);
// Makes the record's save point live on the running fiber, continuing at
// resumeAddress; the caller arms it in its own frame.
ContextFiberRecord* recordSavePoint(uint32_t address, uint32_t resumeAddress);

// Makes the main thread's fiber (with an 8 MB stack for the guest, whatever
// the thread's own stack) and runs body(arg) on it; returns to the calling
// thread when body returns. The main fiber is never deleted; a later call
// runs its body on the same fiber.
void runOnMainFiber(void (*body)(void* arg), void* arg);

// The one direct call of OSSaveContext, in the scheduler: saves the callee
// registers into the context in r3 and records a live save point at LR. The
// caller arms the returned record's save point in its own frame.
ContextFiberRecord* makeSavePoint(GuestCpuContext& ctx);

// Continues a context at its live save point on the current fiber.
[[noreturn]] void resumeContext(uint32_t address);

// The context hooks, registered at the guest addresses they replace.
void setCurrentContextHook(GuestCpuContext& ctx);  // 0x800ee64c
void reportIndirectSave(GuestCpuContext& ctx);     // 0x800ee6b4
void loadContextHook(GuestCpuContext& ctx);        // 0x800ee734
void clearContextHook(GuestCpuContext& ctx);       // 0x800ee898

// Guest addresses of the kernel routines the hooks stand for.
inline constexpr uint32_t kSetCurrentContext = 0x800ee64c;
inline constexpr uint32_t kOsSaveContext = 0x800ee6b4;
inline constexpr uint32_t kLoadContext = 0x800ee734;
inline constexpr uint32_t kInitContext = 0x800ee898;

// Forgets every record, the owner of the floating-point registers and the
// main fiber, and releases the fibers made for contexts (tests).
void resetContextRecords();
