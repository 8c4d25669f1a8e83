#include "runtime/guest_printf.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;

namespace {

constexpr uint32_t kFormat = 0x80010000;
constexpr uint32_t kText = 0x80020000;
constexpr uint32_t kFile = 0x80030000;

// Arguments handed out in a fixed order; a call of the wrong kind or past the
// end fails the test.
class ListArgs final : public ArgSource {
 public:
  using Arg = std::variant<uint32_t, uint64_t, double>;
  explicit ListArgs(std::vector<Arg> args = {}) : args_(std::move(args)) {}

  uint32_t nextInt32() override { return take<uint32_t>(); }
  uint64_t nextInt64() override { return take<uint64_t>(); }
  double nextDouble() override { return take<double>(); }
  size_t used() const { return next_; }

 private:
  template <class T>
  T take() {
    if (next_ >= args_.size()) {
      ADD_FAILURE() << "more arguments taken than given";
      return T{};
    }
    const Arg& a = args_[next_++];
    if (!std::holds_alternative<T>(a)) {
      ADD_FAILURE() << "argument " << next_ - 1 << " taken as another kind";
      return T{};
    }
    return std::get<T>(a);
  }

  std::vector<Arg> args_;
  size_t next_ = 0;
};

std::string hostFormat(const char* format, auto... values) {
  std::vector<char> buffer(1 << 16);
  int n = std::snprintf(buffer.data(), buffer.size(), format, values...);
  return n < 0 ? std::string("<host error>") : std::string(buffer.data(), size_t(n));
}

class GuestPrintfTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
  }

  std::string format(const std::string& text, std::vector<ListArgs::Arg> args = {}) {
    harness::writeString(kFormat, text);
    ListArgs source(std::move(args));
    std::string out = formatGuestPrintf(kFormat, source);
    lastUsed = source.used();
    return out;
  }

  // Formats through the report routine's register roles: variadic from r4.
  std::string formatFromRegisters(const std::string& text) {
    harness::writeString(kFormat, text);
    GuestArgs args(ctx, 4, 1, ctx.r[1] + 8);
    return formatGuestPrintf(kFormat, args);
  }

  void report(const std::string& text) {
    harness::writeString(kFormat, text);
    ctx.r[3] = kFormat;
    osReportHook(ctx);
  }

  size_t lastUsed = 0;
};

// ---- the argument walk ----

TEST_F(GuestPrintfTest, IntegersComeFromR4ToR10ThenTheParameterArea) {
  for (uint32_t n = 4; n <= 10; ++n) ctx.r[n] = n;
  memWrite32(ctx.r[1] + 8, 11);
  memWrite32(ctx.r[1] + 12, 12);
  EXPECT_EQ(formatFromRegisters("%d %d %d %d %d %d %d %d %d"), "4 5 6 7 8 9 10 11 12");
}

TEST_F(GuestPrintfTest, DoublesComeFromF1ToF8ThenAnAlignedStackSlot) {
  ctx.r[1] = 0x81700004;  // r1 + 8 is 4 past a multiple of 8
  for (int n = 1; n <= 8; ++n) ctx.ps0[n] = n + 0.5;
  memWrite32(0x8170000C, 0xDEADBEEF);  // skipped by the rounding
  memWrite<double>(0x81700010, 9.5);
  EXPECT_EQ(formatFromRegisters("%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f"),
            "1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5");
}

TEST_F(GuestPrintfTest, RegisterCountersAreIndependentAndTheStackAreaIsShared) {
  for (uint32_t n = 4; n <= 10; ++n) ctx.r[n] = n;
  for (int n = 1; n <= 8; ++n) ctx.ps0[n] = n;
  uint32_t area = ctx.r[1] + 8;  // a multiple of 8
  memWrite32(area, 11);          // eighth integer
  memWrite<double>(area + 8, 9.0);  // ninth double, rounded up past area + 4
  memWrite32(area + 16, 12);        // the next integer follows the double
  EXPECT_EQ(formatFromRegisters("%d %g %d %d %d %d %d %d %d %g %g %g %g %g %g %g %g %d"),
            "4 1 5 6 7 8 9 10 11 2 3 4 5 6 7 8 9 12");
}

