// The optimisation model's side of the Nastran deck: boundary conditions of
// every load case mapped onto the current grid for the deck writer.
#include <stdexcept>

#include "MeshCommon/MeshLibApi.h"
#include "grid/GridField.h"
#include "topoopt/model/NastranModelData.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

// Square of a unit normal's component above which a sliding constraint counts
// as lying along that axis (within about 1.5 degrees).
constexpr double kAxisAligned = 0.999315;

void AddFixture(const FixedBoundary& fixture, NastranLoadCase& out) {
  const std::size_t count = fixture.voxels.size();
  if (fixture.fixedType == kFixtureCodePinType || fixture.fixedType == kFixtureCodeSlidingFaces) {
    for (std::size_t i = 0; i < count; ++i) {
      std::array<double, 3> n{};
      if (3 * i + 2 < fixture.slidingNormals.size()) {
        n = {fixture.slidingNormals[3 * i], fixture.slidingNormals[3 * i + 1], fixture.slidingNormals[3 * i + 2]};
      }
      const std::int32_t voxel = fixture.voxels[i];
      if (n[0] * n[0] > kAxisAligned) {
        out.constraints.push_back({voxel, 1, 0.0});
      } else if (n[1] * n[1] > kAxisAligned) {
        out.constraints.push_back({voxel, 2, 0.0});
      } else if (n[2] * n[2] > kAxisAligned) {
        out.constraints.push_back({voxel, 4, 0.0});
      } else {
        out.inclined.push_back({voxel, n});
      }
    }
    return;
  }
  std::int32_t mask = 0;
  if (fixture.fixedVector.size() >= 3) {
    for (int a = 0; a < 3; ++a) {
      if (fixture.fixedVector[static_cast<std::size_t>(a)] == 0.0) mask |= 1 << a;
    }
  }
  for (const std::int32_t voxel : fixture.voxels) out.constraints.push_back({voxel, mask, 0.0});
}

void AddLoad(const Load& load, NastranLoadCase& out) {
  const std::size_t count = load.voxels.size();
  if (load.loadType == kLoadCodePressure || load.loadType == kLoadCodePinned || load.loadType == kLoadCodeTorque) {
    for (std::size_t i = 0; i < count && i < load.voxelLoadVectors.size(); ++i) {
      const auto& v = load.voxelLoadVectors[i];
      out.forces.push_back({load.voxels[i], {load.loadValue * v[0], load.loadValue * v[1], load.loadValue * v[2]}});
    }
    return;
  }
  if (count == 0) return;
  std::array<double, 3> share{};
  for (std::size_t a = 0; a < 3 && a < load.pressureVec.size(); ++a) {
    share[a] = load.pressureVec[a] / static_cast<double>(count);
  }
  for (const std::int32_t voxel : load.voxels) out.forces.push_back({voxel, share});
}

}  // namespace

void TopoOptModel::MapBoundaryConditionsForExport(NastranModelData& deck) {
  deck.material = mParams.material;
  deck.loadCases.assign(mLoadCases.size(), NastranLoadCase());

  MeshLibApi* meshLib = GetMeshLibApi();
  const MeshGrid* designGrid = mDesignLevelSet ? meshLib->GetSurfaceGrid(mDesignLevelSet) : nullptr;
  if (!designGrid || !designGrid->mFlags) {
    throw std::logic_error("TopoOptModel::MapBoundaryConditionsForExport needs the design level set of the set-up");
  }
  mGrid.AssignGeometry(*designGrid);
  deck.grid = mGrid;

  // The faces and bearing mappers add voxels to the solid; they work on a copy
  // of the flag bytes so that the design keeps its own.
  std::vector<std::uint8_t> flags(designGrid->mFlags, designGrid->mFlags + designGrid->mCount);
  GridField field(mGrid, const_cast<double*>(meshLib->GetLevelSetValues(mDesignLevelSet)));
  field.mFlags = flags.data();

  for (std::size_t c = 0; c < mLoadCases.size(); ++c) {
    LoadCase copy = mLoadCases[c];
    copy.MapToVoxels(field);
    NastranLoadCase& out = deck.loadCases[c];
    for (const FixedBoundary& fixture : copy.fixedPorts) AddFixture(fixture, out);
    for (const Load& load : copy.loadPorts) AddLoad(load, out);
    out.bodyForceCount = static_cast<std::int32_t>(copy.bodyLoads.size());
  }
}
