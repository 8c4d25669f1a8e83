// The request calls against the real I/O OS: what each sends, what it
// returns, and the cache and address work around it.
#include "tests/guest/system/ipc/ipc_test.h"

namespace {

using namespace ipc_test;

class IpcRequestTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    ASSERT_EQ(startIpc(), 0);
  }
  int32_t open(const std::string& path, uint32_t mode) {
    harness::writeString(kText, path);
    return int32_t(call(kIpcOpen, kText, mode));
  }
  // The request block the driver holds: the first allocation of its heap.
  static uint32_t firstRequest() { return kAreaLow + 32; }
};

TEST_F(IpcRequestTest, OpenSendsThePhysicalPathAndReturnsTheDescriptor) {
  writeHostFile(host("/tmp/ten.chars"), {1, 2, 3});
  const int32_t fd = open("/tmp/ten.chars", 1);
  EXPECT_GT(fd, 0);
  const uint32_t request = firstRequest();
  EXPECT_EQ(memRead32(request + 0x0C), kText - 0x80000000u);
  EXPECT_EQ(memRead32(request + 0x10), 1u);
  EXPECT_EQ(memRead32(request + 0x08), 1u);  // the command the reply echoes
  ASSERT_FALSE(flushes.empty());
  EXPECT_EQ(flushes[0], Range(kText, 15));   // path and its zero byte
  EXPECT_EQ(int32_t(call(kIosClose, uint32_t(fd))), 0);
  EXPECT_EQ(int32_t(call(kIosClose, uint32_t(fd))), -4);
  EXPECT_EQ(open("/dev/nothing", 0), -6);
}

TEST_F(IpcRequestTest, ReadWriteAndSeekOnANandFile) {
  writeHostFile(host("/tmp/data.bin"), {10, 11, 12, 13, 14, 15, 16, 17});
  const int32_t fd = open("/tmp/data.bin", 3);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(iosSeek(ctx, fd, 2, 0), 2);
  invalidates.clear();
  EXPECT_EQ(iosRead(ctx, fd, kBuffer, 4), 4);
  EXPECT_EQ(harness::readBytes(kBuffer, 4), (Bytes{12, 13, 14, 15}));
  // Before sending, the whole buffer; after the reply exactly the bytes read.
  EXPECT_NE(std::find(invalidates.begin(), invalidates.end(), Range(kBuffer, 4)), invalidates.end());
  EXPECT_EQ(std::count(invalidates.begin(), invalidates.end(), Range(kBuffer, 4)), 2);
  harness::writeBytes(kOutput, {0xAA, 0xBB});
  EXPECT_EQ(iosWrite(ctx, fd, kOutput, 2), 2);
  EXPECT_EQ(iosSeek(ctx, fd, -1, 2), 7);
  invalidates.clear();
  EXPECT_EQ(iosRead(ctx, fd, kBuffer, 16), 1);
  EXPECT_EQ(std::count(invalidates.begin(), invalidates.end(), Range(kBuffer, 1)), 1);
  EXPECT_EQ(iosRead(ctx, fd, kBuffer, 16), 0);
  EXPECT_EQ(iosCloseAsync(ctx, fd, 0, 0), 0);
  EXPECT_EQ(readHostFile(host("/tmp/data.bin")), (Bytes{10, 11, 12, 13, 14, 15, 0xAA, 0xBB}));
}

TEST_F(IpcRequestTest, ReadOfNoBufferSendsZero) {
  writeHostFile(host("/tmp/data.bin"), {1});
  const int32_t fd = open("/tmp/data.bin", 1);
  const int32_t result = iosRead(ctx, fd, 0, 4);
  EXPECT_LT(result, 0);
  EXPECT_EQ(memRead32(firstRequest() + 0x0C), 0u);
}

TEST_F(IpcRequestTest, IoctlConvertsItsBuffers) {
  const int32_t fd = open("/dev/di", 0);
  ASSERT_GT(fd, 0);
  memWrite32(kBuffer, 0x88000000);
  memWrite32(kOutput, 0xFFFFFFFF);
  EXPECT_EQ(int32_t(call(kIosIoctl, uint32_t(fd), 0x88u, kBuffer, 32u, kOutput, 32u)), 1);
  EXPECT_EQ(memRead32(kOutput), 2u);
  const uint32_t request = firstRequest();
  EXPECT_EQ(memRead32(request + 0x10), kBuffer - 0x80000000u);  // input stays physical
  EXPECT_EQ(memRead32(request + 0x18), kOutput);                // output converted back
}

