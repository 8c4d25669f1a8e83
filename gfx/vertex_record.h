// The decoded vertex: twelve groups of four floats, the input of the shader.
#pragma once

#include <cstddef>

struct VertexRecord {
  float position[4];  // x, y, z; w = position-matrix row index
  float normal[4];
  float binormal[4];
  float tangent[4];
  float color0[4];  // red, green, blue, alpha in 0..1
  float color1[4];
  float texCoord[8][2];     // s, t per coordinate, two coordinates per group
  float texMatrixIndex[8];  // rows of coordinates 0-3, then 4-7
};
static_assert(sizeof(VertexRecord) == 192);
static_assert(offsetof(VertexRecord, color0) == 64);
static_assert(offsetof(VertexRecord, texCoord) == 96);
static_assert(offsetof(VertexRecord, texMatrixIndex) == 160);