TEST_F(GuestPrintfTest, LongLongTakesAnOddEvenPair) {
  ctx.r[4] = 99;
  ctx.r[5] = 0x00000001;
  ctx.r[6] = 0x00000002;
  ctx.r[7] = 77;
  EXPECT_EQ(formatFromRegisters("%lld %d"), "4294967298 77");
  // After one integer the next register is odd and starts the pair.
  ctx.r[4] = 1;
  ctx.r[5] = 0xFFFFFFFF;
  ctx.r[6] = 0xFFFFFFFE;
  ctx.r[7] = 5;
  EXPECT_EQ(formatFromRegisters("%d %llx %d"), "1 fffffffffffffffe 5");
}

TEST_F(GuestPrintfTest, LongLongPastR9GoesToTheStackAndEndsRegisterIntegers) {
  for (uint32_t n = 4; n <= 10; ++n) ctx.r[n] = n;
  ctx.r[1] = 0x81700004;
  memWrite64(0x81700010, 0x123456789ull);  // r1 + 8 rounded up to 8
  memWrite32(0x81700018, 33);
  EXPECT_EQ(formatFromRegisters("%d %d %d %d %d %d %lld %d"), "4 5 6 7 8 9 4886718345 33");
}

TEST_F(GuestPrintfTest, LongLongInR9TakesR9AndR10) {
  for (uint32_t n = 4; n <= 10; ++n) ctx.r[n] = n;
  memWrite32(ctx.r[1] + 8, 44);
  EXPECT_EQ(formatFromRegisters("%d %d %d %d %d %llx %d"), "4 5 6 7 8 90000000a 44");
}

TEST_F(GuestPrintfTest, GuestArgsFollowsTheCallingConvention) {
  ctx.r[3] = 3;
  ctx.r[4] = 4;
  ctx.r[5] = 5;
  ctx.r[6] = 6;
  ctx.r[10] = 10;
  ctx.ps0[8] = 8.0;
  uint32_t area = 0x81700008;
  memWrite32(area, 0x11111111);
  memWrite64(area + 8, 0x2222222233333333ull);
  memWrite<double>(area + 16, 0.25);

  GuestArgs a(ctx, 3, 8, area);
  EXPECT_EQ(a.nextInt32(), 3u);
  EXPECT_EQ(a.nextInt64(), 0x0000000500000006ull);  // r4 is skipped: pairs start at odd registers
  EXPECT_EQ(a.nextGpr, 7);
  a.nextGpr = 10;
  EXPECT_EQ(a.nextInt32(), 10u);
  EXPECT_EQ(a.nextInt32(), 0x11111111u);
  EXPECT_EQ(a.stackArgs, area + 4);
  EXPECT_EQ(a.nextInt64(), 0x2222222233333333ull);
  EXPECT_EQ(a.nextGpr, 11);
  EXPECT_EQ(a.nextDouble(), 8.0);
  EXPECT_EQ(a.nextDouble(), 0.25);
  EXPECT_EQ(a.stackArgs, area + 24);
  EXPECT_EQ(a.nextFpr, 9);

  // Register numbers outside the argument registers read the stack area.
  GuestArgs b(ctx, -1, -1, area);
  EXPECT_EQ(b.nextInt32(), 0x11111111u);
  EXPECT_EQ(b.nextDouble(), std::bit_cast<double>(0x2222222233333333ull));
}

