#include <gtest/gtest.h>

#include "tests/audio/audio_fixture.h"

namespace {

class AiDma : public AudioTest {
 protected:
  // Names the buffer at physical 0x00200000 and enables a 12-block DMA.
  void start(uint16_t blocks = 12) {
    setReg(0x30, 0x0020);
    setReg(0x32, 0x0000);
    setReg(0x36, uint16_t(0x8000 | blocks));
  }
  void acknowledge() { setReg(0x0A, kDspControlAiInterrupt); }
  static void poll() { advanceDsp(guestTimeNow()); }
};

TEST_F(AiDma, RegistersMaskTheirValues) {
  setReg(0x30, 0xFFFF);
  setReg(0x32, 0xFFFF);
  setReg(0x36, 0x7FFF);
  EXPECT_EQ(reg(0x30), 0x1FFF);
  EXPECT_EQ(reg(0x32), 0xFFE0);
  EXPECT_EQ(reg(0x36), 0x7FFF);
  EXPECT_EQ(reg(0x3A), 0);  // disabled
  EXPECT_TRUE(output.blocks.empty());
  setReg(0x3A, 0x1234);  // written to the plain file, read as blocks left
  EXPECT_EQ(reg(0x3A), 0);
}

TEST_F(AiDma, EnablingSubmitsTheFirstBufferAndInterrupts) {
  for (int i = 0; i < 96; ++i) {
    memWrite16(0x80200000 + 4 * i, uint16_t(i));          // right
    memWrite16(0x80200000 + 4 * i + 2, uint16_t(1000 + i));  // left
  }
  setReg(0x0A, kDspControlAiEnable);
  start();
  ASSERT_EQ(output.blocks.size(), 1u);
  EXPECT_EQ(output.blocks[0].size(), 192u);  // 384 bytes
  EXPECT_EQ(output.blocks[0][0], 1000);
  EXPECT_EQ(output.blocks[0][1], 0);
  EXPECT_TRUE(reg(0x0A) & kDspControlAiInterrupt);
  EXPECT_EQ(piCause & kPiCauseDsp, kPiCauseDsp);
  EXPECT_EQ(reg(0x36), 0x800C);
  EXPECT_EQ(reg(0x3A), 11);
  // Enabling again only stores the length.
  setReg(0x36, 0x8010);
  EXPECT_EQ(output.blocks.size(), 1u);
  EXPECT_EQ(reg(0x36), 0x8010);
}

TEST_F(AiDma, BufferDurationsAtBothRates) {
  struct Case {
    uint32_t rate;
    uint16_t blocks;
    uint64_t ticks;
  };
  const Case cases[] = {{32000, 12, 182250}, {48000, 12, 121500}, {32000, 0, 60750}, {48000, 1, 10125}};
  for (const Case& c : cases) {
    resetDspDevice();
    audio_test::fakeRate = c.rate;
    size_t submitted = output.blocks.size();
    start(c.blocks);
    acknowledge();
    advance(c.ticks - 1);
    poll();
    EXPECT_EQ(output.blocks.size(), submitted + (c.blocks ? 1 : 0)) << c.rate << " " << c.blocks;
    EXPECT_FALSE(reg(0x0A) & kDspControlAiInterrupt);
    advance(1);
    poll();
    EXPECT_EQ(output.blocks.size(), submitted + (c.blocks ? 2 : 0)) << c.rate << " " << c.blocks;
    EXPECT_TRUE(reg(0x0A) & kDspControlAiInterrupt);  // an empty buffer still interrupts
  }
}

TEST_F(AiDma, NextBufferWaitsForTheAcknowledgement) {
  start();
  advance(1000000);
  poll();
  EXPECT_EQ(output.blocks.size(), 1u);
  acknowledge();
  poll();
  EXPECT_EQ(output.blocks.size(), 2u);
}

TEST_F(AiDma, LateBuffersFollowOnOrResynchronise) {
  start();
  acknowledge();
  // 2 ms late: due advances from the old due, so 1 ms of the next buffer
  // remains (blocks left: 32000 × 60,750 / 486,000,000 = 4, minus 1).
  advance(182250 + 121500);
  poll();
  EXPECT_EQ(output.blocks.size(), 2u);
  EXPECT_EQ(reg(0x3A), 3);
  acknowledge();
  // 0.2 s late: the schedule restarts from now.
  advance(182250 + 12150000);
  poll();
  EXPECT_EQ(output.blocks.size(), 3u);
  EXPECT_EQ(reg(0x3A), 11);
}

TEST_F(AiDma, DisablingStopsTheChain) {
  start();
  setReg(0x36, 0x000C);
  acknowledge();
  advance(182250);
  poll();
  EXPECT_EQ(output.blocks.size(), 1u);
  EXPECT_EQ(reg(0x36), 0x000C);
}

TEST_F(AiDma, LatenessReportEveryFiveSeconds) {
  auto step = [&](uint64_t late) {
    acknowledge();
    advance(182250 + late);
    poll();
  };
  auto lines = [] {
    std::string log = harness::loggedText(), found;
    for (size_t at = log.find("[dsp] worst"); at != std::string::npos; at = log.find("[dsp] worst", at + 1))
      found += log.substr(at, log.find('\n', at) + 1 - at);
    return found;
  };
  start();
  // The first report time only sets the time.
  while (guestTimeNow() < 5.1 * kTimeBaseRate) step(0);
  EXPECT_EQ(lines(), "");
  // The schedule follows on from the old due times, so delays add up:
  // 2 ms, then 3 ms behind.
  step(121500);
  step(60750);
  while (guestTimeNow() < 10.2 * kTimeBaseRate) step(0);
  EXPECT_EQ(lines(), "[dsp] worst AI DMA lateness 3.00 ms\n");
}

}  // namespace
