// Installs the graphics owners in the hardware-register dispatch: the CP and
// PE register blocks, the gather pipe and FIFO pointers, and the register
// reset of the device reset. Called once at start-up, before the game runs.
#pragma once

void installGraphicsDevices();
