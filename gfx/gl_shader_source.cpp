// The one shader source of the renderer. Every stage is compiled from this
// text with "#version 450" and one ENTRY_<name> definition put in front.
// All emulated state arrives through the three std140 blocks, whose layouts
// are those of VertexConstants, PixelConstants and CopyConstants.
#include "gfx/gl_shader.h"

const char kShaderSource[] = R"GLSL(
layout(std140, binding = 0) uniform VSC {
  vec4 c_pos[64];
  vec4 c_nrm[32];
  vec4 c_post[64];
  vec4 c_lcol[8];
  vec4 c_lcos[8];
  vec4 c_ldist[8];
  vec4 c_lpos[8];
  vec4 c_ldir[8];
  vec4 c_amb[2];
  vec4 c_mat[2];
  uvec4 c_chan;
  uvec4 c_texgen[8];
  vec4 c_proj0;
  vec4 c_proj1;
  vec4 c_depth;
  uvec4 c_misc;
};

layout(std140, binding = 1) uniform PSC {
  uvec4 c_stage[16];
  uvec4 c_ind[16];
  ivec4 c_reg[4];
  ivec4 c_konst[4];
  uvec4 c_swap[4];
  uvec4 c_cfg;
  uvec4 c_iref;
  vec4 c_imtx[6];
  vec4 c_tdim[8];
  vec4 c_tcdim[8];
  vec4 c_fogp;
  uvec4 c_fogc;
};

layout(std140, binding = 2) uniform CopyC {
  vec4 c_src_rect;
  vec4 c_cmat[4];
  vec4 c_cadd;
  vec4 c_clear;
};

#ifdef ENTRY_vs_main
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 nrm;
layout(location = 2) in vec4 bin;
layout(location = 3) in vec4 tan;
layout(location = 4) in vec4 col0;
layout(location = 5) in vec4 col1;
layout(location = 6) in vec4 tc01;
layout(location = 7) in vec4 tc23;
layout(location = 8) in vec4 tc45;
layout(location = 9) in vec4 tc67;
layout(location = 10) in vec4 tm03;
layout(location = 11) in vec4 tm47;

layout(location = 0) out vec4 o_col0;
layout(location = 1) out vec4 o_col1;
layout(location = 2) out vec3 o_tex[8];
layout(location = 10) out vec4 o_clip;

vec4 light_sum(uint ctrl, vec3 p, vec3 n) {
  vec4 sum = vec4(0.0);
  uint mask = ((ctrl >> 2) & 0xFu) | (((ctrl >> 11) & 0xFu) << 4);
  uint dfn = (ctrl >> 7) & 3u;
  bool attn = (ctrl & 0x200u) != 0u;
  bool spot = (ctrl & 0x400u) != 0u;
  for (int i = 0; i < 8; ++i) {
    if ((mask & (1u << uint(i))) == 0u) continue;
    vec3 L = c_lpos[i].xyz;
    vec3 l;
    float att = 1.0;
    if (!attn) {
      l = normalize(L - p);
    } else if (spot) {
      vec3 v = L - p;
      float d2 = dot(v, v);
      float d = sqrt(d2);
      l = v / max(d, 1e-20);
      float a = max(0.0, dot(l, c_ldir[i].xyz));
      att = max(0.0, c_lcos[i].x + c_lcos[i].y * a + c_lcos[i].z * a * a) / dot(c_ldist[i].xyz, vec3(1.0, d, d2));
    } else {
      l = normalize(L - p);
      float a = dot(n, l) >= 0.0 ? max(0.0, dot(n, c_ldir[i].xyz)) : 0.0;
      vec3 k = c_ldist[i].xyz;
      if (dfn != 0u) k = normalize(k);
      att = max(0.0, dot(c_lcos[i].xyz, vec3(1.0, a, a * a))) / dot(k, vec3(1.0, a, a * a));
    }
    float diffuse = 1.0;
    if (dfn == 1u) diffuse = dot(n, l);
    else if (dfn >= 2u) diffuse = max(0.0, dot(n, l));
    sum += att * diffuse * c_lcol[i];
  }
  return sum;
}

