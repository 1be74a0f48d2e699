// The solver executable on small studies in the study format: a run that
// reaches its objective with its outcomes and their physics, and bad studies
// refused with a line naming the fault.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLWriter.h>
#include <vtkUnstructuredGrid.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLPolyDataReader.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/Main.h"
#include "appbase/Report.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "TovraneDataModel/Tovrane.pb.h"
#include "export/outcome/ProtobufJson.h"
#include "tests/app/TestSupport.h"
#include "tests/export/deck/NastranDeckParser.h"
#include "tests/support/TestShapes.h"
#include "vesasolver/gpu/HostDeviceBackend.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The study: a 65 x 12 x 12 mm beam on 1 mm voxels (the boundary-condition
// regions span the 64 voxels the grid needs at least), held at x = 0 by a pad
// and pulled down at its free end; steel in N and mm.
const double kDensity = 7.85e-6;
const double kStrength = 350.0;
const double kSafetyFactor = 2.0;
const double kVoxel = 1.0;
// A coarse convergence measure and outcomes every 10 % keep the run short.
const char* const kFast = " --convergence 0.2 -v 10";

const char* const kStudy = R"({
  "optimizationObjective": {"massTarget": {"targetMassReductionPercentage": 25, "safetyFactor": 2.0, "featureResolution": 1.0}},
  "seedRegions": [{"id": "space", "regionFilename": "Space.obrentis"}],
  "boundaryConditionRegions": [{"id": "pad", "region_filename": "Pad.obrentis"},
                               {"id": "tip", "regionFilename": "Tip.obrentis"}],
  "materialProperties": {"name": "Steel", "density": 7.85e-6, "elasticModulus": 210000,
                         "poissonRatio": 0.3, "strength": 350},
  "loadcases": [{"constraints": [{"type": "VOLUME", "boundaryConditionRegionId": "pad",
                                  "constrainX": true, "constrainY": true, "constrainZ": true}],
                 "loads": [{"type": "VOLUME", "boundaryConditionRegionId": "tip",
                            "loadVector": [0, 0, -300]}]}]
})";

struct Box {
  const char* file;
  double b[6];
};
const Box kRegions[] = {
    {"Space.obrentis", {0, 0, 0, 65, 12, 12}},
    {"Pad.obrentis", {0, 0, 0, 4, 12, 12}},
    {"Tip.obrentis", {61, 0, 0, 65, 12, 12}},
};

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two texts part: the number and both versions of the first line that
// differs, empty when they are equal. A deck has tens of thousands of lines,
// too many for a whole-text diff in a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::istringstream left(a), right(b);
  std::string l, r;
  for (int line = 1;; ++line) {
    const bool hasLeft = static_cast<bool>(std::getline(left, l));
    const bool hasRight = static_cast<bool>(std::getline(right, r));
    if (!hasLeft && !hasRight) return "texts differ in their line ends";
    if (!hasLeft || !hasRight || l != r)
      return "line " + std::to_string(line) + ": \"" + (hasLeft ? l : "(end)") + "\" against \"" +
             (hasRight ? r : "(end)") + "\"";
  }
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

class StudyFormatRun : public ::testing::Test {
 protected:
  StudyFormatRun() : mRoot("studyrun") {
    for (const Box& r : kRegions) {
      WriteObrentisGeometryFile(mRoot.File(r.file),
                                testshapes::Box(r.b[0], r.b[1], r.b[2], r.b[3], r.b[4], r.b[5]));
    }
    std::ofstream(mRoot.File("Study.json")) << kStudy;
  }

