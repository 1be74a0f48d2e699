#pragma once
// The records of the supports and loads of a study: fixtures (FixedBoundary)
// and loads (Load) on a region, body forces (BodyForceLoad), and the load case
// that groups them. Each record has a JSON form in which numeric lists travel
// as base64 text of their raw bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "topoopt/GeoMesh.h"

class JsonNode;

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
  std::vector<Load> loadPorts;
  std::vector<FixedBoundary> fixedPorts;
  std::vector<BodyForceLoad> bodyLoads;
};

// Appends "loadPorts", "fixedPorts" and "bodyLoads" to an object node.
void WriteLoadCaseJson(const LoadCase& loadCase, JsonNode* node);
// Replaces each of the three lists that the node carries by the records read
// from it; every record read gets its own GeoMesh.
void ReadLoadCaseJson(JsonNode* node, LoadCase& loadCase);
