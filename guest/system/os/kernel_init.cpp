// The kernel's start: boot time and parameters, processor registers, the
// debugger monitor's kind, the arenas, every kernel module, the banner, the
// cleared arenas, interrupts on, the inter-processor channel, the settings
// and the disc library.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

// Boot information and kernel words.
constexpr uint32_t kArenaLowOffered = 0x80000030;
constexpr uint32_t kBootLoaderBound = 0x80000034;
constexpr uint32_t kBootArgumentBlock = 0x800000F4;
constexpr uint32_t kDebuggerKindByte = 0x800030E8;
constexpr uint32_t kDebuggerOptionByte = 0x800030E9;
constexpr uint32_t kBootParameterPointer = 0x800030F0;
constexpr uint32_t kMem1ArenaLowOverride = 0x8000310C;
constexpr uint32_t kMem1ArenaHighBound = 0x80003110;
constexpr uint32_t kMem2ArenaLowBound = 0x80003124;
constexpr uint32_t kMem2ArenaHighBound = 0x80003128;
constexpr uint32_t kIosVersion = 0xC0003140;
constexpr uint32_t kIosBuildDate = 0xC0003144;
constexpr uint32_t kFirstBootCheck = 0x8000315C;   // byte
constexpr uint32_t kSecondBootCheck = 0x8000315D;  // byte
constexpr uint8_t kBootCheckStop = 0x81;

constexpr uint32_t kDebuggerOption = 0x80456150;
constexpr uint32_t kSettingsSkip = 0x80456294;
constexpr uint32_t kDeviceCodeOverride = 0x80456298;
constexpr uint32_t kSecondSettingsSkip = 0x804562F8;
constexpr uint32_t kKernelStarted = 0x8045629C;
constexpr uint32_t kDebuggerKindCopy = 0x804562C0;
constexpr uint32_t kDebuggerKindPointer = 0x804562C4;
constexpr uint32_t kBootInfoPointer = 0x804562C8;
constexpr uint32_t kBootTime = 0x804562D0;
constexpr uint32_t kLongNamesFlag = 0x804554A8;

// The kernel's data.
constexpr uint32_t kBootParameters = 0x803C2F60;   // 28 bytes
constexpr uint32_t kPreservedStart = 0x803C2F6C;
constexpr uint32_t kPreservedEnd = 0x803C2F70;
constexpr uint32_t kDriveInfo = 0x803C2F80;        // 32 bytes
constexpr uint32_t kDriveRequest = 0x803C2FA0;

// The executable's data: texts and formats.
constexpr uint32_t kTexts = 0x8034B990;
constexpr uint32_t kConsoleTypeTable = 0x8034BB80;  // 26 entries
constexpr uint32_t kOtherConsoleFormat = 0x804551FC;
constexpr uint32_t kVersionString = 0x804551F8;     // holds the string's address
constexpr uint32_t kVersionFormat = 0x80455204;
constexpr uint32_t kSourceName = 0x80455208;

constexpr uint32_t kMem1Class = 0x00000000;
constexpr uint32_t kMem2Class = 0x10000000;
constexpr uint32_t kMemoryClassBits = 0x30000000;
constexpr uint32_t kFlushWindow = 0x40000;

