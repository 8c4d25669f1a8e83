// Saving the settings image: a snapshot into the write copy and a chain of
// asynchronous NAND operations that all complete in settingsSaveStep.
#include "guest/system/settings/callees.h"
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

using C = SettingsControl;
constexpr uint32_t kSite = 0x800f7e4c;
constexpr uint8_t kPermissions = 0x3F;

uint32_t text(uint32_t slot, const char* value) {
  const uint32_t address = kSettingsTexts + 0x40 * slot;
  uint32_t i = 0;
  for (; value[i] != 0; ++i) write8(address + i, uint8_t(value[i]));
  write8(address + i, 0);
  return address;
}
uint32_t filePath() { return text(3, "/shared2/sys/SYSCONF"); }
uint32_t dirPath() { return text(4, "/shared2/sys"); }

void finish(GuestCpuContext& ctx) {
  const int32_t result = int32_t(read32(C::kSaveResult));
  if (result != 0) write8(kSettingsDirty, 1);
  const uint32_t callback = read32(C::kSaveCallback);
  if (callback != 0) {
    write32(C::kSaveCallback, 0);
    guestCall(ctx, callback, kSite, uint32_t(result));
    if (read32(C::kWaiters) != 0) guestCall(ctx, kWakeThreadQueue, kSite, C::kWaiters);
  }
  write8(kSettingsState, uint8_t(result));
}

void errorPath(GuestCpuContext& ctx) {
  write32(C::kSaveResult, 2);
  if (read8(C::kFileOpen) == 1) {
    write8(C::kSaveStep, 9);
    if (guestCall(ctx, kCloseNandFileAsync, kSite, C::kFile, kSettingsSaveStep, C::kBlock) == 0) return;
  }
  finish(ctx);
}

// Sets the step and starts an operation; a failed start takes the error path.
template <class... Args>
void start(GuestCpuContext& ctx, uint8_t step, uint32_t operation, Args... args) {
  write8(C::kSaveStep, step);
  if (guestCall(ctx, operation, kSite, args..., kSettingsSaveStep, C::kBlock) != 0) errorPath(ctx);
}

void recreate(GuestCpuContext& ctx) { start(ctx, 2, kDeleteNandFileAsync, filePath()); }
void createFile(GuestCpuContext& ctx) {
  start(ctx, 5, kCreateNandFileAsync, filePath(), uint32_t(kPermissions), 0u);
}
void openFile(GuestCpuContext& ctx) { start(ctx, 6, kOpenNandFileAsyncNoCheck, filePath(), C::kFile, 2u); }

}  // namespace

// wakeSettingsWaiters(result): wakes the threads waiting for a save.
HOST_CALLBACK(0x817F0314, wakeSettingsWaiters) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kWakeThreadQueue, kSite, C::kWaiters);
  frame.leave(ctx);
}

// settingsSaveStep(result, block): the completion of every save operation.
HOST_CALLBACK(0x817F0310, settingsSaveStep) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  switch (read8(C::kSaveStep)) {
    case 0:
      if (result == 0 && read8(C::kPathInfo) == 1) start(ctx, 1, kGetNandAttributesAsync, filePath(), C::kPathInfo);
      else recreate(ctx);
      break;
    case 1:
      if (result == 0 && read8(C::kPathInfo + 7) == kPermissions) openFile(ctx); else recreate(ctx);
      break;
    case 2: start(ctx, 3, kGetNandPathTypeAsync, dirPath(), C::kPathInfo); break;
    case 3:
      if (result == 0 && read8(C::kPathInfo) == 2) createFile(ctx);
      else start(ctx, 4, kCreateNandDirAsync, dirPath(), uint32_t(kPermissions), 0u);
      break;
    case 4: createFile(ctx); break;
    case 5: openFile(ctx); break;
    case 6:
      if (result != 0) {
        errorPath(ctx);
      } else {
        write8(C::kFileOpen, 1);
        start(ctx, 7, kWriteNandFileAsync, C::kFile, C::kWriteCopy, read32(C::kSaveSize));
      }
      break;
    case 7:
      if (uint32_t(result) != read32(C::kSaveSize)) {
        errorPath(ctx);
      } else {
        write8(C::kFileOpen, 0);
        start(ctx, 8, kCloseNandFileAsync, C::kFile);
      }
      break;
    case 8:
      if (result != 0) errorPath(ctx); else finish(ctx);
      break;
    case 9: finish(ctx); break;
    default: break;
  }
  frame.leave(ctx);
}

// saveSettings(callback): writes the image back when it changed; the
// callback gets 0 saved, 1 busy or 2 failed.
GUEST_FUNCTION(0x800f7e4c, saveSettings) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t callback = ctx.r[3];
  const uint32_t state = guestCall(ctx, kDisableInterrupts, kSite);
  const uint32_t current = read8(kSettingsState);
  if (current != 0) {
    if (callback != 0) guestCall(ctx, callback, kSite, current == 1 ? 1u : 2u);
    guestCall(ctx, kRestoreInterrupts, kSite, state);
    frame.leave(ctx);
    return;
  }
  write8(kSettingsState, 1);
  write32(C::kSaveCallback, callback != 0 ? callback : kWakeSettingsWaiters);
  write32(C::kSaveResult, 0);
  write8(C::kFileOpen, 0);
  write32(C::kSaveSize, kSettingsImageSize);
  if (read8(kSettingsDirty) == 0) {
    guestCall(ctx, kRestoreInterrupts, kSite, state);
    finish(ctx);
    frame.leave(ctx);
    return;
  }
  write8(kSettingsDirty, 0);
  for (uint32_t i = 0; i < kSettingsImageSize; i += 4) write32(C::kWriteCopy + i, read32(C::kImage + i));
  guestCall(ctx, kRestoreInterrupts, kSite, state);
  start(ctx, 0, kGetNandPathTypeAsync, filePath(), C::kPathInfo);
  frame.leave(ctx);
}