vec4 light_chan(uint cc, uint ac, vec4 vc, vec4 matreg, vec4 ambreg, vec3 p, vec3 n) {
  vec4 mat = vec4((cc & 1u) != 0u ? vc.rgb : matreg.rgb, (ac & 1u) != 0u ? vc.a : matreg.a);
  vec4 result = mat;
  if ((cc & 2u) != 0u) {
    vec3 amb = (cc & 0x40u) != 0u ? vc.rgb : ambreg.rgb;
    result.rgb = mat.rgb * clamp(amb + light_sum(cc, p, n).rgb, 0.0, 1.0);
  }
  if ((ac & 2u) != 0u) {
    float amb = (ac & 0x40u) != 0u ? vc.a : ambreg.a;
    result.a = mat.a * clamp(amb + light_sum(ac, p, n).a, 0.0, 1.0);
  }
  return result;
}

// Rows of the matrix arrays by a computed index. An index past either end
// reads as zero, as constant-buffer reads out of range do; GL would leave it
// undefined.
vec4 pos_row(int i) { return uint(i) < 64u ? c_pos[i] : vec4(0.0); }
vec4 nrm_row(int i) { return uint(i) < 32u ? c_nrm[i] : vec4(0.0); }
vec4 post_row(int i) { return uint(i) < 64u ? c_post[i] : vec4(0.0); }

// A matrix row index from a float: rounded by adding 0.5 and truncating;
// NaN gives 0 and values beyond the int range saturate.
int row_index(float v) {
  float f = trunc(v + 0.5);
  if (isnan(f)) return 0;
  return int(clamp(f, -2147483648.0, 2147483520.0));
}

vec2 texcoord_in(int i) {
  vec4 g = i < 2 ? tc01 : (i < 4 ? tc23 : (i < 6 ? tc45 : tc67));
  return (i & 1) == 0 ? g.xy : g.zw;
}

float texmatrix_in(int i) {
  vec4 g = i < 4 ? tm03 : tm47;
  int k = i & 3;
  return k == 0 ? g.x : (k == 1 ? g.y : (k == 2 ? g.z : g.w));
}

void main() {
  int p = row_index(pos.w);
  vec4 P = vec4(pos.xyz, 1.0);
  vec3 wp = vec3(dot(pos_row(p), P), dot(pos_row(p + 1), P), dot(pos_row(p + 2), P));
  int q = p & 31;
  vec3 N = nrm.xyz;
  vec3 n = vec3(dot(nrm_row(q).xyz, N), dot(nrm_row(q + 1).xyz, N), dot(nrm_row(q + 2).xyz, N));
  float nl = length(n);
  if (nl > 0.0) n /= nl;

  vec4 clip;
  if (c_proj1.z == 0.0) {
    clip = vec4(c_proj0.x * wp.x + c_proj0.y * wp.z, c_proj0.z * wp.y + c_proj0.w * wp.z,
                c_proj1.x * wp.z + c_proj1.y, -wp.z);
  } else {
    clip = vec4(c_proj0.x * wp.x + c_proj0.y, c_proj0.z * wp.y + c_proj0.w, c_proj1.x * wp.z + c_proj1.y, 1.0);
  }
  gl_Position = vec4(clip.x, clip.y * c_proj1.w, (c_depth.y * clip.w + c_depth.x * clip.z) / 16777216.0, clip.w);
  o_clip = clip;

  vec4 vc0 = (c_misc.w & 4u) != 0u ? col0 : vec4(1.0);
  vec4 vc1 = (c_misc.w & 8u) != 0u ? col1 : vec4(1.0);
  vec4 oc0 = c_misc.x >= 1u ? light_chan(c_chan.x, c_chan.z, vc0, c_mat[0], c_amb[0], wp, n) : vc0;
  vec4 oc1 = c_misc.x >= 2u ? light_chan(c_chan.y, c_chan.w, vc1, c_mat[1], c_amb[1], wp, n) : vec4(0.0);
  o_col0 = oc0;
  o_col1 = oc1;

  for (int t = 0; t < 8; ++t) {
    vec3 coord = vec3(0.0, 0.0, 1.0);
    if (uint(t) < c_misc.y) {
      uint info = c_texgen[t].x;
      bool projective = (info & 2u) != 0u;
      bool form = (info & 4u) != 0u;
      uint type = (info >> 4) & 7u;
      uint row = (info >> 7) & 31u;
      vec4 src;
      if (row == 0u) src = vec4(pos.xyz, 1.0);
      else if (row == 1u) src = vec4(nrm.xyz, 1.0);
      else if (row == 2u) src = vc0;
      else if (row == 3u) src = vec4(tan.xyz, 1.0);
      else if (row == 4u) src = vec4(bin.xyz, 1.0);
      else src = vec4(texcoord_in(int(min(row - 5u, 7u))), 1.0, 1.0);
      if (!form) src.z = 1.0;
      if (type == 0u) {
        int m = row_index(texmatrix_in(t));
        coord = vec3(dot(pos_row(m), src), dot(pos_row(m + 1), src), projective ? dot(pos_row(m + 2), src) : 1.0);
      } else if (type == 1u) {
        coord = vec3(texcoord_in(int((info >> 12) & 7u)), 1.0);
      } else if (type == 2u) {
        coord = vec3(oc0.r, oc0.g, 1.0);
      } else {
        coord = vec3(oc1.r, oc1.g, 1.0);
      }
      if (c_misc.z != 0u) {
        uint pinfo = c_texgen[t].y;
        int r = int(pinfo & 0x3Fu);
        if ((pinfo & 0x100u) != 0u) coord = normalize(coord);
        vec4 C = vec4(coord, 1.0);
        coord = vec3(dot(post_row(r), C), dot(post_row(r + 1), C), dot(post_row(r + 2), C));
      }
    }
    o_tex[t] = coord;
  }
}
#endif

