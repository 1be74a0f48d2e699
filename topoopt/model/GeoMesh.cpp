/*
 * Keeps a region's identity, transform and flags in a JSON record, with its surface as an
 * optional, write-only part.
 */
#include "topoopt/model/GeoMesh.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>

#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"
#include "topoopt/model/RecordKeys.h"
#include "topoopt/model/SurfaceArrays.h"

// The other twelve entries are zero from the member's initializer.
GeoMesh::GeoMesh() { TransMatrix[0] = TransMatrix[5] = TransMatrix[10] = TransMatrix[15] = 1.0; }

GeoMesh::~GeoMesh() = default;

void GeoMesh::ReadJson(JsonNode* node) {
  const std::size_t count = node ? node->Size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    JsonNode* child = node->At(i);
    if (!child) continue;
    const std::string& name = child->Name();
    if (name == keys::kGeoMeshId) {
      GeoMesh_id = child->Text();
    } else if (name == keys::kGeoMeshName) {
      GeoMesh_Name = child->Text();
    } else if (name == keys::kTransMatrix) {
      // A shorter array changes only the leading entries and a longer one is cut at 16. A null
      // element becomes 0.
      const std::size_t n = std::min<std::size_t>(child->Size(), TransMatrix.size());
      for (std::size_t k = 0; k < n; ++k) TransMatrix[k] = child->At(k) ? child->At(k)->GetNumber() : 0.0;
    } else if (name == keys::kGeoMeshScale) {
      ReadDoubleJson(child, GeoMesh_scale);
    } else if (name == keys::kExternalRigid) {
      // Numbers count as true from a magnitude of 1e-5 upwards. A value of any other type, even a
      // string, resets the flag to false instead of keeping it.
      switch (child->Type()) {
        case JsonType::Number:
          externalRigid = std::fabs(child->GetNumber()) >= 1e-5;
          break;
        case JsonType::Bool:
          externalRigid = child->GetBool();
          break;
        default:
          externalRigid = false;
          break;
      }
    }
  }
  // Runs even for a null node. With both texts empty, both stay empty.
  if (GeoMesh_Name.empty()) GeoMesh_Name = GeoMesh_id;
  if (GeoMesh_id.empty()) GeoMesh_id = GeoMesh_Name;
}

void GeoMesh::WriteJson(JsonNode* node, bool withSurface) const {
  if (!node) return;
  node->AddString(keys::kGeoMeshId, GeoMesh_id);
  node->AddString(keys::kGeoMeshName, GeoMesh_Name);
  JsonNode* matrix = node->AddArray(keys::kTransMatrix);
  // The matrix is written as plain numbers, whereas the scale below is base64 text; ReadJson
  // expects exactly this split.
  for (double v : TransMatrix) matrix->AddNumber({}, v);
  node->AddChild(keys::kGeoMeshScale, WriteDoubleJson(keys::kGeoMeshScale, GeoMesh_scale));
  node->AddBool(keys::kExternalRigid, externalRigid);
  if (withSurface && mesh) {
    JsonNode* surface = node->AddObject(keys::kGeoMeshMesh);
    WriteSurfaceArraysJson(SurfaceArrays(mesh.Get()), surface);
  }
}
