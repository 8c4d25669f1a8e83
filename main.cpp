#include "audio/dsp.h"
#include "hw/serial_bus.h"
#include "runtime/startup.h"

extern const GuestFunctionTable program_guestTable;

int main() {
  StartupOptions options;
  options.executablePath = "/proc/self/exe";
  options.functions = &program_guestTable;
  installAudioDevices();
  setAudioSampleRateSource(aiSampleRate);
  return programMain(options);
}
