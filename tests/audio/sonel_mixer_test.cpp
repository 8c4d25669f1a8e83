#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace {

constexpr uint32_t kList = 0x80100000;
constexpr uint32_t kBuffers = 0x80200000;

// Writes a list of 16-bit words at kList.
void writeList(std::initializer_list<uint16_t> words) {
  uint32_t at = kList;
  for (uint16_t w : words) {
    memWrite16(at, w);
    at += 2;
  }
}
uint16_t hi(uint32_t a) { return uint16_t(a >> 16); }
uint16_t lo(uint32_t a) { return uint16_t(a); }

class SonelCommandList : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    bootSonel();
    resetSonelDebugState();
  }
  // Fills every bus with one value through a bus set-up record.
  void setBuses(int32_t value, int16_t step) {
    uint32_t rec = kBuffers + 0x8000;
    for (int k = 0; k < 12; ++k) {
      memWrite32(rec + 6 * k, uint32_t(value));
      memWrite16(rec + 6 * k + 4, uint16_t(step));
    }
    writeList({0, hi(rec), lo(rec), 14});
    audioMixHle(kList, 4);
  }
};

TEST_F(SonelCommandList, VolumeRamps) {
  struct Case {
    uint16_t from, to;
    std::vector<std::pair<int, uint16_t>> samples;  // index, value
  };
  const Case cases[] = {
      {0, 0x8000, {{0, 0}, {1, 341}, {2, 682}, {95, 32426}}},
      {0x8000, 0x8000, {{0, 0x8000}, {50, 0x8000}, {95, 0x8000}}},
      {0x8000, 0, {{0, 0x8000}, {95, 341}}},
      {0xFFFF, 0, {{0, 0xFFFF}}},
  };
  for (const Case& c : cases) {
    uint16_t ramp[96];
    buildVolumeRamp(c.from, c.to, ramp);
    for (auto [i, v] : c.samples) EXPECT_EQ(ramp[i], v) << c.from << "->" << c.to << " at " << i;
  }
}

TEST_F(SonelCommandList, BusSetupCountsWithWrapAround) {
  uint32_t rec = kBuffers;
  const int32_t initial[12] = {5, 0, 0x7FFFFFF0, -7, 0, 0, 0, 0, 0, 0, 0, 100};
  const int16_t step[12] = {0, -1, 1, 2, 0, 0, 0, 0, 0, 0, 0, -32768};
  for (int k = 0; k < 12; ++k) {
    memWrite32(rec + 6 * k, uint32_t(initial[k]));
    memWrite16(rec + 6 * k + 4, uint16_t(step[k]));
  }
  writeList({0, hi(rec), lo(rec), 14});
  audioMixHle(kList, 4);
  EXPECT_EQ(sonelMixer.bus[0][95], 5);
  EXPECT_EQ(sonelMixer.bus[1][95], -95);
  EXPECT_EQ(sonelMixer.bus[2][15], 0x7FFFFFFF);
  EXPECT_EQ(sonelMixer.bus[2][16], INT32_MIN);  // wraps
  EXPECT_EQ(sonelMixer.bus[3][10], 13);
  EXPECT_EQ(sonelMixer.bus[11][95], 100 - 32768 * 95);
}

TEST_F(SonelCommandList, AddAndSubtractBuffers) {
  setBuses(10, 0);
  for (int i = 0; i < 96; ++i) memWrite32(kBuffers + 4 * i, uint32_t(i));
  writeList({1, hi(kBuffers), lo(kBuffers), 1, hi(kBuffers), lo(kBuffers), 2, hi(kBuffers), lo(kBuffers), 14});
  audioMixHle(kList, 10);
  EXPECT_EQ(sonelMixer.bus[0][50], 60);
  EXPECT_EQ(sonelMixer.bus[1][95], 105);
  EXPECT_EQ(sonelMixer.bus[2][95], 10);  // surround untouched
}

TEST_F(SonelCommandList, FrameOutputClampsAndWritesRightFirst) {
  uint32_t rec = kBuffers + 0x8000;
  const int32_t initial[3] = {40000, -40000, 7};
  for (int k = 0; k < 12; ++k) {
    memWrite32(rec + 6 * k, uint32_t(k < 3 ? initial[k] : 0));
    memWrite16(rec + 6 * k + 4, 0);
  }
  uint32_t surround = kBuffers + 0x1000, out = kBuffers + 0x2000;
  writeList({0, hi(rec), lo(rec), 11, 0x8000, hi(surround), lo(surround), hi(out), lo(out), 14});
  drainMails();
  audioMixHle(kList, 10);
  for (int i : {0, 95}) {
    EXPECT_EQ(int16_t(memRead16(out + 4 * i)), -32768) << i;     // right
    EXPECT_EQ(int16_t(memRead16(out + 4 * i + 2)), 32767) << i;  // left
    EXPECT_EQ(int32_t(memRead32(surround + 4 * i)), 7) << i;
  }
  EXPECT_EQ(readMail(), 0xDCD10004u);
  EXPECT_TRUE(reg(0x0A) & kDspControlDspInterrupt);
  // The buses are kept.
  EXPECT_EQ(sonelMixer.bus[0][3], 40000);
}

