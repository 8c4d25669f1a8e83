// Test fixture of the graphics tests: the real register dispatch with the
// graphics owners installed, every graphics state at its start value, and a
// renderer that records what reaches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/renderer.h"
#include "tests/harness/harness.h"

struct RecordedDraw {
  uint32_t kind;
  uint32_t format;
  Topology topology;
  std::vector<VertexRecord> vertices;
  std::vector<uint32_t> indices;
  std::vector<TextureBinding> textures;
};

struct RecordedTexture {
  TextureHandle handle;
  std::vector<TextureLevel> levels;  // texels point into `texels`
  std::vector<std::vector<uint32_t>> texels;
};

struct BpWrite {
  uint32_t reg, oldValue, newValue;
  bool operator==(const BpWrite&) const = default;
};

class RecordingRenderer final : public Renderer {
 public:
  int inits = 0;
  int geometryUploads = 0;
  std::vector<VertexConstants> vertexUploads;
  std::vector<PixelConstants> pixelUploads;
  std::vector<RecordedDraw> draws;
  std::vector<RecordedTexture> textures;
  std::vector<TextureHandle> released;
  std::vector<BpWrite> bpWrites;
  // Every call in order, one letter each: i init, g geometry, v / p
  // constants, d draw, t texture, r release.
  std::string calls;

  void initRenderer() override {
    ++inits;
    calls += 'i';
  }
  void uploadGeometry() override {
    ++geometryUploads;
    calls += 'g';
  }
  void uploadVertexConstants(const VertexConstants& c) override {
    vertexUploads.push_back(c);
    calls += 'v';
  }
  void uploadPixelConstants(const PixelConstants& c) override {
    pixelUploads.push_back(c);
    calls += 'p';
  }
  void draw(const DrawCall& call) override {
    draws.push_back({call.kind, call.format, call.topology, {call.vertices.begin(), call.vertices.end()},
                     {call.indices.begin(), call.indices.end()}, {call.textures.begin(), call.textures.end()}});
    calls += 'd';
  }
  TextureHandle createTexture(std::span<const TextureLevel> levels) override {
    RecordedTexture t;
    t.handle = 100 + textures.size();
    for (const TextureLevel& l : levels) {
      t.texels.emplace_back(l.texels, l.texels + size_t(l.width) * l.height);
      t.levels.push_back({l.width, l.height, nullptr});
    }
    textures.push_back(std::move(t));
    calls += 't';
    return textures.back().handle;
  }
  void releaseTexture(TextureHandle tex) override {
    released.push_back(tex);
    calls += 'r';
  }
  void onBpWrite(uint32_t reg, uint32_t oldValue, uint32_t newValue) override {
    bpWrites.push_back({reg, oldValue, newValue});
  }
};

class GfxTest : public GuestTest {
 protected:
  RecordingRenderer rec;
  void SetUp() override;
  void TearDown() override;

  // Command-stream builders (big-endian).
  static void put8(std::vector<uint8_t>& s, uint32_t v) { s.push_back(uint8_t(v)); }
  static void put16(std::vector<uint8_t>& s, uint32_t v) {
    put8(s, v >> 8);
    put8(s, v);
  }
  static void put32(std::vector<uint8_t>& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v);
  }
  static std::vector<uint8_t> cpLoad(uint8_t reg, uint32_t value);
  static std::vector<uint8_t> bpLoad(uint8_t reg, uint32_t value);
  static std::vector<uint8_t> xfLoad(uint16_t address, const std::vector<uint32_t>& values);
  // Parses a whole stream and expects every byte consumed.
  void parse(const std::vector<uint8_t>& stream);
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
