#include "gfx/texture_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/guest_range.h"
#include "gfx/perf.h"
#include "gfx/present_count.h"
#include "gfx/registers.h"
#include "gfx/texture_decode.h"
#include "gfx/vertex_format.h"
#include "runtime/guest_memory.h"

std::unordered_map<uint32_t, EfbCopy> s_efb_copies;
std::unordered_map<TexCacheKey, TexCacheEntry, TexCacheKeyHash> s_tex_cache;

namespace {

constexpr uint64_t kPrime = 0x100000001B3ull;
constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;

inline uint64_t loadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::vector<uint8_t> hashScratch;

// Hash of size bytes of guest memory at a physical address.
uint64_t hashGuest(uint32_t address, uint32_t size, const char* what) {
  return hashBytes(readGuestRange(address, size, hashScratch, what), size);
}

uint32_t mapRegister(uint32_t base, uint32_t map) { return base + (map < 4 ? map : 0x20 + (map - 4)); }

}  // namespace

uint64_t hashBytes(const uint8_t* bytes, uint64_t n) {
  uint64_t h = kSeed ^ n;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ loadLe64(bytes + i)) * kPrime;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ bytes[i]) * kPrime;
  return h;
}

uint64_t paletteHash(const uint8_t* bytes, uint32_t length) {
  uint64_t p = kSeed + length;
  for (uint32_t i = 0; i + 8 <= length; i += 8) {
    p = (p ^ loadLe64(bytes + i)) * kPrime;
    p ^= p >> 29;
  }
  return p;
}

size_t TexCacheKeyHash::operator()(const TexCacheKey& k) const {
  uint32_t words[7] = {k.address, k.format, k.width, k.height, k.levels, k.paletteFormat, k.paletteOffset};
  return size_t(hashBytes(reinterpret_cast<const uint8_t*>(words), sizeof words));
}

void recordEfbCopy(uint32_t address, TextureHandle tex, uint32_t width, uint32_t height, uint32_t size) {
  EfbCopy& copy = s_efb_copies[address & 0x1FFFFFFF];
  copy.tex = tex;
  copy.width = width;
  copy.height = height;
  copy.size = size;
  copy.hash = hashGuest(address, size, "EFB copy");
  copy.checkedFrame = presentedFrameCount();
}

uint32_t usedTextureMaps() {
  uint32_t used = 0;
  uint32_t stages = bits(s_bp_regs[0x00], 10, 4) + 1;
  for (uint32_t s = 0; s < stages; ++s) {
    uint32_t order = s_bp_regs[0x28 + s / 2] >> (12 * (s & 1));
    if (order & 0x40) used |= 1u << (order & 7);
  }
  uint32_t indirect = std::min<uint32_t>(bits(s_bp_regs[0x00], 16, 3), 4);
  for (uint32_t j = 0; j < indirect; ++j) used |= 1u << bits(s_bp_regs[0x27], 6 * j, 3);
  return used;
}

uint32_t textureLevelCount(uint32_t mode0, uint32_t mode1, uint32_t width, uint32_t height) {
  uint32_t levels = 1;
  uint32_t maxLod = bits(mode1, 12, 4);
  if (bits(mode0, 5, 2) == 0 || maxLod == 0) return levels;
  while ((width >= 2 || height >= 2) && levels < maxLod + 1) {
    width = std::max(width / 2, 1u);
    height = std::max(height / 2, 1u);
    ++levels;
  }
  return levels;
}

