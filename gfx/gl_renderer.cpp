#include "gfx/gl_renderer.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/gl_shader.h"
#include "gfx/perf.h"
#include "gfx/present_count.h"
#include "gfx/registers.h"
#include "gfx/snapshot.h"
#include "gfx/texture_cache.h"
#include "input/window.h"
#include "runtime/log.h"
#include "runtime/startup.h"

GLuint s_efb = 0;
GLuint s_efb_depth = 0;

namespace {

constexpr uint32_t kVertexBufferBytes = 16777216;
constexpr uint32_t kIndexBufferBytes = 4194304;
constexpr size_t kBatchVertices = 0x8000;
constexpr size_t kBatchIndices = 0x30000;
// Clockwise faces are front faces as the picture is seen (row 0 at the top).
constexpr GLenum kFrontFace = GL_CW;

SDL_Window* s_hwnd = nullptr;
SDL_GLContext s_ctx = nullptr;
int s_scale = 2;
bool s_ready = false;
bool s_swap_on_present = true;

GLuint s_efb_fbo = 0, s_copy_fbo = 0;
GLuint s_prog_main = 0, s_prog_copy = 0, s_prog_clear = 0;
GLuint s_vao = 0, s_vao_quad = 0;
GLuint s_vb = 0, s_ib = 0, s_cb_vs = 0, s_cb_ps = 0, s_cb_copy = 0;
GLuint s_smp_linear = 0, s_smp_point = 0;
GLuint s_dummy = 0;
uint32_t s_bb_width = 0, s_bb_height = 0;

const BlendDesc s_bs_off{};
const DepthDesc s_ds_off{};
const DepthDesc s_ds_z{true, true, GL_ALWAYS};
const RasterDesc s_rs_quad{GL_NONE, false, false};

DrawState s_pending;
std::vector<VertexRecord> s_batch_vertices;
std::vector<uint32_t> s_batch_indices;
uint32_t s_vb_pos = 0, s_ib_pos = 0;
bool s_pipeline_bound = false;
struct AppliedState {
  DrawState state;
  bool viewportValid = false;
} s_applied;

GlRendererStats s_stats;

void applyBlend(const BlendDesc& b, float alpha) {
  if (b.enable) {
    glEnablei(GL_BLEND, 0);
    glBlendFuncSeparatei(0, b.srcColor, b.dstColor, b.srcAlpha, b.dstAlpha);
    glBlendEquationSeparatei(0, b.opColor, b.opAlpha);
  } else {
    glDisablei(GL_BLEND, 0);
  }
  glBlendColor(0.0f, 0.0f, 0.0f, alpha);
  glColorMaski(0, (b.writeMask & 1) != 0, (b.writeMask & 2) != 0, (b.writeMask & 4) != 0, (b.writeMask & 8) != 0);
}

void applyDepth(const DepthDesc& d) {
  if (d.test) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(d.func);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(d.write ? GL_TRUE : GL_FALSE);
}

void applyRaster(const RasterDesc& r) {
  if (r.cull == GL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(r.cull);
  }
  if (r.depthClip) glDisable(GL_DEPTH_CLAMP);
  else glEnable(GL_DEPTH_CLAMP);
  if (r.scissor) glEnable(GL_SCISSOR_TEST);
  else glDisable(GL_SCISSOR_TEST);
}

void applyViewport(const Viewport& v, bool window) {
  float top = window ? float(s_bb_height) - v.top - v.height : v.top;
  glViewportIndexedf(0, v.left, top, v.width, v.height);
  glDepthRangeIndexed(0, v.minDepth, v.maxDepth);
}

void* mapRing(GLuint buffer, uint32_t pos, uint32_t bytes, const char* text) {
  GLbitfield access = GL_MAP_WRITE_BIT | (pos == 0 ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT);
  void* p = glMapNamedBufferRange(buffer, pos, bytes, access);
  if (p == nullptr) fatalError("%s failed: %08lx", text, static_cast<unsigned long>(glGetError()));
  return p;
}

void bindPipeline() {
  glBindFramebuffer(GL_FRAMEBUFFER, s_efb_fbo);
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(kFrontFace);
  glBindVertexArray(s_vao);
  glUseProgram(s_prog_main);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, s_cb_vs);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, s_cb_ps);
  s_pipeline_bound = true;
  s_applied = AppliedState{};
  s_applied.state.topology = GLenum(-1);
  s_applied.state.blendAlpha = -1.0f;
}

