// The unhandled-exception report and the fatal-message screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/guest/system/os/font_images.h"
#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kReportUnhandledException = 0x800ef034;
constexpr uint32_t kShowFatalMessage = 0x800efa14;
constexpr uint32_t kSetMessageScreenVideoMode = 0x800ef918;

// Callees faked by address.
constexpr uint32_t kHalt = 0x8010a490;
constexpr uint32_t kLoadContextHook = 0x800ee734;
constexpr uint32_t kDumpContext = 0x800ee954;
constexpr uint32_t kHaltDsp = 0x800edcfc;
constexpr uint32_t kIsSramSynced = 0x800f3634;
constexpr uint32_t kReadRom = 0x800f3644;
constexpr uint32_t kStringLength = 0x800b1c2c;
constexpr uint32_t kPigmoAbortFrame = 0x800de844;
constexpr uint32_t kViStartUp = 0x800fa7e0;
constexpr uint32_t kViConfigure = 0x800fb1c4;
constexpr uint32_t kViSetVisibleWindow = 0x800fb958;
constexpr uint32_t kViSetNextFrameBuffer = 0x800fbdc0;
constexpr uint32_t kViBlankDisplay = 0x800fbe34;
constexpr uint32_t kViCommitRegisters = 0x800fbcac;
constexpr uint32_t kViRetraceCounter = 0x800fbeac;
constexpr uint32_t kViGetVideoStandard = 0x800fbf44;
constexpr uint32_t kViSetPreRetraceCallback = 0x800fa440;
constexpr uint32_t kViSetPostRetraceCallback = 0x800fa484;

constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;
constexpr uint32_t kReportFormats = 0x8034C228;
constexpr uint32_t kReportCases = 0x8034C504;
constexpr uint32_t kSeparator = 0x80455234;
constexpr uint32_t kFatalFormat = 0x80455240;
constexpr uint32_t kHandler = 0x80020000;
constexpr uint32_t kContext = 0x80600000;
constexpr uint32_t kOtherContext = 0x80601000;
constexpr uint32_t kSrr0 = 408, kSrr1 = 412, kFpscr = 404;

constexpr uint32_t kTextColour = 0x80610000;
constexpr uint32_t kBackgroundColour = 0x80610004;
constexpr uint32_t kMessage = 0x80610100;
constexpr uint32_t kFstCopy = 0x80000038;
constexpr uint32_t kBusClock = 0x800000F8;
constexpr uint32_t kArenaTop = 0x817E0000;
constexpr uint32_t kRecord = 0x803CF008;

class ReportTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::pair<uint32_t, const char*> formats[] = {
        {92, "not recoverable %d"}, {124, "unhandled %d"},       {148, "dsisr %08x dar %08x"},
        {200, "time %llu"},         {216, "A %08x %08x"},        {312, "B %08x"},
        {388, "C %08x %08x"},       {488, "D %08x %08x"},        {584, "dsp %04x %04x"},
        {616, "ar %04x %04x"},      {648, "di %08x"},            {676, "last %d %08x %llu"}};
    for (const auto& [offset, text] : formats) harness::writeString(kReportFormats + offset, text);
    harness::writeString(kSeparator, "--");
    installFake(kDumpContext, [](GuestCpuContext& c) { printLog("dump %08x\n", c.r[3]); });
    installFake(kHalt, [](GuestCpuContext&) { fatalError("halted"); });
    installFake(kLoadContextHook, [](GuestCpuContext& c) { fatalError("resumed %08x", c.r[3]); });
    installFake(kHandler, [this](GuestCpuContext& c) {
      handlerCalls.push_back({c.r[3], c.r[4], c.r[5], c.r[6], memRead32(kDisableCountWord)});
    });
    memWrite16(0x80456314, 0xFFFE);  // last interrupt -2
    memWrite32(0x80456310, 0x80001234);
    memWrite64(0x80456318, 77);
  }

  void exception(uint32_t kind, uint32_t srr1, const std::string& outcome) {
    write32(kContext + kSrr0, 0x80012340);
    write32(kContext + kSrr1, srr1);
    const uint32_t sp = ctx.r[1];  // the guest frames of a call that never returns stay open
    EXPECT_GUEST_FATAL(call(kReportUnhandledException, kind, kContext, 0x00400000u, 0x80000010u), outcome);
    ctx.r[1] = sp;
  }

  // The report lines after the time line, up to the halt.
  static std::string afterTime() {
    const std::string log = harness::loggedText();
    const size_t at = log.find("[guest] time ");
    if (at == std::string::npos) return "";
    const size_t from = log.find('\n', at) + 1;
    return log.substr(from, log.find("FATAL: halted", from) - from);
  }

  struct HandlerCall {
    uint32_t kind, context, dsisr, dar, disableCount;
  };
  std::vector<HandlerCall> handlerCalls;
};

