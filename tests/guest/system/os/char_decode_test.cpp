// One UTF-8 or UTF-16 character: code point and next position, or 0.
#include <gtest/gtest.h>

#include <vector>

#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_os_guestTable;

namespace {

constexpr uint32_t kDecodeUtf8 = 0x800f56f0;
constexpr uint32_t kDecodeUtf16 = 0x800f5800;
constexpr uint32_t kText = 0x80400000;
constexpr uint32_t kOut = 0x80410000;
constexpr uint32_t kUntouched = 0xA5A5A5A5;

struct Case {
  std::vector<uint8_t> bytes;
  uint32_t advance;    // bytes consumed; ignored when rejected
  uint32_t codePoint;  // 0 and rejected: nothing stored
  bool rejected;
};

class CharDecodeTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_os_guestTable);
  }

  void check(uint32_t decoder, const Case& c) {
    harness::writeBytes(kText, c.bytes);
    write32(kOut, kUntouched);
    const uint32_t next = call(decoder, kText, kOut);
    if (c.rejected) {
      EXPECT_EQ(next, 0u);
      EXPECT_EQ(read32(kOut), kUntouched) << "nothing is stored for malformed input";
    } else {
      EXPECT_EQ(next, kText + c.advance);
      EXPECT_EQ(read32(kOut), c.codePoint);
    }
  }
};

TEST_F(CharDecodeTest, Utf8) {
  const Case cases[] = {
      {{0x41, 0x42}, 1, 0x41, false},
      {{0x00, 0x41}, 0, 0, false},                 // the terminator is not consumed
      {{0xC3, 0xA9}, 2, 0xE9, false},
      {{0xE2, 0x82, 0xAC}, 3, 0x20AC, false},
      {{0xEF, 0xBF, 0xBF}, 3, 0xFFFF, false},
      {{0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600, false},
      {{0xF4, 0x90, 0x80, 0x80}, 4, 0x110000, false},  // no bound below 0x1FFFFF
      {{0xF7, 0xBF, 0xBF, 0xBF}, 4, 0x1FFFFF, false},
      {{0xC0, 0x80}, 0, 0, true},                  // overlong 0
      {{0xC1, 0xBF}, 0, 0, true},                  // overlong 0x7F
      {{0xE0, 0x9F, 0xBF}, 0, 0, true},            // overlong 0x7FF
      {{0xF0, 0x8F, 0xBF, 0xBF}, 0, 0, true},      // overlong 0xFFFF
      {{0xED, 0xA0, 0x80}, 0, 0, true},            // a surrogate
      {{0xED, 0xBF, 0xBF}, 0, 0, true},
      {{0x80}, 0, 0, true},                        // a lone continuation byte
      {{0xBF}, 0, 0, true},
      {{0xF8, 0x80, 0x80, 0x80, 0x80}, 0, 0, true},
      {{0xFF}, 0, 0, true},
      {{0xC3, 0x00}, 0, 0, true},                  // a lead byte before the terminator
      {{0xE2, 0x82, 0x41}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << std::hex << int(c.bytes[0]));
    check(kDecodeUtf8, c);
  }
}

TEST_F(CharDecodeTest, Utf16) {
  const Case cases[] = {
      {{0x00, 0x41, 0x00, 0x42}, 2, 0x41, false},
      {{0x00, 0x00}, 0, 0, false},
      {{0x30, 0x42}, 2, 0x3042, false},
      {{0xD7, 0xFF}, 2, 0xD7FF, false},
      {{0xE0, 0x00}, 2, 0xE000, false},
      {{0xD8, 0x3D, 0xDE, 0x00}, 4, 0x1F600, false},
      {{0xDB, 0xFF, 0xDF, 0xFF}, 4, 0x10FFFF, false},
      {{0xDE, 0x00}, 0, 0, true},              // a low surrogate alone
      {{0xD8, 0x3D, 0x00, 0x41}, 0, 0, true},  // a high surrogate without its low one
      {{0xD8, 0x3D, 0xD8, 0x3D}, 0, 0, true},
      {{0xD8, 0x3D, 0x00, 0x00}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first unit " << std::hex << (c.bytes[0] << 8 | c.bytes[1]));
    check(kDecodeUtf16, c);
  }
}

}  // namespace
