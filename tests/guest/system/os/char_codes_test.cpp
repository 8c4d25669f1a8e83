// Code points to single-byte and double-byte font codes.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_os_guestTable;

namespace {

constexpr uint32_t kToSingleByte = 0x800f5870;
constexpr uint32_t kToDoubleByte = 0x800f58e8;
constexpr uint32_t kTable = 0x80358BB0;
constexpr uint32_t kPage = 0x80360000;

class CharCodesTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_os_guestTable);
  }
};

TEST_F(CharCodesTest, SingleByteCodes) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0x41, 0x41}, {0, 0},     {0x7F, 0x7F},   {0x80, 0},
                                                 {0x9F, 0},    {0xA0, 0xA0}, {0xFF, 0xFF}, {0x100, 0},
                                                 {0xFFFFFFFF, 0}};
  for (const auto& [cp, code] : cases) EXPECT_EQ(call(kToSingleByte, cp), code) << std::hex << cp;
}

TEST_F(CharCodesTest, DoubleByteCodesComeFromTheTable) {
  memWrite32(kTable + 4 * 0x30, kPage);  // page 0x30xx
  memWrite16(kPage + 2 * 0x00, 0x8140);
  memWrite16(kPage + 2 * 0x42, 0x82A0);
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x3000, 0x8140}, {0x3042, 0x82A0}, {0x3041, 0}, {0x4E00, 0}, {0x10000, 0}, {0xFFFFFFFF, 0}};
  for (const auto& [cp, code] : cases) EXPECT_EQ(call(kToDoubleByte, cp), code) << std::hex << cp;
  // Code points above 0xFFFF never read the table: a table word that would
  // be read for them points nowhere.
  memWrite32(kTable + 4 * 0x100, 0xFFFFFFF0);
  EXPECT_EQ(call(kToDoubleByte, 0x10000u), 0u);
}

}  // namespace
