// The paired-single matrix library: 3x4 matrix arithmetic, projections,
// vectors and quaternions, and transform builders. Pairs are loaded and
// stored as plain big-endian floats (quantisation register 0).
#include <cmath>

#include "guest/system/math/callees.h"
#include "guest/system/math/math_support.h"
#include "runtime/guest.h"

namespace {

// The processor's reciprocal estimates, taken exact, with the library's
// one Newton-Raphson step in single precision.
float refinedReciprocal(float d) {
  const float r = static_cast<float>(1.0 / double(d));
  return 2.0f * r - d * r * r;
}
float refinedRsqrt(float d) {
  const float r = static_cast<float>(1.0 / std::sqrt(double(d)));
  return 0.5f * r * (3.0f - d * r * r);
}

M34 multiply(const M34& a, const M34& b) {
  M34 o{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j) + a.at(i, 2) * b.at(2, j);
      if (j == 3) sum = sum + a.at(i, 3);
      o.m[4 * i + j] = sum;
    }
  }
  return o;
}

// Cofactor inverse of the 3x3 part; false when the determinant is 0.
bool inverse(const M34& s, float inv[3][3], float& det) {
  const float m00 = s.at(0, 0), m01 = s.at(0, 1), m02 = s.at(0, 2);
  const float m10 = s.at(1, 0), m11 = s.at(1, 1), m12 = s.at(1, 2);
  const float m20 = s.at(2, 0), m21 = s.at(2, 1), m22 = s.at(2, 2);
  const float c00 = m11 * m22 - m12 * m21, c10 = m02 * m21 - m01 * m22, c20 = m01 * m12 - m02 * m11;
  det = m20 * c20 + m10 * c10 + m00 * c00;
  if (det == 0.0f) return false;
  const float r = refinedReciprocal(det);
  inv[0][0] = c00 * r;
  inv[0][1] = c10 * r;
  inv[0][2] = c20 * r;
  inv[1][0] = (m20 * m12 - m10 * m22) * r;
  inv[1][1] = (m00 * m22 - m02 * m20) * r;
  inv[1][2] = (m10 * m02 - m00 * m12) * r;
  inv[2][0] = (m21 * m10 - m20 * m11) * r;
  inv[2][1] = (m20 * m01 - m00 * m21) * r;
  inv[2][2] = (m00 * m11 - m01 * m10) * r;
  return true;
}

void writeRows(uint32_t m, const float rows[3][4]) {
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 4; ++j) writeF32(m + 16 * i + 4 * j, rows[i][j]);
}

void write44(uint32_t m, const float rows[4][4]) {
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t j = 0; j < 4; ++j) writeF32(m + 16 * i + 4 * j, rows[i][j]);
}

float cotangentOfHalf(float fovY) {
  const float h = fovY * 0.5f * 0.0174532924f;
  return 1.0f / static_cast<float>(std::tan(double(h)));
}

V3 normalize(V3 v) {
  const float d = v.y * v.y + (v.z * v.z + v.x * v.x);
  const float r = refinedRsqrt(d);
  return {v.x * r, v.y * r, v.z * r};
}

}  // namespace

// m34Identity(m).
GUEST_FUNCTION(0x800e73d0, m34Identity) {
  const float rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  writeRows(ctx.r[3], rows);
}

// m34Copy(src, dst): six pairs, each read then written.
GUEST_FUNCTION(0x800e73fc, m34Copy) {
  const uint32_t src = ctx.r[3], dst = ctx.r[4];
  for (uint32_t i = 0; i < 12; i += 2) {
    const float a = readF32(src + 4 * i), b = readF32(src + 4 * i + 4);
    writeF32(dst + 4 * i, a);
    writeF32(dst + 4 * i + 4, b);
  }
}

// m34Multiply(a, b, ab): every input read before the output is written.
GUEST_FUNCTION(0x800e7430, m34Multiply) {
  const M34 a = loadM34(ctx.r[3]);
  const M34 b = loadM34(ctx.r[4]);
  storeM34(ctx.r[5], multiply(a, b));
}

// m34MultiplyArray(a, src, dst, count): count >= 2.
void m34MultiplyArray(GuestCpuContext& ctx) {
  const M34 a = loadM34(ctx.r[3]);
  const uint32_t src = ctx.r[4], dst = ctx.r[5];
  uint32_t count = ctx.r[6];
  // The guest's counter is first tested after the second matrix: a count
  // below 2 still produces two.
  if (count < 2) count = 2;
  for (uint32_t i = 0; i < count; ++i) {
    storeM34(dst + 48 * i, multiply(a, loadM34(src + 48 * i)));
    pollPoint(ctx, 0x800e7430);
  }
}

