// Fakes of the hardware and renderer services the runtime core calls, for
// tests that link the runtime without hw/ and gfx/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake_devices {

struct MmioAccess {
  bool isWrite;
  unsigned size;  // 1, 2 or 4 bytes
  uint32_t address;
  uint32_t value;
};

struct State {
  std::vector<MmioAccess> accesses;
  // Answers register reads; 0 when unset.
  std::function<uint32_t(uint32_t address, unsigned size)> read;
  bool interruptPending = false;
  std::function<bool()> interruptPendingFn;  // overrides interruptPending when set
  int resets = 0;
  std::vector<uint64_t> advances;
  std::function<void(uint64_t now)> onAdvance;
  std::string mappedDiscFolder;
  std::vector<uint8_t> discHeader;
  std::vector<uint8_t> discFst;
  std::vector<uint8_t> settingTxt = std::vector<uint8_t>(256, 0);
  uint64_t presentedFrames = 0;
};

// The fakes' state; reset() restores the defaults.
State& state();
void reset();

}  // namespace fake_devices
