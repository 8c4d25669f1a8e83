// The two ways the kernel stops for good: the report of an exception that
// nobody handled, and the fatal-message screen.
#include <bit>

#include "guest/system/os/callees.h"
#include "guest/system/os/font.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;  // 17 handlers, kinds 0-16
constexpr uint32_t kErrorKinds = 17;
constexpr uint32_t kFloatingPointError = 16;
constexpr uint32_t kProgramException = 6;
constexpr uint32_t kDecrementerException = 8;
constexpr uint32_t kMsrRecoverable = 0x00000002;
constexpr uint32_t kMsrFloatingPoint = 0x00002000;
constexpr uint32_t kSrr1FloatingPointEnabled = 0x00100000;
constexpr uint32_t kFpscrKeptBits = 0x6005F8FF;

// The executable's report texts.
constexpr uint32_t kReportFormats = 0x8034C228;
constexpr uint32_t kReportCases = 0x8034C504;    // per kind 0-15
constexpr uint32_t kReportSeparator = 0x80455234;
constexpr uint32_t kFatalMessageFormat = 0x80455240;
constexpr uint32_t kNotRecoverable = 92;
constexpr uint32_t kUnhandled = 124;
constexpr uint32_t kFaultRegisters = 148;
constexpr uint32_t kTimeLine = 200;
constexpr uint32_t kLastInterruptLine = 676;

// Registers printed by the report.
constexpr uint32_t kDspDmaMainHigh = 0xCC005030;
constexpr uint32_t kDspDmaMainLow = 0xCC005032;
constexpr uint32_t kDspArDmaHigh = 0xCC005020;
constexpr uint32_t kDspArDmaLow = 0xCC005022;
constexpr uint32_t kDiStatus = 0xCD006014;
constexpr uint32_t kExi0Control = 0xCD00680C;
constexpr uint32_t kViDisplayMode = 0xCC00206C;

constexpr uint32_t kFatalMessageContext = 0x803CED40;
constexpr uint32_t kDefaultExceptionHandler = 0x800ECC5C;
constexpr uint32_t kDrawFatalMessageScreen = 0x800EFC18;
constexpr uint32_t kFstCopy = 0x80000038;
constexpr uint32_t kFatalArenaLow = 0x81400000;
constexpr uint32_t kVideoInterruptMask = 0x00000080;  // interrupt 24

// Handed from showFatalMessage to drawFatalMessageScreen.
struct FatalMessageRecord {
  static constexpr uint32_t kAddress = 0x803CF008;
  static constexpr uint32_t textColour = 0;        // R, G, B, unused
  static constexpr uint32_t backgroundColour = 4;  // R, G, B, unused
  static constexpr GuestField<uint32_t> message{8};
};

// The record handed to the video driver's configure operation.
struct VideoModeRecord {
  static constexpr GuestField<uint32_t> mode{0};
  static constexpr GuestField<uint16_t> width{4};
  static constexpr GuestField<uint16_t> height{6};
  static constexpr GuestField<uint16_t> lines{8};
  static constexpr GuestField<uint16_t> originX{10};
  static constexpr GuestField<uint16_t> originY{12};
  static constexpr GuestField<uint16_t> visibleWidth{14};
  static constexpr GuestField<uint16_t> visibleLines{16};
  static constexpr GuestField<uint32_t> fieldFlag{20};
  static constexpr uint32_t kSize = 40;
};

constexpr uint32_t kScreenWidth = 640;
constexpr uint32_t kScreenLines = 480;
constexpr uint32_t kFrameBufferBytes = kScreenWidth * kScreenLines * 2;
constexpr uint32_t kFontAreaBytes = 0xA1004;
constexpr uint32_t kTextX = 48;
constexpr uint32_t kTextY = 100;

// Colour-conversion constants of the kernel's read-only data.
constexpr uint32_t kIntToFloat = 0x80458720;  // double
constexpr uint32_t kLumaR = 0x804586F4;
constexpr uint32_t kLumaG = 0x804586F8;
constexpr uint32_t kLumaB = 0x804586F0;
constexpr uint32_t kLumaOffset = 0x804586EC;  // also the lower clamp
constexpr uint32_t kRounding = 0x804586E8;
constexpr uint32_t kCbR = 0x80458704;
constexpr uint32_t kCbG = 0x80458708;
constexpr uint32_t kCbB = 0x80458700;
constexpr uint32_t kCrR = 0x80458700;
constexpr uint32_t kCrG = 0x8045870C;
constexpr uint32_t kCrB = 0x80458710;
constexpr uint32_t kChromaOffset = 0x804586FC;
constexpr uint32_t kLumaUpper = 0x80458714;
constexpr uint32_t kChromaUpper = 0x80458718;

