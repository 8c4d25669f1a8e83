// Primitive assembly: the draw entry of the command parser. Decodes the
// packed vertices of a primitive command into VertexRecords, builds its index
// list, resolves its textures, updates the constants and hands the draw to
// the renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/renderer.h"
#include "gfx/vertex_record.h"

// Commands of this many vertices or more are dropped.
inline constexpr uint32_t kMaxDrawVertices = 43691;
inline constexpr size_t kMaxDrawIndices = 524288;

void drawPrimitives(uint32_t kind, uint32_t format, uint16_t count, const uint8_t* data, uint32_t size);

// The decoding step alone: count vertices of vertex format `format`, each
// starting at data + i × size, into out (resized to count).
void decodeVertices(uint32_t format, uint32_t count, const uint8_t* data, uint32_t size, std::vector<VertexRecord>& out);

// The index list of primitive kind 0-7 over count vertices (out is cleared
// first); returns its topology.
Topology buildIndices(uint32_t kind, uint32_t count, std::vector<uint32_t>& out);

// The scratch storage of the last draw.
extern std::vector<VertexRecord> s_decoded;
extern std::vector<uint32_t> s_prim_indices;
