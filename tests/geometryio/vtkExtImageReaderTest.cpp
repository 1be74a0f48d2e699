#include "geometryio/vtkExtImageReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>

#include "Obrentis/ProtoFile/ProtoFile.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/geometryio/GeometryTestSupport.h"
#include "geometryio/vtkExtImageWriter.h"

using namespace geometry_test;

namespace {

// An image whose every byte tells its position: 10*y + x + 100*channel.
vtkSmartPointer<vtkImageData> MakeImage(int width, int height, int components, int depth = 1) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(width, height, depth);
  vtkNew<vtkUnsignedCharArray> scalars;
  scalars->SetNumberOfComponents(components);
  scalars->SetNumberOfTuples(static_cast<vtkIdType>(width) * height * depth);
  for (int z = 0; z < depth; ++z)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < components; ++c)
          scalars->SetComponent((z * height + y) * width + x, c, 10 * y + x + 50 * c);
  image->GetPointData()->SetScalars(scalars);
  return image;
}

int WriteImage(vtkImageData* image, const std::string& path) {
  vtkNew<vtkExtImageWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName(path);
  return writer->GetExecutive()->Update();
}

vtkSmartPointer<vtkImageData> ReadImage(const std::string& path) {
  vtkNew<vtkExtImageReader> reader;
  reader->SetFileName(path);
  if (reader->GetExecutive()->Update() == 0) return nullptr;
  return reader->GetOutput();
}

void ExpectSameImage(vtkImageData* expected, vtkImageData* actual) {
  ASSERT_NE(actual, nullptr);
  int e[3], a[3];
  expected->GetDimensions(e);
  actual->GetDimensions(a);
  ASSERT_EQ(a[0], e[0]);
  ASSERT_EQ(a[1], e[1]);
  ASSERT_EQ(a[2], 1);
  vtkDataArray* es = expected->GetPointData()->GetScalars();
  vtkDataArray* as = actual->GetPointData()->GetScalars();
  ASSERT_NE(as, nullptr);
  EXPECT_EQ(as->GetDataType(), VTK_UNSIGNED_CHAR);
  ASSERT_EQ(as->GetNumberOfComponents(), es->GetNumberOfComponents());
  for (vtkIdType i = 0; i < es->GetNumberOfTuples(); ++i)
    for (int c = 0; c < es->GetNumberOfComponents(); ++c) ASSERT_EQ(as->GetComponent(i, c), es->GetComponent(i, c));
}

}  // namespace

