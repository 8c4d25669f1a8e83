// Helpers of the maths library: vectors, quaternions and matrices read from
// and written to guest memory as big-endian floats, and its data.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

struct V3 {
  float x, y, z;
};
struct Q4 {
  float x, y, z, w;
};

inline V3 loadV3(uint32_t a) { return {readF32(a), readF32(a + 4), readF32(a + 8)}; }
inline void storeV3(uint32_t a, V3 v) {
  writeF32(a, v.x);
  writeF32(a + 4, v.y);
  writeF32(a + 8, v.z);
}
inline Q4 loadQ4(uint32_t a) { return {readF32(a), readF32(a + 4), readF32(a + 8), readF32(a + 12)}; }
inline void storeQ4(uint32_t a, Q4 q) {
  writeF32(a, q.x);
  writeF32(a + 4, q.y);
  writeF32(a + 8, q.z);
  writeF32(a + 12, q.w);
}

// A 3x4 matrix, element [r][c] at m[4r + c].
struct M34 {
  float m[12];
  float at(int r, int c) const { return m[4 * r + c]; }
};
inline M34 loadM34(uint32_t a) {
  M34 out{};
  for (uint32_t i = 0; i < 12; ++i) out.m[i] = readF32(a + 4 * i);
  return out;
}
inline void storeM34(uint32_t a, const M34& v) {
  for (uint32_t i = 0; i < 12; ++i) writeF32(a + 4 * i, v.m[i]);
}

// A single in f<n>, as the guest's lfs left it.
inline float argF(const GuestCpuContext& ctx, int n) { return static_cast<float>(ctx.ps0[n]); }
inline void resultF(GuestCpuContext& ctx, float v) { ctx.ps0[1] = ctx.ps1[1] = v; }

// Constants of the executable's data.
inline constexpr uint32_t kGimbalThreshold = 0x80457e94;   // float
inline constexpr uint32_t kHalfAngleThreshold = 0x804586c8;  // float
// The global identity matrix.
inline constexpr uint32_t kIdentityMtx34 = 0x803b98e0;

// Values this library chooses itself.
inline constexpr float kSlerpSmallAngle = 1.0e-5f;     // |sin θ| below it: linear blend
inline constexpr double kSlerpHemisphere = 0.0;        // dot below it: take -b
inline constexpr float kQ4SlerpLinear = 0.9999f;       // cosine above it: linear blend

// Guest addresses of the library's functions that are reached through
// function tables and whose own address in the executable is not known
// (the library's host-callback block).
inline constexpr uint32_t kStaticWordDeleteCallback = 0x817F0700;
inline constexpr uint32_t kEmptyDeleteCCallback = 0x817F0704;
inline constexpr uint32_t kInitIdentityMatrixCallback = 0x817F0708;
inline constexpr uint32_t kInitStaticWordCallback = 0x817F070C;
inline constexpr uint32_t kInitConstantVectorsCallback = 0x817F0710;

// Module objects whose place in the executable is not known, in the host
// data area, each with its exit-list node (12 bytes).
inline constexpr uint32_t kStaticWord = kHostDataArea + 0x100;            // u32
inline constexpr uint32_t kStaticWordNode = kHostDataArea + 0x104;
inline constexpr uint32_t kConstantVectors = kHostDataArea + 0x110;       // 3 Vec2, then 4 Vec3
inline constexpr uint32_t kConstantVectorNodes = kHostDataArea + 0x160;  // 7 nodes

// Guest functions of the library called from its other files.
void checkedSqrt(GuestCpuContext& ctx);
void sinF(GuestCpuContext& ctx);
void cosF(GuestCpuContext& ctx);
void asinF(GuestCpuContext& ctx);
void acosF(GuestCpuContext& ctx);
void atan2F(GuestCpuContext& ctx);
void vec3Scale(GuestCpuContext& ctx);
void vec3Add(GuestCpuContext& ctx);
void vec3Cross(GuestCpuContext& ctx);
void m34Multiply(GuestCpuContext& ctx);
void v3Normalize(GuestCpuContext& ctx);
void v3Cross(GuestCpuContext& ctx);
void v3Add(GuestCpuContext& ctx);
void v3Dot(GuestCpuContext& ctx);
void quatSet(GuestCpuContext& ctx);
void quatConjugate(GuestCpuContext& ctx);
void quatMul(GuestCpuContext& ctx);
void quatMulVec3(GuestCpuContext& ctx);
void quatFromAxisAngle(GuestCpuContext& ctx);
void quatToMat34(GuestCpuContext& ctx);
void mat34FromQuat(GuestCpuContext& ctx);
void mat34Set(GuestCpuContext& ctx);
void m34MultiplyArray(GuestCpuContext& ctx);
void m34AxisRotationTrig(GuestCpuContext& ctx);
void m34VectorRotationTrig(GuestCpuContext& ctx);
void initIdentityMatrix(GuestCpuContext& ctx);

// A float function of the library called directly: f1.. = args, result f1.
inline float callF(GuestCpuContext& ctx, GuestFunction f, uint32_t site, float a) {
  return static_cast<float>(guestCallF(ctx, f, site, a));
}
inline float callF(GuestCpuContext& ctx, GuestFunction f, uint32_t site, float a, float b) {
  return static_cast<float>(guestCallF(ctx, f, site, a, b));
}
