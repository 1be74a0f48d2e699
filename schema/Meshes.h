#pragma once
// Meshes with data on their nodes and elements: the base with its kind, the regular
// grid and the general mesh, the named data arrays whose values live in a payload
// file beside the documents, the integer triple of a grid's counts and the
// description of a typed variable. The system only carries them.
#include "schema/GeometricValues.h"

namespace ObrentisDataModel {

#define OBRENTIS_MESH_TYPE_VALUES(V) \
  V(Unstructured, "Unstructured", 0) \
  V(Structured, "Structured", 1)
OBRENTIS_ENUM_CLASS(MeshType, OBRENTIS_MESH_TYPE_VALUES)

#define OBRENTIS_BINARY_VARIABLE_TYPE_VALUES(V) \
  V(Int32, "Int32", 0)                          \
  V(Float64, "Float64", 1)
OBRENTIS_ENUM_CLASS(BinaryVariableType, OBRENTIS_BINARY_VARIABLE_TYPE_VALUES)

#define OBRENTIS_MESH_FIELD_TOPOLOGY_TYPE_VALUES(V) \
  V(Node, "Node", 0)                                \
  V(Element, "Element", 1)                          \
  V(Mesh, "Mesh", 2)
OBRENTIS_ENUM_CLASS(MeshFieldTopologyType, OBRENTIS_MESH_FIELD_TOPOLOGY_TYPE_VALUES)

// "Uint" with a lower-case i and "JSON" in capitals, as the documents write them.
#define OBRENTIS_VARIABLE_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)           \
  V(Float32, "Float32", 1)               \
  V(Float64, "Float64", 2)               \
  V(Int8, "Int8", 3)                     \
  V(Uint8, "Uint8", 4)                   \
  V(Int16, "Int16", 5)                   \
  V(Uint16, "Uint16", 6)                 \
  V(Int32, "Int32", 7)                   \
  V(Uint32, "Uint32", 8)                 \
  V(Bool, "Bool", 9)                     \
  V(Int64, "Int64", 10)                  \
  V(Uint64, "Uint64", 11)                \
  V(String, "String", 12)                \
  V(JSON, "JSON", 13)
OBRENTIS_ENUM_CLASS(VariableType, OBRENTIS_VARIABLE_TYPE_VALUES)

// What the values of a field are, in blocks of ten thousand: identifiers,
// quantities, cell shapes, node kinds and others. Unknown texts that are kept get
// values above the largest, 50001.
#define OBRENTIS_MESH_FIELD_TYPE_VALUES(V)               \
  V(Undefined, "Undefined", 0)                           \
  V(SystemIds, "SystemIds", 10000)                       \
  V(AssemblyIds, "AssemblyIds", 10001)                   \
  V(PartIds, "PartIds", 10002)                           \
  V(GeometryIds, "GeometryIds", 10003)                   \
  V(BodyIds, "BodyIds", 10004)                           \
  V(SurfaceIds, "SurfaceIds", 10005)                     \
  V(EdgeIds, "EdgeIds", 10006)                           \
  V(SetIds, "SetIds", 10007)                             \
  V(ElementIds, "ElementIds", 10008)                     \
  V(SourceIds, "SourceIds", 10009)                       \
  V(Displacements, "Displacements", 20000)               \
  V(VMStress, "VMStress", 20001)                         \
  V(Pressure, "Pressure", 20002)                         \
  V(Time, "Time", 20003)                                 \
  V(SignedDistance, "SignedDistance", 20004)             \
  V(Density, "Density", 20005)                           \
  V(Velocity, "Velocity", 20006)                         \
  V(StrainEnergy, "StrainEnergy", 20007)                 \
  V(Temperature, "Temperature", 20008)                   \
  V(StressTensor, "StressTensor", 20009)                 \
  V(Mixed, "Mixed", 30000)                               \
  V(Line, "Line", 30001)                                 \
  V(Triangle, "Triangle", 30002)                         \
  V(Quadrangle, "Quadrangle", 30003)                     \
  V(TriangleStrip, "TriangleStrip", 30004)               \
  V(Polygon, "Polygon", 30005)                           \
  V(Tetrahedron, "Tetrahedron", 30006)                   \
  V(Pyramid, "Pyramid", 30007)                           \
  V(Wedge, "Wedge", 30008)                               \
  V(Hexahedron, "Hexahedron", 30009)                     \
  V(Voxel, "Voxel", 30010)                               \
  V(QuadraticEdge, "QuadraticEdge", 30011)               \
  V(QuadraticTriangle, "QuadraticTriangle", 30012)       \
  V(QuadraticQuadrangle, "QuadraticQuadrangle", 30013)   \
  V(QuadraticTetrahedron, "QuadraticTetrahedron", 30014) \
  V(QuadraticHexahedron, "QuadraticHexahedron", 30015)   \
  V(Node2D, "Node2D", 40000)                             \
  V(Node3D, "Node3D", 40001)                             \
  V(Normals, "Normals", 50000)                           \
  V(Status, "Status", 50001)
OBRENTIS_ENUM_CLASS(MeshFieldType, OBRENTIS_MESH_FIELD_TYPE_VALUES)

// "MeshType" is the family's discriminator.
#define OBRENTIS_MESH_BASE_MEMBERS(F)          \
  F(Enum, MeshType, MeshType, "MeshType", )    \
  F(String, std::string, Name, "Name", )       \
  F(String, std::string, Description, "Description", )

class MeshBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MeshBase, ObrentisUniqueObject, OBRENTIS_MESH_BASE_MEMBERS,
                                OBRENTIS_KIND(MeshType, MeshType::Unstructured))
};

