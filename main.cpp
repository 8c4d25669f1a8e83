#include "audio/dsp.h"
#include "gfx/gl_renderer.h"
#include "gfx/graphics_devices.h"
#include "hw/serial_bus.h"
#include "hw/system_devices.h"
#include "input/install.h"
#include "runtime/startup.h"

extern const GuestFunctionTable program_guestTable;

int main() {
  StartupOptions options;
  options.executablePath = "/proc/self/exe";
  options.functions = &program_guestTable;
  installGraphicsDevices();
  installGlRenderer();
  installAudioDevices();
  installInputDevices();
  setAudioSampleRateSource(aiSampleRate);
  programMain(options);
  // The game's main returned: end as a shutdown through the state manager
  // does, with open NAND files closed and without running static destructors
  // while the window, audio and tick threads still run.
  endProgramByStateManager();
}
