// The fixture of the memory library's tests: the library's own functions,
// the fakes of its callees, the report hooks, and virtual and function
// tables (data of the executable) that name the library's functions which
// have no guest address of their own at test addresses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "guest/system/mem/mem_records.h"
#include "runtime/guest_printf.h"
#include "tests/guest/system/mem/mem_fakes.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_mem_guestTable;

namespace mem_test {

inline void placeFunction(uint32_t address, GuestFunction function) {
  dispatchTable[(address - 0x80000000u) >> 2] = function;
}

// The slots of the executable's tables that name functions of the library.
struct Slot {
  uint32_t table;
  uint32_t offset;
  uint32_t target;
};

inline constexpr Slot kSlots[] = {
    {kBlockAllocatorTable, 0, kBlockAllocatorAllocCallback},
    {kBlockAllocatorTable, 4, kBlockAllocatorFreeCallback},
    {kHeapObjectVtable, 8, 0x800a34d0},
    {kHeapAllocatorVtable, 12, kHeapAllocatorAllocCallback},
    {kHeapAllocatorVtable, 16, kHeapAllocatorFreeCallback},
};

// Installs the fakes of the callees and the tables of the executable's data.
inline void installMemFakes() {
  for (const auto& fake : mem_fakes::kFakes) placeFunction(fake.address, fake.function);
  placeFunction(0x80183c58, osReportHook);
  placeFunction(0x800eec80, osPanicHook);
  for (const Slot& slot : kSlots) write32(slot.table + slot.offset, slot.target);
  mem_fakes::counters = {};
}

// Addresses of the functions that tests call directly but that have no guest
// address.
inline constexpr uint32_t kBlockHeapResize = 0x80601000;
inline constexpr uint32_t kBlockHeapTrimTail = 0x80601004;
inline constexpr uint32_t kFrameHeapResizeLast = 0x80601008;
inline constexpr uint32_t kFrameHeapTrimTail = 0x8060100c;
inline constexpr uint32_t kCreateFrameHeapAt = 0x80601010;
inline constexpr uint32_t kMemoryStartUp = 0x80601014;
inline constexpr uint32_t kParentHeapOf = 0x80601018;

inline void placeDirectFunctions() {
  placeFunction(kBlockHeapResize, blockHeapResize);
  placeFunction(kBlockHeapTrimTail, blockHeapTrimTail);
  placeFunction(kFrameHeapResizeLast, frameHeapResizeLast);
  placeFunction(kFrameHeapTrimTail, frameHeapTrimTail);
  placeFunction(kCreateFrameHeapAt, createFrameHeapAt);
  placeFunction(kMemoryStartUp, memoryStartUp);
  placeFunction(kParentHeapOf, parentHeapOf);
}

}  // namespace mem_test

class MemTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_mem_guestTable);
    mem_test::installMemFakes();
    mem_test::placeDirectFunctions();
  }
  // Guest addresses.
  static constexpr uint32_t kBlockHeapCreate = 0x800e6678;
  static constexpr uint32_t kBlockHeapDestroy = 0x800e6728;
  static constexpr uint32_t kBlockHeapAlloc = 0x800e6758;
  static constexpr uint32_t kBlockHeapFree = 0x800e69f4;
  static constexpr uint32_t kBlockHeapAllocatableSize = 0x800e6ac0;
  static constexpr uint32_t kFrameHeapCreate = 0x800e6c70;
  static constexpr uint32_t kFrameHeapDestroy = 0x800e6cf4;
  static constexpr uint32_t kFrameHeapAlloc = 0x800e6d24;
  static constexpr uint32_t kFrameHeapFree = 0x800e6e44;
  static constexpr uint32_t kFrameHeapAllocatableSize = 0x800e6ee4;
  static constexpr uint32_t kFrameHeapRecordState = 0x800e6f5c;
  static constexpr uint32_t kFrameHeapRestoreState = 0x800e7030;
  static constexpr uint32_t kAllocatorAlloc = 0x800e7264;
  static constexpr uint32_t kAllocatorFree = 0x800e7274;
  static constexpr uint32_t kInitBlockHeapAllocator = 0x800e7284;
  static constexpr uint32_t kCreateBlockHeapAt = 0x800a2e48;
  static constexpr uint32_t kCreateBlockHeap = 0x800a2ef4;
  static constexpr uint32_t kHeapDestroy = 0x800a2fc0;
  static constexpr uint32_t kCreateFrameHeap = 0x800a31fc;
  static constexpr uint32_t kInitHeapSystem = 0x800a33e0;
  static constexpr uint32_t kHeapAlloc = 0x800a35ec;
  static constexpr uint32_t kFindHeapObject = 0x800a37ac;
  static constexpr uint32_t kHeapFreeFrom = 0x800a3854;
  static constexpr uint32_t kDestroyDisposers = 0x800a392c;
  static constexpr uint32_t kSetCurrentHeap = 0x800a3980;
  static constexpr uint32_t kHeapNew = 0x800a39f8;
  static constexpr uint32_t kHeapNewIn = 0x800a3a04;
  static constexpr uint32_t kHeapNewAligned = 0x800a3a20;
  static constexpr uint32_t kHeapFree = 0x800a3a38;
  static constexpr uint32_t kHeapFreeArray = 0x800a3b04;
  static constexpr uint32_t kInitHeapAllocator = 0x800a3bd0;
  static constexpr uint32_t kDestroyHeapAllocator = 0x800a3c20;
  static constexpr uint32_t kWarnf = 0x800a16b4;
  static constexpr uint32_t kPanicf = 0x800a17d8;

  // Walks a block heap's lists: {header, size} of each block.
  std::vector<std::pair<uint32_t, uint32_t>> blocks(uint32_t heap, uint32_t listOffset) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t b = read32(heap + listOffset); b != 0; b = read32(b + 12)) out.emplace_back(b, read32(b + 4));
    return out;
  }
  std::vector<std::pair<uint32_t, uint32_t>> freeBlocks(uint32_t heap) { return blocks(heap, 60); }
  std::vector<std::pair<uint32_t, uint32_t>> usedBlocks(uint32_t heap) { return blocks(heap, 68); }
};
