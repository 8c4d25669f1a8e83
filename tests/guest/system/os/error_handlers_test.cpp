// Error handlers, the context report and the panic's own body.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kSetErrorHandler = 0x800eedac;
constexpr uint32_t kDumpContext = 0x800ee954;
constexpr uint32_t kOsPanicBody = 0x800eec80;
constexpr uint32_t kDoubleToUint32 = 0x800b2178;
constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;
constexpr uint32_t kFpscrEnableBits = 0x80455230;
constexpr uint32_t kDumpTexts = 0x8034C048;
constexpr uint32_t kPanicTexts = 0x8034C228;

constexpr uint32_t kThreadA = 0x80500000;
constexpr uint32_t kThreadB = 0x80500400;
constexpr uint32_t kContext = 0x80510000;
constexpr uint32_t kFrames = 0x80520000;  // a stack of frames, 0x20 apart

constexpr uint32_t kSrr1 = 412;
constexpr uint32_t kFpscr = 404;
constexpr uint32_t kStateWord = 418;

class ErrorHandlersTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::pair<uint32_t, const char*> texts[] = {
        {0, "context %08x\n"},  {72, "r%d %08x %u r%d %08x %u\n"}, {120, "lr %08x cr %08x\n"},
        {168, "srr %08x %08x\n"}, {216, "gqr\n"},             {236, "q%d %08x q%d %08x\n"},
        {272, "fpr\n"},          {292, "f%d %u f%d %u\n"},    {320, "psf\n"},
        {340, "p%d %u p%d %u\n"}, {372, "trace\n"},           {412, "%08x %08x %08x\n"},
    };
    for (const auto& [offset, text] : texts) harness::writeString(kDumpTexts + offset, text);
    installFake(kDoubleToUint32, [](GuestCpuContext& c) { c.r[3] = uint32_t(c.ps0[1]); });
  }

  // A chain of n frames from kFrames, ending in `last`.
  void writeFrames(uint32_t n, uint32_t last) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t frame = kFrames + 0x20 * i;
      write32(frame, i + 1 < n ? frame + 0x20 : last);
      write32(frame + 4, 0x80100000 + i);
    }
  }
  size_t countOf(const std::string& text) {
    const std::string log = harness::loggedText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(ErrorHandlersTest, SetErrorHandlerReturnsThePreviousHandler) {
  EXPECT_EQ(call(kSetErrorHandler, 3, 0x80030000), 0u);
  EXPECT_EQ(read32(kErrorHandlerTable + 12), 0x80030000u);
  EXPECT_EQ(call(kSetErrorHandler, 3, 0x80030100), 0x80030000u);
  EXPECT_EQ(call(kSetErrorHandler, 0x10003, 0), 0x80030100u);  // the kind is 16 bits wide
  EXPECT_EQ(read32(kErrorHandlerTable + 12), 0u);
}

TEST_F(ErrorHandlersTest, AKindOutsideTheTableChangesNothing) {
  write32(kErrorHandlerTable + 4 * 17, 0x12345678);
  EXPECT_EQ(call(kSetErrorHandler, 17, 0x80030000), 0u);
  EXPECT_EQ(call(kSetErrorHandler, 0xFFFF, 0x80030000), 0u);
  EXPECT_EQ(read32(kErrorHandlerTable + 4 * 17), 0x12345678u);
}

TEST_F(ErrorHandlersTest, AFloatingPointHandlerTurnsPreciseExceptionsOnForEveryThread) {
  memWrite32(kActiveHead, kThreadA);
  write32(kThreadA + 0x2FC, kThreadB);
  write32(kThreadB + 0x2FC, 0);
  // A never used the floating-point unit; B saved its state.
  write32(kThreadA + kSrr1, 0x9032);
  write32(kThreadB + kSrr1, 0xB032);
  write16(kThreadB + kStateWord, 1);
  write32(kThreadB + kFpscr, 0x00000012);
  writeF64(kThreadB + 144, 2.5);
  write32(kFpscrEnableBits, 0x000000A8);
  ctx.msr = 0x9032;
  ctx.fpscr = 0x00000001;

  EXPECT_EQ(call(kSetErrorHandler, 16, 0x80030000), 0u);
  EXPECT_EQ(read32(kThreadA + kSrr1), 0x9932u);
  EXPECT_EQ(read16(kThreadA + kStateWord), 1u);
  EXPECT_EQ(read32(kThreadA + kFpscr), (4u | 0xA8) & 0x6005F8FF);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(read64(kThreadA + 144 + 8 * i), ~0ull);
    EXPECT_EQ(read64(kThreadA + 456 + 8 * i), ~0ull);
  }
  EXPECT_EQ(read32(kThreadB + kSrr1), 0xB932u);
  EXPECT_EQ(read32(kThreadB + kFpscr), 0x000000BAu);
  EXPECT_EQ(readF64(kThreadB + 144), 2.5);
  EXPECT_EQ(ctx.msr, 0x9932u);  // FP as it was, FE0 and FE1 on, interrupts back
  EXPECT_EQ(ctx.fpscr, 0x000000A9u);

  // Removing it turns them off again.
  EXPECT_EQ(call(kSetErrorHandler, 16, 0), 0x80030000u);
  EXPECT_EQ(read32(kThreadA + kSrr1), 0x9032u);
  EXPECT_EQ(read32(kThreadB + kSrr1), 0xB032u);
  EXPECT_EQ(read32(kThreadA + kFpscr), 0x00000004u);
  EXPECT_EQ(read32(kThreadB + kFpscr), 0x00000002u);
  EXPECT_EQ(ctx.msr, 0x9032u);
  EXPECT_EQ(ctx.fpscr, 0x00000001u);
}

