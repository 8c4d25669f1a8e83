// What the runtime library's sources share: bounded guest memory access for
// text and results, the guest's variable-argument record, the formatted scan
// and the list of destructors run at exit.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/guest.h"
#include "runtime/guest_printf.h"

namespace guest_runtime {

// Bytes from address to the end of the guest memory view that holds it (main
// memory, second memory or the scratch area, in any of their views); 0 when
// address lies in none.
uint32_t mappedBytesFrom(uint32_t address);

// Writes bytes at address, stopping at the end of the memory view that holds
// it: text that a guest format makes longer than memory cannot reach the host.
void writeGuestBytes(uint32_t address, const void* data, size_t count);

// memmove and memset over guest memory: plain host copies where the range is
// memory, byte by byte through the hardware routing elsewhere.
void moveBytes(uint32_t destination, uint32_t source, uint32_t count);
void fillBytes(uint32_t destination, uint8_t value, uint32_t count);

// Length of the zero-terminated guest string at address; a string without a
// terminator ends at the end of its memory view.
uint32_t stringLengthAt(uint32_t address);
// The same for a string of 16-bit characters, in characters.
uint32_t wideStringLengthAt(uint32_t address);

// A word or doubleword read as zero, and a write dropped, where no memory is.
uint32_t readWordOrZero(uint32_t address);
uint64_t readDoublewordOrZero(uint32_t address);

// Argument classes of the guest's variable-argument fetch.
enum VaClass : uint32_t {
  kVaWord = 1,        // int, pointer
  kVaDoubleword = 2,  // long long
  kVaDouble = 3,      // double
};

// The guest's variable-argument record (12 bytes, big-endian):
//   +0 u8 general registers used (0-8), +1 u8 floating-point registers used
//   (0-8), +2 u16 0, +4 u32 next word of the caller's parameter area,
//   +8 u32 register save area (r3..r10 as 8 words, then f1..f8 as doubles).
// Returns the guest address of the next argument of the class and advances
// the record in guest memory, as the guest's own fetch does.
uint32_t vaListNext(uint32_t list, uint32_t argClass);

// The engine's arguments taken from a guest variable-argument record.
class GuestVaListArgs final : public ArgSource {
 public:
  explicit GuestVaListArgs(uint32_t list) : list_(list) {}
  uint32_t nextInt32() override;
  uint64_t nextInt64() override;
  double nextDouble() override;

 private:
  uint32_t list_;
};

// Largest text and format the scan reads (more is cut off).
inline constexpr size_t kScanMaxText = 4096;

// C sscanf over host copies of the guest text and format: each result is
// stored big-endian at the guest address taken from results (one nextInt32
// per assigning conversion); a result address outside guest memory stores
// nothing. Returns the number of assigned results, or -1 when the input ended
// before the first conversion.
int32_t scanText(const std::string& text, const std::string& format, ArgSource& results);

// The runtime's list of destructors run at exit, built by
// registerGlobalDestructor from the callers' 12-byte records
// {next, destructor, object}: its first record, or 0.
uint32_t globalDestructorChain();
// Runs the list at program exit: each destructor with r3 = object and
// r4 = -1, the record registered last first, and empties the list.
void runGlobalDestructors(GuestCpuContext& ctx);
// Empties the list without running it (a fresh guest memory).
void forgetGlobalDestructors();

}  // namespace guest_runtime