  // The executable with the options, after `environment` (an env command or
  // variable assignments of the shell).
  Result Run(const std::string& options, const std::string& environment = "") {
    const std::string out = mRoot.File("stdout.txt");
    const std::string err = mRoot.File("stderr.txt");
    const std::string command = environment + " " + std::string(TOVRANE_EXECUTABLE) + " -r " + mRoot.Str() +
                                " -s study " + options + " > " + out + " 2> " + err;
    Result r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

  std::string Outcomes() const { return mRoot.File("DesignOutcomes"); }

  // Event-log records of one kind ("first", "intermediate", "last").
  std::vector<Json::Value> Records(const std::string& kind) const {
    std::vector<Json::Value> records;
    for (const std::string& line : testsupport::ReadLines(mRoot.File("events.log"))) {
      const Json::Value event = ParseJson(line);
      if (event["why"].asString() != "zyr") continue;
      const Json::Value record = ParseJson(event["what"].asString());
      if (record["Type"].asString() == kind) records.push_back(record);
    }
    return records;
  }

  TempDir mRoot;
};

// Closed and consistently oriented: every directed edge once, with its
// reverse once, after merging equal vertices.
void ExpectClosedAndOriented(vtkPolyData* surface, const std::string& what) {
  std::map<std::array<float, 3>, int> ids;
  auto id = [&](vtkIdType p) {
    double x[3];
    surface->GetPoint(p, x);
    const std::array<float, 3> key{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    return ids.emplace(key, static_cast<int>(ids.size())).first->second;
  };
  std::map<std::pair<int, int>, int> edges;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* pts = nullptr;
    surface->GetCellPoints(c, n, pts);
    ASSERT_EQ(n, 3) << what;
    const int v[3] = {id(pts[0]), id(pts[1]), id(pts[2])};
    for (int k = 0; k < 3; ++k) ++edges[{v[k], v[(k + 1) % 3]}];
  }
  int open = 0;
  int misoriented = 0;
  for (const auto& [edge, count] : edges) {
    if (count != 1) ++misoriented;
    if (edges.find({edge.second, edge.first}) == edges.end()) ++open;
  }
  EXPECT_EQ(open, 0) << what;
  EXPECT_EQ(misoriented, 0) << what;
}

// Solid angle sum over the closed surface: about 1 inside, 0 outside.
double Winding(vtkPolyData* surface, const double p[3]) {
  double total = 0;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* pts = nullptr;
    surface->GetCellPoints(c, n, pts);
    double a[3][3];
    for (int k = 0; k < 3; ++k) {
      double x[3];
      surface->GetPoint(pts[k], x);
      for (int i = 0; i < 3; ++i) a[k][i] = x[i] - p[i];
    }
    auto len = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double cross[3] = {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2],
                             a[1][0] * a[2][1] - a[1][1] * a[2][0]};
    const double la = len(a[0]), lb = len(a[1]), lc = len(a[2]);
    const double denominator = la * lb * lc + dot(a[0], a[1]) * lc + dot(a[0], a[2]) * lb + dot(a[1], a[2]) * la;
    total += 2 * std::atan2(dot(a[0], cross), denominator);
  }
  return total / (4 * M_PI);
}

double Bracketed(const std::string& out, const std::string& label) {
  const auto at = out.rfind(label);
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + label.size()));
}

TEST_F(StudyFormatRun, ReachesTheObjectiveAndSavesItsOutcomes) {
  const Result r = Run("-e -l " + mRoot.File("events.log") + kFast);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Loaded data model OK\n"), std::string::npos);
  EXPECT_NE(r.out.find("SUCCESS: objective reached\n"), std::string::npos);

  int messages = 0;
  for (int n = 0; fs::exists(Outcomes() + "/DesignOutcome-" + std::to_string(n) + ".json"); ++n) {
    const std::string name = "DesignOutcome-" + std::to_string(n);
    EXPECT_NE(r.out.find("Output: Saving outcome [" + std::to_string(n) + "]\nOutput Path: [" + Outcomes() + "/" +
                         name + "/" + name + ".obrentis]"),
              std::string::npos)
        << n;
    EXPECT_TRUE(fs::exists(Outcomes() + "/" + name + "/" + name + ".obrentis")) << n;
    ++messages;
  }
  ASSERT_GE(messages, 2);  // the first state and the final one
  EXPECT_FALSE(fs::exists(Outcomes() + "/DesignOutcome-" + std::to_string(messages)));

  EXPECT_TRUE(Records("first").empty());
  const auto last = Records("last");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["Status"].asString(), "SUCCESS");
  EXPECT_EQ(last[0]["NumberOfOutcomes"].asInt(), messages);
  // On success the record carries the iteration state's iteration number: the
  // index of the last iteration run, which counts from 0.
  int runs = 0;
  for (auto at = r.out.find("Running internal iteration ["); at != std::string::npos;
       at = r.out.find("Running internal iteration [", at + 1)) {
    EXPECT_NE(r.out.find("Running internal iteration [" + std::to_string(runs) + "]\n"), std::string::npos);
    ++runs;
  }
  ASSERT_GE(runs, 2);
  EXPECT_EQ(last[0]["NumberOfIterations"].asInt(), runs - 1);

  // The first outcome's message: lowerCamel keys, defaults printed, the shape id.
  const std::string first = ReadText(Outcomes() + "/DesignOutcome-0.json");
  for (const char* key : {"\"id\": \"0\"", "\"id\": \"11952390675388410140\"",
                          "\"filename\": \"DesignOutcome-0.obrentis\"", "\"optimizedShapeMass\": ",
                          "\"optimizedShapeVolume\": ", "\"safetyFactor\": ", "\"vonMisesStressMaximum\": ",
                          "\"displacementMaximum\": ", "\"isObjectiveReached\": false", "\"materialName\": \"Steel\""}) {
    EXPECT_NE(first.find(key), std::string::npos) << key << "\n" << first;
  }

  // Physics of the final outcome.
  const int n = messages - 1;
  const std::string name = "DesignOutcome-" + std::to_string(n);
  const Json::Value outcome = ParseJson(ReadText(Outcomes() + "/" + name + ".json"));
  EXPECT_TRUE(outcome["isObjectiveReached"].asBool());
  const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile(Outcomes() + "/" + name + "/" + name + ".obrentis");
  vtkPolyData* surface = vtkPolyData::SafeDownCast(data);
  ASSERT_NE(surface, nullptr);
  ExpectClosedAndOriented(surface, "geometry file");

  // Its STL, as the example's program converts it, read back by our own parser.
  const std::string stl = mRoot.File("final.stl");
  ASSERT_EQ(std::system((std::string(TOVRANE_REGIONS) + " to-stl " + Outcomes() + "/" + name + "/" + name +
                         ".obrentis " + stl + " > /dev/null")
                            .c_str()),
            0);
  const std::string bytes = ReadText(stl);
  ASSERT_GE(bytes.size(), 84u);
  std::uint32_t triangles = 0;
  std::memcpy(&triangles, bytes.data() + 80, 4);
  ASSERT_EQ(bytes.size(), 84u + 50u * triangles);
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> cells;
  for (std::uint32_t t = 0; t < triangles; ++t) {
    vtkIdType ids[3];
    for (int k = 0; k < 3; ++k) {
      float v[3];
      std::memcpy(v, bytes.data() + 84 + 50 * t + 12 + 12 * k, 12);
      ids[k] = points->InsertNextPoint(v[0], v[1], v[2]);
    }
    cells->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> stlSurface;
  stlSurface->SetPoints(points);
  stlSurface->SetPolys(cells);
  EXPECT_EQ(stlSurface->GetNumberOfCells(), surface->GetNumberOfCells());
  ExpectClosedAndOriented(stlSurface, "STL");

  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(surface);
  mass->Update();
  EXPECT_NEAR(Bracketed(r.out, "Surface area ["), mass->GetSurfaceArea(), 1e-6 * mass->GetSurfaceArea());
  EXPECT_NEAR(Bracketed(r.out, "Volume ["), mass->GetVolume(), 1e-6 * mass->GetVolume());
  const double volume = outcome["optimizedShapeVolume"].asDouble();
  EXPECT_NEAR(outcome["optimizedShapeMass"].asDouble(), volume * kDensity, 1e-9 * volume * kDensity);
  EXPECT_NEAR(mass->GetVolume(), volume, 0.1 * volume);
  EXPECT_LT(volume, 65 * 12 * 12);  // material was removed
  const double fos = outcome["safetyFactor"].asDouble();
  EXPECT_GE(fos, kSafetyFactor);
  EXPECT_NEAR(outcome["vonMisesStressMaximum"].asDouble() * fos, kStrength, 1e-6 * kStrength);

  // The boundary-condition regions lie in the shape, to a voxel.
  for (const Box& r : {kRegions[1], kRegions[2]}) {
    for (int corner = 0; corner < 8; ++corner) {
      double p[3];
      for (int i = 0; i < 3; ++i) {
        const double lo = r.b[i] + kVoxel;
        const double hi = r.b[i + 3] - kVoxel;
        p[i] = (corner >> i & 1) ? std::max(lo, hi) : std::min(lo, hi);
      }
      EXPECT_NEAR(Winding(surface, p), 1.0, 1e-6) << r.file << " corner " << corner;
    }
  }
}