TEST_F(SonelCommandList, FrameOutputWithoutSurroundAndRampedVolume) {
  setBuses(1000, 0);
  uint32_t out = kBuffers + 0x2000;
  memWrite32(0x80000000, 0xA5A5A5A5);  // a zero surround address writes nothing
  writeList({12, 0, hi(0), lo(0), hi(out), lo(out), 14});
  audioMixHle(kList, 7);
  // Ramp from unity to 0: sample 95 is scaled by 341.
  EXPECT_EQ(int16_t(memRead16(out + 2)), 1000);
  EXPECT_EQ(int16_t(memRead16(out + 95 * 4 + 2)), (1000 * 341) >> 15);
  EXPECT_EQ(memRead32(0x80000000), 0xA5A5A5A5u);
  EXPECT_EQ(sonelMixer.mainVolume, 0);
  EXPECT_EQ(readMail(), 0xDCD10004u);
}

TEST_F(SonelCommandList, AuxiliaryExchangeSendsAndReturns) {
  setBuses(0, 1);  // every bus counts 0, 1, 2, ...
  uint32_t send = kBuffers, ret = kBuffers + 0x1000;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 96; ++i) memWrite32(ret + 0x180 * c + 4 * i, uint32_t(1000 * (c + 1)));
  // Bus B (id 6) at unity return volume.
  writeList({6, 0x8000, hi(send), lo(send), hi(ret), lo(ret), 14});
  audioMixHle(kList, 7);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(int32_t(memRead32(send + 0x180 * c + 4 * 40)), 40) << c;
    EXPECT_EQ(sonelMixer.bus[c][40], 40 + 1000 * (c + 1)) << c;
  }
  EXPECT_EQ(sonelMixer.auxReturnVolume[1], 0x8000);
}

TEST_F(SonelCommandList, ReturnBufferAtZeroMixesSilence) {
  setBuses(5, 0);
  for (int i = 0; i < 0x480; i += 4) memWrite32(0x80000000 + i, 0x01000000);
  writeList({5, 0x8000, 0, 0, 0, 0, 14});
  audioMixHle(kList, 7);
  EXPECT_EQ(sonelMixer.bus[0][0], 5);
  EXPECT_EQ(sonelMixer.bus[2][95], 5);
}

TEST_F(SonelCommandList, ListLengthsAndLimits) {
  for (int i = 0; i < 96; ++i) memWrite32(kBuffers + 4 * i, 1);
  setBuses(0, 0);
  // Length 0 still copies 33 words: the add and the end past the stated
  // length are reached.
  const uint16_t words[] = {3, 1, 2, 1, hi(kBuffers), lo(kBuffers), 14, 1, hi(kBuffers), lo(kBuffers)};
  for (size_t i = 0; i < std::size(words); ++i) memWrite16(kList + 2 * uint32_t(i), words[i]);
  audioMixHle(kList, 0);
  EXPECT_EQ(sonelMixer.bus[0][0], 1);

  // 70 commands of id 3 (3 words each): stops after the 64th without a
  // message; a 65th command (an add) is never reached.
  for (int i = 0; i < 64; ++i) {
    memWrite16(kList + 6 * i, 3);
  }
  memWrite16(kList + 6 * 64, 1);
  memWrite16(kList + 6 * 64 + 2, hi(kBuffers));
  memWrite16(kList + 6 * 64 + 4, lo(kBuffers));
  harness::clearLoggedText();
  audioMixHle(kList, 210);
  EXPECT_EQ(sonelMixer.bus[0][0], 1);
  EXPECT_EQ(harness::loggedText().find("unknown"), std::string::npos);
}

TEST_F(SonelCommandList, UnknownCommandIsLoggedAndEndsTheList) {
  for (int i = 0; i < 3; ++i) {  // use up the three logged lists
    writeList({14});
    audioMixHle(kList, 1);
  }
  harness::clearLoggedText();
  writeList({3, 0, 0, 15, 14});
  audioMixHle(kList, 5);
  EXPECT_EQ(harness::loggedText(), "[sonel] unknown command 000f at 3\n");
}

TEST_F(SonelCommandList, FirstThreeListsAreLogged) {
  writeList({3, 0xABCD, 0x0001, 14});
  audioMixHle(kList, 4);
  EXPECT_EQ(harness::loggedText(), "[sonel] cmdlist (4 words): 0003 abcd 0001 000e \n");
  audioMixHle(kList, 4);
  audioMixHle(kList, 4);
  harness::clearLoggedText();
  audioMixHle(kList, 4);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(SonelCommandList, AddressesOutsideMemoryAreHarmless) {
  setBuses(3, 0);
  writeList({1, 0x0FFF, 0xFFF0, 11, 0x8000, 0x1FFF, 0xFF00, 0x1FFF, 0xFF00, 14});
  audioMixHle(kList, 10);
  EXPECT_EQ(sonelMixer.bus[0][0], 3);
}

}  // namespace
