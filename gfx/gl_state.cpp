#include "gfx/gl_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/registers.h"

namespace {

std::unordered_map<uint64_t, GLuint> s_sampler_cache;
std::unordered_map<uint32_t, BlendDesc> s_blend_cache;
std::unordered_map<uint32_t, DepthDesc> s_depth_cache;
std::unordered_map<uint32_t, RasterDesc> s_raster_cache;

uint32_t bits(uint32_t v, int shift, int count) { return (v >> shift) & ((1u << count) - 1); }

float xfFloat(uint32_t address) {
  float f;
  std::memcpy(&f, &s_xf_mem[address], 4);
  return f;
}

bool alphaWritable() { return (s_bp_regs[0x42] & 0x100) != 0 || bits(s_bp_regs[0x43], 0, 3) == 1; }

struct FactorPair {
  GLenum color, alpha;
};
// Source factors (code = BP 0x41 bits 8-10), destination factors (bits 5-7).
constexpr FactorPair kSourceFactors[8] = {
    {GL_ZERO, GL_ZERO},
    {GL_ONE, GL_ONE},
    {GL_DST_COLOR, GL_DST_ALPHA},
    {GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_DST_ALPHA},
    {GL_SRC_ALPHA, GL_SRC_ALPHA},
    {GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_ALPHA, GL_DST_ALPHA},
    {GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
};
constexpr FactorPair kDestFactors[8] = {
    {GL_ZERO, GL_ZERO},
    {GL_ONE, GL_ONE},
    {GL_SRC_COLOR, GL_SRC_ALPHA},
    {GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA},
    {GL_SRC_ALPHA, GL_SRC_ALPHA},
    {GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_ALPHA, GL_DST_ALPHA},
    {GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
};
constexpr GLenum kWrap[4] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT, GL_REPEAT};

}  // namespace

uint64_t samplerKey(uint32_t mode0, uint32_t mode1, bool hasMipmaps) {
  return (uint64_t(mode0) << 32) | (uint64_t(hasMipmaps) << 31) | (mode1 & 0xFFFF);
}

uint32_t blendKey() {
  return (s_bp_regs[0x41] & 0xFFFF) | ((s_bp_regs[0x42] & 0x1FF) << 16) | (uint32_t(alphaWritable()) << 31);
}

uint32_t depthKey() { return s_bp_regs[0x40] & 0x1F; }

uint32_t rasterKey(uint32_t primitiveKind) { return primitiveKind <= 4 ? bits(s_bp_regs[0x00], 14, 2) : 0; }

SamplerDesc samplerDesc(uint32_t mode0, uint32_t mode1, bool hasMipmaps) {
  SamplerDesc d;
  bool minLinear = (mode0 & 0x80) != 0;
  bool magLinear = (mode0 & 0x10) != 0;
  uint32_t mip = bits(mode0, 5, 2);
  bool useMips = hasMipmaps && mip != 0;
  bool mipLinear = hasMipmaps && mip == 2;
  d.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
  if (!useMips) {
    d.minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
  } else if (minLinear) {
    d.minFilter = mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
  } else {
    d.minFilter = mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  }
  d.wrapS = kWrap[bits(mode0, 0, 2)];
  d.wrapT = kWrap[bits(mode0, 2, 2)];
  d.lodBias = float(int8_t(bits(mode0, 9, 8))) / 32.0f;
  if (useMips) {
    d.minLod = float(bits(mode1, 0, 8)) / 16.0f;
    d.maxLod = float(bits(mode1, 8, 8)) / 16.0f;
  }
  return d;
}

GLuint createSampler(const SamplerDesc& d) {
  GLuint s = 0;
  glCreateSamplers(1, &s);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(d.minFilter));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GLint(d.magFilter));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(d.wrapS));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(d.wrapT));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.lodBias);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLod);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.maxLod);
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  return s;
}

BlendDesc blendDesc() {
  uint32_t b = s_bp_regs[0x41];
  BlendDesc d;
  d.writeMask = uint8_t(((b & 0x08) ? 7 : 0) | (((b & 0x10) && alphaWritable()) ? 8 : 0));
  d.enable = false;
  d.srcColor = d.srcAlpha = GL_ONE;
  d.dstColor = d.dstAlpha = GL_ZERO;
  d.opColor = d.opAlpha = GL_FUNC_ADD;
  if ((b & 1) && (b & 0x800)) {
    d.enable = true;
    d.dstColor = d.dstAlpha = GL_ONE;
    d.opColor = d.opAlpha = GL_FUNC_REVERSE_SUBTRACT;
  } else if (b & 1) {
    d.enable = true;
    FactorPair s = kSourceFactors[bits(b, 8, 3)], t = kDestFactors[bits(b, 5, 3)];
    d.srcColor = s.color;
    d.srcAlpha = s.alpha;
    d.dstColor = t.color;
    d.dstAlpha = t.alpha;
  } else if (b & 2) {
    d.enable = true;
    switch (bits(b, 12, 4)) {
      case 0: d.srcColor = d.srcAlpha = d.dstColor = d.dstAlpha = GL_ZERO; break;
      case 5: d.srcColor = d.srcAlpha = GL_ZERO; d.dstColor = d.dstAlpha = GL_ONE; break;
      case 7:
      case 15: d.srcColor = d.srcAlpha = d.dstColor = d.dstAlpha = GL_ONE; break;
      case 10:
      case 12:
        d.srcColor = GL_ONE_MINUS_DST_COLOR;
        d.srcAlpha = GL_ONE_MINUS_DST_ALPHA;
        d.dstColor = d.dstAlpha = GL_ZERO;
        break;
      default: break;
    }
  }
  if (s_bp_regs[0x42] & 0x100) {
    d.enable = true;
    if ((b & 3) == 0) {
      d.srcColor = GL_ONE;
      d.dstColor = GL_ZERO;
      d.opColor = GL_FUNC_ADD;
    }
    d.srcAlpha = GL_CONSTANT_ALPHA;
    d.dstAlpha = GL_ZERO;
    d.opAlpha = GL_FUNC_ADD;
  }
  return d;
}