TEST(vtkExtImage, RgbPngRoundTripKeepsFileRowOrder) {
  const std::string path = TestFolder() + "/rgb.png";
  const auto image = MakeImage(2, 3, 3);
  ASSERT_EQ(WriteImage(image, path), 1);
  const auto back = ReadImage(path);
  ExpectSameImage(image, back);

  // VTK's own reader puts the file's last row at y = 0.
  vtkNew<vtkPNGReader> vtkReader;
  vtkReader->SetFileName(path.c_str());
  vtkReader->Update();
  vtkImageData* theirs = vtkReader->GetOutput();
  int dims[3];
  theirs->GetDimensions(dims);
  ASSERT_EQ(dims[0], 2);
  ASSERT_EQ(dims[1], 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(theirs->GetScalarComponentAsDouble(x, 2 - y, 0, c), back->GetScalarComponentAsDouble(x, y, 0, c));
}

TEST(vtkExtImage, FormatsByExtension) {
  const std::string folder = TestFolder();
  const auto image = MakeImage(4, 3, 4);
  for (const char* name : {"upper.Png", "picture.bmp", "picture.TGA"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(WriteImage(image, folder + "/" + name), 1);
    const auto back = ReadImage(folder + "/" + name);
    // BMP keeps no alpha channel in stb's writer beyond what it stores; compare colours.
    ASSERT_NE(back, nullptr);
    int dims[3];
    back->GetDimensions(dims);
    EXPECT_EQ(dims[0], 4);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(back->GetScalarComponentAsDouble(3, 2, 0, 0), 23.0);
    EXPECT_EQ(back->GetScalarComponentAsDouble(1, 0, 0, 2), 101.0);
  }
  ExpectSameImage(image, ReadImage(folder + "/upper.Png"));

  vtkObject::GlobalWarningDisplayOff();
  EXPECT_EQ(WriteImage(image, folder + "/picture.jpg"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/picture.jpg"));
  EXPECT_EQ(WriteImage(MakeImage(2, 2, 3, 2), folder + "/deep.png"), 0);
  auto floats = MakeImage(2, 2, 1);
  vtkNew<vtkFloatArray> values;
  values->SetNumberOfTuples(4);
  values->FillValue(0.5f);
  floats->GetPointData()->SetScalars(values);
  EXPECT_EQ(WriteImage(floats, folder + "/float.png"), 0);
  EXPECT_EQ(ReadImage(folder + "/missing.png"), nullptr);
  WriteAll(folder + "/garbage.png", "not an image");
  EXPECT_EQ(ReadImage(folder + "/garbage.png"), nullptr);
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_FALSE(std::filesystem::exists(folder + "/deep.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/float.png"));
}

TEST(vtkExtImage, GreyAlphaKeepsTwoComponents) {
  const std::string path = TestFolder() + "/grey.png";
  const auto image = MakeImage(5, 2, 2);
  ASSERT_EQ(WriteImage(image, path), 1);
  ExpectSameImage(image, ReadImage(path));
}

TEST(vtkExtImage, TexturesTravelBesideTheGeometryFile) {
  const std::string folder = TestFolder();
  const auto texture = MakeImage(3, 2, 3);
  vtkNew<vtkExtObrentisWriter> writer;
  writer->SetFileName((folder + "/shape").c_str());
  writer->SetInputData(TrianglesWithNormals());
  writer->AddTexture(7, texture);
  ASSERT_EQ(writer->GetExecutive()->Update(), 1);
  ASSERT_TRUE(std::filesystem::exists(folder + "/shape.7.png"));

  const auto records = ListRecords(folder + "/shape.obrentis");
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(records.back().type, "Obrentis.Texture");
  Obrentis::Texture record;
  ASSERT_TRUE(record.ParseFromString(records.back().payload));
  EXPECT_EQ(record.id(), 7u);
  EXPECT_EQ(record.name(), "shape.7.png");

  vtkNew<vtkExtObrentisReader> reader;
  reader->SetFileName((folder + "/shape.obrentis").c_str());
  ASSERT_EQ(reader->Read(), 1);
  const auto& images = reader->GetTextureImages();
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(images.begin()->first, "texture-7");
  ExpectSameImage(texture, images.begin()->second);

  // A name that leaves the folder is not followed, even to an image that exists.
  std::filesystem::create_directories(folder + "/inner");
  std::filesystem::copy_file(folder + "/shape.7.png", folder + "/inner/shape.7.png");
  ASSERT_EQ(WriteImage(texture, folder + "/outside.png"), 1);
  const std::string plain = ReadAll(folder + "/shape.obrentis");
  hlvn::ProtoFile::WriteContext context;
  context.SetMetadata("{}");
  context.Registry().Add("A.Placeholder", {});
  context.Registry().Add("Obrentis.Texture", {});
  Obrentis::Texture escape;
  escape.set_id(8);
  escape.set_name("../outside.png");
  context.AddTask([&](hlvn::ProtoFile::WriteContext& c) { c.WriteRecord("Obrentis.Texture", escape.SerializeAsString()); });
  ASSERT_TRUE(hlvn::ProtoFile::WriteFile(folder + "/inner/escape.dat", context));
  // The mesh of shape.obrentis followed by that Texture record: same header, records appended.
  const std::string escapeBytes = ReadAll(folder + "/inner/escape.dat");
  const std::string framed = escapeBytes.substr(escapeBytes.size() - escape.ByteSizeLong() - 2);
  WriteAll(folder + "/inner/shape.obrentis", plain + std::string(1, '\x06') + framed.substr(1));
  reader->SetFileName((folder + "/inner/shape.obrentis").c_str());
  ASSERT_EQ(reader->Read(), 1);
  ASSERT_EQ(reader->GetTextureImages().size(), 1u);  // only the one beside the file
  EXPECT_EQ(reader->GetTextureImages().begin()->first, "texture-7");

  // A missing image adds nothing.
  std::filesystem::remove(folder + "/shape.7.png");
  reader->SetFileName((folder + "/shape.obrentis").c_str());
  ASSERT_EQ(reader->Read(), 1);
  EXPECT_TRUE(reader->GetTextureImages().empty());
}

namespace {

// The header of a PNG image of the size given, without its pixels; the
// decoder reads the size from it alone.
std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += std::string("\0\0\0\x0dIHDR", 8);
  for (const std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  bytes += std::string("\x08\x02\0\0\0", 5);  // 8-bit RGB, no interlace
  bytes += std::string(4, '\0');               // CRC, not checked for the size
  return bytes;
}

// The header of an uncompressed 24-bit BMP image; sizes are 32-bit, so a
// BMP can declare what a PNG decoder would refuse on its own.
std::string BmpHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes = "BM";
  const auto put = [&bytes](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, 4);       // file size, not checked
  put(0, 4);       // reserved
  put(54, 4);      // pixel offset
  put(40, 4);      // info header size
  put(width, 4);
  put(height, 4);
  put(1, 2);       // planes
  put(24, 2);      // bits per pixel
  for (int i = 0; i < 6; ++i) put(0, 4);  // no compression, sizes, palette
  return bytes + std::string(64, '\0');
}

// The header of an uncompressed 24-bit TGA image; sizes are 16-bit.
std::string TgaHeader(std::uint16_t width, std::uint16_t height) {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // true colour
  bytes[12] = static_cast<char>(width & 0xFF);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 0xFF);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = 24;
  return bytes + std::string(64, '\0');
}

}  // namespace

TEST(vtkExtImage, ImagesOverThePixelLimitAndFilesThatAreNotRegularAreRefusedUnread) {
  const std::string folder = TestFolder();
  ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0600), 0);
  const struct {
    std::string name;   // below the folder, unless absolute
    std::string bytes;  // written when not empty
    std::string failure;
  } cases[] = {
      {"huge.bmp", BmpHeader(100000, 100000), "image declares 100000 x 100000 pixels, more than the limit of 67108864"},
      {"huge.tga", TgaHeader(65535, 65535), "image declares 65535 x 65535 pixels, more than the limit of 67108864"},
      {"over.tga", TgaHeader(8192, 8193), "image declares 8192 x 8193 pixels, more than the limit of 67108864"},
      {"edge.png", PngHeader(8192, 8192), ""},
      {"pipe.png", "", "image file is not a regular file"},
      {"/dev/zero", "", "image file is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name[0] == '/' ? c.name : folder + "/" + c.name;
    if (!c.bytes.empty()) WriteAll(path, c.bytes);
    vtkNew<vtkExtImageReader> reader;
    reader->SetFileName(path);
    EXPECT_EQ(reader->CheckFile(), c.failure.empty());
    EXPECT_EQ(reader->GetFailure(), c.failure.empty() ? "" : c.failure + " [" + path + "]");
    if (c.failure.empty()) continue;
    // An update refuses it the same way and allocates no pixels.
    EXPECT_EQ(ReadImage(path), nullptr);
  }
}

// Files that reached faults in image decoders: formats that are not decoded
// at all (a JPEG with a malformed Huffman table, an HDR image of width 0, a
// PNM header whose size overflows) read as no image without a refusal; BMP and
// TGA headers that declare huge or empty sizes are refused before decoding.
TEST(vtkExtImage, HostileImagesGiveNoImage) {
  const std::string folder = TestFolder();
  // Start of image, then a Huffman table whose counts add up to far more
  // codes than the table holds.
  std::string jpeg("\xFF\xD8\xFF\xC4\x00\x20\x00", 7);
  jpeg += std::string(16, '\xFF') + std::string(64, '\x01');
  const struct {
    const char* name;
    std::string bytes;
    std::string failure;  // "" for no image without a refusal
  } cases[] = {
      {"huffman.jpg", jpeg, ""},
      {"zero-width.hdr", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 0\n") + std::string(64, '\x02'), ""},
      {"overflow.ppm", "P6\n4294967295 4294967295\n255\n" + std::string(64, '\0'), ""},
      {"overflow.pgm", "P5\n99999999999999999999 1\n255\n" + std::string(64, '\0'), ""},
      {"huge.tga", TgaHeader(25360, 10489), "image declares 25360 x 10489 pixels, more than the limit of 67108864"},
      {"huge.bmp", BmpHeader(25360, 10489), "image declares 25360 x 10489 pixels, more than the limit of 67108864"},
      {"zero-width.bmp", BmpHeader(0, 4), "image declares 0 x 4 pixels, an empty image"},
      {"zero-height.tga", TgaHeader(4, 0), ""},
      {"zero-width.png", PngHeader(0, 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    WriteAll(path, c.bytes);
    vtkNew<vtkExtImageReader> reader;
    reader->SetFileName(path);
    EXPECT_EQ(reader->CheckFile(), c.failure.empty());
    vtkObject::GlobalWarningDisplayOff();
    EXPECT_EQ(reader->GetExecutive()->Update(), 0);
    vtkObject::GlobalWarningDisplayOn();
    EXPECT_EQ(reader->GetFailure(), c.failure.empty() ? "" : c.failure + " [" + path + "]");
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
  }
}

TEST(vtkExtImage, ATextureOverTheLimitRefusesItsGeometryFile) {
  const std::string folder = TestFolder() + "/refused";
  std::filesystem::create_directories(folder);
  vtkNew<vtkExtObrentisWriter> writer;
  writer->SetFileName((folder + "/shape").c_str());
  writer->SetInputData(TrianglesWithNormals());
  writer->AddTexture(7, MakeImage(3, 2, 3));
  ASSERT_EQ(writer->GetExecutive()->Update(), 1);
  const std::string texture = folder + "/shape.7.png";
  WriteAll(texture, BmpHeader(100000, 100000));

  vtkNew<vtkExtObrentisReader> reader;
  reader->SetFileName((folder + "/shape.obrentis").c_str());
  EXPECT_EQ(reader->Read(), 0);
  EXPECT_EQ(reader->GetOutput(), nullptr);
  EXPECT_EQ(reader->GetFailure(),
            "image declares 100000 x 100000 pixels, more than the limit of 67108864 [" + texture + "]");

  // Skipping texture images keeps the name and opens nothing: the file reads.
  reader->SkipTextureImagesOn();
  ASSERT_EQ(reader->Read(), 1);
  EXPECT_TRUE(reader->GetTextureImages().empty());
  EXPECT_EQ(reader->GetTextureNames(), (std::map<std::string, std::string>{{"texture-7", "shape.7.png"}}));
  std::string failure;
  EXPECT_EQ(ReadObrentisGeometryFile(folder + "/shape.obrentis", &failure), nullptr);
  EXPECT_NE(failure, "");
  EXPECT_NE(ReadObrentisGeometryFile(folder + "/shape.obrentis", &failure, TextureDecoding::Skip), nullptr);
}