struct LumaChroma {
  uint8_t y;
  uint8_t cb;
  uint8_t cr;
};

float byteValue(uint32_t byte, double bias) {
  return float(std::bit_cast<double>(0x4330000000000000ull | byte) - bias);
}

uint8_t clampToByte(float v, float upper, float lower) {
  if (v > upper)
    v = upper;
  else if (v < lower)
    v = lower;
  return uint8_t(truncateToInt32(v));
}

// The R, G, B bytes at rgb as luma and chroma.
LumaChroma convertColour(uint32_t rgb) {
  const double bias = memRead<double>(kIntToFloat);
  const float r = byteValue(read8(rgb), bias);
  const float g = byteValue(read8(rgb + 1), bias);
  const float b = byteValue(read8(rgb + 2), bias);
  const float lower = memRead<float>(kLumaOffset);
  const float rounding = memRead<float>(kRounding);
  const float chromaOffset = memRead<float>(kChromaOffset);
  const float luma =
      ((memRead<float>(kLumaR) * r + memRead<float>(kLumaG) * g) + memRead<float>(kLumaB) * b + lower) + rounding;
  const float cb =
      ((memRead<float>(kCbR) * r - memRead<float>(kCbG) * g) + memRead<float>(kCbB) * b + chromaOffset) + rounding;
  const float cr =
      ((memRead<float>(kCrR) * r - memRead<float>(kCrG) * g) - memRead<float>(kCrB) * b + chromaOffset) + rounding;
  const float chromaUpper = memRead<float>(kChromaUpper);
  return {clampToByte(luma, memRead<float>(kLumaUpper), lower), clampToByte(cb, chromaUpper, lower),
          clampToByte(cr, chromaUpper, lower)};
}

// One report line with the format at the given offset of the report texts.
template <class... Args>
void report(GuestCpuContext& ctx, uint32_t site, uint32_t offset, Args... args) {
  guestCall(ctx, kReportMessage, site, kReportFormats + offset, args...);
}

// Waits until the video interface has counted more than `retraces` retraces.
void waitForRetraces(GuestCpuContext& ctx, uint32_t retraces, uint32_t site) {
  const uint32_t start = guestCall(ctx, kViRetraceCounter, site);
  while (guestCall(ctx, kViRetraceCounter, site + 8) - start <= retraces) pollPoint(ctx, site + 4);
}

// Resumes the interrupted context; does not return.
void resume(GuestCpuContext& ctx, uint32_t context, uint32_t site) {
  guestCall(ctx, kHookedLoadContext, site, context);
}

// Runs a game error handler with the scheduler held off, then resumes the
// context.
void runErrorHandler(GuestCpuContext& ctx, uint32_t handler, uint32_t kind, uint32_t context, uint32_t dsisr,
                     uint32_t dar, uint32_t site) {
  guestCall(ctx, disableScheduler, site);
  guestCall(ctx, handler, site + 8, kind, context, dsisr, dar);
  guestCall(ctx, enableScheduler, site + 16);
  guestCall(ctx, rescheduleIfPending, site + 20);
}

}  // namespace

