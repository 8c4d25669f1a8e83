#include "audio/dsp.h"
#include "gfx/gl_renderer.h"
#include "gfx/graphics_devices.h"
#include "hw/serial_bus.h"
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
  return programMain(options);
}
