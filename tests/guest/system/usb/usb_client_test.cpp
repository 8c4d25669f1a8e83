// The USB host client against a recording Bluetooth controller device.
#include <memory>

#include "tests/guest/system/ipc/ipc_test.h"

extern const GuestFunctionTable guest_usb_guestTable;

namespace {

using namespace ipc_test;

constexpr uint32_t kUsbInit = 0x800f8b50;
constexpr uint32_t kUsbOpen = 0x800f8dac;
constexpr uint32_t kUsbClose = 0x800f8ee0;
constexpr uint32_t kInterruptIn = 0x800f9320;
constexpr uint32_t kBulkIn = 0x800f9394;
constexpr uint32_t kBulkOut = 0x800f9408;
constexpr uint32_t kControl = 0x800f9a10;
constexpr uint32_t kHandle = 0x80206000;

// The controller stand-in: records each vector request's fields.
struct Controller : IosDevice {
  static inline std::vector<std::vector<Bytes>> requests;
  static inline std::vector<uint32_t> numbers;
  int32_t ioctlv(uint32_t, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                 bool&) override {
    std::vector<Bytes> fields;
    for (uint32_t i = 0; i < inputCount + inOutCount; ++i) {
      const IoctlvEntry e = readIoctlvVector(vectors, i);
      fields.push_back(e.length == 0 ? Bytes{} : harness::readBytes(e.address, e.length));
    }
    requests.push_back(fields);
    numbers.push_back(number);
    return 7;
  }
};

class UsbTest : public IpcTest {
 protected:
  uint32_t heapFree = 0;
  void SetUp() override {
    IpcTest::SetUp();
    installTable(guest_usb_guestTable);
    Controller::requests.clear();
    Controller::numbers.clear();
    installBtDeviceFactory([] { return std::unique_ptr<IosDevice>(new Controller); });
    installFake(kGetIpcBufferLow, [](GuestCpuContext& c) { c.r[3] = memRead32(kIpcBufferLow); });
    ASSERT_EQ(startIpc(), 0);
    ASSERT_EQ(call(kUsbInit), 0u);
    heapFree = memRead32(memRead32(kIpcHeapTable + 16) + 4);
    harness::writeString(kText, "oh1");
  }
  void TearDown() override {
    installBtDeviceFactory(nullptr);
    IpcTest::TearDown();
  }
  int32_t open() { return int32_t(call(kUsbOpen, kText, 0x57eu, 0x305u, kHandle)); }
  uint32_t usbHeapFree() const { return memRead32(memRead32(kIpcHeapTable + 16) + 4); }
};

TEST_F(UsbTest, InitClaimsItsHeapOnce) {
  const uint32_t low = memRead32(kIpcBufferLow);
  EXPECT_EQ(call(kUsbInit), 0u);
  EXPECT_EQ(memRead32(kIpcBufferLow), low);
  EXPECT_EQ(heapFree, 4096u - 16u);
}

TEST_F(UsbTest, OpenBuildsTheDevicePath) {
  EXPECT_EQ(int32_t(call(kUsbOpen, kText, 0x57eu, 0x305u, 0u)), -4);
  const int32_t fd = open();
  EXPECT_GT(fd, 0);
  EXPECT_EQ(int32_t(memRead32(kHandle)), fd);
  EXPECT_EQ(usbHeapFree(), heapFree);
  EXPECT_EQ(int32_t(call(kUsbOpen, kText, 0x57eu, 0x306u, kHandle)), -6);
  EXPECT_EQ(int32_t(memRead32(kHandle)), -6);
}

TEST_F(UsbTest, TransfersCarryTheirFields) {
  const int32_t fd = open();
  memWrite32(ctx.r[1] + 8, 0x99);  // the control transfer's ninth argument
  EXPECT_EQ(call(kControl, uint32_t(fd), 0x20u, 0u, 0x1234u, 0u, 3u, kBuffer, kCallback), 0u);
  EXPECT_EQ(call(kBulkOut, uint32_t(fd), 0x02u, 0x0102u, kBuffer, kCallback, 1u), 0u);
  EXPECT_EQ(call(kBulkIn, uint32_t(fd), 0x82u, 64u, kBuffer, kCallback, 2u), 0u);
  EXPECT_EQ(call(kInterruptIn, uint32_t(fd), 0x81u, 16u, kBuffer, kCallback, 3u), 0u);
  drain();
  ASSERT_EQ(Controller::requests.size(), 4u);
  EXPECT_EQ(Controller::numbers, (std::vector<uint32_t>{0, 1, 1, 2}));
  EXPECT_EQ(Controller::requests[0][2], (Bytes{0x34, 0x12}));
  EXPECT_EQ(Controller::requests[0][4], (Bytes{0x03, 0x00}));
  EXPECT_EQ(Controller::requests[0][5], (Bytes{0}));
  EXPECT_EQ(Controller::requests[1][0], (Bytes{0x02}));
  EXPECT_EQ(Controller::requests[1][1], (Bytes{0x01, 0x02}));
  EXPECT_EQ(Controller::requests[3][0], (Bytes{0x81}));
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions[0], std::make_pair(7, 0x99u));
  EXPECT_EQ(completions[3], std::make_pair(7, 3u));
  EXPECT_EQ(usbHeapFree(), heapFree);  // every buffer given back
  EXPECT_EQ(call(kUsbClose, uint32_t(fd), kCallback, 4u), 0u);
  drain();
  EXPECT_EQ(completions.back(), std::make_pair(0, 4u));
  EXPECT_EQ(usbHeapFree(), heapFree);
}

TEST_F(UsbTest, ControlBufferRules) {
  const int32_t fd = open();
  memWrite32(ctx.r[1] + 8, 0);
  EXPECT_EQ(int32_t(call(kControl, uint32_t(fd), 0x20u, 0u, 0u, 0u, 1u, 0u, kCallback)), -4);
  EXPECT_EQ(int32_t(call(kControl, uint32_t(fd), 0x20u, 0u, 0u, 0u, 1u, kBuffer + 4, kCallback)), -4);
  EXPECT_EQ(usbHeapFree(), heapFree);
  EXPECT_EQ(call(kControl, uint32_t(fd), 0x20u, 0u, 0u, 0u, 0u, 0u, kCallback), 0u);
  drain();
  ASSERT_EQ(Controller::requests.size(), 1u);
  EXPECT_TRUE(Controller::requests[0][6].empty());
}

TEST_F(UsbTest, ARefusedTransferGivesEverythingBack) {
  const int32_t fd = open();
  installFake(0x800e522c, [](GuestCpuContext& c) { c.r[3] = uint32_t(-8); });
  EXPECT_EQ(int32_t(call(kBulkIn, uint32_t(fd), 0x82u, 64u, kBuffer, kCallback, 2u)), -8);
  memWrite32(ctx.r[1] + 8, 0);
  EXPECT_EQ(int32_t(call(kControl, uint32_t(fd), 0x20u, 0u, 0u, 0u, 0u, 0u, kCallback)), -8);
  drain();
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(usbHeapFree(), heapFree);
}

}  // namespace
