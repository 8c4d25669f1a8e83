// The return to the system menu through a title service stood in for by
// address: the requests, their vectors, and the failures.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kReturnToSystemMenu = 0x800ef348;
constexpr uint32_t kGetTicketViews = 0x800ef444;
constexpr uint32_t kLaunchTitle = 0x800ef564;
constexpr uint32_t kIpcOpen = 0x800e4628;
constexpr uint32_t kIpcIoctlv = 0x800e5310;
constexpr uint32_t kIpcIoctlvLaunch = 0x800e53ec;
constexpr uint32_t kTitleServicePath = 0x80455238;
constexpr uint32_t kViews = 0x803C3040;
constexpr uint32_t kFd = 0x80700000;
constexpr uint32_t kCount = 0x80700004;

struct Vector {
  uint32_t address, length;
  bool operator==(const Vector&) const = default;
};

struct Request {
  int32_t fd;
  uint32_t number, inputs, outputs;
  std::vector<Vector> vectors;
  std::vector<uint8_t> titleId;
  bool launch;
};

class TitleReturnTest : public KernelTest {
 protected:
  std::vector<Request> requests;
  int32_t openResult = 3;
  uint32_t viewCount = 1;
  int32_t getViewsResult = 0;
  int32_t launchResult = -4;
  uint32_t openedPath = 0;

  void SetUp() override {
    KernelTest::SetUp();
    harness::writeString(kTitleServicePath, "/dev/titles");
    installFake(kIpcOpen, [this](GuestCpuContext& c) {
      openedPath = c.r[3];
      c.r[3] = uint32_t(openResult);
    });
    auto ioctlv = [this](bool launch) {
      return [this, launch](GuestCpuContext& c) {
        Request r{int32_t(c.r[3]), c.r[4], c.r[5], c.r[6], {}, {}, launch};
        for (uint32_t i = 0; i < r.inputs + r.outputs; ++i) r.vectors.push_back({read32(c.r[7] + 8 * i), read32(c.r[7] + 8 * i + 4)});
        EXPECT_EQ(c.r[7] % 32, 0u);
        r.titleId = harness::readBytes(r.vectors[0].address, 8);
        EXPECT_EQ(r.vectors[0].address % 32, 0u);
        requests.push_back(r);
        if (r.number == 0x12) {
          write32(r.vectors[1].address, viewCount);
          c.r[3] = 0;
        } else if (r.number == 0x13) {
          c.r[3] = uint32_t(getViewsResult);
        } else {
          c.r[3] = uint32_t(launchResult);
        }
      };
    };
    installFake(kIpcIoctlv, ioctlv(false));
    installFake(kIpcIoctlvLaunch, ioctlv(true));
  }
};

const std::vector<uint8_t> kMenuTitle = {0, 0, 0, 1, 0, 0, 0, 2};

TEST_F(TitleReturnTest, AskForTheViewsThenLaunchTheMenuWithThem) {
  EXPECT_EQ(int32_t(call(kReturnToSystemMenu)), -4);  // the launch is refused here
  EXPECT_EQ(openedPath, kTitleServicePath);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].number, 0x12u);
  EXPECT_EQ(requests[0].inputs, 1u);
  EXPECT_EQ(requests[0].outputs, 1u);
  EXPECT_EQ(requests[0].vectors[0].length, 8u);
  EXPECT_EQ(requests[0].vectors[1].length, 4u);
  EXPECT_EQ(requests[1].number, 0x13u);
  EXPECT_EQ(requests[1].inputs, 2u);
  EXPECT_EQ(requests[1].outputs, 1u);
  EXPECT_EQ(read32(requests[1].vectors[1].address), 1u);
  EXPECT_EQ(requests[1].vectors[2], (Vector{kViews, 216}));
  EXPECT_EQ(requests[2].number, 8u);
  EXPECT_TRUE(requests[2].launch);
  EXPECT_EQ(requests[2].inputs, 2u);
  EXPECT_EQ(requests[2].outputs, 0u);
  EXPECT_EQ(requests[2].vectors[1], (Vector{kViews, 216}));
  for (const Request& r : requests) {
    EXPECT_EQ(r.fd, 3);
    EXPECT_EQ(r.titleId, kMenuTitle);
  }
}

TEST_F(TitleReturnTest, FailuresAreReturnedAsTheyCome) {
  openResult = -106;
  EXPECT_EQ(int32_t(call(kReturnToSystemMenu)), -106);
  EXPECT_TRUE(requests.empty());

  openResult = 3;
  viewCount = 2;  // not exactly one view: the count request's result
  EXPECT_EQ(call(kReturnToSystemMenu), 0u);
  EXPECT_EQ(requests.size(), 1u);

  requests.clear();
  viewCount = 1;
  getViewsResult = -1;
  EXPECT_EQ(int32_t(call(kReturnToSystemMenu)), -1);
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(TitleReturnTest, ASuccessfulLaunchWaitsForTheMenuToTakeOver) {
  struct TakenOver {};
  launchResult = 0;
  int polls = 0;
  fake_devices::state().onAdvance = [&](uint64_t) {
    if (++polls == 3) throw TakenOver{};
  };
  pollFlag.store(1);
  EXPECT_THROW(call(kReturnToSystemMenu), TakenOver);
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(TitleReturnTest, InvalidArgumentsAreRefusedWithoutARequest) {
  write32(kFd, 3);
  write32(kCount, 1);
  const struct {
    uint32_t function;
    int32_t fd;
    uint32_t views;  // the view for a launch
    uint32_t countAddress;
    uint32_t count;
  } cases[] = {
      {kGetTicketViews, -1, 0, kCount, 1},
      {kGetTicketViews, 3, 0, 0, 1},              // no count word
      {kGetTicketViews, 3, kViews + 8, kCount, 1},  // views not 32-byte aligned
      {kGetTicketViews, 3, kViews, kCount, 0},      // views asked for none
      {kLaunchTitle, -1, kViews, 0, 1},
      {kLaunchTitle, 3, kViews + 4, 0, 1},
  };
  for (const auto& c : cases) {
    write32(kFd, uint32_t(c.fd));
    write32(kCount, c.count);
    const uint32_t result = c.function == kGetTicketViews ? call(c.function, kFd, 0, 1, 2, c.views, c.countAddress)
                                                          : call(c.function, kFd, 0, 1, 2, c.views);
    EXPECT_EQ(int32_t(result), -1017) << c.fd << " " << c.views;
  }
  EXPECT_TRUE(requests.empty());
}

}  // namespace