#ifdef ENTRY_ps_main
layout(location = 0) in vec4 i_col0;
layout(location = 1) in vec4 i_col1;
layout(location = 2) in vec3 i_tex[8];
layout(location = 10) in vec4 i_clip;
layout(location = 0) out vec4 o_col;

layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;
layout(binding = 2) uniform sampler2D tex2;
layout(binding = 3) uniform sampler2D tex3;
layout(binding = 4) uniform sampler2D tex4;
layout(binding = 5) uniform sampler2D tex5;
layout(binding = 6) uniform sampler2D tex6;
layout(binding = 7) uniform sampler2D tex7;

const int k_kconst[8] = int[8](255, 223, 191, 159, 128, 96, 64, 32);

vec4 smp(uint map, vec2 uv, vec2 dx, vec2 dy) {
  switch (map) {
    case 0u: return textureGrad(tex0, uv, dx, dy);
    case 1u: return textureGrad(tex1, uv, dx, dy);
    case 2u: return textureGrad(tex2, uv, dx, dy);
    case 3u: return textureGrad(tex3, uv, dx, dy);
    case 4u: return textureGrad(tex4, uv, dx, dy);
    case 5u: return textureGrad(tex5, uv, dx, dy);
    case 6u: return textureGrad(tex6, uv, dx, dy);
    default: return textureGrad(tex7, uv, dx, dy);
  }
}

ivec4 to255(vec4 c) { return ivec4(floor(c * 255.0 + 0.5)); }

ivec4 swizzle(ivec4 c, uint table) {
  uvec4 s = c_swap[table];
  return ivec4(c[s.x], c[s.y], c[s.z], c[s.w]);
}

ivec3 kcolor(uint sel) {
  if (sel < 8u) return ivec3(k_kconst[sel]);
  if (sel < 12u) return ivec3(0);
  ivec4 K = c_konst[(sel - 12u) & 3u];
  uint which = (sel - 12u) >> 2;
  if (which == 0u) return K.rgb;
  if (which == 1u) return K.rrr;
  if (which == 2u) return K.ggg;
  if (which == 3u) return K.bbb;
  return K.aaa;
}

int kalpha(uint sel) {
  if (sel < 8u) return k_kconst[sel];
  if (sel < 16u) return 0;
  ivec4 K = c_konst[(sel - 16u) & 3u];
  uint which = (sel - 16u) >> 2;
  if (which == 0u) return K.r;
  if (which == 1u) return K.g;
  if (which == 2u) return K.b;
  return K.a;
}

ivec3 tev_lerp3(ivec3 A, ivec3 B, ivec3 C, ivec3 D, uint bias, bool sub, uint shift) {
  C = C + (C >> 7);
  if (bias == 1u) D += 128;
  else if (bias == 2u) D -= 128;
  ivec3 lerp = A * 256 + (B - A) * C;
  if (shift != 3u) {
    lerp = lerp << int(shift);
    D = D << int(shift);
    lerp += sub ? 127 : 128;
  }
  ivec3 r = lerp >> 8;
  r = sub ? D - r : D + r;
  if (shift == 3u) r = r >> 1;
  return r;
}

