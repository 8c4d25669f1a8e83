#include "tests/guest/system/os/devices/device_test.h"

#include <cstring>

#include "hw/hardware.h"
#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "runtime/contexts.h"

extern const GuestFunctionTable guest_os_guestTable;
extern const GuestFunctionTable zandoro_runtime_guestTable;

void DeviceTest::SetUp() {
  GuestTest::SetUp();
  initGuestClock();
  clearRegisterDispatch();
  installHardwareDevices();
  clearSerialBus();
  resetExi();
  resetSi();
  resetAi();
  resetContextRecords();
  decrementer = Decrementer{};
  std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
  installTable(zandoro_runtime_guestTable);
  installTable(guest_os_guestTable);
  installFake(0x800d7d74, [](GuestCpuContext&) {});  // debugReport prints nothing
  memWrite32(0x804562A0, 0x80003000);                 // the exception table pointer
  ctx.r[1] = 0x8046BE30 - 0x100;
  ctx.r[2] = 0x8045EF00;
  ctx.r[13] = 0x8045CEC0;
}

void DeviceTest::TearDown() {
  resetContextRecords();
  decrementer = Decrementer{};
  clearSerialBus();
  clearRegisterDispatch();
  GuestTest::TearDown();
}
