#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/fakes/fake_devices.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;

namespace {

class DispatchTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    installTable(zandoro_runtime_guestTable);
  }
};

TEST_F(DispatchTest, CallGuestRunsTheRegisteredFunction) {
  int calls = 0;
  installFake(0x80004000, [&](GuestCpuContext& c) {
    ++calls;
    c.r[3] = c.r[3] + c.r[4];
  });
  EXPECT_EQ(call(0x80004000, 2, 40), 42u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

TEST_F(DispatchTest, UnknownAddressesAreFatal) {
  installFake(0x80004000, [](GuestCpuContext&) {});
  ctx.lr = 0x80001234;
  for (uint32_t a : {0x80004002u, 0x7FFFFFFCu, 0x81800000u, 0x80004004u, 0x00004000u}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "call to unknown address %08x (lr=80001234)", a);
    EXPECT_GUEST_FATAL(callGuest(ctx, a), expected);
  }
}

TEST_F(DispatchTest, JumpGuestKeepsLrAndNamesCtrWhenUnknown) {
  uint32_t lrSeen = 0;
  installFake(0x80004010, [&](GuestCpuContext& c) { lrSeen = c.lr; });
  ctx.lr = 0x80005550;
  jumpGuest(ctx, 0x80004010);
  EXPECT_EQ(lrSeen, 0x80005550u);
  ctx.ctr = 0x80004020;
  EXPECT_GUEST_FATAL(jumpGuest(ctx, 0x80004020), "jump to unknown address 80004020 (lr=80005550 ctr=80004020)");
}

TEST_F(DispatchTest, CallThroughR3AcceptsBothViews) {
  int calls = 0;
  installFake(0x80004000, [&](GuestCpuContext& c) {
    ++calls;
    EXPECT_EQ(c.lr, 0x80009990u);
  });
  ctx.lr = 0x80009990;
  for (uint32_t r3 : {0x80004000u, 0x00004000u}) {
    ctx.r[3] = r3;
    callGuest(ctx, 0x800f2604);
    EXPECT_EQ(ctx.r[3], r3);
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(DispatchTest, CallThroughR3FailuresReportBit31Set) {
  ctx.lr = 0x80009990;
  ctx.r[3] = 0x01800000;
  EXPECT_GUEST_FATAL(callThroughR3(ctx), "call to unknown address 81800000 (lr=80009990)");
  ctx.r[3] = 0x00004002;
  EXPECT_GUEST_FATAL(callThroughR3(ctx), "call to unknown address 80004002 (lr=80009990)");
  ctx.r[3] = 0x00004000;
  EXPECT_GUEST_FATAL(callThroughR3(ctx), "call to unknown address 80004000 (lr=80009990)");
}

TEST_F(DispatchTest, EmulateRfiReturnsOnlyToTheCaller) {
  ctx.lr = 0x80001000;
  ctx.srr1 = 0x00009032;
  ctx.srr0 = 0x80001000;
  emulateRfi(ctx);
  EXPECT_EQ(ctx.msr, 0x9032u);
  ctx.msr = 0;
  ctx.srr0 = 0x00001000;  // the physical form of the return address
  emulateRfi(ctx);
  EXPECT_EQ(ctx.msr, 0x9032u);
  ctx.srr0 = 0x80001004;
  ctx.srr1 = 0x2032;
  EXPECT_GUEST_FATAL(emulateRfi(ctx), "rfi reached in recompiled code (srr0=80001004 lr=80001000)");
  EXPECT_EQ(ctx.msr, 0x2032u);
}

TEST_F(DispatchTest, TrapsAndIllegalInstructionsAreFatal) {
  ctx.lr = 0x80001000;
  ctx.r[3] = 7;
  EXPECT_GUEST_FATAL(reportTrap(ctx, 0x80002000), "trap at 80002000 (lr=80001000 r3=00000007)");
  EXPECT_GUEST_FATAL(reportIllegalInstruction(ctx, 0x80002004, 0xDEADBEEF),
                     "illegal instruction deadbeef at 80002004 (lr=80001000)");
}

TEST_F(DispatchTest, EmptyGuestFunctionChangesNothing) {
  ctx.r[3] = 5;
  ctx.lr = 0x80001000;
  GuestCpuContext before = ctx;
  emptyGuestFunction(ctx);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST_F(DispatchTest, RegisteringLogsTheEntryCount) {
  static const GuestFunctionEntry entries[] = {{0x80004000, emptyGuestFunction}, {0x80004004, emptyGuestFunction}};
  harness::clearLoggedText();
  registerGuestFunctions({entries, 2, nullptr, 0});
  EXPECT_EQ(harness::loggedText(), "2 guest functions registered\n");
  EXPECT_EQ(lookupGuestFunction(0x80004004), &emptyGuestFunction);
}

TEST_F(DispatchTest, ReplacedBodiesRunOnlyWhenRegistered) {
  static int bodyRuns;
  bodyRuns = 0;
  static const GuestFunctionEntry bodies[] = {{0x800ee64c, [](GuestCpuContext&) { ++bodyRuns; }}};
  ctx.lr = 0x80001000;
  EXPECT_GUEST_FATAL(runReplacedBody(ctx, 0x800ee64c), "call to unknown address 800ee64c (lr=80001000)");
  registerGuestFunctions({nullptr, 0, bodies, 1});
  runReplacedBody(ctx, 0x800ee64c);
  EXPECT_EQ(bodyRuns, 1);
}

}  // namespace
