// tovrane-regions: writes and converts the geometry files of a study in the
// study format, and writes the bundled data-model project.
//
//   tovrane-regions cantilever-bracket <folder>   region files of the bundled example
//   tovrane-regions cantilever-pads <folder>      the bundled data-model project
//   tovrane-regions l-bracket <folder>            the second data-model project
//   tovrane-regions to-region <in.stl|in.vtp> <out.obrentis>
//   tovrane-regions to-stl <in.obrentis> <out.stl>
//
// The example's solids are built here in code, so the committed region files
// can always be regenerated and compared. A converted region must be a closed,
// outward-oriented triangle surface, as the study loader requires; the output
// is written under exactly the name given, and every refusal is one line on
// standard error with exit 1.
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkIntArray.h>
#include <vtkPoints.h>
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
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Attributes.h"
#include "schema/Designations.h"
#include "schema/Geometry.h"
#include "schema/LoadCasesAndLimits.h"
#include "schema/Materials.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/Studies.h"
#include "MeshCommon/core/ClosedSurfaceCheck.h"
#include "appbase/PathUtils.h"
#include "geometryio/BoxSurface.h"
#include "geometryio/ObrentisGeometryFile.h"

namespace {

namespace odm = ObrentisDataModel;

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

// The cantilever pads study, in SI units: a 0.2 m bar given by two end pads,
// 0.01 x 0.04 x 0.04 m each, in one keep-in geometry. The outer face at x = 0
// is clamped, the one at x = 0.2 carries 12000 N downwards; the solver starts
// from the pads' convex hull and removes steel until a safety factor of 2
// holds at the least mass.
const double kPadsForce = 12000.0;

// The pads as 24 outward triangles over 16 points. Cells 2k and 2k + 1 form
// face k; "SurfaceIds" 0 and 1 are the clamped and the loaded outer face, 2-6
// the first pad's other faces (x = 0.01, y = 0, y = 0.04, z = 0, z = 0.04),
// 7-11 the second pad's (x = 0.19 first). "BodyIds" number the pads.
vtkSmartPointer<vtkPolyData> PadsSurface() {
  struct Pad {
    double x0, x1;
    int outerFace;  // the face at x0 for the first pad, at x1 for the second
  };
  const double side = 0.04;
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  const Pad pads[2] = {{0.0, 0.01, 0}, {0.19, 0.2, 1}};
  for (const Pad& pad : pads) {
    for (int i = 0; i < 8; ++i) {
      points->InsertNextPoint((i & 1) ? pad.x1 : pad.x0, (i & 2) ? side : 0.0, (i & 4) ? side : 0.0);
    }
  }
  // The corner quads of a box over corners 0-7 (bit 0 x, bit 1 y, bit 2 z),
  // each counter-clockwise seen from outside.
  const int xLow[4] = {0, 4, 6, 2}, xHigh[4] = {1, 3, 7, 5};
  const int yLow[4] = {0, 1, 5, 4}, yHigh[4] = {2, 6, 7, 3};
  const int zLow[4] = {0, 2, 3, 1}, zHigh[4] = {4, 5, 7, 6};
  struct Face {
    int pad;
    const int* quad;
  };
  // Face order: the two outer faces, then the first pad's, then the second's.
  const Face faces[12] = {{0, xLow},  {1, xHigh}, {0, xHigh}, {0, yLow}, {0, yHigh}, {0, zLow},
                          {0, zHigh}, {1, xLow},  {1, yLow},  {1, yHigh}, {1, zLow}, {1, zHigh}};
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  auto surfaceIds = vtkSmartPointer<vtkIntArray>::New();
  surfaceIds->SetName("SurfaceIds");
  auto bodyIds = vtkSmartPointer<vtkIntArray>::New();
  bodyIds->SetName("BodyIds");
  for (int k = 0; k < 12; ++k) {
    const vtkIdType base = 8 * faces[k].pad;
    const int* q = faces[k].quad;
    const vtkIdType first[3] = {base + q[0], base + q[1], base + q[2]};
    const vtkIdType second[3] = {base + q[0], base + q[2], base + q[3]};
    for (const vtkIdType* triangle : {first, second}) {
      polys->InsertNextCell(3, triangle);
      surfaceIds->InsertNextValue(k);
      bodyIds->InsertNextValue(faces[k].pad);
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  surface->GetCellData()->AddArray(surfaceIds);
  surface->GetCellData()->AddArray(bodyIds);
  return surface;
}

template <class T>
std::shared_ptr<T> Named(const char* id) {
  auto object = std::make_shared<T>();
  object->GetId() = obrentis::ObrentisUniqueId(id);
  return object;
}

// One surface reference on the pads.
std::shared_ptr<odm::AttributeGeometryAssignment> OnFace(const char* id, const char* attribute,
                                                         const char* reference, std::int32_t face) {
  auto on = Named<odm::AttributeGeometryAssignment>(id);
  on->SetAttributeId(obrentis::ObrentisUniqueId(attribute));
  auto surface = Named<odm::GeometryReference>(reference);
  surface->SetType(odm::GeometryReferenceType::Surface);
  surface->SetGeometryComponentId(face);
  on->GetGeometryReferences().Add(surface);
  return on;
}

// An isotropic metal named `id`, with its mechanical and thermal parts named
// "<id>-mechanical", "<id>-thermal", "<id>-isotropic" and "<id>-metal".
std::shared_ptr<odm::Material> IsotropicMetal(const std::string& id, const char* name, double density,
                                              double youngModulus, double poissonRatio, double yieldStrength) {
  auto material = Named<odm::Material>(id.c_str());
  material->SetName(name);
  material->GetMechanical().GetId() = obrentis::ObrentisUniqueId(id + "-mechanical");
  material->GetThermal().GetId() = obrentis::ObrentisUniqueId(id + "-thermal");
  auto isotropic = Named<odm::MaterialMechanicalBehaviorIsotropic>((id + "-isotropic").c_str());
  isotropic->SetDensity(density);
  isotropic->SetYoungModulus(youngModulus);
  isotropic->SetPoissonRatio(poissonRatio);
  material->GetMechanical().GetBehavior().Set(isotropic);
  auto metal = Named<odm::MaterialSpecificMetal>((id + "-metal").c_str());
  metal->SetYieldStrength(yieldStrength);
  material->GetSpecific().Set(metal);
  return material;
}

// The whole study as data-model objects; the pads' payload is written by the
// save that stores the study.
std::shared_ptr<odm::SolverStudy> PadsStudy() {
  auto study = Named<odm::SolverStudy>("cantilever-pads");
  study->SetName("Cantilever pads");
  study->SetDescription("Cantilever pads");

  auto pads = Named<odm::Geometry>("pads");
  pads->SetName("Pads");
  const vtkSmartPointer<vtkPolyData> surface = PadsSurface();
  pads->GetComponent().GetId() = obrentis::ObrentisUniqueId("pads-surface");
  pads->GetComponent().SetWriter(
      [surface](const char* path) { return WriteObrentisGeometryFile(path, surface).empty() ? 1 : 0; });
  study->GetGeometry().Add(pads);

  auto designations = Named<odm::DesignationAssignment>("pads-designations");
  designations->SetGeometryId(obrentis::ObrentisUniqueId("pads"));
  auto keepIn = Named<odm::DesignationGenerativeDesignGeometry>("pads-keep-in");
  keepIn->SetType(odm::DesignationGenerativeDesignGeometryType::KeepIn);
  designations->GetDesignations().Add(keepIn);
  study->GetDesignationsAssignment().Add(designations);

  auto bending = Named<odm::LoadCase>("bending");
  bending->SetName("Bending");
  study->GetLoadCases().Add(bending);

  auto clamp = Named<odm::Constraint>("clamp");
  clamp->SetName("Clamp");
  clamp->SetLoadCaseId(obrentis::ObrentisUniqueId("bending"));
  clamp->SetUX(odm::ConstraintDOFType::Fixed);
  clamp->SetUY(odm::ConstraintDOFType::Fixed);
  clamp->SetUZ(odm::ConstraintDOFType::Fixed);
  clamp->SetCoordinateSystem(odm::CoordinateSystemType::Global);
  study->GetConstraints().Add(clamp);

  auto tipLoad = Named<odm::ForceLoad>("tip-load");
  tipLoad->SetName("Tip load");
  tipLoad->SetLoadCaseId(obrentis::ObrentisUniqueId("bending"));
  tipLoad->SetMagnitude(kPadsForce);
  tipLoad->GetDirectionUnitVector().GetId() = obrentis::ObrentisUniqueId("tip-load-direction");
  tipLoad->GetDirectionUnitVector().SetX(0.0);
  tipLoad->GetDirectionUnitVector().SetY(0.0);
  tipLoad->GetDirectionUnitVector().SetZ(-1.0);
  study->GetLoads().Add(tipLoad);

  auto attributes = Named<odm::AttributeAssignment>("pads-attributes");
  attributes->SetGeometryId(obrentis::ObrentisUniqueId("pads"));
  attributes->GetAttributes().Add(OnFace("clamp-on-pads", "clamp", "clamped-face", 0));
  attributes->GetAttributes().Add(OnFace("tip-load-on-pads", "tip-load", "loaded-face", 1));
  study->GetAttributesAssignment().Add(attributes);

  study->GetMaterials().Add(IsotropicMetal("steel", "Steel", 7850.0, 2e11, 0.3, 2.5e8));

  auto solver = Named<odm::SolverTovrane>("solver");
  solver->SetName("Tovrane");
  solver->SetResolutionType(odm::ResolutionType::Specified);
  solver->SetResolution(0.002);
  solver->SetMaterialId(obrentis::ObrentisUniqueId("steel"));
  study->GetSolutionParameters().Add(solver);

  auto objective = Named<odm::OptimizationObjectiveMinimizeMass>("minimum-mass");
  objective->SetSafetyFactor(2.0);
  study->GetOptimizationObjective().Set(objective);
  study->GetGravityLoad().GetId() = obrentis::ObrentisUniqueId("gravity");
  study->GetGravityLoad().GetDirectionUnitVector().GetId() = obrentis::ObrentisUniqueId("gravity-direction");
  study->GetGravityLoad().SetIsOn(false);
  return study;
}

// The L-bracket study, in SI units: an aluminium bracket between a wall pad
// (x = 0 to 0.01, z = 0 to 0.1), bolted to the wall at x = 0, and a tip pad
// (x = 0.11 to 0.12, z = 0.07 to 0.1) that carries the load, both 0.04 wide in
// y. A keep-out box below the arm (x from 0.02, z up to 0.06) leaves an
// L-shaped design space: a leg along the wall and an arm to the tip. Two load
// cases act on the tip pad's outer face, 1500 N down and 1500 N outwards; the
// plane y = 0.02 through the middle of the width is a symmetry plane. Half of
// the starting mass goes, at a safety factor of at least 2.
const double kBracketForce = 1500.0;

// A closed, outward surface of axis-aligned boxes, 12 triangles each. Box b's
// faces are "SurfaceIds" 6 b to 6 b + 5, in the order x low, x high, y low,
// y high, z low, z high (cells 2 k and 2 k + 1 form face k); "BodyIds"
// number the boxes.
vtkSmartPointer<vtkPolyData> BoxesSurface(const std::vector<std::array<double, 6>>& boxes) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  auto surfaceIds = vtkSmartPointer<vtkIntArray>::New();
  surfaceIds->SetName("SurfaceIds");
  auto bodyIds = vtkSmartPointer<vtkIntArray>::New();
  bodyIds->SetName("BodyIds");
  // Corners 0-7 (bit 0 x, bit 1 y, bit 2 z); each quad counter-clockwise seen
  // from outside.
  const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const std::array<double, 6>& box = boxes[b];  // x0, y0, z0, x1, y1, z1
    const vtkIdType base = points->GetNumberOfPoints();
    for (int i = 0; i < 8; ++i) {
      points->InsertNextPoint((i & 1) ? box[3] : box[0], (i & 2) ? box[4] : box[1], (i & 4) ? box[5] : box[2]);
    }
    for (int f = 0; f < 6; ++f) {
      const int* q = quads[f];
      const vtkIdType first[3] = {base + q[0], base + q[1], base + q[2]};
      const vtkIdType second[3] = {base + q[0], base + q[2], base + q[3]};
      for (const vtkIdType* triangle : {first, second}) {
        polys->InsertNextCell(3, triangle);
        surfaceIds->InsertNextValue(static_cast<int>(6 * b) + f);
        bodyIds->InsertNextValue(static_cast<int>(b));
      }
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  surface->GetCellData()->AddArray(surfaceIds);
  surface->GetCellData()->AddArray(bodyIds);
  return surface;
}

// A geometry whose payload is the given surface, written by the save.
std::shared_ptr<odm::Geometry> GeometryOf(const char* id, const char* name, const char* payload,
                                          const vtkSmartPointer<vtkPolyData>& surface) {
  auto geometry = Named<odm::Geometry>(id);
  geometry->SetName(name);
  geometry->GetComponent().GetId() = obrentis::ObrentisUniqueId(payload);
  geometry->GetComponent().SetWriter(
      [surface](const char* path) { return WriteObrentisGeometryFile(path, surface).empty() ? 1 : 0; });
  return geometry;
}

std::shared_ptr<odm::DesignationAssignment> Designate(const char* id, const char* geometry, const char* designation,
                                                      std::int32_t type) {
  auto assignment = Named<odm::DesignationAssignment>(id);
  assignment->SetGeometryId(obrentis::ObrentisUniqueId(geometry));
  auto entry = Named<odm::DesignationGenerativeDesignGeometry>(designation);
  entry->SetType(type);
  assignment->GetDesignations().Add(entry);
  return assignment;
}

std::shared_ptr<odm::SolverStudy> LBracketStudy() {
  auto study = Named<odm::SolverStudy>("l-bracket");
  study->SetName("L-bracket");
  study->SetDescription("L-bracket");

  // Face 0 is the wall pad's face at x = 0; face 7 the tip pad's at x = 0.12.
  const std::int32_t wallFace = 0;
  const std::int32_t tipFace = 7;
  study->GetGeometry().Add(GeometryOf("bracket-pads", "Pads", "bracket-pads-surface",
                                      BoxesSurface({{0.0, 0.0, 0.0, 0.01, 0.04, 0.1},
                                                    {0.11, 0.0, 0.07, 0.12, 0.04, 0.1}})));
  study->GetGeometry().Add(
      GeometryOf("under-arm", "Under the arm", "under-arm-surface", BoxesSurface({{0.02, -0.01, -0.01, 0.13, 0.05, 0.06}})));
  using Type = odm::DesignationGenerativeDesignGeometryType;
  study->GetDesignationsAssignment().Add(Designate("pads-designations", "bracket-pads", "pads-keep-in", Type::KeepIn));
  study->GetDesignationsAssignment().Add(
      Designate("under-arm-designations", "under-arm", "under-arm-keep-out", Type::KeepOut));

  auto attributes = Named<odm::AttributeAssignment>("bracket-attributes");
  attributes->SetGeometryId(obrentis::ObrentisUniqueId("bracket-pads"));
  // One load case each: a constraint and a load name the load case they act in.
  const struct {
    const char* loadCase;
    const char* name;
    const char* clamp;
    const char* clampOn;
    const char* clampFace;
    const char* load;
    const char* loadOn;
    const char* loadFace;
    const char* direction;
    double x, z;
  } cases[2] = {
      {"down", "Down", "clamp-down", "clamp-down-on-pads", "clamped-face-down", "tip-down", "tip-down-on-pads",
       "loaded-face-down", "tip-down-direction", 0.0, -1.0},
      {"out", "Out", "clamp-out", "clamp-out-on-pads", "clamped-face-out", "tip-out", "tip-out-on-pads",
       "loaded-face-out", "tip-out-direction", 1.0, 0.0},
  };
  for (const auto& c : cases) {
    auto loadCase = Named<odm::LoadCase>(c.loadCase);
    loadCase->SetName(c.name);
    study->GetLoadCases().Add(loadCase);

    auto clamp = Named<odm::Constraint>(c.clamp);
    clamp->SetName("Wall");
    clamp->SetLoadCaseId(obrentis::ObrentisUniqueId(c.loadCase));
    clamp->SetUX(odm::ConstraintDOFType::Fixed);
    clamp->SetUY(odm::ConstraintDOFType::Fixed);
    clamp->SetUZ(odm::ConstraintDOFType::Fixed);
    clamp->SetCoordinateSystem(odm::CoordinateSystemType::Global);
    study->GetConstraints().Add(clamp);

    auto load = Named<odm::ForceLoad>(c.load);
    load->SetName("Tip");
    load->SetLoadCaseId(obrentis::ObrentisUniqueId(c.loadCase));
    load->SetMagnitude(kBracketForce);
    load->GetDirectionUnitVector().GetId() = obrentis::ObrentisUniqueId(c.direction);
    load->GetDirectionUnitVector().SetX(c.x);
    load->GetDirectionUnitVector().SetY(0.0);
    load->GetDirectionUnitVector().SetZ(c.z);
    study->GetLoads().Add(load);

    attributes->GetAttributes().Add(OnFace(c.clampOn, c.clamp, c.clampFace, wallFace));
    attributes->GetAttributes().Add(OnFace(c.loadOn, c.load, c.loadFace, tipFace));
  }
  study->GetAttributesAssignment().Add(attributes);

  study->GetMaterials().Add(IsotropicMetal("aluminium", "Aluminium 6061", 2700.0, 6.9e10, 0.33, 2.4e8));

  auto solver = Named<odm::SolverTovrane>("bracket-solver");
  solver->SetName("Tovrane");
  solver->SetResolutionType(odm::ResolutionType::Specified);
  solver->SetResolution(0.002);
  solver->SetMaterialId(obrentis::ObrentisUniqueId("aluminium"));
  // n . (x - c) = d with c the centre of the solution domain: d = 0 is the
  // plane y = 0.02 through the middle of the width.
  auto symmetry = Named<odm::Plane3d>("mid-width");
  symmetry->SetDistance(0.0);
  symmetry->GetNormal().GetId() = obrentis::ObrentisUniqueId("mid-width-normal");
  symmetry->GetNormal().SetX(0.0);
  symmetry->GetNormal().SetY(1.0);
  symmetry->GetNormal().SetZ(0.0);
  solver->GetSymmetryPlanes().Add(symmetry);
  study->GetSolutionParameters().Add(solver);

  auto objective = Named<odm::OptimizationObjectiveMassTarget>("half-mass");
  objective->SetSafetyFactor(2.0);
  objective->SetTargetMassReductionPercentage(50.0);
  study->GetOptimizationObjective().Set(objective);
  study->GetGravityLoad().GetId() = obrentis::ObrentisUniqueId("bracket-gravity");
  study->GetGravityLoad().GetDirectionUnitVector().GetId() = obrentis::ObrentisUniqueId("bracket-gravity-direction");
  study->GetGravityLoad().SetIsOn(false);
  return study;
}

// Saves a study as separated documents with its payloads; identifiers of
// embedded objects are made reproducible so that a new save equals the
// committed one byte for byte.
int WriteProject(const std::string& folder, std::shared_ptr<odm::SolverStudy> (*build)()) {
  if (!IsFolder(folder)) return Refuse("cannot create " + folder);
  obrentis::SetDeterministicIds(true);
  const std::shared_ptr<odm::SolverStudy> study = build();
  const std::int32_t status = obrentis::SaveToFolder(*study, folder.c_str(), nullptr, 0);
  if (status != 0) return Refuse("could not save the study into " + folder + ", status " + std::to_string(status));
  std::cout << folder << "\n";
  return 0;
}

int Usage() {
  std::cerr << "usage: tovrane-regions cantilever-bracket <folder>\n"
               "       tovrane-regions cantilever-pads <folder>\n"
               "       tovrane-regions l-bracket <folder>\n"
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
  if (args.size() == 2 && args[0] == "cantilever-pads") return WriteProject(args[1], &PadsStudy);
  if (args.size() == 2 && args[0] == "l-bracket") return WriteProject(args[1], &LBracketStudy);
  if (args.size() == 3 && args[0] == "to-region") return ToRegion(args[1], args[2]);
  if (args.size() == 3 && args[0] == "to-stl") return ToStl(args[1], args[2]);
  return Usage();
}