TEST_F(StudyFormatRun, BinaryStudyAndOutcomesDecodeWithTheSchema) {
  TovraneDataModel::Study study;
  std::string reason;
  ASSERT_TRUE(ReadProtobufJson(kStudy, study, reason)) << reason;
  std::ofstream(mRoot.File("dataModel.tovrane"), std::ios::binary) << study.SerializeAsString();
  fs::remove(mRoot.File("Study.json"));
  // Two iterations: the first outcome is saved, then the limit ends the run.
  const Result r = Run("-e -p -n 2");
  EXPECT_NE(r.out.find("Loaded data model OK\n"), std::string::npos) << r.out << r.err;
  const std::string file = Outcomes() + "/DesignOutcome-0.tovrane";
  ASSERT_TRUE(fs::exists(file)) << r.out;
  EXPECT_FALSE(fs::exists(Outcomes() + "/DesignOutcome-0.json"));
  const std::string decoded = mRoot.File("decoded.txt");
  const std::string command = std::string(TOVRANE_PROTOC) + " --proto_path=" + TOVRANE_PROTO_DIR +
                              " --decode=TovraneDataModel.DesignOutcome Tovrane.proto < " + file + " > " + decoded;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = ReadText(decoded);
  EXPECT_NE(text.find("id: \"11952390675388410140\""), std::string::npos) << text;
  EXPECT_NE(text.find("filename: \"DesignOutcome-0.obrentis\""), std::string::npos) << text;
  EXPECT_NE(text.find("material_name: \"Steel\""), std::string::npos) << text;
}

