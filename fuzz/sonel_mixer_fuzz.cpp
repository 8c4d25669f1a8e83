// Fuzzes the Sonel command-list executor and voice processor: the input
// gives a command list, a chain of four voice parameter blocks and their
// sample data. Addresses in the list and the blocks are used as they come,
// so lists and voices may name any guest address, mapped or not. Ratios are
// kept below 4.0 so that one input stays fast (the processor's work grows
// with the ratio: up to 65,536 fetches per output sample).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/dsp.h"
#include "audio/sonel.h"
#include "runtime/guest_memory.h"
#include "runtime/timebase.h"

namespace {

constexpr uint32_t kList = 0x80100000;
constexpr uint32_t kListWords = 48;
constexpr uint32_t kBlocks = 0x80300000;
constexpr uint32_t kBlockCount = 4;
constexpr uint32_t kSamples = 0x80400000;
constexpr uint32_t kSampleBytes = 0x2000;

void copyIn(uint32_t address, const std::vector<uint8_t>& bytes, size_t limit) {
  if (!bytes.empty()) std::memcpy(guestBase + address, bytes.data(), std::min(bytes.size(), limit));
}

void clearAreas() {
  std::memset(guestBase + kList, 0, kListWords * 2);
  std::memset(guestBase + kBlocks, 0, kBlockCount * voice_block::kSize);
  std::memset(guestBase + kSamples, 0, kSampleBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("ZANDORO_SONEL_DEBUG");
  unsetenv("ZANDORO_SONEL_DUMPVOICE");
  reserveGuestMemory();
  initGuestClock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  clearAreas();
  resetDspDevice();  // empties the mail queue the output commands fill
  resetSonelMixer();

  std::vector<uint8_t> list = in.ConsumeBytes<uint8_t>(kListWords * 2);
  copyIn(kList, list, list.size());
  for (uint32_t b = 0; b < kBlockCount; ++b) {
    uint32_t block = kBlocks + b * voice_block::kSize;
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(voice_block::kSize);
    copyIn(block, bytes, bytes.size());
    // Mostly a well-formed chain; sometimes the input's own next pointer.
    if (in.ConsumeBool()) memWrite32(block + voice_block::kNext, b + 1 < kBlockCount ? block + voice_block::kSize : 0);
    memWrite32(block + voice_block::kRatio, memRead32(block + voice_block::kRatio) & 0x3FFFF);
  }
  std::vector<uint8_t> samples = in.ConsumeRemainingBytes<uint8_t>();
  copyIn(kSamples, samples, kSampleBytes);

  audioMixHle(kList, uint16_t(kListWords));
  processSonelVoices(kBlocks);
  return 0;
}
