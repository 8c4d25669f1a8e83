// The game's quaternions, rotation matrices, matrix builders from scale,
// Euler angles and translation, and the inverse step to Euler angles.
#include "guest/system/math/callees.h"
#include "guest/system/math/math_support.h"
#include "runtime/guest.h"

namespace {

// The products of the Euler rotation R = Rz·Ry·Rx, each element rounded.
struct Euler {
  float r[3][3];
};

Euler eulerRotation(GuestCpuContext& ctx, uint32_t angles, uint32_t site) {
  const V3 a = loadV3(angles);
  const float sx = callF(ctx, sinF, site, a.x);
  const float sy = callF(ctx, sinF, site, a.y);
  const float sz = callF(ctx, sinF, site, a.z);
  const float cx = callF(ctx, cosF, site, a.x);
  const float cy = callF(ctx, cosF, site, a.y);
  const float cz = callF(ctx, cosF, site, a.z);
  const float sxsy = sx * sy;
  Euler e{};
  e.r[0][0] = cy * cz;
  e.r[0][1] = fusedMultiplySubSingle(cz, sxsy, sz * cx);
  e.r[0][2] = fusedMultiplyAddSingle(sy, cz * cx, sz * sx);
  e.r[1][0] = cy * sz;
  e.r[1][1] = fusedMultiplyAddSingle(sxsy, sz, cz * cx);
  e.r[1][2] = fusedMultiplySubSingle(sy, sz * cx, cz * sx);
  e.r[2][0] = -sy;
  e.r[2][1] = cy * sx;
  e.r[2][2] = cx * cy;
  return e;
}

void storeRotation(uint32_t out, const float r[3][3], V3 t) {
  const float tr[3] = {t.x, t.y, t.z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) writeF32(out + 16 * i + 4 * j, r[i][j]);
    writeF32(out + 16 * i + 12, tr[i]);
  }
}

void buildRotation(GuestCpuContext& ctx, uint32_t out, uint32_t scale, uint32_t angles, uint32_t trans,
                   uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  Euler e = eulerRotation(ctx, angles, site);
  if (scale != 0) {
    const V3 s = loadV3(scale);
    const float f[3] = {s.x, s.y, s.z};
    for (auto& row : e.r)
      for (int j = 0; j < 3; ++j) row[j] = row[j] * f[j];
  }
  storeRotation(out, e.r, trans != 0 ? loadV3(trans) : V3{0, 0, 0});
  frame.leave(ctx);
}

void storeDiagonal(uint32_t out, V3 d, V3 t) {
  const float rows[3][3] = {{d.x, 0, 0}, {0, d.y, 0}, {0, 0, d.z}};
  storeRotation(out, rows, t);
}

}  // namespace

// mat34Identity(out).
GUEST_FUNCTION(0x800a1c44, mat34Identity) { storeDiagonal(ctx.r[3], {1, 1, 1}, {0, 0, 0}); }

// mat34Set(out, m00 .. m23): twelve floats, the last four singles in the
// caller's parameter area (r1 + 8 .. r1 + 20).
GUEST_FUNCTION(0x800a1d6c, mat34Set) {
  const uint32_t out = ctx.r[3];
  for (uint32_t i = 0; i < 8; ++i) writeF32(out + 4 * i, argF(ctx, int(i) + 1));
  for (uint32_t i = 0; i < 4; ++i) writeF32(out + 32 + 4 * i, memRead<float>(ctx.r[1] + 8 + 4 * i));
}

// mat34MakeScale(out, scale).
GUEST_FUNCTION(0x800a22d4, mat34MakeScale) { storeDiagonal(ctx.r[3], loadV3(ctx.r[4]), {0, 0, 0}); }

// mat34MakeScaleTrans(out, scale, trans).
GUEST_FUNCTION(0x800a21d4, mat34MakeScaleTrans) {
  storeDiagonal(ctx.r[3], loadV3(ctx.r[4]), loadV3(ctx.r[5]));
}

// mat34MakeRot(out, angles).
GUEST_FUNCTION(0x800a20c4, mat34MakeRot) { buildRotation(ctx, ctx.r[3], 0, ctx.r[4], 0, 0x800a20c4); }

// mat34MakeRotTrans(out, angles, trans).
GUEST_FUNCTION(0x800a1f60, mat34MakeRotTrans) { buildRotation(ctx, ctx.r[3], 0, ctx.r[4], ctx.r[5], 0x800a1f60); }

