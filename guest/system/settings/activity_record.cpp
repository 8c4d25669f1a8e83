// The activity record: a 128-byte NAND file kept open and stamped with the
// time base every minute, reopened once five minutes have passed since the
// stamp it carried at the last (re)open, and written a last time on reset.
// An asynchronous state machine run by the NAND completions and an alarm.
#include "guest/system/settings/callees.h"
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

using A = ActivityBlock;

constexpr uint32_t kStepSite = 0x800f5fec;
constexpr uint32_t kActivityRecordStep = 0x800f5fec;  // the NAND callback of every operation
constexpr uint32_t kStartSite = 0x800f649c;
constexpr uint32_t kStopSite = 0x800f64f0;
constexpr uint32_t kBusClock = 0x800000F8;

constexpr int32_t kBusy = -3;
constexpr int32_t kRecordSize = 128;

enum State : uint32_t {
  kNotStarted = 0,
  kOpening = 1,
  kReading = 2,
  kSeeking = 3,
  kIdle = 4,
  kWriting = 5,
  kClosing = 6,
  kFailed = 7,
  kStopTimedOut = 8,
  kStopped = 9,
};

uint32_t recordPath() {
  const char path[] = "/title/00000001/00000002/data/activity.dat";
  const uint32_t address = kSettingsTexts + 0x280;
  for (uint32_t i = 0; i < sizeof path; ++i) write8(address + i, uint8_t(path[i]));
  return address;
}

uint64_t ticksPerSecond() { return memRead32(kBusClock) / 4; }
uint32_t state() { return read32(kActivityState); }
void setState(uint32_t s) { write32(kActivityState, s); }
void setError() { write32(kActivityError, 1); }
uint64_t recordStamp() { return read64(A::kRecord + A::kStamp); }

void armAlarm(GuestCpuContext& ctx, uint64_t delay, uint32_t site) {
  guestCall(ctx, kClearAlarm, site, A::kAlarm);
  guestCall(ctx, kSetAlarm, site, A::kAlarm, delay, kActivityRecordAlarm);
}

// A fresh stamp and the checksum of words 1 to 31.
void stampRecord(GuestCpuContext& ctx, uint32_t site) {
  write64(A::kRecord + A::kStamp, guestCall64(ctx, kReadTimeBase64, site));
  uint32_t sum = 0;
  for (uint32_t i = 1; i < 32; ++i) sum += read32(A::kRecord + 4 * i);
  write32(A::kRecord, sum);
}

int32_t startClose(GuestCpuContext& ctx) {
  return int32_t(guestCall(ctx, kCloseNandFileAsync, kStepSite, A::kFile, kActivityRecordStep, A::kBlock));
}

// Starts the operation of the current state and handles its start result.
void issue(GuestCpuContext& ctx) {
  const uint32_t s = state();
  const uint32_t step = kActivityRecordStep;
  int32_t started = 0;
  switch (s) {
    case kOpening:
      started = int32_t(guestCall(ctx, kOpenNandFileAsync, kStepSite, recordPath(), A::kFile, 3u, step, A::kBlock));
      break;
    case kReading:
      started = int32_t(guestCall(ctx, kReadNandFileAsync, kStepSite, A::kFile, A::kRecord, uint32_t(kRecordSize),
                                  step, A::kBlock));
      break;
    case kSeeking:
      started = int32_t(guestCall(ctx, kSeekNandFileAsync, kStepSite, A::kFile, 0u, 0u, step, A::kBlock));
      break;
    case kIdle:
      armAlarm(ctx, 60 * ticksPerSecond(), kStepSite);
      break;
    case kWriting:
      stampRecord(ctx, kStepSite);
      started = int32_t(guestCall(ctx, kWriteNandFileAsync, kStepSite, A::kFile, A::kRecord, uint32_t(kRecordSize),
                                  step, A::kBlock));
      break;
    case kClosing:
      started = startClose(ctx);
      break;
    default:
      return;
  }
  if (started == 0) {
    write32(kActivityLastResult, 0);
    return;
  }
  if (started == kBusy) {
    armAlarm(ctx, ticksPerSecond(), kStepSite);
    write32(kActivityRetryPending, 1);
    return;
  }
  setError();
  write32(kActivityLastResult, uint32_t(started));
  if (s != kReading && s != kSeeking && s != kWriting) {
    setState(kFailed);
    return;
  }
  // The file is open: close it. A busy close is retried by the alarm; any
  // other failure leaves the machine closing with nothing pending.
  setState(kClosing);
  const int32_t closed = startClose(ctx);
  if (closed == 0) {
    write32(kActivityLastResult, 0);
  } else if (closed == kBusy) {
    armAlarm(ctx, ticksPerSecond(), kStepSite);
    write32(kActivityRetryPending, 1);
  } else {
    write32(kActivityLastResult, uint32_t(closed));
  }
}

}  // namespace