void applyPending() {
  DrawState& a = s_applied.state;
  const DrawState& p = s_pending;
  a.topology = p.topology;
  if (std::memcmp(a.views, p.views, sizeof a.views) != 0) {
    glBindTextures(0, 8, p.views);
    std::memcpy(a.views, p.views, sizeof a.views);
  }
  if (std::memcmp(a.samplers, p.samplers, sizeof a.samplers) != 0) {
    glBindSamplers(0, 8, p.samplers);
    std::memcpy(a.samplers, p.samplers, sizeof a.samplers);
  }
  if (a.blend != p.blend || !(a.blendAlpha == p.blendAlpha)) {
    applyBlend(*p.blend, p.blendAlpha);
    a.blend = p.blend;
    a.blendAlpha = p.blendAlpha;
  }
  if (a.depth != p.depth) {
    applyDepth(*p.depth);
    a.depth = p.depth;
  }
  if (a.raster != p.raster) {
    applyRaster(*p.raster);
    a.raster = p.raster;
  }
  bool viewportWasValid = s_applied.viewportValid;
  if (!viewportWasValid || std::memcmp(&a.viewport, &p.viewport, sizeof a.viewport) != 0) {
    applyViewport(p.viewport, false);
    a.viewport = p.viewport;
  }
  if (!viewportWasValid || std::memcmp(&a.scissor, &p.scissor, sizeof a.scissor) != 0) {
    glScissorIndexed(0, p.scissor.left, p.scissor.top, p.scissor.right - p.scissor.left,
                     p.scissor.bottom - p.scissor.top);
    a.scissor = p.scissor;
  }
  s_applied.viewportValid = true;
}

void submitBatch() {
  if (s_batch_indices.empty()) return;
  PerfTimer submitTimer(PerfSection::Submit);
  uint32_t m = uint32_t(s_batch_vertices.size() * sizeof(VertexRecord));
  uint32_t k = uint32_t(s_batch_indices.size() * 4);
  {
    PerfTimer mapTimer(PerfSection::Map);
    if (s_vb_pos + uint64_t(m) > kVertexBufferBytes) s_vb_pos = 0;
    std::memcpy(mapRing(s_vb, s_vb_pos, m, "glMapNamedBufferRange(s_vb, s_vb_pos, m, access)"),
                s_batch_vertices.data(), m);
    glUnmapNamedBuffer(s_vb);
    if (s_ib_pos + uint64_t(k) > kIndexBufferBytes) s_ib_pos = 0;
    std::memcpy(mapRing(s_ib, s_ib_pos, k, "glMapNamedBufferRange(s_ib, s_ib_pos, k, access)"),
                s_batch_indices.data(), k);
    glUnmapNamedBuffer(s_ib);
  }
  if (!s_pipeline_bound) bindPipeline();
  applyPending();
  glDrawElementsBaseVertex(s_pending.topology, GLsizei(s_batch_indices.size()), GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(uintptr_t(s_ib_pos)), GLint(s_vb_pos / sizeof(VertexRecord)));
  ++s_stats.submits;
  s_vb_pos += m;
  s_ib_pos += k;
  s_batch_vertices.clear();
  s_batch_indices.clear();
}