// Kernel routines started here.
constexpr uint32_t kSetMmcr0 = 0x8010a4a4;
constexpr uint32_t kSetMmcr1 = 0x8010a4ac;
constexpr uint32_t kSetPmc1 = 0x8010a4b4;
constexpr uint32_t kSetPmc2 = 0x8010a4bc;
constexpr uint32_t kSetPmc3 = 0x8010a4c4;
constexpr uint32_t kSetPmc4 = 0x8010a4cc;
constexpr uint32_t kSetHid4 = 0x8010a570;
constexpr uint32_t kSetHid0Bit0200 = 0x8010a540;
constexpr uint32_t kSetFpscrNonIeee = 0x8010a568;
constexpr uint32_t kGetHid2 = 0x8010a51c;
constexpr uint32_t kSetHid2 = 0x8010a524;
constexpr uint32_t kGetMem1ArenaLow = 0x800ed898;
constexpr uint32_t kGetMem1ArenaHigh = 0x800ed880;
constexpr uint32_t kGetMem2ArenaLow = 0x800ed8a0;
constexpr uint32_t kGetMem2ArenaHigh = 0x800ed888;
constexpr uint32_t kSetMem1ArenaLow = 0x800ed8c8;
constexpr uint32_t kSetMem1ArenaHigh = 0x800ed8b0;
constexpr uint32_t kSetMem2ArenaLow = 0x800ed8d0;
constexpr uint32_t kSetMem2ArenaHigh = 0x800ed8b8;
constexpr uint32_t kInstallExceptionVectors = 0x800ec8f4;
constexpr uint32_t kInstallSystemCallHandler = 0x800f3ac8;
constexpr uint32_t kInitAlarms = 0x800ecd94;
constexpr uint32_t kClearReservedLowWords = 0x800f1d1c;
constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kInitFpuSwitching = 0x800eec38;
constexpr uint32_t kInitCaches = 0x800ee2c0;
constexpr uint32_t kInitExi = 0x800d925c;
constexpr uint32_t kInitSi = 0x801408a8;
constexpr uint32_t kInitSram = 0x800f3154;
constexpr uint32_t kInitThreadSystem = 0x800f3b9c;
constexpr uint32_t kInitDsp = 0x800edb34;
constexpr uint32_t kInitMemoryProtection = 0x800f276c;
constexpr uint32_t kGetMainMemorySize = 0x800f2020;
constexpr uint32_t kGetSecondMemorySize = 0x800f202c;
constexpr uint32_t kZeroDataCacheRange = 0x800edec0;
constexpr uint32_t kFlushDataCacheRange = 0x800ede08;
constexpr uint32_t kGetResetCode = 0x800f2fd0;

constexpr uint32_t kHid4Value = 0x83900000;
constexpr uint32_t kHid2Bit40000000 = 0x40000000;

// A report line: the format, then its integer arguments (none in
// floating-point registers).
template <class... Args>
void report(GuestCpuContext& ctx, uint32_t site, uint32_t format, Args... args) {
  ctx.cr[4 * 1 + 2] = 0;
  guestCall(ctx, kReportMessage, site, format, args...);
}

uint32_t fromBcd(uint32_t byte) { return (byte >> 4 & 0xF) * 10 + (byte & 0xF); }

// Zeroes [low, high) and flushes the last window of it.
void clearRange(GuestCpuContext& ctx, uint32_t low, uint32_t high, uint32_t site) {
  const uint32_t length = high - low;
  guestCall(ctx, kZeroDataCacheRange, site, low, length);
  const uint32_t start = length > kFlushWindow ? low + length - kFlushWindow : low;
  guestCall(ctx, kFlushDataCacheRange, site + 8, start, kFlushWindow);
}

// Clears an arena at boot, keeping the range a hot reset asked to preserve
// when it lies in this arena's memory.
void clearArenaAtBoot(GuestCpuContext& ctx, uint32_t memoryClass, uint32_t getLow, uint32_t getHigh, uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t low = guestCall(ctx, getLow, site);
  const uint32_t high = guestCall(ctx, getHigh, site + 4);
  const uint32_t resetCode = guestCall(ctx, kGetResetCode, site + 8);
  const uint32_t start = read32(kPreservedStart);
  if ((resetCode & 0x80000000) == 0 || start == 0 || (start & kMemoryClassBits) != memoryClass) {
    clearRange(ctx, low, high, site + 12);
  } else if (low < start) {
    if (start >= high) {
      clearRange(ctx, low, high, site + 12);
    } else {
      clearRange(ctx, low, start, site + 24);
      const uint32_t end = read32(kPreservedEnd);
      if (end < high) clearRange(ctx, end, high, site + 36);
    }
  }
  frame.leave(ctx);
}

}  // namespace

