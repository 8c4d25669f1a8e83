// The boundary between command processing (CPU side) and the renderer that
// draws on the host GPU. Command processing decodes vertices, builds index
// lists, resolves and decodes textures and fills the constant images; the
// renderer turns them into GPU work and owns EFB copies and presents.
//
// The renderer's present path counts each present with countPresentedFrame
// (gfx/present_count.h), the frame clock of the texture cache, and calls
// reportGraphicsPerf (gfx/perf.h) after it while s_perf_enabled is set; its
// copy path records each EFB copy with recordEfbCopy (gfx/texture_cache.h)
// and times itself with the Copy and Present counters.
//
// A renderer installs itself with setRenderer; until then (and in tests that
// install none) a renderer that ignores everything is in place.
#pragma once

#include <cstdint>
#include <span>

#include "gfx/constant_buffers.h"
#include "gfx/vertex_record.h"

// A texture owned by the renderer; 0 is the white one-texel dummy.
using TextureHandle = uint64_t;

// One mipmap level of a decoded texture: width × height RGBA8 texels (red in
// bits 0-7), row-major.
struct TextureLevel {
  uint32_t width;
  uint32_t height;
  const uint32_t* texels;
};

// The result of resolving one texture map.
struct TextureBinding {
  TextureHandle view = 0;
  bool pointSampler = true;  // the fixed point sampler of unused maps
  uint32_t mode0 = 0;        // BP mode words the sampler is made from
  uint32_t mode1 = 0;
  float width = 1.0f;  // the size the guest declared
  float height = 1.0f;
  bool hasMipmaps = false;
};

enum class Topology : uint8_t { TriangleList, LineList, PointList };

// One primitive command, decoded. The spans point into scratch storage that
// the next draw reuses.
struct DrawCall {
  uint32_t kind;    // primitive kind 0-7 of the command
  uint32_t format;  // vertex format 0-7
  Topology topology;
  std::span<const VertexRecord> vertices;
  std::span<const uint32_t> indices;
  std::span<const TextureBinding, 8> textures;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Called at every draw before anything else; creates the device lazily.
  virtual void initRenderer() = 0;
  // Draw whatever is batched (before constants change).
  virtual void uploadGeometry() = 0;
  virtual void uploadVertexConstants(const VertexConstants& constants) = 0;
  virtual void uploadPixelConstants(const PixelConstants& constants) = 0;
  // Pipeline state, viewport and scissor from the register image, then the
  // batch: the records and indices are copied before this returns.
  virtual void draw(const DrawCall& call) = 0;
  // An immutable texture with all its levels; the level arrays are only
  // valid during the call.
  virtual TextureHandle createTexture(std::span<const TextureLevel> levels) = 0;
  virtual void releaseTexture(TextureHandle texture) = 0;
  // Every stored BP load, after the register image and its derived state
  // were updated: EFB copies, clears and presents.
  virtual void onBpWrite(uint32_t reg, uint32_t oldValue, uint32_t newValue) = 0;
};

// The installed renderer (never null).
Renderer& renderer();
// Installs a renderer; nullptr restores the one that ignores everything.
void setRenderer(Renderer* renderer);