bool sameState(const DrawState& a, const DrawState& b) {
  return a.topology == b.topology && a.blend == b.blend && a.blendAlpha == b.blendAlpha && a.depth == b.depth &&
         a.raster == b.raster && std::memcmp(a.views, b.views, sizeof a.views) == 0 &&
         std::memcmp(a.samplers, b.samplers, sizeof a.samplers) == 0 &&
         std::memcmp(&a.viewport, &b.viewport, sizeof a.viewport) == 0 &&
         std::memcmp(&a.scissor, &b.scissor, sizeof a.scissor) == 0;
}

void appendBatch(const DrawState& state, std::span<const VertexRecord> records, std::span<const uint32_t> indices) {
  if (!s_batch_indices.empty() &&
      (!sameState(s_pending, state) || s_batch_vertices.size() + records.size() > kBatchVertices ||
       s_batch_indices.size() + indices.size() > kBatchIndices)) {
    submitBatch();
  }
  s_pending = state;
  uint32_t base = uint32_t(s_batch_vertices.size());
  s_batch_vertices.insert(s_batch_vertices.end(), records.begin(), records.end());
  for (uint32_t i : indices) s_batch_indices.push_back(i + base);
}

// Target of a quad pass: a frame buffer object, or the window.
struct QuadTarget {
  GLuint fbo;
  bool window;
};

