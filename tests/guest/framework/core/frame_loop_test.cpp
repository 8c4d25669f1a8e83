// The application frame loop: the order of the per-frame calls, the object
// each one is made on, the optional manager and the singleton read once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "guest/framework/core/framework_core.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_framework_core_guestTable;

namespace {

struct LeaveLoop {};

constexpr uint32_t kApp = 0x80500000;
constexpr uint32_t kDisplay = 0x80501000;
constexpr uint32_t kGraphics = 0x80502000;
constexpr uint32_t kScene = 0x80503000;
constexpr uint32_t kOptional = 0x80504000;
constexpr uint32_t kSingleton = 0x80505000;
constexpr uint32_t kOtherDisplay = 0x80506000;
constexpr uint32_t kOtherSingleton = 0x80507000;
constexpr uint32_t kFakes = 0x80620000;

class FrameLoopTest : public GuestTest {
 protected:
  std::vector<std::string> calls;
  uint32_t nextFake = kFakes;
  int framesLeft = 1;
  uint32_t optional = 0;         // what getOptionalManager returns
  std::vector<uint32_t> displays{kDisplay};  // returned in turn by getDisplayManager
  size_t displayTurn = 0;
  std::map<uint32_t, std::string> names{{kApp, "app"},     {kDisplay, "D"},   {kGraphics, "G"},
                                        {kScene, "S"},     {kOptional, "O"},  {kSingleton, "H"},
                                        {kOtherDisplay, "D'"}, {kOtherSingleton, "H'"}};

  // Puts a fake into slot `offset` of the table at `table`: it logs its
  // name and the object it is called on, then runs `body`.
  void slot(uint32_t table, uint32_t offset, const std::string& name,
            std::function<void(GuestCpuContext&)> body = nullptr) {
    const uint32_t address = nextFake;
    nextFake += 4;
    write32(table + offset, address);
    installFake(address, [this, name, body](GuestCpuContext& c) {
      calls.push_back(name + "@" + names[c.r[3]]);
      if (body) body(c);
    });
  }
  // An object whose class table (at `table`) is referred to from `field`.
  static void object(uint32_t object, uint32_t field, uint32_t table) { write32(object + field, table); }

  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_framework_core_guestTable);
    object(kApp, 0, 0x80510000);
    object(kDisplay, 4, 0x80511000);
    object(kOtherDisplay, 4, 0x80511000);
    object(kGraphics, 0, 0x80512000);
    object(kScene, 0, 0x80513000);
    object(kOptional, 0, 0x80514000);
    object(kSingleton, 16, 0x80515000);
    object(kOtherSingleton, 16, 0x80515000);
    auto returns = [](uint32_t value) { return [value](GuestCpuContext& c) { c.r[3] = value; }; };
    slot(0x80510000, 16, "getD", [this](GuestCpuContext& c) { c.r[3] = displays[displayTurn++ % displays.size()]; });
    slot(0x80510000, 24, "getG", returns(kGraphics));
    slot(0x80510000, 28, "getS", returns(kScene));
    slot(0x80510000, 32, "getO", [this](GuestCpuContext& c) { c.r[3] = optional; });
    slot(0x80510000, 36, "A");
    slot(0x80510000, 40, "B");
    for (uint32_t i = 0; i < 4; ++i) slot(0x80511000, 8 + 4 * i, "D" + std::to_string(i + 1));
    for (uint32_t i = 0; i < 4; ++i) slot(0x80512000, 8 + 4 * i, "G" + std::to_string(i + 1));
    slot(0x80512000, 32, "G5");
    slot(0x80513000, 8, "S1");
    slot(0x80513000, 12, "S2");
    slot(0x80514000, 12, "Op");
    slot(0x80515000, 8, "H1");
    slot(0x80515000, 12, "H2");
    // The last call of a frame ends the loop after the wanted frames.
    write32(0x80512000 + 12, nextFake);
    installFake(nextFake, [this](GuestCpuContext& c) {
      calls.push_back("G2@" + names[c.r[3]]);
      if (--framesLeft == 0) throw LeaveLoop{};
    });
    nextFake += 4;
    memWrite32(kFrameworkSingleton, kSingleton);
  }

  void run() {
    try {
      call(kRunFrameLoopCallback, kApp);
    } catch (const LeaveLoop&) {
    }
  }

  static std::vector<std::string> frame(bool withOptional, const std::string& d = "D",
                                        const std::string& h = "H") {
    std::vector<std::string> out{"getD@app", "D1@" + d, "A@app", "getG@app", "G1@G", "H1@" + h,
                                 "getD@app", "D2@" + d, "getG@app", "G3@G", "getS@app", "S2@S",
                                 "getG@app", "G5@G", "getG@app", "G4@G", "getD@app", "D3@" + d,
                                 "getS@app", "S1@S", "H2@" + h, "getO@app"};
    if (withOptional) out.insert(out.end(), {"getO@app", "Op@O"});
    out.insert(out.end(), {"getD@app", "D4@" + d, "B@app", "getG@app", "G2@G"});
    return out;
  }
};

TEST_F(FrameLoopTest, AFrameWithoutTheOptionalManagerMakesTwentySevenCalls) {
  run();
  EXPECT_EQ(calls, frame(false));
  EXPECT_EQ(calls.size(), 27u);
}

TEST_F(FrameLoopTest, TheOptionalOperationRunsOnTheObjectOfTheSecondGetterCall) {
  optional = kOptional;
  framesLeft = 2;
  run();
  std::vector<std::string> expected = frame(true);
  const std::vector<std::string> second = frame(true);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(calls.size(), 58u);

  // A getter that hands out another object the second time: the operation
  // goes to that second object.
  calls.clear();
  framesLeft = 1;
  uint32_t turn = 0;
  slot(0x80510000, 32, "getO", [&turn](GuestCpuContext& c) { c.r[3] = turn++ == 0 ? kOptional : kOtherDisplay; });
  write32(kOtherDisplay + 0, 0x80514000);
  names[kOtherDisplay] = "O'";
  run();
  EXPECT_EQ(calls[22], "getO@app");
  EXPECT_EQ(calls[23], "Op@O'");
}

TEST_F(FrameLoopTest, EveryOperationGoesToTheObjectTheGetterJustReturned) {
  displays = {kDisplay, kOtherDisplay};
  run();
  std::vector<std::string> on;
  for (const std::string& c : calls) {
    if (c[0] == 'D') on.push_back(c);
  }
  EXPECT_EQ(on, (std::vector<std::string>{"D1@D", "D2@D'", "D3@D", "D4@D'"}));
}

TEST_F(FrameLoopTest, TheSingletonIsReadOnce) {
  framesLeft = 2;
  slot(0x80510000, 36, "A", [](GuestCpuContext&) { memWrite32(kFrameworkSingleton, kOtherSingleton); });
  run();
  size_t singletonCalls = 0;
  for (const std::string& c : calls) {
    if (c[0] == 'H') {
      EXPECT_EQ(c.substr(c.find('@')), "@H");
      ++singletonCalls;
    }
  }
  EXPECT_EQ(singletonCalls, 4u);
}

}  // namespace