// A bad study ends the run with exit 2 and a line naming the fault; nothing
// is written into DesignOutcomes.
TEST_F(StudyFormatRun, BadStudiesAreRefusedWithALineNamingTheFault) {
  WriteObrentisGeometryFile(mRoot.File("Volume.obrentis"), [] {
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->SetPoints(testshapes::UnitCube()->GetPoints());
    const vtkIdType tet[4] = {0, 1, 2, 4};
    grid->InsertNextCell(VTK_TETRA, 4, tet);
    return grid;
  }());
  vtkNew<vtkSTLWriter> stl;
  stl->SetInputData(testshapes::Box(61, 0, 0, 65, 12, 12));
  stl->SetFileName(mRoot.File("Tip.stl").c_str());
  stl->Write();
  // The tip with its last face missing: a surface a voxeliser cannot close.
  {
    const vtkSmartPointer<vtkPolyData> open = testshapes::Box(61, 0, 0, 65, 12, 12);
    vtkNew<vtkCellArray> polys;
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < 10; ++c) {
      open->GetCellPoints(c, ids);
      polys->InsertNextCell(ids);
    }
    open->SetPolys(polys);
    ASSERT_FALSE(WriteObrentisGeometryFile(mRoot.File("Open.obrentis"), open).empty());
  }

  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string study = kStudy;
  const struct {
    const char* name;
    std::string study;  // empty: no Study.json
    std::string options;
    std::string line;
  } cases[] = {
      {"no study file", "", "-e", "Study: study file not found ["},
      {"binary study missing", study, "-e -p", "Failed to parse Tovrane data model.\n"},
      {"misspelt key", replace(study, "\"regionFilename\": \"Tip", "\"regionFileName\": \"Tip"), "-e",
       "Study: study file cannot be read: "},
      {"two-value load vector", replace(study, "[0, 0, -300]", "[0, -300]"), "-e",
       "Study: load case [0] load [0]: loadVector needs 3 values, has 2"},
      {"unknown load type", replace(study, "\"type\": \"VOLUME\", \"boundaryConditionRegionId\": \"tip\"",
                                    "\"type\": 12, \"boundaryConditionRegionId\": \"tip\""),
       "-e", "Study: load case [0] load [0]: unknown load type [12]"},
      {"load naming no region", replace(study, "\"boundaryConditionRegionId\": \"tip\"",
                                        "\"boundaryConditionRegionId\": \"space\""),
       "-e", "Study: load case [0] load [0]: region [space] is not a boundary-condition region"},
      {"missing region file", replace(study, "Tip.obrentis", "Gone.obrentis"), "-e",
       "Study: region [tip]: region file not found ["},
      {"STL as region", replace(study, "Tip.obrentis", "Tip.stl"), "-e",
       "Study: region [tip]: region file holds no readable geometry (a geometry file"},
      {"volume mesh as region", replace(study, "Tip.obrentis", "Volume.obrentis"), "-e",
       "Study: region [tip]: region file is not a triangle surface ["},
      {"open region", replace(study, "Tip.obrentis", "Open.obrentis"), "-e",
       "Study: region [tip]: region file is not a closed surface [" + mRoot.File("Open.obrentis") + "]"},
      {"no feature resolution", replace(study, ", \"featureResolution\": 1.0", ""), "-e",
       "Study: the optimization objective needs a positive featureResolution (the voxel size), has [0]"},
      // Without -e the study is looked for among the project's data-model
      // documents, which this root does not hold.
      {"no -e", study, "", "ERROR(1043): ODM general load failure - ["},
  };
  for (const auto& c : cases) {
    fs::remove_all(Outcomes());
    fs::remove(mRoot.File("Study.json"));
    if (!c.study.empty()) std::ofstream(mRoot.File("Study.json")) << c.study;
    const Result r = Run(c.options);
    EXPECT_EQ(r.code, 2) << c.name;
    EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << c.name << "\n" << r.out << r.err;
    if (c.options == "-e") {
      EXPECT_NE(r.out.find("ERROR(1016): InitializeTopoOptModel failed"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(!fs::exists(Outcomes()) || fs::is_empty(Outcomes())) << c.name;
  }
}

// ---- Debug output and the Nastran deck of the final shape

// The first number in brackets after the text, or -1.
double BracketNumber(const std::string& out, const std::string& text) {
  const auto at = out.find(text);
  if (at == std::string::npos) return -1.0;
  const auto open = out.find('[', at + text.size() - 1);
  return open == std::string::npos ? -1.0 : std::strtod(out.c_str() + open + 1, nullptr);
}

// Three iterations in debug mode: the voxel images of the iterations, the
// outcome shapes and the bundle of the study, all readable, and no temporary
// file left behind.
TEST_F(StudyFormatRun, DebugRunWritesVoxelImagesShapesAndTheBundle) {
  const std::string temp = mRoot.File("temp");
  fs::create_directories(temp);
  const char* previous = std::getenv("TEMP");
  const std::string saved = previous ? previous : "";
  setenv("TEMP", temp.c_str(), 1);
  const Result r = Run("-e -d --voxel_fields -n 3 -v 0 -l " + mRoot.File("events.log"));
  if (previous) {
    setenv("TEMP", saved.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
  EXPECT_NE(r.out.find("Debug mode active"), std::string::npos) << r.out << r.err;
  const fs::path debug = fs::path(mRoot.Str()) / "study" / "debug";

  // One voxel image per analysis, each with every result field. The advection
  // speeds are those of the step that made the analysed shape: none before the
  // first step, some voxels growing and some receding after it.
  for (int k = 0; k < 3; ++k) {
    const std::string image = (debug / ("VoxelMesh-" + std::to_string(k) + ".vti")).string();
    ASSERT_TRUE(fs::exists(image)) << k << r.out;
    vtkNew<vtkXMLImageDataReader> imageReader;
    imageReader->SetFileName(image.c_str());
    imageReader->Update();
    vtkPointData* fields = imageReader->GetOutput()->GetPointData();
    ASSERT_NE(fields->GetArray("Type"), nullptr);
    EXPECT_EQ(fields->GetArray("Type")->GetDataType(), VTK_UNSIGNED_CHAR);
    const std::pair<const char*, int> arrays[] = {{"Type", 1},         {"vonMisesStress", 1}, {"EnergyDensity", 1},
                                                  {"AdvectSpeed", 1},  {"StressTensor", 6},   {"DeflectionField", 3}};
    EXPECT_EQ(fields->GetNumberOfArrays(), 6) << k;
    for (const auto& [name, components] : arrays) {
      ASSERT_NE(fields->GetArray(name), nullptr) << name << k;
      EXPECT_EQ(fields->GetArray(name)->GetNumberOfComponents(), components) << name << k;
      EXPECT_EQ(fields->GetArray(name)->GetNumberOfTuples(), imageReader->GetOutput()->GetNumberOfPoints()) << name;
    }
    EXPECT_GT(fields->GetArray("vonMisesStress")->GetRange()[1], 0.0) << k;
    const double* speed = fields->GetArray("AdvectSpeed")->GetRange();
    if (k == 0) {
      EXPECT_EQ(speed[0], 0.0);
      EXPECT_EQ(speed[1], 0.0);
    } else {
      EXPECT_LT(speed[0], 0.0) << k;
      EXPECT_GT(speed[1], 0.0) << k;
    }
  }
  EXPECT_FALSE(fs::exists(debug / "VoxelMesh-3.vti"));

  // The iteration limit ends the run after its three iterations; the record
  // counts them.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("Running internal iteration [2]\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Running internal iteration [3]"), std::string::npos);
  const auto last = Records("last");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["Status"].asString(), "FAILED");
  EXPECT_EQ(last[0]["Message"].asString(), "ERROR(1059): iteration limit reached, objective failed");
  EXPECT_EQ(last[0]["NumberOfIterations"].asInt(), 3);

  const std::string shape = Outcomes() + "/debug/OptimizedShape-0.vtp";
  ASSERT_TRUE(fs::exists(shape));
  vtkNew<vtkXMLPolyDataReader> shapeReader;
  shapeReader->SetFileName(shape.c_str());
  shapeReader->Update();
  EXPECT_GT(shapeReader->GetOutput()->GetNumberOfCells(), 0);

  // The bundle passes the zip tool's test; its members open.
  const std::string bundle = (debug / "study.velmoth").string();
  ASSERT_TRUE(fs::exists(bundle));
  ASSERT_EQ(std::system(("unzip -tq '" + bundle + "' > /dev/null").c_str()), 0);
  const std::string unpacked = mRoot.File("unpacked");
  ASSERT_EQ(std::system(("unzip -q '" + bundle + "' -d '" + unpacked + "'").c_str()), 0);
  std::set<std::string> members;
  for (const auto& entry : fs::directory_iterator(unpacked)) members.insert(entry.path().filename().string());
  EXPECT_EQ(members, (std::set<std::string>{"OptGeometry.vtp", "OptPort.vtp", "OptSeed.vtp", "TopOptModel.json.data"}));
  for (const char* member : {"OptGeometry.vtp", "OptPort.vtp", "OptSeed.vtp"}) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName((unpacked + "/" + member).c_str());
    reader->Update();
    EXPECT_GT(reader->GetOutput()->GetNumberOfCells(), 0) << member;
  }
  const Json::Value dump = ParseJson(ReadText(unpacked + "/TopOptModel.json.data"));
  EXPECT_TRUE(dump.isObject());
  EXPECT_TRUE(dump.isMember("OptLoadCases"));
  EXPECT_TRUE(fs::is_empty(temp)) << "temporary files stayed";
}

// The deck of the final shape, read back by the test's own card reader.
TEST_F(StudyFormatRun, NastranDeckOfTheFinalShapeReadsBack) {
  const std::string deckPath = mRoot.File("final.nas");
  // Without a user's choice the solver's team follows the machine's load from
  // one iteration to the next, and sums taken by another number of threads
  // differ in their last bits: both runs keep the team fixed, so that the
  // second deck must equal the first.
  const std::string fixedTeam = "env OMP_DYNAMIC=false";
  const Result r = Run("-e -n 3 -v 0 --nastran " + deckPath, fixedTeam);
  ASSERT_NE(r.out.find("Generating NASTRAN file [" + deckPath + "]\n"), std::string::npos) << r.out << r.err;
  ASSERT_TRUE(fs::exists(deckPath)) << r.out;
  const nastran::Deck deck = nastran::Parse(ReadText(deckPath));
  EXPECT_TRUE(deck.faults.empty()) << deck.faults.front();
  EXPECT_TRUE(deck.sawEndData);
  const double tetrahedra = BracketNumber(r.out, "NASTRAN mesh: [");
  const double points = BracketNumber(r.out, "quadratic tetrahedra, [");
  const double meshSize = BracketNumber(r.out, "grid points, mesh size [");
  ASSERT_GT(tetrahedra, 0.0) << r.out;
  // The refiner took the Delaunay tetrahedra and added layers.
  const double delaunay = BracketNumber(r.out, "(refined from [");
  EXPECT_GT(delaunay, 0.0) << r.out;
  EXPECT_GT(tetrahedra, delaunay) << r.out;
  EXPECT_NE(r.out.find("] Delaunay tetrahedra)"), std::string::npos) << r.out;
  // A second run writes the same deck.
  const std::string again = mRoot.File("again.nas");
  Run("-e -n 3 -v 0 --nastran " + again, fixedTeam);
  EXPECT_EQ(FirstDifference(ReadText(deckPath), ReadText(again)), "");

  const auto grids = deck.Named("GRID");
  ASSERT_EQ(static_cast<double>(grids.size()), points);
  std::vector<std::array<double, 3>> xyz(grids.size() + 1);
  for (const auto* g : grids) xyz.at(static_cast<std::size_t>(g->Int(0))) = {g->Real(2), g->Real(3), g->Real(4)};
  const auto tetras = deck.Named("CTETRA");
  ASSERT_EQ(static_cast<double>(tetras.size()), tetrahedra);
  for (const auto* t : tetras) {
    ASSERT_EQ(t->fields.size(), 12u);
    for (std::size_t k = 2; k < 12; ++k) {
      ASSERT_GE(t->Int(k), 1);
      ASSERT_LE(t->Int(k), static_cast<int>(grids.size()));
    }
    std::array<double, 3> p[4];
    for (int k = 0; k < 4; ++k) p[k] = xyz[static_cast<std::size_t>(t->Int(2 + k))];
    double e[3][3];
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) e[k][a] = p[k + 1][a] - p[0][a];
    const double six = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    EXPECT_GT(six, 0.0);
  }
  const auto mats = deck.Named("MAT1");
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_DOUBLE_EQ(mats[0]->Real(1), 210000.0);
  EXPECT_DOUBLE_EQ(mats[0]->Real(3), 0.3);
  EXPECT_DOUBLE_EQ(mats[0]->Real(4), kDensity);

  ASSERT_EQ(deck.subcases.size(), 1u);
  EXPECT_EQ(deck.subcases[0].spc, 10);
  EXPECT_EQ(deck.subcases[0].load, 10);
  // The forces sum to the applied load less what was reported dropped.
  const std::regex dropped(R"(dropped \(force ([-0-9.e+]+) ([-0-9.e+]+) ([-0-9.e+]+)\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, dropped)) << r.out;
  const double applied[3] = {0.0, 0.0, -300.0};
  double sum[3] = {0.0, 0.0, 0.0};
  for (const auto* f : deck.Named("FORCE")) {
    EXPECT_EQ(f->Int(0), 10);
    for (int a = 0; a < 3; ++a) sum[a] += f->Real(4 + static_cast<std::size_t>(a));
  }
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(sum[a], applied[a] - std::stod(m[a + 1]), 1e-6) << a;
  // Every constrained grid lies at the pad (x up to 4), within a voxel and the
  // mesh size.
  const std::set<int> codes = {1, 2, 12, 3, 13, 23, 123};
  const auto spcs = deck.Named("SPC1");
  ASSERT_FALSE(spcs.empty());
  for (const auto* s : spcs) {
    EXPECT_EQ(s->Int(0), 10);
    EXPECT_EQ(codes.count(s->Int(1)), 1u) << s->Int(1);
    for (std::size_t k = 2; k < s->fields.size(); ++k) {
      EXPECT_LE(xyz.at(static_cast<std::size_t>(s->Int(k)))[0], 4.0 + kVoxel + meshSize);
    }
  }
}

// A deck that cannot be written: one warning line, no file, and the run ends
// as it would have without the deck. An --initial extension no writer knows
// is refused before the study is read.
TEST_F(StudyFormatRun, NastranFailuresAndInitialShapeOptions) {
  const std::string good = mRoot.File("ok.nas");
  const std::string missing = mRoot.File("no/such/folder/deck.nas");
  const Result written = Run("-e -n 2 -v 0 --nastran " + good);
  const Result failed = Run("-e -n 2 -v 0 --nastran " + missing);
  EXPECT_TRUE(fs::exists(good));
  EXPECT_EQ(failed.code, written.code);
  EXPECT_NE(failed.out.find("WARNING(1062): the file cannot be opened for writing, NASTRAN file not written [" +
                            missing + "]\n"),
            std::string::npos)
      << failed.out;
  EXPECT_FALSE(fs::exists(mRoot.File("no")));

  const Result obj = Run("-e --initial " + mRoot.File("shape.obj"));
  EXPECT_EQ(obj.code, 2);
  EXPECT_NE(obj.out.find("ERROR(1019): the option '--initial' needs a file ending in obrentis, stl, vtp ["),
            std::string::npos)
      << obj.out;
  EXPECT_EQ(obj.out.find("Loaded data model"), std::string::npos);
  const std::string stl = mRoot.File("start.STL");
  Run("-e --initial " + stl);
  ASSERT_TRUE(fs::exists(stl));
  std::ifstream in(stl, std::ios::binary);
  char header[84];
  in.read(header, sizeof header);
  std::uint32_t triangles = 0;
  std::memcpy(&triangles, header + 80, 4);
  EXPECT_EQ(fs::file_size(stl), 84u + 50u * triangles);  // binary STL
  EXPECT_GT(triangles, 0u);
}
// ---- end of the debug output and Nastran deck runs

// The OpenMP runtime's own report of its settings (OMP_DISPLAY_ENV=VERBOSE,
// on standard error at its start): without a user's choice the program runs
// with the short spin count, a third of the runtime's own; a user's own
// policy stays.
TEST_F(StudyFormatRun, IdleThreadsSpinBrieflyUnlessTheUserChoseOtherwise) {
  const std::string clean = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u OMP_DYNAMIC OMP_DISPLAY_ENV=VERBOSE";
  const struct {
    std::string environment;
    std::string spinCount;  // of the runtime the program runs with
    std::size_t starts;     // reports of the runtime: one per start of the program
  } cases[] = {
      {clean, "100000", 2},
      {clean + " OMP_WAIT_POLICY=ACTIVE", "30000000000", 1},
      {clean + " GOMP_SPINCOUNT=1234", "1234", 1},
      {clean + " OMP_DYNAMIC=false", "300000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    const Result r = Run("-h", c.environment);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Obrentis-DM 14.12.0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Obrentis-DM 14.12.0"), r.out.rfind("Obrentis-DM 14.12.0")) << r.out;  // one banner
    const std::regex spin("GOMP_SPINCOUNT = '([0-9]+)'");
    std::vector<std::string> counts;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), spin); it != std::sregex_iterator(); ++it) {
      counts.push_back((*it)[1]);
    }
    ASSERT_EQ(counts.size(), c.starts) << r.err;
    EXPECT_EQ(counts.back(), c.spinCount) << r.err;
  }
}