void drawQuadPass(QuadTarget target, const Viewport& viewport, GLuint program, GLuint source, GLuint sampler,
                  const CopyConstants& constants, const BlendDesc& blend, const DepthDesc& depth) {
  submitBatch();
  s_pipeline_bound = false;
  glNamedBufferSubData(s_cb_copy, 0, sizeof constants, &constants);
  glBindTextures(0, 8, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  glClipControl(target.window ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  applyViewport(viewport, target.window);
  applyRaster(s_rs_quad);
  applyBlend(blend, 0.0f);
  applyDepth(depth);
  glBindVertexArray(s_vao_quad);
  glUseProgram(program);
  glBindBufferBase(GL_UNIFORM_BUFFER, 2, s_cb_copy);
  if (source != 0) glBindTextureUnit(0, source);
  glBindSampler(0, sampler);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTextures(0, 8, nullptr);
  ++s_stats.quadPasses;
}

void identityMatrix(CopyConstants& c) {
  for (int r = 0; r < 4; ++r) c.c_cmat[r] = Float4{r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f,
                                                   r == 2 ? 1.0f : 0.0f, r == 3 ? 1.0f : 0.0f};
}

void sourceRect(CopyConstants& c, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  c.c_src_rect = Float4{float(x) / 640.0f, float(y) / 528.0f, float(x + w) / 640.0f, float(y + h) / 528.0f};
}

// The colour matrix and offset of a texture copy.
void copyMatrix(CopyConstants& c, uint32_t format, bool intensity) {
  const Float4 R{1, 0, 0, 0}, G{0, 1, 0, 0}, B{0, 0, 1, 0}, A{0, 0, 0, 1}, Z{0, 0, 0, 0};
  const Float4 Y{0.257f, 0.504f, 0.098f, 0.0f};
  auto set = [&](Float4 r, Float4 g, Float4 b, Float4 a) {
    c.c_cmat[0] = r;
    c.c_cmat[1] = g;
    c.c_cmat[2] = b;
    c.c_cmat[3] = a;
  };
  c.c_cadd = Z;
  const float k16 = 16.0f / 255.0f;
  if (intensity && format <= 1) {
    set(Y, Y, Y, Y);
    c.c_cadd = Float4{k16, k16, k16, k16};
  } else if (intensity && format <= 3) {
    set(Y, Y, Y, A);
    c.c_cadd = Float4{k16, k16, k16, 0.0f};
  } else if (format <= 1 || format == 8) {
    set(R, R, R, R);
  } else if (format <= 3) {
    set(R, R, R, A);
  } else if (format == 4) {
    set(R, G, B, Z);
    c.c_cadd = Float4{0, 0, 0, 1};
  } else if (format == 7) {
    set(A, A, A, A);
  } else if (format == 9) {
    set(G, G, G, G);
  } else if (format == 10) {
    set(B, B, B, B);
  } else if (format == 11) {
    set(R, G, R, G);
  } else if (format == 12) {
    set(G, B, G, B);
  } else {
    set(R, G, B, A);
  }
}

constexpr uint32_t kCopyBits[16] = {4, 8, 8, 16, 16, 16, 32, 8, 8, 8, 8, 16, 16, 16, 4, 32};

GLuint createColorTexture(int width, int height) {
  GLuint t = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &t);
  glTextureStorage2D(t, 1, GL_RGBA8, width, height);
  return t;
}

void copyToTexture(uint32_t value, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  PerfTimer copyTimer(PerfSection::Copy);
  uint32_t dest = (s_bp_regs[0x4B] * 32) & 0x1FFFFFE0;
  bool half = (value & 0x200) != 0;
  uint32_t w2 = half ? std::max(1u, w / 2) : w;
  uint32_t h2 = half ? std::max(1u, h / 2) : h;
  uint32_t format = ((value >> 3) & 1) * 8 + ((value >> 4) & 7);

  GLuint tex = 0;
  auto it = s_efb_copies.find(dest);
  if (it != s_efb_copies.end() && it->second.tex != 0) {
    if (it->second.width == w2 && it->second.height == h2) {
      tex = GLuint(it->second.tex);
    } else {
      // The pending batch may sample the old texture: draw it before the
      // texture goes.
      submitBatch();
      GLuint old = GLuint(it->second.tex);
      glDeleteTextures(1, &old);
      it->second.tex = 0;
    }
  }
  if (tex == 0) tex = createColorTexture(int(w2) * s_scale, int(h2) * s_scale);

  glNamedFramebufferTexture(s_copy_fbo, GL_COLOR_ATTACHMENT0, tex, 0);
  CopyConstants c{};
  sourceRect(c, x, y, w, h);
  copyMatrix(c, format, (value & 0x8000) != 0);
  Viewport vp{0, 0, float(w2 * uint32_t(s_scale)), float(h2 * uint32_t(s_scale)), 0, 1};
  drawQuadPass({s_copy_fbo, false}, vp, s_prog_copy, s_efb, half ? s_smp_linear : s_smp_point, c, s_bs_off,
               s_ds_off);
  glNamedFramebufferTexture(s_copy_fbo, GL_COLOR_ATTACHMENT0, 0, 0);

  dumpEfbCopy(tex, dest, format, w2, h2);
  uint32_t size = w2 * h2 * kCopyBits[format] / 8;
  size = std::clamp(size, 32u, 4194304u);
  recordEfbCopy(dest, tex, w2, h2, size);
}

void present(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  {
    PerfTimer presentTimer(PerfSection::Present);
    submitBatch();
    snapshotIfDue(x, y, w, h);
    int32_t cw = 0, ch = 0;
    getClientSize(&cw, &ch);
    if (cw > 0 && ch > 0 && (uint32_t(cw) != s_bb_width || uint32_t(ch) != s_bb_height)) {
      s_bb_width = uint32_t(cw);
      s_bb_height = uint32_t(ch);
    }
    s_stats.backBufferWidth = s_bb_width;
    s_stats.backBufferHeight = s_bb_height;
    s_pipeline_bound = false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, GLsizei(s_bb_width), GLsizei(s_bb_height));
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    float W = float(s_bb_width), H = float(s_bb_height);
    const float a = 16.0f / 9.0f;
    float vw, vh;
    if (H < W / a) {
      vw = a * H;
      vh = H;
    } else {
      vw = W;
      vh = W / a;
    }
    Viewport vp{(W - vw) / 2.0f, (H - vh) / 2.0f, vw, vh, 0.0f, 1.0f};
    s_stats.presentViewport = vp;
    setPointerViewport(vp.left, vp.top, vw, vh);
    CopyConstants c{};
    sourceRect(c, x, y, w, h);
    identityMatrix(c);
    drawQuadPass({0, true}, vp, s_prog_copy, s_efb, s_smp_linear, c, s_bs_off, s_ds_off);
    if (s_swap_on_present) SDL_GL_SwapWindow(s_hwnd);
    countPresentedFrame();
  }
  if (s_perf_enabled) reportGraphicsPerf();
}

