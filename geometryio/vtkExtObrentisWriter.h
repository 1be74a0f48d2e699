#pragma once
// Writes a VTK point set (a vtkPolyData surface or a volume mesh) with its
// field, cell and point arrays, and optionally texture images, as a geometry
// file ".obrentis": a record container of the geometry schema's messages.
//
// A pipeline filter: the output is a shallow copy of the input, and the file
// is written when the pipeline runs the filter (RequestData gives 1 when the
// whole file was written). The written file is the file name without its
// extension followed by ".obrentis"; it is written next to its final name and
// renamed over it, so a failed run leaves an earlier file as it was.
//
//     vtkNew<vtkExtObrentisWriter> writer;
//     writer->SetFileName("out/shape.obrentis");
//     writer->SetInputData(surface);
//     writer->Update();
#include <utility>
#include <vector>

#include <vtkDataSetAlgorithm.h>
#include <vtkSmartPointer.h>

class vtkImageData;

class vtkExtObrentisWriter : public vtkDataSetAlgorithm {
 public:
  static vtkExtObrentisWriter* New();
  vtkTypeMacro(vtkExtObrentisWriter, vtkDataSetAlgorithm);

  // Payload compression of every record.
  enum { CompressionNone = 0, CompressionSnappy = 1, CompressionZlib = 2 };

  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  // 1 snappy, 2 zlib ("zip" in the metadata), anything else none.
  vtkSetMacro(CompressionMode, int);
  vtkGetMacro(CompressionMode, int);
  // 1 puts the container into a zip archive as its entry "protofile.dat".
  vtkSetMacro(ZipContainer, int);
  vtkGetMacro(ZipContainer, int);

  // Appends a texture image, written beside the file as "<base>.<id>.png".
  void AddTexture(long long id, vtkImageData* image);
  void ClearTextures();

  // The images written with the file, in order.
  std::vector<std::pair<long long, vtkSmartPointer<vtkImageData>>> Textures;

 protected:
  vtkExtObrentisWriter();
  ~vtkExtObrentisWriter() override;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  char* FileName = nullptr;
  int CompressionMode = 0;
  int ZipContainer = 0;

 private:
  vtkExtObrentisWriter(const vtkExtObrentisWriter&) = delete;
  void operator=(const vtkExtObrentisWriter&) = delete;
};
