#pragma once
// The named, transformed surface of one region. The model's region maps and
// the boundary conditions that act on the region share one GeoMesh through a
// shared pointer.
#include <vtkSmartPointer.h>

#include <array>
#include <string>

class JsonNode;
class vtkPolyData;

class GeoMesh {
 public:
  GeoMesh();
  ~GeoMesh();
  GeoMesh(const GeoMesh&) = delete;
  GeoMesh& operator=(const GeoMesh&) = delete;

  // Reads the record's members from the children of an object node. Missing
  // keys keep their values; the surface never comes back from a record. An
  // empty name then takes the identifier, and an empty identifier the name.
  void ReadJson(JsonNode* node);
  // Appends the record to an object node; with withSurface, and when there is
  // one, the surface as flat vertex and vertex-index arrays.
  void WriteJson(JsonNode* node, bool withSurface) const;

  std::string GeoMesh_id;
  std::string GeoMesh_Name;
  // 4x4 transform in this order; identity by default.
  std::array<double, 16> TransMatrix{};
  // The region surface; one VTK reference held.
  vtkSmartPointer<vtkPolyData> mesh;
  double GeoMesh_scale = 1.0;
  bool externalRigid = false;
};