// mat34MakeScaleRotTrans(out, scale, angles, trans).
GUEST_FUNCTION(0x800a1db0, mat34MakeScaleRotTrans) {
  buildRotation(ctx, ctx.r[3], ctx.r[4], ctx.r[5], ctx.r[6], 0x800a1db0);
}

// mat34ToEuler(out, m): the angles (x, y, z) of m's rotation.
GUEST_FUNCTION(0x800a1c80, mat34ToEuler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t out = ctx.r[3];
  const uint32_t m = ctx.r[4];
  const float m20 = readF32(m + 32);
  const float a = m20 > 0.0f ? m20 : -m20;
  if (a > readF32(kGimbalThreshold)) {
    writeF32(out, 0.0f);
    writeF32(out + 4, (m20 / a) * -1.57079637f);
    const float m01 = readF32(m + 4), m02 = readF32(m + 8);
    writeF32(out + 8, callF(ctx, atan2F, 0x800a1c80, -m01, (-m20) * m02));
  } else {
    writeF32(out, callF(ctx, atan2F, 0x800a1c80, readF32(m + 36), readF32(m + 40)));
    writeF32(out + 4, callF(ctx, asinF, 0x800a1c80, -m20));
    writeF32(out + 8, callF(ctx, atan2F, 0x800a1c80, readF32(m + 16), readF32(m)));
  }
  frame.leave(ctx);
}

// mat34Mul(a, b, out): m34Multiply.
GUEST_FUNCTION(0x800a26ec, mat34Mul) { m34Multiply(ctx); }

// loadPosMatrix(m, slot): the graphics library's load, arguments unchanged.
GUEST_FUNCTION(0x800a26e8, loadPosMatrix) { jumpGuest(ctx, kPigmoLoadPosMatrix); }

// initIdentityMatrix(): the global identity matrix; a static initialiser.
HOST_CALLBACK(0x817F0708, initIdentityMatrix) {
  static_cast<void>(ctx);
  storeDiagonal(kIdentityMtx34, {1, 1, 1}, {0, 0, 0});
}

// quatSet(out, v, w).
void quatSet(GuestCpuContext& ctx) {
  const V3 v = loadV3(ctx.r[4]);
  storeQ4(ctx.r[3], {v.x, v.y, v.z, argF(ctx, 1)});
}

// quatConjugate(out, q).
void quatConjugate(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 16);
  const uint32_t out = ctx.r[3];
  const uint32_t q = ctx.r[4];
  const float w = readF32(q + 12);
  const uint32_t t = frame.local(0);
  guestCall(ctx, vec3Scale, 0x800a2840, t, q, -1.0f);
  const V3 v = loadV3(t);
  storeQ4(out, {v.x, v.y, v.z, w});
  frame.leave(ctx);
}

// quatMul(out, a, b): the Hamilton product.
void quatMul(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 64);
  const uint32_t out = ctx.r[3];
  const Q4 a = loadQ4(ctx.r[4]);
  const Q4 b = loadQ4(ctx.r[5]);
  const uint32_t av = frame.local(0), bv = frame.local(16), c = frame.local(32), t = frame.local(48);
  storeV3(av, {a.x, a.y, a.z});
  storeV3(bv, {b.x, b.y, b.z});
  constexpr uint32_t site = 0x800a2840;
  guestCall(ctx, vec3Cross, site, c, av, bv);
  guestCall(ctx, vec3Scale, site, t, bv, a.w);
  guestCall(ctx, vec3Add, site, c, c, t);
  guestCall(ctx, vec3Scale, site, t, av, b.w);
  guestCall(ctx, vec3Add, site, c, c, t);
  const float dot = fusedMultiplyAddSingle(a.z, b.z, fusedMultiplyAddSingle(a.x, b.x, a.y * b.y));
  const float s = fusedMultiplySubSingle(a.w, b.w, dot);
  guestCall(ctx, quatSet, site, out, c, s);
  frame.leave(ctx);
}

// quatMulVec3(out, q, v): q·(v, 0).
void quatMulVec3(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 48);
  const uint32_t out = ctx.r[3];
  const Q4 q = loadQ4(ctx.r[4]);
  const uint32_t v = ctx.r[5];
  const V3 vv = loadV3(v);
  const uint32_t qv = frame.local(0), c = frame.local(16), t = frame.local(32);
  storeV3(qv, {q.x, q.y, q.z});
  constexpr uint32_t site = 0x800a2840;
  guestCall(ctx, vec3Cross, site, c, qv, v);
  guestCall(ctx, vec3Scale, site, t, v, q.w);
  guestCall(ctx, vec3Add, site, c, c, t);
  const float dot = fusedMultiplyAddSingle(q.z, vv.z, fusedMultiplyAddSingle(q.x, vv.x, q.y * vv.y));
  guestCall(ctx, quatSet, site, out, c, -dot);
  frame.leave(ctx);
}

