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

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t be16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

Bytes word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes sparse(size_t size, std::vector<std::pair<size_t, Bytes>> runs) {
  Bytes b(size, 0);
  for (auto& [at, bytes] : runs) std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(at));
  return b;
}

struct Expected {
  const char* name;
  int type;
  Bytes data;
};

std::vector<Expected> expectedEntries() {
  const Bytes remote = {0x11, 0x02, 0x19, 0x79, 0x00, 0x00, 'M', 'o', 'r', 'v', 'e', 'n', 'd', 'a', ' ', 'Z',
                        'R',  'M',  '-',  'C',  'N',  'T',  '-', '0', '1'};
  return {
      {"BT.DINF", 1, sparse(1121, {{0, {1}}, {1, remote}, {701, remote}})},
      {"BT.CDIF", 1, Bytes(2064, 0)},
      {"BT.SENS", 5, word(3)},
      {"BT.BAR", 3, {1}},
      {"BT.SPKV", 3, {0x58}},
      {"BT.MOT", 3, {1}},
      {"IPL.NIK", 2, sparse(24, {{0, {0, 'Q', 0, 'e', 0, 'l'}}, {23, {3}}})},
      {"IPL.LNG", 3, {1}},
      {"IPL.SADR", 1, sparse(4104, {{0, {0x6E}}})},
      {"IPL.PC", 2, sparse(74, {{1, {0x04, 0x14}}})},
      {"IPL.CB", 5, {0x0F, 0x11, 0x14, 0xA6}},
      {"IPL.AR", 3, {1}},
      {"IPL.SSV", 3, {0}},
      {"IPL.CD", 7, {1}},
      {"IPL.CD2", 7, {1}},
      {"IPL.EULA", 7, {1}},
      {"IPL.UPT", 3, {2}},
      {"IPL.PGS", 3, {1}},
      {"IPL.E60", 3, {1}},
      {"IPL.DH", 3, {0}},
      {"IPL.SND", 3, {1}},
      {"IPL.INC", 5, word(8)},
      {"IPL.FRC", 5, word(0x28)},
      {"IPL.IDL", 2, {0x00, 0x01}},
      {"NET.WCFG", 5, word(1)},
      {"NET.CTPC", 5, word(0)},
      {"WWW.RST", 3, {0}},
      {"ZVRT.MOVIE", 7, {1}},
  };
}

TEST(SysconfTest, DefaultImageHoldsTheDefaultEntriesByteForByte) {
  const Bytes image = buildDefaultSysconf();
  ASSERT_EQ(image.size(), 0x4000u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), Bytes({'S', 'C', 'v', '0'}));
  EXPECT_EQ(Bytes(image.end() - 4, image.end()), Bytes({'S', 'C', 'e', 'd'}));
  ASSERT_EQ(be16(image, 4), 28);

  const std::vector<Expected> entries = expectedEntries();
  size_t pos = 0x40;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Expected& e = entries[i];
    SCOPED_TRACE(e.name);
    ASSERT_EQ(be16(image, 6 + 2 * i), pos);
    const size_t nameLength = std::string(e.name).size();
    EXPECT_EQ(image[pos], uint8_t(e.type << 5 | (nameLength - 1)));
    EXPECT_EQ(std::string(image.begin() + ptrdiff_t(pos) + 1, image.begin() + ptrdiff_t(pos + 1 + nameLength)), e.name);
    pos += 1 + nameLength;
    if (e.type == 1) {
      EXPECT_EQ(be16(image, pos), e.data.size() - 1);
      pos += 2;
    } else if (e.type == 2) {
      EXPECT_EQ(image[pos], e.data.size() - 1);
      pos += 1;
    }
    EXPECT_EQ(Bytes(image.begin() + ptrdiff_t(pos), image.begin() + ptrdiff_t(pos + e.data.size())), e.data);
    pos += e.data.size();
  }
  EXPECT_EQ(be16(image, 6 + 2 * 28), pos);
  EXPECT_EQ(pos, 0x1E2Eu);
  EXPECT_EQ(Bytes(image.begin() + ptrdiff_t(pos), image.end() - 4), Bytes(0x3FFC - pos, 0));

  // Spot checks of the layout.
  EXPECT_EQ(be16(image, 6 + 2 * 1), 0x4AB);
  EXPECT_EQ(be16(image, 6 + 2 * 6), 0xCEA);
  EXPECT_EQ(be16(image, 6 + 2 * 8), 0xD14);
  EXPECT_EQ(be16(image, 6 + 2 * 27), 0x1E22);
  EXPECT_EQ(image[0x40], 0x26);
  EXPECT_EQ(image[0xD14], 0x27);
  EXPECT_EQ(image[0x1E22], 0xE9);
  EXPECT_EQ(buildDefaultSysconf(), image);
}

}  // namespace
