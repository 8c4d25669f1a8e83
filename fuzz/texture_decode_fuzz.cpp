// Fuzzes texture decoding: any format, size and palette format, and any
// texel bytes. The decoder must write exactly width × height texels and read
// only the bytes textureByteSize gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/texture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  uint32_t format = data[0] & 0x1F;
  uint32_t width = data[1] + (data[2] & 7) + 1;
  uint32_t height = data[3] + (data[4] & 7) + 1;
  uint32_t paletteFormat = data[5] & 3;
  bool withPalette = (data[5] & 4) != 0;
  data += 6;
  size -= 6;
  // Exactly the bytes of the level, so that any over-read is caught.
  std::vector<uint8_t> source(textureByteSize(width, height, format));
  for (size_t i = 0; i < source.size() && i < size; ++i) source[i] = data[i];
  std::vector<uint8_t> palette(32768);
  for (size_t i = 0; i < palette.size() && source.size() + i < size; ++i) palette[i] = data[source.size() + i];
  std::vector<uint32_t> out(size_t(width) * height, 0xDEADBEEF);
  decodeTextureLevel(out.data(), source.data(), width, height, format, withPalette ? palette.data() : nullptr,
                     paletteFormat);
  // Every texel is written: no decoder but RGBA8's makes this value.
  if (format != 6)
    for (uint32_t texel : out)
      if (texel == 0xDEADBEEF) std::abort();
  return 0;
}
