// The deck's supports are the run's: a cantilever block whose clamped face
// the optimiser has covered with one layer of grown material is solved by
// the voxel solver as the run solves it and, from the written deck, by
// CalculiX (ccx); their tip displacements must agree. CalculiX reads its own
// input format, so the deck's cards are carried over to it card by card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "export/deck/NastranAnalysis.h"
#include "tests/export/deck/NastranDeckParser.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tests/vesasolver/solver/SolverTestModel.h"

namespace fs = std::filesystem;

namespace {

constexpr double kE = 7e10;
constexpr double kNu = 0.33;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

vtkSmartPointer<vtkPolyData> PolyData(const meshertest::SurfaceArrays& s) {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (std::size_t i = 0; i + 2 < s.xyz.size(); i += 3) points->InsertNextPoint(s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]);
  vtkNew<vtkCellArray> polys;
  for (std::size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
    const vtkIdType ids[3] = {s.triangles[t], s.triangles[t + 1], s.triangles[t + 2]};
    polys->InsertNextCell(3, ids);
  }
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->SetPoints(points);
  out->SetPolys(polys);
  return out;
}

bool HaveCalculix() { return std::system("command -v ccx >/dev/null 2>&1") == 0; }

// The deck's mesh, supports and forces as a CalculiX input with one static
// step that prints every node's displacement.
std::string CalculixInput(const nastran::Deck& deck) {
  std::ostringstream out;
  // CalculiX reads at most 20 characters a field.
  out.precision(12);
  out << "*NODE, NSET=NALL\n";
  for (const auto* g : deck.Named("GRID")) out << g->Int(0) << ", " << g->Real(2) << ", " << g->Real(3) << ", " << g->Real(4) << "\n";
  // The 10-node tetrahedron numbers its corners and mid-edge nodes as the
  // deck's CTETRA does.
  out << "*ELEMENT, TYPE=C3D10, ELSET=SOLID\n";
  for (const auto* t : deck.Named("CTETRA")) {
    out << t->Int(0);
    for (std::size_t k = 2; k < t->fields.size(); ++k) out << ", " << t->Int(k);
    out << "\n";
  }
  const auto mats = deck.Named("MAT1");
  out << "*MATERIAL, NAME=MAT\n*ELASTIC\n" << mats.at(0)->Real(1) << ", " << mats.at(0)->Real(3) << "\n";
  out << "*SOLID SECTION, ELSET=SOLID, MATERIAL=MAT\n";
  out << "*BOUNDARY\n";
  for (const auto* s : deck.Named("SPC1")) {
    const std::string components = s->fields.at(1);
    for (std::size_t k = 2; k < s->fields.size(); ++k)
      for (char c : components) out << s->Int(k) << ", " << c << ", " << c << "\n";
  }
  out << "*STEP\n*STATIC\n*CLOAD\n";
  for (const auto* f : deck.Named("FORCE"))
    for (int a = 0; a < 3; ++a) {
      const double value = f->Real(3) * f->Real(4 + static_cast<std::size_t>(a));
      if (value != 0.0) out << f->Int(1) << ", " << a + 1 << ", " << value << "\n";
    }
  out << "*NODE PRINT, NSET=NALL\nU\n*END STEP\n";
  return out.str();
}

// Node displacements from CalculiX's printed output.
std::map<int, std::array<double, 3>> ReadDisplacements(const std::string& dat) {
  std::map<int, std::array<double, 3>> u;
  std::istringstream in(dat);
  std::string line;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (line.find("displacements") != std::string::npos) {
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    std::istringstream fields(line);
    int node = 0;
    std::array<double, 3> v{};
    if (fields >> node >> v[0] >> v[1] >> v[2]) u[node] = v;
  }
  return u;
}

}  // namespace