DepthDesc depthDesc() {
  uint32_t z = s_bp_regs[0x40];
  DepthDesc d;
  d.test = (z & 1) != 0;
  d.write = (z & 0x10) != 0;
  d.func = GLenum(GL_NEVER + bits(z, 1, 3));  // NEVER..ALWAYS are consecutive, in this order
  if (!d.test && d.write) {
    d.test = true;
    d.func = GL_ALWAYS;
  }
  return d;
}

RasterDesc rasterDesc(uint32_t key) {
  RasterDesc d;
  d.cull = key == 1 ? GL_BACK : key == 2 ? GL_FRONT : GL_NONE;
  return d;
}

float blendAlpha() { return float(s_bp_regs[0x42] & 0xFF) / 255.0f; }

GLuint lookupSampler(uint32_t mode0, uint32_t mode1, bool hasMipmaps) {
  uint64_t key = samplerKey(mode0, mode1, hasMipmaps);
  auto it = s_sampler_cache.find(key);
  if (it != s_sampler_cache.end()) return it->second;
  GLuint s = createSampler(samplerDesc(mode0, mode1, hasMipmaps));
  s_sampler_cache.emplace(key, s);
  return s;
}

const BlendDesc* lookupBlend() {
  uint32_t key = blendKey();
  auto it = s_blend_cache.find(key);
  if (it == s_blend_cache.end()) it = s_blend_cache.emplace(key, blendDesc()).first;
  return &it->second;
}

const DepthDesc* lookupDepth() {
  uint32_t key = depthKey();
  auto it = s_depth_cache.find(key);
  if (it == s_depth_cache.end()) it = s_depth_cache.emplace(key, depthDesc()).first;
  return &it->second;
}

const RasterDesc* lookupRaster(uint32_t primitiveKind) {
  uint32_t key = rasterKey(primitiveKind);
  auto it = s_raster_cache.find(key);
  if (it == s_raster_cache.end()) it = s_raster_cache.emplace(key, rasterDesc(key)).first;
  return &it->second;
}

Viewport drawViewport(int scale) {
  float S = float(scale);
  float ox = float(2 * bits(s_bp_regs[0x59], 0, 10));
  float oy = float(2 * bits(s_bp_regs[0x59], 10, 10));
  float sx = std::fabs(xfFloat(0x101A));
  float sy = std::fabs(xfFloat(0x101B));
  Viewport v;
  v.left = (xfFloat(0x101D) - 342.0f - sx - (ox - 342.0f)) * S;
  v.top = (xfFloat(0x101E) - 342.0f - sy - (oy - 342.0f)) * S;
  v.width = std::max(2.0f * sx * S, 1.0f);
  v.height = std::max(2.0f * sy * S, 1.0f);
  v.minDepth = 0.0f;
  v.maxDepth = 1.0f;
  return v;
}

ScissorRect drawScissor(int scale) {
  int32_t ox = int32_t(2 * bits(s_bp_regs[0x59], 0, 10));
  int32_t oy = int32_t(2 * bits(s_bp_regs[0x59], 10, 10));
  int32_t x0 = int32_t(bits(s_bp_regs[0x20], 12, 11)), y0 = int32_t(bits(s_bp_regs[0x20], 0, 11));
  int32_t x1 = int32_t(bits(s_bp_regs[0x21], 12, 11)), y1 = int32_t(bits(s_bp_regs[0x21], 0, 11));
  ScissorRect r;
  r.left = std::max(x0 - ox, 0) * scale;
  r.top = std::max(y0 - oy, 0) * scale;
  r.right = std::max((std::min(x1 - ox, 639) + 1) * scale, r.left);
  r.bottom = std::max((std::min(y1 - oy, 527) + 1) * scale, r.top);
  return r;
}

size_t samplerCacheSize() { return s_sampler_cache.size(); }
size_t blendCacheSize() { return s_blend_cache.size(); }