// One named data array. "Data" is the payload: doubles or 32-bit integers written
// raw to "<field id>.file.obr"; "DataType" describes it and nothing checks that
// the two agree. The payload stands before "TopologyType" in the table.
#define OBRENTIS_MESH_FIELD_MEMBERS(F)                            \
  F(String, std::string, Name, "Name", )                          \
  F(String, std::string, Description, "Description", )            \
  F(Enum, MeshFieldType, FieldType, "FieldType", )                \
  F(Int64, std::int64_t, Components, "Components", 0)             \
  F(Enum, BinaryVariableType, DataType, "DataType", )             \
  F(Binary, BinarySerializer, Data, "Data", )                     \
  F(Enum, MeshFieldTopologyType, TopologyType, "TopologyType", )

class MeshField : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MeshField, ObrentisUniqueObject, OBRENTIS_MESH_FIELD_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The counts of a grid per axis.
#define OBRENTIS_DIM3_INT64_MEMBERS(F) \
  F(Int64, std::int64_t, I, "I", 0)    \
  F(Int64, std::int64_t, J, "J", 0)    \
  F(Int64, std::int64_t, K, "K", 0)

class Dim3Int64 : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Dim3Int64, ObrentisUniqueObject, OBRENTIS_DIM3_INT64_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The description of a typed variable; it holds no value and nothing refers to it.
#define OBRENTIS_VARIABLE_BASE_MEMBERS(F)       \
  F(Enum, VariableType, Type, "Type", )         \
  F(String, std::string, Name, "Name", )        \
  F(String, std::string, Description, "Description", )

class VariableBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(VariableBase, ObrentisUniqueObject, OBRENTIS_VARIABLE_BASE_MEMBERS,
                                OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MeshField>;

namespace ObrentisDataModel {

// A regular grid: origin, counts and spacing, the element shape (a cell-shape value
// of MeshFieldType) and the mesh's data arrays.
#define OBRENTIS_STRUCTURED_MESH_MEMBERS(F)                                   \
  F(Object, Point3d, Origin, "Origin", )                                      \
  F(Object, Dim3Int64, Dimension, "Dimension", )                              \
  F(Object, Vector3d, Spacing, "Spacing", )                                   \
  F(Enum, MeshFieldType, ElementType, "ElementType", )                        \
  F(Int64, std::int64_t, NodesPerElement, "NodesPerElement", 0)               \
  F(ObjectsArray, ObrentisObjectsArray<MeshField>, Fields, "Fields", )

class StructuredMesh : public MeshBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(StructuredMesh, MeshBase, OBRENTIS_STRUCTURED_MESH_MEMBERS,
                                OBRENTIS_KIND(MeshType, MeshType::Structured))
};

// A general mesh given by a node field and an element field.
#define OBRENTIS_UNSTRUCTURED_MESH_MEMBERS(F)    \
  F(Object, MeshField, Nodes, "Nodes", )         \
  F(Object, MeshField, Elements, "Elements", )   \
  F(ObjectsArray, ObrentisObjectsArray<MeshField>, Fields, "Fields", )

class UnstructuredMesh : public MeshBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(UnstructuredMesh, MeshBase, OBRENTIS_UNSTRUCTURED_MESH_MEMBERS,
                                OBRENTIS_KIND(MeshType, MeshType::Unstructured))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MeshBase>;