// activityRecordStep(result): the completion of every operation of the
// machine and the continuation of its alarm.
GUEST_FUNCTION(0x800f5fec, activityRecordStep) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  write32(kActivityLastResult, uint32_t(result));
  if (read32(kActivityStopRequested) != 0) {
    write32(kActivityStopAcknowledged, 1);
    frame.leave(ctx);
    return;
  }
  if (read32(kActivityRetryPending) != 0) {
    write32(kActivityRetryPending, 0);
    issue(ctx);
    frame.leave(ctx);
    return;
  }
  const uint32_t s = state();
  if (s > kClosing) {
    setState(kFailed);
    setError();
    frame.leave(ctx);
    return;
  }
  switch (s) {
    case kNotStarted:
      setState(kOpening);
      issue(ctx);
      break;
    case kOpening:
      if (result == -10) {
        armAlarm(ctx, ticksPerSecond(), kStepSite);
        write32(kActivityRetryPending, 1);
      } else if (result != 0) {
        setError();
        setState(kFailed);
      } else {
        setState(read32(kActivityLoaded) != 0 ? kIdle : kReading);
        issue(ctx);
      }
      break;
    case kReading:
      if (result == kRecordSize) {
        write32(kActivityLoaded, 1);
        write64(kActivitySavedTime, recordStamp());
        setState(kSeeking);
      } else {
        setError();
        setState(kClosing);
      }
      issue(ctx);
      break;
    case kSeeking:
      if (result != 0) setError();
      setState(result == 0 ? kIdle : kClosing);
      issue(ctx);
      break;
    case kIdle:
      setState(kWriting);
      issue(ctx);
      break;
    case kWriting:
      if (result != kRecordSize) {
        setError();
        setState(kClosing);
      } else {
        const uint64_t now = guestCall64(ctx, kReadTimeBase64, kStepSite);
        const int64_t elapsed = int64_t(now - read64(kActivitySavedTime));
        setState(elapsed > int64_t(300 * ticksPerSecond()) ? kClosing : kSeeking);
      }
      issue(ctx);
      break;
    case kClosing:
      if (read32(kActivityError) != 0) {
        setState(kFailed);
      } else if (result != 0) {
        setError();
        setState(kFailed);
      } else {
        write64(kActivitySavedTime, recordStamp());
        setState(kOpening);
        issue(ctx);
      }
      break;
  }
  frame.leave(ctx);
}

// activityRecordAlarm(alarm, context): the minute, or the retry second, is up.
HOST_CALLBACK(0x817F0318, activityRecordAlarm) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, activityRecordStep, kStepSite, 0u);
  frame.leave(ctx);
}

// startActivityRecord(): starts the machine once the NAND library is ready.
GUEST_FUNCTION(0x800f649c, startActivityRecord) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (guestCall(ctx, kInitNandLibrary, kStartSite) == 0) {
    for (const uint32_t word : {kActivityStopRequested, kActivityLoaded, kActivityState, kActivityError,
                                kActivityRetryPending, kActivityStopAcknowledged, kActivityLastResult})
      write32(word, 0);
    guestCall(ctx, activityRecordStep, kStartSite, 0u);
  }
  frame.leave(ctx);
}

// stopActivityRecord(): for the reset paths. Takes the machine over: an idle
// file gets its last write at once; an operation in flight is waited for at
// most 500 ms.
GUEST_FUNCTION(0x800f64f0, stopActivityRecord) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, kDisableInterrupts, kStopSite);
  write32(kActivityStopRequested, 1);
  const uint32_t s = state();
  const auto close = [&] { guestCall(ctx, kCloseNandFile, kStopSite, A::kFile); };
  if (s == kNotStarted || s >= kFailed) {
    guestCall(ctx, kRestoreInterrupts, kStopSite, enabled);
    setState(kStopped);
    frame.leave(ctx);
    return;
  }
  if (s == kIdle) {
    guestCall(ctx, kCancelAlarm, kStopSite, A::kAlarm);
    guestCall(ctx, kRestoreInterrupts, kStopSite, enabled);
    stampRecord(ctx, kStopSite);
    guestCall(ctx, kWriteNandFile, kStopSite, A::kFile, A::kRecord, uint32_t(kRecordSize));
    close();
    setState(kStopped);
    frame.leave(ctx);
    return;
  }
  if (read32(kActivityRetryPending) != 0) {
    guestCall(ctx, kCancelAlarm, kStopSite, A::kAlarm);
    guestCall(ctx, kRestoreInterrupts, kStopSite, enabled);
  } else {
    guestCall(ctx, kRestoreInterrupts, kStopSite, enabled);
    const uint64_t start = guestCall64(ctx, kReadTimeBase64, kStopSite);
    const int64_t limit = int64_t(500 * (ticksPerSecond() / 1000));
    while (read32(kActivityStopAcknowledged) == 0) {
      const uint64_t now = guestCall64(ctx, kReadTimeBase64, kStopSite);
      if (int64_t(now - start) > limit) {
        setState(kStopTimedOut);
        frame.leave(ctx);
        return;
      }
      pollPoint(ctx, kStopSite);
    }
  }
  const bool retry = read32(kActivityRetryPending) != 0;
  switch (state()) {
    case kOpening:
      if (read32(kActivityLastResult) == 0 && !retry) close();
      break;
    case kReading:
    case kSeeking:
    case kWriting:
      close();
      break;
    case kClosing:
      if (retry) close();
      break;
    default:
      break;
  }
  setState(kStopped);
  frame.leave(ctx);
}