int tev_lerp1(int A, int B, int C, int D, uint bias, bool sub, uint shift) {
  C = C + (C >> 7);
  if (bias == 1u) D += 128;
  else if (bias == 2u) D -= 128;
  int lerp = A * 256 + (B - A) * C;
  if (shift != 3u) {
    lerp = lerp << int(shift);
    D = D << int(shift);
  } else {
    lerp += sub ? 127 : 128;
  }
  int r = lerp >> 8;
  r = sub ? D - r : D + r;
  if (shift == 3u) r = r >> 1;
  return r;
}

bool acmp(int a, int ref, uint f) {
  switch (f) {
    case 0u: return false;
    case 1u: return a < ref;
    case 2u: return a == ref;
    case 3u: return a <= ref;
    case 4u: return a > ref;
    case 5u: return a != ref;
    case 6u: return a >= ref;
    default: return true;
  }
}

// The remainder with the sign of the dividend.
float fmod_trunc(float x, float y) { return x - y * trunc(x / y); }

bool compare_whole(ivec3 A, ivec3 B, uint mode) {
  int a = A.r, b = B.r;
  if (mode >= 2u) { a += 256 * A.g; b += 256 * B.g; }
  if (mode >= 4u) { a += 65536 * A.b; b += 65536 * B.b; }
  return (mode & 1u) == 0u ? a > b : a == b;
}