TEST_F(GuestPrintfTest, LengthModifiersChooseTheArgumentWidth) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%hd", "70000"},       {"%hhd", "70000"},      {"%ld", "70000"},      {"%qd", "70000"},
      {"%jd", "70000"},       {"%zd", "70000"},       {"%td", "70000"},      {"%Ld", "70000"},
      {"%lld", "300647780720"}, {"%qqd", "300647780720"}, {"%lLd", "300647780720"},
      {"%llu", "300647780720"}, {"%hllx", "4600011170"}, {"%lllo", "4300000210560"},
  };
  for (const Case& c : cases) {
    ctx.r[4] = 70000;  // skipped by 64-bit arguments, which take r5:r6
    ctx.r[5] = 70;
    ctx.r[6] = 70000;
    std::string out = formatFromRegisters(c.format);
    EXPECT_EQ(out, c.expected) << c.format;
  }
}

// ---- conversions against the host formatter ----

TEST_F(GuestPrintfTest, IntegerConversionsMatchTheHost) {
  const char* formats[] = {"%d",    "%i",     "%5d",   "%-5d|", "%+d",  "% d",   "%05d",   "%.3d", "%8.3d",
                           "%-+8.3i|", "%u",  "%o",    "%#o",   "%x",   "%#x",   "%X",     "%#08X", "%-#10x|",
                           "%.0d",  "%.0x",   "%+.0d", "%10.6o", "%0-6d|", "%- d|"};
  const int32_t values[] = {0, 1, -1, 42, -42, 123456, INT32_MAX, INT32_MIN};
  for (const char* f : formats) {
    for (int32_t v : values) {
      bool isSigned = std::strpbrk(f, "di") != nullptr;
      std::string expected = isSigned ? hostFormat(f, v) : hostFormat(f, uint32_t(v));
      EXPECT_EQ(format(f, {uint32_t(v)}), expected) << f << " " << v;
    }
  }
}

TEST_F(GuestPrintfTest, SixtyFourBitConversionsMatchTheHost) {
  const char* formats[] = {"%lld", "%lli", "%+20lld", "%llu", "%llo", "%#llx", "%-20llX|", "%.25lld"};
  const int64_t values[] = {0, -1, INT64_MAX, INT64_MIN, 0x123456789ABCDEFll};
  for (const char* f : formats) {
    for (int64_t v : values) {
      bool isSigned = std::strpbrk(f, "di") != nullptr;
      std::string expected = isSigned ? hostFormat(f, (long long)v) : hostFormat(f, (unsigned long long)v);
      EXPECT_EQ(format(f, {uint64_t(v)}), expected) << f << " " << v;
    }
  }
}

TEST_F(GuestPrintfTest, FloatConversionsMatchTheHost) {
  const char* formats[] = {"%f",   "%.2f",  "%10.3f", "%-10.1f|", "%+f",   "% e",  "%E",   "%.0e", "%#.0f",
                           "%g",   "%G",    "%#g",    "%.10g",    "%012.4f", "%a", "%.3a", "%F",   "%+015.3e"};
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           3.14159265358979,
                           1e-300,
                           1.7976931348623157e308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const char* f : formats) {
    for (double v : values) EXPECT_EQ(format(f, {v}), hostFormat(f, v)) << f << " " << v;
  }
}

TEST_F(GuestPrintfTest, StringConversionsMatchTheHost) {
  harness::writeString(kText, "hello");
  const char* formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%8.3s", "%-8.0s|", "%.10s", "[%s]"};
  for (const char* f : formats) EXPECT_EQ(format(f, {kText}), hostFormat(f, "hello")) << f;
  EXPECT_EQ(format("%-8s|", {0u}), "(null)  |");
  EXPECT_EQ(format("%.3s", {0u}), "(nu");
}

