// The game's own vector routines and scalar wrappers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/guest/system/math/math_test.h"

namespace {

constexpr uint32_t kVec3Delete = 0x800a14fc, kVec2Delete = 0x800a153c, kVec3Cross = 0x800a157c,
                   kVec3Scale = 0x800a1600, kVec3Add = 0x800a1628, kVec3Sub = 0x800a1680, kVec2Sub = 0x800a191c,
                   kVec2Scale = 0x800a1940, kVec2Add = 0x800a195c, kProject = 0x800a19a8,
                   kCheckedSqrt = 0x800a1a4c, kSinF = 0x800a1ab0, kCosF = 0x800a1ad4, kAsinF = 0x800a1af8,
                   kAtan2F = 0x800a1be0, kNormalizeInPlace = 0x800a2c28, kVec3Negate = 0x800a6aec;
const char* const kPanic = "OSPanic in report.cpp:190: fatal assertion";

class VectorTest : public MathTest {};

TEST_F(VectorTest, ComponentWiseRoutinesAllowTheOutputToBeAnInput) {
  setV(A, {1.5f, -2, 0.25f});
  call(kVec3Add, A, A, A);
  EXPECT_EQ(getV(A), (std::array<float, 3>{3, -4, 0.5f}));
  setV(B, {1, 1, 1});
  call(kVec3Sub, C, A, B);
  EXPECT_EQ(getV(C), (std::array<float, 3>{2, -5, -0.5f}));
  callF(kVec3Scale, C, C, 0, 0.5f);
  EXPECT_EQ(getV(C), (std::array<float, 3>{1, -2.5f, -0.25f}));
  call(kVec3Negate, D, C);
  EXPECT_EQ(getV(D), (std::array<float, 3>{-1, 2.5f, 0.25f}));
  writeF32(A, 1);
  writeF32(A + 4, 2);
  writeF32(B, 0.5f);
  writeF32(B + 4, 4);
  call(kVec2Add, C, A, B);
  EXPECT_EQ(readF32(C), 1.5f);
  EXPECT_EQ(readF32(C + 4), 6.0f);
  call(kVec2Sub, C, A, B);
  EXPECT_EQ(readF32(C + 4), -2.0f);
  writeF32(C + 8, 7.0f);
  callF(kVec2Scale, C, A, 0, 3.0f);
  EXPECT_EQ(readF32(C), 3.0f);
  EXPECT_EQ(readF32(C + 8), 7.0f);  // only two floats written
}

TEST_F(VectorTest, StaticInitialisersSetUpTheModuleObjectsAndRegisterTheirDestructors) {
  std::vector<std::array<uint32_t, 3>> registered;
  installFake(0x800b1d10, [&](GuestCpuContext& c) { registered.push_back({c.r[3], c.r[4], c.r[5]}); });
  call(0x817F070C);
  EXPECT_EQ(read32(kHostDataArea + 0x100), 0xFFFFFFFFu);
  call(0x817F0710);
  const uint32_t v = kHostDataArea + 0x110, n = kHostDataArea + 0x160;
  const std::vector<float> values{0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(readF32(v + 4 * i), values[i]) << i;
  const std::vector<std::array<uint32_t, 3>> expected{
      {kHostDataArea + 0x100, 0x817F0700, kHostDataArea + 0x104},
      {v + 0, kVec2Delete, n + 0},
      {v + 8, kVec2Delete, n + 12},
      {v + 16, kVec2Delete, n + 24},
      {v + 24, kVec3Delete, n + 36},
      {v + 36, kVec3Delete, n + 48},
      {v + 48, kVec3Delete, n + 60},
      {v + 60, kVec3Delete, n + 72},
  };
  EXPECT_EQ(registered, expected);
}

TEST_F(VectorTest, ScaleHasASecondEntryPoint) {
  setV(A, {1.5f, -2, 3});
  callF(0x800a1980, B, A, 0, 3.0f);
  EXPECT_EQ(getV(B), (std::array<float, 3>{4.5f, -6, 9}));
}

TEST_F(VectorTest, CrossRoundsTheSecondProductAndFusesTheFirst) {
  const float ay = 1.1f, az = 1.3f, bz = 0.7f, by = 0.9f;
  setV(A, {0.3f, ay, az});
  setV(B, {0.5f, by, bz});
  call(kVec3Cross, A, A, B);  // out = a
  const float x = float(double(ay) * double(bz) - double(float(az * by)));
  EXPECT_EQ(readF32(A), x);
  setV(A, {2, 4, 6});
  setV(B, {1, 2, 3});
  call(kVec3Cross, C, A, B);
  EXPECT_EQ(getV(C), (std::array<float, 3>{0, 0, 0}));
}

TEST_F(VectorTest, ProjectOntoPlane) {
  setQ(A, {0, 1, 0, 2});
  setV(B, {5, 7, -1});
  call(kProject, B, A, B);
  EXPECT_EQ(getV(B), (std::array<float, 3>{5, 2, -1}));
  setQ(A, {0, 2, 0, 0});
  setV(B, {5, 3, -1});
  call(kProject, C, A, B);
  EXPECT_EQ(getV(C), (std::array<float, 3>{5, 3 - 4 * 3, -1}));
}

TEST_F(VectorTest, NormalizeInPlaceReturnsTheOldLength) {
  setV(A, {3, 0, 4});
  EXPECT_EQ(callF(kNormalizeInPlace, A, 0, 0), 5.0f);
  EXPECT_EQ(getV(A), (std::array<float, 3>{3 * (1 / 5.0f), 0, 4 * (1 / 5.0f)}));
  EXPECT_FLOAT_EQ(readF32(A), 0.6f);
  setV(A, {0, 0, 0});
  EXPECT_EQ(callF(kNormalizeInPlace, A, 0, 0), 0.0f);
  EXPECT_EQ(getV(A), (std::array<float, 3>{0, 0, 0}));
  setV(A, {NAN, 0, 0});
  EXPECT_GUEST_FATAL(callF(kNormalizeInPlace, A, 0, 0), kPanic);
}

TEST_F(VectorTest, ScalarWrappersRoundToSingleAndCheckTheirDomains) {
  EXPECT_EQ(callF(kCheckedSqrt, 0, 0, 0, 2.0f), float(std::sqrt(2.0)));
  EXPECT_EQ(callF(kCheckedSqrt, 0, 0, 0, 0.0f), 0.0f);
  EXPECT_EQ(callF(kSinF, 0, 0, 0, 0.5f), float(std::sin(double(0.5f))));
  EXPECT_EQ(callF(kCosF, 0, 0, 0, 0.5f), float(std::cos(double(0.5f))));
  EXPECT_EQ(callF(kAsinF, 0, 0, 0, 1.0f), float(M_PI / 2));
  EXPECT_EQ(callF(kAsinF, 0, 0, 0, -1.0f), float(-M_PI / 2));
  EXPECT_EQ(callF(kAtan2F, 0, 0, 0, 1.0f, 0.0f), float(M_PI / 2));
  struct Case {
    uint32_t address;
    float x;
    const char* line;
  };
  const Case cases[] = {{kCheckedSqrt, -1e-30f, "vector:14"}, {kCheckedSqrt, NAN, "vector:14"},
                        {kAsinF, 1.0000001f, "vector:41"},   {kAsinF, NAN, "vector:41"}};
  for (const Case& c : cases) {
    harness::clearLoggedText();
    ctx.r[1] = harness::kHarnessStackTop;
    EXPECT_GUEST_FATAL(callF(c.address, 0, 0, 0, c.x), kPanic);
    EXPECT_NE(harness::loggedText().find(c.line), std::string::npos) << c.line;
  }
}

TEST_F(VectorTest, DeletingDestructorsFreeOnlyWithAPositiveFlag) {
  std::vector<uint32_t> freed;
  installFake(0x800a3a38, [&](GuestCpuContext& c) { freed.push_back(c.r[3]); });
  for (uint32_t address : {kVec3Delete, kVec2Delete, 0x817F0700u, 0x817F0704u}) {
    EXPECT_EQ(call(address, 0, 1), 0u);
    EXPECT_EQ(call(address, A, 0), A);
    EXPECT_EQ(call(address, A, -1), A);
    EXPECT_EQ(call(address, B, 1), B);
  }
  EXPECT_EQ(freed, (std::vector<uint32_t>{B, B, B, B}));
}

}  // namespace
