#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/fakes/fake_devices.h"

namespace {

class GuestMemoryTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
  }
};

TEST_F(GuestMemoryTest, MainMemoryViewsAlias) {
  memWrite8(0x80001000, 0x5A);
  EXPECT_EQ(memRead8(0x00001000), 0x5A);
  EXPECT_EQ(memRead8(0xC0001000), 0x5A);
  memWrite8(0x93FFFFFF, 0xA5);
  EXPECT_EQ(memRead8(0x13FFFFFF), 0xA5);
  EXPECT_EQ(memRead8(0xD3FFFFFF), 0xA5);
}

TEST_F(GuestMemoryTest, ScratchAreaIsNotMirrored) {
  memWrite8(0xE0000000, 0x11);
  EXPECT_EQ(memRead8(0x00000000), 0);
  EXPECT_EQ(memRead8(0x80000000), 0);
  EXPECT_EQ(memRead8(0xE0000000), 0x11);
}

TEST_F(GuestMemoryTest, MemoryStartsZeroForEveryTest) {
  // The previous tests wrote here; each test starts from zero.
  EXPECT_EQ(memRead8(0x80001000), 0);
  EXPECT_EQ(memRead8(0x93FFFFFF), 0);
  EXPECT_EQ(memRead8(0xE0000000), 0);
}

TEST_F(GuestMemoryTest, GuestPtrFoldsViews) {
  EXPECT_EQ(guestPtr(0xC0000123), guestPtr(0x00000123));
  EXPECT_EQ(guestPtr(0x80000123), guestPtr(0x00000123));
  EXPECT_EQ(guestPtr(0xD0000040), guestBase + 0x10000040);
  EXPECT_EQ(guestPtr(0x90000040), guestBase + 0x10000040);
}

TEST_F(GuestMemoryTest, BigEndianAccessors) {
  write32(0x80002000, 0x11223344);
  EXPECT_EQ(harness::readBytes(0x80002000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  write16(0x80002004, 0xABCD);
  EXPECT_EQ(read16(0x80002004), 0xABCD);
  write64(0x80002008, 0x0102030405060708ull);
  EXPECT_EQ(read8(0x80002008), 1);
  EXPECT_EQ(read32(0x8000200C), 0x05060708u);
  writeF32(0x80002010, 1.5f);
  EXPECT_EQ(read32(0x80002010), 0x3FC00000u);
  writeF64(0x80002018, -2.0);
  EXPECT_EQ(read64(0x80002018), 0xC000000000000000ull);
  EXPECT_EQ(readF64(0x80002018), -2.0);
}

TEST_F(GuestMemoryTest, GuestFieldsByOffset) {
  constexpr GuestField<uint16_t> state{0x2C8};
  constexpr GuestField<float> scale{0x10};
  state.set(0x80003000, 2);
  scale.set(0x80003000, 0.25f);
  EXPECT_EQ(read16(0x800032C8), 2);
  EXPECT_EQ(state.get(0x80003000), 2);
  EXPECT_EQ(scale.get(0x80003000), 0.25f);
  EXPECT_EQ(state.at(0x80003000), 0x800032C8u);
}

TEST_F(GuestMemoryTest, HardwareRangeGoesToTheRegisterRoutines) {
  fake_devices::state().read = [](uint32_t address, unsigned) { return address == 0xCC003004 ? 0xF0u : 7u; };
  EXPECT_EQ(read32(0xCC003004), 0xF0u);
  EXPECT_EQ(read16(0xCFFFFFFE), 7);
  write8(0xCC008000, 0x61);
  auto& a = fake_devices::state().accesses;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].address, 0xCC003004u);
  EXPECT_EQ(a[1].size, 2u);
  EXPECT_TRUE(a[2].isWrite);
  EXPECT_EQ(a[2].value, 0x61u);
}

TEST_F(GuestMemoryTest, SixtyFourBitStoreToRegistersIsTwoWordWritesHighFirst) {
  write64(0xCC008000, 0x1122334455667788ull);
  auto& a = fake_devices::state().accesses;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].address, 0xCC008000u);
  EXPECT_EQ(a[0].value, 0x11223344u);
  EXPECT_EQ(a[1].address, 0xCC008004u);
  EXPECT_EQ(a[1].value, 0x55667788u);
}

TEST_F(GuestMemoryTest, FloatStoreToRegistersPassesTheBitPattern) {
  writeF32(0xCC008000, 1.0f);
  ASSERT_EQ(fake_devices::state().accesses.size(), 1u);
  EXPECT_EQ(fake_devices::state().accesses[0].value, 0x3F800000u);
}

TEST_F(GuestMemoryTest, AddressesAroundTheHardwareRange) {
  memWrite32(0x80000000 + kMainMemorySize - 4, 0xCAFEF00D);
  EXPECT_EQ(read32(0xC0000000 + kMainMemorySize - 4), 0xCAFEF00Du);  // last word of the 0xC view
  memWrite32(0x90000000, 0x12345678);
  EXPECT_EQ(read32(0xD0000000), 0x12345678u);
  EXPECT_EQ(read32(0xCFFFFFFC), 0u);
  EXPECT_EQ(fake_devices::state().accesses.size(), 1u);
}

TEST_F(GuestMemoryTest, ReadGuestStringStopsAtZeroOrMaximum) {
  harness::writeString(0x80004000, "abc");
  EXPECT_EQ(readGuestString(0x80004000, 64), "abc");
  EXPECT_EQ(readGuestString(0x80004000, 2), "ab");
  EXPECT_EQ(readGuestString(0x80004000, 0), "");
}

using GuestMemoryDeathTest = GuestMemoryTest;

TEST_F(GuestMemoryDeathTest, UnmappedAccessesFaultNamingTheGuestAddress) {
  struct Case {
    uint32_t address;
    bool write;
    const char* expected;
  };
  const Case cases[] = {
      {0x81800000, true, "host exception c0000005: guest address 81800000 \\(write\\)"},
      {0x94000000, false, "host exception c0000005: guest address 94000000 \\(read\\)"},
      {0xE0004000, false, "host exception c0000005: guest address e0004000 \\(read\\)"},
      {0xCBFFFFFC, false, "host exception c0000005: guest address cbfffffc \\(read\\)"},
      {0xFFFFFFFC, false, "host exception c0000005: guest address fffffffc \\(read\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          [[maybe_unused]] static volatile uint64_t sink;
          if (c.write) write32(c.address, 1);
          else if (c.address == 0xFFFFFFFC) sink = read64(c.address);
          else sink = read32(c.address);
        },
        ::testing::ExitedWithCode(1), c.expected);
  }
}

}  // namespace