void clearRegion(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  static BlendDesc bs_cache[4];
  static bool bs_made[4] = {};
  uint32_t r = s_bp_regs[0x4F] & 0xFF, al = (s_bp_regs[0x4F] >> 8) & 0xFF;
  uint32_t b = s_bp_regs[0x50] & 0xFF, g = (s_bp_regs[0x50] >> 8) & 0xFF;
  CopyConstants c{};
  identityMatrix(c);
  c.c_clear = Float4{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f,
                     (s_bp_regs[0x43] & 7) == 1 ? float(al) / 255.0f : 1.0f};
  c.c_cadd.x = float(s_bp_regs[0x51] & 0xFFFFFF) / 16777215.0f;
  uint32_t mi = (s_bp_regs[0x41] >> 3) & 3;
  if (!bs_made[mi]) {
    bs_cache[mi].enable = false;
    bs_cache[mi].writeMask = uint8_t(((mi & 1) ? 7 : 0) | ((mi & 2) ? 8 : 0));
    bs_made[mi] = true;
  }
  bool depth = (s_bp_regs[0x40] & 0x10) != 0;
  float S = float(s_scale);
  Viewport vp{float(x) * S, float(y) * S, float(w) * S, float(h) * S, 0.0f, 1.0f};
  drawQuadPass({s_efb_fbo, false}, vp, s_prog_clear, 0, s_smp_point, c, bs_cache[mi], depth ? s_ds_z : s_ds_off);
}

void GLAPIENTRY debugMessage(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
  printLog("[gfx] GL: %s\n", message);
}

