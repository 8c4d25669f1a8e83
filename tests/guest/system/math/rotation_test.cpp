// Quaternions, rotation matrices, Euler builders and the inverse step.
#include <gtest/gtest.h>

#include "tests/guest/system/math/math_test.h"

namespace {

constexpr uint32_t kMat34Identity = 0x800a1c44, kMat34ToEuler = 0x800a1c80, kScaleRotTrans = 0x800a1db0,
                   kRotTrans = 0x800a1f60, kRot = 0x800a20c4, kScaleTrans = 0x800a21d4, kScale = 0x800a22d4,
                   kQuatToMat34 = 0x800a2224, kMat34FromQuat = 0x800a2318, kMat34Set = 0x800a1d6c, kMat34ToQuat = 0x800a23b0, kAxisRot = 0x800a26ac,
                   kLoadPosMatrix = 0x800a26e8, kMat34Mul = 0x800a26ec, kQuatFromAxisAngle = 0x800a2734,
                   kQuatRotateVec3 = 0x800a2840, kQuatSlerp = 0x800a2a80;
constexpr float kHalfSqrt = 0.70710677f;

class RotationTest : public MathTest {
 protected:
  void SetUp() override {
    MathTest::SetUp();
    writeF32(0x80457e94, 0.9999f);  // the gimbal threshold of the executable's data
  }
};

TEST_F(RotationTest, SimpleBuilders) {
  setM(A, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  call(kMat34Identity, A);
  EXPECT_EQ(getM(A), kIdentity);
  setV(B, {2, 3, 4});
  setV(C, {5, 6, 7});
  call(kScale, A, B);
  EXPECT_EQ(getM(A), (std::array<float, 12>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0}));
  call(kScaleTrans, A, B, C);
  EXPECT_EQ(getM(A), (std::array<float, 12>{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7}));
}

TEST_F(RotationTest, EulerBuilders) {
  setV(B, {0, 0, 0});
  call(kRot, A, B);
  EXPECT_EQ(getM(A), kIdentity);
  setV(B, {0, 0, float(M_PI / 2)});
  call(kRot, A, B);
  EXPECT_NEAR(readF32(A + 16), 1.0f, 1e-7);  // m10
  EXPECT_NEAR(readF32(A + 4), -1.0f, 1e-7);  // m01
  setV(B, {0.3f, -0.5f, 1.2f});
  setV(C, {1, 2, 3});
  setV(D, {1, 1, 1});
  call(kRotTrans, A, B, C);
  call(kScaleRotTrans, 0x80100400, D, B, C);
  EXPECT_EQ(getM(A), getM(0x80100400));
  EXPECT_EQ(readF32(A + 12), 1.0f);
  call(kMat34ToEuler, 0x80100500, A);
  EXPECT_NEAR_ALL(getV(0x80100500), (std::array<float, 3>{0.3f, -0.5f, 1.2f}), 2e-6);
  setV(D, {2, 3, 4});
  call(kScaleRotTrans, 0x80100400, D, B, C);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(readF32(0x80100400 + 16 * r + 4 * c), readF32(A + 16 * r + 4 * c) * float(2 + c));
}

TEST_F(RotationTest, EulerOfANearGimbalMatrix) {
  for (float m20 : {1.0f, -1.0f}) {
    setM(A, {0, 0.6f, -0.8f * m20, 0, 0, 0.8f, 0.6f, 0, m20, 0, 0, 0});
    call(kMat34ToEuler, B, A);
    EXPECT_EQ(readF32(B), 0.0f);
    EXPECT_EQ(readF32(B + 4), m20 > 0 ? -1.57079637f : 1.57079637f);
    EXPECT_EQ(readF32(B + 8), float(std::atan2(-0.6, double(-m20 * (-0.8f * m20)))));
  }
}

TEST_F(RotationTest, QuaternionMatricesAndBack) {
  setQ(B, {0, 0, 0, 1});
  call(kQuatToMat34, A, B);
  EXPECT_EQ(getM(A), kIdentity);
  call(kMat34ToQuat, A, C);
  EXPECT_EQ(getQ(C), (std::array<float, 4>{0, 0, 0, 1}));
  // A half turn about X: the X branch.
  setM(A, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0});
  call(kMat34ToQuat, A, C);
  EXPECT_EQ(getQ(C), (std::array<float, 4>{1, 0, 0, 0}));
  // A quarter turn about X: W2 = X2, the tie goes to X.
  setM(A, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0});
  call(kMat34ToQuat, A, C);
  EXPECT_NEAR_ALL(getQ(C), (std::array<float, 4>{kHalfSqrt, 0, 0, kHalfSqrt}), 1e-7);
  // A unit quaternion with w < 0 comes back negated.
  setQ(B, {0.5f, -0.5f, 0.5f, -0.5f});
  call(kQuatToMat34, A, B);
  call(kMat34ToQuat, A, C);
  EXPECT_NEAR_ALL(getQ(C), (std::array<float, 4>{-0.5f, 0.5f, -0.5f, 0.5f}), 1e-7);
}

