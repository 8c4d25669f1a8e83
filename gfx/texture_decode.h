// Texture formats of guest memory and their decoding into RGBA8 texels (red
// in bits 0-7, alpha in bits 24-31), one mipmap level at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes one level of width × height texels of `format` takes in guest memory.
uint32_t textureByteSize(uint32_t width, uint32_t height, uint32_t format);

// Fills width × height texels from textureByteSize(width, height, format)
// source bytes. The palette (formats 8-10) is a table of 16-bit big-endian
// entries of palette format paletteFormat; formats 8-10 without a palette,
// and formats without a decoder, give opaque magenta.
void decodeTextureLevel(uint32_t* out, const uint8_t* source, uint32_t width, uint32_t height, uint32_t format,
                        const uint8_t* palette, uint32_t paletteFormat);