TEST_F(ErrorHandlersTest, DumpContextReportsRegistersAndTheStackTrace) {
  for (uint32_t n = 0; n < 32; ++n) write32(kContext + 4 * n, 0x1000 + n);
  write32(kContext + 4, kFrames);  // r1
  write32(kContext + 132, 0x80123456);
  write32(kContext + 128, 0x22000000);
  write32(kContext + 408, 0x80200000);
  write32(kContext + 412, 0x9032);
  for (uint32_t n = 0; n < 8; ++n) write32(kContext + 420 + 4 * n, 0x00040004 * n);
  writeFrames(3, 0xFFFFFFFF);
  const std::vector<uint8_t> before = harness::readBytes(kContext, 712);
  call(kDumpContext, kContext);
  const std::string log = harness::loggedText();
  for (const char* line :
       {"[guest] context 80510000\n", "[guest] r0 00001000 4096 r16 00001010 4112\n", "[guest] r15 0000100f 4111 r31 0000101f 4127\n",
        "[guest] lr 80123456 cr 22000000\n", "[guest] srr 80200000 00009032\n", "[guest] q3 000c000c q7 001c001c\n",
        "[guest] trace\n[guest] 80520000 80520020 80100000\n[guest] 80520020 80520040 80100001\n"
        "[guest] 80520040 ffffffff 80100002\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(log.find("[guest] fpr"), std::string::npos);  // no floating-point state saved
  EXPECT_EQ(harness::readBytes(kContext, 712), before);
}

TEST_F(ErrorHandlersTest, DumpContextReportsTheFloatingPointRegistersOfAContextThatHoldsThem) {
  write16(kContext + kStateWord, 1);
  for (uint32_t i = 0; i < 32; ++i) {
    writeF64(kContext + 144 + 8 * i, double(10 + i));
    writeF64(kContext + 456 + 8 * i, double(100 + i));
  }
  memWrite32(kCurrentContextWord, 0x80530000);
  call(kDumpContext, kContext);
  const std::string log = harness::loggedText();
  for (const char* line : {"[guest] fpr\n[guest] f0 10 f1 11\n", "[guest] f30 40 f31 41\n", "[guest] psf\n[guest] p0 100 p1 101\n",
                           "[guest] p30 130 p31 131\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(memRead32(kCurrentContextWord), 0x80530000u);  // the current context is back
  EXPECT_EQ(readF64(kContext + 144), 10.0);
}

TEST_F(ErrorHandlersTest, TheStackTraceStopsAtItsEnds) {
  const struct {
    uint32_t frames;
    uint32_t last;
    size_t lines;
  } cases[] = {
      {3, 0, 3}, {3, 0xFFFFFFFF, 3}, {20, 0, 16}, {2, 0x70000000, 2}, {2, 0x80000000 + 0x01800000, 2},  // chains out of guest memory
  };
  for (const auto& c : cases) {
    harness::clearLoggedText();
    writeFrames(c.frames, c.last);
    write32(kContext + 4, kFrames);
    call(kDumpContext, kContext);
    EXPECT_EQ(countOf(" 801000"), c.lines) << c.frames << " " << c.last;
  }
}

TEST_F(ErrorHandlersTest, ThePanicsOwnBodyReportsThePlaceAndTheStackAndHalts) {
  struct Halted {};
  harness::writeString(kPanicTexts + 0, "panic in %s line %d\n");
  harness::writeString(kPanicTexts + 24, "stack\n");
  harness::writeString(kPanicTexts + 64, "%08x %08x %08x\n");
  harness::writeString(0x80700000, "file.c");
  installFake(0x8010a490, [](GuestCpuContext&) { throw Halted{}; });
  ctx.msr = 0x9032;
  ctx.r[3] = 0x80700000;
  ctx.r[4] = 77;
  EXPECT_THROW(runReplacedBody(ctx, kOsPanicBody), Halted);
  EXPECT_EQ(ctx.msr & 0x8000, 0u);  // interrupts stay off
  const std::string log = harness::loggedText();
  EXPECT_NE(log.find("[guest] panic in file.c line 77\n[guest] stack\n[guest] "), std::string::npos) << log;
}

}  // namespace
