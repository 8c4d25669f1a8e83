// The emulated hardware's own devices plug into the register dispatch.
#pragma once

// Installs the video interface, the DI, SI, EXI and AI windows and the
// mailbox (tessaline register file, reset and time steps). resetDevices does
// this itself on its first call in the program; tests that built their own
// dispatch call it when they want the real devices.
void installHardwareDevices();
