// The constant buffers of the fixed shader program, byte for byte as the
// shader declares them (16-byte aligned fields), their filling from the
// register image, and the per-draw constant update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Float4 {
  float x, y, z, w;
};
struct Uint4 {
  uint32_t x, y, z, w;
};
struct Int4 {
  int32_t x, y, z, w;
};

struct VertexConstants {  // VSC
  Float4 c_pos[64];
  Float4 c_nrm[32];
  Float4 c_post[64];
  Float4 c_lcol[8];
  Float4 c_lcos[8];
  Float4 c_ldist[8];
  Float4 c_lpos[8];
  Float4 c_ldir[8];
  Float4 c_amb[2];
  Float4 c_mat[2];
  Uint4 c_chan;
  Uint4 c_texgen[8];
  Float4 c_proj0;
  Float4 c_proj1;
  Float4 c_depth;
  Uint4 c_misc;
};
static_assert(sizeof(VertexConstants) == 3472);
static_assert(offsetof(VertexConstants, c_nrm) == 1024);
static_assert(offsetof(VertexConstants, c_post) == 1536);
static_assert(offsetof(VertexConstants, c_lcol) == 2560);
static_assert(offsetof(VertexConstants, c_lcos) == 2688);
static_assert(offsetof(VertexConstants, c_ldist) == 2816);
static_assert(offsetof(VertexConstants, c_lpos) == 2944);
static_assert(offsetof(VertexConstants, c_ldir) == 3072);
static_assert(offsetof(VertexConstants, c_amb) == 3200);
static_assert(offsetof(VertexConstants, c_mat) == 3232);
static_assert(offsetof(VertexConstants, c_chan) == 3264);
static_assert(offsetof(VertexConstants, c_texgen) == 3280);
static_assert(offsetof(VertexConstants, c_proj0) == 3408);
static_assert(offsetof(VertexConstants, c_proj1) == 3424);
static_assert(offsetof(VertexConstants, c_depth) == 3440);
static_assert(offsetof(VertexConstants, c_misc) == 3456);

struct PixelConstants {  // PSC
  Uint4 c_stage[16];
  Uint4 c_ind[16];
  Int4 c_reg[4];
  Int4 c_konst[4];
  Uint4 c_swap[4];
  Uint4 c_cfg;
  Uint4 c_iref;
  Float4 c_imtx[6];
  Float4 c_tdim[8];
  Float4 c_tcdim[8];
  Float4 c_fogp;
  Uint4 c_fogc;
};
static_assert(sizeof(PixelConstants) == 1120);
static_assert(offsetof(PixelConstants, c_ind) == 256);
static_assert(offsetof(PixelConstants, c_reg) == 512);
static_assert(offsetof(PixelConstants, c_konst) == 576);
static_assert(offsetof(PixelConstants, c_swap) == 640);
static_assert(offsetof(PixelConstants, c_cfg) == 704);
static_assert(offsetof(PixelConstants, c_iref) == 720);
static_assert(offsetof(PixelConstants, c_imtx) == 736);
static_assert(offsetof(PixelConstants, c_tdim) == 832);
static_assert(offsetof(PixelConstants, c_tcdim) == 960);
static_assert(offsetof(PixelConstants, c_fogp) == 1088);
static_assert(offsetof(PixelConstants, c_fogc) == 1104);

struct CopyConstants {  // CopyC
  Float4 c_src_rect;
  Float4 c_cmat[4];
  Float4 c_cadd;
  Float4 c_clear;
};
static_assert(sizeof(CopyConstants) == 112);

// Texture-map sizes of one draw, (width, height) per map.
using TextureSizes = std::array<std::array<float, 2>, 8>;

// The staging copies, the components mask and the last uploaded sizes.
extern VertexConstants s_vsc;
extern PixelConstants s_psc;
extern uint32_t s_components;
extern uint32_t s_components_uploaded;
extern TextureSizes s_tdim_last;

// The component mask of a draw of vertex format `format` under CP 0x50.
uint32_t componentMask(uint32_t format);

// Fill the staging copies from the register image.
void fillVertexConstants(VertexConstants& out, uint32_t components);
void fillPixelConstants(PixelConstants& out, const TextureSizes& sizes);

// The constant update of a draw: submits the batch and uploads VSC and/or
// PSC through the renderer when the state they mirror has changed.
void updateConstants(const TextureSizes& sizes);

// Tests: staging copies and upload memory back to their start values.
void resetConstantBuffers();
