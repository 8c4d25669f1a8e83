// Fuzzes formatGuestPrintf with GuestArgs: the input chooses where the format
// lies, the register roles, the argument registers, the stack pointer and
// the words of the caller's parameter area, and ends with the format text.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/guest_printf.h"

namespace {

constexpr uint32_t kMainEnd = 0x80000000u + kMainMemorySize;
constexpr uint32_t kSecondEnd = 0x90000000u + kSecondMemorySize;
constexpr uint32_t kScratchEnd = kScratchAddress + kScratchSize;

// Strings without a terminating zero that run to the last byte of each memory.
constexpr uint32_t kPoolSize = 0x1000;
constexpr uint32_t kPools[] = {kMainEnd - kPoolSize, kSecondEnd - kPoolSize};

constexpr uint32_t kFormatArea = 0x80100000;
constexpr uint32_t kFormatAreaSize = 0x4000;
constexpr uint32_t kStack = 0x81000000;
constexpr uint32_t kStackAreaSize = 0x2000;
constexpr size_t kMaxFormatInput = 6000;  // past the engine's 4096 characters

void fill(uint32_t address, uint8_t byte, uint32_t size) { std::memset(guestBase + address, byte, size); }

void resetMemory() {
  for (uint32_t pool : kPools)
    for (uint32_t i = 0; i < kPoolSize; ++i) guestBase[pool + i] = uint8_t('!' + i % 90);
  fill(kFormatArea, 0, kFormatAreaSize);
  fill(kStack, 0, kStackAreaSize);
  fill(kScratchAddress, 0, kScratchSize);
}

// A register value: raw, or an address in one of the unterminated pools.
uint32_t registerValue(FuzzedDataProvider& in) {
  uint32_t raw = in.ConsumeIntegral<uint32_t>();
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return kPools[0] + raw % kPoolSize;
    case 1: return kPools[1] + raw % kPoolSize;
    default: return raw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  resetMemory();

  GuestCpuContext& ctx = guestContext;
  std::memset(&ctx, 0, sizeof ctx);
  const bool panicRoles = in.ConsumeBool();
  const int placement = in.ConsumeIntegralInRange(0, 3);
  const int stackChoice = in.ConsumeIntegralInRange(0, 3);

  // Stack pointer: a normal stack, one whose parameter area runs off the end
  // of main memory, or any value at all.
  uint32_t r1 = kStack;
  if (stackChoice == 1) r1 = kMainEnd - 8 - in.ConsumeIntegralInRange<uint32_t>(0, 64);
  if (stackChoice == 2) r1 = in.ConsumeIntegral<uint32_t>();
  ctx.r[1] = r1;
  for (int n = 3; n <= 10; ++n) ctx.r[n] = registerValue(in);
  for (int n = 1; n <= 8; ++n) ctx.ps0[n] = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());

  if (stackChoice != 2) {
    std::string words = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 256));
    uint32_t room = stackChoice == 1 ? kMainEnd - (r1 + 8) : kStackAreaSize - 8;
    std::memcpy(guestBase + r1 + 8, words.data(), std::min<size_t>(words.size(), room));
  }

  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > kMaxFormatInput) text.resize(kMaxFormatInput);

  // The format: zero-terminated in main memory, or its last 4096 bytes at
  // most, without a zero, ending at the last byte of main memory, second
  // memory or the scratch area.
  uint32_t format = kFormatArea;
  uint32_t length = uint32_t(text.size());
  if (placement == 0) {
    std::memcpy(guestBase + format, text.data(), length);
  } else {
    uint32_t end = placement == 1 ? kMainEnd : placement == 2 ? kSecondEnd : kScratchEnd;
    uint32_t kept = std::min<uint32_t>(length, kGuestPrintfMaxFormat);
    format = end - kept;
    std::memcpy(guestBase + format, text.data() + (length - kept), kept);
  }

  GuestArgs args(ctx, panicRoles ? 6 : 4, 1, r1 + 8);
  std::string out = formatGuestPrintf(format, args);
  // Literal text is at most the format; each conversion at most 511 characters.
  if (out.size() > kGuestPrintfMaxFormat * (kGuestPrintfMaxConversion + 1)) __builtin_trap();
  return 0;
}
