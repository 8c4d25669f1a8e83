#include "gfx/renderer.h"

namespace {

class NullRenderer final : public Renderer {
 public:
  void initRenderer() override {}
  void uploadGeometry() override {}
  void uploadVertexConstants(const VertexConstants&) override {}
  void uploadPixelConstants(const PixelConstants&) override {}
  void draw(const DrawCall&) override {}
  TextureHandle createTexture(std::span<const TextureLevel>) override { return ++lastHandle; }
  void releaseTexture(TextureHandle) override {}
  void onBpWrite(uint32_t, uint32_t, uint32_t) override {}

 private:
  TextureHandle lastHandle = 0;
};

NullRenderer nullRenderer;
Renderer* current = &nullRenderer;

}  // namespace

Renderer& renderer() { return *current; }
void setRenderer(Renderer* r) { current = r != nullptr ? r : &nullRenderer; }
