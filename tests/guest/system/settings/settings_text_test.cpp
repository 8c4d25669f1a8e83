// Field lookup in the scrambled settings text, written with the host's own
// scrambling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/sysconf.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_settings_guestTable;

namespace {

constexpr uint32_t kFindField = 0x800f880c;
constexpr uint32_t kName = 0x80200000;
constexpr uint32_t kBuffer = 0x80200100;

class SettingsTextTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_settings_guestTable);
  }
  // The plain text (with 0 bytes where nothing is stored) scrambled into
  // the text area; zeros stay zero.
  static void writeText(const std::string& plain) {
    std::vector<uint8_t> bytes(256, 0);
    std::copy(plain.begin(), plain.end(), bytes.begin());
    std::vector<uint8_t> scrambled = bytes;
    scrambleSettingTxt(scrambled, kSettingTxtKey);
    for (size_t i = 0; i < 256; ++i) memWrite8(0x80003800 + uint32_t(i), bytes[i] == 0 ? 0 : scrambled[i]);
  }
  uint32_t find(const std::string& name, uint32_t size) {
    harness::writeString(kName, name);
    for (uint32_t i = 0; i < 16; ++i) memWrite8(kBuffer + i, 0xEE);
    return call(kFindField, kName, kBuffer, size);
  }
  static std::string value() {
    std::string text;
    for (uint32_t i = 0; memRead8(kBuffer + i) != 0 && i < 16; ++i) text += char(memRead8(kBuffer + i));
    return text;
  }
};

TEST_F(SettingsTextTest, FindsFieldsInEitherCase) {
  writeText("AREA=EUR\r\nMODEL=RVL-001(EUR)\r\nGAME=EU\r\n");
  EXPECT_EQ(find("area", 4), 1u);
  EXPECT_EQ(value(), "EUR");
  EXPECT_EQ(find("GAME", 4), 1u);
  EXPECT_EQ(value(), "EU");
  EXPECT_EQ(find("model", 4), 0u);  // the value does not fit
  EXPECT_EQ(find("model", 16), 1u);
  EXPECT_EQ(value(), "RVL-001(EUR)");
  EXPECT_EQ(find("missing", 16), 0u);
}

TEST_F(SettingsTextTest, MatchRules) {
  writeText("XAREA=1\r\nCODE=2\r\nCCODE=3\r\n");
  EXPECT_EQ(find("area", 4), 1u);  // the tail of a longer name
  EXPECT_EQ(value(), "1");
  EXPECT_EQ(find("code", 4), 1u);
  EXPECT_EQ(value(), "2");
  writeText("CCODE=3\r\n");
  EXPECT_EQ(find("code", 4), 0u);  // the doubled first letter hides it
  writeText("AB=1\r\n");
  EXPECT_EQ(find("A", 4), 0u);     // past the name only '=' matches
}

TEST_F(SettingsTextTest, StoredZerosAreSkippedInTheNameAndEndTheValue) {
  writeText(std::string("AR\0EA=E\0UR\r\n", 12));
  EXPECT_EQ(find("area", 4), 1u);
  EXPECT_EQ(value(), "E");
}

TEST_F(SettingsTextTest, ValueRunningToTheEndDoesNotFit) {
  writeText(std::string(240, ' ') + "K=" + std::string(14, 'v'));
  EXPECT_EQ(find("k", 64), 0u);
}

TEST_F(SettingsTextTest, ReadsTheHostsDefaultText) {
  const std::vector<uint8_t> text = buildSettingTxt();
  ASSERT_EQ(text.size(), 256u);
  for (uint32_t i = 0; i < 256; ++i) memWrite8(0x80003800 + i, text[i]);
  std::vector<uint8_t> plain = text;
  scrambleSettingTxt(plain, kSettingTxtKey);
  const std::string plainText(plain.begin(), plain.end());
  const size_t eq = plainText.find('=');
  ASSERT_NE(eq, std::string::npos);
  const size_t start = plainText.rfind('\n', eq) == std::string::npos ? 0 : plainText.rfind('\n', eq) + 1;
  const std::string name = plainText.substr(start, eq - start);
  const std::string expected = plainText.substr(eq + 1, plainText.find('\r', eq) - eq - 1);
  EXPECT_EQ(find(name, 16), 1u) << name;
  EXPECT_EQ(value(), expected);
}

}  // namespace
