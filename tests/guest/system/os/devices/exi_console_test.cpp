// The EXI console-output routines: their step sequences against a scripted
// driver, and a command write through the real driver on the hardware's EXI
// registers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kWriteCommandValue = 0x800d9cfc;
constexpr uint32_t kIdentifyDevice = 0x800d9b40;
constexpr uint32_t kFoundDevice = kHostDataArea + 0x1F00;
constexpr uint32_t kValue = 0x80200000;

std::string hex(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The driver's nine operations, scripted: each call is traced, and the n-th
// call of an operation named in failAt returns 0.
class ScriptedExiTest : public DeviceTest {
 protected:
  std::vector<std::string> trace;
  std::map<std::string, int> failAt, calls;
  uint32_t answer = 0x12345678, deviceId = 0x0A000000, readBuffer = 0;

  bool succeeds(const std::string& op) {
    const int n = ++calls[op];
    const auto it = failAt.find(op);
    return it == failAt.end() || it->second != n;
  }
  void script(uint32_t address, const std::string& op, int arguments) {
    installFake(address, [this, op, arguments](GuestCpuContext& c) {
      std::string line = op;
      for (int i = 0; i < arguments; ++i) line += " " + std::to_string(c.r[3 + i]);
      trace.push_back(line);
      c.r[3] = succeeds(op) ? 1 : 0;
    });
  }
  void SetUp() override {
    DeviceTest::SetUp();
    script(0x800d9420, "lock", 3);
    script(0x800d951c, "unlock", 1);
    script(0x800d8c8c, "select", 3);
    script(0x800d8dbc, "deselect", 1);
    script(0x800d8abc, "attach", 2);
    script(0x800d8bd4, "detach", 1);
    installFake(0x800d8224, [this](GuestCpuContext& c) {
      EXPECT_EQ(c.r[5], 4u);
      EXPECT_EQ(c.r[7], 0u);  // no callback
      if (c.r[6] == 1) {
        trace.push_back("write " + hex(memRead32(c.r[4])));
      } else {
        trace.push_back("read");
        readBuffer = c.r[4];
      }
      c.r[3] = succeeds(c.r[6] == 1 ? "write" : "read") ? 1 : 0;
    });
    installFake(0x800d863c, [this](GuestCpuContext& c) {
      trace.push_back("sync");
      if (readBuffer != 0) write32(readBuffer, answer);
      readBuffer = 0;
      c.r[3] = succeeds("sync") ? 1 : 0;
    });
    installFake(0x800d961c, [this](GuestCpuContext& c) {
      trace.push_back("id " + std::to_string(c.r[3]) + " " + std::to_string(c.r[4]));
      write32(c.r[5], deviceId);
      c.r[3] = succeeds("id") ? 1 : 0;
    });
    for (uint32_t i = 0; i < 16; i += 4) memWrite32(kFoundDevice + i, 0x11111111);
  }
  uint32_t writeValue(const std::vector<uint8_t>& bytes, uint32_t size, uint32_t channel = 0, uint32_t device = 1) {
    harness::writeBytes(kValue, bytes);
    return call(kWriteCommandValue, channel, device, 0xB0000000u, kValue, size);
  }
  bool recorded() const { return memRead32(kFoundDevice) != 0x11111111; }
};

using Trace = std::vector<std::string>;

TEST_F(ScriptedExiTest, ACommandAndItsValueLeastSignificantByteFirst) {
  EXPECT_EQ(writeValue({0xF2}, 1), 1u);
  EXPECT_EQ(trace, (Trace{"lock 0 1 0", "select 0 1 4", "write B0000000", "sync", "write F2000000", "sync",
                          "deselect 0", "unlock 0"}));
  const std::pair<uint32_t, const char*> sizes[] = {
      {2, "write 34120000"}, {4, "write 78563412"}, {3, "write 78563412"}, {0, "write 78563412"}};
  for (const auto& [size, sent] : sizes) {
    trace.clear();
    EXPECT_EQ(writeValue({0x12, 0x34, 0x56, 0x78}, size), 1u);
    ASSERT_EQ(trace.size(), 8u);
    EXPECT_EQ(trace[4], sent) << size;
  }
}

TEST_F(ScriptedExiTest, ALockedChannelOrARefusedSelectionEndsTheWrite) {
  failAt["lock"] = 1;
  EXPECT_EQ(writeValue({1}, 1), 0u);
  EXPECT_EQ(trace, (Trace{"lock 0 1 0"}));
  trace.clear();
  failAt = {{"select", 1}};
  calls.clear();
  EXPECT_EQ(writeValue({1}, 1), 0u);
  EXPECT_EQ(trace, (Trace{"lock 0 1 0", "select 0 1 4", "unlock 0"}));
}

TEST_F(ScriptedExiTest, AFailingStepOfTheWriteLetsTheRestRun) {
  const std::pair<const char*, int> failures[] = {{"write", 1}, {"write", 2}, {"sync", 1},
                                                  {"sync", 2},  {"deselect", 1}, {"unlock", 1}};
  for (const auto& [op, n] : failures) {
    trace.clear();
    calls.clear();
    failAt = {{op, n}};
    EXPECT_EQ(writeValue({1}, 1), 0u) << op << n;
    EXPECT_EQ(trace.size(), 8u) << op << n;
  }
}

TEST_F(ScriptedExiTest, AnUnknownDeviceThatAnswersIsRecorded) {
  call(kIdentifyDevice, 0, 2);
  EXPECT_EQ(trace, (Trace{"id 0 2", "lock 0 2 0", "select 0 2 0", "write 20011300", "sync", "read", "sync",
                          "deselect 0", "unlock 0"}));
  EXPECT_EQ(memRead32(kFoundDevice + 0), 0u);
  EXPECT_EQ(memRead32(kFoundDevice + 4), 2u);
  EXPECT_EQ(memRead32(kFoundDevice + 8), 0xA5FF005Au);
  EXPECT_EQ(memRead32(kFoundDevice + 12), 0xA5FF005Au);
}

TEST_F(ScriptedExiTest, ASlotDeviceIsAttachedForTheProbe) {
  call(kIdentifyDevice, 1, 0);
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[1], "attach 1 0");
  EXPECT_EQ(trace.back(), "detach 1");
  EXPECT_TRUE(recorded());
  EXPECT_EQ(memRead32(kFoundDevice + 0), 1u);
  EXPECT_EQ(memRead32(kFoundDevice + 4), 0u);
  // Channel 1, device 1 is no slot device: neither attach nor detach.
  trace.clear();
  call(kIdentifyDevice, 1, 1);
  for (const std::string& line : trace) EXPECT_TRUE(line.rfind("attach", 0) != 0 && line.rfind("detach", 0) != 0);
}

