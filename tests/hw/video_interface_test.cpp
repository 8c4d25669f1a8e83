#include <gtest/gtest.h>

#include "hw/hardware.h"
#include "hw/mmio.h"
#include "hw/video_interface.h"
#include "runtime/timebase.h"
#include "tests/harness/harness.h"

namespace {

constexpr uint64_t kPeriod = 1013513;  // 59.94 Hz
constexpr uint32_t kDi0 = 0xCC002030;
constexpr uint32_t kDi1 = 0xCC002034;

class VideoInterfaceTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    initGuestClock();
    clearRegisterDispatch();
    installHardwareDevices();
    clearVi();
    piMask = kPiCauseVideo;
  }
  void TearDown() override {
    clearVi();
    clearRegisterDispatch();
    GuestTest::TearDown();
  }
  // A field clock whose current field starts at `start`.
  static void startFieldAt(uint64_t start, uint32_t parity = 0) { setViFieldClock({start, start + kPeriod, parity}); }
};

TEST_F(VideoInterfaceTest, ResetValuesAndDefaultRate) {
  const uint64_t before = guestTimeNow();
  resetVi();
  const ViFieldClock clock = viFieldClock();
  EXPECT_GE(clock.lastFieldStart, before);
  EXPECT_EQ(clock.nextFieldDue, clock.lastFieldStart + kPeriod);
  EXPECT_EQ(mmioRead16(0xCC002000), 0x0F06);
  EXPECT_EQ(mmioRead16(0xCC002002), 0x0001);
  EXPECT_EQ(mmioRead16(0xCC00206E), 0x0001);
  EXPECT_EQ(mmioRead32(kDi0), 0x11070001u);
  EXPECT_EQ(mmioRead32(kDi1), 0x10010001u);
  const ViFieldRate rate = viFieldRate();
  EXPECT_DOUBLE_EQ(rate.rate, 59.94);
  EXPECT_EQ(rate.period, kPeriod);
  EXPECT_EQ(rate.lines, 263u);
}

TEST_F(VideoInterfaceTest, FieldsAlternateBetweenTheTwoRetraceInterrupts) {
  resetVi();
  const uint64_t start = 1000000000;
  startFieldAt(start);
  advanceVi(start + kPeriod - 1);
  EXPECT_EQ(viFieldClock().fieldParity, 0u);
  advanceVi(start + kPeriod);
  EXPECT_EQ(mmioRead16(kDi0) & 0x8000, 0x8000);
  EXPECT_EQ(mmioRead16(kDi1) & 0x8000, 0);
  EXPECT_EQ(piCause & kPiCauseVideo, kPiCauseVideo);

  mmioWrite16(kDi0, 0x1107);  // the guest clears the status
  EXPECT_EQ(mmioRead16(kDi0), 0x1107);
  EXPECT_EQ(piCause & kPiCauseVideo, 0u);
  mmioWrite16(kDi0, 0x9107);  // and cannot set it
  EXPECT_EQ(mmioRead16(kDi0), 0x1107);

  advanceVi(start + 2 * kPeriod + 5);
  EXPECT_EQ(mmioRead16(kDi1) & 0x8000, 0x8000);
  EXPECT_EQ(mmioRead16(kDi0) & 0x8000, 0);
  EXPECT_EQ(viFieldClock().lastFieldStart, start + 2 * kPeriod);
}

TEST_F(VideoInterfaceTest, LatePollsCatchUpOneFieldAtATimeOrRestart) {
  resetVi();
  const uint64_t start = 1000000000;
  startFieldAt(start);
  const uint64_t late = start + 4 * kPeriod;  // three periods after the due time
  advanceVi(late);
  EXPECT_EQ(viFieldClock().lastFieldStart, start + kPeriod);
  advanceVi(late);
  advanceVi(late);
  EXPECT_EQ(viFieldClock().lastFieldStart, start + 3 * kPeriod);
  advanceVi(late);
  EXPECT_EQ(viFieldClock().lastFieldStart, start + 4 * kPeriod);
  advanceVi(late);
  EXPECT_EQ(viFieldClock().lastFieldStart, start + 4 * kPeriod);

  startFieldAt(start);
  const uint64_t veryLate = start + kPeriod + 4 * kPeriod + 1;
  advanceVi(veryLate);
  EXPECT_EQ(viFieldClock().lastFieldStart, veryLate);
  EXPECT_EQ(viFieldClock().nextFieldDue, veryLate + kPeriod);
}

