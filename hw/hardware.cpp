#include "hw/hardware.h"

#include "hw/ipc.h"
#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "hw/video_interface.h"

void installHardwareDevices() {
  installRegisterBlock(Block16::Vi, RegisterBlock16{readViRegister, writeViRegister});
  installRegisterBlock(Block32::Di, RegisterBlock32{readDiRegister, writeDiRegister});
  installRegisterBlock(Block32::Si, RegisterBlock32{readSiRegister, writeSiRegister});
  installRegisterBlock(Block32::Exi, RegisterBlock32{readExiRegister, writeExiRegister});
  installRegisterBlock(Block32::Ai, RegisterBlock32{readAiRegister, writeAiRegister});
  installRegisterBlock(Block32::Tessaline, RegisterBlock32{readTessalineRegister, writeTessalineRegister});
  installDeviceSteps(DeviceStep::Vi, DeviceSteps{resetVi, advanceVi});
  installDeviceSteps(DeviceStep::Exi, DeviceSteps{resetExi, nullptr});
  installDeviceSteps(DeviceStep::Si, DeviceSteps{resetSi, nullptr});
  installDeviceSteps(DeviceStep::Ai, DeviceSteps{resetAi, nullptr});
  installDeviceSteps(DeviceStep::Ipc, DeviceSteps{resetIpc, advanceIpc});
}
