// The paired-single matrix library.
#include <gtest/gtest.h>

#include "tests/guest/system/math/math_test.h"

namespace {

constexpr uint32_t kIdentityM = 0x800e73d0, kCopy = 0x800e73fc, kMultiply = 0x800e7430, kInverse = 0x800e7694,
                   kInverseTranspose = 0x800e778c, kAxisRotation = 0x800e7854, kVectorRotation = 0x800e7a30,
                   kTranslation = 0x800e7aac, kAddTranslation = 0x800e7ae0, kScaling = 0x800e7b2c,
                   kScaleRows = 0x800e7b54, kFromQuat = 0x800e7bac, kLookAt = 0x800e7c50,
                   kFrustumTex = 0x800e7dc4, kPerspectiveTex = 0x800e7e68, kOrthoTex = 0x800e7f60,
                   kTransformPoint = 0x800e7fe8, kFrustum = 0x800e803c, kPerspective = 0x800e80d8,
                   kOrtho = 0x800e81c4, kV3Add = 0x800e825c, kV3Scale = 0x800e8280, kV3Normalize = 0x800e829c,
                   kV3Length = 0x800e82e0, kV3Cross = 0x800e8344, kHalfAngle = 0x800e8380,
                   kDistanceSquared = 0x800e8458, kQ4FromM34 = 0x800e8480, kQ4Slerp = 0x800e864c;
constexpr std::array<float, 12> kSample{0.5f, 1.25f, -2, 3, 0.75f, -1, 0.5f, -4, 2, 0.25f, 1.5f, 7};

class MatrixTest : public MathTest {
 protected:
  std::array<float, 12> reference(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    std::array<float, 12> o{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j];
        if (j == 3) s = s + a[4 * i + 3];
        o[4 * i + j] = s;
      }
    return o;
  }
};

TEST_F(MatrixTest, IdentityCopyAndProductInPlace) {
  call(kIdentityM, A);
  EXPECT_EQ(getM(A), kIdentity);
  setM(B, kSample);
  call(kCopy, B, C);
  EXPECT_EQ(getM(C), kSample);
  call(kMultiply, B, A, D);
  EXPECT_EQ(getM(D), kSample);
  call(kMultiply, A, B, D);
  EXPECT_EQ(getM(D), kSample);
  const std::array<float, 12> other{1, 0.5f, 0, 2, -1, 1, 0.25f, 0, 0, 3, 1, -1};
  setM(C, other);
  call(kMultiply, B, C, D);
  EXPECT_EQ(getM(D), reference(kSample, other));
  call(kMultiply, B, C, B);  // ab = a
  EXPECT_EQ(getM(B), getM(D));
  setM(B, kSample);
  call(kMultiply, B, C, C);  // ab = b
  EXPECT_EQ(getM(C), getM(D));
}

TEST_F(MatrixTest, InverseAndSingularMatrices) {
  setM(A, kIdentity);
  EXPECT_EQ(call(kInverse, A, B), 1u);
  EXPECT_EQ(getM(B), kIdentity);
  setM(A, {1, 0, 0, 2, 0, 1, 0, -3, 0, 0, 1, 4});
  EXPECT_EQ(call(kInverse, A, A), 1u);
  EXPECT_EQ(getM(A), (std::array<float, 12>{1, 0, 0, -2, 0, 1, 0, 3, 0, 0, 1, -4}));
  setM(A, kSample);
  EXPECT_EQ(call(kInverse, A, B), 1u);
  call(kMultiply, A, B, C);
  EXPECT_NEAR_ALL(getM(C), kIdentity, 1e-5);
  // A zero row: 0, nothing written, also in place.
  const std::array<float, 12> singular{1, 2, 3, 4, 0, 0, 0, 5, 7, 8, 9, 6};
  setM(A, singular);
  setM(B, kSample);
  EXPECT_EQ(call(kInverse, A, B), 0u);
  EXPECT_EQ(getM(B), kSample);
  EXPECT_EQ(call(kInverse, A, A), 0u);
  EXPECT_EQ(getM(A), singular);
  EXPECT_EQ(call(kInverseTranspose, A, A), 0u);
  EXPECT_EQ(getM(A), singular);
}

TEST_F(MatrixTest, InverseTransposeOfARotationIsTheRotation) {
  callF(kAxisRotation, A, 'z', 0, 0.7f);
  writeF32(A + 12, 5);
  writeF32(A + 44, -2);
  EXPECT_EQ(call(kInverseTranspose, A, B), 1u);
  auto expected = getM(A);
  expected[3] = expected[7] = expected[11] = 0;
  EXPECT_NEAR_ALL(getM(B), expected, 1e-6);
}

