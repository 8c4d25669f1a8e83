// Fuzzes the runtime library's formatted scan: the input gives the result
// addresses (in memory, at its end, or anywhere), then a format and a text
// separated by the first zero byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/guest_printf.h"

void scanFormatted(GuestCpuContext& ctx);

namespace {

constexpr uint32_t kMainEnd = 0x80000000u + kMainMemorySize;
constexpr uint32_t kText = 0x80100000;
constexpr uint32_t kFormat = 0x80110000;
constexpr uint32_t kResults = 0x80120000;
constexpr uint32_t kStack = 0x80130000;
constexpr size_t kMaxInput = 6000;

uint32_t resultAddress(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return kResults + in.ConsumeIntegralInRange<uint32_t>(0, 0x10000);
    case 1: return kMainEnd - in.ConsumeIntegralInRange<uint32_t>(0, 16);
    default: return in.ConsumeIntegral<uint32_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  GuestCpuContext& ctx = guestContext;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(guestBase + kText, 0, 0x40000);
  ctx.r[1] = kStack;
  for (int n = 5; n <= 10; ++n) ctx.r[n] = resultAddress(in);
  for (uint32_t i = 0; i < 16; ++i) memWrite32(kStack + 8 + 4 * i, resultAddress(in));

  std::string rest = in.ConsumeRemainingBytesAsString();
  if (rest.size() > kMaxInput) rest.resize(kMaxInput);
  const size_t split = std::min(rest.find('\0'), rest.size());
  const std::string format = rest.substr(0, split);
  const std::string text = split < rest.size() ? rest.substr(split + 1) : std::string();
  std::memcpy(guestBase + kFormat, format.data(), format.size());
  std::memcpy(guestBase + kText, text.data(), text.size());

  ctx.r[3] = kText;
  ctx.r[4] = kFormat;
  scanFormatted(ctx);
  const auto count = int32_t(ctx.r[3]);
  if (count < -1 || count > int32_t(format.size())) __builtin_trap();
  return 0;
}
