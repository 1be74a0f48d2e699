// The value-array container: identifiers and numbers, their text, their loading
// and their comparison.
#include "Obrentis/containers/ObrentisArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// The attribute text that a save at the level hands to the serializer.
template <class T>
std::string SavedText(ObrentisArray<T>& array, int level) {
  OneFileRecorder recorder("folder");
  PropertyInfo entry;
  entry.mName = "Values";
  // The array has no document of its own. Its attribute is filed under the owner, whose identifier
  // is the file name without ".relationships.json", here "owner-1".
  const std::string ownerPath = "folder/owner-1.relationships.json";
  EXPECT_EQ(array.Save(entry, recorder, level, 0, &ownerPath, nullptr), 0);
  const AttributeList attributes = recorder.GetAttributes("owner-1");
  EXPECT_EQ(attributes.size(), 1u);
  EXPECT_EQ(array.GetState(), ObjectState::Saved);
  // The size check above does not stop the test, so the empty case is handled here to avoid
  // reading past the end of the list.
  return attributes.empty() ? std::string() : attributes[0].second;
}

}  // namespace

TEST(ObrentisArray, ValueTexts) {
  ObrentisArray<ObrentisUniqueId> ids;
  // An empty list stays on one line, without the line breaks used for members.
  EXPECT_EQ(SavedText(ids, 1), "[]");
  ids.GetValues() = {ObrentisUniqueId("a"), ObrentisUniqueId("b")};
  // Members are indented by the level plus three tabs and the closing bracket by the level plus
  // two: four and three here at level 1, three and two for the numbers at level 0.
  EXPECT_EQ(SavedText(ids, 1), "[\n\t\t\t\t\"a\",\n\t\t\t\t\"b\"\n\t\t\t]");

  ObrentisArray<double> numbers;
  // Chosen for their texts: a whole number keeps its ".0", 0.1 gets 17 significant digits so that
  // reading it gives the same double, and infinity becomes null because JSON has no such number.
  numbers.GetValues() = {1.0, 0.1, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(SavedText(numbers, 0), "[\n\t\t\t1.0,\n\t\t\t0.10000000000000001,\n\t\t\tnull\n\t\t]");
}

TEST(ObrentisArray, LoadsNumbersAndCheckedIdentifiers) {
  ScratchFolder folder("load");
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  Json::Value numberValues(Json::arrayValue);
  numberValues.append(1);
  numberValues.append(2.5);
  // A null loads as 0.0, so an infinity that was saved as null comes back as zero.
  numberValues.append(Json::Value());
  ObrentisArray<double> numbers;
  ASSERT_EQ(numbers.LoadFromJson(cache, numberValues, board), 0);
  EXPECT_EQ(numbers.GetValues(), (std::vector<double>{1.0, 2.5, 0.0}));
  EXPECT_EQ(numbers.GetState(), ObjectState::Loaded);

  Json::Value idValues(Json::arrayValue);
  // Numbers and booleans are turned into text before the check, so 12 and true become the
  // identifiers "12" and "true". The empty text passes as well.
  idValues.append("load-1");
  idValues.append("");
  idValues.append(12);
  idValues.append(true);
  ObrentisArray<ObrentisUniqueId> ids;
  ASSERT_EQ(ids.LoadFromJson(cache, idValues, board), 0);
  EXPECT_EQ(ids.GetValues(), (std::vector<ObrentisUniqueId>{
                                 ObrentisUniqueId("load-1"), ObrentisUniqueId(""),
                                 ObrentisUniqueId("12"), ObrentisUniqueId("true")}));

  // An identifier that fails the check is an error and changes nothing.
  for (const Json::Value& bad :
       {Json::Value("a b"), Json::Value(std::string(37, 'a')), Json::Value(1.5)}) {
    // A good value goes first, so the test would notice if values read before the bad one were
    // kept. The number 1.5 fails because its text contains a dot.
    Json::Value values(Json::arrayValue);
    values.append("load-2");
    values.append(bad);
    // A fresh copy per case, so that one failure cannot hide the effect of another.
    ObrentisArray<ObrentisUniqueId> copy(ids);
    EXPECT_EQ(copy.LoadFromJson(cache, values, board), status::kInvalidId);
    EXPECT_EQ(MessageTexts(board).back(), "Invalid ObjectId: \"" + bad.asString() + "\"");
    EXPECT_TRUE(copy.Equals(ids));
  }
  // Members that are no values at all.
  Json::Value nested(Json::arrayValue);
  nested.append(Json::Value(Json::objectValue));
  EXPECT_EQ(ids.LoadFromJson(cache, nested, board), status::kIncorrectSyntax);
  Json::Value text(Json::arrayValue);
  // Text is not converted to a number, even if it reads like one. The three values from the first
  // load must still be there afterwards.
  text.append("1.5");
  EXPECT_EQ(numbers.LoadFromJson(cache, text, board), status::kIncorrectSyntax);
  EXPECT_EQ(numbers.GetValues().size(), 3u);
  // Anything but an array gives the empty list.
  EXPECT_EQ(numbers.LoadFromJson(cache, Json::Value(3), board), 0);
  EXPECT_TRUE(numbers.GetValues().empty());
}

TEST(ObrentisArray, ComparesValuesInOrder) {
  ObrentisArray<double> a;
  ObrentisArray<double> b;
  // Values are compared as doubles, not by their bits: the two zeros are equal, while two NaN
  // values are not, so arrays holding NaN differ even when filled alike.
  a.GetValues() = {0.0};
  b.GetValues() = {-0.0};
  EXPECT_TRUE(a.Equals(b));
  a.GetValues() = {std::nan("")};
  b.GetValues() = {std::nan("")};
  EXPECT_FALSE(a.Equals(b));
  ObrentisArray<ObrentisUniqueId> x;
  ObrentisArray<ObrentisUniqueId> y;
  x.GetValues() = {ObrentisUniqueId("a"), ObrentisUniqueId("b")};
  y.GetValues() = {ObrentisUniqueId("b"), ObrentisUniqueId("a")};
  EXPECT_FALSE(x.Equals(y));
  // Arrays of another element type are another class, and here that throws instead of returning
  // false. Callers must compare arrays of the same type.
  EXPECT_THROW(x.Equals(a), std::bad_cast);
}

TEST(ObrentisArray, RoundTripThroughTheOwnerDocument) {
  RegisterTestClasses();
  ScratchFolder folder("round_trip");
  TestStudy study;
  // Unlike the tests above, this goes through real files: both arrays are saved as part of the
  // study and read back with it. The numbers can be written exactly in binary, so comparing them
  // for equality is sound.
  study.GetLoadIds().GetValues() = {ObrentisUniqueId("load-1"), ObrentisUniqueId("load-2")};
  study.GetCoefficients().GetValues() = {0.5, -3.0};
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), nullptr), 0);
  EXPECT_TRUE(loaded.GetLoadIds().Equals(study.GetLoadIds()));
  EXPECT_TRUE(loaded.GetCoefficients().Equals(study.GetCoefficients()));
}
