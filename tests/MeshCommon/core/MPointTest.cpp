#include "MeshCommon/core/MPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;

// The right triangle (0,0,0), (1,0,0), (0,1,0) used by most cases.
const MPoint kP0(0, 0, 0), kP1(1, 0, 0), kP2(0, 1, 0);

TEST(MPointTest, ConstructionAndCoordinates) {
  const MPoint a(1, 2, 3);
  const MPoint fromPointer(&a);
  EXPECT_EQ(fromPointer.x, 1);
  EXPECT_EQ(fromPointer.z, 3);
  const MPoint fromNull(static_cast<const MPoint*>(nullptr));
  EXPECT_EQ(fromNull.x, 0);
  EXPECT_EQ(fromNull.y, 0);
  EXPECT_EQ(fromNull.z, 0);

  // The layout is three consecutive doubles: a flat array is read as points.
  double flat[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(MPoint::At(flat + 3)->y, 5);
  MPoint p;
  p.SetCoord(flat + 3);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.z, 6);
}

TEST(MPointTest, PointAndLineDistancesAreSquared) {
  const MPoint p(3, 4, 0);
  EXPECT_DOUBLE_EQ(p.DistanceToPoint(&kP0), 25.0);
  EXPECT_DOUBLE_EQ(p.Distance(&kP0), 5.0);
  // Infinite line along x: squared distance 16 whatever the projection parameter.
  const MPoint far(-7, 4, 0);
  EXPECT_NEAR(far.DistanceToLine(&kP0, &kP1), 16.0, 1e-12);
  // A zero-length line falls back to the distance to its point.
  EXPECT_DOUBLE_EQ(p.DistanceToLine(&kP0, &kP0), 25.0);
}

TEST(MPointTest, SegmentDistanceCodes) {
  struct Case {
    MPoint p;
    double expected;
    int code;
  };
  const MPoint a(0, 0, 0), b(2, 0, 0);
  const Case cases[] = {
      {MPoint(1, 3, 0), 9.0, 0},    // inside the segment
      {MPoint(-1, 1, 0), 2.0, 1},   // beyond a
      {MPoint(0, 2, 0), 4.0, 1},    // exactly at t = 0
      {MPoint(4, 0, 1), 5.0, 2},    // beyond b
      {MPoint(2, 0, 0), 0.0, 0},    // exactly at t = L: inside, not code 2
      {MPoint(1, 1, 1), 2.0, 0},
  };
  for (const Case& c : cases) {
    int code = -9;
    EXPECT_NEAR(c.p.DistanceToLine(&a, &b, &code), c.expected, 1e-12);
    EXPECT_EQ(code, c.code);
  }
  // Zero-length segment: code 1; a null code pointer is allowed.
  int code = -9;
  EXPECT_DOUBLE_EQ(MPoint(0, 3, 4).DistanceToLine(&a, &a, &code), 25.0);
  EXPECT_EQ(code, 1);
  EXPECT_NEAR(MPoint(1, 3, 0).DistanceToLine(&a, &b, nullptr), 9.0, 1e-12);
}

