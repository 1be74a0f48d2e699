#include "Obrentis/base/ObrentisEnum.h"

#include <gtest/gtest.h>

#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;

#define PLAIN_SHAPE_VALUES(V) V(Undefined, "Undefined", 0) V(Surface, "Surface", 1)
OBRENTIS_ENUM_CLASS(PlainShape, PLAIN_SHAPE_VALUES)

#define SPARSE_FIELD_VALUES(V) V(Undefined, "Undefined", 0) V(Voxel, "Voxel", 30010) \
  V(Status, "Status", 50001) V(Normals, "Normals", 50000)
OBRENTIS_ENUM_CLASS(SparseField, SPARSE_FIELD_VALUES)

// Its own class name, so that no other test of the process has stored texts for it.
#define EIGHT_STATE_VALUES(V) V(Created, "Created", 0) V(Running, "Running", 1) \
  V(Finished, "Finished", 8)
OBRENTIS_ENUM_CLASS(EightState, EIGHT_STATE_VALUES)

TEST(ObrentisEnum, DescribedValuesConvertBothWays) {
  PlainShape shape;
  EXPECT_TRUE(shape.FromString("PlainShape::surface", false));
  EXPECT_EQ(shape.GetValue(), PlainShape::Surface);
  EXPECT_EQ(shape.ToString(false), "Surface");
  EXPECT_TRUE(shape.FromString("SURFACE", false));
  EXPECT_EQ(shape.GetValue(), 1);

  // Unknown without keeping: false, value 0.
  shape.SetValue(1);
  EXPECT_FALSE(shape.FromString("Fluid", false));
  EXPECT_EQ(shape.GetValue(), 0);

  SparseField field;
  EXPECT_EQ(field.GetMaxValue(), 50001);
  EXPECT_TRUE(field.FromString("SparseField::Voxel", false));
  EXPECT_EQ(field.GetValue(), 30010);
  field.SetValue(29999);
  EXPECT_EQ(field.ToString(false), "");
  EXPECT_EQ(field.GetUnknownEnumText("NeverSeenClass", 3), "");
}

TEST(ObrentisEnum, UnknownTextsAreKeptAboveTheLargestValue) {
  EightState state;
  ASSERT_EQ(state.GetMaxValue(), 8);
  EXPECT_TRUE(state.FromString("Paused", true));
  EXPECT_EQ(state.GetValue(), 9);
  EXPECT_TRUE(state.FromString("Queued", true));
  EXPECT_EQ(state.GetValue(), 10);
  EXPECT_TRUE(state.FromString("Paused", true));
  EXPECT_EQ(state.GetValue(), 9);

  state.SetValue(10);
  EXPECT_EQ(state.ToString(true), "Queued");
  EXPECT_EQ(state.ToString(false), "");
  state.SetValue(8);
  EXPECT_EQ(state.ToString(true), "Finished");

  // A single ':' is no class prefix: the text is kept whole.
  EXPECT_TRUE(state.FromString("Foo:Bar", true));
  EXPECT_EQ(state.ToString(true), "Foo:Bar");
  // A "::" prefix is dropped before the text is kept.
  EXPECT_TRUE(state.FromString("EightState::Halted", true));
  EXPECT_EQ(state.ToString(true), "Halted");
}
