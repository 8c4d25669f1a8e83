#include "gfx/constant_buffers.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "gfx/perf.h"
#include "gfx/registers.h"
#include "gfx/renderer.h"
#include "gfx/vertex_format.h"

VertexConstants s_vsc;
PixelConstants s_psc;
uint32_t s_components;
uint32_t s_components_uploaded = 0xFFFFFFFF;
TextureSizes s_tdim_last;

namespace {

inline float xfFloat(uint32_t address) { return std::bit_cast<float>(s_xf_mem[address]); }

Float4 rgba8(uint32_t v) {
  return {float(v >> 24) / 255.0f, float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f,
          float(v & 0xFF) / 255.0f};
}

Float4 xfVector3(uint32_t address) { return {xfFloat(address), xfFloat(address + 1), xfFloat(address + 2), 0.0f}; }

int32_t signed11(uint32_t v) { return v < 0x400 ? int32_t(v) : int32_t(v) - 0x800; }

}  // namespace

uint32_t componentMask(uint32_t format) {
  uint32_t lo = s_cp_regs[0x50];
  uint32_t a = s_cp_regs[0x70 + (format & 7)];
  uint32_t mask = 0;
  bool normal = bits(lo, 11, 2) != 0;
  if (normal) mask |= 1;
  if (normal && bits(a, 9, 1)) mask |= 2;
  if (bits(lo, 13, 2)) mask |= 4;
  if (bits(lo, 15, 2)) mask |= 8;
  return mask;
}

void fillVertexConstants(VertexConstants& out, uint32_t components) {
  std::memcpy(out.c_pos, s_xf_mem, sizeof out.c_pos);
  for (uint32_t r = 0; r < 32; ++r) out.c_nrm[r] = xfVector3(0x400 + 3 * r);
  std::memcpy(out.c_post, s_xf_mem + 0x500, sizeof out.c_post);
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t light = 0x600 + 16 * i;
    out.c_lcol[i] = rgba8(s_xf_mem[light + 3]);
    out.c_lcos[i] = xfVector3(light + 4);
    out.c_ldist[i] = xfVector3(light + 7);
    out.c_lpos[i] = xfVector3(light + 10);
    out.c_ldir[i] = xfVector3(light + 13);
  }
  out.c_amb[0] = rgba8(s_xf_mem[0x100A]);
  out.c_amb[1] = rgba8(s_xf_mem[0x100B]);
  out.c_mat[0] = rgba8(s_xf_mem[0x100C]);
  out.c_mat[1] = rgba8(s_xf_mem[0x100D]);
  out.c_chan = {s_xf_mem[0x100E], s_xf_mem[0x100F], s_xf_mem[0x1010], s_xf_mem[0x1011]};
  for (uint32_t t = 0; t < 8; ++t) out.c_texgen[t] = {s_xf_mem[0x1040 + t], s_xf_mem[0x1050 + t], 0, 0};
  out.c_proj0 = {xfFloat(0x1020), xfFloat(0x1021), xfFloat(0x1022), xfFloat(0x1023)};
  float ySign = xfFloat(0x101B) <= 0.0f ? 1.0f : -1.0f;
  out.c_proj1 = {xfFloat(0x1024), xfFloat(0x1025), (s_xf_mem[0x1026] & 1) ? 1.0f : 0.0f, ySign};
  out.c_depth = {xfFloat(0x101C), xfFloat(0x101F), 0.0f, 0.0f};
  out.c_misc = {s_xf_mem[0x1009] & 3, std::min<uint32_t>(s_xf_mem[0x103F] & 15, 8), s_xf_mem[0x1012] & 1, components};
}