// quatRotateVec3(out, q, v): the vector part of q·(v, 0)·conj(q).
GUEST_FUNCTION(0x800a2840, quatRotateVec3) {
  GuestFrame frame = GuestFrame::enter(ctx, 48);
  const uint32_t out = ctx.r[3];
  const uint32_t q = ctx.r[4];
  const uint32_t v = ctx.r[5];
  const uint32_t k = frame.local(0), p = frame.local(16), r = frame.local(32);
  guestCall(ctx, quatConjugate, 0x800a2840, k, q);
  guestCall(ctx, quatMulVec3, 0x800a2840, p, q, v);
  guestCall(ctx, quatMul, 0x800a2840, r, p, k);
  const Q4 rq = loadQ4(r);
  storeV3(out, {rq.x, rq.y, rq.z});
  frame.leave(ctx);
}

// quatFromAxisAngle(out, axis, angle).
GUEST_FUNCTION(0x800a2734, quatFromAxisAngle) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t out = ctx.r[3];
  const uint32_t axis = ctx.r[4];
  const float h = 0.5f * argF(ctx, 1);
  const float c = callF(ctx, cosF, 0x800a2734, h);
  const float s = callF(ctx, sinF, 0x800a2734, h);
  const V3 a = loadV3(axis);
  storeQ4(out, {a.x * s, a.y * s, a.z * s, c});
  frame.leave(ctx);
}

// quatToMat34(out, q): each product rounded, then combined.
GUEST_FUNCTION(0x800a2224, quatToMat34) {
  const Q4 q = loadQ4(ctx.r[4]);
  const float X = 2.0f * q.x, Y = 2.0f * q.y, Z = 2.0f * q.z, W = 2.0f * q.w;
  const float r[3][3] = {
      {(1.0f - Y * q.y) - Z * q.z, X * q.y - W * q.z, X * q.z + W * q.y},
      {X * q.y + W * q.z, (1.0f - X * q.x) - Z * q.z, Y * q.z - W * q.x},
      {X * q.z - W * q.y, Y * q.z + W * q.x, (1.0f - X * q.x) - Y * q.y},
  };
  storeRotation(ctx.r[3], r, {0, 0, 0});
}

// mat34FromQuat(out, q): the same matrix with each step fused on the
// unrounded product.
GUEST_FUNCTION(0x800a2318, mat34FromQuat) {
  const Q4 q = loadQ4(ctx.r[4]);
  const float X = 2.0f * q.x, Y = 2.0f * q.y, Z = 2.0f * q.z, W = 2.0f * q.w;
  auto oneMinus = [](float a, float b, float c, float d) {  // (1 - a·b) - c·d
    return negatedMultiplySubSingle(c, d, negatedMultiplySubSingle(a, b, 1.0f));
  };
  const float r[3][3] = {
      {oneMinus(Y, q.y, Z, q.z), fusedMultiplySubSingle(X, q.y, q.z * W), fusedMultiplyAddSingle(X, q.z, q.y * W)},
      {fusedMultiplyAddSingle(X, q.y, q.z * W), oneMinus(X, q.x, Z, q.z), fusedMultiplySubSingle(Y, q.z, q.x * W)},
      {fusedMultiplySubSingle(X, q.z, q.y * W), fusedMultiplyAddSingle(Y, q.z, q.x * W), oneMinus(X, q.x, Y, q.y)},
  };
  storeRotation(ctx.r[3], r, {0, 0, 0});
}

// mat34MakeAxisRot(out, axis, angle).
GUEST_FUNCTION(0x800a26ac, mat34MakeAxisRot) {
  GuestFrame frame = GuestFrame::enter(ctx, 16);
  const uint32_t out = ctx.r[3];
  const uint32_t q = frame.local(0);
  guestCall(ctx, quatFromAxisAngle, 0x800a26ac, q, ctx.r[4], argF(ctx, 1));
  guestCall(ctx, quatToMat34, 0x800a26ac, out, q);
  frame.leave(ctx);
}