void main() {
  ivec4 c0 = to255(clamp(i_col0, 0.0, 1.0));
  ivec4 c1 = to255(clamp(i_col1, 0.0, 1.0));

  vec2 uv[8];
  vec2 dx[8];
  vec2 dy[8];
  for (int t = 0; t < 8; ++t) {
    float q = i_tex[t].z == 0.0 ? 1.0 : i_tex[t].z;
    uv[t] = i_tex[t].xy / q;
    dx[t] = dFdx(uv[t]);
    dy[t] = dFdy(uv[t]);
  }

  ivec3 ival[4] = ivec3[4](ivec3(0), ivec3(0), ivec3(0), ivec3(0));
  uint nind = min(c_cfg.y, 4u);
  for (uint j = 0u; j < nind; ++j) {
    uint ref = c_iref.x >> (6u * j);
    uint m = ref & 7u;
    uint c = (ref >> 3) & 7u;
    uint s = (j < 2u ? c_iref.y : c_iref.z) >> (8u * (j & 1u));
    vec2 sc = vec2(exp2(-float(s & 15u)), exp2(-float((s >> 4) & 15u)));
    vec4 v = smp(m, uv[c] * c_tcdim[c].xy * sc / c_tdim[m].xy, dx[c] * sc, dy[c] * sc);
    ival[j] = ivec3(to255(vec4(v.a, v.b, v.g, 0.0)).xyz);
  }

  ivec4 regs[4] = ivec4[4](c_reg[0], c_reg[1], c_reg[2], c_reg[3]);
  int bump = 0;
  vec2 prevtc = vec2(0.0);

  for (uint s = 0u; s < c_cfg.x; ++s) {
    uint cenv = c_stage[s].x, aenv = c_stage[s].y, order = c_stage[s].z, ksel = c_stage[s].w;
    uint map = order & 7u;
    uint coord = (order >> 3) & 7u;
    bool texon = (order & 0x40u) != 0u;
    uint chan = (order >> 7) & 7u;

    vec2 tc = uv[coord] * c_tcdim[coord].xy;

    uint ic = c_ind[s].x;
    if (ic != 0u) {
      ivec3 iv = ival[ic & 3u];
      uint fmt = (ic >> 2) & 3u;
      uint bias = (ic >> 4) & 7u;
      uint bsel = (ic >> 7) & 3u;
      uint mtx = (ic >> 9) & 15u;
      uint sw = (ic >> 13) & 7u;
      uint tw = (ic >> 16) & 7u;
      bool addprev = (ic & 0x100000u) != 0u;
      int comp = bsel == 1u ? iv.x : (bsel == 2u ? iv.y : iv.z);
      int cand;
      if (fmt == 0u) {
        cand = comp & 0xF8;
      } else {
        int mask = fmt == 1u ? 31 : (fmt == 2u ? 15 : 7);
        cand = comp & ~mask & 0xFF;
        iv &= ivec3(mask);
      }
      if (bsel != 0u) bump = cand;
      int add = fmt == 0u ? -128 : 1;
      if ((bias & 1u) != 0u) iv.x += add;
      if ((bias & 2u) != 0u) iv.y += add;
      if ((bias & 4u) != 0u) iv.z += add;
      vec2 off = vec2(0.0);
      if (mtx >= 1u && mtx <= 3u) {
        uint k = 2u * (mtx - 1u);
        off = vec2(dot(c_imtx[k].xyz, vec3(iv)), dot(c_imtx[k + 1u].xyz, vec3(iv)));
      } else if (mtx >= 5u && mtx <= 7u) {
        off = tc * float(iv.x) * c_imtx[2u * (mtx - 5u)].w;
      } else if (mtx >= 9u && mtx <= 11u) {
        off = tc * float(iv.y) * c_imtx[2u * (mtx - 9u)].w;
      }
      if (sw == 6u) tc.x = 0.0;
      else if (sw >= 1u && sw <= 5u) tc.x = fmod_trunc(tc.x, float(256 >> int(sw - 1u)));
      if (tw == 6u) tc.y = 0.0;
      else if (tw >= 1u && tw <= 5u) tc.y = fmod_trunc(tc.y, float(256 >> int(tw - 1u)));
      tc = tc + off + (addprev ? prevtc : vec2(0.0));
      prevtc = tc;
    }

    ivec4 texc = ivec4(255);
    if (texon) {
      vec2 g = c_tcdim[coord].xy / c_tdim[map].xy;
      texc = swizzle(to255(smp(map, tc / c_tdim[map].xy, dx[coord] * g, dy[coord] * g)), (aenv >> 2) & 3u);
    }

    ivec4 ras = ivec4(0);
    if (chan == 0u) ras = c0;
    else if (chan == 1u) ras = c1;
    else if (chan == 5u) ras = ivec4(bump);
    else if (chan == 6u) ras = ivec4(bump | (bump >> 5));
    ras = swizzle(ras, aenv & 3u);

    ivec3 kc = kcolor(ksel & 0x1Fu);
    int ka = kalpha((ksel >> 5) & 0x1Fu);

    ivec3 cin[16] = ivec3[16](regs[0].rgb, regs[0].aaa, regs[1].rgb, regs[1].aaa, regs[2].rgb, regs[2].aaa,
                              regs[3].rgb, regs[3].aaa, texc.rgb, texc.aaa, ras.rgb, ras.aaa, ivec3(255),
                              ivec3(128), kc, ivec3(0));
    int ain[8] = int[8](regs[0].a, regs[1].a, regs[2].a, regs[3].a, texc.a, ras.a, ka, 0);

    ivec3 A = cin[(cenv >> 12) & 15u] & 255;
    ivec3 B = cin[(cenv >> 8) & 15u] & 255;
    ivec3 C = cin[(cenv >> 4) & 15u] & 255;
    ivec3 D = cin[cenv & 15u];
    uint cbias = (cenv >> 16) & 3u;
    bool csub = (cenv & 0x40000u) != 0u;
    bool cclamp = (cenv & 0x80000u) != 0u;
    uint cshift = (cenv >> 20) & 3u;
    uint cdest = (cenv >> 22) & 3u;
    ivec3 cres;
    if (cbias != 3u) {
      cres = tev_lerp3(A, B, C, D, cbias, csub, cshift);
    } else {
      uint mode = cshift * 2u + (csub ? 1u : 0u);
      ivec3 pick;
      if (mode == 6u) pick = ivec3(A.r > B.r ? C.r : 0, A.g > B.g ? C.g : 0, A.b > B.b ? C.b : 0);
      else if (mode == 7u) pick = ivec3(A.r == B.r ? C.r : 0, A.g == B.g ? C.g : 0, A.b == B.b ? C.b : 0);
      else pick = compare_whole(A, B, mode) ? C : ivec3(0);
      cres = D + pick;
    }
    cres = cclamp ? clamp(cres, 0, 255) : clamp(cres, -1024, 1023);

    int aA = ain[(aenv >> 13) & 7u] & 255;
    int aB = ain[(aenv >> 10) & 7u] & 255;
    int aC = ain[(aenv >> 7) & 7u] & 255;
    int aD = ain[(aenv >> 4) & 7u];
    uint abias = (aenv >> 16) & 3u;
    bool asub = (aenv & 0x40000u) != 0u;
    bool aclamp = (aenv & 0x80000u) != 0u;
    uint ashift = (aenv >> 20) & 3u;
    uint adest = (aenv >> 22) & 3u;
    int ares;
    if (abias != 3u) {
      ares = tev_lerp1(aA, aB, aC, aD, abias, asub, ashift);
    } else {
      uint mode = ashift * 2u + (asub ? 1u : 0u);
      bool ok;
      if (mode == 6u) ok = aA > aB;
      else if (mode == 7u) ok = aA == aB;
      else ok = compare_whole(A, B, mode);
      ares = aD + (ok ? aC : 0);
    }
    ares = aclamp ? clamp(ares, 0, 255) : clamp(ares, -1024, 1023);

    regs[cdest].rgb = cres;
    regs[adest].a = ares;
  }

  ivec4 outc = regs[0] & 255;

  uint w = c_cfg.z;
  bool t0 = acmp(outc.a, int(w & 0xFFu), (w >> 16) & 7u);
  bool t1 = acmp(outc.a, int((w >> 8) & 0xFFu), (w >> 19) & 7u);
  uint comb = (w >> 22) & 3u;
  bool pass = comb == 0u ? (t0 && t1) : (comb == 1u ? (t0 || t1) : (comb == 2u ? (t0 != t1) : (t0 == t1)));
  if (!pass) discard;

  if (c_fogc.x >= 2u) {
    float depth = gl_FragCoord.z;
    float z;
    if (c_fogc.y == 0u) z = c_fogp.x / (c_fogp.z - floor(depth * 16777215.0 / exp2(c_fogp.w)));
    else z = c_fogp.x * depth;
    float f = clamp(z - c_fogp.y, 0.0, 1.0);
    if (c_fogc.x == 4u) f = 1.0 - exp2(-8.0 * f);
    else if (c_fogc.x == 5u) f = 1.0 - exp2(-8.0 * f * f);
    else if (c_fogc.x == 6u) f = exp2(-8.0 * (1.0 - f));
    else if (c_fogc.x == 7u) f = exp2(-8.0 * (1.0 - f) * (1.0 - f));
    int k = clamp(int(trunc(f * 256.0)), 0, 256);
    ivec3 fc = ivec3(int((c_fogc.z >> 16) & 0xFFu), int((c_fogc.z >> 8) & 0xFFu), int(c_fogc.z & 0xFFu));
    outc.rgb = (outc.rgb * (256 - k) + fc * k) >> 8;
  }

  if ((c_cfg.w & 2u) != 0u) outc &= ~3;
  o_col = vec4(outc) / 255.0;
  if ((c_cfg.w & 1u) != 0u) o_col.a = 1.0;
}
#endif

#ifdef ENTRY_vs_quad
layout(location = 0) out vec2 o_uv;
void main() {
  int id = gl_VertexID;
  vec2 p = vec2(float((id << 1) & 2), float(id & 2));
  gl_Position = vec4(2.0 * p.x - 1.0, -2.0 * p.y + 1.0, 0.0, 1.0);
  o_uv = mix(c_src_rect.xy, c_src_rect.zw, p);
}
#endif

#ifdef ENTRY_ps_copy
layout(location = 0) in vec2 i_uv;
layout(location = 0) out vec4 o_col;
layout(binding = 0) uniform sampler2D src_tex;
void main() {
  vec4 c = texture(src_tex, i_uv);
  o_col = vec4(dot(c, c_cmat[0]), dot(c, c_cmat[1]), dot(c, c_cmat[2]), dot(c, c_cmat[3])) + c_cadd;
}
#endif

#ifdef ENTRY_ps_clear
layout(location = 0) in vec2 i_uv;
layout(location = 0) out vec4 o_col;
void main() {
  o_col = c_clear;
  gl_FragDepth = c_cadd.x;
}
#endif
)GLSL";