TEST_F(ReportTest, UnhandledDecrementerIsResumed) {
  exception(8, 0x00000002, "resumed 80600000");
  EXPECT_EQ(harness::loggedText().find("[guest]"), std::string::npos);
}

TEST_F(ReportTest, ErrorHandlerRunsWithTheSchedulerHeldOff) {
  write32(kErrorHandlerTable + 4 * 3, kHandler);
  exception(3, 0x00000002, "resumed 80600000");
  ASSERT_EQ(handlerCalls.size(), 1u);
  EXPECT_EQ(handlerCalls[0].kind, 3u);
  EXPECT_EQ(handlerCalls[0].context, kContext);
  EXPECT_EQ(handlerCalls[0].dsisr, 0x00400000u);
  EXPECT_EQ(handlerCalls[0].dar, 0x80000010u);
  EXPECT_EQ(handlerCalls[0].disableCount, 1u);
  EXPECT_EQ(memRead32(kDisableCountWord), 0u);
  // The kind is a byte.
  exception(0x103, 0x00000002, "resumed 80600000");
  EXPECT_EQ(handlerCalls.size(), 2u);
}

TEST_F(ReportTest, NotRecoverableIsReportedEvenWithAHandler) {
  write32(kErrorHandlerTable + 4 * 3, kHandler);
  write32(kReportCases + 4 * 3, 0x800EF25C);
  exception(3, 0x00000000, "halted");
  EXPECT_TRUE(handlerCalls.empty());
  const std::string log = harness::loggedText();
  EXPECT_NE(log.find("[guest] not recoverable 3\n[guest] --\ndump 80600000\n[guest] dsisr 00400000 dar 80000010\n"
                     "[guest] time "),
            std::string::npos)
      << log;
  EXPECT_EQ(afterTime(), "[guest] B 80012340\n[guest] last -2 80001234 77\n");
}