TEST_F(GuestPrintfTest, StarTakesWidthAndPrecisionFromTheArguments) {
  EXPECT_EQ(format("%*d|", {5u, 42u}), "   42|");
  EXPECT_EQ(format("%*d|", {uint32_t(-5), 42u}), "42   |");
  EXPECT_EQ(format("%.*d", {uint32_t(-1), 7u}), "7");
  EXPECT_EQ(format("%.*d", {uint32_t(-1), 0u}), "0");  // no precision, not precision 0
  EXPECT_EQ(format("%.*d", {0u, 0u}), "");
  EXPECT_EQ(format("%*.*f", {8u, 2u, 3.14159}), "    3.14");
  EXPECT_EQ(format("%-*.*s|", {8u, 3u, 0u}), "(nu     |");
  // Digits and '*' join into one number.
  EXPECT_EQ(format("%1*d|", {2u, 7u}), std::string(11, ' ') + "7|");
  EXPECT_EQ(format("%*1d|", {uint32_t(-1), 7u}), "7" + std::string(10, ' ') + "|");
  // A zero before the other digits is the '0' flag, as the host reads "%05d".
  EXPECT_EQ(format("%*5d", {0u, 42u}), "00042");
  EXPECT_EQ(format("%.1*d", {0u, 7u}), std::string(9, '0') + "7");
  // A minus sign inside the width also means left justification.
  EXPECT_EQ(format("%2*d|", {uint32_t(-1), 7u}), "7" + std::string(20, ' ') + "|");
  // Any negative value cancels the whole precision.
  EXPECT_EQ(format("%.5*d", {uint32_t(-3), 7u}), "7");
}