namespace {

std::vector<uint32_t> levelTexels;

void resolveMap(uint32_t map, TextureBinding& out) {
  PerfTimer texTimer(PerfSection::Tex);
  uint32_t image0 = s_bp_regs[mapRegister(0x88, map)];
  uint32_t address = (s_bp_regs[mapRegister(0x94, map)] << 5) & 0x1FFFFFE0;
  uint32_t width = bits(image0, 0, 10) + 1, height = bits(image0, 10, 10) + 1, format = bits(image0, 20, 4);
  out.pointSampler = false;
  out.mode0 = s_bp_regs[mapRegister(0x80, map)];
  out.mode1 = s_bp_regs[mapRegister(0x84, map)];
  out.width = float(width);
  out.height = float(height);
  out.hasMipmaps = false;
  out.view = 0;
  if (address == 0) return;

  uint64_t frame = presentedFrameCount();
  if (auto it = s_efb_copies.find(address); it != s_efb_copies.end()) {
    EfbCopy& copy = it->second;
    bool valid = true;
    if (copy.checkedFrame != frame) {
      PerfTimer hashTimer(PerfSection::EfbHash);
      if (hashGuest(address, copy.size, "EFB copy") == copy.hash) {
        copy.checkedFrame = frame;
      } else {
        renderer().releaseTexture(copy.tex);
        s_efb_copies.erase(it);
        valid = false;
      }
    }
    if (valid) {
      out.view = copy.tex;
      return;
    }
  }

  uint32_t levels = textureLevelCount(out.mode0, out.mode1, width, height);
  bool paletted = format >= 8 && format <= 10;
  uint32_t palette = s_bp_regs[mapRegister(0x98, map)];
  uint32_t paletteOffset = paletted ? bits(palette, 0, 10) : 0;
  uint32_t paletteFormat = paletted ? bits(palette, 10, 2) : 0;
  TexCacheEntry& entry = s_tex_cache[TexCacheKey{address, format, width, height, levels, paletteFormat, paletteOffset}];
  if (entry.tex == 0 || entry.checkedFrame != frame) {
    uint32_t total = 0;
    for (uint32_t l = 0, w = width, h = height; l < levels; ++l, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
      total += textureByteSize(w, h, format);
    const uint8_t* paletteBytes = paletted ? s_tmem + paletteOffset * 512 : nullptr;
    uint64_t hash;
    const uint8_t* source;
    {
      PerfTimer hashTimer(PerfSection::TexHash);
      source = readGuestRange(address, total, hashScratch, "texture");
      hash = hashBytes(source, total);
      if (paletted) {
        static constexpr uint32_t kPaletteBytes[3] = {32, 512, 32768};
        hash ^= paletteHash(paletteBytes, kPaletteBytes[format - 8]) * 31;
      }
    }
    entry.checkedFrame = frame;
    if (entry.tex == 0 || entry.hash != hash) {
      if (entry.tex != 0) renderer().releaseTexture(entry.tex);
      entry.hash = hash;
      entry.levels = levels;
      // All levels in one array, then the level views into it.
      size_t texels = 0;
      for (uint32_t l = 0, w = width, h = height; l < levels; ++l, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        texels += size_t(w) * h;
      levelTexels.resize(texels);
      TextureLevel levelList[16];
      size_t at = 0;
      for (uint32_t l = 0, w = width, h = height; l < levels; ++l, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
        decodeTextureLevel(levelTexels.data() + at, source, w, h, format, paletteBytes, paletteFormat);
        levelList[l] = {w, h, levelTexels.data() + at};
        source += textureByteSize(w, h, format);
        at += size_t(w) * h;
      }
      entry.tex = renderer().createTexture(std::span<const TextureLevel>(levelList, levels));
      std::vector<uint32_t>().swap(levelTexels);
    }
  }
  out.view = entry.tex;
  out.hasMipmaps = entry.levels > 1;
}

}  // namespace

void resolveTextures(TextureBinding bindings[8]) {
  uint32_t used = usedTextureMaps();
  for (uint32_t m = 0; m < 8; ++m) {
    if (used & (1u << m)) resolveMap(m, bindings[m]);
    else bindings[m] = TextureBinding{};
  }
}

void clearTextureCache() {
  s_tex_cache.clear();
  s_efb_copies.clear();
}
