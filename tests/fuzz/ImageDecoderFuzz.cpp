// Fuzz target for the texture image decoders, run the way the image reader
// runs them: the header's size is read first, and only a size of 1 to
// kMaxImagePixels pixels is decoded. Besides not crashing, the decoder must
// give exactly the size the header declared, and every pixel byte it returns
// must be readable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "geometryio/ImageDecoder.h"
#include "geometryio/vtkExtImageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageSize header;
  if (!ReadImageHeader(data, size, header)) return 0;
  if (header.width <= 0 || header.height <= 0 ||
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) >
          vtkExtImageReader::kMaxImagePixels)
    return 0;
  ImageSize decoded;
  const DecodedPixels pixels = DecodeImage(data, size, decoded);
  if (!pixels) return 0;
  if (decoded.width != header.width || decoded.height != header.height || decoded.channels < 1 ||
      decoded.channels > 4) {
    std::fprintf(stderr, "image decoder: header %d x %d, decoded %d x %d x %d\n", header.width, header.height,
                 decoded.width, decoded.height, decoded.channels);
    std::abort();
  }
  // Reads every byte, so that a short buffer shows under the address check.
  const std::size_t count = static_cast<std::size_t>(decoded.width) * decoded.height * decoded.channels;
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += pixels.get()[i];
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