TEST_F(GuestPrintfTest, ConversionsWithoutHostDirective) {
  struct Case {
    const char* format;
    std::vector<ListArgs::Arg> args;
    std::string expected;
  } cases[] = {
      {"%%", {}, "%"},
      {"%5%", {}, "%"},
      {"%-08.3l%", {}, "%"},
      {"%*%", {9u}, "%"},  // '*' still takes its argument
      {"%c", {0x141u}, "A"},
      {"%5c|", {uint32_t('z')}, "z|"},
      {"%-*.*c|", {4u, 2u, uint32_t('q')}, "q|"},
      {"%p", {0x80003000u}, "80003000"},
      {"%#10p", {0x80003000u}, "80003000"},
      {"%.2p", {0x1Fu}, "0000001f"},
      {"%y", {}, "%y"},
      {"%n", {}, "%n"},
      {"%A", {}, "%A"},
      {"%-5.3hy", {}, "%-5.3hy"},
      {"%*y", {3u}, "%*y"},
      {"a%5.k%db", {7u}, "a%5.k7b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
    EXPECT_EQ(lastUsed, c.args.size()) << c.format;
  }
}

TEST_F(GuestPrintfTest, CharacterZeroIsKeptInTheText) {
  EXPECT_EQ(format("a%cb", {0x100u}), std::string("a\0b", 3));
}

TEST_F(GuestPrintfTest, UndefinedFlagCombinationsAreLeftOut) {
  harness::writeString(kText, "ab");
  EXPECT_EQ(format("%05s|", {kText}), "   ab|");
  EXPECT_EQ(format("%#s|", {kText}), "ab|");
  EXPECT_EQ(format("%#5d|", {7u}), "    7|");
  EXPECT_EQ(format("%#u|", {7u}), "7|");
  EXPECT_EQ(format("%+u|", {7u}), "7|");
  EXPECT_EQ(format("%---++  ##00x|", {255u}), "0xff|");
}

TEST_F(GuestPrintfTest, UnfinishedDirectiveAtTheEndIsDropped) {
  EXPECT_EQ(format("total %-5"), "total ");
  EXPECT_EQ(format("x%"), "x");
  EXPECT_EQ(format("x%.*", {3u}), "x");
  EXPECT_EQ(format("x%ll"), "x");
  EXPECT_EQ(format("plain text, no conversions"), "plain text, no conversions");
  EXPECT_EQ(format(""), "");
}

// ---- length limits ----

TEST_F(GuestPrintfTest, OneConversionYieldsAtMost511Characters) {
  std::string longText(2000, 's');
  harness::writeString(kText, longText);
  EXPECT_EQ(format("%s", {kText}), std::string(511, 's'));
  EXPECT_EQ(format("<%s>", {kText}), "<" + std::string(511, 's') + ">");
  EXPECT_EQ(format("%.2000s", {kText}), std::string(511, 's'));
  EXPECT_EQ(format("%.20s", {kText}), std::string(20, 's'));
  EXPECT_EQ(format("%600d|%-600d|", {7u, 8u}), std::string(511, ' ') + "|8" + std::string(510, ' ') + "|");
  EXPECT_EQ(format("%.600d", {1u}), std::string(511, '0'));
  // Each conversion is cut on its own; literal text is not cut.
  std::string literal(3000, 'L');
  EXPECT_EQ(format(literal + "%s", {kText}), literal + std::string(511, 's'));
}

TEST_F(GuestPrintfTest, FormatIsReadUpTo4096Characters) {
  std::string text(5000, 'f');
  text[4095] = 'E';
  EXPECT_EQ(format(text), std::string(4095, 'f') + "E");
  // A directive cut by the limit is unfinished and prints nothing.
  std::string cut(4094, '.');
  EXPECT_EQ(format(cut + "%5d"), cut);
}

// ---- bounds on what the guest passes ----

TEST_F(GuestPrintfTest, StringArgumentsOnlyFromMainAndSecondMemory) {
  struct Case {
    uint32_t address;
    bool accepted;
  } cases[] = {
      {0x00000000, false}, {0x00020000, false}, {0x7FFFFFFF, false}, {0x80000000, true},  {0x80020000, true},
      {0x817FFFFF, true},  {0x81800000, false}, {0x8C000000, false}, {0x8FFFFFFF, false}, {0x90000000, true},
      {0x93FFFFFF, true},  {0x94000000, false}, {0xC0020000, false}, {0xCC003000, false}, {0xD0000000, false},
      {0xE0000000, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    // One character, followed by a zero byte or by the end of memory.
    if (c.accepted) harness::writeBytes(c.address, {'k'});
    EXPECT_EQ(format("%s", {c.address}), c.accepted ? "k" : "(null)") << std::hex << c.address;
  }
}

TEST_F(GuestPrintfTest, StringRunningToTheEndOfMemoryStopsThere) {
  for (uint32_t end : {0x81800000u, 0x94000000u}) {
    uint32_t start = end - 16;
    harness::writeBytes(start, std::vector<uint8_t>(16, 'x'));
    EXPECT_EQ(format("%s|", {start}), std::string(16, 'x') + "|");
    EXPECT_EQ(format("%s|", {end - 1}), "x|");
  }
}

TEST_F(GuestPrintfTest, FormatRunningToTheEndOfMemoryStopsThere) {
  harness::writeBytes(0x93FFFFFC, {'a', 'b', '%', 'd'});
  ListArgs args({5u});
  EXPECT_EQ(formatGuestPrintf(0x93FFFFFC, args), "ab5");
  harness::writeBytes(0x817FFFFE, {'o', 'k'});
  EXPECT_EQ(formatGuestPrintf(0x817FFFFE, args), "ok");
  harness::writeBytes(0xE0003FFF, {'s'});
  EXPECT_EQ(formatGuestPrintf(0xE0003FFF, args), "s");
}

TEST_F(GuestPrintfTest, FormatOutsideMappedMemoryIsEmpty) {
  for (uint32_t address : {0x81800000u, 0x8FFFFFF0u, 0xCC000000u, 0xE0004000u, 0xFFFFFFFFu}) {
    ListArgs args;
    EXPECT_EQ(formatGuestPrintf(address, args), "") << std::hex << address;
  }
  // Every view of guest memory holds a format.
  harness::writeString(0x80001000, "low %d");
  for (uint32_t view : {0x00001000u, 0x80001000u, 0xC0001000u}) {
    ListArgs args({1u});
    EXPECT_EQ(formatGuestPrintf(view, args), "low 1");
  }
}

TEST_F(GuestPrintfTest, ParameterAreaOutsideMappedMemoryReadsZero) {
  for (uint32_t n = 4; n <= 10; ++n) ctx.r[n] = n;
  ctx.r[1] = 0x817FFFF0;
  memWrite32(0x817FFFF8, 11);
  memWrite32(0x817FFFFC, 12);
  EXPECT_EQ(formatFromRegisters("%d %d %d %d %d %d %d %d %d %d %d"), "4 5 6 7 8 9 10 11 12 0 0");

  GuestArgs straddling(ctx, 11, 9, 0x93FFFFFE);
  memWrite16(0x93FFFFFE, 0x1234);
  EXPECT_EQ(straddling.nextInt32(), 0u);
  GuestArgs wrapping(ctx, 11, 9, 0xFFFFFFFC);
  EXPECT_EQ(wrapping.nextInt32(), 0u);
  EXPECT_EQ(wrapping.stackArgs, 0u);
  GuestArgs past(ctx, 11, 9, 0x81800000);
  EXPECT_EQ(past.nextDouble(), 0.0);
  EXPECT_EQ(past.nextInt64(), 0u);
  EXPECT_EQ(past.stackArgs, 0x81800010u);
}

TEST_F(GuestPrintfTest, HugeWidthsAndPrecisionsAreClamped) {
  const std::string spaces(511, ' ');
  const std::string zeros(511, '0');
  struct Case {
    const char* format;
    std::vector<ListArgs::Arg> args;
    std::string expected;
  } cases[] = {
      {"%99999999999d", {7u}, spaces},
      {"%2147483648d", {7u}, spaces},
      {"%-99999999999999999999d", {7u}, "7" + std::string(510, ' ')},
      {"%*d", {0x80000000u, 7u}, "7" + std::string(510, ' ')},  // INT_MIN: left, huge
      {"%*d", {0x7FFFFFFFu, 7u}, spaces},
      {"%1*d", {999999999u, 7u}, spaces},
      {"%**********d", {9u, 9u, 9u, 9u, 9u, 9u, 9u, 9u, 9u, 9u, 7u}, spaces},
      {"%.99999999999d", {7u}, zeros},
      {"%.*d", {0x7FFFFFFFu, 7u}, zeros},
      {"%.2147483647s", {0u}, "(null)"},
      {"%.*s", {0x7FFFFFFFu, 0u}, "(null)"},
      {"%99999999999%", {}, "%"},
      {"%99999999999c", {uint32_t('c')}, "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
    EXPECT_EQ(lastUsed, c.args.size()) << c.format;
  }
}

TEST_F(GuestPrintfTest, ClampKeepsTheVisibleDigitsOfLongFloats) {
  // Beyond the clamp, a precision still shows the exact expansion up to the cut.
  for (double v : {1.0 / 3.0, std::numeric_limits<double>::denorm_min(), 1.7976931348623157e308, -0.1}) {
    std::string reference = hostFormat("%.5000f", v).substr(0, 511);
    EXPECT_EQ(format("%.99999f", {v}), reference);
    EXPECT_EQ(format("%.*e", {100000u, v}), hostFormat("%.5000e", v).substr(0, 511));
    EXPECT_EQ(format("%.1100f", {v}), reference);
  }
}

// ---- the report hook ----

TEST_F(GuestPrintfTest, ReportLogsOneGuestLine) {
  ctx.r[4] = 5;
  ctx.r[5] = 0;
  report("%d %s");
  EXPECT_EQ(harness::loggedText(), "[guest] 5 (null)\n");
}

TEST_F(GuestPrintfTest, ReportAddsANewlineOnlyWhenMissing) {
  struct Case {
    const char* format;
    const char* logged;
  } cases[] = {
      {"ready\n", "[guest] ready\n"},
      {"ready", "[guest] ready\n"},
      {"two\nlines", "[guest] two\nlines\n"},
      {"\n", "[guest] \n"},
      {"", ""},
      {"%s", ""},  // r4 = kText, an empty string
  };
  ctx.r[4] = kText;
  for (const Case& c : cases) {
    harness::clearLoggedText();
    report(c.format);
    EXPECT_EQ(harness::loggedText(), c.logged) << c.format;
  }
}

TEST_F(GuestPrintfTest, ReportChangesNoRegister) {
  for (uint32_t n = 0; n < 32; ++n) ctx.r[n] = 0x80100000 + n * 4;
  ctx.r[1] = harness::kHarnessStackTop;
  ctx.lr = 0x80001234;
  harness::writeString(kFormat, "%d %s %f %lld %p");
  ctx.r[3] = kFormat;
  GuestCpuContext before = ctx;
  osReportHook(ctx);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST_F(GuestPrintfTest, GuestCallsReachTheHooks) {
  installTable(zandoro_runtime_guestTable);
  harness::clearLoggedText();
  harness::writeString(kFormat, "score %d of %d");
  call(0x80183c58, kFormat, 3, 9);
  EXPECT_EQ(harness::loggedText(), "[guest] score 3 of 9\n");

  harness::writeString(kFile, "main.c");
  harness::writeString(kFormat, "bad %d");
  EXPECT_GUEST_FATAL(call(0x800eec80, kFile, 42, kFormat, 3), "OSPanic in main.c:42: bad 3");
}

// ---- the panic hook ----

TEST_F(GuestPrintfTest, PanicEndsWithFileLineAndMessage) {
  harness::writeString(kFile, "main.c");
  harness::writeString(kFormat, "bad %d");
  ctx.r[3] = kFile;
  ctx.r[4] = 42;
  ctx.r[5] = kFormat;
  ctx.r[6] = 3;
  EXPECT_GUEST_FATAL(osPanicHook(ctx), "OSPanic in main.c:42: bad 3");
}

TEST_F(GuestPrintfTest, PanicArgumentsStartAtR6AndTheLineIsSigned) {
  harness::writeString(kFile, "heap.c");
  harness::writeString(kFormat, "%d %d %d %d %d %lld %s");
  ctx.r[3] = kFile;
  ctx.r[4] = uint32_t(-1);
  ctx.r[5] = kFormat;
  for (uint32_t n = 6; n <= 10; ++n) ctx.r[n] = n;
  memWrite64(ctx.r[1] + 8, 123);
  memWrite32(ctx.r[1] + 16, 0x81800000);  // unmapped string
  EXPECT_GUEST_FATAL(osPanicHook(ctx), "OSPanic in heap.c:-1: 6 7 8 9 10 123 (null)");
}

TEST_F(GuestPrintfTest, PanicFileNameIsBounded) {
  std::string longName(300, 'n');
  harness::writeString(kFile, longName);
  harness::writeString(kFormat, "x");
  ctx.r[3] = kFile;
  ctx.r[4] = 1;
  ctx.r[5] = kFormat;
  EXPECT_GUEST_FATAL(osPanicHook(ctx), "OSPanic in " + std::string(256, 'n') + ":1: x");
  ctx.r[3] = 0x8C000000;  // unmapped
  EXPECT_GUEST_FATAL(osPanicHook(ctx), "OSPanic in :1: x");
}

}  // namespace

namespace {

// The engine over a host format: the same text as from guest memory, ending
// at the first zero byte.
TEST_F(GuestPrintfTest, HostFormatGivesTheSameTextAndStopsAtAZeroByte) {
  ListArgs fromGuest({uint32_t(42), 2.5});
  harness::writeString(kFormat, "[%5d|%.2f]");
  const std::string guest = formatGuestPrintf(kFormat, fromGuest);
  ListArgs fromHost({uint32_t(42), 2.5});
  EXPECT_EQ(formatGuestPrintfText("[%5d|%.2f]", fromHost), guest);
  ListArgs cut({uint32_t(7)});
  EXPECT_EQ(formatGuestPrintfText(std::string("%d\0%d", 5), cut), "7");
  EXPECT_EQ(cut.used(), 1u);
}

}  // namespace
