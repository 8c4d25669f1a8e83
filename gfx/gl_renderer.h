// The renderer on OpenGL 4.5 core: the GL context of the game window, the
// EFB as a scaled render target, EFB copies, clears and presents, the fixed
// shader programs, batching with streamed vertex and index rings, and the
// quad pass. Everything is made lazily by the first draw or copy, on the game
// thread, and lives until exit. D3D conventions are kept: clip depth 0..1,
// row 0 of every render target is the top of the picture.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "gfx/gl_state.h"
#include "gfx/renderer.h"

// Makes the GL renderer the installed renderer. The program's main calls it
// once before start-up.
void installGlRenderer();

// The objects other parts of the renderer use (valid once initialised).
extern GLuint s_efb;        // RGBA8 colour, (640 × scale) by (528 × scale)
extern GLuint s_efb_depth;  // DEPTH_COMPONENT32F, same size
int renderScale();
// The resolution scale ZANDORO_SCALE gives (nullptr: unset): 1 to 8, 2 when
// unset.
int parseRenderScale(const char* value);

// The pipeline state of one batch.
struct DrawState {
  GLenum topology = GL_TRIANGLES;
  GLuint views[8] = {};
  GLuint samplers[8] = {};
  const BlendDesc* blend = nullptr;
  float blendAlpha = 0.0f;
  const DepthDesc* depth = nullptr;
  const RasterDesc* raster = nullptr;
  Viewport viewport{};
  ScissorRect scissor{};
};

// What tests observe of the renderer.
struct GlRendererStats {
  uint64_t submits = 0;      // indexed draws issued
  uint64_t quadPasses = 0;
  uint32_t backBufferWidth = 0, backBufferHeight = 0;
  Viewport presentViewport{};
};
const GlRendererStats& glRendererStats();
bool glRendererReady();
// The batch being built.
size_t pendingVertexCount();
size_t pendingIndexCount();
// The next free byte of the streamed vertex and index rings.
uint32_t vertexRingPosition();
uint32_t indexRingPosition();
// Reads a rectangle of a texture as RGBA8 (row 0 = top) or of the window's
// back buffer before the next swap (row 0 = top).
std::vector<uint32_t> readTexturePixels(GLuint tex, int x, int y, int w, int h);
std::vector<uint32_t> readBackBufferPixels(int x, int y, int w, int h);
// Tests: present without swapping, so the back buffer can be read.
void setSwapOnPresent(bool swap);
