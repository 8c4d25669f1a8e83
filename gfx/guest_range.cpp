#include "gfx/guest_range.h"

#include <algorithm>
#include <cstring>

#include "runtime/guest_memory.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t kSecondMemoryBase = 0x10000000;

// The end of the mapped region containing a physical address, 0 if none.
uint64_t regionEnd(uint32_t physical) {
  if (physical < kMainMemorySize) return kMainMemorySize;
  if (physical >= kSecondMemoryBase && physical - kSecondMemoryBase < kSecondMemorySize)
    return uint64_t(kSecondMemoryBase) + kSecondMemorySize;
  return 0;
}

std::vector<const char*> reported;

}  // namespace

uint64_t mappedGuestBytes(uint32_t address, uint64_t size) {
  uint32_t physical = address & 0x1FFFFFFF;
  uint64_t end = regionEnd(physical);
  if (end == 0) return 0;
  return std::min<uint64_t>(size, end - physical);
}

bool guestRangeMapped(uint32_t address, uint64_t size) {
  return size == 0 || mappedGuestBytes(address, size) == size;
}

void reportUnmappedRange(const char* what, uint32_t address, uint64_t size) {
  if (std::find(reported.begin(), reported.end(), what) != reported.end()) return;
  reported.push_back(what);
  printLog("[gfx] %s at %08x (+%llx) outside guest memory\n", what, address,
           static_cast<unsigned long long>(size));
}

void resetUnmappedReports() { reported.clear(); }

const uint8_t* readGuestRange(uint32_t address, uint32_t size, std::vector<uint8_t>& scratch, const char* what) {
  uint64_t mapped = mappedGuestBytes(address, size);
  if (mapped == size) return guestPtr(address);
  reportUnmappedRange(what, address, size);
  scratch.assign(size, 0);
  if (mapped != 0) std::memcpy(scratch.data(), guestPtr(address), mapped);
  return scratch.data();
}
