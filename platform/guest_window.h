// Address-space services for the guest memory window: a large reservation
// without access, memory objects that can be mapped at several fixed
// addresses inside it (aliasing views), and private committed regions.
#pragma once

#include <cstdint>

namespace platform {

// Reserves `size` bytes of address space, no access. Null on failure.
uint8_t* reserveAddressSpace(uint64_t size);

// An anonymous shared memory object of `size` zero bytes; -1 on failure.
int createMemoryObject(const char* name, uint64_t size);

// Maps the whole object read-write at `at`, replacing the reservation there.
bool mapMemoryObject(int object, uint8_t* at, uint64_t size);

// Commits `size` zero bytes of private read-write memory at `at`.
bool commitPrivate(uint8_t* at, uint64_t size);

// Returns every page of the object to zero, touching only pages in use.
bool zeroMemoryObject(int object, uint64_t size);

// Returns the private region at `at` to zero pages.
bool zeroPrivate(uint8_t* at, uint64_t size);

// The error code of the last failed call (errno).
unsigned long lastErrorCode();

}  // namespace platform
