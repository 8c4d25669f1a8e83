#include <gtest/gtest.h>

#include "gfx/perf.h"
#include "gfx/registers.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

using PerfTest = GfxTest;

TEST_F(PerfTest, OffMeansNoCountsAndNoReport) {
  resetGraphicsPerf(false);
  { PerfTimer t(PerfSection::Draw); }
  EXPECT_EQ(s_perf[int(PerfSection::Draw)].count, 0u);
  EXPECT_EQ(s_perf[int(PerfSection::Draw)].ticks, 0u);
}

TEST_F(PerfTest, TimerCountsWhenOn) {
  resetGraphicsPerf(true);
  { PerfTimer t(PerfSection::Copy); }
  { PerfTimer t(PerfSection::Copy); }
  EXPECT_EQ(s_perf[int(PerfSection::Copy)].count, 2u);
  resetGraphicsPerf(false);
}

TEST_F(PerfTest, CulledDrawsAreTimedButNotDecoded) {
  resetGraphicsPerf(true);
  s_bp_regs[0x00] = 3u << 14;  // cull everything
  parse({0x90, 0x00, 0x03});   // three vertices of no bytes
  parse({0x90, 0x00, 0x00});   // count 0: not even timed
  EXPECT_EQ(s_perf[int(PerfSection::Draw)].count, 1u);
  EXPECT_EQ(s_perf[int(PerfSection::Decode)].count, 0u);
  parse({0xB8, 0x00, 0x01});  // a point is drawn
  EXPECT_EQ(s_perf[int(PerfSection::Draw)].count, 2u);
  EXPECT_EQ(s_perf[int(PerfSection::Decode)].count, 1u);
  EXPECT_EQ(s_perf[int(PerfSection::Consts)].count, 1u);
  EXPECT_EQ(s_perf[int(PerfSection::VsFill)].count, 1u);
  resetGraphicsPerf(false);
}

TEST_F(PerfTest, ReportEveryFiveSeconds) {
  resetGraphicsPerf(true);
  const uint64_t f = 1000;  // ticks of 1 ms
  reportGraphicsPerfAt(1000, f);  // first present: starts the interval
  s_perf[int(PerfSection::Present)] = {300 * 2, 300};
  s_perf[int(PerfSection::Draw)] = {250, 1000};
  s_perf[int(PerfSection::VsFill)] = {50, 12};
  reportGraphicsPerfAt(1000 + 4999, f);
  EXPECT_EQ(harness::loggedText().find("[gfxperf]"), std::string::npos);
  reportGraphicsPerfAt(1000 + 5000, f);
  EXPECT_NE(harness::loggedText().find("[gfxperf] ms/s: draw 50.0 (200/s) tex 0.0 decode 0.0 texhash 0.0 efbhash 0.0 "
                                       "copy 0.0 (0/s) present 120.0\n"),
            std::string::npos);
  EXPECT_NE(harness::loggedText().find("[gfxperf] ms/s: consts 0.0 (vsfill 10.0, 2/s) map 0.0 submit 0.0\n"),
            std::string::npos);
  EXPECT_EQ(s_perf[int(PerfSection::Present)].count, 0u);
  harness::clearLoggedText();
  reportGraphicsPerfAt(1000 + 9999, f);  // the next interval starts at the report
  EXPECT_EQ(harness::loggedText().find("[gfxperf]"), std::string::npos);
  resetGraphicsPerf(false);
}

}  // namespace
