#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/sysconf.h"

namespace {

const std::string kText =
    "AREA=EUR\r\nMODEL=ZRM-001(EUR)\r\nDVD=0\r\nMPCH=0x7FFE\r\nCODE=LEH\r\nSERNO=123456789\r\nVIDEO=PAL\r\nGAME=EU\r\n";

// The scrambling as groups of four bytes: byte 4n + j is XORed with the low
// byte of K rotated left by j; K rotates left by 4 per group.
std::vector<uint8_t> unscrambleByGroups(std::vector<uint8_t> bytes, uint32_t key) {
  auto rotl = [](uint32_t v, int n) { return n == 0 ? v : (v << n | v >> (32 - n)); };
  for (size_t group = 0; group * 4 < bytes.size(); ++group) {
    for (int j = 0; j < 4 && group * 4 + size_t(j) < bytes.size(); ++j)
      bytes[group * 4 + size_t(j)] ^= uint8_t(rotl(key, j));
    key = rotl(key, 4);
  }
  return bytes;
}

TEST(SettingTxtTest, UnscramblesToTheSettingsTextAndZeros) {
  std::vector<uint8_t> scrambled = buildSettingTxt();
  ASSERT_EQ(scrambled.size(), 256u);
  std::vector<uint8_t> expected(256, 0);
  std::copy(kText.begin(), kText.end(), expected.begin());
  EXPECT_EQ(kText.size(), 97u);
  EXPECT_EQ(unscrambleByGroups(scrambled, kSettingTxtKey), expected);

  std::vector<uint8_t> back = scrambled;
  scrambleSettingTxt(back, kSettingTxtKey);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(buildSettingTxt(), scrambled);
}

TEST(SettingTxtTest, ScramblingTwiceGivesBackTheBytes) {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 5);
  for (uint32_t key : {0u, 0x80000001u, 0x12345678u, kSettingTxtKey}) {
    std::vector<uint8_t> once = bytes;
    scrambleSettingTxt(once, key);
    EXPECT_EQ(once, unscrambleByGroups(bytes, key)) << std::hex << key;
    scrambleSettingTxt(once, key);
    EXPECT_EQ(once, bytes) << std::hex << key;
  }
}

// The guest's reader skips stored zero bytes, so no character of the text
// may scramble to zero.
TEST(SettingTxtTest, NoCharacterScramblesToZero) {
  std::vector<uint8_t> scrambled = buildSettingTxt();
  for (size_t i = 0; i < kText.size(); ++i) EXPECT_NE(scrambled[i], 0) << i;
}

}  // namespace
