// The SI bus driver: transfers to the four controller ports one at a time
// on the shared bus, queued per port while the bus is busy or a spacing has
// not passed, device identification by three answer bytes, the automatic
// polling's timing and the polled input.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kSi = 0xCD006400;
constexpr uint32_t kSiPoll = kSi + 0x30;
constexpr uint32_t kSiControl = kSi + 0x34;
constexpr uint32_t kSiStatus = kSi + 0x38;
constexpr uint32_t kSiBuffer = kSi + 0x80;
constexpr uint32_t kViClock = 0xCC00206C;

constexpr uint32_t kRunningPort = 0x803670B0;
constexpr uint32_t kPollCopy = 0x803670B4;
constexpr uint32_t kInputLength = 0x803670B8;
constexpr uint32_t kInputBuffer = 0x803670BC;
constexpr uint32_t kTransferCallback = 0x803670C0;
constexpr uint32_t kPollTable = 0x803670D8;
constexpr uint32_t kRestartCommand = 0x80456760;
constexpr uint32_t kInitialised = 0x80456764;
constexpr uint32_t kTypeCommand = 0x80456768;
constexpr uint32_t kPendingIds = 0x8045676C;
constexpr uint32_t kPollMode = 0x80456770;
constexpr uint32_t kSamplingCallbacks = 0x80429440;

constexpr uint32_t kNoDevice = 8;
constexpr uint32_t kIdentifying = 0x80;
constexpr uint32_t kNoResponse = 0x08;
constexpr uint32_t kNewInput = 0x20;

uint32_t typeWord(uint32_t port) { return 0x803670C8 + 4 * port; }
uint32_t queued(uint32_t port) { return 0x80429280 + 32 * port; }
uint32_t lastTransferTime(uint32_t port) { return 0x80429300 + 8 * port; }
uint32_t typeTime(uint32_t port) { return 0x80429320 + 8 * port; }
uint32_t retryAlarm(uint32_t port) { return 0x80429340 + 48 * port; }
uint32_t polledInput(uint32_t port) { return 0x80429400 + 8 * port; }
uint32_t newInputFlag(uint32_t port) { return 0x80429420 + 4 * port; }
uint32_t inputStamp(uint32_t port) { return 0x80429430 + 4 * port; }
uint32_t idCommand(uint32_t port) { return 0x80429450 + 4 * port; }
uint32_t idCallbacks(uint32_t port) { return 0x80429460 + 16 * port; }

// A queued transfer (32 bytes).
struct SiRequest {
  static constexpr GuestField<int32_t> port{0};
  static constexpr GuestField<uint32_t> output{4};
  static constexpr GuestField<uint32_t> outputLength{8};
  static constexpr GuestField<uint32_t> input{12};
  static constexpr GuestField<uint32_t> inputLength{16};
  static constexpr GuestField<uint32_t> callback{20};
  static constexpr GuestField<uint64_t> due{24};
};

// A port's error bits in the status register, written to clear them.
uint32_t portErrorBits(uint32_t port) { return 0x0F000000u >> (8 * port); }
uint32_t statusByte(uint32_t status, uint32_t port) { return status >> (24 - 8 * port) & 0xFF; }
uint32_t portPollBit(uint32_t port) { return 0x80u >> port; }

int64_t now(GuestCpuContext& ctx, uint32_t returnAddress) {
  return int64_t(guestCall64(ctx, readSystemTime, returnAddress));
}
int64_t milliseconds(uint32_t count) { return int64_t(memRead32(kBusClock) / 4 / 1000) * count; }
uint64_t microseconds(uint32_t count) { return uint64_t(memRead32(kBusClock) / 4 / 125000) * count / 8; }

}  // namespace

void siStartTransfer(GuestCpuContext& ctx);
void siRequestTransfer(GuestCpuContext& ctx);
void siCompleteTransfer(GuestCpuContext& ctx);
void siSetPollMode(GuestCpuContext& ctx);
void siSetPollTiming(GuestCpuContext& ctx);
void siGetType(GuestCpuContext& ctx);
void siTypeCallback(GuestCpuContext& ctx);
void siRetryAlarmHandler(GuestCpuContext& ctx);
void siInterruptHandler(GuestCpuContext& ctx);

