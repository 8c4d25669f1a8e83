// The game's own float library: Vec2 and Vec3 routines, the plane
// projection, normalisation in place, and the float wrappers of the maths
// functions with their domain assertions.
#include <cmath>

#include "guest/system/math/callees.h"
#include "guest/system/math/math_support.h"
#include "runtime/guest.h"

namespace {

constexpr const char* kFile = "vector.cpp";

// A failed domain assertion: panicf with this module's file name.
void failDomain(GuestCpuContext& ctx, uint32_t site, uint32_t line, const char* message) {
  GuestFrame frame = GuestFrame::enter(ctx, 96);
  for (uint32_t i = 0; i == 0 || kFile[i - 1] != 0; ++i) memWrite8(frame.local(i), uint8_t(kFile[i]));
  for (uint32_t i = 0; i == 0 || message[i - 1] != 0; ++i) memWrite8(frame.local(32 + i), uint8_t(message[i]));
  guestCall(ctx, kPanicf, site, frame.local(0), line, frame.local(32));
  frame.leave(ctx);
}

// Deleting destructor of a class with nothing to destroy.
void deleteEmpty(GuestCpuContext& ctx, uint32_t site) {
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  if (self != 0 && flag > 0) {
    GuestFrame frame = GuestFrame::enter(ctx, 0);
    guestCall(ctx, kHeapFree, site, self);
    frame.leave(ctx);
  }
  ctx.r[3] = self;
}

}  // namespace

// vec3Delete(this, flag) -> this.
GUEST_FUNCTION(0x800a14fc, vec3Delete) { deleteEmpty(ctx, 0x800a14fc); }
// vec2Delete(this, flag) -> this.
GUEST_FUNCTION(0x800a153c, vec2Delete) { deleteEmpty(ctx, 0x800a153c); }
// Two more deleting destructors of the same shape, reached through the exit
// list and a class table.
HOST_CALLBACK(0x817F0700, staticWordDelete) { deleteEmpty(ctx, 0x817F0700); }
HOST_CALLBACK(0x817F0704, emptyDeleteC) { deleteEmpty(ctx, 0x817F0704); }

// initStaticWord(): the module's word set to all ones, its destructor
// registered with the exit list; a static initialiser.
HOST_CALLBACK(0x817F070C, initStaticWord) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  write32(kStaticWord, 0xFFFFFFFF);
  guestCall(ctx, kRegisterGlobalDestructor, 0x817F070C, kStaticWord, kStaticWordDeleteCallback, kStaticWordNode);
  frame.leave(ctx);
}

// initConstantVectors(): zeroVec2, unitXVec2, unitYVec2, then zeroVec3,
// unitXVec3, unitYVec3, unitZVec3, each registered with the exit list as it
// is set up; a static initialiser.
HOST_CALLBACK(0x817F0710, initConstantVectors) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  constexpr float kVectors[7][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  uint32_t object = kConstantVectors;
  for (uint32_t i = 0; i < 7; ++i) {
    const uint32_t components = i < 3 ? 2 : 3;
    for (uint32_t c = 0; c < components; ++c) writeF32(object + 4 * c, kVectors[i][c]);
    guestCall(ctx, kRegisterGlobalDestructor, 0x817F0710, object, i < 3 ? 0x800a153c : 0x800a14fc,
              kConstantVectorNodes + 12 * i);
    object += 4 * components;
  }
  frame.leave(ctx);
}

// The Vec3 constructor and the shared empty element constructor.
GUEST_ALIAS(0x800a15fc, emptyGuestFunction);
GUEST_ALIAS(0x800a165c, emptyGuestFunction);

// vec3Cross(out, a, b): each component's second product rounded first, the
// first fused with the subtraction.
GUEST_FUNCTION(0x800a157c, vec3Cross) {
  const V3 a = loadV3(ctx.r[4]);
  const V3 b = loadV3(ctx.r[5]);
  storeV3(ctx.r[3], {fusedMultiplySubSingle(a.y, b.z, a.z * b.y), fusedMultiplySubSingle(a.z, b.x, a.x * b.z),
                     fusedMultiplySubSingle(a.x, b.y, a.y * b.x)});
}

// vec3Scale(out, v, s); two entry points.
GUEST_FUNCTION(0x800a1600, vec3Scale) {
  const V3 v = loadV3(ctx.r[4]);
  const float s = argF(ctx, 1);
  storeV3(ctx.r[3], {v.x * s, v.y * s, v.z * s});
}
GUEST_ALIAS(0x800a1980, vec3Scale);

// vec3Add(out, a, b).
GUEST_FUNCTION(0x800a1628, vec3Add) {
  const V3 a = loadV3(ctx.r[4]);
  const V3 b = loadV3(ctx.r[5]);
  storeV3(ctx.r[3], {a.x + b.x, a.y + b.y, a.z + b.z});
}

