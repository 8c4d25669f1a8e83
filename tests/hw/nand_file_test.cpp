#include <sys/stat.h>
#include <unistd.h>

#include "hw/nand_file.h"
#include "tests/hw/ios_fixture.h"

namespace {

using namespace ios_test;

Bytes hundredBytes() {
  Bytes b(100);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i + 1);
  return b;
}

class NandFileTest : public IosTest {
 protected:
  const std::string path = "/tmp/data.bin";
  void SetUp() override {
    IosTest::SetUp();
    writeHostFile(host(path), hundredBytes());
  }
  static int32_t read(int32_t fd, uint32_t buffer, uint32_t length) {
    buildRequest(kBlock, 3, fd, {buffer, length});
    return transact(kBlock);
  }
  static int32_t write(int32_t fd, uint32_t buffer, uint32_t length) {
    buildRequest(kBlock, 4, fd, {buffer, length});
    return transact(kBlock);
  }
  static int32_t seek(int32_t fd, int32_t offset, int32_t whence) {
    buildRequest(kBlock, 5, fd, {uint32_t(offset), uint32_t(whence)});
    return transact(kBlock);
  }
  static std::pair<uint32_t, uint32_t> stats(int32_t fd) {
    EXPECT_EQ(ioctl(fd, 11, 0, 0, kOutput, 8), 0);
    return {wordAt(kOutput), wordAt(kOutput + 4)};
  }
};

TEST_F(NandFileTest, ReadsMoveThePositionUpToTheEnd) {
  const int32_t fd = openPath(path, 1);
  ASSERT_EQ(fd, 1);
  const Bytes file = hundredBytes();
  EXPECT_EQ(read(fd, kOutput, 64), 64);
  EXPECT_EQ(harness::readBytes(kOutput, 64), Bytes(file.begin(), file.begin() + 64));
  EXPECT_EQ(read(fd, kOutput, 64), 36);
  EXPECT_EQ(harness::readBytes(kOutput, 36), Bytes(file.begin() + 64, file.end()));
  EXPECT_EQ(read(fd, kOutput, 64), 0);
  EXPECT_EQ(stats(fd), std::make_pair(100u, 100u));
}

TEST_F(NandFileTest, SeeksStayInsideTheFile) {
  const int32_t fd = openPath(path, 1);
  struct Case {
    int32_t offset, whence, result;
  };
  const Case cases[] = {
      {0, 2, 100}, {1, 2, -101}, {-1, 0, -101}, {-10, 1, 90}, {5, 0, 5}, {95, 7, -101}, {-100, 9, 0},
      {0x7FFFFFFF, 1, -101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.whence);
    EXPECT_EQ(seek(fd, c.offset, c.whence), c.result);
  }
  EXPECT_EQ(stats(fd).second, 0u);
}

TEST_F(NandFileTest, WritesGrowTheFileAndAreOnDiskAtOnce) {
  const int32_t fd = openPath(path, 3);
  ASSERT_EQ(seek(fd, 95, 0), 95);
  harness::writeBytes(kInput, Bytes(10, 0xAB));
  EXPECT_EQ(write(fd, kInput, 10), 10);
  EXPECT_EQ(stats(fd), std::make_pair(105u, 105u));
  Bytes expected = hundredBytes();
  expected.resize(95);
  expected.insert(expected.end(), 10, 0xAB);
  EXPECT_EQ(readHostFile(host(path)), expected);
}

TEST_F(NandFileTest, ReadOnlyDescriptorsWriteNothing) {
  const int32_t fd = openPath(path, 1);
  harness::writeBytes(kInput, Bytes(10, 0xAB));
  EXPECT_EQ(write(fd, kInput, 10), 0);
  EXPECT_EQ(readHostFile(host(path)), hundredBytes());
}

TEST_F(NandFileTest, OpenNeverCreatesAndRefusesWhatIsNoFile) {
  EXPECT_EQ(openPath("/tmp/missing", 3), -106);
  EXPECT_FALSE(fs::exists(host("/tmp/missing")));
  EXPECT_EQ(openPath("/tmp", 1), -106);
  EXPECT_EQ(openPath("/tmp/../tmp/data.bin", 1), -101);
  if (::geteuid() != 0) {  // root opens anything
    ::chmod(host(path).c_str(), 0444);
    EXPECT_EQ(openPath(path, 2), -102);
    EXPECT_EQ(openPath(path, 1), 1);
  }
}

TEST_F(NandFileTest, OtherRequestsAreRefused) {
  const int32_t fd = openPath(path, 1);
  EXPECT_EQ(ioctl(fd, 12, 0, 0, kOutput, 8), -101);
  EXPECT_EQ(ioctlv(fd, 11, 0, {{kOutput, 8}}), -4);
  EXPECT_NE(harness::loggedText().find("[ios] nand file ioctl c\n"), std::string::npos);
}

TEST_F(NandFileTest, BuffersOutsideGuestMemoryAreRefused) {
  const int32_t fd = openPath(path, 3);
  EXPECT_EQ(read(fd, 0, 10), -101);
  EXPECT_EQ(read(fd, 0x817FFFF0, 0x20), -101);  // runs past main memory
  EXPECT_EQ(write(fd, 0x80000000 | 0x05000000, 4), -101);
  EXPECT_EQ(stats(fd), std::make_pair(100u, 0u));
  EXPECT_EQ(read(fd, 0x817FFFF0, 0x10), 16);  // the last bytes of main memory
}

// A host file whose writes fail: the guest is told, never given a count.
TEST_F(NandFileTest, HostWriteFailuresAreReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", host("/tmp/full"));
  NandFile file("/tmp/full", "/dev/full", 3);
  file.stream = std::fopen("/dev/full", "r+b");
  ASSERT_NE(file.stream, nullptr);
  harness::writeBytes(kInput, Bytes(10, 1));
  EXPECT_EQ(file.write(kInput, 10), -101);
  EXPECT_EQ(file.position, 0);
  EXPECT_EQ(file.close(), 0);
}

}  // namespace