TEST_F(RotationTest, TheTwoQuaternionConversionsRoundDifferently) {
  const float x = 0.12345f, y = 0.54321f, z = -0.3333f, w = 0.7654f;
  const float X = 2 * x, Y = 2 * y, Z = 2 * z, W = 2 * w;
  // Each product rounded on its own.
  const std::array<float, 12> separate{(1 - Y * y) - Z * z, X * y - W * z, X * z + W * y, 0,
                                       X * y + W * z, (1 - X * x) - Z * z, Y * z - W * x, 0,
                                       X * z - W * y, Y * z + W * x, (1 - X * x) - Y * y, 0};
  // Each 1 - product and each sum or difference of two products fused.
  const std::array<float, 12> fused{std::fma(-Z, z, std::fma(-Y, y, 1.0f)), std::fma(X, y, -(z * W)),
                                    std::fma(X, z, y * W), 0,
                                    std::fma(X, y, z * W), std::fma(-Z, z, std::fma(-X, x, 1.0f)),
                                    std::fma(Y, z, -(x * W)), 0,
                                    std::fma(X, z, -(y * W)), std::fma(Y, z, x * W),
                                    std::fma(-Y, y, std::fma(-X, x, 1.0f)), 0};
  ASSERT_NE(separate, fused);
  setQ(B, {x, y, z, w});
  call(kQuatToMat34, A, B);
  EXPECT_EQ(getM(A), separate);
  call(kMat34FromQuat, A, B);
  EXPECT_EQ(getM(A), fused);
  setQ(B, {0, 0, 0, 1});
  call(kMat34FromQuat, A, B);
  EXPECT_EQ(getM(A), kIdentity);
}

TEST_F(RotationTest, SetTakesTheLastRowFromTheCallersParameterArea) {
  for (int i = 0; i < 4; ++i) writeF32(ctx.r[1] + 8 + 4 * i, float(9 + i));
  callF(kMat34Set, A, 0, 0, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
  EXPECT_EQ(getM(A), (std::array<float, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(RotationTest, StaticInitialiserWritesTheIdentity) {
  setM(0x803b98e0, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  call(0x817F0708);
  EXPECT_EQ(getM(0x803b98e0), kIdentity);
}

TEST_F(RotationTest, AxisAngleAndVectorRotation) {
  setV(B, {0, 0, 1});
  callF(kQuatFromAxisAngle, C, B, 0, float(M_PI / 2));
  EXPECT_NEAR_ALL(getQ(C), (std::array<float, 4>{0, 0, kHalfSqrt, kHalfSqrt}), 1e-7);
  setV(D, {1, 0, 0});
  call(kQuatRotateVec3, D, C, D);
  EXPECT_NEAR_ALL(getV(D), (std::array<float, 3>{0, 1, 0}), 1e-6);
  callF(kAxisRot, A, B, 0, float(M_PI / 2));
  EXPECT_NEAR(readF32(A + 16), 1.0f, 1e-6);
  EXPECT_NEAR(readF32(A + 4), -1.0f, 1e-6);
  EXPECT_EQ(readF32(A + 12), 0.0f);
}

TEST_F(RotationTest, Slerp) {
  setQ(A, {0, 0, 0.38268343f, 0.92387953f});
  setQ(B, {0, 0.6f, 0, 0.8f});
  for (float t : {0.0f, 0.3f, 1.0f}) {
    callF(kQuatSlerp, A, A, C, t);
    EXPECT_NEAR_ALL(getQ(C), getQ(A), 2e-7);
  }
  callF(kQuatSlerp, A, B, C, 0.0f);
  EXPECT_NEAR_ALL(getQ(C), getQ(A), 2e-7);
  callF(kQuatSlerp, A, B, C, 1.0f);
  EXPECT_NEAR_ALL(getQ(C), getQ(B), 2e-7);
  // -a: the second quaternion is flipped and the result is a.
  setQ(D, {-0.0f, -0.0f, -0.38268343f, -0.92387953f});
  callF(kQuatSlerp, A, D, C, 0.5f);
  EXPECT_NEAR_ALL(getQ(C), getQ(A), 2e-7);
  // A dot product just above 1 is clamped.
  setQ(D, {0, 0, 0, 1.0000001f});
  setQ(A, {0, 0, 0, 1});
  callF(kQuatSlerp, A, D, C, 0.5f);
  EXPECT_NEAR(readF32(C + 12), 1.0f, 1e-6);
}

TEST_F(RotationTest, Forwarders) {
  setM(A, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  setM(B, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});
  call(kMat34Mul, A, B, C);
  EXPECT_EQ(getM(C), (std::array<float, 12>{1, 2, 3, 10, 5, 6, 7, 26, 9, 10, 11, 42}));
  uint32_t seen[2] = {0, 0};
  installFake(0x800e3054, [&](GuestCpuContext& c) {
    seen[0] = c.r[3];
    seen[1] = c.r[4];
  });
  call(kLoadPosMatrix, A, 3);
  EXPECT_EQ(seen[0], A);
  EXPECT_EQ(seen[1], 3u);
}

}  // namespace