TEST_F(ReportTest, KindSpecificLines) {
  struct Case {
    uint32_t kind;
    uint32_t caseAddress;
    std::string lines;
  };
  const Case cases[] = {
      {2, 0x800EF244, "[guest] A 80012340 80000010\n"},
      {3, 0x800EF25C, "[guest] B 80012340\n"},
      {5, 0x800EF270, "[guest] C 80012340 80000010\n"},
      {6, 0x800EF288, "[guest] D 80012340 80000010\n"},
      {15, 0x800EF2A0, "[guest] --\n[guest] dsp 0012 0034\n[guest] ar 0056 0078\n[guest] di cafe0001\n"},
      {0, 0x800EF2EC, ""},
      {1, 0x12345678, ""},  // not one of the cases
      {20, 0x800EF25C, ""},  // no case table entry above 15
  };
  fake_devices::state().read = [](uint32_t address, unsigned) -> uint32_t {
    switch (address) {
      case 0xCC005030: return 0x12;
      case 0xCC005032: return 0x34;
      case 0xCC005020: return 0x56;
      case 0xCC005022: return 0x78;
      case 0xCD006014: return 0xCAFE0001;
      default: return 0;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    harness::clearLoggedText();
    write32(kReportCases + 4 * (c.kind & 15), c.caseAddress);
    exception(c.kind, 0x00000002, "halted");
    EXPECT_NE(harness::loggedText().find("[guest] unhandled " + std::to_string(c.kind) + "\n"), std::string::npos);
    EXPECT_EQ(afterTime(), c.lines + "[guest] last -2 80001234 77\n");
  }
}

TEST_F(ReportTest, FloatingPointExceptionOfTheFpuOwner) {
  write32(kErrorHandlerTable + 4 * 16, kHandler);
  memWrite32(kFpuOwnerWord, kContext);
  ctx.fpscr = 0xFFFFFFFF;  // saved into the owner first
  exception(6, 0x00102002, "resumed 80600000");
  ASSERT_EQ(handlerCalls.size(), 1u);
  EXPECT_EQ(handlerCalls[0].kind, 16u);
  EXPECT_EQ(handlerCalls[0].disableCount, 1u);
  EXPECT_EQ(read32(kContext + kSrr1), 0x00100002u);
  EXPECT_EQ(read32(kContext + kFpscr), 0x6005F8FFu);
  EXPECT_EQ(memRead32(kFpuOwnerWord), 0u);
  EXPECT_EQ(harness::loggedText().find("[guest]"), std::string::npos);
}

TEST_F(ReportTest, FloatingPointExceptionOfAnotherContext) {
  write32(kErrorHandlerTable + 4 * 16, kHandler);
  memWrite32(kFpuOwnerWord, kOtherContext);
  write32(kContext + kFpscr, 0xFFFFFFFF);
  exception(6, 0x00102002, "resumed 80600000");
  EXPECT_TRUE(handlerCalls.empty());
  EXPECT_EQ(read32(kContext + kSrr1), 0x00100002u);
  EXPECT_EQ(read32(kContext + kFpscr), 0xFFFFFFFFu);
  EXPECT_EQ(memRead32(kFpuOwnerWord), 0u);
}

TEST_F(ReportTest, ProgramExceptionWithoutAFloatingPointHandler) {
  write32(kErrorHandlerTable + 4 * 6, kHandler);
  exception(6, 0x00102002, "resumed 80600000");
  ASSERT_EQ(handlerCalls.size(), 1u);
  EXPECT_EQ(handlerCalls[0].kind, 6u);
}

class FatalScreenTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    installFake(kHalt, [](GuestCpuContext&) { fatalError("halted"); });
    installFake(kHaltDsp, [this](GuestCpuContext&) { calls.push_back("haltDsp"); });
    installFake(kIsSramSynced, [this](GuestCpuContext& c) { c.r[3] = sramSynced; });
    installFake(kReadRom, [this](GuestCpuContext& c) {
      for (uint32_t i = 0; i < c.r[4]; ++i) write8(c.r[3] + i, c.r[5] + i < rom.size() ? rom[c.r[5] + i] : 0);
      c.r[3] = 1;
    });
    installFake(kStringLength, [](GuestCpuContext& c) { c.r[3] = uint32_t(readGuestString(c.r[3], 4096).size()); });
    installFake(kPigmoAbortFrame, [this](GuestCpuContext&) { calls.push_back("pigmoAbortFrame"); });
    installFake(kViStartUp, [this](GuestCpuContext&) { calls.push_back("viStartUp"); });
    installFake(kViConfigure, [this](GuestCpuContext& c) {
      calls.push_back("viConfigure");
      mode = harness::readBytes(c.r[3], 24);
    });
    installFake(kViSetVisibleWindow, [this](GuestCpuContext& c) {
      calls.push_back("viSetVisibleWindow " + std::to_string(c.r[3]) + " " + std::to_string(c.r[4]) + " " +
                      std::to_string(c.r[5]) + " " + std::to_string(c.r[6]));
    });
    installFake(kViSetNextFrameBuffer, [this](GuestCpuContext& c) {
      calls.push_back("viSetNextFrameBuffer");
      frameBuffer = c.r[3];
    });
    installFake(kViBlankDisplay, [this](GuestCpuContext& c) { calls.push_back("viBlankDisplay " + std::to_string(c.r[3])); });
    installFake(kViCommitRegisters, [this](GuestCpuContext&) { calls.push_back("viCommitRegisters"); });
    installFake(kViRetraceCounter, [this](GuestCpuContext& c) { c.r[3] = retraces++; });
    installFake(kViGetVideoStandard, [this](GuestCpuContext& c) { c.r[3] = standard; });
    installFake(kViSetPreRetraceCallback, [this](GuestCpuContext& c) {
      calls.push_back("viSetPreRetraceCallback " + std::to_string(c.r[3]));
    });
    installFake(kViSetPostRetraceCallback, [this](GuestCpuContext& c) {
      calls.push_back("viSetPostRetraceCallback " + std::to_string(c.r[3]));
    });
    memWrite32(kFstCopy, kArenaTop);
    memWrite32(kCurrentThreadWord, kDefaultThread);  // the thread that fails
    memWrite32(kBusClock, 243000000);
    memWrite16(0x80455248, 0xFFFF);  // font encoding not chosen yet
    memWrite32(0x800000CC, 1);       // the single-byte font
    harness::writeString(kFatalFormat, "F: %s\n");  // 8 bytes of small data at most
    harness::writeString(kMessage, "!");
    writeColourConstants();
  }

  // The conversion constants of a common studio-range RGB to luma/chroma.
  static void writeColourConstants() {
    memWrite64(0x80458720, 0x4330000000000000ull);
    const std::pair<uint32_t, float> constants[] = {
        {0x804586F4, 0.257f}, {0x804586F8, 0.504f}, {0x804586F0, 0.098f}, {0x804586EC, 16.0f},
        {0x804586E8, 0.5f},   {0x80458704, -0.148f}, {0x80458708, 0.291f}, {0x80458700, 0.439f},
        {0x8045870C, 0.368f}, {0x80458710, 0.071f}, {0x804586FC, 128.0f}, {0x80458714, 235.0f},
        {0x80458718, 240.0f}};
    for (const auto& [address, value] : constants) memWrite<float>(address, value);
  }

  void colours(std::vector<uint8_t> text, std::vector<uint8_t> background) {
    text.push_back(0x99);
    background.push_back(0x99);
    harness::writeBytes(kTextColour, text);
    harness::writeBytes(kBackgroundColour, background);
  }

  void show() {
    EXPECT_GUEST_FATAL(call(kShowFatalMessage, kTextColour, kBackgroundColour, kMessage), "halted");
  }

  void putFont() {
    font_images::FontSpec spec;
    const auto packed = font_images::buildPackedFont(
        spec, [](uint32_t glyph, uint32_t x, uint32_t y) { return glyph == 1 && x == 0 && y == 0 ? 3u : 0u; },
        [](uint32_t) { return uint8_t(8); });
    rom.assign(0x200000, 0);
    const auto compressed = font_images::compress(packed);
    std::copy(compressed.begin(), compressed.end(), rom.begin() + 0x1FCF00);
  }

  uint32_t pixelGroup(uint32_t x, uint32_t y) { return read32(frameBuffer + (y * 640 + x / 2 * 2) * 2); }

  uint32_t sramSynced = 1;
  uint32_t retraces = 0;
  uint32_t standard = 0;
  uint32_t frameBuffer = 0;
  std::vector<uint8_t> rom;
  std::vector<uint8_t> mode;
  std::vector<std::string> calls;
};