void fillPixelConstants(PixelConstants& out, const TextureSizes& sizes) {
  uint32_t gen = s_bp_regs[0x00];
  uint32_t stages = bits(gen, 10, 4) + 1;
  uint32_t indirectStages = bits(gen, 16, 3);
  for (uint32_t s = 0; s < 16; ++s) {
    uint32_t order = (s_bp_regs[0x28 + s / 2] >> (12 * (s & 1))) & 0xFFF;
    uint32_t k = s_bp_regs[0xF6 + s / 2];
    uint32_t color = (s & 1) ? bits(k, 14, 5) : bits(k, 4, 5);
    uint32_t alpha = (s & 1) ? bits(k, 19, 5) : bits(k, 9, 5);
    out.c_stage[s] = {s_bp_regs[0xC0 + 2 * s], s_bp_regs[0xC1 + 2 * s], order, alpha * 32 + color};
    uint32_t ind = (s < stages && indirectStages != 0) ? s_bp_regs[0x10 + s] & 0x1FFFFF : 0;
    out.c_ind[s] = {ind, 0, 0, 0};
  }
  for (uint32_t i = 0; i < 4; ++i) {
    out.c_reg[i] = {s_tev_regs[i].r, s_tev_regs[i].g, s_tev_regs[i].b, s_tev_regs[i].a};
    out.c_konst[i] = {s_tev_konst[i].r, s_tev_konst[i].g, s_tev_konst[i].b, s_tev_konst[i].a};
    uint32_t k0 = s_bp_regs[0xF6 + 2 * i], k1 = s_bp_regs[0xF6 + 2 * i + 1];
    out.c_swap[i] = {k0 & 3, (k0 >> 2) & 3, k1 & 3, (k1 >> 2) & 3};
  }
  uint32_t pe = s_bp_regs[0x43];
  uint32_t fbFlags = ((pe & 5) == 0 ? 1u : 0u) | ((pe & 7) == 1 ? 2u : 0u);
  out.c_cfg = {stages, indirectStages, s_bp_regs[0xF3], fbFlags};
  out.c_iref = {s_bp_regs[0x27], s_bp_regs[0x25], s_bp_regs[0x26], 0};
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t r0 = s_bp_regs[0x06 + 3 * k], r1 = s_bp_regs[0x07 + 3 * k], r2 = s_bp_regs[0x08 + 3 * k];
    int e = int(bits(r0, 22, 2) + 4 * bits(r1, 22, 2) + 16 * bits(r2, 22, 2));
    float s = std::ldexp(1.0f, e - 17);
    float m = s / 1024.0f;
    out.c_imtx[2 * k] = {float(signed11(bits(r0, 0, 11))) * m, float(signed11(bits(r1, 0, 11))) * m,
                         float(signed11(bits(r2, 0, 11))) * m, s / 256.0f};
    out.c_imtx[2 * k + 1] = {float(signed11(bits(r0, 11, 11))) * m, float(signed11(bits(r1, 11, 11))) * m,
                             float(signed11(bits(r2, 11, 11))) * m, s / 256.0f};
  }
  for (uint32_t m = 0; m < 8; ++m) out.c_tdim[m] = {sizes[m][0], sizes[m][1], 0.0f, 0.0f};
  for (uint32_t t = 0; t < 8; ++t)
    out.c_tcdim[t] = {float((s_bp_regs[0x30 + 2 * t] & 0xFFFF) + 1), float((s_bp_regs[0x31 + 2 * t] & 0xFFFF) + 1),
                      0.0f, 0.0f};
  uint32_t fog = s_bp_regs[0xF1];
  float a = std::bit_cast<float>(s_bp_regs[0xEE] << 12);
  if (bits(fog, 20, 1) == 0) a *= 16777215.0f;
  float c = std::bit_cast<float>(fog << 12);
  out.c_fogp = {a, c, float(s_bp_regs[0xEF] & 0xFFFFFF), float(s_bp_regs[0xF0] & 0x1F)};
  out.c_fogc = {bits(fog, 21, 3), bits(fog, 20, 1), s_bp_regs[0xF2] & 0xFFFFFF, 0};
}

void updateConstants(const TextureSizes& sizes) {
  PerfTimer constsTimer(PerfSection::Consts);
  bool vsDirty = s_vs_consts_ok == 0 || s_components != s_components_uploaded;
  bool psDirty = s_ps_consts_ok == 0;
  for (uint32_t m = 0; m < 8 && !psDirty; ++m)
    for (uint32_t i = 0; i < 2; ++i)
      if (!(sizes[m][i] == s_tdim_last[m][i])) psDirty = true;
  if (!vsDirty && !psDirty) return;
  renderer().uploadGeometry();
  if (vsDirty) {
    PerfTimer fillTimer(PerfSection::VsFill);
    fillVertexConstants(s_vsc, s_components);
    renderer().uploadVertexConstants(s_vsc);
    s_vs_consts_ok = 1;
    s_components_uploaded = s_components;
  }
  if (psDirty) {
    s_tdim_last = sizes;
    fillPixelConstants(s_psc, sizes);
    renderer().uploadPixelConstants(s_psc);
    s_ps_consts_ok = 1;
  }
}

void resetConstantBuffers() {
  s_vsc = VertexConstants{};
  s_psc = PixelConstants{};
  s_components = 0;
  s_components_uploaded = 0xFFFFFFFF;
  s_tdim_last = TextureSizes{};
}
