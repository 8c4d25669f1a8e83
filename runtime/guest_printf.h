// Guest formatted output: a small printf engine that reads its format from
// guest memory and its arguments from an ArgSource, and the host hooks that
// stand for the guest's report and panic routines.
//
//   GuestArgs args(ctx, 4, 1, ctx.r[1] + 8);   // variadic part starts at r4
//   std::string text = formatGuestPrintf(ctx.r[3], args);
//
// Bounds, whatever the guest passes:
//   - the format is read up to 4096 characters, a "%s" string up to 1024;
//     neither read leaves the guest memory that holds its first byte;
//   - "%s" takes only addresses in main memory (0x80000000-0x817FFFFF) or
//     second memory (0x90000000-0x93FFFFFF); any other prints "(null)";
//   - width and precision are clamped to kGuestPrintfMaxField;
//   - one conversion yields at most kGuestPrintfMaxConversion characters.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/cpu_context.h"

// Largest width and precision a conversion is rendered with; larger values
// (digit runs or '*' arguments) are clamped to it. One conversion is cut to
// kGuestPrintfMaxConversion characters and every double is exact within 1074
// digits after the point, so the clamp never changes the visible output.
inline constexpr int kGuestPrintfMaxField = 4096;
// Characters one conversion can contribute (its buffer is one byte larger).
inline constexpr size_t kGuestPrintfMaxConversion = 511;
inline constexpr size_t kGuestPrintfMaxFormat = 4096;
inline constexpr size_t kGuestPrintfMaxString = 1024;

// Where the engine's arguments come from, in argument order.
class ArgSource {
 public:
  virtual uint32_t nextInt32() = 0;
  virtual uint64_t nextInt64() = 0;
  virtual double nextDouble() = 0;
  virtual ~ArgSource() = default;
};

// The variadic arguments of a guest call under the PowerPC convention the
// game uses: integers in r3-r10 (64-bit values in the pairs r3:r4, r5:r6,
// r7:r8, r9:r10, high word first), doubles in f1-f8, the rest in the
// caller's parameter area, consumed in argument order (64-bit values and
// doubles there at multiples of 8). A parameter-area word outside mapped
// guest memory reads as zero.
class GuestArgs final : public ArgSource {
 public:
  GuestArgs(GuestCpuContext& ctx, int32_t firstGpr, int32_t firstFpr, uint32_t parameterArea)
      : context(&ctx), nextGpr(firstGpr), nextFpr(firstFpr), stackArgs(parameterArea) {}

  uint32_t nextInt32() override;
  uint64_t nextInt64() override;
  double nextDouble() override;

  GuestCpuContext* context;
  int32_t nextGpr;     // number of the next general register to read
  int32_t nextFpr;     // number of the next floating-point register to read
  uint32_t stackArgs;  // guest address of the next parameter-area argument
};

// readGuestString kept inside mapped guest memory: the bytes at address up to
// the first zero, at most maxLength, and never past the end of the memory
// view (main memory, second memory or the scratch area, in any of their
// views) that holds address. Empty when address lies in no view.
std::string readMappedGuestString(uint32_t address, uint64_t maxLength);

// Formats the zero-terminated guest string at formatAddress with arguments
// from args and returns the text.
std::string formatGuestPrintf(uint32_t formatAddress, ArgSource& args);

// The same engine over a format already in host memory (for example one
// conversion of a format of 16-bit characters); the format ends at its first
// zero byte or after kGuestPrintfMaxFormat characters, the other bounds are
// the same.
std::string formatGuestPrintfText(const std::string& format, ArgSource& args);

// Stand for the guest's report routine (0x80183c58: r3 = format, variadic
// from r4) and panic routine (0x800eec80: r3 = file, r4 = line, r5 = format,
// variadic from r6). The report hook logs "[guest] <text>" as one line; the
// panic hook ends the program with "OSPanic in <file>:<line>: <message>".
void osReportHook(GuestCpuContext& ctx);
[[noreturn]] void osPanicHook(GuestCpuContext& ctx);