void initDevice() {
  s_scale = parseRenderScale(std::getenv("ZANDORO_SCALE"));
  s_hwnd = createMainWindow();
  bool debug = std::getenv("ZANDORO_D3D_DEBUG") != nullptr;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  s_ctx = SDL_GL_CreateContext(s_hwnd);
  if (s_ctx == nullptr) fatalError("%s failed: %s", "SDL_GL_CreateContext(s_hwnd)", SDL_GetError());
  if (SDL_GL_MakeCurrent(s_hwnd, s_ctx) != 0)
    fatalError("%s failed: %s", "SDL_GL_MakeCurrent(s_hwnd, s_ctx)", SDL_GetError());
  if (epoxy_gl_version() < 45) fatalError("%s failed: %08lx", "OpenGL 4.5 core", static_cast<unsigned long>(epoxy_gl_version()));
  SDL_GL_SetSwapInterval(0);
  if (debug) {
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(debugMessage, nullptr);
  }

  int32_t cw = 0, ch = 0;
  getClientSize(&cw, &ch);
  if (cw <= 0 || ch <= 0) SDL_GL_GetDrawableSize(s_hwnd, &cw, &ch);
  s_bb_width = uint32_t(std::max(cw, 1));
  s_bb_height = uint32_t(std::max(ch, 1));

  int ew = 640 * s_scale, eh = 528 * s_scale;
  s_efb = createColorTexture(ew, eh);
  glCreateTextures(GL_TEXTURE_2D, 1, &s_efb_depth);
  glTextureStorage2D(s_efb_depth, 1, GL_DEPTH_COMPONENT32F, ew, eh);
  glCreateFramebuffers(1, &s_efb_fbo);
  glNamedFramebufferTexture(s_efb_fbo, GL_COLOR_ATTACHMENT0, s_efb, 0);
  glNamedFramebufferTexture(s_efb_fbo, GL_DEPTH_ATTACHMENT, s_efb_depth, 0);
  if (GLenum st = glCheckNamedFramebufferStatus(s_efb_fbo, GL_FRAMEBUFFER); st != GL_FRAMEBUFFER_COMPLETE)
    fatalError("%s failed: %08lx", "glCheckNamedFramebufferStatus(s_efb_fbo)", static_cast<unsigned long>(st));
  const float black[4] = {0, 0, 0, 1};
  const float far = 1.0f;
  glClearNamedFramebufferfv(s_efb_fbo, GL_COLOR, 0, black);
  glClearNamedFramebufferfv(s_efb_fbo, GL_DEPTH, 0, &far);
  glCreateFramebuffers(1, &s_copy_fbo);

  std::string cache = rootFolder + "/bin";
  s_prog_main = buildProgram(kMainProgram.vertex, kMainProgram.fragment, cache);
  s_prog_copy = buildProgram(kCopyProgram.vertex, kCopyProgram.fragment, cache);
  s_prog_clear = buildProgram(kClearProgram.vertex, kClearProgram.fragment, cache);

  glCreateBuffers(1, &s_vb);
  glNamedBufferData(s_vb, kVertexBufferBytes, nullptr, GL_STREAM_DRAW);
  glCreateBuffers(1, &s_ib);
  glNamedBufferData(s_ib, kIndexBufferBytes, nullptr, GL_STREAM_DRAW);
  glCreateBuffers(1, &s_cb_vs);
  glNamedBufferData(s_cb_vs, sizeof(VertexConstants), nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &s_cb_ps);
  glNamedBufferData(s_cb_ps, sizeof(PixelConstants), nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &s_cb_copy);
  glNamedBufferData(s_cb_copy, sizeof(CopyConstants), nullptr, GL_DYNAMIC_DRAW);

  // The vertex record's twelve groups of four floats, locations 0-11.
  glCreateVertexArrays(1, &s_vao);
  glVertexArrayVertexBuffer(s_vao, 0, s_vb, 0, sizeof(VertexRecord));
  glVertexArrayElementBuffer(s_vao, s_ib);
  for (GLuint i = 0; i < 12; ++i) {
    glEnableVertexArrayAttrib(s_vao, i);
    glVertexArrayAttribFormat(s_vao, i, 4, GL_FLOAT, GL_FALSE, 16 * i);
    glVertexArrayAttribBinding(s_vao, i, 0);
  }
  glCreateVertexArrays(1, &s_vao_quad);

  SamplerDesc linear;
  linear.minFilter = GL_LINEAR_MIPMAP_LINEAR;
  linear.magFilter = GL_LINEAR;
  linear.maxLod = 3.402823466e38f;
  s_smp_linear = createSampler(linear);
  SamplerDesc point = linear;
  point.minFilter = GL_NEAREST_MIPMAP_NEAREST;
  point.magFilter = GL_NEAREST;
  s_smp_point = createSampler(point);

  const uint32_t white = 0xFFFFFFFF;
  s_dummy = createColorTexture(1, 1);
  glTextureSubImage2D(s_dummy, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &white);

  s_ready = true;
  printLog("[gfx] OpenGL ready, EFB %dx%d (scale %d)\n", ew, eh, s_scale);
}

class GlRenderer final : public Renderer {
 public:
  void initRenderer() override {
    if (!s_ready) initDevice();
  }

  void uploadGeometry() override { submitBatch(); }

  void uploadVertexConstants(const VertexConstants& constants) override {
    initRenderer();
    glNamedBufferSubData(s_cb_vs, 0, sizeof constants, &constants);
  }

  void uploadPixelConstants(const PixelConstants& constants) override {
    initRenderer();
    glNamedBufferSubData(s_cb_ps, 0, sizeof constants, &constants);
  }

