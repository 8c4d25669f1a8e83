#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAddress = 0x80001000;
constexpr uint32_t kRegister = 0xCC008000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A GQR word with the given store and load settings.
constexpr uint32_t storeGqr(uint32_t type, uint32_t scale) { return type | scale << 8; }
constexpr uint32_t loadGqr(uint32_t type, uint32_t scale) { return type << 16 | scale << 24; }

// A register access as the fakes record it, comparable as a whole.
struct Access {
  bool isWrite;
  unsigned size;
  uint32_t address;
  uint32_t value;
  bool operator==(const Access&) const = default;
  friend void PrintTo(const Access& a, std::ostream* os) {
    *os << (a.isWrite ? "write" : "read") << a.size * 8 << " " << std::hex << a.address << " = " << a.value;
  }
};

Access writeAccess(unsigned size, uint32_t address, uint32_t value) { return {true, size, address, value}; }
Access readAccess(unsigned size, uint32_t address, uint32_t value) { return {false, size, address, value}; }

class PsqTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    harness::writeBytes(kAddress, Bytes(16, 0xAA));
  }

  static std::vector<Access> accesses() {
    std::vector<Access> out;
    for (const auto& a : fake_devices::state().accesses) out.push_back({a.isWrite, a.size, a.address, a.value});
    return out;
  }
};

// ---------------------------------------------------------------- stores

struct StoreCase {
  uint32_t type;
  uint32_t scale;
  double value;
  Bytes bytes;  // the one element stored
};

TEST_F(PsqTest, IntegerStoresScaleClampAndTruncate) {
  const StoreCase cases[] = {
      {4, 0, 300.0, {0xFF}},
      {4, 0, -3.0, {0x00}},
      {4, 0, 1.99, {0x01}},
      {4, 0, 255.9, {0xFF}},
      {4, 0, kNaN, {0x00}},
      {4, 0, kInf, {0xFF}},
      {4, 0, -kInf, {0x00}},
      {4, 8, 0.5, {0x80}},
      {4, 32, 1e12, {0xE8}},  // 1e12 * 2^-32 = 232.8
      {5, 0, 65535.0, {0xFF, 0xFF}},
      {5, 0, 70000.0, {0xFF, 0xFF}},
      {5, 0, 1234.7, {0x04, 0xD2}},
      {5, 0, -1.0, {0x00, 0x00}},
      {5, 0, kNaN, {0x00, 0x00}},
      {5, 1, 3.0, {0x00, 0x06}},
      {5, 63, 10.0, {0x00, 0x05}},
      {6, 0, -1.5, {0xFF}},
      {6, 0, -200.0, {0x80}},
      {6, 0, 127.9, {0x7F}},
      {6, 0, 300.0, {0x7F}},
      {6, 0, -0.9, {0x00}},
      {6, 0, kNaN, {0x00}},
      {6, 31, 1.0, {0x7F}},  // 2^31 clamps
      {7, 8, 1.5, {0x01, 0x80}},
      {7, 0, -1.5, {0xFF, 0xFF}},
      {7, 0, -40000.0, {0x80, 0x00}},
      {7, 0, 40000.0, {0x7F, 0xFF}},
      {7, 0, kNaN, {0x00, 0x00}},
      {7, 0, 1e300, {0x7F, 0xFF}},   // beyond single range: infinity, clamped
      {7, 0, -1e300, {0x80, 0x00}},
      {7, 32, 5.0 * 4294967296.0, {0x00, 0x05}},
      {7, 63, -10.0, {0xFF, 0xFB}},
      {7, 0, 0.99999999999, {0x00, 0x01}},  // rounds to single 1.0 before the scale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " scale " << c.scale << " value " << c.value);
    harness::writeBytes(kAddress, Bytes(8, 0xAA));
    ctx.gqr[0] = storeGqr(c.type, c.scale);
    ctx.ps0[3] = c.value;
    ctx.ps1[3] = 7.0;
    psqStore(ctx, 3, kAddress, 1, 0);
    Bytes expected = c.bytes;
    expected.push_back(0xAA);  // the one-element form stops after the first
    EXPECT_EQ(harness::readBytes(kAddress, expected.size()), expected);
  }
  EXPECT_TRUE(accesses().empty());
}

