// tovrane-regions: writes and converts the geometry files of a study in the
// study format.
//
//   tovrane-regions cantilever-bracket <folder>   region files of the bundled example
//   tovrane-regions to-region <in.stl|in.vtp> <out.obrentis>
//   tovrane-regions to-stl <in.obrentis> <out.stl>
//
// The example's solids are built here in code, so the committed region files
// can always be regenerated and compared.
#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/base/PathUtils.h"
#include "export/geometry/BoxSurface.h"
#include "export/geometry/ObrentisGeometryFile.h"

namespace {

struct Region {
  const char* file;
  vtkSmartPointer<vtkPolyData> surface;
};

// The cantilever bracket, in millimetres: a 120 x 24 x 32 design space, bolted
// to a wall at x = 0 by a pad and carrying a load on a lug at its free end.
std::vector<Region> CantileverBracket() {
  return {
      {"DesignSpace.obrentis", BoxSurface(0, 0, 0, 120, 24, 32)},
      {"WallPad.obrentis", BoxSurface(0, 0, 0, 6, 24, 32)},
      {"LoadLug.obrentis", BoxSurface(110, 0, 0, 120, 24, 8)},
  };
}

bool WriteRegion(const std::string& path, vtkDataSet* data) {
  if (WriteObrentisGeometryFile(path, data).empty()) {
    std::cerr << "tovrane-regions: could not write " << path << "\n";
    return false;
  }
  std::cout << path << "\n";
  return true;
}

vtkSmartPointer<vtkPolyData> ReadSurface(const std::string& path) {
  if (HasExtension(path, ".stl")) {
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    return reader->GetOutput();
  }
  if (HasExtension(path, ".vtp")) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    return reader->GetOutput();
  }
  return nullptr;
}

int Usage() {
  std::cerr << "usage: tovrane-regions cantilever-bracket <folder>\n"
               "       tovrane-regions to-region <in.stl|in.vtp> <out.obrentis>\n"
               "       tovrane-regions to-stl <in.obrentis> <out.stl>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "cantilever-bracket") {
    if (!IsFolder(args[1])) {
      std::cerr << "tovrane-regions: cannot create " << args[1] << "\n";
      return 1;
    }
    for (const Region& region : CantileverBracket()) {
      if (!WriteRegion(JoinPath(args[1], region.file), region.surface)) return 1;
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "to-region") {
    const vtkSmartPointer<vtkPolyData> surface = ReadSurface(args[1]);
    if (!surface || surface->GetNumberOfCells() == 0) {
      std::cerr << "tovrane-regions: no surface in " << args[1] << " (STL or VTP expected)\n";
      return 1;
    }
    return WriteRegion(args[2], surface) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "to-stl") {
    vtkPolyData* surface = nullptr;
    const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile(args[1]);
    surface = vtkPolyData::SafeDownCast(data);
    if (!surface || surface->GetNumberOfCells() == 0) {
      std::cerr << "tovrane-regions: no surface in " << args[1] << "\n";
      return 1;
    }
    vtkNew<vtkSTLWriter> writer;
    writer->SetInputData(surface);
    writer->SetFileName(args[2].c_str());
    writer->SetFileTypeToBinary();
    if (writer->Write() != 1) {
      std::cerr << "tovrane-regions: could not write " << args[2] << "\n";
      return 1;
    }
    std::cout << args[2] << "\n";
    return 0;
  }
  return Usage();
}