TEST_F(IpcRequestTest, IoctlvConvertsTheVectorAndBack) {
  const int32_t fd = open("/dev/es", 0);
  ASSERT_GT(fd, 0);
  memWrite32(kVector, kBuffer);   // input
  memWrite32(kVector + 4, 32);
  memWrite32(kVector + 8, kOutput);  // output
  memWrite32(kVector + 12, 4);
  uint32_t sentVector = 0, sentIn = 0, sentOut = 0;
  installFake(kSleepOnThreadQueue, [&](GuestCpuContext& c) {
    const uint32_t request = c.r[3] - IpcRequest::kWaitQueue;
    sentVector = IpcRequest::arg(request, 3);
    sentIn = memRead32(kVector);
    sentOut = memRead32(kVector + 8);
    const size_t before = wakes.size();
    for (int turn = 0; turn < 64 && wakes.size() == before; ++turn) deliverInterrupt();
  });
  EXPECT_EQ(int32_t(call(kIpcIoctlv, uint32_t(fd), 7u, 1u, 1u, kVector)), 0);
  EXPECT_EQ(sentVector, kVector - 0x80000000u);
  EXPECT_EQ(sentIn, kBuffer - 0x80000000u);
  EXPECT_EQ(sentOut, kOutput - 0x80000000u);
  EXPECT_EQ(memRead32(kVector), kBuffer);
  EXPECT_EQ(memRead32(kVector + 8), kOutput);
  // Output entries are flushed before input entries, then the vector.
  const std::vector<Range> expected{{kOutput, 4}, {kBuffer, 32}, {kVector, 16}};
  EXPECT_TRUE(std::search(flushes.begin(), flushes.end(), expected.begin(), expected.end()) != flushes.end());
}

TEST_F(IpcRequestTest, AsynchronousFormsCallBackFromTheInterrupt) {
  harness::writeString(kText, "/dev/es");
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 0x1234), 0);
  EXPECT_TRUE(completions.empty());
  drain();
  ASSERT_EQ(completions.size(), 1u);
  const int32_t fd = completions[0].first;
  EXPECT_GT(fd, 0);
  EXPECT_EQ(completions[0].second, 0x1234u);
  memWrite32(kVector, kOutput);
  memWrite32(kVector + 4, 4);
  EXPECT_EQ(int32_t(call(kIosIoctlvAsync, uint32_t(fd), 7u, 0u, 1u, kVector, kCallback, 7u)), 0);
  EXPECT_EQ(int32_t(call(kIpcIoctlAsync, uint32_t(fd), 1u, 0u, 0u, 0u, 0u, kCallback, 8u)), 0);
  drain();
  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(completions[1], std::make_pair(0, 7u));
  EXPECT_EQ(completions[2], std::make_pair(-4, 8u));  // ioctl not served by this device
  EXPECT_EQ(memRead32(kVector), kOutput);
  // A callback of 0 makes the asynchronous form synchronous.
  EXPECT_EQ(int32_t(call(kIpcIoctlAsync, uint32_t(fd), 1u, 0u, 0u, 0u, 0u, 0u, 0u)), -4);
  EXPECT_EQ(iosCloseAsync(ctx, fd, 0, 0), 0);
}

TEST_F(IpcRequestTest, ExhaustedHeapFailsEveryCallWithoutTheIoOs) {
  while (ipcAlloc(ctx, driverHeapHandle(), 64, 32) != 0) {
  }
  const uint32_t control = mmioRead32(kControl);
  harness::writeString(kText, "/dev/es");
  EXPECT_EQ(int32_t(call(kIpcOpen, kText, 0u)), -22);
  EXPECT_EQ(int32_t(call(kIosClose, 1u)), -22);
  EXPECT_EQ(iosRead(ctx, 1, kBuffer, 4), -22);
  EXPECT_EQ(iosWrite(ctx, 1, kBuffer, 4), -22);
  EXPECT_EQ(iosSeek(ctx, 1, 0, 0), -22);
  EXPECT_EQ(int32_t(call(kIosIoctl, 1u, 1u, 0u, 0u, 0u, 0u)), -22);
  EXPECT_EQ(int32_t(call(kIpcIoctlv, 1u, 1u, 0u, 0u, kVector)), -22);
  EXPECT_EQ(int32_t(call(kIosIoctlvAsync, 1u, 1u, 0u, 0u, kVector, kCallback, 0u)), -22);
  EXPECT_EQ(mmioRead32(kControl), control);
  EXPECT_TRUE(completions.empty());
}

TEST_F(IpcRequestTest, BoundedStringLengthStopsAtTheZeroOrTheLimit) {
  harness::writeString(kText, "abcdef");
  EXPECT_EQ(boundedStringLength(kText, 64), 6u);
  EXPECT_EQ(boundedStringLength(kText, 4), 4u);
  EXPECT_EQ(boundedStringLength(kText, 0), 0u);
  // A path longer than 64 characters flushes 65 bytes.
  harness::writeString(kText, std::string(80, 'x'));
  call(kIpcOpen, kText, 0u);
  EXPECT_EQ(flushes[0], Range(kText, 65));
}

}  // namespace