// vec3Sub(out, a, b).
GUEST_FUNCTION(0x800a1680, vec3Sub) {
  const V3 a = loadV3(ctx.r[4]);
  const V3 b = loadV3(ctx.r[5]);
  storeV3(ctx.r[3], {a.x - b.x, a.y - b.y, a.z - b.z});
}

// vec3Negate(out, v).
GUEST_FUNCTION(0x800a6aec, vec3Negate) {
  const V3 v = loadV3(ctx.r[4]);
  storeV3(ctx.r[3], {-v.x, -v.y, -v.z});
}

// vec2Sub(out, a, b).
GUEST_FUNCTION(0x800a191c, vec2Sub) {
  const float ax = readF32(ctx.r[4]), ay = readF32(ctx.r[4] + 4);
  const float bx = readF32(ctx.r[5]), by = readF32(ctx.r[5] + 4);
  writeF32(ctx.r[3], ax - bx);
  writeF32(ctx.r[3] + 4, ay - by);
}

// vec2Scale(out, v, s).
GUEST_FUNCTION(0x800a1940, vec2Scale) {
  const float x = readF32(ctx.r[4]), y = readF32(ctx.r[4] + 4);
  const float s = argF(ctx, 1);
  writeF32(ctx.r[3], x * s);
  writeF32(ctx.r[3] + 4, y * s);
}

// vec2Add(out, a, b).
GUEST_FUNCTION(0x800a195c, vec2Add) {
  const float ax = readF32(ctx.r[4]), ay = readF32(ctx.r[4] + 4);
  const float bx = readF32(ctx.r[5]), by = readF32(ctx.r[5] + 4);
  writeF32(ctx.r[3], ax + bx);
  writeF32(ctx.r[3] + 4, ay + by);
}

// vec3ProjectOntoPlane(out, plane, p): p - n·(n·p - d).
GUEST_FUNCTION(0x800a19a8, vec3ProjectOntoPlane) {
  GuestFrame frame = GuestFrame::enter(ctx, 16);
  const uint32_t out = ctx.r[3];
  const uint32_t plane = ctx.r[4];
  const V3 n = loadV3(plane);
  const float d = readF32(plane + 12);
  const V3 p = loadV3(ctx.r[5]);
  const float dot = fusedMultiplyAddSingle(n.z, p.z, fusedMultiplyAddSingle(n.x, p.x, n.y * p.y));
  const float k = dot - d;
  storeV3(out, p);
  const uint32_t t = frame.local(0);
  guestCall(ctx, vec3Scale, 0x800a19a8, t, plane, k);
  const V3 scaled = loadV3(t);
  const V3 o = loadV3(out);
  storeV3(out, {o.x - scaled.x, o.y - scaled.y, o.z - scaled.z});
  frame.leave(ctx);
}

// checkedSqrt(x): x below 0 (or NaN) is a fatal assertion.
GUEST_FUNCTION(0x800a1a4c, checkedSqrt) {
  const double x = ctx.ps0[1];
  if (!(x >= 0.0)) failDomain(ctx, 0x800a1a4c, 14, "square root of a negative number");
  resultF(ctx, static_cast<float>(std::sqrt(x)));
}

GUEST_FUNCTION(0x800a1ab0, sinF) { resultF(ctx, static_cast<float>(std::sin(ctx.ps0[1]))); }
GUEST_FUNCTION(0x800a1ad4, cosF) { resultF(ctx, static_cast<float>(std::cos(ctx.ps0[1]))); }

// asinF(x), acosF(x): x outside [-1, 1] (or NaN) is a fatal assertion.
GUEST_FUNCTION(0x800a1af8, asinF) {
  const double x = ctx.ps0[1];
  if (!(x >= -1.0) || !(x <= 1.0)) failDomain(ctx, 0x800a1af8, 41, "argument outside [-1, 1]");
  resultF(ctx, static_cast<float>(std::asin(x)));
}

void acosF(GuestCpuContext& ctx) {
  const double x = ctx.ps0[1];
  if (!(x >= -1.0) || !(x <= 1.0)) failDomain(ctx, 0x800a1af8, 48, "argument outside [-1, 1]");
  resultF(ctx, static_cast<float>(std::acos(x)));
}

// atan2F(y, x).
GUEST_FUNCTION(0x800a1be0, atan2F) { resultF(ctx, static_cast<float>(std::atan2(ctx.ps0[1], ctx.ps0[2]))); }

// vec3NormalizeInPlace(v) -> the length v had; a zero vector stays.
GUEST_FUNCTION(0x800a2c28, vec3NormalizeInPlace) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t v = ctx.r[3];
  const V3 a = loadV3(v);
  const float q = fusedMultiplyAddSingle(a.z, a.z, fusedMultiplyAddSingle(a.x, a.x, a.y * a.y));
  const float len = callF(ctx, checkedSqrt, 0x800a2c28, q);
  if (len > 0.0f) {
    const float r = 1.0f / len;
    storeV3(v, {a.x * r, a.y * r, a.z * r});
  }
  resultF(ctx, len);
  frame.leave(ctx);
}
