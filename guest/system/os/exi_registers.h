// The EXI channel registers and the steps that the driver's operations and
// interrupt handlers share (not guest functions of their own).
#pragma once

#include <cstdint>

#include "guest/system/os/kernel.h"

namespace exi {

inline constexpr uint32_t kExiRead = 0;
inline constexpr uint32_t kExiWrite = 1;

inline constexpr uint32_t interruptBit(uint32_t n) { return 0x80000000u >> n; }
inline uint32_t channelRecord(uint32_t channel) { return kExiChannels + 64 * channel; }
inline uint32_t statusRegister(uint32_t channel) { return 0xCD006800 + 20 * channel; }
inline uint32_t controlRegister(uint32_t channel) { return statusRegister(channel) + 12; }
inline uint32_t dataRegister(uint32_t channel) { return statusRegister(channel) + 16; }

// status := (status & 0x07F5) | bit: clears one pending bit and keeps the
// enables.
inline void acknowledge(uint32_t channel, uint32_t pendingBit) {
  write32(statusRegister(channel), (read32(statusRegister(channel)) & 0x07F5) | pendingBit);
}

// Stores the transfer callback; a callback gets the transfer-complete
// interrupt, cleared and unmasked.
inline void armTransferCallback(GuestCpuContext& ctx, uint32_t channel, uint32_t callback, uint32_t returnAddress) {
  ExiChannel::transferCallback.set(channelRecord(channel), callback);
  if (callback == 0) return;
  acknowledge(channel, 0x0008);
  guestCall(ctx, unmaskInterrupts, returnAddress, interruptBit(10 + 3 * channel));
}

// Ends the running transfer: an immediate read copies the data register's
// bytes into the caller's buffer.
inline void completeTransfer(uint32_t channel) {
  const uint32_t record = channelRecord(channel);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & (ExiChannel::kDma | ExiChannel::kImmediate)) == 0) return;
  if ((state & ExiChannel::kImmediate) != 0) {
    const uint32_t length = ExiChannel::immediateReadLength.get(record);
    if (length > 0) {
      const uint32_t data = read32(dataRegister(channel));
      const uint32_t buffer = ExiChannel::immediateBuffer.get(record);
      for (uint32_t i = 0; i < length && i < 4; ++i) write8(buffer + i, uint8_t(data >> (24 - 8 * i)));
    }
  }
  ExiChannel::state.set(record, state & ~(ExiChannel::kDma | ExiChannel::kImmediate));
}

// The body of exiUnlock, with interrupts already disabled: 1 when the lock
// was held.
inline uint32_t releaseLock(GuestCpuContext& ctx, uint32_t channel, uint32_t returnAddress) {
  const uint32_t record = channelRecord(channel);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & ExiChannel::kLocked) == 0) return 0;
  ExiChannel::state.set(record, state & ~ExiChannel::kLocked);
  guestCall(ctx, updateExiInterruptMask, returnAddress, channel, record);
  const int32_t count = ExiChannel::waiterCount.get(record);
  if (count > 0) {
    const uint32_t callback = read32(record + ExiChannel::waiterCallback(0));
    ExiChannel::waiterCount.set(record, count - 1);
    for (int32_t i = 1; i < count; ++i) {
      write32(record + ExiChannel::waiterDevice(uint32_t(i - 1)), read32(record + ExiChannel::waiterDevice(uint32_t(i))));
      write32(record + ExiChannel::waiterCallback(uint32_t(i - 1)),
              read32(record + ExiChannel::waiterCallback(uint32_t(i))));
    }
    guestCall(ctx, callback, returnAddress + 0x30, channel, 0);
  }
  return 1;
}

}  // namespace exi
