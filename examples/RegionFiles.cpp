// tovrane-regions: writes and converts the geometry files of a study in the
// study format.
//
//   tovrane-regions cantilever-bracket <folder>   region files of the bundled example
//   tovrane-regions to-region <in.stl|in.vtp> <out.obrentis>
//   tovrane-regions to-stl <in.obrentis> <out.stl>
//
// The example's solids are built here in code, so the committed region files
// can always be regenerated and compared. A converted region must be a closed,
// outward-oriented triangle surface, as the study loader requires; the output
// is written under exactly the name given, and every refusal is one line on
// standard error with exit 1.
#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkObject.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>
#include <vtkXMLPolyDataReader.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "MeshCommon/core/ClosedSurfaceCheck.h"
#include "app/base/PathUtils.h"
#include "export/geometry/BoxSurface.h"
#include "export/geometry/ObrentisGeometryFile.h"

namespace {

struct Region {
  const char* file;
  vtkSmartPointer<vtkPolyData> surface;
};

// The cantilever bracket, in metres (the study is in SI units): a
// 120 x 24 x 32 mm seed region, bolted to a wall at x = 0 by a pad and
// carrying a load on a lug at its free end.
std::vector<Region> CantileverBracket() {
  return {
      {"DesignSpace.obrentis", BoxSurface(0, 0, 0, 0.120, 0.024, 0.032)},
      {"WallPad.obrentis", BoxSurface(0, 0, 0, 0.006, 0.024, 0.032)},
      {"LoadLug.obrentis", BoxSurface(0.110, 0, 0, 0.120, 0.024, 0.008)},
  };
}

const char* const kProgram = "tovrane-regions: ";

// Ends in exactly this extension, byte for byte: the geometry file writer
// turns any other spelling into ".obrentis", so only the exact one keeps the
// name the user gave.
bool EndsWith(const std::string& path, const std::string& extension) {
  return path.size() > extension.size() &&
         path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

int Refuse(const std::string& line) {
  std::cerr << kProgram << line << "\n";
  return 1;
}

// An existing, readable file (not a folder); checked before a VTK reader sees
// the path, so a missing input is one line and not a reader's error page.
bool IsReadableFile(const std::string& path) {
  if (platform::FolderExists(path)) return false;
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

bool WriteRegion(const std::string& path, vtkDataSet* data) {
  const std::string written = WriteObrentisGeometryFile(path, data);
  if (written.empty()) {
    Refuse("could not write [" + path + "]");
    return false;
  }
  std::cout << written << "\n";
  return true;
}

// The surface of an STL or VTP file as triangles (polygons and strips split);
// null when the file holds none.
vtkSmartPointer<vtkPolyData> ReadSurface(const std::string& path) {
  vtkSmartPointer<vtkPolyData> read;
  if (EndsWith(ToUpperCopy(path), ".STL")) {
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    read = reader->GetOutput();
  } else {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    read = reader->GetOutput();
  }
  if (!read || read->GetNumberOfPolys() + read->GetNumberOfStrips() == 0) return nullptr;
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(read);
  triangles->PassVertsOff();
  triangles->PassLinesOff();
  triangles->Update();
  vtkSmartPointer<vtkPolyData> surface = triangles->GetOutput();
  return surface->GetNumberOfCells() > 0 ? surface : nullptr;
}

ClosedSurfaceCheck CheckSurface(vtkPolyData* surface) {
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(surface->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i) {
    surface->GetPoint(i, points[static_cast<std::size_t>(i)].data());
  }
  std::vector<std::array<std::int64_t, 3>> triangles;
  triangles.reserve(static_cast<std::size_t>(surface->GetNumberOfCells()));
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    surface->GetCellPoints(c, ids);
    if (ids->GetNumberOfIds() != 3) continue;  // the triangle filter leaves only triangles
    triangles.push_back({ids->GetId(0), ids->GetId(1), ids->GetId(2)});
  }
  return CheckClosedSurface(points, triangles);
}

int ToRegion(const std::string& in, const std::string& out) {
  if (!EndsWith(out, ".obrentis")) return Refuse("to-region writes \".obrentis\" files, not [" + out + "]");
  const std::string upperIn = ToUpperCopy(in);
  if (!EndsWith(upperIn, ".STL") && !EndsWith(upperIn, ".VTP")) {
    return Refuse("to-region reads \".stl\" or \".vtp\" files, not [" + in + "]");
  }
  if (!IsReadableFile(in)) return Refuse("cannot read [" + in + "]");
  const vtkSmartPointer<vtkPolyData> surface = ReadSurface(in);
  if (!surface) return Refuse("no triangle surface in [" + in + "]");
  const ClosedSurfaceCheck check = CheckSurface(surface);
  if (!check.IsClosed()) return Refuse("not a closed surface: " + check.Describe() + " [" + in + "]");
  return WriteRegion(out, surface) ? 0 : 1;
}

int ToStl(const std::string& in, const std::string& out) {
  if (!EndsWith(ToUpperCopy(out), ".STL")) return Refuse("to-stl writes \".stl\" files, not [" + out + "]");
  if (!IsReadableFile(in)) return Refuse("cannot read [" + in + "]");
  const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile(in, nullptr, TextureDecoding::Skip);
  vtkPolyData* surface = vtkPolyData::SafeDownCast(data);
  if (!surface || surface->GetNumberOfCells() == 0) return Refuse("no surface in [" + in + "]");
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputData(surface);
  writer->SetFileName(out.c_str());
  writer->SetFileTypeToBinary();
  if (writer->Write() != 1) return Refuse("could not write [" + out + "]");
  std::cout << out << "\n";
  return 0;
}

int Usage() {
  std::cerr << "usage: tovrane-regions cantilever-bracket <folder>\n"
               "       tovrane-regions to-region <in.stl|in.vtp> <out.obrentis>\n"
               "       tovrane-regions to-stl <in.obrentis> <out.stl>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every fault is reported as one line of this program; VTK's own error and
  // warning output would repeat it as pages of pipeline messages.
  vtkObject::GlobalWarningDisplayOff();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "cantilever-bracket") {
    if (!IsFolder(args[1])) return Refuse("cannot create " + args[1]);
    for (const Region& region : CantileverBracket()) {
      if (!WriteRegion(JoinPath(args[1], region.file), region.surface)) return 1;
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "to-region") return ToRegion(args[1], args[2]);
  if (args.size() == 3 && args[0] == "to-stl") return ToStl(args[1], args[2]);
  return Usage();
}
