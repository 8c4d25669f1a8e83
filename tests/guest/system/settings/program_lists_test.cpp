// The constructor and exit lists of the executable.
#include <gtest/gtest.h>

#include <vector>

#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_settings_guestTable;

namespace {

class ProgramListsTest : public GuestTest {
 protected:
  std::vector<uint32_t> order;
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_settings_guestTable);
    for (uint32_t f : {0x80010000u, 0x80010100u, 0x80010200u})
      installFake(f, [this, f](GuestCpuContext&) { order.push_back(f); });
    installFake(0x8010a490, [](GuestCpuContext&) { fatalError("halted"); });
  }
};

TEST_F(ProgramListsTest, ConstructorsRunInListOrder) {
  const uint32_t list[] = {0x80010100, 0x80010000, 0x80010200, 0};
  for (uint32_t i = 0; i < 4; ++i) memWrite32(0x802e9dc0 + 4 * i, list[i]);
  call(0x800f6988);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x80010100, 0x80010000, 0x80010200}));
}

TEST_F(ProgramListsTest, ExitRunsTheListThenHalts) {
  memWrite32(0x802e9f40, 0x80010200);
  memWrite32(0x802e9f44, 0);
  EXPECT_GUEST_FATAL(call(0x800f69f0), "halted");
  EXPECT_EQ(order, (std::vector<uint32_t>{0x80010200}));
}

}  // namespace