// (kind, context, DSISR, DAR): offers the exception to the game's error
// handlers, drops an unhandled decrementer exception, and otherwise reports
// it and halts. Does not return.
GUEST_FUNCTION(0x800ef034, reportUnhandledException) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t kind = ctx.r[3] & 0xFF;
  const uint32_t context = ctx.r[4];
  const uint32_t dsisr = ctx.r[5];
  const uint32_t dar = ctx.r[6];
  const uint64_t time = guestCall64(ctx, readTimeBase64, 0x800ef06c);
  uint32_t format = kNotRecoverable;
  if ((SavedContext::srr1.get(context) & kMsrRecoverable) != 0) {
    if (kind == kProgramException && (SavedContext::srr1.get(context) & kSrr1FloatingPointEnabled) != 0 &&
        read32(kErrorHandlerTable + 4 * kFloatingPointError) != 0) {
      kind = kFloatingPointError;
      const uint32_t msr = guestCall(ctx, getMachineState, 0x800ef0b0);
      guestCall(ctx, setMachineState, 0x800ef0bc, msr | kMsrFloatingPoint);
      const uint32_t owner = memRead32(kFpuOwnerContext);
      if (owner != 0) guestCall(ctx, saveFpuContext, 0x800ef0d0, owner);
      guestCall(ctx, setFpscr, 0x800ef0e0, guestCall(ctx, getFpscr, 0x800ef0d8) & kFpscrKeptBits);
      guestCall(ctx, setMachineState, 0x800ef0e8, msr);
      if (memRead32(kFpuOwnerContext) == context) {
        runErrorHandler(ctx, read32(kErrorHandlerTable + 4 * kind), kind, context, dsisr, dar, 0x800ef0f8);
        SavedContext::srr1.set(context, SavedContext::srr1.get(context) & ~kMsrFloatingPoint);
        memWrite32(kFpuOwnerContext, 0);
        SavedContext::fpscr.set(context, SavedContext::fpscr.get(context) & kFpscrKeptBits);
      } else {
        SavedContext::srr1.set(context, SavedContext::srr1.get(context) & ~kMsrFloatingPoint);
        memWrite32(kFpuOwnerContext, 0);
      }
      resume(ctx, context, 0x800ef168);
      frame.leave(ctx);
      return;
    }
    // Only kinds 0-16 have a handler entry.
    const uint32_t handler = kind < kErrorKinds ? read32(kErrorHandlerTable + 4 * kind) : 0;
    if (handler != 0) {
      runErrorHandler(ctx, handler, kind, context, dsisr, dar, 0x800ef180);
      resume(ctx, context, 0x800ef1a0);
      frame.leave(ctx);
      return;
    }
    if (kind == kDecrementerException) {
      resume(ctx, context, 0x800ef1b4);
      frame.leave(ctx);
      return;
    }
    format = kUnhandled;
  }
  report(ctx, 0x800ef1d0, format, kind);
  guestCall(ctx, kReportMessage, 0x800ef1dc, kReportSeparator);
  guestCall(ctx, kDumpContext, 0x800ef1e4, context);
  report(ctx, 0x800ef1f8, kFaultRegisters, dsisr, dar);
  report(ctx, 0x800ef210, kTimeLine, time);
  if (kind <= 15) {
    const uint32_t srr0 = SavedContext::srr0.get(context);
    switch (read32(kReportCases + 4 * kind)) {
      case 0x800EF244:
        report(ctx, 0x800ef258, 216, srr0, dar);
        break;
      case 0x800EF25C:
        report(ctx, 0x800ef26c, 312, srr0);
        break;
      case 0x800EF270:
        report(ctx, 0x800ef284, 388, srr0, dar);
        break;
      case 0x800EF288:
        report(ctx, 0x800ef29c, 488, srr0, dar);
        break;
      case 0x800EF2A0:
        guestCall(ctx, kReportMessage, 0x800ef2a8, kReportSeparator);
        report(ctx, 0x800ef2c4, 584, uint32_t(read16(kDspDmaMainHigh)), uint32_t(read16(kDspDmaMainLow)));
        report(ctx, 0x800ef2dc, 616, uint32_t(read16(kDspArDmaHigh)), uint32_t(read16(kDspArDmaLow)));
        report(ctx, 0x800ef2e8, 648, read32(kDiStatus));
        break;
      default:  // the case that prints nothing
        break;
    }
  }
  report(ctx, 0x800ef30c, kLastInterruptLine, uint32_t(int32_t(int16_t(memRead16(kLastInterrupt)))),
         memRead32(kLastInterruptSrr0), memRead64(kLastInterruptTime));
  guestCall(ctx, kHalt, 0x800ef314);
  frame.leave(ctx);
}