// m34Inverse(src, inv) -> 1, or 0 with inv untouched when singular.
GUEST_FUNCTION(0x800e7694, m34Inverse) {
  const M34 s = loadM34(ctx.r[3]);
  float inv[3][3];
  float det;
  if (!inverse(s, inv, det)) {
    ctx.r[3] = 0;
    return;
  }
  float rows[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = inv[i][j];
    rows[i][3] = -(inv[i][2] * s.at(2, 3) + inv[i][1] * s.at(1, 3) + inv[i][0] * s.at(0, 3));
  }
  writeRows(ctx.r[4], rows);
  ctx.r[3] = 1;
}

// m34InverseTranspose(src, invX) -> 1, or 0 when singular.
GUEST_FUNCTION(0x800e778c, m34InverseTranspose) {
  const M34 s = loadM34(ctx.r[3]);
  float inv[3][3];
  float det;
  if (!inverse(s, inv, det)) {
    ctx.r[3] = 0;
    return;
  }
  float rows[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = inv[j][i];
    rows[i][3] = 0.0f;
  }
  writeRows(ctx.r[4], rows);
  ctx.r[3] = 1;
}

// m34TransformPoint(m, src, dst).
GUEST_FUNCTION(0x800e7fe8, m34TransformPoint) {
  const M34 m = loadM34(ctx.r[3]);
  const V3 p = loadV3(ctx.r[4]);
  V3 o{};
  float* out[3] = {&o.x, &o.y, &o.z};
  for (int i = 0; i < 3; ++i) *out[i] = m.at(i, 0) * p.x + m.at(i, 1) * p.y + m.at(i, 2) * p.z + m.at(i, 3);
  storeV3(ctx.r[5], o);
}

// m44Frustum(m, t, b, l, r, n, f).
GUEST_FUNCTION(0x800e803c, m44Frustum) {
  const float t = argF(ctx, 1), b = argF(ctx, 2), l = argF(ctx, 3), r = argF(ctx, 4), n = argF(ctx, 5),
              f = argF(ctx, 6);
  const float A = 1.0f / (r - l), B = 1.0f / (t - b), C = 1.0f / (f - n);
  const float rows[4][4] = {{2.0f * n * A, 0, (r + l) * A, 0},
                            {0, 2.0f * n * B, (t + b) * B, 0},
                            {0, 0, -n * C, -(f * n) * C},
                            {0, 0, -1.0f, 0}};
  write44(ctx.r[3], rows);
}

// m44Perspective(m, fovY, aspect, n, f).
GUEST_FUNCTION(0x800e80d8, m44Perspective) {
  const float fovY = argF(ctx, 1), aspect = argF(ctx, 2), n = argF(ctx, 3), f = argF(ctx, 4);
  const float k = cotangentOfHalf(fovY);
  const float C = 1.0f / (f - n);
  const float rows[4][4] = {{k / aspect, 0, 0, 0}, {0, k, 0, 0}, {0, 0, -n * C, -(f * n) * C}, {0, 0, -1.0f, 0}};
  write44(ctx.r[3], rows);
}

// m44Ortho(m, t, b, l, r, n, f).
GUEST_FUNCTION(0x800e81c4, m44Ortho) {
  const float t = argF(ctx, 1), b = argF(ctx, 2), l = argF(ctx, 3), r = argF(ctx, 4), n = argF(ctx, 5),
              f = argF(ctx, 6);
  const float A = 1.0f / (r - l), B = 1.0f / (t - b), C = 1.0f / (f - n);
  const float rows[4][4] = {{2.0f * A, 0, 0, -(r + l) * A},
                            {0, 2.0f * B, 0, -(t + b) * B},
                            {0, 0, -1.0f * C, -f * C},
                            {0, 0, 0, 1.0f}};
  write44(ctx.r[3], rows);
}

// m34FrustumTexProjection(m, t, b, l, r, n, scaleS, scaleT, transS, transT):
// transT in the caller's parameter area.
GUEST_FUNCTION(0x800e7dc4, m34FrustumTexProjection) {
  const float t = argF(ctx, 1), b = argF(ctx, 2), l = argF(ctx, 3), r = argF(ctx, 4), n = argF(ctx, 5);
  const float scaleS = argF(ctx, 6), scaleT = argF(ctx, 7), transS = argF(ctx, 8);
  const float transT = static_cast<float>(readF64(ctx.r[1] + 8));
  const float A = 1.0f / (r - l), B = 1.0f / (t - b);
  const float rows[3][4] = {{2.0f * n * A * scaleS, 0, (r + l) * A * scaleS - transS, 0},
                            {0, 2.0f * n * B * scaleT, (t + b) * B * scaleT - transT, 0},
                            {0, 0, -1.0f, 0}};
  writeRows(ctx.r[3], rows);
}