TEST_F(MatrixTest, TransformPointInPlace) {
  setM(A, kSample);
  setV(B, {1, 2, 3});
  call(kTransformPoint, A, B, C);
  call(kTransformPoint, A, B, B);
  EXPECT_EQ(getV(B), getV(C));
  EXPECT_EQ(readF32(C), 0.5f * 1 + 1.25f * 2 + -2.0f * 3 + 3);
}

TEST_F(MatrixTest, Projections) {
  callF(kPerspective, A, 0, 0, 90.0f, 1.0f, 1.0f, 100.0f);
  auto p = getM44(A);
  EXPECT_NEAR(p[0], 1.0f, 1e-6);
  EXPECT_NEAR(p[5], 1.0f, 1e-6);
  EXPECT_EQ(p[14], -1.0f);
  // z/w of the near and far planes.
  for (float z : {-1.0f, -100.0f}) {
    const float zc = p[10] * z + p[11];
    const float w = p[14] * z;
    EXPECT_NEAR(zc / w, z == -1.0f ? -1.0f : 0.0f, 1e-5);
  }
  callF(kFrustum, B, 0, 0, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 100.0f);
  EXPECT_NEAR_ALL(getM44(B), p, 1e-6);
  EXPECT_EQ(readF32(B + 8), 0.0f);
  callF(kOrtho, C, 0, 0, 1.0f, -1.0f, -1.0f, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(getM44(C), (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, 0, 1}));
}

TEST_F(MatrixTest, TextureProjections) {
  callF(kOrthoTex, A, 0, 0, 1.0f, -1.0f, -1.0f, 1.0f, 0.5f, -0.5f, 0.5f, 0.5f);
  auto m = getM(A);
  EXPECT_EQ(m[0] * -1 + m[3], 0.0f);  // (-1, 1) -> (0, 0)
  EXPECT_EQ(m[5] * 1 + m[7], 0.0f);
  EXPECT_EQ(m[0] * 1 + m[3], 1.0f);  // (1, -1) -> (1, 1)
  EXPECT_EQ(m[5] * -1 + m[7], 1.0f);
  EXPECT_EQ(m[11], 1.0f);
  // Frustum: transT is in the caller's parameter area.
  writeF64(harness::kHarnessStackTop + 8, 0.5);
  callF(kFrustumTex, B, 0, 0, 1.0f, -1.0f, -2.0f, 2.0f, 1.0f, 0.5f, 0.5f, 0.5f);
  m = getM(B);
  for (float x : {2.0f, -2.0f}) {  // the near plane's right and left edges
    const float s = m[0] * x + m[2] * -1.0f;
    const float q = m[10] * -1.0f;
    EXPECT_NEAR(s / q, x > 0 ? 1.0f : 0.0f, 1e-6);
  }
  EXPECT_EQ(m[6], 0.0f * 0.5f - 0.5f);
  callF(kPerspectiveTex, C, 0, 0, 90.0f, 2.0f, 0.5f, 0.5f, 0.25f, 0.75f);
  m = getM(C);
  EXPECT_NEAR(m[0], 0.25f, 1e-7);
  EXPECT_EQ(m[2], -0.25f);
  EXPECT_EQ(m[6], -0.75f);
  EXPECT_EQ(m[10], -1.0f);
}

TEST_F(MatrixTest, Vectors) {
  setV(A, {3, 0, 4});
  call(kV3Normalize, A, B);
  EXPECT_NEAR_ALL(getV(B), (std::array<float, 3>{0.6f, 0, 0.8f}), 1e-7);
  EXPECT_NEAR(callF(kV3Length, A, 0, 0), 5.0f, 1e-6);
  setV(A, {0, 0, 0});
  EXPECT_EQ(callF(kV3Length, A, 0, 0), 0.0f);
  setV(A, {1, 0, 0});
  setV(B, {0, 1, 0});
  call(kV3Cross, A, B, C);
  EXPECT_EQ(getV(C), (std::array<float, 3>{0, 0, 1}));
  call(kV3Cross, A, B, A);
  EXPECT_EQ(getV(A), (std::array<float, 3>{0, 0, 1}));
  setV(A, {1, 2, 3});
  call(kV3Add, A, B, A);
  EXPECT_EQ(getV(A), (std::array<float, 3>{1, 3, 3}));
  callF(kV3Scale, A, A, 0, 2.0f);
  EXPECT_EQ(getV(A), (std::array<float, 3>{2, 6, 6}));
  EXPECT_EQ(callF(kDistanceSquared, A, B, 0), 4.0f + 25 + 36);
}

