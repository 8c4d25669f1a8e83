#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "tests/guest/system/runtime/runtime_test.h"
#include "tests/guest/system/runtime/va_list_builder.h"

namespace {

constexpr uint32_t kFormatToBuffer = 0x800b7a40;
constexpr uint32_t kFormatStringN = 0x800b7ac0;
constexpr uint32_t kFormatString = 0x800b7b98;
constexpr uint32_t kFormatWideStringN = 0x800bd340;
constexpr uint32_t kFormatWideStringV = 0x800bd41c;

constexpr uint32_t kFormat = 0x80120000;
constexpr uint32_t kText = 0x80121000;
constexpr uint32_t kBuffer = 0x80130000;

using Arg = std::variant<uint32_t, uint64_t, double>;

template <class... T>
std::string host(const char* format, T... values) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, size_t(n));
}

struct Case {
  const char* format;
  std::vector<Arg> args;
  std::string expected;
};

class FormattingTest : public RuntimeLibraryTest {
 protected:
  void SetUp() override {
    RuntimeLibraryTest::SetUp();
    harness::writeString(kText, "text");
  }

  // Runs formatToBuffer over a record built from args; returns the buffer.
  std::string formatFromList(const char* format, const std::vector<Arg>& args, uint32_t usedGpr = 2) {
    VaListBuilder list(usedGpr, 0);
    for (const Arg& a : args) {
      if (auto* w = std::get_if<uint32_t>(&a)) list.word(*w);
      else if (auto* d = std::get_if<uint64_t>(&a)) list.doubleword(*d);
      else list.real(std::get<double>(a));
    }
    harness::writeString(kFormat, format);
    harness::writeBytes(kBuffer, std::vector<uint8_t>(2048, 0xEE));
    const uint32_t length = call(kFormatToBuffer, kBuffer, kFormat, VaListBuilder::kRecord);
    const std::string text = readGuestString(kBuffer, 4096);
    EXPECT_EQ(length, text.size()) << format;
    return text;
  }

  std::u16string readWide(uint32_t address, size_t count) {
    std::u16string s;
    for (size_t i = 0; i < count; ++i) s.push_back(char16_t(read16(address + 2 * uint32_t(i))));
    return s;
  }

  void writeWide(uint32_t address, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) write16(address + 2 * uint32_t(i), s[i]);
    write16(address + 2 * uint32_t(s.size()), 0);
  }
};

