#include <cstring>
#include <string>
#include <vector>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

constexpr uint32_t kStringLength = 0x800b1c2c;
constexpr uint32_t kStringCopy = 0x800b91d4;
constexpr uint32_t kStringCopyN = 0x800b9294;
constexpr uint32_t kStringConcat = 0x800b92d8;
constexpr uint32_t kStringCompare = 0x800b9350;
constexpr uint32_t kStringFind = 0x800b94dc;
constexpr uint32_t kWideStrLen = 0x800bd4a4;
constexpr uint32_t kCopyWideString = 0x800bd4c0;

constexpr uint32_t kA = 0x80100000;
constexpr uint32_t kB = 0x80100100;
constexpr uint32_t kOut = 0x80100200;

using StringsTest = RuntimeLibraryTest;

TEST_F(StringsTest, LengthCountsBytesBeforeTheTerminator) {
  for (const std::string& s : std::vector<std::string>{"", "a", "hello world", std::string(300, 'x'), "\xff\x80"}) {
    harness::writeString(kA, s);
    EXPECT_EQ(call(kStringLength, kA), s.size());
  }
}

TEST_F(StringsTest, LengthOfAStringWithoutTerminatorStopsAtTheEndOfMemory) {
  const uint32_t last = 0x80000000u + kMainMemorySize - 5;
  harness::writeBytes(last, {'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(call(kStringLength, last), 5u);
}

TEST_F(StringsTest, CopyTakesTheTerminatorAndReturnsTheDestination) {
  harness::writeBytes(kOut, std::vector<uint8_t>(16, 0xEE));
  harness::writeString(kA, "copy me");
  EXPECT_EQ(call(kStringCopy, kOut, kA), kOut);
  EXPECT_EQ(harness::readBytes(kOut, 9), (std::vector<uint8_t>{'c', 'o', 'p', 'y', ' ', 'm', 'e', 0, 0xEE}));
}

TEST_F(StringsTest, CopyNPadsWithZerosOrLeavesTheTerminatorOut) {
  struct Case {
    std::string source;
    uint32_t n;
  };
  for (const Case& c : {Case{"abc", 6}, Case{"abcdef", 3}, Case{"abc", 3}, Case{"", 4}, Case{"abc", 0}}) {
    std::vector<uint8_t> expected(12, 0xEE);
    std::strncpy(reinterpret_cast<char*>(expected.data()), c.source.c_str(), c.n);
    harness::writeBytes(kOut, std::vector<uint8_t>(12, 0xEE));
    harness::writeString(kA, c.source);
    EXPECT_EQ(call(kStringCopyN, kOut, kA, c.n), kOut);
    EXPECT_EQ(harness::readBytes(kOut, 12), expected) << c.source << " " << c.n;
  }
}

TEST_F(StringsTest, ConcatAppendsAfterTheDestinationsTerminator) {
  harness::writeString(kOut, "left-");
  harness::writeString(kA, "right");
  EXPECT_EQ(call(kStringConcat, kOut, kA), kOut);
  EXPECT_EQ(readGuestString(kOut, 64), "left-right");
  harness::writeString(kA, "");
  call(kStringConcat, kOut, kA);
  EXPECT_EQ(readGuestString(kOut, 64), "left-right");
}

TEST_F(StringsTest, CompareHasTheSignOfTheHostsStrcmp) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"abc", "abc"}, {"abc", "abd"}, {"abd", "abc"}, {"ab", "abc"}, {"abc", "ab"}, {"\x80", "\x7f"}, {"", "a"},
  };
  for (const auto& [a, b] : cases) {
    harness::writeString(kA, a);
    harness::writeString(kB, b);
    const int host = std::strcmp(a.c_str(), b.c_str());
    const auto guest = int32_t(call(kStringCompare, kA, kB));
    EXPECT_EQ((guest > 0) - (guest < 0), (host > 0) - (host < 0)) << a << " / " << b;
  }
}

TEST_F(StringsTest, FindReturnsTheFirstOccurrenceLikeStrstr) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello world", "world"}, {"hello world", "o"}, {"hello", "hello!"}, {"aaab", "aab"},
      {"abc", ""},              {"", ""},             {"", "a"},           {"mississippi", "issip"},
  };
  for (const auto& [text, pattern] : cases) {
    harness::writeString(kA, text);
    harness::writeString(kB, pattern);
    const char* host = std::strstr(text.c_str(), pattern.c_str());
    const uint32_t expected = host == nullptr ? 0 : kA + uint32_t(host - text.c_str());
    EXPECT_EQ(call(kStringFind, kA, kB), expected) << text << " / " << pattern;
  }
  EXPECT_EQ(call(kStringFind, kA, 0u), 0u);
}

TEST_F(StringsTest, WideLengthAndCopyWorkOnSixteenBitCharacters) {
  const std::vector<uint8_t> wide = {0x30, 0x42, 0x00, 0x41, 0xFF, 0x00, 0x00, 0x00};  // 3 characters
  harness::writeBytes(kA, wide);
  EXPECT_EQ(call(kWideStrLen, kA), 3u);
  harness::writeBytes(kOut, std::vector<uint8_t>(10, 0xEE));
  EXPECT_EQ(call(kCopyWideString, kOut, kA), kOut);
  std::vector<uint8_t> expected = wide;
  expected.push_back(0xEE);
  expected.push_back(0xEE);
  EXPECT_EQ(harness::readBytes(kOut, 10), expected);
  harness::writeBytes(kA, {0, 0});
  EXPECT_EQ(call(kWideStrLen, kA), 0u);
}

}  // namespace
