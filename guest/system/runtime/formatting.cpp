// Formatted printing of the runtime library into guest buffers of 8-bit and
// 16-bit characters. The conversions are the runtime's one formatting engine
// (the one behind the report hook), with its bounds on "%s", width and
// precision; the arguments come from the argument registers and the caller's
// parameter area, or from a guest variable-argument record.
#include <algorithm>
#include <string>

#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"
#include "runtime/guest_printf.h"

namespace {

using guest_runtime::mappedBytesFrom;
using guest_runtime::writeGuestBytes;

// The C results of the 8-bit formatters: text cut to capacity - 1 bytes and
// terminated (nothing written for a capacity of 0); the full length returned.
int32_t storeText(uint32_t buffer, uint32_t capacity, const std::string& text) {
  if (capacity != 0) {
    const size_t kept = std::min<size_t>(text.size(), capacity - 1);
    writeGuestBytes(buffer, text.data(), kept);
    const uint8_t zero = 0;
    writeGuestBytes(buffer + uint32_t(kept), &zero, 1);
  }
  return int32_t(std::min<size_t>(text.size(), INT32_MAX));
}

int32_t formatInto(uint32_t buffer, uint32_t capacity, uint32_t format, ArgSource& args) {
  return storeText(buffer, capacity, formatGuestPrintf(format, args));
}

// ---- 16-bit characters ----

bool isFlag(char16_t c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isLength(char16_t c) {
  return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// The zero-terminated 16-bit string at address, at most maxLength
// characters, never past the end of its memory view.
std::u16string readWideString(uint32_t address, size_t maxLength) {
  std::u16string text;
  const size_t room = std::min<size_t>(maxLength, mappedBytesFrom(address) / 2);
  for (size_t i = 0; i < room; ++i) {
    const char16_t c = memRead16(address + 2 * uint32_t(i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// "%ls": a 16-bit string argument, with the bounds of "%s" (main or second
// memory only, else "(null)"; at most kGuestPrintfMaxString characters).
std::u16string wideStringArgument(uint32_t address) {
  const bool allowed = address - 0x80000000u < kMainMemorySize || address - 0x90000000u < kSecondMemorySize;
  if (!allowed) return u"(null)";
  return readWideString(address, kGuestPrintfMaxString);
}

// Width or precision of a "%ls" or "%lc": digits and '*' values, clamped.
struct Field {
  int value = -1;     // none
  bool left = false;  // a negative '*' value: left justification, or no precision
};

Field readField(const std::u16string& directive, size_t& i, ArgSource& args, bool precision) {
  Field f;
  while (i < directive.size()) {
    if (isDigit(directive[i])) {
      f.value = std::min(std::max(f.value, 0) * 10 + (directive[i++] - '0'), kGuestPrintfMaxField);
    } else if (directive[i] == '*') {
      ++i;
      const auto v = int32_t(args.nextInt32());
      if (v < 0 && precision) {
        f.left = true;
      } else {
        if (v < 0) f.left = true;
        f.value = int(std::min<int64_t>(v < 0 ? -int64_t(v) : v, kGuestPrintfMaxField));
      }
    } else {
      break;
    }
  }
  return f;
}

// One "%ls" or "%lc" conversion (directive from '%' to the conversion letter).
std::u16string wideConversion(const std::u16string& directive, ArgSource& args) {
  size_t i = 1;
  bool left = false;
  while (i < directive.size() && isFlag(directive[i])) left |= directive[i++] == '-';
  const Field width = readField(directive, i, args, false);
  Field precision;
  if (i < directive.size() && directive[i] == '.') {
    ++i;
    precision = readField(directive, i, args, true);
    precision.value = precision.left ? -1 : std::max(precision.value, 0);
  }
  std::u16string text;
  if (directive.back() == 'c') {
    text.push_back(char16_t(args.nextInt32()));
  } else {
    text = wideStringArgument(args.nextInt32());
    if (precision.value >= 0 && size_t(precision.value) < text.size()) text.resize(size_t(precision.value));
  }
  if (width.value > 0 && size_t(width.value) > text.size()) {
    const std::u16string pad(size_t(width.value) - text.size(), u' ');
    text = (left || width.left) ? text + pad : pad + text;
  }
  if (text.size() > kGuestPrintfMaxConversion) text.resize(kGuestPrintfMaxConversion);
  return text;
}

// The 16-bit format at address with arguments from args. Literal characters
// are copied as they stand; each conversion of 8-bit text goes through the
// formatting engine and its bytes become characters 0x00-0xFF; "%ls" and
// "%lc" take 16-bit strings and characters.
std::u16string formatWide(uint32_t formatAddress, ArgSource& args) {
  const std::u16string format = readWideString(formatAddress, kGuestPrintfMaxFormat);
  std::u16string out;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    const size_t start = i++;
    while (i < format.size() && isFlag(format[i])) ++i;
    while (i < format.size() && (isDigit(format[i]) || format[i] == '*')) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && (isDigit(format[i]) || format[i] == '*')) ++i;
    }
    bool longForm = false;
    while (i < format.size() && isLength(format[i])) longForm |= format[i++] == 'l';
    if (i >= format.size()) break;  // an unfinished directive prints nothing
    const char16_t conversion = format[i++];
    const std::u16string directive = format.substr(start, i - start);
    if (longForm && (conversion == 's' || conversion == 'c')) {
      out += wideConversion(directive, args);
    } else if (conversion >= 0x80) {
      // Not a conversion: the directive stands as written, its '*'
      // values taken as the engine takes them.
      for (char16_t c : directive)
        if (c == '*') args.nextInt32();
      out += directive;
    } else {
      const std::string narrow(directive.begin(), directive.end());
      for (char c : formatGuestPrintfText(narrow, args)) out.push_back(char16_t(uint8_t(c)));
    }
  }
  return out;
}

// The C results of the 16-bit formatters: at most capacity - 1 characters and
// a 16-bit terminator; the count of characters, or -1 when the text did not
// fit (or the capacity is 0).
int32_t formatWideInto(uint32_t buffer, uint32_t capacity, uint32_t format, ArgSource& args) {
  const std::u16string text = formatWide(format, args);
  if (capacity == 0) return -1;
  const size_t kept = std::min<size_t>(text.size(), capacity - 1);
  std::u16string stored = text.substr(0, kept);
  stored.push_back(0);
  const size_t room = std::min<size_t>(stored.size(), mappedBytesFrom(buffer) / 2);
  for (size_t i = 0; i < room; ++i) memWrite16(buffer + 2 * uint32_t(i), stored[i]);
  return text.size() < capacity ? int32_t(text.size()) : -1;
}

}  // namespace

// formatToBuffer(buffer, format, list): vsprintf with the arguments of a guest
// variable-argument record; returns the number of characters.
GUEST_FUNCTION(0x800b7a40, formatToBuffer) {
  guest_runtime::GuestVaListArgs args(ctx.r[5]);
  ctx.r[3] = uint32_t(formatInto(ctx.r[3], UINT32_MAX, ctx.r[4], args));
}

// formatStringN(buffer, size, format, ...): snprintf; returns the length of
// the whole text, which is cut to size - 1 characters and terminated.
GUEST_FUNCTION(0x800b7ac0, formatStringN) {
  GuestArgs args(ctx, 6, 1, ctx.r[1] + 8);
  ctx.r[3] = uint32_t(formatInto(ctx.r[3], ctx.r[4], ctx.r[5], args));
}

// formatString(buffer, format, ...): sprintf; returns the number of
// characters.
GUEST_FUNCTION(0x800b7b98, formatString) {
  GuestArgs args(ctx, 5, 1, ctx.r[1] + 8);
  ctx.r[3] = uint32_t(formatInto(ctx.r[3], UINT32_MAX, ctx.r[4], args));
}

// formatWideStringN(buffer, capacity, format, ...): swprintf into 16-bit
// characters; the count, or -1 when cut.
GUEST_FUNCTION(0x800bd340, formatWideStringN) {
  GuestArgs args(ctx, 6, 1, ctx.r[1] + 8);
  ctx.r[3] = uint32_t(formatWideInto(ctx.r[3], ctx.r[4], ctx.r[5], args));
}

// formatWideStringV(buffer, capacity, format, list): vswprintf with a guest
// variable-argument record; the count, or -1 when cut.
GUEST_FUNCTION(0x800bd41c, formatWideStringV) {
  guest_runtime::GuestVaListArgs args(ctx.r[6]);
  ctx.r[3] = uint32_t(formatWideInto(ctx.r[3], ctx.r[4], ctx.r[5], args));
}