TEST(MPointTest, PlaneDistancesAndProjections) {
  const double plane[4] = {0, 0, 1, -2};  // z = 2
  const MPoint p(1, 1, 5);
  MPoint foot;
  EXPECT_DOUBLE_EQ(p.DistanceToPlane(plane), 3.0);
  EXPECT_DOUBLE_EQ(p.DistanceToPlane(plane, &foot), 3.0);
  EXPECT_DOUBLE_EQ(foot.z, 2.0);
  EXPECT_DOUBLE_EQ(foot.x, 1.0);

  // 1 above the triangle's plane is -1: the normal is (p2 - p0) x (p1 - p0) = -z.
  MPoint above(0.25, 0.5, 1.0);
  EXPECT_DOUBLE_EQ(above.PerpendProjToPlane(&kP0, &kP1, &kP2, &foot), -1.0);
  EXPECT_DOUBLE_EQ(foot.x, 0.25);
  EXPECT_DOUBLE_EQ(foot.y, 0.5);
  EXPECT_DOUBLE_EQ(foot.z, 0.0);
  EXPECT_DOUBLE_EQ(MPoint(0, 0, -2).PerpendProjToPlane(&kP0, &kP1, &kP2), 2.0);

  // Collinear corners: unsigned distance to the line along the longer edge.
  const MPoint c0(0, 0, 0), c1(1, 0, 0), c2(3, 0, 0);
  EXPECT_DOUBLE_EQ(MPoint(2, 4, 0).PerpendProjToPlane(&c0, &c1, &c2, &foot), 4.0);
  EXPECT_DOUBLE_EQ(foot.x, 2.0);
  EXPECT_DOUBLE_EQ(foot.y, 0.0);
  // All corners in one point: the foot is that point.
  EXPECT_DOUBLE_EQ(MPoint(0, 3, 4).PerpendProjToPlane(&c0, &c0, &c0, &foot), 5.0);
  EXPECT_DOUBLE_EQ(foot.y, 0.0);

  MPoint out;
  MPoint(0.5, 7, 3).ProjectToLine(&c0, &c1, &out);
  EXPECT_DOUBLE_EQ(out.x, 0.5);
  EXPECT_DOUBLE_EQ(out.y, 0.0);
  MPoint(5, 7, 3).ProjectEdge(&c1, &c1, &out);
  EXPECT_DOUBLE_EQ(out.x, 1.0);
  EXPECT_DOUBLE_EQ(out.y, 0.0);
}

TEST(MPointTest, BarycentricTolerances) {
  // Just outside edge p0-p1 (w2 = -0.0005): on the facet with the loose tolerance,
  // and the negative weight is clamped to 0.
  const MPoint justOut(0.3, -0.0005, 0.0);
  MPoint w;
  EXPECT_TRUE(justOut.IsOnFacet(&kP0, &kP1, &kP2, &w));
  EXPECT_DOUBLE_EQ(w.z, 0.0);
  EXPECT_NEAR(w.y, 0.3, 1e-12);
  // ProjectToPlane is strict with an output, loose without.
  EXPECT_FALSE(justOut.ProjectToPlane(&kP0, &kP1, &kP2, &w));
  EXPECT_NEAR(w.z, -0.0005, 1e-12);
  EXPECT_TRUE(justOut.ProjectToPlane(&kP0, &kP1, &kP2));

  // Weights equal for a point and its projection; the result is the in/out test.
  MPoint inside(0.2, 0.3, 5.0);
  EXPECT_TRUE(inside.ProjectToPlane(&kP0, &kP1, &kP2, &w));
  EXPECT_NEAR(w.x, 0.5, 1e-12);
  EXPECT_NEAR(w.y, 0.2, 1e-12);
  EXPECT_NEAR(w.z, 0.3, 1e-12);
  EXPECT_FALSE(MPoint(1, 1, 0).IsOnFacet(&kP0, &kP1, &kP2, &w));

  // Degenerate triangle: the mark in the output, false from both routines.
  const MPoint d2(2, 0, 0);
  w = MPoint(7, 7, 7);
  EXPECT_FALSE(MPoint(0.5, 0, 0).ProjectToPlane(&kP0, &kP1, &d2, &w));
  EXPECT_EQ(w.x, 7);  // unchanged
  EXPECT_FALSE(MPoint(0.5, 0, 0).IsOnFacet(&kP0, &kP1, &d2, &w));
  EXPECT_EQ(w.x, 100000);
  EXPECT_EQ(w.y, 100000);
  EXPECT_EQ(w.z, 100000);
  EXPECT_FALSE(MPoint(0.5, 0, 0).IsOnFacet(&kP0, &kP1, &d2));  // no output: nothing written
}