// (record address): a copy of the boot-parameter record when the boot left
// one, else a first word of 0.
GUEST_FUNCTION(0x800ef324, readBootParameters) {
  const uint32_t record = ctx.r[3];
  const uint32_t source = memRead32(kBootParameterPointer);
  if ((source & 0x80000000) == 0) {
    write32(record, 0);
    return;
  }
  for (uint32_t i = 0; i < 28; i += 4) write32(record + i, read32(source + i));
}

GUEST_FUNCTION(0x800ebe64, clearMem1ArenaAtBoot) {
  clearArenaAtBoot(ctx, kMem1Class, kGetMem1ArenaLow, kGetMem1ArenaHigh, 0x800ebe7c);
}

GUEST_FUNCTION(0x800ec040, clearMem2ArenaAtBoot) {
  clearArenaAtBoot(ctx, kMem2Class, kGetMem2ArenaLow, kGetMem2ArenaHigh, 0x800ec058);
}

// (ignored, request block): records the drive's device code, or 0x0001 when
// the request failed.
GUEST_FUNCTION(0x800ec224, onDriveInfoRead) {
  const uint32_t request = ctx.r[4];
  if (read32(request + 12) != 0)
    memWrite16(kDeviceCode, 0x0001);
  else
    memWrite16(kDeviceCode, read16(kDriveInfo + 2) | 0x8000);
}

GUEST_FUNCTION(0x800ec260, printKernelBanner) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  report(ctx, 0x800ec27c, kTexts + 72);
  report(ctx, 0x800ec294, kTexts + 88, kTexts + 112, kTexts + 124);
  report(ctx, 0x800ec2a4, kTexts + 136);

  const uint32_t type = guestCall(ctx, kGetConsoleType, 0x800ec2ac);
  if ((type & 0xF0000000) == 0x10000000) {
    // The table names one of the fixed texts per type; anything else it
    // holds gets the general line.
    uint32_t text = kTexts + 328;
    if (type - 0x10000008 < 26) {
      const uint32_t chosen = read32(kConsoleTypeTable + 4 * (type - 0x10000008));
      for (uint32_t offset : {244u, 256u, 268u, 280u, 292u, 304u})
        if (chosen == kTexts + offset) text = chosen;
    }
    report(ctx, 0x800ec3a0, text, type);
  } else if ((type & 0xF0000000) == 0x20000000) {
    report(ctx, 0x800ec3c0, kTexts + 356, (type & 0x0FFFFFFF) - 3);
  } else if (type >= 0x30000000) {
    report(ctx, 0x800ec3d4, kOtherConsoleFormat, type);
  } else if (type == 17) {
    report(ctx, 0x800ec2e4, kTexts + 152);
  } else if (type == 18) {
    report(ctx, 0x800ec2f4, kTexts + 176);
  } else if (type == 32) {
    report(ctx, 0x800ec304, kTexts + 204);
  } else {
    report(ctx, 0x800ec318, kTexts + 232, type);
  }

  const uint32_t version = read32(kIosVersion);
  report(ctx, 0x800ec400, kTexts + 384, version >> 16 & 0xFF, version >> 8 & 0xFF, version & 0xFF);
  const uint32_t date = read32(kIosBuildDate);
  report(ctx, 0x800ec448, kTexts + 412, fromBcd(date >> 16 & 0xFF), fromBcd(date >> 8 & 0xFF),
         fromBcd(date & 0xFF) + 2000);
  const uint32_t mainSize = guestCall(ctx, kGetMainMemorySize, 0x800ec450);
  const uint32_t secondSize = guestCall(ctx, kGetSecondMemorySize, 0x800ec458);
  report(ctx, 0x800ec46c, kTexts + 424, (mainSize + secondSize) >> 20);
  const uint32_t mem1Low = guestCall(ctx, kGetMem1ArenaLow, 0x800ec474);
  const uint32_t mem1High = guestCall(ctx, kGetMem1ArenaHigh, 0x800ec47c);
  report(ctx, 0x800ec494, kTexts + 440, mem1Low, mem1High);
  const uint32_t mem2Low = guestCall(ctx, kGetMem2ArenaLow, 0x800ec49c);
  const uint32_t mem2High = guestCall(ctx, kGetMem2ArenaHigh, 0x800ec4a4);
  report(ctx, 0x800ec4bc, kTexts + 468, mem2Low, mem2High);
  frame.leave(ctx);
}