TEST_F(FatalScreenTest, WithoutAFontTheScreenIsPaintedAndTheMessageLogged) {
  colours({255, 255, 255}, {0, 0, 0});
  show();
  ASSERT_NE(frameBuffer, 0u);
  // Black is converted, not zero: every group holds it.
  for (uint32_t i = 0; i < 640 * 480 / 2; ++i) ASSERT_EQ(read32(frameBuffer + 4 * i), 0x10801080u) << i;
  EXPECT_NE(harness::loggedText().find("[guest] F: !\n"), std::string::npos);
  // The message was copied into the arena first.
  const uint32_t copy = read32(kRecord + 8);
  EXPECT_EQ(copy, 0x81400000u);
  EXPECT_EQ(readGuestString(copy, 16), "!");
  EXPECT_EQ(read32(kRecord), 0xFFFFFF99u);
  EXPECT_EQ(read32(kRecord + 4), 0x00000099u);
  const std::vector<std::string> expected = {"haltDsp",
                                             "viStartUp",
                                             "viBlankDisplay 1",
                                             "viCommitRegisters",
                                             "viSetPreRetraceCallback 0",
                                             "viSetPostRetraceCallback 0",
                                             "pigmoAbortFrame",
                                             "viSetNextFrameBuffer",
                                             "viConfigure",
                                             "viSetVisibleWindow 0 0 640 480",
                                             "viCommitRegisters",
                                             "viBlankDisplay 0",
                                             "viCommitRegisters"};
  EXPECT_EQ(calls, expected);
  // The machine is left quiet: interrupts off, the scheduler held, the
  // decrementer back at the default handler, the drawing on the arena's top.
  EXPECT_EQ(ctx.msr & 0x8000, 0u);
  EXPECT_EQ(memRead32(kDisableCountWord), 1u);
  EXPECT_EQ(read32(0x80003000 + 4 * 8), 0x800ECC5Cu);
  EXPECT_EQ(memRead32(kCurrentContextWord), 0x803CED40u);
  EXPECT_GT(ctx.r[1], frameBuffer);
  EXPECT_LT(ctx.r[1], kArenaTop);
}