// Every conversion of the formatter, its arguments fetched through the
// guest's variable-argument record, against the host's printf.
TEST_F(FormattingTest, EveryConversionMatchesTheHost) {
  const Case cases[] = {
      {"%d %i", {uint32_t(-42), uint32_t(INT32_MIN)}, host("%d %i", -42, INT32_MIN)},
      {"[%5d|%-5d|%05d|%+d|% d]", {7u, 7u, uint32_t(-7), 7u, 7u}, host("[%5d|%-5d|%05d|%+d|% d]", 7, 7, -7, 7, 7)},
      {"%u %o %x %X", {0xFFFFFFFFu, 8u, 0xBEEFu, 0xBEEFu}, host("%u %o %x %X", 0xFFFFFFFFu, 8u, 0xBEEFu, 0xBEEFu)},
      {"%#o %#x %#X %.3d", {8u, 255u, 255u, 5u}, host("%#o %#x %#X %.3d", 8u, 255u, 255u, 5)},
      {"%lld %llu %llx", {uint64_t(INT64_MIN), UINT64_MAX, 0x123456789ABCDEFull},
       host("%lld %llu %llx", INT64_MIN, UINT64_MAX, 0x123456789ABCDEFull)},
      {"%hd %hhu %ld", {uint32_t(-300), 0xFFu, uint32_t(-3)}, host("%hd %hhu %ld", short(-300), (unsigned char)0xFF, -3L)},
      {"%f %.2f %10.3f %-10.1f|", {3.14159, 2.005, -1.5, 0.25}, host("%f %.2f %10.3f %-10.1f|", 3.14159, 2.005, -1.5, 0.25)},
      {"%e %E %.0e", {12345.678, 0.000123, 5e300}, host("%e %E %.0e", 12345.678, 0.000123, 5e300)},
      {"%g %G %g %#g", {0.0001, 1e20, 100000.0, 1.0}, host("%g %G %g %#g", 0.0001, 1e20, 100000.0, 1.0)},
      {"%a %F", {1.0, INFINITY}, host("%a %F", 1.0, INFINITY)},
      {"%f %f", {NAN, -INFINITY}, host("%f %f", NAN, -INFINITY)},
      {"%c%c%c", {uint32_t('a'), 0x142u, uint32_t('z')}, "aBz"},
      {"[%s|%8s|%-8s|%.2s]", {kText, kText, kText, kText}, host("[%s|%8s|%-8s|%.2s]", "text", "text", "text", "text")},
      {"%s", {0u}, "(null)"},
      {"%p", {0x8012ABCDu}, "8012abcd"},
      {"%*d|%-*d|%.*f", {6u, 42u, 6u, 42u, 2u, 3.14159}, host("%*d|%-*d|%.*f", 6, 42, 6, 42, 2, 3.14159)},
      {"100%% %d", {5u}, "100% 5"},
      {"no conversions", {}, "no conversions"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFromList(c.format, c.args), c.expected) << c.format;
}

TEST_F(FormattingTest, ArgumentsRunFromTheSaveAreaIntoTheParameterArea) {
  // Two named arguments; six words in registers, the rest on the stack, and
  // doubles from their own save slots.
  std::vector<Arg> args;
  std::string format;
  for (uint32_t i = 0; i < 9; ++i) {
    args.push_back(i);
    args.push_back(double(i) + 0.5);
    format += "%d:%.1f ";
  }
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += host("%d:%.1f ", i, i + 0.5);
  EXPECT_EQ(formatFromList(format.c_str(), args), expected);
  // The record was advanced as the guest's fetch does.
  EXPECT_EQ(read8(VaListBuilder::kRecord), 8u);
  EXPECT_EQ(read8(VaListBuilder::kRecord + 1), 8u);
}

TEST_F(FormattingTest, ABufferAtTheEndOfMemoryTakesWhatFits) {
  const uint32_t last = 0x80000000u + kMainMemorySize - 4;
  harness::writeString(kFormat, "abcdefgh");
  VaListBuilder list;
  EXPECT_EQ(call(kFormatToBuffer, last, kFormat, VaListBuilder::kRecord), 8u);
  EXPECT_EQ(harness::readBytes(last, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST_F(FormattingTest, FormatStringNCutsTerminatesAndReturnsTheFullLength) {
  struct SizeCase {
    uint32_t size;
    std::string stored;
  };
  harness::writeString(kFormat, "%d-%s");
  for (const SizeCase& c : {SizeCase{64, "12345-text"}, SizeCase{11, "12345-text"}, SizeCase{10, "12345-tex"},
                            SizeCase{3, "12"}, SizeCase{1, ""}}) {
    harness::writeBytes(kBuffer, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(call(kFormatStringN, kBuffer, c.size, kFormat, 12345u, kText), 10u);
    EXPECT_EQ(readGuestString(kBuffer, 64), c.stored) << c.size;
    EXPECT_EQ(read8(kBuffer + uint32_t(c.stored.size()) + 1), 0xEE);  // nothing past the terminator
  }
  harness::writeBytes(kBuffer, {0xEE});
  EXPECT_EQ(call(kFormatStringN, kBuffer, 0u, kFormat, 1u, kText), 6u);
  EXPECT_EQ(read8(kBuffer), 0xEE);  // size 0 writes nothing
}

TEST_F(FormattingTest, FormatStringTakesRegistersThenTheCallersParameterArea) {
  harness::writeString(kFormat, "%d %d %d %d %d %d %d %.1f");
  memWrite32(ctx.r[1] + 8, 606);
  ctx.ps0[1] = 2.5;
  EXPECT_EQ(call(kFormatString, kBuffer, kFormat, 100u, 101u, 102u, 103u, 104u, 105u), 31u);
  EXPECT_EQ(readGuestString(kBuffer, 64), "100 101 102 103 104 105 606 2.5");
}

TEST_F(FormattingTest, WideFormatKeepsItsCharactersAndWidensConversions) {
  writeWide(kFormat, u"\u70b9%d\u30fb%05.1f|%s|%ls");
  writeWide(kText + 0x100, u"\u5168\u89d2");
  ctx.ps0[1] = 3.25;
  harness::writeBytes(kBuffer, std::vector<uint8_t>(64, 0xEE));
  const std::u16string expected = u"\u70b9-12\u30fb003.2|text|\u5168\u89d2";
  EXPECT_EQ(call(kFormatWideStringN, kBuffer, 32u, kFormat, uint32_t(-12), kText, kText + 0x100),
            expected.size());
  EXPECT_EQ(readWide(kBuffer, expected.size() + 2), expected + u'\0' + u'\xEEEE');
}

TEST_F(FormattingTest, WideFormatCutsAndAnswersMinusOne) {
  writeWide(kFormat, u"%d");
  const std::pair<uint32_t, std::u16string> cases[] = {{6, u"12345"}, {5, u"1234"}, {1, u""}};
  for (const auto& [capacity, stored] : cases) {
    harness::writeBytes(kBuffer, std::vector<uint8_t>(16, 0xEE));
    const auto result = int32_t(call(kFormatWideStringN, kBuffer, capacity, kFormat, 12345u));
    EXPECT_EQ(result, capacity > 5 ? 5 : -1) << capacity;
    EXPECT_EQ(readWide(kBuffer, stored.size() + 1), stored + u'\0') << capacity;
  }
  harness::writeBytes(kBuffer, {0xEE, 0xEE});
  EXPECT_EQ(int32_t(call(kFormatWideStringN, kBuffer, 0u, kFormat, 1u)), -1);
  EXPECT_EQ(read16(kBuffer), 0xEEEEu);
}

TEST_F(FormattingTest, WideStringWidthPrecisionAndBounds) {
  writeWide(kText + 0x100, u"abcdef");
  writeWide(kFormat, u"[%8.3ls|%-4.2ls|%*ls|%ls|%lc]");
  VaListBuilder list(4, 0);
  list.word(kText + 0x100).word(kText + 0x100).word(uint32_t(-7)).word(kText + 0x100).word(0x12345678u).word(0x3042u);
  harness::writeBytes(kBuffer, std::vector<uint8_t>(128, 0xEE));
  const std::u16string expected = u"[     abc|ab  |abcdef |(null)|\u3042]";
  EXPECT_EQ(call(kFormatWideStringV, kBuffer, 64u, kFormat, VaListBuilder::kRecord), expected.size());
  EXPECT_EQ(readWide(kBuffer, expected.size()), expected);
}

TEST_F(FormattingTest, WideUnknownConversionStandsAsWritten) {
  writeWide(kFormat, u"%\u3042|%d");
  EXPECT_EQ(call(kFormatWideStringN, kBuffer, 16u, kFormat, 9u), 4u);
  EXPECT_EQ(readWide(kBuffer, 4), u"%\u3042|9");
}

}  // namespace
