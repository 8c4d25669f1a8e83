#include "gfx/guest_range.h"

#include <algorithm>
#include <cstring>

#include "runtime/guest_memory.h"
#include "runtime/log.h"

namespace {

std::vector<const char*> reported;

}  // namespace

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