// m34PerspectiveTexProjection(m, fovY, aspect, scaleS, scaleT, transS, transT).
GUEST_FUNCTION(0x800e7e68, m34PerspectiveTexProjection) {
  const float fovY = argF(ctx, 1), aspect = argF(ctx, 2), scaleS = argF(ctx, 3), scaleT = argF(ctx, 4),
              transS = argF(ctx, 5), transT = argF(ctx, 6);
  const float k = cotangentOfHalf(fovY);
  const float rows[3][4] = {{(k / aspect) * scaleS, 0, -transS, 0}, {0, k * scaleT, -transT, 0}, {0, 0, -1.0f, 0}};
  writeRows(ctx.r[3], rows);
}

// m34OrthoTexProjection(m, t, b, l, r, scaleS, scaleT, transS, transT).
GUEST_FUNCTION(0x800e7f60, m34OrthoTexProjection) {
  const float t = argF(ctx, 1), b = argF(ctx, 2), l = argF(ctx, 3), r = argF(ctx, 4);
  const float scaleS = argF(ctx, 5), scaleT = argF(ctx, 6), transS = argF(ctx, 7), transT = argF(ctx, 8);
  const float A = 1.0f / (r - l), B = 1.0f / (t - b);
  const float rows[3][4] = {{2.0f * A * scaleS, 0, 0, transS - (r + l) * A * scaleS},
                            {0, 2.0f * B * scaleT, 0, transT - (t + b) * B * scaleT},
                            {0, 0, 0.0f, 1.0f}};
  writeRows(ctx.r[3], rows);
}

// v3Add(a, b, out).
GUEST_FUNCTION(0x800e825c, v3Add) {
  const V3 a = loadV3(ctx.r[3]), b = loadV3(ctx.r[4]);
  storeV3(ctx.r[5], {a.x + b.x, a.y + b.y, a.z + b.z});
}

// v3Scale(src, dst, s).
GUEST_FUNCTION(0x800e8280, v3Scale) {
  const V3 v = loadV3(ctx.r[3]);
  const float s = argF(ctx, 1);
  storeV3(ctx.r[4], {v.x * s, v.y * s, v.z * s});
}

// v3Normalize(src, dst): no zero test.
GUEST_FUNCTION(0x800e829c, v3Normalize) { storeV3(ctx.r[4], normalize(loadV3(ctx.r[3]))); }

// v3Length(v) -> f1; 0 for the zero vector.
GUEST_FUNCTION(0x800e82e0, v3Length) {
  const V3 v = loadV3(ctx.r[3]);
  const float d = v.y * v.y + (v.z * v.z + v.x * v.x);
  resultF(ctx, d == 0.5f - 0.5f ? d : d * refinedRsqrt(d));
}

// v3Dot(a, b) -> f1.
void v3Dot(GuestCpuContext& ctx) {
  const V3 a = loadV3(ctx.r[3]), b = loadV3(ctx.r[4]);
  resultF(ctx, (a.x * b.x + a.y * b.y) + a.z * b.z);
}

