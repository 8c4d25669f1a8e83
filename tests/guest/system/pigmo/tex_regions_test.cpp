// The default texture-region and TLUT-region callbacks.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_pigmo_guestTable;

namespace {

constexpr uint32_t kDefaultTexRegion = 0x800db498;
constexpr uint32_t kDefaultTlutRegion = 0x800db58c;
constexpr uint32_t kStatePointer = 0x80458540;
constexpr uint32_t kState = 0x80380000;
constexpr uint32_t kTexObj = 0x80200000;

class TexRegionTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_pigmo_guestTable);
    memWrite32(kStatePointer, kState);
    // The accessors read the texture object as the library keeps it.
    installFake(0x800e0c54, [](GuestCpuContext& c) { c.r[3] = read32(c.r[3] + 20); });
    installFake(0x800e0c74, [](GuestCpuContext& c) { c.r[3] = read8(c.r[3] + 31) & 1; });
  }
  uint32_t pick(uint32_t format, bool mipmap, uint32_t map) {
    write32(kTexObj + 20, format);
    write8(kTexObj + 31, mipmap ? 0x03 : 0x02);
    return call(kDefaultTexRegion, kTexObj, map);
  }
};

TEST_F(TexRegionTest, TheGroupFollowsFormatAndMipmapTheRecordTheMap) {
  struct Case {
    uint32_t format;
    bool mipmap;
    uint32_t map, offset;
  };
  const Case cases[] = {
      {6, false, 3, 776}, {6, true, 3, 904},  {9, true, 0, 600},   {8, false, 2, 632}, {10, true, 1, 616},
      {1, true, 7, 840},  {7, false, 7, 712}, {0, false, 0, 600},  {14, true, 0, 728}, {1, false, 9, 616},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick(c.format, c.mipmap, c.map), kState + c.offset) << c.format << " " << c.mipmap << " " << c.map;
}

TEST_F(TexRegionTest, TheStateBlockIsFoundThroughItsWord) {
  memWrite32(kStatePointer, kState + 0x1000);
  EXPECT_EQ(pick(9, false, 0), kState + 0x1000 + 600);
}

TEST_F(TexRegionTest, TlutRegionsExistForIndicesBelowTwenty) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, kState + 984}, {1, kState + 1000}, {19, kState + 1288}, {20, 0}, {0xFFFFFFFF, 0}, {0x80000000, 0}};
  for (const auto& [index, record] : cases) EXPECT_EQ(call(kDefaultTlutRegion, index), record) << index;
}

}  // namespace