// (port, word): the command the automatic polling sends.
GUEST_FUNCTION(0x80140b18, siSetOutputWord) { write32(kSi + 12 * ctx.r[3], ctx.r[4]); }

// (): sends the four output words to the devices.
GUEST_FUNCTION(0x80140b2c, siTransferOutputs) {
  (void)ctx;
  write32(kSiStatus, 0x80000000);
}

// (interval X, count Y).
GUEST_FUNCTION(0x80140b3c, siSetPollTiming) {
  const uint32_t x = ctx.r[3];
  const uint32_t y = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x80140b5c);
  const uint32_t copy = (read32(kPollCopy) & 0xFC0000FF) | x << 16 | y << 8;
  write32(kPollCopy, copy);
  write32(kSiPoll, copy);
  guestCall(ctx, restoreInterrupts, 0x80140b84, enabled);
  frame.leave(ctx);
}

// (mode index 0-11): poll timing from the executable's table for the video
// standard.
GUEST_FUNCTION(0x801411f4, siSetPollMode) {
  uint32_t index = ctx.r[3];
  if (index > 11) index = 11;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  memWrite32(kPollMode, index);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x80141218);
  const uint32_t standard = guestCall(ctx, kViGetVideoStandard, 0x80141220);
  uint32_t entry = kPollTable;
  if (standard == 0 || standard == 2 || standard == 5)
    entry = kPollTable + 4 * index;
  else if (standard == 1)
    entry = kPollTable + 4 * (12 + index);
  uint32_t x = read16(entry);
  if ((read16(kViClock) & 1) != 0) x *= 2;
  guestCall(ctx, siSetPollTiming, 0x801412a8, x, uint32_t(read8(entry + 2)));
  guestCall(ctx, restoreInterrupts, 0x801412b0, enabled);
  frame.leave(ctx);
}

// (): the stored mode again, after a video mode change.
GUEST_FUNCTION(0x801412cc, siReapplyPollMode) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, siSetPollMode, 0x801412d8, memRead32(kPollMode));
  frame.leave(ctx);
}

