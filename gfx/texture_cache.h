// Texture resolution before each draw: every used texture map is served by
// an EFB copy made to its address or by a texture decoded from guest memory
// and cached; cached entries and copies are checked against guest memory at
// most once per presented frame by hashing it.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gfx/renderer.h"

// The content hash of guest bytes (also the hash of EFB copy destinations).
uint64_t hashBytes(const uint8_t* bytes, uint64_t n);
// The hash of a palette of `length` bytes.
uint64_t paletteHash(const uint8_t* bytes, uint32_t length);

// An EFB copy kept as a renderer texture under its guest destination.
struct EfbCopy {
  TextureHandle tex = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t hash = 0;
  uint32_t size = 0;  // bytes of guest memory at the destination
  uint64_t checkedFrame = 0;
};
extern std::unordered_map<uint32_t, EfbCopy> s_efb_copies;

// Records (or replaces) the copy to a guest physical address: hashes its
// `size` bytes there now and marks it checked in this frame. Called by the
// renderer's copy path after it has written the destination.
void recordEfbCopy(uint32_t address, TextureHandle tex, uint32_t width, uint32_t height, uint32_t size);

struct TexCacheKey {
  uint32_t address;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t levels;
  uint32_t paletteFormat;  // formats 8-10 only, else 0
  uint32_t paletteOffset;
  bool operator==(const TexCacheKey&) const = default;
};
struct TexCacheKeyHash {
  size_t operator()(const TexCacheKey& k) const;
};
struct TexCacheEntry {
  TextureHandle tex = 0;  // 0 until the first decode
  uint64_t hash = 0;
  uint64_t checkedFrame = 0;
  uint32_t levels = 0;
};
extern std::unordered_map<TexCacheKey, TexCacheEntry, TexCacheKeyHash> s_tex_cache;

// The maps the current combiner and indirect stages use, one bit per map.
uint32_t usedTextureMaps();

// The number of mipmap levels map registers mode0/mode1 give a w × h texture.
uint32_t textureLevelCount(uint32_t mode0, uint32_t mode1, uint32_t width, uint32_t height);

// Resolves the eight maps of the current draw.
void resolveTextures(TextureBinding bindings[8]);

// Tests: forget every cached entry and copy (without releasing textures).
void clearTextureCache();
