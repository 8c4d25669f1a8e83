// Fuzzes the runtime library's formatted printing into guest buffers: the
// input chooses the routine (vsprintf, snprintf, and the two 16-bit forms),
// the guest variable-argument record or the argument registers, the words of
// the register save and parameter areas, the buffer's place and capacity,
// and ends with the format text.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/guest_printf.h"

void formatToBuffer(GuestCpuContext& ctx);
void formatStringN(GuestCpuContext& ctx);
void formatWideStringN(GuestCpuContext& ctx);
void formatWideStringV(GuestCpuContext& ctx);

namespace {

constexpr uint32_t kMainEnd = 0x80000000u + kMainMemorySize;
constexpr uint32_t kSecondEnd = 0x90000000u + kSecondMemorySize;
constexpr uint32_t kPoolSize = 0x1000;  // strings without a terminator up to the end of each memory
constexpr uint32_t kPools[] = {kMainEnd - kPoolSize, kSecondEnd - kPoolSize};

constexpr uint32_t kRecord = 0x80100000;
constexpr uint32_t kSaveArea = 0x80100100;
constexpr uint32_t kParameterArea = 0x80100200;
constexpr uint32_t kStack = 0x80101000;
constexpr uint32_t kFormat = 0x80110000;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kBufferAreaSize = 0x200000;
constexpr size_t kMaxFormatInput = 6000;

uint32_t value(FuzzedDataProvider& in) {
  const uint32_t raw = in.ConsumeIntegral<uint32_t>();
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return kPools[0] + raw % kPoolSize;
    case 1: return kPools[1] + raw % kPoolSize;
    default: return raw;
  }
}

void writeWords(FuzzedDataProvider& in, uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) memWrite32(address + 4 * i, value(in));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  for (uint32_t pool : kPools)
    for (uint32_t i = 0; i < kPoolSize; ++i) guestBase[pool + i] = uint8_t('!' + i % 90);
  std::memset(guestBase + kRecord, 0, 0x20000);

  GuestCpuContext& ctx = guestContext;
  std::memset(&ctx, 0, sizeof ctx);
  const int routine = in.ConsumeIntegralInRange(0, 3);
  const bool bufferAtEnd = in.ConsumeBool();

  // The record: any counters and areas, or a record outside memory.
  const uint32_t record = in.ConsumeBool() ? kRecord : in.ConsumeIntegral<uint32_t>();
  memWrite8(kRecord, in.ConsumeIntegral<uint8_t>());
  memWrite8(kRecord + 1, in.ConsumeIntegral<uint8_t>());
  memWrite32(kRecord + 4, in.ConsumeBool() ? kParameterArea : in.ConsumeIntegral<uint32_t>());
  memWrite32(kRecord + 8, in.ConsumeBool() ? kSaveArea : in.ConsumeIntegral<uint32_t>());
  writeWords(in, kSaveArea, 24);
  writeWords(in, kParameterArea, 32);

  ctx.r[1] = in.ConsumeBool() ? kStack : in.ConsumeIntegral<uint32_t>();
  for (int n = 6; n <= 10; ++n) ctx.r[n] = value(in);
  for (int n = 1; n <= 8; ++n) ctx.ps0[n] = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
  const uint32_t capacity = in.ConsumeIntegral<uint32_t>();

  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > kMaxFormatInput) text.resize(kMaxFormatInput);
  std::memcpy(guestBase + kFormat, text.data(), text.size());
  std::memset(guestBase + kFormat + text.size(), 0, 2);

  const uint32_t buffer = bufferAtEnd ? kMainEnd - (capacity % 64) : kBuffer;
  const uint32_t bounded = capacity % kBufferAreaSize;
  switch (routine) {
    case 0:
      ctx.r[3] = buffer;
      ctx.r[4] = kFormat;
      ctx.r[5] = record;
      formatToBuffer(ctx);
      break;
    case 1:
      ctx.r[3] = buffer;
      ctx.r[4] = bounded;
      ctx.r[5] = kFormat;
      formatStringN(ctx);
      // The text ends inside the capacity.
      if (!bufferAtEnd && bounded != 0 && strnlen(reinterpret_cast<const char*>(guestBase + kBuffer), bounded) >= bounded)
        __builtin_trap();
      break;
    case 2:
      ctx.r[3] = buffer;
      ctx.r[4] = bounded / 2;
      ctx.r[5] = kFormat;
      formatWideStringN(ctx);
      break;
    default:
      ctx.r[3] = buffer;
      ctx.r[4] = bounded / 2;
      ctx.r[5] = kFormat;
      ctx.r[6] = record;
      formatWideStringV(ctx);
      break;
  }
  return 0;
}
