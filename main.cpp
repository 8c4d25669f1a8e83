#include "audio/dsp.h"
#include "runtime/startup.h"

extern const GuestFunctionTable program_guestTable;

int main() {
  StartupOptions options;
  options.executablePath = "/proc/self/exe";
  options.functions = &program_guestTable;
  installAudioDevices();
  return programMain(options);
}
