// Formatted scan of the runtime library (sscanf): the text and the format are
// read from guest memory with bounds, the results stored big-endian at the
// guest addresses that follow the format.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"
#include "runtime/guest_printf.h"

namespace {

using guest_runtime::writeGuestBytes;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Stored width of an integer result, from its length modifier.
enum class Size { kChar, kShort, kInt, kLongLong };

// Stores the low bytes of value (big-endian) at address.
void storeInteger(uint32_t address, uint64_t value, Size size) {
  const unsigned bytes = size == Size::kChar ? 1 : size == Size::kShort ? 2 : size == Size::kInt ? 4 : 8;
  uint8_t data[8];
  for (unsigned i = 0; i < bytes; ++i) data[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
  writeGuestBytes(address, data, bytes);
}

void storeDouble(uint32_t address, double value, bool isDouble) {
  if (isDouble) {
    storeInteger(address, std::bit_cast<uint64_t>(value), Size::kLongLong);
  } else {
    storeInteger(address, std::bit_cast<uint32_t>(static_cast<float>(value)), Size::kInt);
  }
}

// Where a scan stops: the input ran out, or it did not match.
enum class Stop { kNone, kInput, kMatch };

struct Scanner {
  const std::string& text;
  size_t at = 0;

  bool atEnd() const { return at >= text.size(); }
  void skipSpace() {
    while (!atEnd() && isSpace(text[at])) ++at;
  }
};

// An integer of the given base (0: decimal, octal after "0", hex after
// "0x"), at most width characters. Out-of-range values are clamped to the
// stored type as strtol and strtoul clamp.
Stop scanInteger(Scanner& s, size_t width, int base, bool isSigned, Size size, uint64_t& out) {
  const size_t end = s.at + std::min(width, s.text.size() - s.at);
  size_t i = s.at;
  bool negative = false;
  if (i < end && (s.text[i] == '+' || s.text[i] == '-')) negative = s.text[i++] == '-';
  bool anyDigit = false;
  if ((base == 0 || base == 16) && i < end && s.text[i] == '0') {
    // "0x" counts as a prefix only when a hex digit follows within the width
    if (i + 2 < end && (s.text[i + 1] == 'x' || s.text[i + 1] == 'X') && digitValue(s.text[i + 2]) < 16) {
      i += 2;
      base = 16;
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  uint64_t magnitude = 0;
  bool overflow = false;
  while (i < end && digitValue(s.text[i]) < base) {
    const uint64_t next = magnitude * uint64_t(base) + uint64_t(digitValue(s.text[i]));
    if (magnitude > (UINT64_MAX - uint64_t(digitValue(s.text[i]))) / uint64_t(base)) overflow = true;
    magnitude = next;
    anyDigit = true;
    ++i;
  }
  if (!anyDigit) return Stop::kMatch;
  s.at = i;
  const bool wide = size == Size::kLongLong;
  if (isSigned) {
    const uint64_t limit = wide ? uint64_t(INT64_MAX) : uint64_t(INT32_MAX);
    if (negative) out = overflow || magnitude > limit + 1 ? 0 - (limit + 1) : 0 - magnitude;
    else out = overflow || magnitude > limit ? limit : magnitude;
  } else {
    const uint64_t limit = wide ? UINT64_MAX : uint64_t(UINT32_MAX);
    if (overflow || magnitude > limit) out = limit;
    else out = negative ? 0 - magnitude : magnitude;
  }
  return Stop::kNone;
}

// A floating-point number as strtod reads it, within width characters.
Stop scanFloat(Scanner& s, size_t width, double& out) {
  const std::string field = s.text.substr(s.at, width);
  char* end = nullptr;
  out = std::strtod(field.c_str(), &end);
  const size_t used = size_t(end - field.c_str());
  if (used == 0) return Stop::kMatch;
  s.at += used;
  return Stop::kNone;
}

// The set of a "%[" conversion, from just after '['; i ends after its ']'.
// The format ends at end.
bool parseSet(const std::string& format, size_t end, size_t& i, bool (&set)[256]) {
  bool negate = false;
  if (i < end && format[i] == '^') {
    negate = true;
    ++i;
  }
  bool members[256] = {};
  bool first = true;
  for (;;) {
    if (i >= end) return false;
    const auto c = uint8_t(format[i]);
    if (c == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    if (i + 2 < end && format[i + 1] == '-' && format[i + 2] != ']') {
      const auto last = uint8_t(format[i + 2]);
      for (unsigned b = c; b <= last; ++b) members[b] = true;
      i += 3;
    } else {
      members[c] = true;
      ++i;
    }
  }
  for (int b = 0; b < 256; ++b) set[b] = members[b] != negate;
  return true;
}

}  // namespace

namespace guest_runtime {

int32_t scanText(const std::string& text, const std::string& format, ArgSource& results) {
  Scanner s{text};
  int32_t assigned = 0;
  int32_t completed = 0;  // conversions done, assigned or not
  const size_t end = std::min({format.find('\0'), format.size(), kScanMaxText});
  auto fail = [&](Stop stop) { return stop == Stop::kInput && completed == 0 ? -1 : assigned; };

  size_t i = 0;
  while (i < end) {
    const char c = format[i];
    if (isSpace(c)) {
      while (i < end && isSpace(format[i])) ++i;
      s.skipSpace();
      continue;
    }
    if (c != '%' || (i + 1 < end && format[i + 1] == '%')) {
      if (c == '%') {
        ++i;
        s.skipSpace();
      }
      if (s.atEnd()) return fail(Stop::kInput);
      if (s.text[s.at] != c) return assigned;
      ++s.at;
      ++i;
      continue;
    }
    ++i;
    bool suppress = false;
    if (i < end && format[i] == '*') {
      suppress = true;
      ++i;
    }
    size_t width = 0;
    while (i < end && isDigit(format[i])) width = std::min<size_t>(width * 10 + size_t(format[i++] - '0'), kScanMaxText);
    int hs = 0;
    int ls = 0;
    while (i < end) {
      const char m = format[i];
      if (m == 'h') ++hs;
      else if (m == 'l') ++ls;
      else if (m == 'L' || m == 'q') ls += 2;
      else if (m != 'j' && m != 'z' && m != 't') break;
      ++i;
    }
    if (i >= end) return assigned;
    const char conversion = format[i++];
    const Size size = ls >= 2 ? Size::kLongLong : hs >= 2 ? Size::kChar : hs == 1 ? Size::kShort : Size::kInt;
    const size_t limit = width == 0 ? SIZE_MAX : width;

    switch (conversion) {
      case 'n':
        if (!suppress) storeInteger(results.nextInt32(), s.at, size);
        continue;
      case 'c': {
        const size_t count = width == 0 ? 1 : width;
        if (s.atEnd()) return fail(Stop::kInput);
        if (s.text.size() - s.at < count) return assigned;
        if (!suppress) writeGuestBytes(results.nextInt32(), s.text.data() + s.at, count);
        s.at += count;
        break;
      }
      case 's':
      case '[': {
        bool set[256];
        if (conversion == '[') {
          if (!parseSet(format, end, i, set)) return assigned;
        } else {
          for (int b = 0; b < 256; ++b) set[b] = !isSpace(char(b));
          s.skipSpace();
        }
        if (s.atEnd()) return fail(Stop::kInput);
        const size_t start = s.at;
        while (!s.atEnd() && s.at - start < limit && set[uint8_t(s.text[s.at])]) ++s.at;
        if (s.at == start) return assigned;
        if (!suppress) {
          const uint32_t address = results.nextInt32();
          std::string field = s.text.substr(start, s.at - start);
          writeGuestBytes(address, field.c_str(), field.size() + 1);
        }
        break;
      }
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': {
        s.skipSpace();
        if (s.atEnd()) return fail(Stop::kInput);
        const int base = conversion == 'd' || conversion == 'u' ? 10 : conversion == 'i' ? 0 : conversion == 'o' ? 8 : 16;
        const bool isSigned = conversion == 'd' || conversion == 'i';
        uint64_t value = 0;
        const Stop stop = scanInteger(s, limit, base, isSigned, conversion == 'p' ? Size::kInt : size, value);
        if (stop != Stop::kNone) return fail(stop);
        if (!suppress) storeInteger(results.nextInt32(), value, conversion == 'p' ? Size::kInt : size);
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        s.skipSpace();
        if (s.atEnd()) return fail(Stop::kInput);
        double value = 0;
        if (scanFloat(s, limit, value) != Stop::kNone) return assigned;
        if (!suppress) storeDouble(results.nextInt32(), value, ls >= 1);
        break;
      }
      default:
        return assigned;
    }
    ++completed;
    if (!suppress) ++assigned;
  }
  return assigned;
}

}  // namespace guest_runtime

// scanFormatted(text, format, result addresses...): sscanf; returns the
// number of results stored, or -1 when the text ended before the first
// conversion.
GUEST_FUNCTION(0x800b910c, scanFormatted) {
  const std::string text = readMappedGuestString(ctx.r[3], guest_runtime::kScanMaxText);
  const std::string format = readMappedGuestString(ctx.r[4], guest_runtime::kScanMaxText);
  GuestArgs results(ctx, 5, 1, ctx.r[1] + 8);
  ctx.r[3] = uint32_t(guest_runtime::scanText(text, format, results));
}