// v3Cross(a, b, out).
GUEST_FUNCTION(0x800e8344, v3Cross) {
  const V3 a = loadV3(ctx.r[3]), b = loadV3(ctx.r[4]);
  storeV3(ctx.r[5], {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
}

// v3HalfAngle(a, b, out): normalised (-a)/|a| + (-b)/|b|, normalised again
// when long enough.
GUEST_FUNCTION(0x800e8380, v3HalfAngle) {
  GuestFrame frame = GuestFrame::enter(ctx, 32);
  const V3 a = loadV3(ctx.r[3]), b = loadV3(ctx.r[4]);
  const uint32_t out = ctx.r[5];
  const uint32_t na = frame.local(0), nb = frame.local(16);
  constexpr uint32_t site = 0x800e8380;
  storeV3(na, {-a.x, -a.y, -a.z});
  storeV3(nb, {-b.x, -b.y, -b.z});
  guestCall(ctx, v3Normalize, site, na, na);
  guestCall(ctx, v3Normalize, site, nb, nb);
  guestCall(ctx, v3Add, site, na, nb, out);
  const float d = static_cast<float>(guestCallF(ctx, v3Dot, site, out, out));
  if (d > readF32(kHalfAngleThreshold)) guestCall(ctx, v3Normalize, site, out, out);
  frame.leave(ctx);
}

// v3DistanceSquared(a, b) -> f1.
GUEST_FUNCTION(0x800e8458, v3DistanceSquared) {
  const V3 a = loadV3(ctx.r[3]), b = loadV3(ctx.r[4]);
  const V3 e{a.x - b.x, a.y - b.y, a.z - b.z};
  resultF(ctx, (e.x * e.x + e.y * e.y) + e.z * e.z);
}

// q4FromM34(q, m).
GUEST_FUNCTION(0x800e8480, q4FromM34) {
  const uint32_t q = ctx.r[3];
  const M34 m = loadM34(ctx.r[4]);
  const float tr = m.at(0, 0) + m.at(1, 1) + m.at(2, 2);
  if (tr > 0.0f) {
    const float s = static_cast<float>(std::sqrt(double(tr + 1.0f)));
    const float w = 0.5f * s;
    const float k = 0.5f / s;
    storeQ4(q, {(m.at(2, 1) - m.at(1, 2)) * k, (m.at(0, 2) - m.at(2, 0)) * k, (m.at(1, 0) - m.at(0, 1)) * k, w});
    return;
  }
  static constexpr int kNext[3] = {1, 2, 0};
  int i = 0;
  if (m.at(1, 1) > m.at(0, 0)) i = 1;
  if (m.at(2, 2) > m.at(i, i)) i = 2;
  const int j = kNext[i], k = kNext[j];
  const float s = static_cast<float>(std::sqrt(double((m.at(i, i) - (m.at(j, j) + m.at(k, k))) + 1.0f)));
  float v[3];
  v[i] = 0.5f * s;
  const float f = s != 0.0f ? 0.5f / s : s;
  const float w = (m.at(k, j) - m.at(j, k)) * f;
  v[j] = (m.at(i, j) + m.at(j, i)) * f;
  v[k] = (m.at(i, k) + m.at(k, i)) * f;
  storeQ4(q, {v[0], v[1], v[2], w});
}

// q4Slerp(p, q, out, t).
GUEST_FUNCTION(0x800e864c, q4Slerp) {
  const Q4 p = loadQ4(ctx.r[3]), q = loadQ4(ctx.r[4]);
  const float t = argF(ctx, 1);
  float k = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
  float sign = 1.0f;
  if (k < 0.0f) {
    k = -k;
    sign = -1.0f;
  }
  float a, b;
  if (!(k > kQ4SlerpLinear)) {
    const float theta = static_cast<float>(std::acos(double(k)));
    const float u = static_cast<float>(std::sin(double(theta)));
    a = static_cast<float>(std::sin(double((1.0f - t) * theta))) / u;
    b = sign * static_cast<float>(std::sin(double(t * theta))) / u;
  } else {
    a = 1.0f - t;
    b = sign * t;
  }
  storeQ4(ctx.r[5], {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z, a * p.w + b * q.w});
}

// m34Translation(m, x, y, z).
GUEST_FUNCTION(0x800e7aac, m34Translation) {
  const float rows[3][4] = {{1, 0, 0, argF(ctx, 1)}, {0, 1, 0, argF(ctx, 2)}, {0, 0, 1, argF(ctx, 3)}};
  writeRows(ctx.r[3], rows);
}

// m34AddTranslation(src, dst, x, y, z).
GUEST_FUNCTION(0x800e7ae0, m34AddTranslation) {
  M34 m = loadM34(ctx.r[3]);
  m.m[3] = m.m[3] + argF(ctx, 1);
  m.m[7] = m.m[7] + argF(ctx, 2);
  m.m[11] = m.m[11] + argF(ctx, 3);
  storeM34(ctx.r[4], m);
}

// m34Scaling(m, x, y, z).
GUEST_FUNCTION(0x800e7b2c, m34Scaling) {
  const float rows[3][4] = {{argF(ctx, 1), 0, 0, 0}, {0, argF(ctx, 2), 0, 0}, {0, 0, argF(ctx, 3), 0}};
  writeRows(ctx.r[3], rows);
}

// m34ScaleRows(src, dst, x, y, z): the translation column too.
GUEST_FUNCTION(0x800e7b54, m34ScaleRows) {
  M34 m = loadM34(ctx.r[3]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m.m[4 * i + j] = argF(ctx, i + 1) * m.m[4 * i + j];
  storeM34(ctx.r[4], m);
}

// m34AxisRotationTrig(m, axis, s, c): 'x', 'y' or 'z' in either case;
// any other letter writes nothing.
void m34AxisRotationTrig(GuestCpuContext& ctx) {
  const uint32_t axis = ctx.r[4] | 0x20;
  const float s = argF(ctx, 1), c = argF(ctx, 2);
  if (axis == 'x') {
    const float rows[3][4] = {{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}};
    writeRows(ctx.r[3], rows);
  } else if (axis == 'y') {
    const float rows[3][4] = {{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}};
    writeRows(ctx.r[3], rows);
  } else if (axis == 'z') {
    const float rows[3][4] = {{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}};
    writeRows(ctx.r[3], rows);
  }
}

// m34AxisRotation(m, axis, angle).
GUEST_FUNCTION(0x800e7854, m34AxisRotation) {
  const double angle = ctx.ps0[1];
  ctx.ps0[1] = static_cast<float>(std::sin(angle));
  ctx.ps0[2] = static_cast<float>(std::cos(angle));
  m34AxisRotationTrig(ctx);
}

// m34VectorRotationTrig(m, axis, s, c).
GUEST_FUNCTION(0x800e7980, m34VectorRotationTrig) {
  const V3 u = loadV3(ctx.r[4]);
  const float s = argF(ctx, 1), c = argF(ctx, 2);
  const float d = (u.z * u.z + u.x * u.x) + u.y * u.y;
  const float r = refinedRsqrt(d);
  const float x = u.x * r, y = u.y * r, z = u.z * r;
  const float t = (0.5f + 0.5f) - c;
  const float zero = 0.5f - 0.5f;
  const float rows[3][4] = {
      {t * x * x + c, t * x * y - s * z, t * x * z + s * y, zero},
      {t * x * y + s * z, t * y * y + c, t * y * z - s * x, zero},
      {t * x * z - s * y, t * y * z + s * x, t * z * z + c, zero},
  };
  writeRows(ctx.r[3], rows);
}

// m34VectorRotation(m, axis, angle).
GUEST_FUNCTION(0x800e7a30, m34VectorRotation) {
  const double angle = ctx.ps0[1];
  ctx.ps0[1] = static_cast<float>(std::sin(angle));
  ctx.ps0[2] = static_cast<float>(std::cos(angle));
  m34VectorRotationTrig(ctx);
}

// m34FromQuat(m, q).
GUEST_FUNCTION(0x800e7bac, m34FromQuat) {
  const Q4 q = loadQ4(ctx.r[4]);
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float n = (z * z + x * x) + (y * y + w * w);
  const float r = static_cast<float>(1.0 / double(n));
  const float refined = r * ((1.0f + 1.0f) - n * r);
  const float k = 2.0f * refined;
  const float xy = x * y, zw = z * w, xz = x * z, yw = y * w, yz = y * z, xw = x * w;
  const float yzPlus = yz + xw, xzPlus = xz + yw;
  const float zero = 1.0f - 1.0f;
  const float rows[3][4] = {
      {1.0f - k * (z * z + y * y), k * (xy - zw), k * xzPlus, zero},
      {k * (xy + zw), 1.0f - k * (z * z + x * x), k * (yzPlus - 2.0f * xw), zero},
      {k * (xzPlus - 2.0f * yw), k * yzPlus, 1.0f - k * (y * y + x * x), zero},
  };
  writeRows(ctx.r[3], rows);
}

// m34LookAt(m, camPos, camUp, target).
GUEST_FUNCTION(0x800e7c50, m34LookAt) {
  GuestFrame frame = GuestFrame::enter(ctx, 48);
  const uint32_t m = ctx.r[3];
  const V3 pos = loadV3(ctx.r[4]);
  const uint32_t up = ctx.r[5];
  const V3 target = loadV3(ctx.r[6]);
  const uint32_t look = frame.local(0), right = frame.local(16), up2 = frame.local(32);
  constexpr uint32_t site = 0x800e7c50;
  storeV3(look, {pos.x - target.x, pos.y - target.y, pos.z - target.z});
  guestCall(ctx, v3Normalize, site, look, look);
  guestCall(ctx, v3Cross, site, up, look, right);
  guestCall(ctx, v3Normalize, site, right, right);
  guestCall(ctx, v3Cross, site, look, right, up2);
  const V3 l = loadV3(look), r = loadV3(right), u = loadV3(up2);
  auto dot = [&](V3 a) { return -((a.x * pos.x + a.y * pos.y) + a.z * pos.z); };
  const float rows[3][4] = {{r.x, r.y, r.z, dot(r)}, {u.x, u.y, u.z, dot(u)}, {l.x, l.y, l.z, dot(l)}};
  writeRows(m, rows);
  frame.leave(ctx);
}
