// Tests of the I/O OS: a temporary root with its NAND folder, the real
// register dispatch and mailbox, and requests sent the way the guest sends
// them (a request block in guest memory, then register writes).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/ios_device.h"
#include "hw/ipc.h"
#include "hw/mmio.h"
#include "hw/system_devices.h"
#include "runtime/startup.h"
#include "tests/harness/harness.h"

namespace ios_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kMessage = 0xCD000000;
inline constexpr uint32_t kControl = 0xCD000004;
inline constexpr uint32_t kReply = 0xCD000008;
inline constexpr uint32_t kFlags = 0xCD000030;
inline constexpr uint32_t kMask = 0xCD000034;
inline constexpr uint32_t kFlag = 0x40000000;

// Guest memory the tests use.
inline constexpr uint32_t kBlock = 0x80100000;   // request blocks, 0x40 apart
inline constexpr uint32_t kText = 0x80101000;    // paths
inline constexpr uint32_t kInput = 0x80102000;
inline constexpr uint32_t kOutput = 0x80103000;
inline constexpr uint32_t kVectors = 0x80104000;
inline constexpr uint32_t kBuffers = 0x80105000;  // vector buffers, 0x100 apart

inline uint32_t wordAt(uint32_t address) { return memRead32(address); }

class IosTest : public GuestTest {
 protected:
  std::string root;

  void SetUp() override {
    GuestTest::SetUp();
    clearRegisterDispatch();
    installHardwareDevices();
    clearIpc();
    heldEventHook = {};
    std::string templ = (fs::temp_directory_path() / "zandoro-nand-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root = templ;
    nandRoot = root + "/nand";
    fs::create_directories(nandRoot);
  }
  void TearDown() override {
    clearIpc();
    clearRegisterDispatch();
    heldEventHook = {};
    nandRoot.clear();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    GuestTest::TearDown();
  }

  std::string host(const std::string& guestPath) const { return nandRoot + guestPath; }

  static void writeHostFile(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static Bytes readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A request block at `block`: command, descriptor and arguments.
  static void buildRequest(uint32_t block, uint32_t command, int32_t fd, std::vector<uint32_t> args) {
    memWrite32(block + 0x00, command);
    memWrite32(block + 0x04, 0xDEADBEEF);
    memWrite32(block + 0x08, uint32_t(fd));
    args.resize(5, 0);
    for (size_t i = 0; i < 5; ++i) memWrite32(block + 0x0C + 4 * uint32_t(i), args[i]);
  }

  // Sends the block and runs the guest's whole handshake: clear the
  // acknowledge and its flag, take the reply, clear reply ready and its
  // flag. Returns the result the reply carries.
  static int32_t transact(uint32_t block) {
    mmioWrite32(kMask, kFlag);
    mmioWrite32(kMessage, block & 0x1FFFFFFF);
    mmioWrite32(kControl, 0x31);
    EXPECT_EQ(mmioRead32(kControl) & 0x02, 0x02u) << "acknowledge";
    mmioWrite32(kControl, 0x32);
    mmioWrite32(kFlags, kFlag);
    EXPECT_EQ(mmioRead32(kControl) & 0x04, 0x04u) << "reply ready";
    EXPECT_EQ(mmioRead32(kReply), block & 0x1FFFFFFF);
    mmioWrite32(kControl, 0x34);
    mmioWrite32(kFlags, kFlag);
    EXPECT_EQ(wordAt(block), 8u);
    return int32_t(wordAt(block + 4));
  }

  static int32_t openPath(const std::string& path, uint32_t mode = 0, uint32_t block = kBlock) {
    harness::writeString(kText, path);
    buildRequest(block, 1, 0, {kText, mode});
    return transact(block);
  }
  static int32_t close(int32_t fd) {
    buildRequest(kBlock, 2, fd, {});
    return transact(kBlock);
  }
  static int32_t ioctl(int32_t fd, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                       uint32_t outputLength) {
    buildRequest(kBlock, 6, fd, {number, input, inputLength, output, outputLength});
    return transact(kBlock);
  }
  // An ioctlv with the given buffers (address, length) as its vectors.
  static int32_t ioctlv(int32_t fd, uint32_t number, uint32_t inputCount,
                        const std::vector<std::pair<uint32_t, uint32_t>>& vectors) {
    for (size_t i = 0; i < vectors.size(); ++i) {
      memWrite32(kVectors + 8 * uint32_t(i), vectors[i].first);
      memWrite32(kVectors + 8 * uint32_t(i) + 4, vectors[i].second);
    }
    buildRequest(kBlock, 7, fd, {number, inputCount, uint32_t(vectors.size()) - inputCount, kVectors});
    return transact(kBlock);
  }
  static uint32_t buffer(uint32_t index) { return kBuffers + 0x100 * index; }
};

}  // namespace ios_test
