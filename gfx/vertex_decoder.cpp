#include "gfx/vertex_decoder.h"

#include <cstring>

#include "gfx/constant_buffers.h"
#include "gfx/guest_range.h"
#include "gfx/perf.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "gfx/vertex_format.h"
#include "runtime/guest_memory.h"

std::vector<VertexRecord> s_decoded;
std::vector<uint32_t> s_prim_indices;

namespace {

// Zeros that stand in for vertex-array elements outside guest memory; large
// enough for the biggest element read (nine float components).
const uint8_t kZeros[64] = {};

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline float component(const uint8_t* p, uint32_t type, float scale) {
  switch (type) {
    case 0: return float(p[0]) * scale;
    case 1: return float(int8_t(p[0])) * scale;
    case 2: return float(be16(p)) * scale;
    case 3: return float(int16_t(be16(p))) * scale;
    case 4: {
      uint32_t raw = be32(p);
      float f;
      std::memcpy(&f, &raw, 4);
      return f;
    }
    default: return 0.0f;
  }
}

// Reads n components of one type: one call per attribute instead of a
// switch per component.
using ComponentReader = void (*)(const uint8_t* src, uint32_t n, float scale, float* out);
template <uint32_t Type>
void readTyped(const uint8_t* src, uint32_t n, float scale, float* out) {
  constexpr uint32_t size = Type == 4 ? 4 : Type >= 2 ? 2 : 1;
  for (uint32_t i = 0; i < n; ++i) out[i] = component(src + i * size, Type, scale);
}
void readNothing(const uint8_t*, uint32_t n, float, float* out) {
  for (uint32_t i = 0; i < n; ++i) out[i] = 0.0f;
}
constexpr ComponentReader kReaders[8] = {readTyped<0>, readTyped<1>, readTyped<2>, readTyped<3>,
                                         readTyped<4>, readNothing,  readNothing,  readNothing};

inline uint8_t expand5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
inline uint8_t expand6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

void decodeColor(const uint8_t* p, uint32_t encoding, float out[4]) {
  uint32_t r, g, b, a;
  switch (encoding) {
    case 0: {
      uint32_t v = be16(p);
      r = expand5(v >> 11), g = expand6((v >> 5) & 0x3F), b = expand5(v & 0x1F), a = 255;
      break;
    }
    case 1:
    case 2: r = p[0], g = p[1], b = p[2], a = 255; break;
    case 3: {
      uint32_t v = be16(p);
      r = (v >> 12) * 17, g = ((v >> 8) & 15) * 17, b = ((v >> 4) & 15) * 17, a = (v & 15) * 17;
      break;
    }
    case 4: {
      uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      r = expand6(v >> 18), g = expand6((v >> 12) & 0x3F), b = expand6((v >> 6) & 0x3F), a = expand6(v & 0x3F);
      break;
    }
    default: r = p[0], g = p[1], b = p[2], a = p[3]; break;
  }
  out[0] = float(r) / 255.0f;
  out[1] = float(g) / 255.0f;
  out[2] = float(b) / 255.0f;
  out[3] = float(a) / 255.0f;
}

// One attribute of the per-draw plan.
struct Attribute {
  uint32_t mode = 0;  // 0 absent, 1 direct, 2 8-bit index, 3 16-bit index
  uint32_t type = 0;  // component type or colour encoding
  uint32_t components = 0;
  uint32_t compSize = 0;
  float scale = 1.0f;
  uint32_t array = 0;  // vertex array number
  ComponentReader read = readNothing;
};

struct Plan {
  uint32_t matrixIndexBits = 0;  // descriptor bits 0-8
  Attribute position, normal, color[2], tex[8];
  uint32_t normalVectors = 1;
  bool normalSeparateIndices = false;
  VertexRecord initial{};
};

// A vertex-array element of `bytes` bytes; zeros outside guest memory.
const uint8_t* arrayElement(uint32_t array, uint32_t index, uint32_t bytes) {
  uint32_t base = s_cp_regs[0xA0 + array] & 0x1FFFFFFF;
  uint32_t stride = s_cp_regs[0xB0 + array] & 0xFF;
  uint32_t address = base + stride * index;
  if (guestRangeMapped(address, bytes)) [[likely]]
    return guestPtr(address);
  reportUnmappedRange("vertex array", address, bytes);
  return kZeros;
}

inline uint32_t readIndex(const uint8_t*& p, uint32_t mode) {
  if (mode == 2) return *p++;
  uint32_t v = be16(p);
  p += 2;
  return v;
}

float shiftScale(uint32_t type, uint32_t shift) { return type == 4 ? 1.0f : 1.0f / float(1u << shift); }

Plan makePlan(uint32_t format) {
  uint32_t lo = s_cp_regs[0x50], hi = s_cp_regs[0x60];
  uint32_t words[3] = {s_cp_regs[0x70 + format], s_cp_regs[0x80 + format], s_cp_regs[0x90 + format]};
  uint32_t a = words[0];
  Plan plan;
  plan.matrixIndexBits = lo & 0x1FF;

  plan.position.mode = bits(lo, 9, 2);
  plan.position.type = bits(a, 1, 3);
  plan.position.components = 2 + bits(a, 0, 1);
  plan.position.compSize = kComponentSize[plan.position.type];
  plan.position.scale = shiftScale(plan.position.type, bits(a, 4, 5));
  plan.position.array = 0;
  plan.position.read = kReaders[plan.position.type];

  static constexpr float kNormalScale[8] = {1.0f / 128, 1.0f / 64, 1.0f / 32768, 1.0f / 16384, 1.0f, 0, 0, 0};
  plan.normal.mode = bits(lo, 11, 2);
  plan.normal.type = bits(a, 10, 3);
  plan.normal.components = 3;
  plan.normal.compSize = kComponentSize[plan.normal.type];
  plan.normal.scale = kNormalScale[plan.normal.type];
  plan.normal.array = 1;
  plan.normal.read = kReaders[plan.normal.type];
  plan.normalVectors = bits(a, 9, 1) ? 3 : 1;
  plan.normalSeparateIndices = bits(a, 9, 1) && bits(a, 31, 1);

  for (uint32_t c = 0; c < 2; ++c) {
    plan.color[c].mode = bits(lo, 13 + 2 * c, 2);
    plan.color[c].type = bits(a, 14 + 4 * c, 3);
    plan.color[c].compSize = kColorSize[plan.color[c].type];
    plan.color[c].array = 2 + c;
  }
  for (uint32_t n = 0; n < 8; ++n) {
    uint32_t w = words[kTexCoordField[n].word];
    unsigned bit = kTexCoordField[n].bit;
    Attribute& t = plan.tex[n];
    t.mode = bits(hi, 2 * n, 2);
    t.type = bits(w, bit + 1, 3);
    t.components = 1 + bits(w, bit, 1);
    t.compSize = kComponentSize[t.type];
    uint32_t shift = n == 4 ? bits(words[2], 0, 5) : bits(w, bit + 4, 5);
    t.scale = shiftScale(t.type, shift);
    t.array = 4 + n;
    t.read = kReaders[t.type];
  }

  VertexRecord& r = plan.initial;
  for (float& f : r.color0) f = 1.0f;
  for (float& f : r.color1) f = 1.0f;
  uint32_t m0 = s_xf_mem[0x1018], m1 = s_xf_mem[0x1019];
  r.position[3] = float(m0 & 0x3F);
  for (uint32_t n = 0; n < 4; ++n) {
    r.texMatrixIndex[n] = float(bits(m0, 6 + 6 * n, 6));
    r.texMatrixIndex[4 + n] = float(bits(m1, 6 * n, 6));
  }
  return plan;
}

inline void readComponents(const Attribute& attr, const uint8_t*& p, float* out) {
  const uint8_t* src;
  if (attr.mode == 1) {
    src = p;
    p += attr.components * attr.compSize;
  } else {
    uint32_t index = readIndex(p, attr.mode);
    src = arrayElement(attr.array, index, attr.components * attr.compSize);
  }
  attr.read(src, attr.components, attr.scale, out);
}

void decodeNormals(const Plan& plan, const uint8_t*& p, VertexRecord& r) {
  const Attribute& n = plan.normal;
  float* vectors[3] = {r.normal, r.binormal, r.tangent};
  uint32_t vectorBytes = 3 * n.compSize;
  const uint8_t* src[3];
  if (n.mode == 1) {
    for (uint32_t j = 0; j < plan.normalVectors; ++j) src[j] = p + j * vectorBytes;
    p += plan.normalVectors * vectorBytes;
  } else if (plan.normalSeparateIndices) {
    for (uint32_t j = 0; j < 3; ++j) {
      uint32_t index = readIndex(p, n.mode);
      uint32_t bytes = (j + 1) * vectorBytes;
      src[j] = arrayElement(n.array, index, bytes) + j * vectorBytes;
    }
  } else {
    uint32_t index = readIndex(p, n.mode);
    const uint8_t* element = arrayElement(n.array, index, plan.normalVectors * vectorBytes);
    for (uint32_t j = 0; j < plan.normalVectors; ++j) src[j] = element + j * vectorBytes;
  }
  for (uint32_t j = 0; j < plan.normalVectors; ++j)
    n.read(src[j], 3, n.scale, vectors[j]);
}

}  // namespace