// A cantilever of 18 x 6 x 6 voxels (h = 10 mm) clamped at its x- end and
// loaded down at its x+ end; the outcome has grown one voxel layer over the
// clamped face, so the constrained voxels lie one layer inside the shape.
TEST(DeckAgainstCalculix, SupportsUnderAGrownLayerGiveTheRunsDisplacement) {
  const int length = 18, depth = 6;
  const double h = 0.01, force = -1000.0;
  // Voxels: an empty layer around; the grown layer at i = 1, the block's
  // voxels from i = 2 (clamped) to i = length + 1 (loaded).
  const int nx = length + 3, ny = depth + 2, nz = depth + 2;
  const int clamped = 2, loaded = length + 1;
  solvertest::Model run(nx, ny, nz, h);
  run.Fill(1, loaded + 1, 1, depth + 1, 1, depth + 1, 255);
  run.Create(1, kE, kNu, 2700.0, 1e-9);
  const std::vector<int> clamp = run.Box(clamped, clamped + 1, 1, depth + 1, 1, depth + 1);
  const std::vector<int> end = run.Box(loaded, loaded + 1, 1, depth + 1, 1, depth + 1);
  // As the run sets a fixture and a load: every corner of the fixture's
  // voxels held on each axis, the load shared evenly by its voxels.
  for (int axis = 1; axis <= 3; ++axis)
    run.api->AddBoundaryValues(run.solver, solvertest::Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  run.api->AddBoundaryValues(run.solver, solvertest::Load(3), static_cast<int>(end.size()), end.data(),
                             force / static_cast<double>(end.size()));
  ASSERT_TRUE(run.Solve());
  // The run's mean vertical displacement of the loaded end face.
  std::vector<double> points;
  for (int k = 1; k <= depth + 1; ++k)
    for (int j = 1; j <= depth + 1; ++j) points.insert(points.end(), {(loaded + 1) * h, j * h, k * h});
  std::vector<double> uz(points.size() / 3);
  run.api->SampleResult(run.solver, '3', uz.data(), static_cast<int>(uz.size()), points.data());
  double runTip = 0.0;
  for (double v : uz) runTip += v / static_cast<double>(uz.size());
  ASSERT_LT(runTip, 0.0);

  // The deck of the grown shape with the same voxels.
  const fs::path folder = fs::path(testing::TempDir()) / ("deck_against_calculix_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  NastranAnalysis deck;
  deck.SetOutputPath((folder / "block.nas").string());
  deck.SetSurface(PolyData(meshertest::CellUnionSurface(nx, ny, nz, h, [&](int i, int j, int k) {
    return i >= 1 && i <= loaded && j >= 1 && j <= depth && k >= 1 && k <= depth;
  })));
  deck.material.matEModulus = kE;
  deck.material.matPoissonRatio = kNu;
  deck.material.matDensity = 2700;
  deck.grid = MeshGrid(nullptr, nx, ny, nz, h, 0.0, 0.0, 0.0);
  NastranLoadCase c;
  for (int v : clamp) c.constraints.push_back({v, 7, 0.0});
  for (int v : end) c.forces.push_back({v, {0, 0, force / static_cast<double>(end.size())}});
  deck.loadCases = {c};
  testing::internal::CaptureStdout();
  EXPECT_EQ(deck.Run(), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(deck.Written()) << said;

  const nastran::Deck parsed = nastran::Parse(ReadText((folder / "block.nas").string()));
  std::map<int, std::array<double, 3>> grid;
  for (const auto* g : parsed.Named("GRID")) grid[g->Int(0)] = {g->Real(2), g->Real(3), g->Real(4)};
  std::set<int> held;
  for (const auto* s : parsed.Named("SPC1")) {
    EXPECT_EQ(s->Int(1), 123);
    for (std::size_t k = 2; k < s->fields.size(); ++k) held.insert(s->Int(k));
  }
  // Every constrained voxel holds a node of the deck within it, and every
  // held node lies in a constrained voxel: the run holds nothing else.
  const auto within = [&](const std::array<double, 3>& x, int v) {
    const int cell[3] = {v % nx, (v / nx) % ny, v / (nx * ny)};
    bool inside = true;
    for (int a = 0; a < 3; ++a) inside = inside && x[a] >= cell[a] * h - 1e-6 * h && x[a] <= (cell[a] + 1) * h + 1e-6 * h;
    return inside;
  };
  for (int v : clamp) {
    bool holds = false;
    for (int id : held) holds = holds || within(grid.at(id), v);
    EXPECT_TRUE(holds) << "constrained voxel " << v << " holds no node";
  }
  int outside = 0;
  for (int id : held) {
    bool inside = false;
    for (int v : clamp) inside = inside || within(grid.at(id), v);
    outside += inside ? 0 : 1;
  }
  EXPECT_EQ(outside, 0) << "of " << held.size() << " held nodes";

  if (!HaveCalculix()) {
    // Continuous integration installs CalculiX (scripts/install-deps.sh):
    // there a missing solver is a failure, elsewhere the comparison waits.
    if (std::getenv("CI") != nullptr) FAIL() << "ccx (package calculix-ccx) is not installed";
    GTEST_SKIP() << "ccx (package calculix-ccx) is not installed";
  }
  {
    std::ofstream inp(folder / "block.inp");
    inp << CalculixInput(parsed);
  }
  const std::string command = "cd '" + folder.string() + "' && OMP_NUM_THREADS=1 ccx -i block > ccx.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText((folder / "ccx.log").string());
  const auto u = ReadDisplacements(ReadText((folder / "block.dat").string()));
  ASSERT_EQ(u.size(), grid.size()) << ReadText((folder / "ccx.log").string());
  // CalculiX's mean vertical displacement of the nodes on the loaded end face.
  double sum = 0.0;
  int count = 0;
  for (const auto& [id, x] : grid) {
    if (std::abs(x[0] - (loaded + 1) * h) > 1e-6 * h) continue;
    sum += u.at(id)[2];
    ++count;
  }
  ASSERT_GT(count, 0);
  const double deckTip = sum / count;
  EXPECT_NEAR(deckTip / runTip, 1.0, 0.10) << "run " << runTip << " m, CalculiX on the deck " << deckTip << " m\n"
                                           << said;
  fs::remove_all(folder);
}
