// Device routines over the EXI driver for the console output and the
// identification of unknown devices: a command word followed by a value, a
// probe command with a 4-byte answer, and the identification that records a
// device that answers the probe.
//
// Once a device is selected every step runs whatever the results before it,
// so the device is always deselected and the channel always unlocked.
#include "guest/system/os/callees.h"
#include "guest/system/os/exi_registers.h"
#include "guest/system/os/kernel.h"

using namespace exi;

namespace {

// The driver's operations, called by address so that tests can stand in
// for single steps.
constexpr uint32_t kExiLock = 0x800d9420;
constexpr uint32_t kExiUnlock = 0x800d951c;
constexpr uint32_t kExiSelect = 0x800d8c8c;
constexpr uint32_t kExiDeselect = 0x800d8dbc;
constexpr uint32_t kExiImmediate = 0x800d8224;
constexpr uint32_t kExiSync = 0x800d863c;
constexpr uint32_t kExiAttach = 0x800d8abc;
constexpr uint32_t kExiDetach = 0x800d8bd4;
constexpr uint32_t kExiGetDeviceId = 0x800d961c;

constexpr uint32_t kProbeCommand = 0x20011300;
constexpr uint32_t kNoDevice = 0xFFFFFFFF;

// Identifiers of devices that need no probe.
constexpr uint32_t kKnownIds[] = {
    0x00000004, 0x00000008, 0x00000010, 0x00000020, 0x01010000, 0x01020000, 0x02020000,
    0x03010000, 0x04020100, 0x04020200, 0x04020300, 0x04040404, 0x04060000, 0x04120000,
    0x04130000, 0x04220000, 0x80000004, 0x80000008, 0x80000010, 0x80000020, 0xFFFFFFFF,
};

// The probe: the command 0x20011300 written, a 4-byte answer read into
// answer (left there whenever the read ran). A slot's device 0 is attached
// for the probe and detached again. True when every step succeeded and a
// device drove the bus.
bool probeDevice(GuestCpuContext& ctx, uint32_t channel, uint32_t device, uint32_t answer, uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const bool slot = channel != 2 && device == 0;
  if (slot && guestCall(ctx, kExiAttach, site, channel, 0) == 0) {
    frame.leave(ctx);
    return false;
  }
  bool failed = false;
  if (guestCall(ctx, kExiLock, site, channel, device, 0) == 0) {
    failed = true;
  } else {
    if (guestCall(ctx, kExiSelect, site, channel, device, 0) == 0) {
      failed = true;
    } else {
      const uint32_t command = frame.local(0);
      memWrite32(command, kProbeCommand);
      failed |= guestCall(ctx, kExiImmediate, site, channel, command, 4, kExiWrite, 0) == 0;
      failed |= guestCall(ctx, kExiSync, site, channel) == 0;
      failed |= guestCall(ctx, kExiImmediate, site, channel, answer, 4, kExiRead, 0) == 0;
      failed |= guestCall(ctx, kExiSync, site, channel) == 0;
      failed |= guestCall(ctx, kExiDeselect, site, channel) == 0;
    }
    guestCall(ctx, kExiUnlock, site, channel);
  }
  if (slot) guestCall(ctx, kExiDetach, site, channel);
  frame.leave(ctx);
  return !failed && read32(answer) != kNoDevice;
}

}  // namespace

// (channel, device, command, address of the value, size) -> 1/0: the
// command word, then the value of 1, 2 or 4 bytes sent least significant
// byte first, at clock code 4.
GUEST_FUNCTION(0x800d9cfc, exiWriteCommandValue) {
  const uint32_t channel = ctx.r[3];
  const uint32_t device = ctx.r[4];
  const uint32_t command = ctx.r[5];
  const uint32_t value = ctx.r[6];
  const int32_t size = int32_t(ctx.r[7]);
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t commandBuffer = frame.local(0);
  const uint32_t valueBuffer = frame.local(4);
  memWrite32(commandBuffer, command);
  // The value's bytes in reverse memory order, from the most significant
  // byte of the word on.
  uint32_t bytes = 0;
  if (size == 1)
    bytes = uint32_t(read8(value)) << 24;
  else if (size == 2)
    bytes = uint32_t(read8(value + 1)) << 24 | uint32_t(read8(value)) << 16;
  else
    bytes = uint32_t(read8(value + 3)) << 24 | uint32_t(read8(value + 2)) << 16 | uint32_t(read8(value + 1)) << 8 |
            read8(value);
  memWrite32(valueBuffer, bytes);
  uint32_t result = 0;
  if (guestCall(ctx, kExiLock, 0x800d9cfc, channel, device, 0) != 0) {
    if (guestCall(ctx, kExiSelect, 0x800d9cfc, channel, device, 4) == 0) {
      guestCall(ctx, kExiUnlock, 0x800d9cfc, channel);
    } else {
      bool failed = false;
      failed |= guestCall(ctx, kExiImmediate, 0x800d9cfc, channel, commandBuffer, 4, kExiWrite, 0) == 0;
      failed |= guestCall(ctx, kExiSync, 0x800d9cfc, channel) == 0;
      failed |= guestCall(ctx, kExiImmediate, 0x800d9cfc, channel, valueBuffer, 4, kExiWrite, 0) == 0;
      failed |= guestCall(ctx, kExiSync, 0x800d9cfc, channel) == 0;
      failed |= guestCall(ctx, kExiDeselect, 0x800d9cfc, channel) == 0;
      failed |= guestCall(ctx, kExiUnlock, 0x800d9cfc, channel) == 0;
      result = failed ? 0 : 1;
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel, device): a device whose identifier is none of the known ones
// and that answers the probe is recorded in the found-device record.
GUEST_FUNCTION(0x800d9b40, exiIdentifyDevice) {
  const uint32_t channel = ctx.r[3];
  const uint32_t device = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t identifier = frame.local(0);
  if (guestCall(ctx, kExiGetDeviceId, 0x800d9b40, channel, device, identifier) != 0) {
    const uint32_t id = memRead32(identifier);
    bool known = false;
    for (const uint32_t k : kKnownIds) known |= id == k;
    if (!known && probeDevice(ctx, channel, device, identifier, 0x800d9b40)) {
      memWrite32(kExiFoundDevice + 0, channel);
      memWrite32(kExiFoundDevice + 4, device);
      memWrite32(kExiFoundDevice + 8, kConsoleOutputMarker);
      memWrite32(kExiFoundDevice + 12, kConsoleOutputMarker);
    }
  }
  frame.leave(ctx);
}
