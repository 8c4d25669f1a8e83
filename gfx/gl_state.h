// Pipeline state of the GL renderer: the fixed-function state a draw derives
// from the BP registers (sampler, blend, depth, rasterizer) kept in caches
// keyed by exactly the register bits that determine it, and the viewport and
// scissor in EFB render-target pixels. Game thread only.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <unordered_map>

struct BlendDesc {
  bool enable = false;
  GLenum srcColor = GL_ONE, dstColor = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;
  GLenum opColor = GL_FUNC_ADD, opAlpha = GL_FUNC_ADD;
  uint8_t writeMask = 0xF;  // 1 red, 2 green, 4 blue, 8 alpha
  bool operator==(const BlendDesc&) const = default;
};

struct DepthDesc {
  bool test = false;
  bool write = false;
  GLenum func = GL_ALWAYS;
  bool operator==(const DepthDesc&) const = default;
};

struct RasterDesc {
  GLenum cull = GL_NONE;  // GL_NONE, GL_BACK or GL_FRONT (clockwise faces are front)
  bool depthClip = true;
  bool scissor = true;
  bool operator==(const RasterDesc&) const = default;
};

struct SamplerDesc {
  GLenum minFilter = GL_NEAREST, magFilter = GL_NEAREST;
  GLenum wrapS = GL_CLAMP_TO_EDGE, wrapT = GL_CLAMP_TO_EDGE;
  float lodBias = 0.0f, minLod = 0.0f, maxLod = 0.0f;
  bool operator==(const SamplerDesc&) const = default;
};

struct Viewport {
  float left, top, width, height, minDepth, maxDepth;
};
struct ScissorRect {
  int32_t left, top, right, bottom;
};

// The keys of the four caches.
uint64_t samplerKey(uint32_t mode0, uint32_t mode1, bool hasMipmaps);
uint32_t blendKey();
uint32_t depthKey();
uint32_t rasterKey(uint32_t primitiveKind);

// The descriptions for a cache miss, from the register image (and the key's
// inputs).
SamplerDesc samplerDesc(uint32_t mode0, uint32_t mode1, bool hasMipmaps);
BlendDesc blendDesc();
DepthDesc depthDesc();
RasterDesc rasterDesc(uint32_t key);
// The draw's blend alpha (BP 0x42 bits 0-7 / 255).
float blendAlpha();

// Cache lookups: the same object for the same key, made once.
GLuint lookupSampler(uint32_t mode0, uint32_t mode1, bool hasMipmaps);
const BlendDesc* lookupBlend();
const DepthDesc* lookupDepth();
const RasterDesc* lookupRaster(uint32_t primitiveKind);
// A GL sampler object made from a description.
GLuint createSampler(const SamplerDesc& d);

// Viewport and scissor of a draw at resolution scale `scale`.
Viewport drawViewport(int scale);
ScissorRect drawScissor(int scale);

// Sizes of the caches, for tests.
size_t samplerCacheSize();
size_t blendCacheSize();
