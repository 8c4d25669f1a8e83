// Host threads and the scheduling knobs the runtime asks for. Every knob is
// best effort: a refused request is logged once by the caller's logger and
// never stops the program.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Starts a detached thread (with its alternate signal stack) running fn(arg).
void startThread(void (*fn)(void*), void* arg);

// Raises the calling thread's scheduling priority a little; false if refused.
bool raiseThreadPriority();
// Gives the calling thread the highest priority it can have; false if refused.
bool makeThreadTimeCritical();

// Efficiency class of each logical processor (higher is faster), from the
// kernel's capacity or frequency figures; empty when nothing tells them apart.
std::vector<uint8_t> processorEfficiencyClasses();

// Restricts the calling thread to the given logical processors.
bool restrictThreadToProcessors(const std::vector<unsigned>& processors);

// The logical processor the calling thread runs on now.
unsigned currentProcessor();

// Kernel plus user time of the calling thread, in 100-ns units.
uint64_t threadCpuTime100ns();

}  // namespace platform
