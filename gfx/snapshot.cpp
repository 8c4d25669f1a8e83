#include "gfx/snapshot.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/present_count.h"
#include "gfx/registers.h"
#include "runtime/log.h"
#include "runtime/startup.h"

namespace {

bool intervalRead = false;
int32_t interval = 0;
int32_t dumpCount = 0;

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// The whole texture as RGBA8 rows, row 0 at the top.
std::vector<uint8_t> readTexture(GLuint tex, int& width, int& height) {
  glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_WIDTH, &width);
  glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  // Some drivers return a render target's texels before the last draws
  // into it have landed unless the work is finished first.
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTextureImage(tex, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
  return pixels;
}

}  // namespace

bool writeBmp24(const std::string& path, uint32_t width, uint32_t height,
                const std::function<void(uint32_t y, uint8_t* bgr)>& row) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  uint32_t rowSize = (3 * width + 3) & ~3u;
  uint8_t header[54] = {0x42, 0x4D};
  put32(header + 2, 54 + rowSize * height);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, width);
  put32(header + 22, height);
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 34, rowSize * height);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<uint8_t> line(rowSize, 0);
  for (uint32_t r = height; ok && r-- > 0;) {
    std::fill(line.begin(), line.end(), 0);
    row(r, line.data());
    ok = std::fwrite(line.data(), 1, rowSize, f) == rowSize;
  }
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

void snapshotIfDue(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!intervalRead) {
    intervalRead = true;
    const char* v = std::getenv("ZANDORO_SNAP_EVERY");
    interval = v != nullptr ? int32_t(std::strtol(v, nullptr, 10)) : 0;
  }
  if (interval <= 0 || presentedFrameCount() % uint64_t(interval) != 0) return;
  int tw = 0, th = 0;
  std::vector<uint8_t> pixels = readTexture(s_efb, tw, th);
  // The rectangle, clamped to the frame buffer so nothing outside the image
  // is read.
  uint32_t scale = uint32_t(renderScale());
  uint32_t x0 = std::min(x * scale, uint32_t(tw)), y0 = std::min(y * scale, uint32_t(th));
  uint32_t width = std::min(w * scale, uint32_t(tw) - x0), height = std::min(h * scale, uint32_t(th) - y0);
  char name[512];
  std::snprintf(name, sizeof name, "%s/snap_%05llu.bmp", rootFolder.c_str(),
                static_cast<unsigned long long>(presentedFrameCount()));
  bool ok = writeBmp24(name, width, height, [&](uint32_t r, uint8_t* bgr) {
    const uint8_t* src = &pixels[((size_t(y0) + r) * size_t(tw) + x0) * 4];
    for (uint32_t i = 0; i < width; ++i) {
      bgr[3 * i] = src[4 * i + 2];
      bgr[3 * i + 1] = src[4 * i + 1];
      bgr[3 * i + 2] = src[4 * i];
    }
  });
  if (ok) printLog("[gfx] wrote %s\n", name);
}

void dumpEfbCopy(uint32_t tex, uint32_t dest, uint32_t format, uint32_t w, uint32_t h) {
  if (std::getenv("ZANDORO_DUMP_COPIES") == nullptr || dumpCount > 39) return;
  int tw = 0, th = 0;
  std::vector<uint8_t> pixels = readTexture(tex, tw, th);
  char name[512];
  std::snprintf(name, sizeof name, "%s/copy_%03d_%08x_f%u_%ux%u.bmp", rootFolder.c_str(), dumpCount, dest, format, w,
                h);
  writeBmp24(name, 2 * uint32_t(tw), uint32_t(th), [&](uint32_t r, uint8_t* bgr) {
    const uint8_t* src = &pixels[size_t(r) * size_t(tw) * 4];
    for (int i = 0; i < tw; ++i) {
      bgr[3 * i] = src[4 * i + 2];
      bgr[3 * i + 1] = src[4 * i + 1];
      bgr[3 * i + 2] = src[4 * i];
      uint8_t* a = bgr + 3 * (tw + i);
      a[0] = a[1] = a[2] = src[4 * i + 3];
    }
  });
  printLog("[gfx] EFB copy #%d -> %08x fmt %u %ux%u (pfmt %u)\n", dumpCount, dest, format, w, h,
           s_bp_regs[0x43] & 7);
  ++dumpCount;
}

void resetSnapshots() {
  intervalRead = false;
  interval = 0;
  dumpCount = 0;
}
