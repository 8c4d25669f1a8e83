#pragma once

// Plugs the Bluetooth controller into the device table and the mailbox.
void installInputDevices();