TEST_F(PsqTest, FloatStoreTypesIgnoreScaleAndClamp) {
  for (uint32_t type = 0; type < 4; ++type) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    harness::writeBytes(kAddress, Bytes(12, 0xAA));
    ctx.gqr[0] = storeGqr(type, 8);
    ctx.ps0[0] = 0.1;  // rounds to the single 0x3DCCCCCD
    ctx.ps1[0] = -1e6;
    psqStore(ctx, 0, kAddress, 0, 0);
    EXPECT_EQ(harness::readBytes(kAddress, 12),
              (Bytes{0x3D, 0xCC, 0xCC, 0xCD, 0xC9, 0x74, 0x24, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}));
    harness::writeBytes(kAddress, Bytes(12, 0xAA));
    psqStore(ctx, 0, kAddress, 1, 0);
    EXPECT_EQ(harness::readBytes(kAddress, 8), (Bytes{0x3D, 0xCC, 0xCC, 0xCD, 0xAA, 0xAA, 0xAA, 0xAA}));
  }
}

TEST_F(PsqTest, PairStoresPutTheSecondElementOneElementFurther) {
  struct Case {
    uint32_t type;
    Bytes bytes;
  };
  const Case cases[] = {
      {4, {0x02, 0x00, 0xAA}},
      {5, {0x00, 0x02, 0x00, 0x00, 0xAA}},
      {6, {0x02, 0xFD, 0xAA}},
      {7, {0x00, 0x02, 0xFF, 0xFD, 0xAA}},
      {0, {0x40, 0x20, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00, 0xAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    harness::writeBytes(kAddress, Bytes(12, 0xAA));
    ctx.gqr[0] = storeGqr(c.type, 0);
    ctx.ps0[31] = 2.5;
    ctx.ps1[31] = -3.0;
    psqStore(ctx, 31, kAddress, 0, 0);
    EXPECT_EQ(harness::readBytes(kAddress, c.bytes.size()), c.bytes);
  }
}

TEST_F(PsqTest, StoreTouchesNoRegister) {
  ctx.gqr[0] = storeGqr(7, 8);
  ctx.ps0[4] = 1e300;
  ctx.ps1[4] = kNaN;
  const GuestCpuContext before = ctx;
  psqStore(ctx, 4, kAddress, 0, 0);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// ----------------------------------------------------------------- loads

struct LoadCase {
  uint32_t type;
  uint32_t scale;
  Bytes bytes;  // two elements
  float first;
  float second;
};

TEST_F(PsqTest, LoadsConvertAndScale) {
  const LoadCase cases[] = {
      {7, 1, {0xFF, 0xFE, 0x00, 0x03}, -1.0f, 1.5f},
      {5, 0, {0xFF, 0xFF, 0x80, 0x00}, 65535.0f, 32768.0f},
      {7, 0, {0x80, 0x00, 0x7F, 0xFF}, -32768.0f, 32767.0f},
      {7, 8, {0x01, 0x80, 0xFF, 0x80}, 1.5f, -0.5f},
      {4, 0, {0xFF, 0x80}, 255.0f, 128.0f},
      {6, 0, {0xFF, 0x80}, -1.0f, -128.0f},
      {4, 63, {0x03, 0x00}, 6.0f, 0.0f},
      {6, 63, {0xFD, 0x7F}, -6.0f, 254.0f},
      {5, 32, {0x00, 0x01, 0x00, 0x02}, 0x1p32f, 0x1p33f},
      {6, 31, {0x7F, 0x81}, 127 * 0x1p-31f, -127 * 0x1p-31f},
      {0, 8, {0x3F, 0xC0, 0x00, 0x00, 0xC1, 0x20, 0x00, 0x00}, 1.5f, -10.0f},
      {1, 8, {0x3F, 0xC0, 0x00, 0x00, 0xC1, 0x20, 0x00, 0x00}, 1.5f, -10.0f},
      {2, 63, {0x7F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, INFINITY, 0x1p-149f},
      {3, 1, {0x3F, 0xC0, 0x00, 0x00, 0xC1, 0x20, 0x00, 0x00}, 1.5f, -10.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " scale " << c.scale);
    harness::writeBytes(kAddress, c.bytes);
    ctx.gqr[0] = loadGqr(c.type, c.scale);
    ctx.ps0[2] = ctx.ps1[2] = 99.0;
    psqLoad(ctx, 2, kAddress, 0, 0);
    EXPECT_EQ(ctx.ps0[2], double(c.first));
    EXPECT_EQ(ctx.ps1[2], double(c.second));
    ctx.ps0[2] = ctx.ps1[2] = 99.0;
    psqLoad(ctx, 2, kAddress, 1, 0);
    EXPECT_EQ(ctx.ps0[2], double(c.first));
    EXPECT_EQ(ctx.ps1[2], 1.0);
  }
  EXPECT_TRUE(accesses().empty());
}

TEST_F(PsqTest, LoadOfAFloatNaNKeepsItsPayload) {
  harness::writeBytes(kAddress, {0x7F, 0xC1, 0x23, 0x45});
  ctx.gqr[0] = loadGqr(0, 0);
  psqLoad(ctx, 0, kAddress, 1, 0);
  EXPECT_TRUE(std::isnan(ctx.ps0[0]));
  EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(ctx.ps0[0])), 0x7FC12345u);
}

TEST_F(PsqTest, LoadWritesOnlyItsRegister) {
  harness::writeBytes(kAddress, {0x12, 0x34, 0x56, 0x78});
  ctx.gqr[0] = loadGqr(7, 0);
  const GuestCpuContext before = ctx;
  psqLoad(ctx, 9, kAddress, 0, 0);
  GuestCpuContext expected = before;
  expected.ps0[9] = 0x1234;
  expected.ps1[9] = 0x5678;
  EXPECT_EQ(std::memcmp(&expected, &ctx, sizeof ctx), 0);
}

// ------------------------------------------------- GQR fields and forms

TEST_F(PsqTest, StoredValuesComeBackInTheirOwnUnits) {
  for (uint32_t type = 4; type < 8; ++type) {
    for (uint32_t scale : {0u, 1u, 8u, 32u, 63u}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " scale " << scale);
      // 3 and 100 in units of 2^-s fit every integer type at every tested scale.
      const double unit = std::ldexp(1.0, -int(scale < 32 ? scale : scale - 64));
      const double a = 3 * unit;
      const double b = (scale == 32 ? 100 : 1) * unit;
      ctx.gqr[6] = storeGqr(type, scale) | loadGqr(type, scale);
      ctx.ps0[1] = a;
      ctx.ps1[1] = b;
      psqStore(ctx, 1, kAddress, 0, 6);
      psqLoad(ctx, 5, kAddress, 0, 6);
      EXPECT_EQ(ctx.ps0[5], a);
      EXPECT_EQ(ctx.ps1[5], b);
    }
  }
}

TEST_F(PsqTest, StoreAndLoadFieldsAreIndependentAndOtherBitsIgnored) {
  constexpr uint32_t kIgnoredBits = 0xC0F8C0F8;  // bits 3-7, 14-15, 19-23, 30-31
  ctx.gqr[3] = storeGqr(4, 1) | loadGqr(7, 63) | kIgnoredBits;
  ctx.ps0[0] = 20.0;
  ctx.ps1[0] = 30.0;
  psqStore(ctx, 0, kAddress, 0, 3);  // unsigned bytes, x2
  EXPECT_EQ(harness::readBytes(kAddress, 3), (Bytes{40, 60, 0xAA}));
  psqLoad(ctx, 1, kAddress, 0, 3);  // signed halfwords, x2
  EXPECT_EQ(ctx.ps0[1], 2.0 * 0x283C);
  EXPECT_EQ(ctx.ps1[1], 2.0 * int16_t(0xAAAA));
}

TEST_F(PsqTest, TheGqrNumberSelectsTheRegister) {
  for (uint32_t n = 0; n < 8; ++n) ctx.gqr[n] = storeGqr(4, 0) | loadGqr(4, 0);
  ctx.gqr[5] = storeGqr(7, 0) | loadGqr(7, 0);
  ctx.ps0[0] = 258.0;
  psqStore(ctx, 0, kAddress, 1, 5);
  EXPECT_EQ(harness::readBytes(kAddress, 3), (Bytes{0x01, 0x02, 0xAA}));
  psqLoad(ctx, 0, kAddress, 1, 5);
  EXPECT_EQ(ctx.ps0[0], 258.0);
  psqLoad(ctx, 0, kAddress, 1, 2);
  EXPECT_EQ(ctx.ps0[0], 1.0);
}

TEST_F(PsqTest, ReducedFormsUseGqr0) {
  ctx.gqr[0] = storeGqr(7, 8) | loadGqr(5, 0);
  ctx.gqr[1] = 0;
  ctx.ps0[7] = 1.5;
  ctx.ps1[7] = 2.0;

  psqStoreGqr0(ctx, 7, kAddress, 1);
  EXPECT_EQ(harness::readBytes(kAddress, 3), (Bytes{0x01, 0x80, 0xAA}));
  psqStoreGqr0Pair(ctx, 7, kAddress + 8);
  EXPECT_EQ(harness::readBytes(kAddress + 8, 5), (Bytes{0x01, 0x80, 0x02, 0x00, 0xAA}));

  psqLoadGqr0(ctx, 8, kAddress + 8, 1);
  EXPECT_EQ(ctx.ps0[8], 0x0180);
  EXPECT_EQ(ctx.ps1[8], 1.0);
  psqLoadGqr0Pair(ctx, 8, kAddress + 8);
  EXPECT_EQ(ctx.ps0[8], 0x0180);
  EXPECT_EQ(ctx.ps1[8], 0x0200);
}

TEST_F(PsqTest, ScaleTablesArePowersOfTwo) {
  for (int i = 0; i < 64; ++i) {
    const int s = i < 32 ? i : i - 64;
    EXPECT_EQ(kPsqStoreScale[i], std::ldexp(1.0f, s)) << i;
    EXPECT_EQ(kPsqLoadScale[i], std::ldexp(1.0f, -s)) << i;
  }
  EXPECT_EQ(kPsqStoreScale[63], 0.5f);
  EXPECT_EQ(kPsqLoadScale[32], 0x1p32f);
}

// --------------------------------------------------- register routing

TEST_F(PsqTest, StoresToRegistersGoThroughTheRoutineOfTheirWidthInOrder) {
  struct Case {
    uint32_t type;
    std::vector<Access> pair;
  };
  const Case cases[] = {
      {4, {writeAccess(1, kRegister, 0x02), writeAccess(1, kRegister + 1, 0x00)}},
      {5, {writeAccess(2, kRegister, 0x0002), writeAccess(2, kRegister + 2, 0x0000)}},
      {6, {writeAccess(1, kRegister, 0x02), writeAccess(1, kRegister + 1, 0xFD)}},
      {7, {writeAccess(2, kRegister, 0x0002), writeAccess(2, kRegister + 2, 0xFFFD)}},
      {0, {writeAccess(4, kRegister, 0x40200000), writeAccess(4, kRegister + 4, 0xC0400000)}},
      {3, {writeAccess(4, kRegister, 0x40200000), writeAccess(4, kRegister + 4, 0xC0400000)}},
  };
  ctx.ps0[6] = 2.5;
  ctx.ps1[6] = -3.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    ctx.gqr[2] = storeGqr(c.type, 0);
    fake_devices::state().accesses.clear();
    psqStore(ctx, 6, kRegister, 0, 2);
    EXPECT_EQ(accesses(), c.pair);
    fake_devices::state().accesses.clear();
    psqStore(ctx, 6, kRegister, 1, 2);
    EXPECT_EQ(accesses(), std::vector<Access>{c.pair[0]});
  }
}