void decodeVertices(uint32_t format, uint32_t count, const uint8_t* data, uint32_t size, std::vector<VertexRecord>& out) {
  out.resize(count);
  Plan plan = makePlan(format & 7);
  for (uint32_t i = 0; i < count; ++i) {
    VertexRecord& r = out[i];
    r = plan.initial;
    const uint8_t* p = data + size_t(i) * size;
    if (plan.matrixIndexBits) {
      if (plan.matrixIndexBits & 1) r.position[3] = float(*p++ & 0x3F);
      for (uint32_t n = 0; n < 8; ++n)
        if (plan.matrixIndexBits & (2u << n)) r.texMatrixIndex[n] = float(*p++ & 0x3F);
    }
    if (plan.position.mode) readComponents(plan.position, p, r.position);
    if (plan.normal.mode) decodeNormals(plan, p, r);
    for (uint32_t c = 0; c < 2; ++c) {
      const Attribute& attr = plan.color[c];
      if (!attr.mode) continue;
      const uint8_t* src;
      if (attr.mode == 1) {
        src = p;
        p += attr.compSize;
      } else {
        src = arrayElement(attr.array, readIndex(p, attr.mode), attr.compSize);
      }
      decodeColor(src, attr.type, c == 0 ? r.color0 : r.color1);
    }
    for (uint32_t n = 0; n < 8; ++n)
      if (plan.tex[n].mode) readComponents(plan.tex[n], p, r.texCoord[n]);
  }
}

