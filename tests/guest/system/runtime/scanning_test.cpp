#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

constexpr uint32_t kScanFormatted = 0x800b910c;
constexpr uint32_t kText = 0x80140000;
constexpr uint32_t kFormat = 0x80141000;
constexpr uint32_t kResults = 0x80142000;  // 8 slots of 64 bytes

class ScanningTest : public RuntimeLibraryTest {
 protected:
  int32_t scan(const std::string& text, const std::string& format) {
    harness::writeString(kText, text);
    harness::writeString(kFormat, format);
    harness::writeBytes(kResults, std::vector<uint8_t>(8 * 64, 0xEE));
    for (uint32_t i = 0; i < 6; ++i) ctx.r[5 + i] = kResults + 64 * i;
    memWrite32(ctx.r[1] + 8, kResults + 64 * 6);
    memWrite32(ctx.r[1] + 12, kResults + 64 * 7);
    ctx.r[3] = kText;
    ctx.r[4] = kFormat;
    ctx.lr = harness::kHarnessReturn;
    callGuest(ctx, kScanFormatted);
    return int32_t(ctx.r[3]);
  }
  uint32_t slot(int i) const { return kResults + 64 * uint32_t(i); }
};

// Integer conversions into 32-bit results against the host's sscanf.
TEST_F(ScanningTest, IntegerConversionsMatchTheHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"42", "%d"},          {"  -17 rest", "%d"},    {"+8", "%d"},           {"0x1F", "%i"},
      {"017", "%i"},         {"-0x10", "%i"},         {"ff", "%x"},           {"0XfF", "%X"},
      {"777", "%o"},         {"4294967295", "%u"},    {"-1", "%u"},           {"12345", "%3d%d"},
      {"1,2", "%d,%d"},      {"7 8 9", "%d %*d %d"},  {"0x", "%x"},           {"abc", "%d"},
      {"", "%d"},            {"   ", "%d"},          {"5x", "%dx%d"},        {"2147483647", "%d"},
  };
  for (const auto& [text, format] : cases) {
    int host[4] = {0x11, 0x22, 0x33, 0x44};
    const int hostCount = std::sscanf(text, format, &host[0], &host[1], &host[2], &host[3]);
    const int32_t count = scan(text, format);
    EXPECT_EQ(count, hostCount) << text << " / " << format;
    for (int i = 0; i < hostCount; ++i) EXPECT_EQ(int32_t(read32(slot(i))), host[i]) << text << " / " << format;
    if (hostCount >= 0 && hostCount < 4) {
      EXPECT_EQ(read32(slot(hostCount)), 0xEEEEEEEEu) << text << " / " << format;
    }
  }
}

TEST_F(ScanningTest, LengthModifiersChooseTheStoredWidth) {
  EXPECT_EQ(scan("-2 300 70000 -5", "%hhd %hu %hd %lld"), 4);
  EXPECT_EQ(read8(slot(0)), 0xFEu);
  EXPECT_EQ(read8(slot(0) + 1), 0xEEu);
  EXPECT_EQ(read16(slot(1)), 300u);
  EXPECT_EQ(read16(slot(2)), uint16_t(70000));
  EXPECT_EQ(read64(slot(3)), uint64_t(-5));
}

TEST_F(ScanningTest, OutOfRangeValuesAreClampedAsStrtolDoes) {
  EXPECT_EQ(scan("99999999999 -99999999999 99999999999 123456789012345678901", "%d %d %u %lld"), 4);
  EXPECT_EQ(read32(slot(0)), 0x7FFFFFFFu);
  EXPECT_EQ(read32(slot(1)), 0x80000000u);
  EXPECT_EQ(read32(slot(2)), 0xFFFFFFFFu);
  EXPECT_EQ(read64(slot(3)), 0x7FFFFFFFFFFFFFFFull);
}

TEST_F(ScanningTest, FloatsAreStoredAsFloatOrDouble) {
  EXPECT_EQ(scan("1.5 -2.25e2 0x1p4 inf 3.14159", "%f %lf %g %e %4f"), 5);
  EXPECT_EQ(readF32(slot(0)), 1.5f);
  EXPECT_EQ(readF64(slot(1)), -225.0);
  EXPECT_EQ(readF32(slot(2)), 16.0f);
  EXPECT_TRUE(std::isinf(readF32(slot(3))));
  EXPECT_EQ(readF32(slot(4)), 3.14f);
}

TEST_F(ScanningTest, StringsCharactersAndSets) {
  EXPECT_EQ(scan("  word  ab xyz123 rest", "%s %c%c %[a-z]%3[0-9] %2s"), 6);
  EXPECT_EQ(readGuestString(slot(0), 64), "word");
  EXPECT_EQ(read8(slot(1)), 'a');
  EXPECT_EQ(read8(slot(1) + 1), 0xEEu);  // %c stores no terminator
  EXPECT_EQ(read8(slot(2)), 'b');
  EXPECT_EQ(readGuestString(slot(3), 64), "xyz");
  EXPECT_EQ(readGuestString(slot(4), 64), "123");
  EXPECT_EQ(readGuestString(slot(5), 64), "re");
}

TEST_F(ScanningTest, NegatedSetsAndALeadingBracket) {
  EXPECT_EQ(scan("key=value;]x", "%[^=]=%[^;];%[]x]"), 3);
  EXPECT_EQ(readGuestString(slot(0), 64), "key");
  EXPECT_EQ(readGuestString(slot(1), 64), "value");
  EXPECT_EQ(readGuestString(slot(2), 64), "]x");
}

TEST_F(ScanningTest, CountAndPercentAreNotResults) {
  EXPECT_EQ(scan("50% done", "%d%% %n%s"), 2);
  EXPECT_EQ(read32(slot(0)), 50u);
  EXPECT_EQ(read32(slot(1)), 4u);
  EXPECT_EQ(readGuestString(slot(2), 64), "done");
}

TEST_F(ScanningTest, ResultsPastTheRegistersComeFromTheParameterArea) {
  EXPECT_EQ(scan("1 2 3 4 5 6 7 8", "%d %d %d %d %d %d %d %d"), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read32(slot(i)), uint32_t(i + 1));
}

TEST_F(ScanningTest, AResultAddressOutsideMemoryStoresNothing) {
  harness::writeString(kText, "5 6");
  harness::writeString(kFormat, "%d %d");
  ctx.r[3] = kText;
  ctx.r[4] = kFormat;
  ctx.r[5] = 0x7FFFFFF0;
  ctx.r[6] = kResults;
  ctx.lr = harness::kHarnessReturn;
  callGuest(ctx, kScanFormatted);
  EXPECT_EQ(ctx.r[3], 2u);
  EXPECT_EQ(read32(kResults), 6u);
}

}  // namespace