// Once: everything the kernel needs before the game's constructors run.
// Returns with interrupts enabled.
GUEST_FUNCTION(0x800ec4f0, initKernel) {
  if (memRead32(kKernelStarted) != 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  memWrite32(kKernelStarted, 1);
  memWrite64(kBootTime, guestCall64(ctx, readSystemTime, 0x800ec51c));
  guestCall(ctx, disableInterrupts, 0x800ec528);

  guestCall(ctx, readBootParameters, 0x800ec530, kBootParameters);
  for (uint32_t setter : {kSetMmcr0, kSetMmcr1, kSetPmc1, kSetPmc2, kSetPmc3, kSetPmc4})
    guestCall(ctx, setter, 0x800ec538, 0);
  guestCall(ctx, kSetHid4, 0x800ec560, kHid4Value);
  guestCall(ctx, kSetHid0Bit0200, 0x800ec564);
  guestCall(ctx, kSetFpscrNonIeee, 0x800ec568);

  // The debugger monitor's kind: from the debugger's boot record, or from
  // low memory when a boot loader ran.
  memWrite32(kDebuggerKindPointer, 0);
  memWrite32(kBootInfoPointer, 0x80000000);
  memWrite32(kLongNamesFlag, 0);
  const uint32_t record = memRead32(kBootArgumentBlock);
  if (record != 0) {
    memWrite32(kDebuggerKindPointer, record + 12);
    const uint32_t option = read32(record + 36);
    memWrite32(kDebuggerOption, option);
    memWrite8(kDebuggerKindByte, uint8_t(read32(record + 12)));
    memWrite8(kDebuggerOptionByte, uint8_t(option));
  } else if (memRead32(kBootLoaderBound) != 0) {
    memWrite32(kDebuggerKindCopy, memRead8(kDebuggerKindByte));
    memWrite32(kDebuggerKindPointer, kDebuggerKindCopy);
    memWrite32(kDebuggerOption, memRead8(kDebuggerOptionByte));
  }
  memWrite32(kLongNamesFlag, 1);

  // The arenas.
  const uint32_t kindPointer = memRead32(kDebuggerKindPointer);
  uint32_t mem1Low = memRead32(kMem1ArenaLowOverride);
  if (mem1Low == 0) mem1Low = memRead32(kArenaLowOffered);
  if (mem1Low == 0) mem1Low = kindPointer != 0 && read32(kindPointer) < 2 ? 0x8046BE40 : 0x8046DE40;
  guestCall(ctx, kSetMem1ArenaLow, 0x800ec650, mem1Low);
  uint32_t mem1High = memRead32(kMem1ArenaHighBound);
  if (mem1High == 0) mem1High = memRead32(kBootLoaderBound);
  if (mem1High == 0) mem1High = 0x81700000;
  guestCall(ctx, kSetMem1ArenaHigh, 0x800ec688, mem1High);
  uint32_t mem2Low = memRead32(kMem2ArenaLowBound);
  if (mem2Low != 0) {
    if (mem2Low >= 0x90000000 && mem2Low < 0x90000800) mem2Low = 0x90000800;
    guestCall(ctx, kSetMem2ArenaLow, 0x800ec6b8, mem2Low);
  }
  const uint32_t mem2High = memRead32(kMem2ArenaHighBound);
  if (mem2High != 0) guestCall(ctx, kSetMem2ArenaHigh, 0x800ec6cc, mem2High);

  guestCall(ctx, kCopyIpcBufferBounds, 0x800ec6d4);
  guestCall(ctx, kInstallExceptionVectors, 0x800ec6d8);
  guestCall(ctx, kInstallSystemCallHandler, 0x800ec6dc);
  guestCall(ctx, kInitAlarms, 0x800ec6e0);
  guestCall(ctx, kClearReservedLowWords, 0x800ec6e4);
  guestCall(ctx, kInitInterrupts, 0x800ec6e8);
  guestCall(ctx, kInitFpuSwitching, 0x800ec6ec);
  guestCall(ctx, kInitCaches, 0x800ec6f0);
  guestCall(ctx, kInitExi, 0x800ec6f4);
  guestCall(ctx, kInitSi, 0x800ec6f8);
  guestCall(ctx, kInitSram, 0x800ec6fc);
  guestCall(ctx, kInitThreadSystem, 0x800ec700);
  guestCall(ctx, kInitDsp, 0x800ec704);
  const uint32_t hid2 = guestCall(ctx, kGetHid2, 0x800ec708);
  guestCall(ctx, kSetHid2, 0x800ec710, hid2 & ~kHid2Bit40000000);
  if (memRead32(kEmulationOverride) == 0) guestCall(ctx, kInitMemoryProtection, 0x800ec720);

  guestCall(ctx, printKernelBanner, 0x800ec724);
  report(ctx, 0x800ec738, kVersionFormat, memRead32(kVersionString));
  const uint32_t kind = memRead32(kDebuggerKindPointer);
  if (kind != 0 && read32(kind) > 1) guestCall(ctx, kStartDebugMonitor, 0x800ec75c);
  guestCall(ctx, clearMem1ArenaAtBoot, 0x800ec760);
  guestCall(ctx, clearMem2ArenaAtBoot, 0x800ec764);
  guestCall(ctx, osEnableInterrupts, 0x800ec768);
  guestCall(ctx, kInitIpc, 0x800ec76c);

  if (memRead32(kSettingsSkip) == 0 && memRead32(kSecondSettingsSkip) == 0) {
    guestCall(ctx, kInitStateManager, 0x800ec788);
    guestCall(ctx, kInitSettings, 0x800ec78c);
    while (guestCall(ctx, kPollSettingsLoad, 0x800ec794) == 1) pollPoint(ctx, 0x800ec790);
    guestCall(ctx, kFinishSettingsLoad, 0x800ec7a4);
  }

  if (memRead32(kEmulationOverride) == 0) {
    if (memRead8(kFirstBootCheck) == kBootCheckStop) {
      report(ctx, 0x800ec7cc, kTexts + 600);
      guestCall(ctx, kOsPanic, 0x800ec7e4, kSourceName, 1112, kTexts + 680);
    } else if (memRead8(kSecondBootCheck) == kBootCheckStop) {
      report(ctx, 0x800ec804, kTexts + 704);
      guestCall(ctx, kOsPanic, 0x800ec81c, kSourceName, 1130, kTexts + 680);
    }
    guestCall(ctx, kDiscInit, 0x800ec824);
    if (memRead32(kDeviceCodeOverride) != 0) {
      memWrite16(kDeviceCode, 0x9000);
    } else if (memRead16(kDeviceCode) == 0) {
      guestCall(ctx, kInvalidateDataCacheRange, 0x800ec864, kDriveInfo, 32);
      guestCall(ctx, kRequestDriveInfo, 0x800ec878, kDriveRequest, kDriveInfo, 0x800ec224);
    }
  }
  if (memRead32(kEmulationOverride) == 0 && memRead32(kSettingsSkip) == 0 && memRead32(kSecondSettingsSkip) == 0)
    guestCall(ctx, kCompleteSettingsSetup, 0x800ec8a4);
  frame.leave(ctx);
}
