#include "gfx/graphics_devices.h"
#include "runtime/startup.h"

extern const GuestFunctionTable program_guestTable;

int main() {
  StartupOptions options;
  options.executablePath = "/proc/self/exe";
  options.functions = &program_guestTable;
  installGraphicsDevices();
  return programMain(options);
}
