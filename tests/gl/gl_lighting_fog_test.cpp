// Lighting and fog of the fixed shader program against a CPU reference of
// the same formulas, and the vertex stage's matrix rows read past the end of
// their arrays. Every vertex is drawn as a one-pixel point, so each pixel
// read back holds exactly what the shader computed for one vertex (no
// interpolation between vertices).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "tests/gl/gl_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// The reference, in double precision.

struct D3 {
  double x = 0, y = 0, z = 0;
};
struct D4 {
  double r = 0, g = 0, b = 0, a = 0;
};
D3 operator-(D3 p, D3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
double dot(D3 p, D3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
D3 scaled(D3 p, double s) { return {p.x * s, p.y * s, p.z * s}; }
D3 unit(D3 p) {
  double len = std::sqrt(dot(p, p));
  return scaled(p, 1.0 / len);
}
D3 d3(const Float4& f) { return {f.x, f.y, f.z}; }
D4 d4(const Float4& f) { return {f.x, f.y, f.z, f.w}; }
double saturate(double v) { return std::clamp(v, 0.0, 1.0); }

// The sum of the selected lights at position p with unit normal n.
D4 lightSum(uint32_t ctrl, const VertexConstants& c, D3 p, D3 n) {
  const uint32_t dfn = (ctrl >> 7) & 3;
  const bool attenuate = (ctrl & 0x200) != 0, spot = (ctrl & 0x400) != 0;
  D4 sum;
  for (int i = 0; i < 8; ++i) {
    uint32_t bit = i < 4 ? 2 + i : 11 + (i - 4);
    if (((ctrl >> bit) & 1) == 0) continue;
    D3 lightPos = d3(c.c_lpos[i]), dir = d3(c.c_ldir[i]);
    D3 ang = d3(c.c_lcos[i]), dist = d3(c.c_ldist[i]);
    D3 l;
    double att = 1.0;
    if (!attenuate) {
      l = unit(lightPos - p);
    } else if (spot) {
      D3 v = lightPos - p;
      double d = std::sqrt(dot(v, v));
      l = scaled(v, 1.0 / std::max(d, 1e-20));
      double cosine = std::max(0.0, dot(l, dir));
      att = std::max(0.0, ang.x + ang.y * cosine + ang.z * cosine * cosine) / (dist.x + dist.y * d + dist.z * d * d);
    } else {
      l = unit(lightPos - p);
      double h = dot(n, l) >= 0 ? std::max(0.0, dot(n, dir)) : 0.0;
      D3 k = dfn != 0 ? unit(dist) : dist;
      att = std::max(0.0, ang.x + ang.y * h + ang.z * h * h) / (k.x + k.y * h + k.z * h * h);
    }
    double diffuse = dfn == 0 ? 1.0 : dfn == 1 ? dot(n, l) : std::max(0.0, dot(n, l));
    D4 col = d4(c.c_lcol[i]);
    sum.r += att * diffuse * col.r;
    sum.g += att * diffuse * col.g;
    sum.b += att * diffuse * col.b;
    sum.a += att * diffuse * col.a;
  }
  return sum;
}

// One colour channel: material and ambient from the registers or from the
// vertex colour, colour and alpha lit separately.
D4 litChannel(uint32_t cc, uint32_t ac, D4 vertex, D4 matReg, D4 ambReg, const VertexConstants& c, D3 p, D3 n) {
  D4 mat{(cc & 1) ? vertex.r : matReg.r, (cc & 1) ? vertex.g : matReg.g, (cc & 1) ? vertex.b : matReg.b,
         (ac & 1) ? vertex.a : matReg.a};
  D4 out = mat;
  if (cc & 2) {
    D4 amb = (cc & 0x40) ? vertex : ambReg;
    D4 s = lightSum(cc, c, p, n);
    out.r = mat.r * saturate(amb.r + s.r);
    out.g = mat.g * saturate(amb.g + s.g);
    out.b = mat.b * saturate(amb.b + s.b);
  }
  if (ac & 2) {
    double amb = (ac & 0x40) ? vertex.a : ambReg.a;
    out.a = mat.a * saturate(amb + lightSum(ac, c, p, n).a);
  }
  return out;
}

// The eye-space position and unit normal of a vertex under matrix rows 0-2.
D3 eyePosition(const VertexConstants& c, const VertexRecord& v) {
  double P[4] = {v.position[0], v.position[1], v.position[2], 1.0};
  auto row = [&](int r) {
    const Float4& m = c.c_pos[r];
    return m.x * P[0] + m.y * P[1] + m.z * P[2] + m.w * P[3];
  };
  return {row(0), row(1), row(2)};
}
D3 eyeNormal(const VertexConstants& c, const VertexRecord& v) {
  D3 N{v.normal[0], v.normal[1], v.normal[2]};
  D3 n{dot(d3(c.c_nrm[0]), N), dot(d3(c.c_nrm[1]), N), dot(d3(c.c_nrm[2]), N)};
  double len = std::sqrt(dot(n, n));
  return len > 0 ? scaled(n, 1.0 / len) : n;
}

// The colour of a channel as the pixel stage takes it: 0-255 integers.
std::array<int, 4> to255(D4 c) {
  auto q = [](double v) { return int(std::floor(saturate(v) * 255.0 + 0.5)); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

// The fog of one pixel at depth `depth` over the colour `rgb`.
std::array<int, 3> fogged(std::array<int, 3> rgb, double depth, const PixelConstants& p) {
  uint32_t type = p.c_fogc.x;
  if (type < 2) return rgb;
  double a = p.c_fogp.x, c = p.c_fogp.y, b = p.c_fogp.z, shift = p.c_fogp.w;
  double z = p.c_fogc.y == 0 ? a / (b - std::floor(depth * 16777215.0 / std::pow(2.0, shift))) : a * depth;
  double f = saturate(z - c);
  switch (type) {
    case 4: f = 1 - std::pow(2.0, -8 * f); break;
    case 5: f = 1 - std::pow(2.0, -8 * f * f); break;
    case 6: f = std::pow(2.0, -8 * (1 - f)); break;
    case 7: f = std::pow(2.0, -8 * (1 - f) * (1 - f)); break;
    default: break;
  }
  int k = std::clamp(int(std::trunc(f * 256)), 0, 256);
  int fog[3] = {int((p.c_fogc.z >> 16) & 0xFF), int((p.c_fogc.z >> 8) & 0xFF), int(p.c_fogc.z & 0xFF)};
  for (int i = 0; i < 3; ++i) rgb[size_t(i)] = (rgb[size_t(i)] * (256 - k) + fog[i] * k) >> 8;
  return rgb;
}

std::array<int, 4> channels(uint32_t rgba) {
  return {int(rgba & 0xFF), int((rgba >> 8) & 0xFF), int((rgba >> 16) & 0xFF), int(rgba >> 24)};
}

std::string text(const std::array<int, 4>& c) {
  std::ostringstream s;
  s << "(" << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ")";
  return s.str();
}

// Within one step of 255 per channel: the GPU computes in single precision.
bool near(const std::array<int, 4>& got, const std::array<int, 4>& want) {
  for (size_t i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > 1) return false;
  return true;
}

// ---------------------------------------------------------------------------

// A vertex on EFB pixel (x, y) in the eye space of pixelSpace below.
VertexRecord at(int x, int y, float z = 0.0f) {
  VertexRecord r{};
  r.position[0] = float(x) + 0.5f;
  r.position[1] = float(y) + 0.5f;
  r.position[2] = z;
  return r;
}

class GlPointTest : public GlEfbTest {
 protected:
  void SetUp() override {
    GlEfbTest::SetUp();
    s_bp_regs[0x43] = 1;  // with alpha
    clearEfb();
  }

  // Matrix rows 0-2 of position and normal the identity; eye space is EFB
  // pixels (a vertex at (x + 0.5, y + 0.5) lands on pixel (x, y)); depth
  // = `depthScale` × eye z + `depthOffset`.
  static VertexConstants pixelSpace(float depthScale, float depthOffset) {
    VertexConstants v{};
    for (int r = 0; r < 3; ++r) {
      v.c_pos[r] = {r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f, 0.0f};
      v.c_nrm[r] = v.c_pos[r];
    }
    v.c_proj0 = {1.0f / 320.0f, -1.0f, -1.0f / 264.0f, 1.0f};
    v.c_proj1 = {depthScale, depthOffset, 1.0f, 1.0f};
    v.c_depth = {16777216.0f, 0.0f, 0.0f, 0.0f};
    return v;
  }

  // One combiner stage that outputs rasterised colour channel `channel`,
  // or the texture of map 0 at coordinate 0 when `textured`.
  static PixelConstants passThrough(uint32_t channel, bool textured = false) {
    PixelConstants p{};
    p.c_cfg = {1, 0, (7u << 16) | (7u << 19), 0};
    uint32_t cd = textured ? 8 : 10, ad = textured ? 4 : 5;
    p.c_stage[0] = {(15u << 12) | (15u << 8) | (15u << 4) | cd | (1u << 19),
                    (7u << 13) | (7u << 10) | (7u << 7) | (ad << 4) | (1u << 19),
                    (channel << 7) | (textured ? 0x40u : 0u), 0};
    for (auto& s : p.c_swap) s = {0, 1, 2, 3};
    p.c_tdim[0] = {2, 2, 0, 0};
    p.c_tcdim[0] = {2, 2, 0, 0};
    return p;
  }

  static void drawPoints(const std::vector<VertexRecord>& points, TextureHandle tex = 0) {
    std::vector<uint32_t> idx(points.size());
    for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::array<TextureBinding, 8> b{};
    b[0].view = tex;
    renderer().draw({7, 0, Topology::PointList, points, idx, std::span<const TextureBinding, 8>(b)});
  }

  static uint32_t pixel(const VertexRecord& v) {
    return readTexturePixels(s_efb, int(v.position[0]), int(v.position[1]), 1, 1)[0];
  }
};

// Eight lights around the points, each with its own colour, direction and
// coefficients.
void placeLights(VertexConstants& v) {
  const float lpos[8][3] = {{320, 264, 200}, {100, 100, 150},  {500, 400, 300}, {320, 100, 250},
                            {600, 264, 120}, {50, 480, 200},  {320, 500, 80},  {200, 264, -150}};
  const uint8_t lcol[8][4] = {{255, 200, 100, 255}, {80, 160, 240, 128}, {255, 255, 255, 200}, {200, 40, 90, 60},
                              {30, 220, 130, 255},  {140, 140, 10, 90},  {250, 90, 180, 170},  {60, 60, 250, 240}};
  for (int i = 0; i < 8; ++i) {
    v.c_lpos[i] = {lpos[i][0], lpos[i][1], lpos[i][2], 0};
    v.c_lcol[i] = {lcol[i][0] / 255.0f, lcol[i][1] / 255.0f, lcol[i][2] / 255.0f, lcol[i][3] / 255.0f};
  }
  // Spot lights point down at the plane; the specular ones carry a
  // half-angle direction.
  v.c_ldir[2] = {0.0f, 0.0f, 1.0f, 0};
  v.c_lcos[2] = {-0.5f, 1.5f, 0.0f, 0};
  v.c_ldist[2] = {0.5f, 0.002f, 0.00001f, 0};
  v.c_ldir[5] = {0.3f, -0.4f, 0.866f, 0};
  v.c_lcos[5] = {0.0f, 0.25f, 1.0f, 0};
  v.c_ldist[5] = {0.25f, 0.001f, 0.000004f, 0};
  v.c_ldir[3] = {0.2f, 0.1f, 0.9747f, 0};
  v.c_lcos[3] = {0.1f, 0.2f, 0.7f, 0};
  v.c_ldist[3] = {0.5f, 0.25f, 0.25f, 0};
  v.c_ldir[4] = {-0.6f, 0.0f, 0.8f, 0};
  v.c_lcos[4] = {0.0f, 0.0f, 1.0f, 0};
  v.c_ldist[4] = {2.0f, 1.0f, 0.5f, 0};
  for (int i : {0, 1, 6, 7}) {
    v.c_ldir[i] = {0.0f, 0.0f, 1.0f, 0};
    v.c_lcos[i] = {1.0f, 0.0f, 0.0f, 0};
    v.c_ldist[i] = {1.0f, 0.0f, 0.0f, 0};
  }
  v.c_mat[0] = {0.9f, 0.8f, 0.7f, 0.6f};
  v.c_mat[1] = {0.5f, 1.0f, 0.25f, 0.75f};
  v.c_amb[0] = {0.1f, 0.05f, 0.2f, 0.15f};
  v.c_amb[1] = {0.0f, 0.3f, 0.1f, 0.4f};
}

// Points on the plane z = 0 with assorted normals and vertex colours.
std::vector<VertexRecord> litPoints() {
  struct P {
    int x, y;
    float z;
    float n[3];
    float c0[4], c1[4];
  } const table[] = {
      {320, 264, 0, {0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {120, 80, 10, {0.3f, -0.2f, 0.9f}, {0.8f, 0.2f, 0.4f, 0.9f}, {0.1f, 0.9f, 0.3f, 0.2f}},
      {500, 420, -20, {-1, 0, 0.2f}, {0.25f, 0.5f, 0.75f, 0.5f}, {1, 0, 1, 1}},
      {60, 500, 0, {0, 0, -1}, {0.6f, 0.6f, 0.2f, 0.3f}, {0.7f, 0.7f, 0.7f, 0.7f}},
      {600, 30, 5, {2, 1, 1}, {0.9f, 0.1f, 0.1f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}},
      {250, 330, 0, {0, 0, 0}, {0.4f, 0.4f, 0.9f, 0.6f}, {0.3f, 0.2f, 0.1f, 0.9f}},
      {410, 150, 30, {0.5f, 0.5f, 0.7071f}, {0.7f, 0.3f, 0.5f, 0.25f}, {0.9f, 0.8f, 0.1f, 0.5f}},
  };
  std::vector<VertexRecord> out;
  for (const P& p : table) {
    VertexRecord r = at(p.x, p.y, p.z);
    for (int i = 0; i < 3; ++i) r.normal[i] = p.n[i];
    for (int i = 0; i < 4; ++i) {
      r.color0[i] = p.c0[i];
      r.color1[i] = p.c1[i];
    }
    out.push_back(r);
  }
  return out;
}

TEST_F(GlPointTest, LightingMatchesTheReference) {
  const uint32_t dfnClamp = 2u << 7, dfnSigned = 1u << 7, attenuate = 0x200, spot = 0x400;
  auto light = [](int i) { return i < 4 ? 1u << (2 + i) : 1u << (11 + i - 4); };
  struct Case {
    const char* name;
    uint32_t channels;  // colour channels lit by the vertex stage
    uint32_t cc0, ac0, cc1, ac1;
    uint32_t components;  // vertex colours present: 4 colour 0, 8 colour 1
    uint32_t read;        // the channel the pixel stage outputs
  } const cases[] = {
      {"clamped diffuse, lights 0 and 5", 1, 2 | light(0) | light(5) | dfnClamp, 0, 0, 0, 12, 0},
      {"signed diffuse, vertex material and ambient", 1,
       1 | 2 | 0x40 | light(1) | light(7) | dfnSigned, 1, 0, 0, 12, 0},
      {"spot lights, colour and alpha", 1, 2 | light(2) | light(5) | dfnClamp | attenuate | spot,
       2 | light(2) | dfnClamp | attenuate | spot, 0, 0, 12, 0},
      {"specular form, coefficients as given", 1, 2 | light(3) | light(4) | attenuate, 0, 0, 0, 12, 0},
      {"specular form, coefficients normalised", 1, 2 | light(3) | light(4) | dfnClamp | attenuate, 0, 0, 0, 12, 0},
      {"alpha lit alone, ambient alpha from the vertex", 1, 0, 2 | 0x40 | light(6) | light(7) | dfnClamp, 0, 0, 12,
       0},
      {"channel 1, all eight lights", 2, 0, 0,
       2 | light(0) | light(1) | light(2) | light(3) | light(4) | light(5) | light(6) | light(7) | dfnClamp,
       1 | 2 | light(1) | light(6) | dfnSigned, 12, 1},
      {"channel 1 unlit without its vertex colour", 2, 0, 0, 1, 1, 4, 1},
      {"no lit channel: the vertex colour", 0, 2 | light(0) | dfnClamp, 0, 0, 0, 12, 0},
      {"no vertex colour: white", 1, 1, 1, 0, 0, 8, 0},
  };
  const std::vector<VertexRecord> points = litPoints();
  for (const Case& c : cases) {
    clearEfb();
    VertexConstants v = pixelSpace(0.0f, 0.5f);
    placeLights(v);
    v.c_chan = {c.cc0, c.cc1, c.ac0, c.ac1};
    v.c_misc = {c.channels, 0, 0, c.components};
    renderer().uploadVertexConstants(v);
    renderer().uploadPixelConstants(passThrough(c.read));
    drawPoints(points);
    for (const VertexRecord& r : points) {
      D4 vc0 = (c.components & 4) ? D4{r.color0[0], r.color0[1], r.color0[2], r.color0[3]} : D4{1, 1, 1, 1};
      D4 vc1 = (c.components & 8) ? D4{r.color1[0], r.color1[1], r.color1[2], r.color1[3]} : D4{1, 1, 1, 1};
      D3 p = eyePosition(v, r), n = eyeNormal(v, r);
      D4 want;
      if (c.read == 0) {
        want = c.channels >= 1 ? litChannel(c.cc0, c.ac0, vc0, d4(v.c_mat[0]), d4(v.c_amb[0]), v, p, n) : vc0;
      } else {
        want = c.channels >= 2 ? litChannel(c.cc1, c.ac1, vc1, d4(v.c_mat[1]), d4(v.c_amb[1]), v, p, n) : D4{};
      }
      std::array<int, 4> got = channels(pixel(r)), expected = to255(want);
      EXPECT_TRUE(near(got, expected)) << c.name << " at (" << r.position[0] << ", " << r.position[1]
                                       << "): got " << text(got) << ", reference " << text(expected);
    }
  }
}

TEST_F(GlPointTest, FogMatchesTheReference) {
  struct Case {
    const char* name;
    uint32_t type, orthographic;
    float a, c, b, shift;
    std::vector<float> depths;
  } const cases[] = {
      {"none (type 0)", 0, 1, 2.0f, 0.25f, 0, 0, {0.5f}},
      {"none (type 1)", 1, 1, 2.0f, 0.25f, 0, 0, {0.5f}},
      {"linear, orthographic", 2, 1, 2.0f, 0.25f, 0, 0, {0.0625f, 0.25f, 0.40625f, 0.5625f, 0.75f, 0.3f}},
      {"linear (type 3), orthographic", 3, 1, 1.0f, 0.0f, 0, 0, {0.1f, 0.7f}},
      {"exponential", 4, 1, 1.5f, 0.1f, 0, 0, {0.1f, 0.3f, 0.5f, 0.9f}},
      {"exponential squared", 5, 1, 1.5f, 0.1f, 0, 0, {0.1f, 0.3f, 0.5f, 0.9f}},
      {"backward exponential", 6, 1, 1.5f, 0.1f, 0, 0, {0.1f, 0.3f, 0.5f, 0.9f}},
      {"backward exponential squared", 7, 1, 1.5f, 0.1f, 0, 0, {0.1f, 0.3f, 0.5f, 0.9f}},
      // Perspective: depths whose scaled value lies well inside an integer
      // step, so single-precision rounding cannot move the floor.
      {"linear, perspective", 2, 0, 400000.0f, 0.05f, 16000000.0f, 0, {0.6875f, 0.75f, 0.875f, 0.9375f}},
      {"exponential, perspective, shifted", 4, 0, 20000.0f, 0.0f, 1000000.0f, 4,
       {0.6875f, 0.75f, 0.8125f, 0.875f, 0.9375f}},
  };
  const std::array<int, 3> colour{200, 100, 30};
  const int alpha = 77;
  for (const Case& c : cases) {
    clearEfb();
    VertexConstants v = pixelSpace(1.0f, 0.0f);
    v.c_misc = {0, 0, 0, 4};
    renderer().uploadVertexConstants(v);
    PixelConstants p = passThrough(0);
    p.c_fogp = {c.a, c.c, c.b, c.shift};
    p.c_fogc = {c.type, c.orthographic, 0x0AF080, 0};
    renderer().uploadPixelConstants(p);
    std::vector<VertexRecord> points;
    for (size_t i = 0; i < c.depths.size(); ++i) {
      VertexRecord r = at(40 + 50 * int(i), 200, c.depths[i]);
      for (int k = 0; k < 3; ++k) r.color0[k] = float(colour[size_t(k)]) / 255.0f;
      r.color0[3] = float(alpha) / 255.0f;
      points.push_back(r);
    }
    drawPoints(points);
    for (size_t i = 0; i < points.size(); ++i) {
      std::array<int, 3> rgb = fogged(colour, c.depths[i], p);
      std::array<int, 4> want{rgb[0], rgb[1], rgb[2], alpha}, got = channels(pixel(points[i]));
      EXPECT_TRUE(near(got, want)) << c.name << " at depth " << c.depths[i] << ": got " << text(got)
                                   << ", reference " << text(want);
    }
  }
}

// The positions of every pixel of the EFB that is not (0, 0, 0, 0).
std::vector<std::pair<int, int>> litPixels() {
  std::vector<uint32_t> efb = readTexturePixels(s_efb, 0, 0, 640, 528);
  std::vector<std::pair<int, int>> lit;
  for (int y = 0; y < 528; ++y)
    for (int x = 0; x < 640; ++x)
      if (efb[size_t(y) * 640 + size_t(x)] != 0) lit.emplace_back(x, y);
  return lit;
}

// Rows past the end of a matrix array read zero. The arrays that follow in
// the block hold values that would move, hide or recolour the point if a
// row were read from them or clamped to the last one.
TEST_F(GlPointTest, PositionRowsPastTheEndReadZero) {
  VertexConstants v = pixelSpace(1.0f, 0.5f);
  v.c_proj0.w = 1.0f - 100.5f / 264.0f;  // eye y 0 is row 100
  v.c_pos[62] = {0, 1, 0, 0};
  v.c_pos[63] = {1, 0, 0, 0};
  v.c_nrm[0] = {0, 0, 0, 40};  // after c_pos in the block
  v.c_nrm[1] = {0, 0, 0, 2};
  v.c_misc = {0, 0, 0, 4};
  renderer().uploadVertexConstants(v);
  renderer().uploadPixelConstants(passThrough(0));
  VertexRecord last{};  // rows 63, 64, 65: eye (x, 0, 0)
  last.position[0] = 200.5f;
  last.position[1] = 7.0f;
  last.position[3] = 63.0f;
  VertexRecord nextToLast{};  // rows 62, 63, 64: eye (y, x, 0)
  nextToLast.position[0] = 20.0f;
  nextToLast.position[1] = 300.5f;
  nextToLast.position[3] = 62.0f;
  for (VertexRecord* r : {&last, &nextToLast}) r->color0[0] = r->color0[3] = 1.0f;
  drawPoints({last, nextToLast});
  std::vector<std::pair<int, int>> want{{200, 100}, {300, 120}};
  EXPECT_EQ(litPixels(), want);
}

TEST_F(GlPointTest, NormalRowsPastTheEndReadZero) {
  VertexConstants v = pixelSpace(0.0f, 0.5f);
  // Position rows 31-33 the identity; normal rows 31, 32, 33.
  for (int r = 0; r < 3; ++r) v.c_pos[31 + r] = v.c_pos[r];
  v.c_nrm[31] = {1, 0, 0, 0};
  v.c_post[0] = {3, 0, 0, 0};  // after c_nrm in the block
  v.c_post[1] = {0, 0, 0, 0};
  // One white light far along +x: a normal of (1, 0, 0) is lit fully.
  v.c_lpos[0] = {1100.5f, 50.5f, 0, 0};
  v.c_lcol[0] = {1, 1, 1, 1};
  v.c_mat[0] = {1, 1, 1, 1};
  v.c_chan = {2 | (1u << 2) | (2u << 7), 0, 0, 0};
  v.c_misc = {1, 0, 0, 0};
  renderer().uploadVertexConstants(v);
  renderer().uploadPixelConstants(passThrough(0));
  VertexRecord r = at(100, 50);
  r.position[3] = 31.0f;
  r.normal[0] = 1.0f;
  drawPoints({r});
  EXPECT_EQ(pixel(r), 0xFFFFFFFFu);
}

TEST_F(GlPointTest, PostTransformRowsPastTheEndReadZero) {
  VertexConstants v = pixelSpace(0.0f, 0.5f);
  // Coordinate 0 from the vertex's coordinate 0 through matrix rows 0-1,
  // then post-transform rows 63, 64, 65: (0.75, 0, 0), texel (1, 0).
  v.c_misc = {0, 1, 1, 0};
  v.c_texgen[0] = {5u << 7, 63, 0, 0};
  v.c_post[63] = {0, 0, 0, 0.75f};
  v.c_lcol[0] = {0, 0, 0, 0.75f};  // after c_post in the block
  v.c_lcol[1] = {0, 0, 0, 4.0f};
  renderer().uploadVertexConstants(v);
  renderer().uploadPixelConstants(passThrough(0, true));
  const uint32_t texels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  TextureLevel level{2, 2, texels};
  TextureHandle tex = renderer().createTexture(std::span<const TextureLevel>(&level, 1));
  VertexRecord r = at(150, 60);
  drawPoints({r}, tex);
  EXPECT_EQ(pixel(r), 0xFF00FF00u);
  renderer().releaseTexture(tex);
}

}  // namespace
