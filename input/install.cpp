#include "input/install.h"

#include "hw/ios_device.h"
#include "hw/ipc.h"
#include "input/bt_device.h"
#include "input/host_window.h"

namespace {

// Runs before each request of the mailbox, where no guest file operation is
// under way: the place to end the program after the window was closed.
void inputStep() {
  endProgramIfWindowClosed();
  advanceBtDevice();
}

}  // namespace

void installInputDevices() {
  installBtDeviceFactory(createBtDevice);
  installBtDeviceStep(inputStep);
}