// (port, output, output length, input, input length, callback) -> 1 started,
// 0 when the bus is busy.
GUEST_FUNCTION(0x80140968, siStartTransfer) {
  const uint32_t port = ctx.r[3];
  const uint32_t output = ctx.r[4];
  const uint32_t outputLength = ctx.r[5];
  const uint32_t input = ctx.r[6];
  const uint32_t inputLength = ctx.r[7];
  const uint32_t callback = ctx.r[8];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x801409a0);
  if (int32_t(read32(kRunningPort)) != -1) {
    guestCall(ctx, restoreInterrupts, 0x801409b8, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  write32(kSiStatus, portErrorBits(port));
  write32(kRunningPort, port);
  write32(kInputLength, inputLength);
  write32(kInputBuffer, input);
  write32(kTransferCallback, callback);
  for (uint32_t i = 0; i < (outputLength + 3) / 4; ++i) write32(kSiBuffer + 4 * i, read32(output + 4 * i));
  const uint32_t control = (read32(kSiControl) & 0x3F8080F9) | (outputLength & 0x7F) << 16 |
                           (inputLength & 0x7F) << 8 | port << 1 | (callback != 0 ? 0x40000000u : 0) | 0x80000001u;
  write32(kSiControl, control);
  guestCall(ctx, restoreInterrupts, 0x80140b00, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (port, output, output length, input, input length, callback, spacing in
// ticks as 64 bits) -> 1 accepted, 0 when the port has one queued or running.
GUEST_FUNCTION(0x80140c24, siRequestTransfer) {
  const uint32_t port = ctx.r[3];
  const uint32_t output = ctx.r[4];
  const uint32_t outputLength = ctx.r[5];
  const uint32_t input = ctx.r[6];
  const uint32_t inputLength = ctx.r[7];
  const uint32_t callback = ctx.r[8];
  const uint64_t spacing = uint64_t(ctx.r[9]) << 32 | ctx.r[10];
  const uint32_t slot = queued(port);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x80140c6c);
  if (SiRequest::port.get(slot) != -1 || read32(kRunningPort) == port) {
    guestCall(ctx, restoreInterrupts, 0x80140c9c, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const int64_t time = now(ctx, 0x80140ca4);
  const int64_t due = spacing == 0 ? time : int64_t(read64(lastTransferTime(port)) + spacing);
  if (time >= due &&
      guestCall(ctx, siStartTransfer, 0x80140d08, port, output, outputLength, input, inputLength, callback) != 0) {
    guestCall(ctx, restoreInterrupts, 0x80140d18, enabled);
    ctx.r[3] = 1;
    frame.leave(ctx);
    return;
  }
  SiRequest::port.set(slot, int32_t(port));
  SiRequest::output.set(slot, output);
  SiRequest::outputLength.set(slot, outputLength);
  SiRequest::input.set(slot, input);
  SiRequest::inputLength.set(slot, inputLength);
  SiRequest::callback.set(slot, callback);
  SiRequest::due.set(slot, uint64_t(due));
  if (due > time) guestCall(ctx, setAlarm, 0x80140d64, retryAlarm(port), uint64_t(due - time), 0x80140b98u);
  guestCall(ctx, restoreInterrupts, 0x80140d6c, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (alarm, context): starts the port's queued transfer once its time has come.
GUEST_FUNCTION(0x80140b98, siRetryAlarmHandler) {
  const uint32_t port = (ctx.r[3] - retryAlarm(0)) / 48;
  const uint32_t slot = queued(port);
  if (SiRequest::port.get(slot) == -1) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (guestCall(ctx, siStartTransfer, 0x80140bf4, port, SiRequest::output.get(slot), SiRequest::outputLength.get(slot),
                SiRequest::input.get(slot), SiRequest::inputLength.get(slot), SiRequest::callback.get(slot)) != 0)
    SiRequest::port.set(slot, -1);
  frame.leave(ctx);
}

// () -> error code of the finished transfer (0 = none).
GUEST_FUNCTION(0x801401c8, siCompleteTransfer) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t status = read32(kSiStatus);
  const uint32_t control = read32(kSiControl);
  write32(kSiControl, (control & ~1u) | 0x80000000u);
  const int32_t port = int32_t(read32(kRunningPort));
  if (port == -1) {
    ctx.r[3] = status;
    frame.leave(ctx);
    return;
  }
  const uint32_t p = uint32_t(port);
  const int64_t time = now(ctx, 0x8014021c);
  write64(lastTransferTime(p), uint64_t(time));
  const uint32_t length = read32(kInputLength);
  const uint32_t input = read32(kInputBuffer);
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4) write32(input + i, read32(kSiBuffer + i));
  if (i < length) {
    const uint32_t last = read32(kSiBuffer + i);
    for (uint32_t k = 0; i + k < length; ++k) write8(input + i + k, uint8_t(last >> (24 - 8 * k)));
  }
  uint32_t error = 0;
  if ((control & 0x20000000) == 0) {
    write64(typeTime(p), uint64_t(time));
  } else {
    error = statusByte(status, p) & 0x0F;
    if ((error & kNoResponse) != 0 && (read32(typeWord(p)) & kIdentifying) == 0) write32(typeWord(p), kNoDevice);
    if (error == 0) error = 4;
  }
  write32(kRunningPort, 0xFFFFFFFF);
  ctx.r[3] = error;
  frame.leave(ctx);
}

// (interrupt 20, context): a finished transfer and the polled input.
GUEST_FUNCTION(0x801404bc, siInterruptHandler) {
  const uint32_t interrupt = ctx.r[3];
  const uint32_t context = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t control = read32(kSiControl);
  if ((control & 0xC0000000) == 0xC0000000) {
    const int32_t finished = int32_t(read32(kRunningPort));
    const uint32_t callback = read32(kTransferCallback);
    write32(kTransferCallback, 0);
    const uint32_t error = guestCall(ctx, siCompleteTransfer, 0x80140510);
    if (finished != -1) {
      const uint32_t port = uint32_t(finished);
      const int64_t time = now(ctx, 0x80140520);
      for (uint32_t step = 1; step <= 4; ++step) {
        const uint32_t c = (port + step) & 3;
        const uint32_t slot = queued(c);
        if (SiRequest::port.get(slot) == -1 || int64_t(SiRequest::due.get(slot)) > time) continue;
        if (guestCall(ctx, siStartTransfer, 0x801405d0, c, SiRequest::output.get(slot),
                      SiRequest::outputLength.get(slot), SiRequest::input.get(slot),
                      SiRequest::inputLength.get(slot), SiRequest::callback.get(slot)) != 0) {
          guestCall(ctx, cancelAlarm, 0x801405e4, retryAlarm(c));
          SiRequest::port.set(slot, -1);
        }
        break;
      }
      if (callback != 0) guestCall(ctx, callback, 0x80140620, port, error, context);
      write32(kSiStatus, portErrorBits(port));
      if (read32(typeWord(port)) == kIdentifying && SiRequest::port.get(queued(port)) == -1 &&
          read32(kRunningPort) != port)
        guestCall(ctx, siRequestTransfer, 0x801406a8, port, kRestartCommand, 1, typeWord(port), 3, 0x80140d90u,
                  microseconds(65));
    }
  }
  if ((control & 0x18000000) == 0x18000000) {
    const uint32_t position = guestCall(ctx, kViGetCurrentHalfLine, 0x801406c8);
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x801406e0);
      const uint32_t status = statusByte(read32(kSiStatus), c);
      if ((status & kNoResponse) != 0 && (read32(typeWord(c)) & kIdentifying) == 0) write32(typeWord(c), kNoDevice);
      guestCall(ctx, restoreInterrupts, 0x80140734, enabled);
      if ((status & kNewInput) != 0) {
        write32(polledInput(c), read32(kSi + 4 + 12 * c));
        write32(polledInput(c) + 4, read32(kSi + 8 + 12 * c));
        write32(newInputFlag(c), 1);
        write32(inputStamp(c), position + 1);
      }
    }
    const uint32_t copy = read32(kPollCopy);
    const uint32_t halfInterval = (copy >> 16 & 0x3FF) / 2;
    bool complete = true;
    for (uint32_t c = 0; c < 4; ++c) {
      if ((copy & portPollBit(c)) == 0) continue;
      const uint32_t stamp = read32(inputStamp(c));
      if (stamp == 0 || stamp + halfInterval < position + 1) complete = false;
    }
    if (complete) {
      for (uint32_t c = 0; c < 4; ++c) write32(inputStamp(c), 0);
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t sampling = read32(kSamplingCallbacks + 4 * i);
        if (sampling != 0) guestCall(ctx, sampling, 0x80140890, interrupt, context);
      }
    }
  }
  frame.leave(ctx);
}

// (port) -> the port's type word; starts an identification when the last
// contact is old.
GUEST_FUNCTION(0x80141040, siGetType) {
  const uint32_t port = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x80141068);
  uint32_t type = read32(typeWord(port));
  const int64_t time = now(ctx, 0x80141074);
  const int64_t elapsed = time - int64_t(read64(typeTime(port)));
  const auto finish = [&](uint32_t result) {
    guestCall(ctx, restoreInterrupts, 0x801411c8, enabled);
    ctx.r[3] = result;
    frame.leave(ctx);
  };
  if ((read32(kPollCopy) & portPollBit(port)) != 0) {
    if (type != kNoDevice) {
      write64(typeTime(port), uint64_t(time));
      return finish(type);
    }
    type = kIdentifying;
    write32(typeWord(port), kIdentifying);
  } else {
    if (elapsed <= milliseconds(50) && type != kNoDevice) return finish(type);
    if (elapsed > milliseconds(75)) type = kIdentifying;
    write32(typeWord(port), kIdentifying);
  }
  write64(typeTime(port), uint64_t(time));
  guestCall(ctx, siRequestTransfer, 0x801411a8, port, kTypeCommand, 1, typeWord(port), 3, 0x80140d90u,
            microseconds(65));
  finish(type);
}

// (port, error): the identification's answer arrived.
GUEST_FUNCTION(0x80140d90, siTypeCallback) {
  const uint32_t port = ctx.r[3];
  const uint32_t error = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t type = (read32(typeWord(port)) & ~kIdentifying) | error;
  write32(typeWord(port), type);
  write64(typeTime(port), uint64_t(now(ctx, 0x80140dc8)));
  const uint32_t portBit = 0x80000000u >> port;
  const bool pending = (memRead32(kPendingIds) & portBit) != 0;
  memWrite32(kPendingIds, memRead32(kPendingIds) & ~portBit);

  if ((error & 0x0F) != 0) {
    guestCall(ctx, kSetSramEntry, 0x80140e2c, port, 0);
  } else if ((type & 0x18000000) == 0x08000000 && (type & 0x80000000) != 0 && (type & 0x04000000) == 0) {
    uint32_t s = (guestCall(ctx, kGetSramEntry, 0x80140e60, port) & 0xFFFF) << 8 & 0xFFFF00;
    uint32_t command = 0;
    if (pending && (s & 0x100000) != 0) {
      command = 0x4E100000 | (s & 0xCFFF00);
    } else if ((type & 0x100000) == 0) {
      if ((type & 0x40000000) != 0) {
        s = (type & 0xCFFF00) | 0x100000;
        guestCall(ctx, kSetSramEntry, 0x80140ee8, port, s >> 8);
        command = 0x4E000000 | s;
      } else {
        guestCall(ctx, kSetSramEntry, 0x80140f08, port, 0);
      }
    } else if ((type & 0xCFFF00) != (s & 0xCFFF00)) {
      if ((s & 0x100000) == 0) {
        s = (type & 0xCFFF00) | 0x100000;
        guestCall(ctx, kSetSramEntry, 0x80140f5c, port, s >> 8);
      }
      command = 0x4E000000 | s;
    }
    if (command != 0) {
      write32(idCommand(port), command);
      write32(typeWord(port), kIdentifying);
      guestCall(ctx, siRequestTransfer, 0x80140fa4, port, idCommand(port), 3, typeWord(port), 3, 0x80140d90u,
                uint64_t(0));
      frame.leave(ctx);
      return;
    }
  }
  type = read32(typeWord(port));
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t slot = idCallbacks(port) + 4 * i;
    const uint32_t callback = read32(slot);
    if (callback == 0) continue;
    write32(slot, 0);
    guestCall(ctx, callback, 0x80141010, port, type);
  }
  frame.leave(ctx);
}

// (): the driver's start: poll timing, the interrupt, and the four ports'
// identification.
GUEST_FUNCTION(0x801408a8, initSi) {
  if (memRead32(kInitialised) != 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  for (uint32_t port = 0; port < 4; ++port) SiRequest::port.set(queued(port), -1);
  write32(kPollCopy, 0);
  guestCall(ctx, siSetPollMode, 0x801408f0, 0);
  while ((read32(kSiControl) & 1) != 0) pollPoint(ctx, 0x801408f4);
  write32(kSiControl, 0x80000000);
  guestCall(ctx, setInterruptHandler, 0x80140920, 20, 0x801404bcu);
  guestCall(ctx, unmaskInterrupts, 0x80140928, 0x800);
  for (uint32_t port = 0; port < 4; ++port) guestCall(ctx, siGetType, 0x80140934 + 8 * port, port);
  memWrite32(kInitialised, 1);
  frame.leave(ctx);
}
