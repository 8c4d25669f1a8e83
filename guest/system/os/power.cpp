// The two ways the program hands the console back (to the system menu, or
// to the state manager for a shutdown or reset), the reset code of the boot,
// the refused reset, and the system-call vector.
//
// Neither way returns to its caller: when the system menu cannot be
// launched, the state manager is asked to end the program, which it does at
// once.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kBootParameters = 0x803C2F60;  // non-zero: a reset code was stored
constexpr uint32_t kStoredResetCode = 0x803C2F64;
constexpr uint32_t kResetRegister = 0xCC003024;
constexpr uint32_t kSystemCallVector = 0x80000C00;
constexpr uint32_t kSystemCallHandlerCode = 0x800f3aa8;
constexpr uint32_t kSystemCallHandlerBytes = 28;
constexpr uint32_t kSystemCallFlushBytes = 256;
constexpr uint32_t kResetSourceName = 0x8034D098;  // the executable's texts
constexpr uint32_t kResetRefusedFormat = 0x8034D0D4;

constexpr uint32_t kStateRecordBytes = 32;
constexpr uint32_t kSettingShutdownMode = 9;
constexpr uint32_t kDiscServiceReady = 2;

constexpr uint32_t kEventSystemMenu = 5;
constexpr uint32_t kEventShutdown = 2;

constexpr uint32_t kSprHid0 = 1008;

constexpr uint32_t kReadControlWord = 0x800f387c;
constexpr uint32_t kClearControlWord = 0x800f3998;
constexpr uint32_t kRunShutdownSequence = 0x800f2c58;
constexpr uint32_t kReturnToSystemMenu = 0x800ef348;

// Reads the state record, notes how the disc service and the program end,
// and writes it back. record is 32 bytes, word a 4-byte local.
void recordHowTheProgramEnds(GuestCpuContext& ctx, uint32_t record, uint32_t word, uint8_t ending, uint32_t site) {
  guestCall(ctx, kReadStateRecord, site, record, kStateRecordBytes);
  const uint32_t discState = guestCall(ctx, kGetDiscServiceState, site + 8);
  uint8_t discByte = 3;
  if (discState == kDiscServiceReady) {
    discByte = 2;
    if (memRead8(record + 6) == 1) {
      memWrite32(word, 0);
      const uint32_t read = guestCall(ctx, kReadControlWord, site + 16, word);
      discByte = read != 0 && memRead32(word) != 0 ? 2 : 1;
    }
  }
  memWrite8(record + 6, discByte);
  memWrite8(record + 5, ending);
  guestCall(ctx, kClearControlWord, site + 24);
  guestCall(ctx, kWriteStateRecord, site + 32, record, kStateRecordBytes);
}

// Stops the settings store's writes, the state-manager event and the disc
// service before the program ends.
void quiesceServices(GuestCpuContext& ctx, uint32_t site) {
  guestCall(ctx, kFlushSettings, site);
  guestCall(ctx, kReleaseStmEventHook, site + 4);
  guestCall(ctx, kStopDiscService, site + 8);
}

}  // namespace

// Power path A: by the setting, the system menu (event 5) or a shutdown
// (event 2). Does not return.
GUEST_FUNCTION(0x800f2de8, shutdownSystem) {
  GuestFrame frame = GuestFrame::enter(ctx, 48);
  const uint32_t record = frame.local(0);
  const uint32_t word = frame.local(32);
  const uint32_t flag = frame.local(36);
  memWrite16(flag, 0);
  guestCall(ctx, kInitSettings, 0x800f2e04);
  while (guestCall(ctx, kPollSettingsLoad, 0x800f2e0c) == 1) pollPoint(ctx, 0x800f2e08);
  guestCall(ctx, kGetSettingItem, 0x800f2e24, flag, 2, kSettingShutdownMode);
  quiesceServices(ctx, 0x800f2e2c);
  const bool toMenu = memRead8(flag) == 1;
  recordHowTheProgramEnds(ctx, record, word, toMenu ? 5 : 1, 0x800f2e40);
  guestCall(ctx, disableScheduler, 0x800f2eb0);
  if (toMenu) {
    guestCall(ctx, kRunShutdownSequence, 0x800f2eb8, kEventSystemMenu);
    guestCall(ctx, enableScheduler, 0x800f2ebc);
    guestCall(ctx, kReturnToSystemMenu, 0x800f2ec0);
    // The launch failed, and the machine is already shut down: end the
    // program through the state manager rather than returning into it.
    guestCall(ctx, disableScheduler, 0x800f2ec4);
  } else {
    guestCall(ctx, kRunShutdownSequence, 0x800f2ed8, kEventShutdown);
  }
  guestCall(ctx, kSendStmRequest2003, 0x800f2ee0);
  frame.leave(ctx);
}

// Power path B: the system menu, else a reset. Does not return.
GUEST_FUNCTION(0x800f2efc, shutdownToSystemMenu) {
  GuestFrame frame = GuestFrame::enter(ctx, 40);
  const uint32_t record = frame.local(0);
  const uint32_t word = frame.local(32);
  quiesceServices(ctx, 0x800f2f18);
  recordHowTheProgramEnds(ctx, record, word, 3, 0x800f2f24);
  guestCall(ctx, disableScheduler, 0x800f2f8c);
  guestCall(ctx, kRunShutdownSequence, 0x800f2f94, kEventSystemMenu);
  guestCall(ctx, enableScheduler, 0x800f2f98);
  guestCall(ctx, kReturnToSystemMenu, 0x800f2f9c);
  guestCall(ctx, disableScheduler, 0x800f2fa0);
  guestCall(ctx, kSetEncoderRegister1To3, 0x800f2fa4);
  guestCall(ctx, kSendStmRequest2001, 0x800f2fa8);
  frame.leave(ctx);
}

// () -> the reset code: the one the boot stored, marked by bit 31, or the
// hardware's.
GUEST_FUNCTION(0x800f2fd0, getResetCode) {
  if (read32(kBootParameters) != 0)
    ctx.r[3] = read32(kStoredResetCode) | 0x80000000;
  else
    ctx.r[3] = read32(kResetRegister) >> 3;
}

// (three words, ignored): resets are not supported here. Does not return.
GUEST_FUNCTION(0x800f3000, requestReset) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kOsPanic, 0x800f3018, kResetSourceName, 1020, kResetRefusedFormat);
  frame.leave(ctx);
}

// The system-call exception's handler, copied to its vector: pulses bit
// 0x00000008 of HID0 and returns from the exception.
GUEST_FUNCTION(0x800f3aa8, systemCallHandler) {
  const uint32_t hid0 = readSpr(ctx, kSprHid0);
  writeSpr(ctx, kSprHid0, hid0 | 0x00000008);
  writeSpr(ctx, kSprHid0, hid0);
  emulateRfi(ctx);
}

// Copies the system-call handler to its vector.
GUEST_FUNCTION(0x800f3ac8, installSystemCallHandler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kMemCopy, 0x800f3ae8, kSystemCallVector, kSystemCallHandlerCode, kSystemCallHandlerBytes);
  guestCall(ctx, kFlushDataCacheRangeNoSync, 0x800f3af4, kSystemCallVector, kSystemCallFlushBytes);
  guestCall(ctx, kInvalidateInstructionCacheRange, 0x800f3b00, kSystemCallVector, kSystemCallFlushBytes);
  frame.leave(ctx);
}
// A second entry just before it runs the same installation.
GUEST_ALIAS(0x800f3ac4, installSystemCallHandler);
