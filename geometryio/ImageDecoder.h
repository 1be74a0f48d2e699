#pragma once
// The image decoders of texture images: PNG, BMP and TGA, the formats that the
// image writer produces. No other decoder is compiled in, so a JPEG, HDR, PNM,
// GIF, PSD or PIC file is never handed to one: it reads as "not an image".
//
// The decoders work on bytes in memory; the caller reads the file, checks the
// header's size against its limits and only then decodes.
#include <cstddef>
#include <cstdint>
#include <memory>

struct ImageSize {
  int width = 0;
  int height = 0;
  int channels = 0;
};

// Pixels as decoded: rows from the file's first, 8 bits per channel.
using DecodedPixels = std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)>;

// The size that a PNG, BMP or TGA header declares; false for any other bytes
// (another format, a cut or malformed header). Decodes no pixels.
[[nodiscard]] bool ReadImageHeader(const std::uint8_t* data, std::size_t size, ImageSize& header);

// Decodes a PNG, BMP or TGA image with the file's own channels; null when the
// bytes do not decode. size is set to what was decoded.
DecodedPixels DecodeImage(const std::uint8_t* data, std::size_t size, ImageSize& decoded);
