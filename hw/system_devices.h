// The small devices of the I/O OS: "/dev/es" (the running title), "/dev/di"
// (the disc drive, served from the disc image) and the state manager's
// "/dev/stm/immediate" and "/dev/stm/eventhook".
#pragma once

#include <cstdint>

#include "hw/ios_device.h"

inline constexpr uint32_t deviceIdentifier = 0x0403AC68;

class EsDevice : public IosDevice {
 public:
  int32_t ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                 bool& holdReply) override;
};

// Every disc command answers 1.
class DiDevice : public IosDevice {
 public:
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;
  int32_t ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                 bool& holdReply) override;
};

class StmImmediate : public IosDevice {
 public:
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;
};

class StmEventHook : public IosDevice {
 public:
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;
};

// The event hook the game has registered and not yet had answered; request
// 0 means none.
struct HeldEventHook {
  uint32_t request = 0;
  uint32_t output = 0;
};
extern HeldEventHook heldEventHook;

// Ends the program after a reset or shutdown request: every open device is
// closed (NAND files flushed and closed), standard streams are flushed and
// the process ends with status 0 at once, without running the destructors
// of static objects while other threads still run.
[[noreturn]] void endProgramByStateManager();