TEST_F(ScriptedExiTest, KnownIdentifiersAndFailedReadsProbeNothing) {
  for (const uint32_t id : {0x04020200u, 0xFFFFFFFFu, 0x00000004u, 0x80000020u}) {
    trace.clear();
    deviceId = id;
    call(kIdentifyDevice, 0, 2);
    EXPECT_EQ(trace, (Trace{"id 0 2"})) << hex(id);
  }
  deviceId = 0x0A000000;
  failAt["id"] = 1;
  calls.clear();
  trace.clear();
  call(kIdentifyDevice, 0, 2);
  EXPECT_EQ(trace, (Trace{"id 0 2"}));
  EXPECT_FALSE(recorded());
}

TEST_F(ScriptedExiTest, AFailedProbeLeavesTheRecord) {
  struct Case {
    std::map<std::string, int> failAt;
    uint32_t answer;
    uint32_t channel, device;
    Trace trace;
  };
  const Case cases[] = {
      // No device drives the bus.
      {{}, 0xFFFFFFFF, 0, 2,
       {"id 0 2", "lock 0 2 0", "select 0 2 0", "write 20011300", "sync", "read", "sync", "deselect 0", "unlock 0"}},
      // The first transfer fails: the rest still runs.
      {{{"write", 1}}, 0x12345678, 0, 2,
       {"id 0 2", "lock 0 2 0", "select 0 2 0", "write 20011300", "sync", "read", "sync", "deselect 0", "unlock 0"}},
      // The driver refuses the attach: no traffic.
      {{{"attach", 1}}, 0x12345678, 1, 0, {"id 1 0", "attach 1 0"}},
      // The lock is taken: detached again.
      {{{"lock", 1}}, 0x12345678, 1, 0, {"id 1 0", "attach 1 0", "lock 1 0 0", "detach 1"}},
      // A refused selection: unlocked and detached.
      {{{"select", 1}}, 0x12345678, 0, 0,
       {"id 0 0", "attach 0 0", "lock 0 0 0", "select 0 0 0", "unlock 0", "detach 0"}},
  };
  for (const Case& c : cases) {
    trace.clear();
    calls.clear();
    failAt = c.failAt;
    answer = c.answer;
    call(kIdentifyDevice, c.channel, c.device);
    EXPECT_EQ(trace, c.trace);
    EXPECT_FALSE(recorded());
  }
}

// The real driver on the hardware's registers: the bytes on the bus.
struct BusWrite {
  uint32_t channel, select, data;
  bool operator==(const BusWrite&) const = default;
};
std::vector<BusWrite> busWrites;
void writeExiTraced(uint32_t offset, uint32_t value) {
  if (offset % 20 == 12 && (value & 1) != 0 && ((value >> 2) & 3) == 1)
    busWrites.push_back({offset / 20, readExiRegister(offset - 12) & 0x3F0, readExiRegister(offset + 4)});
  writeExiRegister(offset, value);
}

class ExiBusTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    busWrites.clear();
    installRegisterBlock(Block32::Exi, RegisterBlock32{readExiRegister, writeExiTraced});
    ctx.msr = 0x1032;
    memWrite32(0x800000F8, 243000000);
    call(0x800f1608);  // the interrupt set-up
  }
};

TEST_F(ExiBusTest, TheConsoleStartWritesReachChannel0Device1) {
  harness::writeBytes(kValue, {0xF2});
  EXPECT_EQ(call(kWriteCommandValue, 0, 1, 0xB0000000u, kValue, 1), 1u);
  // Device 1 selected (0x100) at clock code 4 (0x40).
  EXPECT_EQ(busWrites, (std::vector<BusWrite>{{0, 0x140, 0xB0000000}, {0, 0x140, 0xF2000000}}));
  EXPECT_EQ(read32(0x803C1C10 + 12), 0u);  // deselected and unlocked
  EXPECT_EQ(read32(0xCD006800) & 0x380, 0u);
}

TEST_F(ExiBusTest, NoDeviceAnswersTheIdentification) {
  memWrite32(0x804561B8, 0);
  call(kIdentifyDevice, 0, 2);
  EXPECT_EQ(memRead32(kFoundDevice), 0u);
  call(kIdentifyDevice, 1, 0);  // no slot device present
  EXPECT_EQ(memRead32(kFoundDevice), 0u);
  EXPECT_EQ(read32(0x803C1C10 + 64 + 12), 0u);
}

}  // namespace