// mat34ToQuat(m, out): the unit quaternion of m's rotation, w >= 0.
GUEST_FUNCTION(0x800a23b0, mat34ToQuat) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const M34 m = loadM34(ctx.r[3]);
  const uint32_t out = ctx.r[4];
  const float m00 = m.at(0, 0), m11 = m.at(1, 1), m22 = m.at(2, 2);
  const float sxy = m11 + m00, syz = m11 + m22, sxz = m22 + m00, t = m22 + sxy;
  const float W2 = 0.25f * (1.0f + t);
  const float X2 = negatedMultiplySubSingle(0.5f, syz, W2);
  const float Y2 = negatedMultiplySubSingle(0.5f, sxz, W2);
  const float Z2 = negatedMultiplySubSingle(0.5f, sxy, W2);
  enum { kW, kX, kY, kZ } pick;
  if (W2 > X2) {
    if (W2 > Y2) pick = W2 > Z2 ? kW : kZ;
    else pick = Y2 > Z2 ? kY : kZ;
  } else {
    if (X2 > Y2) pick = X2 > Z2 ? kX : kZ;
    else pick = Y2 > Z2 ? kY : kZ;
  }
  const float chosen = pick == kW ? W2 : pick == kX ? X2 : pick == kY ? Y2 : Z2;
  const float c = callF(ctx, checkedSqrt, 0x800a23b0, chosen);
  const float r = 0.25f / c;
  Q4 q{};
  switch (pick) {
    case kW: q = {(m.at(2, 1) - m.at(1, 2)) * r, (m.at(0, 2) - m.at(2, 0)) * r, (m.at(1, 0) - m.at(0, 1)) * r, c}; break;
    case kX: q = {c, (m.at(1, 0) + m.at(0, 1)) * r, (m.at(2, 0) + m.at(0, 2)) * r, (m.at(2, 1) - m.at(1, 2)) * r}; break;
    case kY: q = {(m.at(0, 1) + m.at(1, 0)) * r, c, (m.at(2, 1) + m.at(1, 2)) * r, (m.at(0, 2) - m.at(2, 0)) * r}; break;
    case kZ: q = {(m.at(0, 2) + m.at(2, 0)) * r, (m.at(1, 2) + m.at(2, 1)) * r, c, (m.at(1, 0) - m.at(0, 1)) * r}; break;
  }
  if (q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
  const float n2 = fusedMultiplyAddSingle(
      q.z, q.z, fusedMultiplyAddSingle(q.y, q.y, fusedMultiplyAddSingle(q.w, q.w, q.x * q.x)));
  const float n = callF(ctx, checkedSqrt, 0x800a23b0, n2);
  const float k = 1.0f / n;
  storeQ4(out, {q.x * k, q.y * k, q.z * k, q.w * k});
  frame.leave(ctx);
}

// quatSlerp(a, b, out, t).
GUEST_FUNCTION(0x800a2a80, quatSlerp) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const Q4 a = loadQ4(ctx.r[3]);
  const Q4 b = loadQ4(ctx.r[4]);
  const uint32_t out = ctx.r[5];
  const float t = argF(ctx, 1);
  float d = fusedMultiplyAddSingle(
      a.w, b.w, fusedMultiplyAddSingle(a.z, b.z, fusedMultiplyAddSingle(a.x, b.x, b.y * a.y)));
  if (d > 1.0f) {
    d = 1.0f;
  } else if (d < -1.0f) {
    d = -1.0f;
  }
  bool flip = false;
  if (double(d) < kSlerpHemisphere) {
    flip = true;
    d = -d;
  }
  constexpr uint32_t site = 0x800a2a80;
  const float theta = callF(ctx, acosF, site, d);
  const float s = callF(ctx, sinF, site, theta);
  float w0, w1;
  if ((s < 0.0f ? -s : s) < kSlerpSmallAngle) {
    w0 = 1.0f - t;
    w1 = t;
  } else {
    const float u = t * theta;
    const float k = 1.0f / s;
    w0 = k * callF(ctx, sinF, site, theta - u);
    w1 = k * callF(ctx, sinF, site, u);
  }
  if (flip) w1 = -w1;
  storeQ4(out, {fusedMultiplyAddSingle(a.x, w0, b.x * w1), fusedMultiplyAddSingle(a.y, w0, b.y * w1),
                fusedMultiplyAddSingle(a.z, w0, b.z * w1), fusedMultiplyAddSingle(a.w, w0, b.w * w1)});
  frame.leave(ctx);
}