  void draw(const DrawCall& call) override {
    initRenderer();
    DrawState state;
    state.topology = call.topology == Topology::TriangleList ? GL_TRIANGLES
                     : call.topology == Topology::LineList   ? GL_LINES
                                                             : GL_POINTS;
    for (int m = 0; m < 8; ++m) {
      const TextureBinding& t = call.textures[size_t(m)];
      state.views[m] = t.view != 0 ? GLuint(t.view) : s_dummy;
      state.samplers[m] = t.pointSampler ? s_smp_point : lookupSampler(t.mode0, t.mode1, t.hasMipmaps);
    }
    state.blend = lookupBlend();
    state.blendAlpha = blendAlpha();
    state.depth = lookupDepth();
    state.raster = lookupRaster(call.kind);
    state.viewport = drawViewport(s_scale);
    state.scissor = drawScissor(s_scale);
    appendBatch(state, call.vertices, call.indices);
  }

  TextureHandle createTexture(std::span<const TextureLevel> levels) override {
    initRenderer();
    if (levels.empty()) return 0;
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &t);
    glTextureStorage2D(t, GLsizei(levels.size()), GL_RGBA8, GLsizei(levels[0].width), GLsizei(levels[0].height));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (size_t i = 0; i < levels.size(); ++i) {
      glTextureSubImage2D(t, GLint(i), 0, 0, GLsizei(levels[i].width), GLsizei(levels[i].height), GL_RGBA,
                          GL_UNSIGNED_BYTE, levels[i].texels);
    }
    return t;
  }

  void releaseTexture(TextureHandle texture) override {
    if (texture == 0 || !s_ready || GLuint(texture) == s_dummy) return;
    // The batch may still sample it.
    submitBatch();
    GLuint t = GLuint(texture);
    glDeleteTextures(1, &t);
  }

  void onBpWrite(uint32_t reg, uint32_t, uint32_t value) override {
    if (reg != 0x52) return;
    initRenderer();
    uint32_t x = s_bp_regs[0x49] & 0x3FF, y = (s_bp_regs[0x49] >> 10) & 0x3FF;
    uint32_t w = (s_bp_regs[0x4A] & 0x3FF) + 1, h = ((s_bp_regs[0x4A] >> 10) & 0x3FF) + 1;
    if (value & 0x4000) present(x, y, w, h);
    else copyToTexture(value, x, y, w, h);
    if (value & 0x800) clearRegion(x, y, w, h);
  }
};

GlRenderer s_renderer;

}  // namespace

void installGlRenderer() { setRenderer(&s_renderer); }

int renderScale() { return s_scale; }

int parseRenderScale(const char* value) {
  if (value == nullptr) return 2;
  long s = std::strtol(value, nullptr, 10);
  return s < 2 ? 1 : s > 8 ? 8 : int(s);
}
const GlRendererStats& glRendererStats() { return s_stats; }
bool glRendererReady() { return s_ready; }
size_t pendingVertexCount() { return s_batch_vertices.size(); }
size_t pendingIndexCount() { return s_batch_indices.size(); }
uint32_t vertexRingPosition() { return s_vb_pos; }
uint32_t indexRingPosition() { return s_ib_pos; }
void setSwapOnPresent(bool swap) { s_swap_on_present = swap; }

std::vector<uint32_t> readTexturePixels(GLuint tex, int x, int y, int w, int h) {
  submitBatch();
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  glFinish();  // see readTexture in the snapshots
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTextureSubImage(tex, 0, x, y, 0, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size() * 4),
                       pixels.data());
  return pixels;
}

std::vector<uint32_t> readBackBufferPixels(int x, int y, int w, int h) {
  std::vector<uint32_t> rows(size_t(w) * size_t(h));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_pipeline_bound = false;
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, int(s_bb_height) - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  std::vector<uint32_t> pixels(rows.size());
  for (int r = 0; r < h; ++r)
    std::memcpy(&pixels[size_t(r) * size_t(w)], &rows[size_t(h - 1 - r) * size_t(w)], size_t(w) * 4);
  return pixels;
}
