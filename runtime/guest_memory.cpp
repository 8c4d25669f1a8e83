#include "runtime/guest_memory.h"

#include <algorithm>

#include "platform/guest_window.h"
#include "runtime/log.h"

namespace {

uint8_t* reserveWindow() { return platform::reserveAddressSpace(0x100000000ull + kGuestGuardSize); }

}  // namespace

uint8_t* const guestBase = reserveWindow();

namespace {

bool mapped = false;

int mainMemory = -1;
int secondMemory = -1;

void mapGuestView(int object, uint32_t address, uint32_t size) {
  if (!platform::mapMemoryObject(object, guestBase + address, size))
    fatalError("MapViewOfFile3 failed at %08x: %lu", address, platform::lastErrorCode());
}

}  // namespace

void reserveGuestMemory() {
  if (mapped) return;
  if (guestBase == nullptr) fatalError("could not reserve 4GB guest space");

  mainMemory = platform::createMemoryObject("guest main memory", kMainMemorySize);
  secondMemory = platform::createMemoryObject("guest second memory", kSecondMemorySize);
  if (mainMemory < 0 || secondMemory < 0) fatalError("CreateFileMapping failed");

  for (uint32_t view : {0x00000000u, 0x80000000u, 0xC0000000u}) mapGuestView(mainMemory, view, kMainMemorySize);
  for (uint32_t view : {0x10000000u, 0x90000000u, 0xD0000000u}) mapGuestView(secondMemory, view, kSecondMemorySize);

  if (!platform::commitPrivate(guestBase + kScratchAddress, kScratchSize))
    fatalError("VirtualAlloc2 failed at %08x: %lu", kScratchAddress, platform::lastErrorCode());

  mapped = true;
  printLog("guest memory reserved at %p\n", static_cast<void*>(guestBase));
}

bool guestMemoryReady() { return mapped; }

void zeroGuestMemory() {
  if (!mapped) return;
  if (!platform::zeroMemoryObject(mainMemory, kMainMemorySize) ||
      !platform::zeroMemoryObject(secondMemory, kSecondMemorySize) ||
      !platform::zeroPrivate(guestBase + kScratchAddress, kScratchSize))
    fatalError("cannot clear guest memory: %lu", platform::lastErrorCode());
}

uint64_t mappedGuestBytes(uint32_t address, uint64_t size) {
  constexpr uint32_t kSecondMemoryBase = 0x10000000;
  const uint32_t physical = address & 0x1FFFFFFF;
  uint64_t end = 0;
  if (physical < kMainMemorySize) end = kMainMemorySize;
  else if (physical - kSecondMemoryBase < kSecondMemorySize) end = uint64_t(kSecondMemoryBase) + kSecondMemorySize;
  if (end == 0) return 0;
  return std::min<uint64_t>(size, end - physical);
}

std::string readGuestString(uint32_t address, uint64_t maxLength) {
  std::string s;
  for (uint64_t i = 0; i < maxLength; ++i) {
    char c = static_cast<char>(guestBase[uint32_t(address + i)]);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

namespace guest_memory_detail {

uint64_t hardwareRead(uint32_t address, unsigned size) {
  switch (size) {
    case 1: return mmioRead8(address);
    case 2: return mmioRead16(address);
    case 4: return mmioRead32(address);
    default: {
      uint64_t high = mmioRead32(address);
      return high << 32 | mmioRead32(address + 4);
    }
  }
}

void hardwareWrite(uint32_t address, unsigned size, uint64_t bits) {
  switch (size) {
    case 1: mmioWrite8(address, uint8_t(bits)); break;
    case 2: mmioWrite16(address, uint16_t(bits)); break;
    case 4: mmioWrite32(address, uint32_t(bits)); break;
    default:
      mmioWrite32(address, uint32_t(bits >> 32));
      mmioWrite32(address + 4, uint32_t(bits));
      break;
  }
}

}  // namespace guest_memory_detail
