// Fibers: host call stacks switched cooperatively on one thread. Each has
// its own stack with a guard page below it; the floating-point control state
// (MXCSR and the x87 control word) travels with each fiber.
#pragma once

#include <cstddef>

namespace platform {

struct Fiber;

// The calling thread as a fiber (its own stack); the same fiber on every call.
Fiber* convertThreadToFiber();

// A fiber with `stackBytes` of stack that runs entry(arg) when first switched
// to. entry must never return. It starts with the creator's floating-point
// control state. Null on failure.
Fiber* createFiber(size_t stackBytes, void (*entry)(void* arg), void* arg);

// The fiber running now (null before convertThreadToFiber on this thread).
Fiber* currentFiber();

// Suspends the current fiber and continues `to` (the calling thread becomes
// a fiber first if it is not one yet).
void switchToFiber(Fiber* to);

// Releases a created fiber that is not running: unmaps its stack. A thread's
// own fiber and the running fiber are left alone.
void deleteFiber(Fiber* fiber);

}  // namespace platform
