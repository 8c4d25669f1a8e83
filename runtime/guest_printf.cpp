#include "runtime/guest_printf.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "runtime/guest_memory.h"

namespace {

struct MemoryRange {
  uint32_t start;
  uint32_t size;
};

// Every mapped view of the guest window.
constexpr MemoryRange kMappedMemory[] = {
    {0x00000000u, kMainMemorySize},   {0x80000000u, kMainMemorySize},   {0xC0000000u, kMainMemorySize},
    {0x10000000u, kSecondMemorySize}, {0x90000000u, kSecondMemorySize}, {0xD0000000u, kSecondMemorySize},
    {kScratchAddress, kScratchSize},
};

// The views a "%s" argument may point into.
constexpr MemoryRange kStringMemory[] = {
    {0x80000000u, kMainMemorySize},
    {0x90000000u, kSecondMemorySize},
};

// Bytes from address to the end of the range that holds it; 0 when none does.
template <size_t N>
uint32_t bytesToEnd(uint32_t address, const MemoryRange (&ranges)[N]) {
  for (const MemoryRange& m : ranges) {
    uint32_t offset = address - m.start;
    if (offset < m.size) return m.size - offset;
  }
  return 0;
}

// readGuestString stopped at the end of the range that holds address.
template <size_t N>
std::string readStringWithin(uint32_t address, uint64_t maxLength, const MemoryRange (&ranges)[N]) {
  return readGuestString(address, std::min<uint64_t>(maxLength, bytesToEnd(address, ranges)));
}

template <class T>
T readParameterArea(uint32_t address) {
  if (bytesToEnd(address, kMappedMemory) < sizeof(T)) return T(0);
  return memRead<T>(address);
}

uint32_t roundUpTo8(uint32_t address) { return (address + 7u) & ~7u; }

// Flags of one conversion, each kept once whatever the format repeats.
enum : unsigned {
  kFlagLeft = 1,
  kFlagPlus = 2,
  kFlagSpace = 4,
  kFlagAlternate = 8,
  kFlagZero = 16,
};

unsigned flagBit(char c) {
  switch (c) {
    case '-': return kFlagLeft;
    case '+': return kFlagPlus;
    case ' ': return kFlagSpace;
    case '#': return kFlagAlternate;
    case '0': return kFlagZero;
    default: return 0;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLengthModifier(char c) {
  switch (c) {
    case 'h': case 'l': case 'L': case 'q': case 'j': case 'z': case 't': return true;
    default: return false;
  }
}

int appendDigit(int value, int digit) { return std::min(value * 10 + digit, kGuestPrintfMaxField); }

// Calls fn with each decimal digit of value, most significant first.
template <class Fn>
void forEachDigit(uint32_t value, Fn fn) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  for (const char* p = text; p != result.ptr; ++p) fn(*p - '0');
}

uint32_t magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// A conversion directive as the scanner found it.
struct Directive {
  unsigned flags = 0;
  int width = 0;
  int precision = -1;  // none
};

// Renders one conversion with the host formatter: the flags that have a
// defined meaning for the conversion, the clamped width and precision, and
// the length and conversion text ("d", "lld", "x", "f", "s", ...).
template <class T>
void render(std::string& out, const Directive& directive, unsigned allowedFlags, const char* conversion, T value) {
  char format[24];
  size_t n = 0;
  format[n++] = '%';
  unsigned flags = directive.flags & allowedFlags;
  for (char c : {'-', '+', ' ', '#', '0'})
    if (flags & flagBit(c)) format[n++] = c;
  format[n++] = '*';
  if (directive.precision >= 0) {
    format[n++] = '.';
    format[n++] = '*';
  }
  for (const char* p = conversion; *p != 0; ++p) format[n++] = *p;
  format[n] = 0;

  char buffer[kGuestPrintfMaxConversion + 1];
  int length = directive.precision >= 0 ? std::snprintf(buffer, sizeof buffer, format, directive.width, directive.precision, value)
                                   : std::snprintf(buffer, sizeof buffer, format, directive.width, value);
  if (length > 0) out.append(buffer, std::min(size_t(length), sizeof buffer - 1));
}

// The flags the C standard defines for each kind of conversion; the others
// (for example '#' with "d" or '0' with "s") are left out.
constexpr unsigned kSignedFlags = kFlagLeft | kFlagPlus | kFlagSpace | kFlagZero;
constexpr unsigned kOctalHexFlags = kFlagLeft | kFlagZero | kFlagAlternate;
constexpr unsigned kUnsignedFlags = kFlagLeft | kFlagZero;
constexpr unsigned kFloatFlags = kFlagLeft | kFlagPlus | kFlagSpace | kFlagAlternate | kFlagZero;
constexpr unsigned kStringFlags = kFlagLeft;

}  // namespace

std::string readMappedGuestString(uint32_t address, uint64_t maxLength) {
  return readStringWithin(address, maxLength, kMappedMemory);
}

uint32_t GuestArgs::nextInt32() {
  // The unsigned compare sends any register number outside 0-10 to the stack.
  if (uint32_t(nextGpr) <= 10) return context->r[nextGpr++];
  uint32_t value = readParameterArea<uint32_t>(stackArgs);
  stackArgs += 4;
  return value;
}

uint64_t GuestArgs::nextInt64() {
  if (uint32_t(nextGpr) <= 9) {
    int32_t n = nextGpr | 1;  // pairs start at an odd register
    nextGpr = n + 2;
    return uint64_t(context->r[n]) << 32 | context->r[n + 1];
  }
  nextGpr = 11;
  stackArgs = roundUpTo8(stackArgs);
  uint64_t value = readParameterArea<uint64_t>(stackArgs);
  stackArgs += 8;
  return value;
}

double GuestArgs::nextDouble() {
  if (uint32_t(nextFpr) <= 8) return context->ps0[nextFpr++];
  stackArgs = roundUpTo8(stackArgs);
  double value = readParameterArea<double>(stackArgs);
  stackArgs += 8;
  return value;
}

std::string formatGuestPrintf(uint32_t formatAddress, ArgSource& args) {
  return formatGuestPrintfText(readMappedGuestString(formatAddress, kGuestPrintfMaxFormat), args);
}

std::string formatGuestPrintfText(const std::string& format, ArgSource& args) {
  const size_t end = std::min({format.find('\0'), format.size(), kGuestPrintfMaxFormat});
  std::string out;

  size_t i = 0;
  while (i < end) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    const size_t start = i++;
    Directive directive;

    while (i < end && flagBit(format[i]) != 0) directive.flags |= flagBit(format[i++]);

    // Width: digits and '*' values form one decimal text, read the way the
    // host formatter reads a directive: a minus sign (from a negative
    // '*') means left justification wherever it stands, zeros before the
    // first other digit are the '0' flag, and the value is clamped.
    bool widthStarted = false;
    auto widthDigit = [&](int digit) {
      if (!widthStarted && digit == 0) {
        directive.flags |= kFlagZero;
        return;
      }
      widthStarted = true;
      directive.width = appendDigit(directive.width, digit);
    };
    while (i < end) {
      if (isDigit(format[i])) {
        widthDigit(format[i++] - '0');
      } else if (format[i] == '*') {
        ++i;
        auto value = int32_t(args.nextInt32());
        if (value < 0) directive.flags |= kFlagLeft;
        forEachDigit(magnitude(value), widthDigit);
      } else {
        break;
      }
    }

    // Precision: likewise; any negative '*' value means no precision.
    if (i < end && format[i] == '.') {
      ++i;
      int precision = 0;
      bool cancelled = false;
      auto precisionDigit = [&](int digit) { precision = appendDigit(precision, digit); };
      while (i < end) {
        if (isDigit(format[i])) {
          precisionDigit(format[i++] - '0');
        } else if (format[i] == '*') {
          ++i;
          auto value = int32_t(args.nextInt32());
          if (value < 0) cancelled = true;
          else forEachDigit(uint32_t(value), precisionDigit);
        } else {
          break;
        }
      }
      if (!cancelled) directive.precision = precision;
    }

    int longCount = 0;
    while (i < end && isLengthModifier(format[i])) {
      char c = format[i++];
      if (c == 'l' || c == 'L' || c == 'q') ++longCount;
    }
    const bool wide = longCount >= 2;

    if (i >= end) break;  // an unfinished directive prints nothing
    const char conversion = format[i++];

    switch (conversion) {
      case '%':
        out.push_back('%');
        break;
      case 'd':
      case 'i':
        if (wide) render(out, directive, kSignedFlags, "lld", static_cast<long long>(args.nextInt64()));
        else render(out, directive, kSignedFlags, "d", static_cast<int>(int32_t(args.nextInt32())));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        const unsigned allowed = conversion == 'u' ? kUnsignedFlags : kOctalHexFlags;
        const char narrow[2] = {conversion, 0};
        const char longLong[4] = {'l', 'l', conversion, 0};
        if (wide) render(out, directive, allowed, longLong, static_cast<unsigned long long>(args.nextInt64()));
        else render(out, directive, allowed, narrow, static_cast<unsigned>(args.nextInt32()));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a': {
        const char text[2] = {conversion, 0};
        render(out, directive, kFloatFlags, text, args.nextDouble());
        break;
      }
      case 'c':
        out.push_back(static_cast<char>(args.nextInt32() & 0xFF));
        break;
      case 's': {
        uint32_t address = args.nextInt32();
        std::string text = bytesToEnd(address, kStringMemory) != 0
                               ? readStringWithin(address, kGuestPrintfMaxString, kStringMemory)
                               : std::string("(null)");
        render(out, directive, kStringFlags, "s", text.c_str());
        break;
      }
      case 'p': {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", args.nextInt32());
        out.append(text, 8);
        break;
      }
      default:
        out.append(format, start, i - start);
        break;
    }
  }
  return out;
}
