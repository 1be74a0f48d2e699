#pragma once
// The records of the supports and loads of a study: fixtures (FixedBoundary)
// and loads (Load) on a region, body forces (BodyForceLoad), and the load case
// that groups them. Each record has a JSON form in which numeric lists travel
// as base64 text of their raw bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "topoopt/model/GeoMesh.h"

class JsonNode;
class MeshGrid;

// Load codes (loadType); the mapping onto voxels treats codes outside 0-7 in
// a load list as nothing to map.
enum LoadCode : std::int32_t {
  kLoadCodeVolume = 0,
  kLoadCodePoint = 1,
  kLoadCodeFaces = 2,
  kLoadCodeGravity = 3,
  kLoadCodePressure = 4,
  kLoadCodePinned = 5,
  kLoadCodeLine = 6,
  kLoadCodeTorque = 7,
  kLoadCodeLinearAcceleration = 8
};

// Fixture codes (fixedType); every code not listed acts as a volume.
enum FixtureCode : std::int32_t {
  kFixtureCodeVolume = 0,
  kFixtureCodePoint = 1,
  kFixtureCodeFaces = 2,
  kFixtureCodePinType = 3,
  kFixtureCodePin = 4,
  kFixtureCodeLine = 6,
  kFixtureCodeSlidingFaces = 7
};

// What a fixture and a load share: the region they act on and the voxels of
// the solution grid they cover. Always destroyed as its concrete type.
class BCs {
 public:
  explicit BCs(std::shared_ptr<GeoMesh> geometry);
  BCs(const BCs&) = default;
  BCs& operator=(const BCs&) = default;

  // Reads the GeoMesh record in node into geometry, giving the condition a
  // new default GeoMesh first when it has none.
  virtual void ReadJson(JsonNode* node);
  // Writes geometry, without its surface, into node.
  virtual void WriteJson(JsonNode* node) const;

  // Mappers onto the solution grid; each rebuilds voxels. Bit 7 of a flag
  // byte marks a solid voxel, a byte above 140 one well inside the solid.
  //
  // The solid voxels whose lower corner lies strictly within radius of the
  // first point; none without a point or for a point outside the grid.
  void MapPointToVoxels(const MeshGrid& grid, const std::vector<double>& points, double radius);
  // The solid neighbours of the samples of every segment (six reals each).
  void MapLineToVoxels(const MeshGrid& grid, const std::vector<double>& points);
  // The voxels the listed triangles cross (every triangle when the list is
  // empty, which then lists them all). A crossed voxel not well inside the
  // solid joins it (flag byte 153) unless the region is externalRigid.
  void MapFacesToVoxels(MeshGrid& grid, std::vector<std::int32_t>& faces);
  // The voxels inside the region's closed surface that are well inside the
  // solid; voxel 0 never.
  void MapVolumeToVoxels(const MeshGrid& grid);

  std::shared_ptr<GeoMesh> geometry;
  std::vector<std::int32_t> voxels;

 protected:
  ~BCs() = default;
};

class FixedBoundary : public BCs {
 public:
  FixedBoundary(std::shared_ptr<GeoMesh> geometry, std::vector<double> dofMask, std::int32_t code,
                std::vector<std::int32_t> faces, std::vector<double> points, double pinRadius);

  void ReadJson(JsonNode* node) override;
  void WriteJson(JsonNode* node) const override;

  // Pin (codes 3, 4): the grid nodes at the pin radius around the axis, with
  // their radial unit vectors in slidingNormals.
  void MapPinToVoxels(const MeshGrid& grid);
  // Sliding faces (code 7): the nodes of the faces' voxels with the averaged
  // unit normals of the faces around them.
  void MapSlidingFacesToVoxels(const MeshGrid& grid);
  // Adds the fixture's constraint amounts per axis (x, y, z).
  void CountConstraints(double counts[3]) const;

  std::int32_t fixedType;
  // Per axis x, y, z: 1.0 free, 0.0 fixed.
  std::vector<double> fixedVector;
  std::vector<std::int32_t> fixedFaces;
  // One point; a pin's axis start and end; 6 reals per line segment.
  std::vector<double> fixedPoint;
  double fixPinRadius;
  // One unit normal (3 reals) per covered voxel of a sliding fixture; not
  // part of the record.
  std::vector<double> slidingNormals;
};

class Load : public BCs {
 public:
  // loadValue starts at the first value for pressures and moments, else 0.
  Load(std::shared_ptr<GeoMesh> geometry, std::vector<double> values, std::int32_t code,
       std::vector<std::int32_t> faces, std::vector<double> points, double actionDistance);

  void ReadJson(JsonNode* node) override;
  void WriteJson(JsonNode* node) const override;

  // Pressure (code 4): coplanar runs of the listed faces form patches whose
  // force p A is shared by the patch's solid voxels, against the normal.
  void MapPressureToVoxels(const MeshGrid& grid, const std::vector<std::int32_t>& faces);
  // Bearing (code 5): the axial part of the force shared evenly, the radial
  // part over the faces that look against it by (r.u)^2; loadValue 1.
  void MapPinnedToVoxels(MeshGrid& grid, const std::vector<std::int32_t>& faces);
  // Moment (code 7): a pure couple of moment loadValue about the axis.
  void MapTorqueToVoxels(const MeshGrid& grid, const std::vector<std::int32_t>& faces);
  // The couple over the solid voxels of the set about the unit axis.
  void DistributeMoment(const std::array<double, 3>& axis, const MeshGrid& grid, const std::set<int>& candidates);

  std::int32_t loadType;
  // Force x, y, z; the pressure; the moment magnitude, alone or with its axis.
  std::vector<double> pressureVec;
  double loadValue = 0.0;
  std::vector<std::int32_t> loadFaces;
  std::vector<double> loadPoint;
  double loadActDist;
  // One vector per covered voxel of pressure, bearing and moment loads; not
  // part of the record.
  std::vector<std::array<double, 3>> voxelLoadVectors;
};

// A body force of a load case: an acceleration acting on the whole part.
class BodyForceLoad {
 public:
  BodyForceLoad() = default;
  // loadValue becomes the Euclidean length of the vector.
  BodyForceLoad(std::int32_t code, std::vector<double> vector);
  virtual ~BodyForceLoad() = default;
  BodyForceLoad(const BodyForceLoad&) = default;
  BodyForceLoad& operator=(const BodyForceLoad&) = default;

  virtual void ReadJson(JsonNode* node);
  virtual void WriteJson(JsonNode* node) const;

  std::int32_t loadType = 0;
  std::vector<double> pressureVec;
  double loadValue = 0.0;
};

// Members are destroyed in reverse order: body forces, fixtures, loads.
struct LoadCase {
  // Maps every load and fixture onto the grid (its voxel lists and vectors).
  void MapToVoxels(MeshGrid& grid);

  std::vector<Load> loadPorts;
  std::vector<FixedBoundary> fixedPorts;
  std::vector<BodyForceLoad> bodyLoads;
};

// Appends "loadPorts", "fixedPorts" and "bodyLoads" to an object node.
void WriteLoadCaseJson(const LoadCase& loadCase, JsonNode* node);
// Replaces each of the three lists that the node carries by the records read
// from it; every record read gets its own GeoMesh.
void ReadLoadCaseJson(JsonNode* node, LoadCase& loadCase);
