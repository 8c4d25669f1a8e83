#include "gfx/graphics_devices.h"

#include "gfx/fifo.h"
#include "gfx/pixel_engine.h"
#include "gfx/registers.h"
#include "hw/mmio.h"

void installGraphicsDevices() {
  installRegisterBlock(Block16::Cp, RegisterBlock16{readCpRegister, writeCpRegister});
  installRegisterBlock(Block16::Pe, RegisterBlock16{readPeRegister, writePeRegister});
  GraphicsPorts ports;
  ports.gatherPipeWrite8 = gatherWrite8;
  ports.gatherPipeWrite16 = gatherWrite16;
  ports.gatherPipeWrite32 = gatherWrite32;
  ports.readFifoBase = readPiFifoBase;
  ports.readFifoEnd = readPiFifoEnd;
  ports.readFifoWritePointer = readPiFifoWritePointer;
  ports.writeFifoBase = writePiFifoBase;
  ports.writeFifoEnd = writePiFifoEnd;
  ports.writeFifoWritePointer = writePiFifoWritePointer;
  installGraphicsPorts(ports);
  installDeviceSteps(DeviceStep::Graphics, DeviceSteps{resetGraphicsRegisters, nullptr});
}