TEST_F(VideoInterfaceTest, BeamPositionAtTheStartOfAField) {
  resetVi();
  const uint64_t future = guestTimeNow() + 1000 * kTimeBaseRate;
  startFieldAt(future, 0);
  EXPECT_EQ(mmioRead16(0xCC00202C), 1);
  EXPECT_EQ(mmioRead16(0xCC00202E), 1);
  startFieldAt(future, 1);
  EXPECT_EQ(mmioRead16(0xCC00202C), 264);
  mmioWrite16(0xCC00202C, 0x55);  // stored, never read back
  EXPECT_EQ(mmioRead16(0xCC00202C), 264);
}

TEST_F(VideoInterfaceTest, RateFollowsTheTimingRegisters) {
  resetVi();
  struct Case {
    const char* what;
    uint16_t width, equalisation, oddA, oddB, evenA, evenB, clock;
    double rate;
    uint32_t lines;
  };
  // raw = clock / (W * (2 * 3E + blanking counts)).
  const Case cases[] = {
      {"60 Hz", 429, 0, 262, 262, 263, 262, 0, 27000000.0 / (429 * 1049), 263},
      {"50 Hz", 432, 0, 312, 313, 312, 313, 0, 50.0, 313},
      {"equalisation counts three times per field", 432, 4, 300, 313, 300, 313, 0, 50.0, 313},
      {"54 MHz clock", 429, 0, 262, 262, 263, 262, 1, 59.94, 263},  // raw 120 Hz
      {"the game's values, without active lines", 429, 6, 12, 13, 12, 13, 0, 59.94, 263},  // raw 732 Hz
      {"no width", 0, 6, 12, 13, 12, 13, 0, 59.94, 263},
      {"empty odd field", 429, 0, 0, 0, 12, 13, 0, 59.94, 263},
      {"all zero", 0, 0, 0, 0, 0, 0, 0, 59.94, 263},
      {"below 40 Hz", 1000, 0, 700, 0, 700, 0, 0, 59.94, 263},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mmioWrite16(0xCC002006, c.width);
    mmioWrite16(0xCC002000, c.equalisation);
    mmioWrite16(0xCC00200C, c.oddA);
    mmioWrite16(0xCC00200E, c.oddB);
    mmioWrite16(0xCC002010, c.evenA);
    mmioWrite16(0xCC002012, c.evenB);
    mmioWrite16(0xCC00206C, c.clock);
    const ViFieldRate rate = viFieldRate();
    EXPECT_DOUBLE_EQ(rate.rate, c.rate);
    EXPECT_EQ(rate.lines, c.lines);
    EXPECT_EQ(rate.period, uint64_t(double(kTimeBaseRate) / c.rate));
    // Nothing divides by zero: the beam position and a field still work.
    (void)mmioRead16(0xCC00202E);
    advanceVi(viFieldClock().nextFieldDue);
  }
}

TEST_F(VideoInterfaceTest, VerticalCountChangesAreLogged) {
  resetVi();
  harness::clearLoggedText();
  mmioWrite16(kDi0, 0x1107);
  EXPECT_EQ(harness::loggedText(), "");
  mmioWrite16(kDi0, 0x1108);
  mmioWrite16(kDi0, 0x1109);
  EXPECT_EQ(harness::loggedText(),
            "[vi] DI0 vct=264, field rate 59.94 Hz\n[vi] DI0 vct=265, field rate 59.94 Hz\n");
}

}  // namespace
