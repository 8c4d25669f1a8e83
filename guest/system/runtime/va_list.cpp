// The guest's variable-argument record: the runtime's fetch of the next
// argument, and the formatting engine's arguments taken through it.
#include <bit>

#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"

namespace {

struct VaList {
  static constexpr GuestField<uint8_t> gprUsed{0x0};
  static constexpr GuestField<uint8_t> fprUsed{0x1};
  static constexpr GuestField<uint32_t> overflowArea{0x4};
  static constexpr GuestField<uint32_t> saveArea{0x8};
};

constexpr uint32_t kSavedGprs = 8;          // r3..r10
constexpr uint32_t kSavedFprs = 8;          // f1..f8
constexpr uint32_t kFprSaveOffset = 4 * kSavedGprs;

uint32_t roundUpTo8(uint32_t address) { return (address + 7u) & ~7u; }

// The record's fields, read as zero and written nowhere when the record lies
// outside guest memory.
uint32_t readField8(uint32_t address) {
  return guest_runtime::mappedBytesFrom(address) >= 1 ? memRead8(address) : 0;
}
void writeField8(uint32_t address, uint8_t value) {
  if (guest_runtime::mappedBytesFrom(address) >= 1) memWrite8(address, value);
}
void writeField32(uint32_t address, uint32_t value) {
  if (guest_runtime::mappedBytesFrom(address) >= 4) memWrite32(address, value);
}

// The next 4 or 8 bytes of the caller's parameter area (doublewords at
// multiples of 8).
uint32_t takeOverflow(uint32_t list, uint32_t size) {
  uint32_t area = guest_runtime::readWordOrZero(VaList::overflowArea.at(list));
  if (size == 8) area = roundUpTo8(area);
  writeField32(VaList::overflowArea.at(list), area + size);
  return area;
}

}  // namespace

namespace guest_runtime {

uint32_t vaListNext(uint32_t list, uint32_t argClass) {
  const uint32_t saveArea = readWordOrZero(VaList::saveArea.at(list));
  if (argClass == kVaDouble) {
    const uint32_t used = readField8(VaList::fprUsed.at(list));
    if (used < kSavedFprs) {
      writeField8(VaList::fprUsed.at(list), uint8_t(used + 1));
      return saveArea + kFprSaveOffset + 8 * used;
    }
    return takeOverflow(list, 8);
  }
  uint32_t used = readField8(VaList::gprUsed.at(list));
  if (argClass == kVaDoubleword) {
    used += used & 1;  // pairs start at an odd register: r3:r4, r5:r6, ...
    if (used < kSavedGprs - 1) {
      writeField8(VaList::gprUsed.at(list), uint8_t(used + 2));
      return saveArea + 4 * used;
    }
    writeField8(VaList::gprUsed.at(list), uint8_t(kSavedGprs));
    return takeOverflow(list, 8);
  }
  if (used < kSavedGprs) {
    writeField8(VaList::gprUsed.at(list), uint8_t(used + 1));
    return saveArea + 4 * used;
  }
  return takeOverflow(list, 4);
}

uint32_t GuestVaListArgs::nextInt32() { return readWordOrZero(vaListNext(list_, kVaWord)); }

uint64_t GuestVaListArgs::nextInt64() { return readDoublewordOrZero(vaListNext(list_, kVaDoubleword)); }

double GuestVaListArgs::nextDouble() {
  return std::bit_cast<double>(readDoublewordOrZero(vaListNext(list_, kVaDouble)));
}

}  // namespace guest_runtime

// vaArgNext(list, class): the address of the next argument of the class (1:
// a word, 2: a doubleword, 3: a double; any other class is fetched as a
// word), from the register save area while registers of the class remain,
// else from the caller's parameter area; advances the record.
GUEST_FUNCTION(0x800b1c48, vaArgNext) { ctx.r[3] = guest_runtime::vaListNext(ctx.r[3], ctx.r[4]); }
