// The state-manager client: the pending event hook and its two one-shot
// event callbacks, reset and shutdown, the video record and the mode word.
#include "guest/system/ipc/callees.h"
#include "guest/system/ipc/ipc_records.h"
#include "runtime/guest.h"

namespace {

// Globals of the executable's small data and static buffers.
constexpr uint32_t kInitialised = 0x8045634C;
constexpr uint32_t kVideoBusy = 0x8045635C;
constexpr uint32_t kHookInput = 0x803CFA80;
constexpr uint32_t kHookOutput = 0x803CFAA0;
constexpr uint32_t kImmediateInput = 0x803CFAC0;
constexpr uint32_t kImmediateOutput = 0x803CFAE0;
constexpr uint32_t kVideoInput = 0x803CFB00;
constexpr uint32_t kVideoOutput = 0x803CFB20;
// Globals whose place is not known, and this client's own texts.
constexpr uint32_t kImmediateFd = kHostDataArea + 0x4300;
constexpr uint32_t kHookFd = kHostDataArea + 0x4304;
constexpr uint32_t kHookRegistered = kHostDataArea + 0x4308;
constexpr uint32_t kEvent20000Callback = kHostDataArea + 0x430C;
constexpr uint32_t kEvent800Callback = kHostDataArea + 0x4310;
constexpr uint32_t kTexts = kHostDataArea + 0x4320;  // paths, file name, message

constexpr uint32_t kIpcOpenAddress = 0x800e4628;
constexpr uint32_t kIpcIoctlAsyncAddress = 0x800e4e88;
constexpr uint32_t kIosIoctlAddress = 0x800e4fc0;
constexpr uint32_t kInterruptCause = 0xCC003000;
constexpr uint32_t kStmSite = 0x800f5ac8;

uint32_t disable(GuestCpuContext& ctx) { return guestCall(ctx, kDisableInterrupts, kStmSite); }
void restore(GuestCpuContext& ctx, uint32_t state) { guestCall(ctx, kRestoreInterrupts, kStmSite, state); }

// Writes a text of this client into its text area and returns its address.
uint32_t text(uint32_t slot, const char* value) {
  const uint32_t address = kTexts + 0x40 * slot;
  uint32_t i = 0;
  for (; value[i] != 0; ++i) write8(address + i, uint8_t(value[i]));
  write8(address + i, 0);
  return address;
}

// With interrupts disabled.
void registerHook(GuestCpuContext& ctx) {
  const int32_t result = int32_t(guestCall(ctx, kIpcIoctlAsyncAddress, kStmSite, read32(kHookFd), 0x1000u, kHookInput, 32u,
                                           kHookOutput, 32u, kStmEventHookDone, 0u));
  write32(kHookRegistered, result == 0 ? 1 : 0);
}

[[noreturn]] void panic(GuestCpuContext& ctx, uint32_t line) {
  guestCall(ctx, kOsPanic, kStmSite, text(2, "stm_client"), line, text(3, "state manager not initialised\n"));
  fatalError("OSPanic returned");
}

uint32_t setCallback(GuestCpuContext& ctx, uint32_t slot, uint32_t callback) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t state = disable(ctx);
  const uint32_t previous = read32(slot);
  write32(slot, callback);
  if (read32(kHookRegistered) == 0) registerHook(ctx);
  restore(ctx, state);
  frame.leave(ctx);
  return previous;
}

// Takes the callback of a slot, puts the default back and calls it.
void fireCallback(GuestCpuContext& ctx, uint32_t slot, uint32_t defaultCallback) {
  const uint32_t state = disable(ctx);
  const uint32_t callback = read32(slot);
  write32(slot, defaultCallback);
  if (callback != 0) guestCall(ctx, callback, kStmEventHookDone);
  restore(ctx, state);
}

[[noreturn]] void requestHalt(GuestCpuContext& ctx, uint32_t number, uint32_t line, bool clearInput) {
  write16(0xCC002002, 0);
  if (read32(kInitialised) == 0) panic(ctx, line);
  if (clearInput) write32(kImmediateInput, 0);
  guestCall(ctx, kIosIoctlAddress, kStmSite, read32(kImmediateFd), number, kImmediateInput, 32u, kImmediateOutput, 32u);
  guestCall(ctx, kDisableInterrupts, kStmSite);
  guestCall(ctx, kInvalidateInstructionCache, kStmSite);
  for (;;) pollPoint(ctx, kStmSite);
}

}  // namespace

// The empty default event callbacks.
HOST_CALLBACK(0x817F000C, stmDefaultEvent20000) { static_cast<void>(ctx); }
HOST_CALLBACK(0x817F0010, stmDefaultEvent800) { static_cast<void>(ctx); }

// stmSetEvent20000Callback(callback) -> the previous callback (the reset event).
GUEST_FUNCTION(0x800f5950, stmSetEvent20000Callback) { ctx.r[3] = setCallback(ctx, kEvent20000Callback, ctx.r[3]); }

