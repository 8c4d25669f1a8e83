// The warning print and the fatal assertion, both through the game's report
// function; the assertion ends the program through the OS panic routine.
#include <cstring>

#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"
#include "runtime/guest_printf.h"

namespace {

constexpr uint32_t kNameBytes = 256;
constexpr uint32_t kMessageBytes = 2048;

// The report formats and the assertion's own texts.
constexpr const char* kNameFormat = "%s";
constexpr const char* kMessageFormat = "%s";
constexpr const char* kPanicHeader = "Failed assertion";
constexpr const char* kNameLineFormat = "%s:%d";
constexpr const char* kPanicFile = "report.cpp";
constexpr const char* kPanicText = "fatal assertion";
constexpr uint32_t kPanicLine = 190;

// Locals of both routines' frames.
constexpr uint32_t kNameBuffer = 0;
constexpr uint32_t kMessageBuffer = kNameBuffer + kNameBytes;
constexpr uint32_t kTexts = kMessageBuffer + kMessageBytes;  // formats, 64 bytes each
constexpr uint32_t kTextSlot = 64;
constexpr uint32_t kLocals = kTexts + 4 * kTextSlot;

uint32_t putText(const GuestFrame& frame, uint32_t slot, const char* text) {
  const uint32_t at = frame.local(kTexts + slot * kTextSlot);
  const size_t n = std::strlen(text);
  for (size_t i = 0; i <= n; ++i) memWrite8(at + uint32_t(i), uint8_t(text[i]));
  return at;
}

// Copies file into the name buffer up to its first '.'; the number of
// characters copied, kNameBytes when no '.' came within the buffer.
uint32_t cutFileName(uint32_t file, uint32_t buffer) {
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    const uint8_t c = read8(file + i);
    if (c == '.' || c == 0) {
      memWrite8(buffer + i, 0);
      return i;
    }
    memWrite8(buffer + i, c);
  }
  return kNameBytes;
}

// The bounded formatting of format with the variadic arguments that begin
// at r6 (and f1) into the message buffer: at most 2047 characters.
void formatMessage(GuestCpuContext& ctx, uint32_t format, uint32_t buffer, uint32_t parameterArea) {
  GuestArgs args(ctx, 6, 1, parameterArea);
  const std::string text = formatGuestPrintf(format, args);
  const size_t n = text.size() < kMessageBytes - 1 ? text.size() : kMessageBytes - 1;
  for (size_t i = 0; i < n; ++i) memWrite8(buffer + uint32_t(i), uint8_t(text[i]));
  memWrite8(buffer + uint32_t(n), 0);
}

}  // namespace

// warnf(enabled, file, format, ...): two report lines, the cut file name and
// the message; nothing when enabled is 0.
GUEST_FUNCTION(0x800a16b4, warnf) {
  const auto enabled = int32_t(ctx.r[3]);
  if (enabled == 0) return;
  const uint32_t file = ctx.r[4];
  const uint32_t format = ctx.r[5];
  const uint32_t parameterArea = ctx.r[1] + 8;
  GuestFrame frame = GuestFrame::enter(ctx, kLocals);
  // Format first: the report calls below overwrite the argument registers.
  formatMessage(ctx, format, frame.local(kMessageBuffer), parameterArea);
  const uint32_t name = frame.local(kNameBuffer);
  if (cutFileName(file, name) < kNameBytes) {
    guestCall(ctx, kReportMessage, 0x800a16b4, putText(frame, 0, kNameFormat), name);
    guestCall(ctx, kReportMessage, 0x800a16b4, putText(frame, 1, kMessageFormat), frame.local(kMessageBuffer));
  }
  frame.leave(ctx);
}

// panicf(file, line, format, ...): header, file and line, message; then
// OSPanic with this routine's own file, line 190 and a fixed text.
GUEST_FUNCTION(0x800a17d8, panicf) {
  const uint32_t file = ctx.r[3];
  const uint32_t line = ctx.r[4];
  const uint32_t format = ctx.r[5];
  const uint32_t parameterArea = ctx.r[1] + 8;
  GuestFrame frame = GuestFrame::enter(ctx, kLocals);
  formatMessage(ctx, format, frame.local(kMessageBuffer), parameterArea);
  // The header gets the caller's line, format and arguments; its text prints
  // none of them.
  guestCall(ctx, kReportMessage, 0x800a17d8, putText(frame, 0, kPanicHeader), line, format);
  const uint32_t name = frame.local(kNameBuffer);
  if (cutFileName(file, name) == kNameBytes) memWrite8(name + kNameBytes - 1, 0);  // keep it in the buffer
  guestCall(ctx, kReportMessage, 0x800a17d8, putText(frame, 1, kNameLineFormat), name, line);
  guestCall(ctx, kReportMessage, 0x800a17d8, putText(frame, 2, kMessageFormat), frame.local(kMessageBuffer));
  guestCall(ctx, kOsPanic, 0x800a17d8, putText(frame, 3, kPanicFile), kPanicLine, putText(frame, 0, kPanicText));
  frame.leave(ctx);
}

namespace mem_detail {

void failAssertion(GuestCpuContext& ctx, uint32_t site, const char* file, uint32_t line, const char* format,
                   uint32_t arg0, uint32_t arg1) {
  GuestFrame frame = GuestFrame::enter(ctx, 2 * kTextSlot);
  const uint32_t fileAt = frame.local(0);
  const uint32_t formatAt = frame.local(kTextSlot);
  for (uint32_t i = 0; i == 0 || file[i - 1] != 0; ++i) memWrite8(fileAt + i, uint8_t(file[i]));
  for (uint32_t i = 0; i == 0 || format[i - 1] != 0; ++i) memWrite8(formatAt + i, uint8_t(format[i]));
  guestCall(ctx, panicf, site, fileAt, line, formatAt, arg0, arg1);
  frame.leave(ctx);
}

}  // namespace mem_detail