Topology buildIndices(uint32_t kind, uint32_t n, std::vector<uint32_t>& out) {
  out.clear();
  switch (kind & 7) {
    case 0:
    case 1:
      for (uint32_t i = 0; i + 3 < n; i += 4) out.insert(out.end(), {i, i + 1, i + 2, i, i + 2, i + 3});
      return Topology::TriangleList;
    case 2:
      for (uint32_t i = 0; i + 2 < n; i += 3) out.insert(out.end(), {i, i + 1, i + 2});
      return Topology::TriangleList;
    case 3:
      for (uint32_t i = 2; i < n; ++i) {
        if (i % 2 == 0) out.insert(out.end(), {i - 2, i - 1, i});
        else out.insert(out.end(), {i - 1, i - 2, i});
      }
      return Topology::TriangleList;
    case 4:
      for (uint32_t i = 2; i < n; ++i) out.insert(out.end(), {0, i - 1, i});
      return Topology::TriangleList;
    case 5:
      for (uint32_t i = 0; i + 1 < n; i += 2) out.insert(out.end(), {i, i + 1});
      return Topology::LineList;
    case 6:
      for (uint32_t i = 1; i < n; ++i) out.insert(out.end(), {i - 1, i});
      return Topology::LineList;
    default:
      for (uint32_t i = 0; i < n; ++i) out.push_back(i);
      return Topology::PointList;
  }
}

void drawPrimitives(uint32_t kind, uint32_t format, uint16_t count, const uint8_t* data, uint32_t size) {
  if (count == 0) return;
  PerfTimer drawTimer(PerfSection::Draw);
  renderer().initRenderer();
  if (kind < 5 && bits(s_bp_regs[0x00], 14, 2) == 3) return;
  {
    PerfTimer decodeTimer(PerfSection::Decode);
    decodeVertices(format, count, data, size, s_decoded);
  }
  Topology topology = buildIndices(kind, count, s_prim_indices);
  if (count >= kMaxDrawVertices || s_prim_indices.empty() || s_prim_indices.size() > kMaxDrawIndices) return;
  static TextureBinding bindings[8];
  resolveTextures(bindings);
  TextureSizes sizes;
  for (int m = 0; m < 8; ++m) sizes[m] = {bindings[m].width, bindings[m].height};
  s_components = componentMask(format);
  updateConstants(sizes);
  DrawCall call{kind, format, topology, s_decoded, s_prim_indices, std::span<const TextureBinding, 8>(bindings)};
  renderer().draw(call);
}