// stmSetEvent800Callback(callback) -> the previous callback (the power event).
GUEST_FUNCTION(0x800f5a0c, stmSetEvent800Callback) { ctx.r[3] = setCallback(ctx, kEvent800Callback, ctx.r[3]); }

// stmInit() -> 1 when ready, 0 when a device could not be opened.
GUEST_FUNCTION(0x800f5ac8, stmInit) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  write32(kEvent20000Callback, kStmDefaultEvent20000);
  write32(kEvent800Callback, kStmDefaultEvent800);
  uint32_t result = 1;
  if (read32(kInitialised) == 0) {
    write32(kVideoBusy, 0);
    const int32_t immediate = int32_t(guestCall(ctx, kIpcOpenAddress, kStmSite, text(0, "/dev/stm/immediate"), 0u));
    write32(kImmediateFd, uint32_t(immediate));
    int32_t hook = -1;
    if (immediate >= 0) {
      hook = int32_t(guestCall(ctx, kIpcOpenAddress, kStmSite, text(1, "/dev/stm/eventhook"), 0u));
      write32(kHookFd, uint32_t(hook));
    }
    if (immediate < 0 || hook < 0) {
      write32(kInitialised, 0);
      result = 0;
    } else {
      const uint32_t state = disable(ctx);
      registerHook(ctx);
      restore(ctx, state);
      write32(kInitialised, 1);
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// stmRequestShutdown(): never returns.
GUEST_FUNCTION(0x800f5be0, stmRequestShutdown) {
  GuestFrame::enter(ctx, 0);
  requestHalt(ctx, 0x2003, 276, true);
}

// stmRequestReset(): never returns.
GUEST_FUNCTION(0x800f5c58, stmRequestReset) {
  GuestFrame::enter(ctx, 0);
  requestHalt(ctx, 0x2001, 340, false);
}

// stmSendVideoRecord(a, b, c) -> 1 sent, 0 busy, -10 not initialised, or
// the send's error.
GUEST_FUNCTION(0x800f5cc8, stmSendVideoRecord) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t a = ctx.r[3], b = ctx.r[4], c = ctx.r[5];
  int32_t result = -10;
  if (read32(kInitialised) != 0) {
    const uint32_t state = disable(ctx);
    if (read32(kVideoBusy) != 0) {
      restore(ctx, state);
      result = 0;
    } else {
      write32(kVideoBusy, 1);
      restore(ctx, state);
      write32(kVideoInput + 0, a << 7 | b << 3 | c);
      for (uint32_t i = 1; i <= 4; ++i) write32(kVideoInput + 4 * i, 0);
      write32(kVideoInput + 20, 0xFFFFFFFF);
      write32(kVideoInput + 24, 0xFFFF0000);
      write32(kVideoInput + 28, 0);
      const int32_t r = int32_t(guestCall(ctx, kIpcIoctlAsyncAddress, kStmSite, read32(kImmediateFd), 0x5001u, kVideoInput,
                                          32u, kVideoOutput, 32u, kStmVideoRecordDone, 0u));
      result = r == 0 ? 1 : r;
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// stmSendModeWord(mode) -> the state manager's result, or -6.
GUEST_FUNCTION(0x800f5dc0, stmSendModeWord) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t mode = ctx.r[3];
  int32_t result = -6;
  if (read32(kInitialised) != 0) {
    write32(kImmediateInput, mode);
    result = int32_t(guestCall(ctx, kIosIoctlAddress, kStmSite, read32(kImmediateFd), 0x6002u, kImmediateInput, 32u,
                               kImmediateOutput, 32u));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// stmReleaseEventHook() -> 0 when no hook is pending, -6, or the result.
GUEST_FUNCTION(0x800f5e00, stmReleaseEventHook) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  int32_t result = 0;
  if (read32(kHookRegistered) != 0) {
    result = -6;
    if (read32(kInitialised) != 0) {
      result = int32_t(guestCall(ctx, kIosIoctlAddress, kStmSite, read32(kImmediateFd), 0x3002u, kImmediateInput, 32u,
                                 kImmediateOutput, 32u));
      if (result == 0) write32(kHookRegistered, 0);
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// stmVideoRecordDone(result, arg): the video record may be sent again.
HOST_CALLBACK(0x817F0008, stmVideoRecordDone) {
  write32(kVideoBusy, 0);
  ctx.r[3] = 0;
}

// stmEventHookDone(result, arg): dispatches the reported event.
HOST_CALLBACK(0x817F0004, stmEventHookDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (ctx.r[3] != 0) panic(ctx, 748);
  const uint32_t event = read32(kHookOutput);
  write32(kHookRegistered, 0);
  if (event == 0x20000) {
    if ((read32(kInterruptCause) & 0x10000) == 0) fireCallback(ctx, kEvent20000Callback, kStmDefaultEvent20000);
    const uint32_t state = disable(ctx);
    registerHook(ctx);
    restore(ctx, state);
  } else if (event == 0x800) {
    fireCallback(ctx, kEvent800Callback, kStmDefaultEvent800);
  }
  ctx.r[3] = 0;
  frame.leave(ctx);
}