// (text colour, background colour, message): quiets the machine, resets
// the main-memory arena and draws the message screen on a stack at the
// arena's top. Does not return.
GUEST_FUNCTION(0x800efa14, showFatalMessage) {
  const uint32_t textColour = ctx.r[3];
  const uint32_t backgroundColour = ctx.r[4];
  const uint32_t message = ctx.r[5];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, disableInterrupts, 0x800efa3c);
  guestCall(ctx, disableScheduler, 0x800efa40);
  guestCall(ctx, clearContext, 0x800efa4c, kFatalMessageContext);
  guestCall(ctx, kHookedSetCurrentContext, 0x800efa58, kFatalMessageContext);
  guestCall(ctx, kHaltDsp, 0x800efa5c);
  guestCall(ctx, kViStartUp, 0x800efa60);
  guestCall(ctx, unmaskInterrupts, 0x800efa68, kVideoInterruptMask);
  guestCall(ctx, kViBlankDisplay, 0x800efa70, 1u);
  guestCall(ctx, kViCommitRegisters, 0x800efa74);
  guestCall(ctx, kViSetPreRetraceCallback, 0x800efa7c, 0u);
  guestCall(ctx, kViSetPostRetraceCallback, 0x800efa84, 0u);
  guestCall(ctx, osEnableInterrupts, 0x800efa88);
  waitForRetraces(ctx, 0, 0x800efa8c);

  // The shutdown functions get at most one second to report ready.
  const int64_t second = int64_t(memRead32(kBusClock) / 4 / 1000) * 1000;
  const uint64_t start = guestCall64(ctx, readTimeBase64, 0x800efaa4);
  while (guestCall(ctx, callShutdownFunctions, 0x800efab0, 0u, 0u) == 0 &&
         int64_t(guestCall64(ctx, readTimeBase64, 0x800efabc) - start) < second)
    pollPoint(ctx, 0x800efaa8);
  guestCall(ctx, disableInterrupts, 0x800efaf4);
  guestCall(ctx, callShutdownFunctions, 0x800efb00, 1u, 0u);

  guestCall(ctx, setExiCallback, 0x800efb0c, 0u, 0u);
  guestCall(ctx, setExiCallback, 0x800efb18, 2u, 0u);
  while (guestCall(ctx, exiLock, 0x800efb28, 0u, 1u, 0u) == 0) {
    guestCall(ctx, exiSync, 0x800efb34, 0u);
    guestCall(ctx, exiDeselect, 0x800efb3c, 0u);
    guestCall(ctx, exiUnlock, 0x800efb44, 0u);
    pollPoint(ctx, 0x800efb1c);
  }
  guestCall(ctx, exiUnlock, 0x800efb54, 0u);
  while ((read32(kExi0Control) & 0x01) != 0) pollPoint(ctx, 0x800efb58);

  guestCall(ctx, setExceptionHandler, 0x800efb74, kDecrementerException, kDefaultExceptionHandler);
  guestCall(ctx, kPigmoAbortFrame, 0x800efb78);
  guestCall(ctx, setMem1ArenaLow, 0x800efb80, kFatalArenaLow);
  guestCall(ctx, setMem1ArenaHigh, 0x800efb88, memRead32(kFstCopy));
  for (uint32_t i = 0; i < 4; ++i) {
    write8(FatalMessageRecord::kAddress + FatalMessageRecord::textColour + i, read8(textColour + i));
    write8(FatalMessageRecord::kAddress + FatalMessageRecord::backgroundColour + i, read8(backgroundColour + i));
  }
  FatalMessageRecord::message.set(FatalMessageRecord::kAddress, message);
  const uint32_t stackTop = guestCall(ctx, getMem1ArenaHigh, 0x800efbf8);
  guestCall(ctx, callOnStack, 0x800efc04, kDrawFatalMessageScreen, stackTop);
  frame.leave(ctx);
}