TEST_F(FatalScreenTest, TheMessageIsDrawnWithTheSystemFont) {
  putFont();
  colours({255, 255, 255}, {255, 0, 0});
  show();
  ASSERT_NE(frameBuffer, 0u);
  // Red background (82, 90, 240); the one lit texel of '!' at (48, 100) in
  // white: luma 236, and the white chroma (128) in the Cr before it and the
  // Cb after it.
  const uint32_t red = 0x525A52F0;
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; x += 2) {
      if (x == 48 && y == 100) continue;
      if (x == 46 && y == 100) continue;
      ASSERT_EQ(pixelGroup(x, y), red) << x << "," << y;
    }
  EXPECT_EQ(pixelGroup(48, 100), 0xEC8052F0u);
  EXPECT_EQ(pixelGroup(46, 100), 0x525A5280u);
  EXPECT_NE(harness::loggedText().find("[guest] F: !\n"), std::string::npos);
}

TEST_F(FatalScreenTest, ShutdownFunctionsGetAtMostOneSecond) {
  sramSynced = 0;  // never ready
  memWrite32(kBusClock, 4000);  // a second of 1000 ticks
  colours({0, 0, 0}, {0, 0, 0});
  show();
  EXPECT_NE(harness::loggedText().find("[guest] F: !\n"), std::string::npos);
}

TEST_F(FatalScreenTest, VideoModeByStandard) {
  struct Case {
    uint32_t standard;
    uint16_t displayMode;
    uint32_t modeCode;
    uint16_t originY;
    uint32_t fieldFlag;
  };
  const Case cases[] = {{0, 0x0001, 2, 0, 0}, {0, 0x0000, 0, 0, 1}, {2, 0x0001, 2, 0, 0}, {2, 0x0002, 0, 0, 1},
                        {1, 0x0001, 4, 47, 1}, {5, 0x0000, 20, 0, 1}, {3, 0x0000, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    standard = c.standard;
    fake_devices::state().read = [&](uint32_t address, unsigned) -> uint32_t {
      return address == 0xCC00206C ? c.displayMode : 0;
    };
    calls.clear();
    // Leftovers on the stack below do not reach the record.
    std::memset(guestPtr(ctx.r[1] - 0x100), 0xAB, 0x100);
    call(kSetMessageScreenVideoMode, 640u, 480u);
    ASSERT_EQ(mode.size(), 24u);
    auto u16 = [&](size_t at) { return uint32_t(mode[at] << 8 | mode[at + 1]); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    EXPECT_EQ(u32(0), c.modeCode);
    EXPECT_EQ(u16(4), 640u);
    EXPECT_EQ(u16(6), 480u);
    EXPECT_EQ(u16(8), 480u);
    EXPECT_EQ(u16(10), 40u);
    EXPECT_EQ(u16(12), c.originY);
    EXPECT_EQ(u16(14), 640u);
    EXPECT_EQ(u16(16), 480u);
    EXPECT_EQ(u16(18), 0u);
    EXPECT_EQ(u32(20), c.fieldFlag);
    EXPECT_EQ(calls.back(), "viSetVisibleWindow 0 0 640 480");
  }
}

}  // namespace
