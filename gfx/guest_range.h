// Guest memory reached through addresses and lengths taken from the command
// stream or from guest-written registers. A range that leaves main or second
// memory reads as zeros (logged once per kind of access) instead of faulting.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/guest_memory.h"

// A pointer to size bytes of guest memory at address: guestPtr(address) when
// the range is mapped, else `scratch` filled with the mapped part and zeros.
// `what` names the access in the one-time log line.
const uint8_t* readGuestRange(uint32_t address, uint32_t size, std::vector<uint8_t>& scratch, const char* what);

// Logs "[gfx] <what> at %08x (+%x) outside guest memory" the
// first time for each distinct `what` text pointer.
void reportUnmappedRange(const char* what, uint32_t address, uint64_t size);

// Tests: forget which reports were already given.
void resetUnmappedReports();
