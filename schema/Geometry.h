#pragma once
// Geometry, references into it (a component by number, a point, an edge) and the
// idealisations that stand for a referred component.
#include "schema/GeometricValues.h"

namespace ObrentisDataModel {

// A named shape whose surface lives in a payload file beside the documents. The
// payload members are saved as payload objects of their own ("files",
// "externalfiles"), never as attributes.
#define OBRENTIS_GEOMETRY_MEMBERS(F)                                            \
  F(String, std::string, Name, "Name", )                                        \
  F(String, std::string, Description, "Description", )                          \
  F(String, std::string, Filename, "Filename", )                                \
  F(ExternalSerializer, ExternalSerializer, Component, "Component", )           \
  F(ExternalFile, ExternalFile, ExternalGeometry, "ExternalGeometry", )

class Geometry : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Geometry, ObrentisUniqueObject, OBRENTIS_GEOMETRY_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_GEOMETRY_REFERENCE_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)                     \
  V(Body, "Body", 1)                               \
  V(Surface, "Surface", 2)                         \
  V(Edge, "Edge", 3)                               \
  V(Vertex, "Vertex", 4)                           \
  V(Element, "Element", 5)                         \
  V(Part, "Part", 6)                               \
  V(Assembly, "Assembly", 7)                       \
  V(System, "System", 8)
OBRENTIS_ENUM_CLASS(GeometryReferenceType, OBRENTIS_GEOMETRY_REFERENCE_TYPE_VALUES)

// The base of the idealisations; no attributes of its own.
#define OBRENTIS_GEOMETRY_IDEALIZATION_BASE_MEMBERS(F)

class GeometryIdealizationBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryIdealizationBase, ObrentisUniqueObject,
                                OBRENTIS_GEOMETRY_IDEALIZATION_BASE_MEMBERS, OBRENTIS_NO_KIND)
};

// A cylinder given by its radius and the end points of its axis.
#define OBRENTIS_CYLINDER_IDEALIZATION_MEMBERS(F) \
  F(Double, double, Radius, "Radius", 0.0)        \
  F(Object, Point3d, AxisStart, "AxisStart", )    \
  F(Object, Point3d, AxisEnd, "AxisEnd", )

class CylinderIdealization : public GeometryIdealizationBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(CylinderIdealization, GeometryIdealizationBase,
                                OBRENTIS_CYLINDER_IDEALIZATION_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisPointers.cpp.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::GeometryIdealizationBase>;

namespace ObrentisDataModel {

// One component of a geometry, by its number; the geometry is named by the object
// that holds the reference.
#define OBRENTIS_GEOMETRY_REFERENCE_MEMBERS(F)                                                  \
  F(Enum, GeometryReferenceType, Type, "Type", )                                                \
  F(UInt64, std::uint64_t, GeometryComponentId, "GeometryComponentId", 0)                       \
  F(Ptr, ObrentisPtr<GeometryIdealizationBase>, Idealization, "Idealization", )

class GeometryReference : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryReference, ObrentisUniqueObject,
                                OBRENTIS_GEOMETRY_REFERENCE_MEMBERS, OBRENTIS_NO_KIND)
};

// A reference to a point given by its coordinates; "Type" starts Undefined, not
// Vertex. The study import takes the point as the position of a vertex reference.
#define OBRENTIS_GEOMETRY_REFERENCE_POINT_MEMBERS(F) F(Object, Point3d, Point, "Point", )

class GeometryReferencePoint : public GeometryReference {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryReferencePoint, GeometryReference,
                                OBRENTIS_GEOMETRY_REFERENCE_POINT_MEMBERS, OBRENTIS_NO_KIND)
};

// A reference to an edge given as its points in order; "Type" starts Undefined,
// not Edge. The study import takes the points as a polyline.
#define OBRENTIS_GEOMETRY_REFERENCE_EDGE_MEMBERS(F) \
  F(ObjectsArray, ObrentisObjectsArray<Point3d>, EdgePoints, "EdgePoints", )

class GeometryReferenceEdge : public GeometryReference {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryReferenceEdge, GeometryReference,
                                OBRENTIS_GEOMETRY_REFERENCE_EDGE_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Geometry>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::GeometryReference>;