TEST(MPointTest, DistanceToFacetRegions) {
  struct Case {
    const char* name;
    MPoint p;
    double distance;
    int code;
  };
  const double s2 = std::sqrt(2.0);
  const Case cases[] = {
      {"face", MPoint(0.25, 0.25, -2), 2.0, 0},
      {"vertex p0", MPoint(-1, -1, 0), s2, 1},
      {"vertex p1", MPoint(2, -1, 0), s2, 2},
      {"vertex p2", MPoint(-1, 2, 3), std::sqrt(11.0), 3},
      {"edge p1-p2", MPoint(1, 1, 0), std::sqrt(0.5), -1},
      {"edge p0-p2", MPoint(-2, 0.5, 0), 2.0, -2},
      {"edge p0-p1", MPoint(0.5, -3, 4), 5.0, -3},
      {"beyond p1 along p1-p2", MPoint(1.5, -0.25, 0), std::sqrt(0.3125), 2},
  };
  for (const Case& c : cases) {
    int code = -99;
    EXPECT_NEAR(c.p.DistanceToFacet(&kP0, &kP1, &kP2, &code), c.distance, 1e-12) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

TEST(MPointTest, DistanceToDegenerateFacetIsDistanceToNearestEdge) {
  // Corners on a line: the distance is to the segment they span, not to p2.
  const MPoint a(0, 0, 0), b(4, 0, 0), c(1, 0, 0);
  int code = 0;
  EXPECT_NEAR(MPoint(3, 2, 0).DistanceToFacet(&a, &b, &c, &code), 2.0, 1e-12);
  EXPECT_EQ(code, 100);
  EXPECT_NEAR(MPoint(-3, 0, 4).DistanceToFacet(&a, &b, &c, &code), 5.0, 1e-12);
  EXPECT_EQ(code, 100);
  // All corners in one point.
  EXPECT_NEAR(MPoint(0, 3, 4).DistanceToFacet(&a, &a, &a, &code), 5.0, 1e-12);
  EXPECT_EQ(code, 100);
}

TEST(MPointTest, AreasNormalsVolumesAngles) {
  const MPoint n(0, 0, 1);
  EXPECT_DOUBLE_EQ(kP0.TriangleAreaAlong(&kP1, &kP2, &n), 0.5);
  EXPECT_DOUBLE_EQ(kP0.TriangleAreaAlong(&kP2, &kP1, &n), -0.5);

  MPoint normal;
  const MPoint q1(2, 0, 0), q2(0, 3, 0);
  EXPECT_DOUBLE_EQ(kP0.FacetNormal(&q1, &q2, &normal), 6.0);
  EXPECT_DOUBLE_EQ(normal.z, 1.0);
  EXPECT_DOUBLE_EQ(kP0.FacetNormal(&q1, &q1, &normal), 0.0);
  EXPECT_DOUBLE_EQ(normal.x, 0.0);

  const MPoint p3(0, 0, 1);
  EXPECT_DOUBLE_EQ(kP0.TetraVolume(&kP1, &kP2, &p3), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(kP0.TetraVolume(&kP2, &kP1, &p3), -1.0 / 6.0);

  MPoint v(3, 0, 4);
  EXPECT_DOUBLE_EQ(v.Normalize(), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  MPoint zero;
  EXPECT_DOUBLE_EQ(zero.Normalize(), 0.0);
  EXPECT_EQ(zero.x, 0.0);

  struct AngleCase {
    MPoint a, b;
    double angle;
  };
  const AngleCase angles[] = {
      {MPoint(1, 0, 0), MPoint(5, 0, 0), 0.0},
      {MPoint(1, 0, 0), MPoint(-2, 0, 0), kPi},
      {MPoint(1, 0, 0), MPoint(0, 0, 0), 0.0},
      {MPoint(1, 0, 0), MPoint(0, 3, 0), kPi / 2},
      {MPoint(1, 1, 0), MPoint(1, 0, 0), kPi / 4},
  };
  for (const AngleCase& c : angles) {
    if (c.angle == 0.0 || c.angle == kPi) {
      EXPECT_EQ(c.a.AngleTo(&c.b), c.angle);
    } else {
      EXPECT_NEAR(c.a.AngleTo(&c.b), c.angle, 1e-12);
    }
  }
}

TEST(MPointTest, NullArgumentsThrowWithRoutineName) {
  const MPoint p(1, 2, 3);
  MPoint out;
  struct Case {
    const char* routine;
    std::function<void()> call;
  };
  const MPoint* null = nullptr;
  const Case cases[] = {
      {"MPoint::DistanceToPoint", [&] { p.DistanceToPoint(null); }},
      {"MPoint::DistanceToPoint", [&] { p.Distance(null); }},
      {"MPoint::DistanceToLine", [&] { p.DistanceToLine(&kP0, null); }},
      {"MPoint::DistanceToLine", [&] { p.DistanceToLine(null, &kP1, nullptr); }},
      {"MPoint::DistanceToPlane", [&] { p.DistanceToPlane(nullptr); }},
      {"MPoint::DistanceToPlane", [&] { p.DistanceToPlane(nullptr, &out); }},
      {"MPoint::PerpendProjToPlane", [&] { p.PerpendProjToPlane(&kP0, &kP1, null); }},
      {"MPoint::PerpendProjToPlane", [&] { p.DistanceToFacet(null, &kP1, &kP2, nullptr); }},
      {"MPoint::ProjectEdge", [&] { p.ProjectEdge(null, &kP1, &out); }},
      {"MPoint::ProjectToPlane", [&] { p.ProjectToPlane(&kP0, null, &kP2); }},
      {"MPoint::IsOnFacet", [&] { p.IsOnFacet(&kP0, &kP1, null); }},
      {"MPoint::SetCoord", [&] { out.SetCoord(nullptr); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.routine << " did not throw";
    } catch (const MMeshNULLArgumentException& e) {
      EXPECT_EQ(e.routine, c.routine);
      EXPECT_EQ(e.details, std::string("Passed NULL parameter to function ") + c.routine);
    }
  }
}

TEST(MPointTest, ExceptionMessages) {
  try {
    MPoint().IsOnFacet(&kP0, nullptr, &kP2);
    FAIL() << "no exception";
  } catch (const MMeshException& e) {
    std::ostringstream out;
    e.PrintMessage(out);
    EXPECT_EQ(out.str(), "NULL argument Exception\nPassed NULL parameter to function MPoint::IsOnFacet\nAt Line " +
                             e.line + "\nIn File " + e.file + "\n");
    EXPECT_NE(e.file.find("MPoint"), std::string::npos);
    EXPECT_GT(std::stoi(e.line), 0);
  }
  MMeshException generic("f.cpp", 12);
  std::ostringstream out;
  generic.PrintMessage(out);
  EXPECT_EQ(out.str(), "Mesh Exception\nGeneric Exception - Details Unknown\nAt Line 12\nIn File f.cpp\n");
  // The setters restore each class's own texts.
  MMeshNULLArgumentException null("g.cpp", 3, "R");
  null.name = null.details = "x";
  null.SetName();
  null.SetDetails();
  EXPECT_EQ(null.name, "NULL argument Exception");
  EXPECT_EQ(null.details, "Passed NULL parameter to function R");
  // Both are the run's error: the run's text names kind, details and place.
  const tovrane::Error& asRunError = null;
  EXPECT_EQ(asRunError.Message(), "ERROR(1999): NULL argument Exception: Passed NULL parameter to function R at g.cpp:3");
  EXPECT_EQ(asRunError.Code(), 1999);
  EXPECT_EQ(asRunError.ExitStatus(), tovrane::kExitFailed);
  EXPECT_EQ(static_cast<const tovrane::Error&>(generic).Message(),
            "ERROR(1999): Mesh Exception: Generic Exception - Details Unknown at f.cpp:12");
}

}  // namespace