// (): copies the message into the arena, loads the packed system fonts,
// paints a 640 x 480 frame buffer in the background colour, shows it, draws
// the message in the text colour, logs it and halts. Without a font the
// screen stays plain. Does not return.
GUEST_FUNCTION(0x800efc18, drawFatalMessageScreen) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t record = FatalMessageRecord::kAddress;
  guestCall(ctx, osEnableInterrupts, 0x800efc30);
  const uint32_t message = FatalMessageRecord::message.get(record);
  const uint32_t length = guestCall(ctx, kStringLength, 0x800efc3c, message) + 1;
  const uint32_t copy = guestCall(ctx, allocFromMem1ArenaLow, 0x800efc4c, length, 32u);
  guestCall(ctx, kMemCopy, 0x800efc5c, copy, message, length);
  FatalMessageRecord::message.set(record, copy);

  const uint32_t fontArea = guestCall(ctx, allocFromMem1ArenaLow, 0x800efc6c, kFontAreaBytes, 32u);
  const uint32_t buffer = guestCall(ctx, getMem1ArenaLow, 0x800efc74);
  const uint32_t fontBytes = guestCall(ctx, loadPackedFonts, 0x800efc80, fontArea, buffer);
  const uint32_t fb = guestCall(ctx, allocFromMem1ArenaLow, 0x800efc8c, kFrameBufferBytes, 32u);

  const LumaChroma background = convertColour(record + FatalMessageRecord::backgroundColour);
  const uint32_t group = uint32_t(background.y) << 24 | uint32_t(background.cb) << 16 |
                         uint32_t(background.y) << 8 | background.cr;
  for (uint32_t line = 0; line < kScreenLines; ++line) {
    pollPoint(ctx, 0x800efd98);
    for (uint32_t i = 0; i < kScreenWidth / 2; ++i) write32(fb + line * kScreenWidth * 2 + 4 * i, group);
  }

  guestCall(ctx, kViSetNextFrameBuffer, 0x800efdcc, fb);
  guestCall(ctx, setMessageScreenVideoMode, 0x800efdd8, kScreenWidth, kScreenLines);
  guestCall(ctx, kViCommitRegisters, 0x800efddc);
  waitForRetraces(ctx, 1, 0x800efde0);

  const LumaChroma text = convertColour(record + FatalMessageRecord::textColour);
  const uint32_t colour = frame.local(0);
  memWrite8(colour, text.y);
  memWrite8(colour + 1, text.cb);
  memWrite8(colour + 2, text.cr);
  memWrite8(colour + 3, 0);
  if (fontBytes != 0) {
    const uint32_t lineAdvance = SystemFontHeader::lineAdvance.get(fontArea);
    guestCall(ctx, drawMessageText, 0x800efee8, fb, kScreenWidth, kScreenLines, colour, kTextX, kTextY, lineAdvance,
              copy);
  }

  guestCall(ctx, flushDataCacheRange, 0x800efef4, fb, kFrameBufferBytes);
  guestCall(ctx, kViBlankDisplay, 0x800efefc, 0u);
  guestCall(ctx, kViCommitRegisters, 0x800eff00);
  waitForRetraces(ctx, 0, 0x800eff04);
  guestCall(ctx, disableInterrupts, 0x800eff24);
  guestCall(ctx, kReportMessage, 0x800eff34, kFatalMessageFormat, copy);
  guestCall(ctx, kHalt, 0x800eff38);
  frame.leave(ctx);
}

// (frame-buffer width, frame-buffer lines): configures the video interface
// for the message frame buffer by the current video standard.
GUEST_FUNCTION(0x800ef918, setMessageScreenVideoMode) {
  const uint32_t width = ctx.r[3];
  const uint32_t lines = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, VideoModeRecord::kSize);
  const uint32_t mode = frame.local(0);
  // Fields no standard sets below stay 0.
  for (uint32_t i = 0; i < VideoModeRecord::kSize; i += 4) memWrite32(mode + i, 0);
  VideoModeRecord::width.set(mode, uint16_t(width));
  VideoModeRecord::height.set(mode, uint16_t(kScreenLines));
  VideoModeRecord::lines.set(mode, uint16_t(lines));
  VideoModeRecord::originX.set(mode, 40);
  VideoModeRecord::visibleWidth.set(mode, uint16_t(kScreenWidth));
  VideoModeRecord::visibleLines.set(mode, uint16_t(lines));
  const uint32_t standard = guestCall(ctx, kViGetVideoStandard, 0x800ef968);
  auto set = [mode](uint32_t code, uint16_t originY, uint32_t field) {
    VideoModeRecord::mode.set(mode, code);
    VideoModeRecord::originY.set(mode, originY);
    VideoModeRecord::fieldFlag.set(mode, field);
  };
  switch (standard) {
    case 0:
    case 2:
      if ((read16(kViDisplayMode) & 0x0001) != 0)
        set(2, 0, 0);
      else
        set(0, 0, 1);
      break;
    case 1:
      set(4, 47, 1);
      break;
    case 5:
      set(20, 0, 1);
      break;
    default:
      break;
  }
  guestCall(ctx, kViConfigure, 0x800ef9f4, mode);
  guestCall(ctx, kViSetVisibleWindow, 0x800efa04, 0u, 0u, kScreenWidth, kScreenLines);
  frame.leave(ctx);
}
