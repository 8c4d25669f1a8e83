// The fixture of the I/O-OS client tests: the real mailbox and devices on a
// temporary NAND folder, the request library installed, and small fakes for
// the kernel services it calls. A synchronous caller's sleep runs the IPC
// interrupt handler until its request is woken, as the kernel would deliver
// the interrupt.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "guest/system/ipc/ipc_records.h"
#include "hw/hardware.h"
#include "hw/ios_device.h"
#include "hw/ipc.h"
#include "hw/mmio.h"
#include "hw/system_devices.h"
#include "runtime/startup.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_ipc_guestTable;

namespace ipc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Range = std::pair<uint32_t, uint32_t>;

// Entry points.
inline constexpr uint32_t kInitIpc = 0x800e4210;
inline constexpr uint32_t kIpcOpen = 0x800e4628;
inline constexpr uint32_t kIosClose = 0x800e4808;
inline constexpr uint32_t kIpcIoctlAsync = 0x800e4e88;
inline constexpr uint32_t kIosIoctl = 0x800e4fc0;
inline constexpr uint32_t kIosIoctlvAsync = 0x800e522c;
inline constexpr uint32_t kIpcIoctlv = 0x800e5310;
inline constexpr uint32_t kIpcIoctlvRestart = 0x800e53ec;
inline constexpr uint32_t kCopyIpcBufferBounds = 0x800f5938;
inline constexpr uint32_t kIpcGetBufferAreaLo = 0x800f5930;
inline constexpr uint32_t kGetIpcBufferLow = 0x800e3dc4;

// Kernel and neighbours, faked.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
inline constexpr uint32_t kSetInterruptHandler = 0x800f15e4;
inline constexpr uint32_t kUnmaskInterrupts = 0x800f19a8;
inline constexpr uint32_t kSetCurrentContext = 0x800ee64c;
inline constexpr uint32_t kClearContext = 0x800ee874;
inline constexpr uint32_t kInitThreadQueue = 0x800f3e20;
inline constexpr uint32_t kSleepOnThreadQueue = 0x800f4f38;
inline constexpr uint32_t kWakeThreadQueue = 0x800f5024;
inline constexpr uint32_t kInvalidate = 0x800edddc;
inline constexpr uint32_t kFlush = 0x800ede08;
inline constexpr uint32_t kIpcInitBufferArea = 0x800e3d50;
inline constexpr uint32_t kGetIpcBufferHigh = 0x800e3dbc;
inline constexpr uint32_t kSetIpcBufferLow = 0x800e3dcc;

inline constexpr uint32_t kControl = 0xCD000004;
inline constexpr uint32_t kAreaLow = 0x93400000;   // the IPC buffer area
inline constexpr uint32_t kAreaHigh = 0x93600000;
inline constexpr uint32_t kText = 0x80201000;      // test data, 32-byte aligned
inline constexpr uint32_t kBuffer = 0x80202000;
inline constexpr uint32_t kOutput = 0x80203000;
inline constexpr uint32_t kVector = 0x80204000;
inline constexpr uint32_t kCallback = 0x80010000;  // a completion callback fake
inline constexpr uint32_t kContext = 0x80205000;

class IpcTest : public GuestTest {
 protected:
  std::string root;
  std::vector<Range> flushes, invalidates;
  std::vector<uint32_t> wakes;
  std::vector<std::pair<int32_t, uint32_t>> completions;  // (result, argument)
  uint32_t installedHandler = 0, unmasked = 0, contextSwitches = 0;

  void SetUp() override {
    GuestTest::SetUp();
    clearRegisterDispatch();
    installHardwareDevices();
    clearIpc();
    std::string templ = (fs::temp_directory_path() / "zandoro-ipc-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root = templ;
    nandRoot = root + "/nand";
    fs::create_directories(nandRoot);
    installTable(guest_ipc_guestTable);
    installKernelFakes();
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

  void installKernelFakes() {
    installFake(kDisableInterrupts, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kRestoreInterrupts, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kSetInterruptHandler, [this](GuestCpuContext& c) {
      EXPECT_EQ(c.r[3], 27u);
      installedHandler = c.r[4];
      c.r[3] = 0;
    });
    installFake(kUnmaskInterrupts, [this](GuestCpuContext& c) { unmasked |= c.r[3]; c.r[3] = 0; });
    installFake(kClearContext, [](GuestCpuContext&) {});
    installFake(kSetCurrentContext, [this](GuestCpuContext&) { ++contextSwitches; });
    installFake(kInitThreadQueue, [](GuestCpuContext& c) {
      memWrite32(c.r[3], 0);
      memWrite32(c.r[3] + 4, 0);
    });
    installFake(kWakeThreadQueue, [this](GuestCpuContext& c) { wakes.push_back(c.r[3]); });
    installFake(kSleepOnThreadQueue, [this](GuestCpuContext& c) {
      const uint32_t queue = c.r[3];
      const size_t before = wakes.size();
      for (int turn = 0; turn < 64; ++turn) {
        if (std::find(wakes.begin() + long(before), wakes.end(), queue) != wakes.end()) return;
        deliverInterrupt();
      }
      ADD_FAILURE() << "the sleeping request was never woken";
    });
    installFake(kFlush, [this](GuestCpuContext& c) { flushes.emplace_back(c.r[3], c.r[4]); });
    installFake(kInvalidate, [this](GuestCpuContext& c) { invalidates.emplace_back(c.r[3], c.r[4]); });
    installFake(kIpcInitBufferArea, [](GuestCpuContext&) {
      memWrite32(kIpcBufferLow, memRead32(kIpcBootLow));
      memWrite32(kIpcBufferHigh, memRead32(kIpcBootHigh));
    });
    installFake(kGetIpcBufferHigh, [](GuestCpuContext& c) { c.r[3] = memRead32(kIpcBufferHigh); });
    installFake(kSetIpcBufferLow, [](GuestCpuContext& c) { memWrite32(kIpcBufferLow, c.r[3]); });
    installFake(kCallback, [this](GuestCpuContext& c) { completions.emplace_back(int32_t(c.r[3]), c.r[4]); });
  }

  // Boot bounds in low memory, copied and the driver started.
  int32_t startIpc(uint32_t low = kAreaLow, uint32_t high = kAreaHigh) {
    memWrite32(0x80003130, low);
    memWrite32(0x80003134, high);
    call(kCopyIpcBufferBounds);
    return int32_t(call(kInitIpc));
  }

  // The kernel's delivery of one IPC interrupt.
  void deliverInterrupt() {
    const uint32_t sp = ctx.r[1];
    guestCall(ctx, kIpcInterruptHandler, harness::kHarnessReturn, 27u, kContext);
    ctx.r[1] = sp;
  }
  // Interrupts until neither an acknowledgement nor a reply is pending.
  void drain() {
    for (int turn = 0; turn < 128 && (mmioRead32(kControl) & 0x06) != 0; ++turn) deliverInterrupt();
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
};

}  // namespace ipc_test