// The study format has no stored outcomes: a restart is refused before the
// event log, the study folder or any outcome is written.
TEST_F(StudyFormatRun, RestartOfTheStudyFormatIsRefusedBeforeAnythingIsWritten) {
  std::set<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(mRoot.Str())) before.insert(entry.path().string());
  const Result r = Run("-e --restart 5 -l " + mRoot.File("events.log"));
  EXPECT_EQ(r.code, 2);
  const auto lines = testsupport::SplitLines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[lines.size() - 2], "ERROR(1019): --restart needs a data-model study; the study format (-e) starts afresh");
  std::set<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(mRoot.Str())) after.insert(entry.path().string());
  after.erase(mRoot.File("stdout.txt"));
  after.erase(mRoot.File("stderr.txt"));
  EXPECT_EQ(after, before);
}

// SIGINT and SIGTERM stop a run as the stop file does: the iteration under
// way ends, its state is saved, "Stopping solver..." and exit 0; every
// outcome written is whole. After the stop file there is no "last" record;
// after a signal the run ends as one that missed its objective: the lightest
// outcome meeting the target is named and the "last" record says "FAILED".
TEST_F(StudyFormatRun, SignalsStopTheRunAsTheStopFileDoes) {
  const struct {
    const char* name;
    const char* stop;  // shell command given the program's process id in $1
    const char* where;
  } cases[] = {
      {"stop file", "touch study.stop", nullptr},
      {"SIGINT", "kill -INT $1", "SIGINT"},
      {"SIGTERM", "kill -TERM $1", "SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Outcomes());
    fs::remove(mRoot.File("pid"));
    // A watcher in the background stops the program once the first outcome
    // is saved; the program runs in the foreground, so the shell leaves its
    // signals at their default, and writes its process id first.
    const std::string stop = mRoot.File("stop.sh");
    std::ofstream(stop) << c.stop << "\n";
    const std::string watcher =
        "( cd " + mRoot.Str() + " && i=0; while [ $i -lt 3000 ]; do "
        "if [ -s pid ]; then kill -0 $(cat pid) 2>/dev/null || break; "
        "if [ -f DesignOutcomes/DesignOutcome-0.json ]; then sh stop.sh $(cat pid); break; fi; fi; "
        "sleep 0.02; i=$((i+1)); done ) & sh -c 'echo $$ > " + mRoot.File("pid") + "; exec \"$0\" \"$@\"'";
    const std::string deck = mRoot.File("stopped.nas");
    fs::remove(deck);
    const Result r = Run("-e -l " + mRoot.File("events.log") + " --nastran " + deck + kFast, watcher);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The deck of the stopped shape, after a signal only.
    EXPECT_EQ(fs::exists(deck), c.where != nullptr) << r.out;
    if (c.where) {
      EXPECT_NE(ReadText(deck).find("\nCTETRA"), std::string::npos);
    }
    // The stopped shape's figures close the run, as after a completed one.
    const std::string::size_type stopped = r.out.find("Stopping solver...\nSurface area [");
    EXPECT_NE(stopped, std::string::npos) << r.out;
    if (stopped != std::string::npos) {
      const std::string::size_type fos = r.out.find("\nFoS [", stopped);
      ASSERT_NE(fos, std::string::npos) << r.out;
      const std::string::size_type end = r.out.find("]\n", fos);
      ASSERT_NE(end, std::string::npos) << r.out;
      const std::string after = r.out.substr(end + 2);
      if (c.where) {
        EXPECT_EQ(after.rfind("Generating NASTRAN file [" + deck + "]\n", 0), 0u) << r.out;
        std::string::size_type named = after.find("\nLightest stored outcome meeting the target safety factor [2.000000]");
        if (named == std::string::npos) named = after.find("\nNo stored outcome meets the target safety factor [2.000000]\n");
        ASSERT_NE(named, std::string::npos) << r.out;
        EXPECT_NE(after.find("\nSolve finished\n", named), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(after.rfind("Solve finished\n", 0), 0u) << r.out;
      }
    }
    EXPECT_EQ(r.out.find("SUCCESS"), std::string::npos) << r.out;
    const std::vector<Json::Value> last = Records("last");
    if (c.where) {
      ASSERT_EQ(last.size(), 1u);
      EXPECT_EQ(last[0]["Status"].asString(), "FAILED");
      EXPECT_EQ(last[0]["Message"].asString().rfind(std::string("Stopped by ") + c.where + " at iteration [", 0), 0u)
          << last[0]["Message"].asString();
      EXPECT_GE(last[0]["NumberOfOutcomes"].asInt(), 2);
    } else {
      EXPECT_TRUE(last.empty());
    }
    if (c.where) {
      bool named = false;
      for (const std::string& line : testsupport::ReadLines(mRoot.File("events.log"))) {
        const Json::Value event = ParseJson(line);
        if (event["what"].asString() == "stop" && event["where"].asString() == c.where) named = true;
      }
      EXPECT_TRUE(named) << c.where;
    }
    fs::remove(mRoot.File("study.stop"));

    // Every outcome that was announced is whole, and nothing else lies there.
    int outcomes = 0;
    std::set<std::string> expected;
    for (int n = 0; r.out.find("Output: Saving outcome [" + std::to_string(n) + "]") != std::string::npos; ++n) {
      const std::string name = "DesignOutcome-" + std::to_string(n);
      const Json::Value outcome = ParseJson(ReadText(Outcomes() + "/" + name + ".json"));
      EXPECT_EQ(outcome["id"].asString(), std::to_string(n));
      EXPECT_GT(outcome["optimizedShapeVolume"].asDouble(), 0.0) << name;
      const vtkSmartPointer<vtkDataSet> shape =
          ReadObrentisGeometryFile(Outcomes() + "/" + name + "/" + name + ".obrentis");
      ASSERT_NE(shape, nullptr) << name;
      EXPECT_GT(shape->GetNumberOfCells(), 0) << name;
      expected.insert(name + ".json");
      expected.insert(name);
      ++outcomes;
    }
    EXPECT_GE(outcomes, 2);  // the first state and the state at the stop
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(Outcomes())) present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);
  }
}