TEST_F(PsqTest, LoadsFromRegistersReadEachElementInOrder) {
  fake_devices::state().read = [](uint32_t address, unsigned size) -> uint32_t {
    if (size == 4) return address == kRegister ? 0x3FC00000 : 0xC1200000;  // 1.5, -10
    return address == kRegister ? 0xABCDFFFE : 0x12340003;  // only the low bits count
  };
  struct Case {
    uint32_t type;
    float first;
    float second;
    unsigned size;
  };
  const Case cases[] = {
      {4, 254.0f, 3.0f, 1},
      {5, 65534.0f, 3.0f, 2},
      {6, -2.0f, 3.0f, 1},
      {7, -2.0f, 3.0f, 2},
      {0, 1.5f, -10.0f, 4},
      {2, 1.5f, -10.0f, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    ctx.gqr[7] = loadGqr(c.type, 0);
    fake_devices::state().accesses.clear();
    psqLoad(ctx, 0, kRegister, 0, 7);
    EXPECT_EQ(ctx.ps0[0], double(c.first));
    EXPECT_EQ(ctx.ps1[0], double(c.second));
    const Access first = readAccess(c.size, kRegister, c.size == 4 ? 0x3FC00000 : 0xABCDFFFE);
    const Access second = readAccess(c.size, kRegister + c.size, c.size == 4 ? 0xC1200000 : 0x12340003);
    EXPECT_EQ(accesses(), (std::vector<Access>{first, second}));

    fake_devices::state().accesses.clear();
    psqLoad(ctx, 0, kRegister, 1, 7);
    EXPECT_EQ(ctx.ps0[0], double(c.first));
    EXPECT_EQ(ctx.ps1[0], 1.0);
    EXPECT_EQ(accesses(), std::vector<Access>{first});
  }
}

TEST_F(PsqTest, EachElementIsRoutedByItsOwnAddress) {
  // The last halfword of the register range, then the first of second memory.
  ctx.gqr[0] = storeGqr(7, 0) | loadGqr(7, 0);
  ctx.ps0[0] = -2.0;
  ctx.ps1[0] = 0x1234;
  psqStore(ctx, 0, 0xCFFFFFFE, 0, 0);
  EXPECT_EQ(accesses(), std::vector<Access>{writeAccess(2, 0xCFFFFFFE, 0xFFFE)});
  EXPECT_EQ(harness::readBytes(0xD0000000, 2), (Bytes{0x12, 0x34}));

  fake_devices::state().accesses.clear();
  fake_devices::state().read = [](uint32_t, unsigned) -> uint32_t { return 0x8000; };
  psqLoad(ctx, 1, 0xCFFFFFFE, 0, 0);
  EXPECT_EQ(accesses(), std::vector<Access>{readAccess(2, 0xCFFFFFFE, 0x8000)});
  EXPECT_EQ(ctx.ps0[1], -32768.0);
  EXPECT_EQ(ctx.ps1[1], double(0x1234));
}

TEST_F(PsqTest, AddressesOutsideTheRegisterRangeUseMemory) {
  // 0xD0000000 lies just past the register range: second memory.
  ctx.gqr[0] = storeGqr(0, 0) | loadGqr(0, 0);
  ctx.ps0[0] = 1.0;
  ctx.ps1[0] = 2.0;
  psqStore(ctx, 0, 0xD0000000, 0, 0);
  psqLoad(ctx, 1, 0x10000000, 0, 0);  // another view of the same memory
  EXPECT_EQ(ctx.ps0[1], 1.0);
  EXPECT_EQ(ctx.ps1[1], 2.0);
  EXPECT_TRUE(accesses().empty());
}

// ------------------------------------------------------------ loadDouble

TEST_F(PsqTest, LoadDoubleReadsBigEndianMemory) {
  harness::writeBytes(kAddress, {0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(loadDouble(kAddress), 0x3FF8000000000001ull);
  EXPECT_EQ(loadDouble(kAddress & 0x3FFFFFFF), 0x3FF8000000000001ull);
  EXPECT_TRUE(accesses().empty());
}

TEST_F(PsqTest, LoadDoubleFromRegistersReadsHighWordFirst) {
  fake_devices::state().read = [](uint32_t address, unsigned) -> uint32_t {
    return address == kRegister ? 0x40090000 : 0x00000007;
  };
  EXPECT_EQ(loadDouble(kRegister), 0x4009000000000007ull);
  EXPECT_EQ(accesses(), (std::vector<Access>{readAccess(4, kRegister, 0x40090000), readAccess(4, kRegister + 4, 7)}));
}

}  // namespace
