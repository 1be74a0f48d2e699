#include "geometryio/ImageDecoder.h"

#include <climits>

// The decoder is compiled here with the three formats only and with every
// function local to this file, apart from the system's stb library (which
// carries all of its decoders and is linked for the image writer).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

namespace {

void FreePixels(std::uint8_t* pixels) { stbi_image_free(pixels); }

}  // namespace

bool ReadImageHeader(const std::uint8_t* data, std::size_t size, ImageSize& header) {
  header = ImageSize();
  if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return false;
  return stbi_info_from_memory(data, static_cast<int>(size), &header.width, &header.height, &header.channels) == 1;
}

DecodedPixels DecodeImage(const std::uint8_t* data, std::size_t size, ImageSize& decoded) {
  decoded = ImageSize();
  DecodedPixels pixels(nullptr, &FreePixels);
  if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return pixels;
  pixels.reset(stbi_load_from_memory(data, static_cast<int>(size), &decoded.width, &decoded.height,
                                     &decoded.channels, 0));
  if (!pixels) decoded = ImageSize();
  return pixels;
}