// A device whose first allocation fails (the host back end, in this process): the
// solve raises the CUDA error, the run ends with the "last" record FAILED and main
// returns the CUDA exit code 4.
TEST_F(StudyFormatRun, DeviceFailureEndsTheRunWithTheCudaExitCode) {
  HostDeviceBackend device;
  device.FailNext(HostDeviceBackend::Call::Malloc, platform::kCudaErrorMemoryAllocation);
  ScopedDeviceBackend use(device);
  const std::string log = mRoot.File("events.log");
  const std::vector<std::string> args = {"tovrane", "-r", mRoot.Str(), "-s", "study", "-e", "-l", log};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = TovraneMain(static_cast<int>(argv.size()), argv.data());
  ApplicationLog.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 4) << out;
  EXPECT_NE(out.find("Using GPU\n"), std::string::npos) << out;
  const std::string error =
      "ERROR: CUDA 2 (cudaErrorMemoryAllocation) \"cudaMalloc((void **)&d_Vector, mem_size)\"";
  EXPECT_NE(out.find(error), std::string::npos) << out;
  EXPECT_EQ(device.Resets(), 1);
  const std::vector<Json::Value> last = Records("last");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["Status"].asString(), "FAILED");
  EXPECT_NE(last[0]["Message"].asString().find(error), std::string::npos) << last[0]["Message"].asString();
}

}  // namespace
