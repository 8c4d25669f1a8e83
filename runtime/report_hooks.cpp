// The host hooks that stand for the guest's report and panic routines.
#include <string>

#include "runtime/dispatch.h"
#include "runtime/guest_printf.h"
#include "runtime/log.h"

GUEST_ALIAS(0x80183c58, osReportHook);
GUEST_ALIAS(0x800eec80, osPanicHook);

void osReportHook(GuestCpuContext& ctx) {
  GuestArgs args(ctx, 4, 1, ctx.r[1] + 8);
  std::string text = formatGuestPrintf(ctx.r[3], args);
  if (text.empty()) return;
  printLog("[guest] %s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
}

void osPanicHook(GuestCpuContext& ctx) {
  GuestArgs args(ctx, 6, 1, ctx.r[1] + 8);
  std::string message = formatGuestPrintf(ctx.r[5], args);
  std::string file = readMappedGuestString(ctx.r[3], 256);
  auto line = int32_t(ctx.r[4]);
  fatalError("OSPanic in %s:%d: %s", file.c_str(), line, message.c_str());
}
