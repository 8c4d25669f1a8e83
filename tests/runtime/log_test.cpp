#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

namespace {

class LogTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
  }
  static int countFrames(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("  frame "); at != std::string::npos; at = log.find("  frame ", at + 1)) ++n;
    return n;
  }
};

TEST_F(LogTest, LongLinesAreCut) {
  std::string text(3000, 'x');
  printLog("%s", text.c_str());
  EXPECT_EQ(harness::loggedText(), std::string(2047, 'x'));
}

TEST_F(LogTest, FatalReportsRegistersAndBackTrace) {
  ctx.lr = 0x80002000;
  ctx.ctr = 0x80003000;
  ctx.r[1] = 0x81000000;
  ctx.r[3] = 3;
  ctx.r[4] = 4;
  ctx.r[5] = 5;
  ctx.msr = 0x9032;
  memWrite32(0x81000000, 0x81000100);  // frame 0
  memWrite32(0x81000100, 0x81000200);  // frame 1
  memWrite32(0x81000104, 0x80004444);
  memWrite32(0x81000200, 0);           // end of chain
  memWrite32(0x81000204, 0x80005555);
  EXPECT_GUEST_FATAL(fatalError("bad %d", 7), "bad 7");
  EXPECT_EQ(harness::loggedText(),
            "FATAL: bad 7\n"
            "  lr=80002000 ctr=80003000 r1=81000000 r3=00000003 r4=00000004 r5=00000005 msr=00009032\n"
            "  frame  0: sp=81000100 lr=80004444\n"
            "  frame  1: sp=81000200 lr=80005555\n");
}

TEST_F(LogTest, BackTraceLimitsAndRanges) {
  struct Case {
    const char* name;
    uint32_t r1;
    uint32_t chainWord;  // the word at r1
    bool selfLoop;
    int fatalFrames;
    int dumpFrames;
  };
  const Case cases[] = {
      {"self-pointing chain", 0x81000000, 0x81000000, true, 24, 20},
      {"chain word at the end of main memory", 0x81000000, 0x817FFFFC, false, 0, 0},
      {"stack in second memory", 0x90001000, 0x90001000, true, 0, 20},
      {"chain word just above main memory", 0x81000000, 0x81800000, false, 0, 0},
      {"stack pointer outside memory", 0x00001000, 0x00001000, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.r1 >= 0x80000000u) memWrite32(c.r1, c.chainWord);
    ctx.r[1] = c.r1;
    harness::clearLoggedText();
    EXPECT_GUEST_FATAL(fatalError("x"), "x");
    EXPECT_EQ(countFrames(harness::loggedText()), c.fatalFrames);
    harness::clearLoggedText();
    dumpState("test");
    EXPECT_EQ(countFrames(harness::loggedText()), c.dumpFrames);
  }
}

TEST_F(LogTest, StateDumpNamesThreadAndContext) {
  memWrite32(0x800000E4, 0x80400000);
  memWrite32(0x800000D4, 0x80400010);
  ctx.lr = 1;
  ctx.ctr = 2;
  ctx.r[1] = 0;
  ctx.r[3] = 3;
  ctx.r[4] = 4;
  ctx.msr = 5;
  dumpState("watchdog");
  EXPECT_EQ(harness::loggedText(),
            "---- state dump (watchdog) ----\n"
            "  lr=00000001 ctr=00000002 r1=00000000 r3=00000003 r4=00000004 msr=00000005 curthread=80400000 "
            "curctx=80400010\n");
}

TEST(LogDeathTest, FatalExitsWithOneEvenWithAnEmptyNoMsgboxValue) {
  EXPECT_EXIT(
      {
        setenv("ZANDORO_NO_MSGBOX", "", 1);
        fatalError("stop %s", "here");
      },
      ::testing::ExitedWithCode(1), "FATAL: stop here");
}

TEST(LogDeathTest, HostFaultOutsideTheGuestWindowNamesTheHostAddresses) {
  EXPECT_EXIT(
      {
        installHostFaultHandler();
        // The division in machine code: the sanitizers would catch a C++ one.
        int dividend = 7;
        int zero = 0;
        asm volatile("cltd\n\tidivl %1" : "+a"(dividend) : "r"(zero) : "edx");
      },
      ::testing::ExitedWithCode(1), "FATAL: host exception c0000094 at 0x[0-9a-f]+ \\(address \\(nil\\)\\)");
}

TEST(LogDeathTest, WatchdogDumpsPeriodically) {
  EXPECT_EXIT(
      {
        startWatchdogThread(1);
        sleep(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "---- state dump \\(watchdog\\) ----(.|\n)*---- state dump \\(watchdog\\) ----");
}

}  // namespace