TEST_F(MatrixTest, HalfAngle) {
  writeF32(0x804586c8, 0.0f);  // the threshold of the executable's data
  setV(A, {1, 0, 0});
  setV(B, {0, 1, 0});
  call(kHalfAngle, A, B, C);
  EXPECT_NEAR_ALL(getV(C), (std::array<float, 3>{-0.70710677f, -0.70710677f, 0}), 1e-6);
  setV(B, {-1, 0, 0});
  call(kHalfAngle, A, B, C);
  EXPECT_EQ(getV(C), (std::array<float, 3>{0, 0, 0}));
}

TEST_F(MatrixTest, Quaternions) {
  setM(A, kIdentity);
  call(kQ4FromM34, B, A);
  EXPECT_EQ(getQ(B), (std::array<float, 4>{0, 0, 0, 1}));
  setM(A, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0});
  call(kQ4FromM34, B, A);
  EXPECT_EQ(getQ(B), (std::array<float, 4>{1, 0, 0, 0}));
  setQ(A, {0, 0, 0.38268343f, 0.92387953f});
  setQ(B, {0, 0.6f, 0, 0.8f});
  callF(kQ4Slerp, A, B, C, 0.0f);
  EXPECT_NEAR_ALL(getQ(C), getQ(A), 1e-7);
  callF(kQ4Slerp, A, B, C, 1.0f);
  EXPECT_NEAR_ALL(getQ(C), getQ(B), 1e-6);
  setQ(D, {0, -0.6f, 0, -0.8f});
  callF(kQ4Slerp, A, D, C, 1.0f);
  EXPECT_NEAR_ALL(getQ(C), getQ(B), 1e-6);  // -q
  callF(kQ4Slerp, A, A, C, 0.4f);
  EXPECT_NEAR_ALL(getQ(C), getQ(A), 1e-7);
}

TEST_F(MatrixTest, TransformBuilders) {
  callF(kTranslation, A, 0, 0, 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(getM(A), (std::array<float, 12>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3}));
  callF(kScaling, A, 0, 0, 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(getM(A), (std::array<float, 12>{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0}));
  setM(A, kSample);
  callF(kAddTranslation, A, B, 0, 1.0f, 1.0f, 1.0f);
  callF(kAddTranslation, A, A, 0, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(getM(A), getM(B));
  EXPECT_EQ(readF32(A + 12), 4.0f);
  setM(A, kSample);
  callF(kScaleRows, A, B, 0, 2.0f, 3.0f, 4.0f);
  callF(kScaleRows, A, A, 0, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(getM(A), getM(B));
  EXPECT_EQ(readF32(A + 44), 28.0f);  // the translation column is scaled too
}

TEST_F(MatrixTest, Rotations) {
  callF(kAxisRotation, A, 'Y', 0, 0.5f);
  callF(kAxisRotation, B, 'y', 0, 0.5f);
  EXPECT_EQ(getM(A), getM(B));
  setM(C, kSample);
  callF(kAxisRotation, C, 'w', 0, 0.5f);
  EXPECT_EQ(getM(C), kSample);
  callF(kAxisRotation, A, 'z', 0, 0.5f);
  setV(B, {1, 0, 0});
  call(kTransformPoint, A, B, B);
  EXPECT_NEAR_ALL(getV(B), (std::array<float, 3>{std::cos(0.5f), std::sin(0.5f), 0}), 1e-7);
  setV(D, {0, 0, 5});
  callF(kVectorRotation, B, D, 0, 0.5f);
  EXPECT_NEAR_ALL(getM(B), getM(A), 1e-7);
  // The builder from a sine and a cosine, by its own address.
  callF(0x800e7980, C, D, 0, float(std::sin(0.5)), float(std::cos(0.5)));
  EXPECT_EQ(getM(C), getM(B));
  setQ(D, {0, 0, 0, 1});
  call(kFromQuat, C, D);
  EXPECT_NEAR_ALL(getM(C), kIdentity, 1e-7);
  setQ(D, {0, 0, 0, 3});
  call(kFromQuat, C, D);
  EXPECT_NEAR_ALL(getM(C), kIdentity, 1e-7);
}

TEST_F(MatrixTest, LookAt) {
  setV(B, {0, 0, 5});
  setV(C, {0, 1, 0});
  setV(D, {0, 0, 0});
  call(kLookAt, A, B, C, D);
  EXPECT_NEAR_ALL(getM(A), (std::array<float, 12>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5}), 1e-6);
}

}  // namespace
