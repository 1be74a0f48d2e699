/*
 * Loads a Tovrane study, as binary protobuf or as JSON, from the run's root folder and feeds it to
 * the optimiser facade. The file is read and parsed into one message, which StudyApplier first
 * checks and then hands over. Checking covers counts and text lengths, then region files, then
 * load cases, objective and numbers; each fault gets its own report line, and a shared flag stops
 * the load before the facade is called. Feeding follows in a fixed order and ends at the first
 * item refused. Region files pass through a cache, so regions that name the same path share one
 * surface.
 */
#include "import/TovraneStudyLoader.h"

#include <vtkCellType.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "MeshCommon/core/ClosedSurfaceCheck.h"
#include "TovraneDataModel/Tovrane.pb.h"
#include "appbase/ITovrane.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/outcome/ProtobufJson.h"
#include "import/MaterialCheck.h"
#include "import/LoadChecks.h"
#include "import/ShapeCheck.h"
#include "platform/FileSystem.h"

namespace {

namespace tdm = TovraneDataModel;
using Constraint = tdm::ConstraintForLoadcase;
using Load = tdm::LoadForLoadcase;

const char* const kBinaryStudyFile = "dataModel.tovrane";
const char* const kJsonStudyFile = "Study.json";
const char* const kStudyDumpFile = "studyDump.json";
const char* const kBinaryParseFailure = "Failed to parse Tovrane data model.";
const char* const kLoadedMessage = "Loaded data model OK";

using SurfaceMap = std::map<std::string, vtkSmartPointer<vtkPolyData>>;

// Reports one fault of the study; `where` carries the offending value.
void Refuse(const std::string& where, const std::string& message) {
  // Only reports: the caller must still end the load, either by returning false or through Fail,
  // which also clears mOk.
  Report("error", "load", where, "Study: " + message);
}

std::string Bracketed(const std::string& text) { return "[" + text + "]"; }

std::string ItemName(int loadCase, const char* kind, int position) {
  // Both numbers are zero-based positions in the message, as in "load case [0] load [1]".
  return "load case " + Bracketed(std::to_string(loadCase)) + " " + kind + " " + Bracketed(std::to_string(position));
}

// These helpers index without testing the length, so a list must have passed CheckCount or
// CheckPoints for 3 values here and 6 in Next3.
Vec3 First3(const google::protobuf::RepeatedField<double>& v) { return {v.Get(0), v.Get(1), v.Get(2)}; }
Vec3 Next3(const google::protobuf::RepeatedField<double>& v) { return {v.Get(3), v.Get(4), v.Get(5)}; }
std::vector<double> AllOf(const google::protobuf::RepeatedField<double>& v) { return {v.begin(), v.end()}; }
std::vector<int> Faces(const google::protobuf::RepeatedField<std::int64_t>& faces) {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(faces.size()));
  // Checked against the region's triangle count before, so nothing is lost.
  for (const std::int64_t f : faces) out.push_back(static_cast<int>(f));
  return out;
}

bool IsTriangleSurface(vtkPolyData* surface) {
  const vtkIdType n = surface->GetNumberOfCells();
  // A surface without cells is refused here, as the loop below would otherwise accept it.
  if (n == 0) return false;
  for (vtkIdType i = 0; i < n; ++i) {
    // The cells of a vtkPolyData also include vertices, lines and strips, so one stray line among
    // the triangles is enough to refuse the surface.
    if (surface->GetCellType(i) != VTK_TRIANGLE) return false;
  }
  return true;
}

// A voxeliser tells inside from outside only on a closed, outward-oriented
// surface; the surface holds triangles only (checked before).
bool IsClosedSurface(vtkPolyData* surface) {
  // The closedness check works on plain arrays, so points and triangles are copied out of VTK with
  // their indices unchanged.
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(surface->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i) {
    surface->GetPoint(i, points[static_cast<std::size_t>(i)].data());
  }
  std::vector<std::array<std::int64_t, 3>> triangles(static_cast<std::size_t>(surface->GetNumberOfCells()));
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    surface->GetCellPoints(c, ids);
    // Reads exactly three ids per cell, which holds only because IsTriangleSurface has run before.
    triangles[static_cast<std::size_t>(c)] = {ids->GetId(0), ids->GetId(1), ids->GetId(2)};
  }
  return CheckClosedSurface(points, triangles).IsClosed();
}

// The study's checks and facade feeding for one load.
class StudyApplier {
 public:
  // Keeps references to all three arguments, so they must outlive the object. It serves a single
  // Apply: the surfaces and the fault flag are not reset.
  StudyApplier(const RunContext& context, const tdm::Study& study, const RegionFileReader& reader)
      : mContext(context), mStudy(study), mReader(reader) {}

  bool Apply(ITovrane& facade) {
    // Counts and texts over their limits end the load before any region file
    // is read: the rest of the checks would walk them all.
    CheckLimits();
    if (!mOk) return false;
    // The regions come before the other checks, because load cases are checked against the
    // surfaces read here.
    ReadRegions(mStudy.boundary_condition_regions(), mKeepIn);
    ReadRegions(mStudy.seed_regions(), mSeeds);
    ReadRegions(mStudy.exclusion_regions(), mKeepOut);
    const bool isKeepIn = !mKeepIn.empty();
    // Without boundary-condition regions the seeds take their place, so loads and constraints may
    // name seed regions. The facade then gets each seed twice: as keep-in geometry with the flag
    // false, and as a seed.
    if (!isKeepIn) mKeepIn = mSeeds;
    CheckLoadCases();
    CheckObjective();
    CheckVectors();
    // Walks the whole message, so it also covers numbers that no other check looks at, such as a
    // pin radius, a pressure or the offset of a symmetry plane.
    CheckFinite(mStudy, "");
    // The checks above do not stop at their first fault, so one run reports them together. The
    // facade has not been called up to here.
    if (!mOk) return false;

    // Geometry goes in before the constraints and loads, which refer to it by region id.
    for (const auto& [id, surface] : mKeepIn) facade.AddKeepInGeometry(id, surface, isKeepIn);
    for (const auto& [id, surface] : mKeepOut) facade.AddKeepOutGeometry(id, surface);
    for (const auto& [id, surface] : mSeeds) facade.AddSeedGeometry(id, surface);

    for (int c = 0; c < mStudy.loadcases_size(); ++c) {
      const tdm::LoadCase& loadCase = mStudy.loadcases(c);
      for (int k = 0; k < loadCase.constraints_size(); ++k) {
        // From here on a refusal ends the load at once, and what the facade has accepted before
        // stays with it.
        if (!ApplyConstraint(facade, c, loadCase.constraints(k))) {
          Refuse(loadCase.constraints(k).boundary_condition_region_id(),
                 ItemName(c, "constraint", k) + " was refused by the optimiser");
          return false;
        }
      }
      for (int k = 0; k < loadCase.loads_size(); ++k) {
        if (!ApplyLoad(facade, c, loadCase.loads(k))) {
          Refuse(loadCase.loads(k).boundary_condition_region_id(),
                 ItemName(c, "load", k) + " was refused by the optimiser");
          return false;
        }
      }
    }

    if (!ApplyObjective(facade)) return false;
    // Material properties are optional: without them SetMaterial is not called and the load goes
    // on.
    if (mStudy.has_material_properties()) {
      const tdm::MaterialProperties& m = mStudy.material_properties();
      // MaterialFault returns an empty text for usable values; otherwise its text completes the
      // report line and the material is not set.
      const std::string fault = MaterialFault(m.density(), m.elastic_modulus(), m.poisson_ratio(), m.strength());
      if (!fault.empty()) {
        Refuse(m.name(), "material " + Bracketed(m.name()) + ": " + fault);
        return false;
      }
      facade.SetMaterial(m.name(), m.density(), m.elastic_modulus(), m.poisson_ratio(), m.strength());
    }
    for (const tdm::SymmetryPlane& plane : mStudy.symmetry_planes()) {
      facade.AddSymmetryPlane(First3(plane.normal_to_plane()), plane.d());
    }
    if (mStudy.has_additive_constraints()) {
      const tdm::AdditiveConstraints& a = mStudy.additive_constraints();
      facade.SetAdditiveConstraints(First3(a.make_direction()), a.maximum_overhang_angle(), a.minimum_thickness());
    }
    return true;
  }

 private:
  template <typename Regions>
  void ReadRegions(const Regions& regions, SurfaceMap& into) {
    for (const auto& region : regions) {
      // Reading a region can take long, so a stop request is looked for before each one. The
      // facade has not been fed yet at this point.
      ThrowIfStopRequested();
      const std::string path = JoinPath(mContext.mRoot, region.region_filename());
      // A refused region is stored as a null surface, so its id is still found and loads on it do
      // not raise a second fault. For a repeated id the first surface stays, though the later file
      // is read and checked as well.
      into.emplace(region.id(), CheckedSurface(region.id(), path));
    }
  }

  vtkSmartPointer<vtkPolyData> CheckedSurface(const std::string& id, const std::string& path) {
    // The checks run from cheap to costly, and each relies on the ones before it: the path, then
    // the file's content, then cell types, then closedness. The first fault is reported and ends
    // the work on this region; the caller goes on with the next one.
    const std::string item = "region " + Bracketed(id) + ": ";
    // Asked before anything opens the file: opening a pipe blocks, and a
    // device such as /dev/zero never ends.
    const platform::PathKind kind = platform::GetPathKind(path);
    if (kind == platform::PathKind::Missing) {
      Fail(path, item + "region file not found " + Bracketed(path));
      return nullptr;
    }
    if (kind == platform::PathKind::Folder || !platform::IsRegularFile(path)) {
      Fail(path, item + "region file is not a regular file " + Bracketed(path));
      return nullptr;
    }
    // Input is read from within the root only, as output is written there.
    if (const std::string outside = OutsideRootFault(path, platform::RealPath(mContext.mRoot)); !outside.empty()) {
      Fail(path, item + "region file " + outside + " " + Bracketed(path));
      return nullptr;
    }
    if (!FileExists(path)) {
      Fail(path, item + "region file not found " + Bracketed(path));
      return nullptr;
    }
    std::string failure;
    vtkSmartPointer<vtkDataSet> data = ReadRegionGeometry(mCache, path, mReader, failure);
    // With a failure text the reader has named the reason itself; a null result without one is
    // left to the message about unreadable geometry below.
    if (!data && !failure.empty()) {
      Fail(path, item + "region file refused: " + failure + " " + Bracketed(path));
      return nullptr;
    }
    if (const std::string fault = ShapeCoordinateFault(data); !fault.empty()) {
      Fail(path, item + "region file refused: " + fault + " " + Bracketed(path));
      return nullptr;
    }
    if (!data || data->GetNumberOfCells() == 0) {
      Fail(path, item + "region file holds no readable geometry (a geometry file \".obrentis\" is expected) " + Bracketed(path));
      return nullptr;
    }
    // Gives null for a data set of another class, such as an unstructured grid, which is then
    // reported as not being a triangle surface.
    vtkPolyData* surface = vtkPolyData::SafeDownCast(data);
    if (!surface || !IsTriangleSurface(surface)) {
      Fail(path, item + "region file is not a triangle surface " + Bracketed(path));
      return nullptr;
    }
    if (!IsClosedSurface(surface)) {
      Fail(path, item + "region file is not a closed surface " + Bracketed(path));
      return nullptr;
    }
    // The returned smart pointer shares the object with the cache, so regions of the same file
    // hold one and the same surface; changing it for one would change it for the others.
    return surface;
  }

  void Fail(const std::string& where, const std::string& message) {
    Refuse(where, message);
    // Work goes on after a fault so that later ones are reported too; Apply reads the flag once a
    // group of checks is done.
    mOk = false;
  }

  void CheckCount(const std::string& item, const char* field, int have, int need) {
    // More values than needed are accepted, and the helpers that take three or six values leave
    // the rest unread.
    if (have >= need) return;
    Fail(std::to_string(have), item + ": " + field + " needs " + std::to_string(need) + " values, has " +
                                   std::to_string(have));
  }

  void CheckPoints(const std::string& item, int have, bool isPoint, bool isPin, bool isLine) {
    // At most one of the flags is set, as they come from a single type. For a type with none of
    // them, such as a volume or face load, the points are not looked at.
    if (isPoint) CheckCount(item, "points", have, 3);
    if (isPin) CheckCount(item, "points", have, 6);
    // Zero needs its own test because 0 % 6 is 0. Thus 6 and 12 values pass, while 0 and 9 are
    // refused.
    if (isLine && (have == 0 || have % 6 != 0)) {
      Fail(std::to_string(have),
           item + ": points of a line need a positive multiple of 6 values, has " + std::to_string(have));
    }
  }

  // The region must be one the loads can find, and every face one of its triangles.
  void CheckRegionAndFaces(const std::string& item, const std::string& region,
                           const google::protobuf::RepeatedField<std::int64_t>& faces) {
    // mKeepIn holds the seeds when the study has no boundary-condition regions, so this lookup
    // must follow that substitution in Apply.
    const auto it = mKeepIn.find(region);
    if (it == mKeepIn.end()) {
      Fail(region, item + ": region " + Bracketed(region) + " is not a boundary-condition region");
      return;
    }
    if (!it->second) return;  // the region's own fault is reported already
    const std::int64_t count = it->second->GetNumberOfCells();
    for (const std::int64_t f : faces) {
      // Face ids are zero-based: a region of 12 triangles accepts 0 to 11. The test is made on 64
      // bits, before Faces narrows the ids to int, and every id out of range gets its own line.
      if (f < 0 || f >= count) {
        Fail(std::to_string(f), item + ": face id " + Bracketed(std::to_string(f)) + " is not a face of region " +
                                    Bracketed(region) + " (" + std::to_string(count) + " faces)");
      }
    }
  }

  void CheckLoadCases() {
    for (int c = 0; c < mStudy.loadcases_size(); ++c) {
      const tdm::LoadCase& loadCase = mStudy.loadcases(c);
      for (int k = 0; k < loadCase.constraints_size(); ++k) {
        const Constraint& x = loadCase.constraints(k);
        const std::string item = ItemName(c, "constraint", k);
        // A protobuf enum field can carry a number that its definition does not name, so validity
        // is tested besides UNKNOWN. The item's other checks are skipped, since what it needs
        // depends on its type.
        if (!Constraint::ConstraintType_IsValid(x.type()) || x.type() == Constraint::UNKNOWN) {
          Fail(std::to_string(x.type()), item + ": unknown constraint type " + Bracketed(std::to_string(x.type())));
          continue;
        }
        CheckPoints(item, x.points_size(), x.type() == Constraint::POINT, x.type() == Constraint::PINNED,
                    x.type() == Constraint::LINE);
        CheckRegionAndFaces(item, x.boundary_condition_region_id(), x.faces());
      }
      for (int k = 0; k < loadCase.loads_size(); ++k) {
        const Load& x = loadCase.loads(k);
        const std::string item = ItemName(c, "load", k);
        if (!Load::LoadType_IsValid(x.type()) || x.type() == Load::UNKNOWN) {
          Fail(std::to_string(x.type()), item + ": unknown load type " + Bracketed(std::to_string(x.type())));
          continue;
        }
        // A pressure load is fed from its scalar pressure and its faces, so it alone needs no load
        // vector.
        if (x.type() != Load::PRESSURE) CheckCount(item, "loadVector", x.load_vector_size(), 3);
        CheckPoints(item, x.points_size(), x.type() == Load::POINT, x.type() == Load::PIN,
                    x.type() == Load::LINE);
        // Region and face ids are checked for every known type, also for those such as point and
        // line loads whose faces are not passed on.
        CheckRegionAndFaces(item, x.boundary_condition_region_id(), x.faces());
      }
    }
  }

  void CheckLimit(const std::string& what, int count, int limit) {
    // The limit itself is still allowed; only a count above it is a fault.
    if (count <= limit) return;
    Fail(std::to_string(count), what + " " + Bracketed(std::to_string(count)) + ", more than the limit of " +
                                    Bracketed(std::to_string(limit)));
  }

  void CheckLimits() {
    using namespace studylimits;
    // These counts are known from the parsed message without walking its content, which is why
    // they come first.
    CheckLimit("the study has load cases", mStudy.loadcases_size(), kMaxLoadCases);
    CheckLimit("the study has boundary-condition regions", mStudy.boundary_condition_regions_size(),
               kMaxRegionsPerKind);
    CheckLimit("the study has seed regions", mStudy.seed_regions_size(), kMaxRegionsPerKind);
    CheckLimit("the study has exclusion regions", mStudy.exclusion_regions_size(), kMaxRegionsPerKind);
    // Per load case only while the load cases are within their own limit.
    if (!mOk) return;
    for (int c = 0; c < mStudy.loadcases_size(); ++c) {
      const std::string item = "load case " + Bracketed(std::to_string(c)) + " has ";
      CheckLimit(item + "loads", mStudy.loadcases(c).loads_size(), kMaxItemsPerLoadCase);
      CheckLimit(item + "constraints", mStudy.loadcases(c).constraints_size(), kMaxItemsPerLoadCase);
    }
    // Reached only with the top-level counts within their limits, which bounds the walk over the
    // lists. The empty path makes names start at the study's own fields.
    CheckTexts(mStudy, "");
  }

  // Every text field of the message and of the messages below it, with its
  // path in the study ("loadcases[0].loads[1].boundaryConditionRegionId").
  void CheckTexts(const google::protobuf::Message& message, const std::string& path) {
    namespace pb = google::protobuf;
    // Works through reflection, so a text field added to the schema is covered without a change
    // here. The type of each field decides whether its value is measured, descended into or
    // skipped.
    const pb::Descriptor* descriptor = message.GetDescriptor();
    const pb::Reflection* reflection = message.GetReflection();
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const pb::FieldDescriptor* field = descriptor->field(f);
      const std::string name = path + field->json_name();
      // This type covers protobuf's bytes fields as well as its string fields.
      const bool text = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING;
      const bool nested = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
      if (!text && !nested) continue;
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          const std::string at = name + "[" + std::to_string(i) + "]";
          // Reflection may return either the stored text or a copy placed in mScratch, which the
          // next call may overwrite; the reference is therefore used at once and not kept.
          if (text) CheckText(at, reflection->GetRepeatedStringReference(message, field, i, &mScratch));
          if (nested) CheckTexts(reflection->GetRepeatedMessage(message, field, i), at + ".");
        }
      } else if (text) {
        // An unset text reads as its default, so no presence test is needed, unlike for the nested
        // messages below.
        CheckText(name, reflection->GetStringReference(message, field, &mScratch));
      } else if (reflection->HasField(message, field)) {
        CheckTexts(reflection->GetMessage(message, field), name + ".");
      }
    }
  }

  void CheckText(const std::string& path, const std::string& text) {
    // Measures bytes, not characters, so a text in UTF-8 with accents reaches the limit sooner.
    if (text.size() <= studylimits::kMaxTextBytes) return;
    Fail(std::to_string(text.size()), path + " has " + Bracketed(std::to_string(text.size())) +
                                          " bytes, more than the limit of " +
                                          Bracketed(std::to_string(studylimits::kMaxTextBytes)));
  }

  void CheckObjective() {
    const tdm::OptimizationObjective& o = mStudy.optimization_objective();
    double resolution = 0.0;
    // The three objectives are alternatives of one oneof, so at most one is set; the default
    // branch catches a study with none.
    switch (o.objective_case()) {
      case tdm::OptimizationObjective::kMinimizeMass:
        resolution = o.minimize_mass().feature_resolution();
        break;
      case tdm::OptimizationObjective::kMassTarget:
        resolution = o.mass_target().feature_resolution();
        break;
      case tdm::OptimizationObjective::kMaximizeStiffness:
        resolution = o.maximize_stiffness().feature_resolution();
        break;
      default:
        Fail("", "the study has no optimization objective (optimizationObjective)");
        return;
    }
    // The feature resolution is the voxel size of the run.
    if (!(resolution > 0.0)) {
      std::ostringstream value;
      value << resolution;
      Fail(value.str(), "the optimization objective needs a positive featureResolution (the voxel size), has [" +
                            value.str() + "]");
    }
  }

  void CheckVectors() {
    for (int i = 0; i < mStudy.symmetry_planes_size(); ++i) {
      // Only the length is checked here; whether the components are finite is left to CheckFinite.
      CheckCount("symmetry plane " + Bracketed(std::to_string(i)), "normalToPlane",
                 mStudy.symmetry_planes(i).normal_to_plane_size(), 3);
    }
    if (mStudy.has_additive_constraints()) {
      CheckCount("additiveConstraints", "makeDirection", mStudy.additive_constraints().make_direction_size(), 3);
    }
  }

  // Every real of the study must be a number: the JSON form reads "NaN",
  // "Infinity" and "-Infinity" for a double, and the binary form carries them
  // as they are. Each one found is refused with its place: the item (load
  // case, load or constraint, or the message's key path), the field and, in a
  // list, its position.
  void CheckFinite(const google::protobuf::Message& message, const std::string& item) {
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const google::protobuf::Reflection* reflection = message.GetReflection();
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const FieldDescriptor* field = descriptor->field(f);
      const bool list = field->is_repeated();
      // Every field is treated as a list: a single one counts 1 when set and 0 otherwise. An unset
      // number can be skipped because it holds a default and no value from the file.
      const int count = list ? reflection->FieldSize(message, field) : (reflection->HasField(message, field) ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          const google::protobuf::Message& child =
              list ? reflection->GetRepeatedMessage(message, field, i) : reflection->GetMessage(message, field);
          CheckFinite(child, ChildItem(item, field->json_name(), list ? i : -1));
          continue;
        }
        double value = 0.0;
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
          value = list ? reflection->GetRepeatedDouble(message, field, i) : reflection->GetDouble(message, field);
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
          value = list ? reflection->GetRepeatedFloat(message, field, i) : reflection->GetFloat(message, field);
        } else {
          // Leaves only the loop over this field's values, as they all share the type; the next
          // field is still examined.
          break;
        }
        if (std::isfinite(value)) continue;
        std::ostringstream text;
        text << value;
        const std::string where = field->json_name() + (list ? " " + Bracketed(std::to_string(i)) : std::string());
        Fail(text.str(), (item.empty() ? std::string() : item + ": ") + where + " is not a finite number " +
                             Bracketed(text.str()));
      }
    }
  }

  // The item of a nested message: the load-case names of the other checks
  // for loads and constraints, else the key path.
  static std::string ChildItem(const std::string& item, const std::string& key, int position) {
    static const std::string kLoadCases = "loadcases ";
    if (item.compare(0, kLoadCases.size(), kLoadCases) == 0 && (key == "loads" || key == "constraints")) {
      // Recovers the index from the item text. For "loadcases [0]" the part after the blank and
      // the bracket is "0]", which stoi reads as 0, so position 1 under "loads" becomes "load case
      // [0] load [1]". This depends on the form that the last line of this method builds.
      const int loadCase = std::stoi(item.substr(kLoadCases.size() + 1));
      return ItemName(loadCase, key == "loads" ? "load" : "constraint", position);
    }
    const std::string name = item.empty() ? key : item + " " + key;
    // A position of -1 marks a field that is not a list and therefore gets no bracketed number.
    return position < 0 ? name : name + " " + Bracketed(std::to_string(position));
  }

  static DofFlags Flags(const Constraint& x) {
    // The meaning is inverted: a constrained axis becomes 0 and a free one 1, so constraining x
    // and z gives {0, 1, 0}.
    return {x.constrain_x() ? 0 : 1, x.constrain_y() ? 0 : 1, x.constrain_z() ? 0 : 1};
  }

  static bool ApplyConstraint(ITovrane& facade, int c, const Constraint& x) {
    const std::string& region = x.boundary_condition_region_id();
    const DofFlags dof = Flags(x);
    // Each branch reads only the fields of its type, and the indexing helpers rely on CheckPoints
    // having used the same type. A new type needs a branch here and its length rule in
    // CheckLoadCases.
    switch (x.type()) {
      case Constraint::VOLUME:
        return facade.AddVolumeConstraint(c, region, dof);
      case Constraint::FACES:
        return facade.AddFacesConstraint(c, region, dof, Faces(x.faces()));
      case Constraint::POINT:
        return facade.AddPointConstraint(c, region, dof, First3(x.points()));
      case Constraint::PINNED:
        return facade.AddPinConstraint(c, region, dof, First3(x.points()), Next3(x.points()), x.pin_radius());
      case Constraint::LINE:
        return facade.AddLineConstraint(c, region, dof, AllOf(x.points()));
      default:
        return true;  // refused by the checks before
    }
  }

  static bool ApplyLoad(ITovrane& facade, int c, const Load& x) {
    const std::string& region = x.boundary_condition_region_id();
    // The load vector and point list are indexed without a test, so each branch relies on the
    // lengths that CheckLoadCases demanded for that type.
    switch (x.type()) {
      case Load::VOLUME:
        return facade.AddVolumeLoad(c, region, First3(x.load_vector()));
      case Load::FACES:
        return facade.AddFacesLoad(c, region, First3(x.load_vector()), Faces(x.faces()));
      case Load::POINT:
        return facade.AddPointLoad(c, region, First3(x.load_vector()), First3(x.points()));
      case Load::PIN:
        // A pin load acts through its axis and radius alone: no faces.
        return facade.AddPinLoad(c, region, First3(x.load_vector()), First3(x.points()), Next3(x.points()),
                                 x.action_distance(), {});
      case Load::PRESSURE:
        return facade.AddPressureLoad(c, region, x.pressure(), Faces(x.faces()));
      case Load::LINE:
        return facade.AddLineLoad(c, region, First3(x.load_vector()), AllOf(x.points()));
      default:
        return true;  // refused by the checks before
    }
  }

  bool ApplyObjective(ITovrane& facade) {
    const tdm::OptimizationObjective& o = mStudy.optimization_objective();
    // Stays false when no objective is set, so the default branch ends as a refusal and not as a
    // silent success.
    bool accepted = false;
    // Kept outside the switch so that the refusal message can show the values whichever objective
    // was tried.
    double safety = 0.0;
    double resolution = 0.0;
    switch (o.objective_case()) {
      case tdm::OptimizationObjective::kMinimizeMass:
        safety = o.minimize_mass().safety_factor();
        resolution = o.minimize_mass().feature_resolution();
        accepted = facade.SetMinimizeMassObjective(safety, resolution);
        break;
      case tdm::OptimizationObjective::kMassTarget:
        safety = o.mass_target().safety_factor();
        resolution = o.mass_target().feature_resolution();
        accepted =
            facade.SetMassTargetObjective(o.mass_target().target_mass_reduction_percentage(), safety, resolution);
        break;
      case tdm::OptimizationObjective::kMaximizeStiffness: {
        const auto& s = o.maximize_stiffness();
        safety = s.safety_factor();
        resolution = s.feature_resolution();
        accepted = facade.SetMaximizeStiffnessObjective(s.target_mass_reduction_percentage(), safety, resolution,
                                                        s.target_mass());
        break;
      }
      default:
        break;
    }
    // The checks before looked only at the resolution; the other values are judged by the facade,
    // and its refusal is turned into a report here.
    if (!accepted) {
      std::ostringstream values;
      values << "safetyFactor [" << safety << "], featureResolution [" << resolution << "]";
      Refuse(std::to_string(resolution),
             "the optimization objective was refused: " + values.str() +
                 " (safetyFactor must be at least 1, targetMassReductionPercentage within 0 to 100)");
    }
    return accepted;
  }

  const RunContext& mContext;
  const tdm::Study& mStudy;
  const RegionFileReader& mReader;
  // Lives as long as this object, so a file used by keep-in, seed and exclusion regions alike is
  // parsed once per load.
  RegionFileCache mCache;
  std::string mScratch;
  SurfaceMap mKeepIn;
  SurfaceMap mKeepOut;
  SurfaceMap mSeeds;
  // Goes from true to false and never back: one fault anywhere decides the load.
  bool mOk = true;
};

void DumpStudy(const RunContext& context, const tdm::Study& study) {
  std::string text;
  // A study that cannot be written as JSON leaves no new dump and no report.
  if (!WriteProtobufJson(study, text)) return;
  // Written beside its name and renamed over it: a link planted at the name is
  // replaced, never written through.
  // The dump is a debug aid: a run does not fail for it.
  static_cast<void>(
      platform::ReplaceFile(JoinPath(context.mRoot, kStudyDumpFile), [&text](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        // Closing flushes the buffered text, so a write error such as a full disk shows in the
        // stream state tested next and is passed on as the result.
        out.close();
        return !out.fail();
      }));
}

}  // namespace

bool StudyFromJson(const std::string& text, TovraneDataModel::Study& study, std::string& reason) {
  return ReadProtobufJson(text, study, reason);
}

bool StudyFromJson(const std::string& text, TovraneDataModel::Study& study) {
  // For callers that need only the outcome; the parser's reason is dropped.
  std::string reason;
  return StudyFromJson(text, study, reason);
}

bool ReadTovraneStudy(const RunContext& context, bool binary, TovraneDataModel::Study& study) {
  const std::string path = JoinPath(context.mRoot, binary ? kBinaryStudyFile : kJsonStudyFile);
  // Only a regular file of bounded size is read, and it is examined through
  // the descriptor it is read from: a pipe or a device would never end (and
  // opening a pipe would wait for a writer), and a name swapped after a check
  // cannot slip one in. The whole text is held in memory to be parsed.
  std::string text;
  std::uint64_t size = 0;
  // The size is filled in by the call and is used for the message about a file over the limit.
  const platform::ReadFileResult read = platform::ReadRegularFile(path, studylimits::kMaxStudyFileBytes, text, size);
  switch (read) {
    case platform::ReadFileResult::Read:
      break;
    case platform::ReadFileResult::NotRegular:
      Refuse(path, "study file is not a regular file " + Bracketed(path));
      return false;
    case platform::ReadFileResult::TooLarge:
      Refuse(std::to_string(size), "study file has " + Bracketed(std::to_string(size)) +
                                       " bytes, more than the limit of " +
                                       Bracketed(std::to_string(studylimits::kMaxStudyFileBytes)) + " " +
                                       Bracketed(path));
      return false;
    case platform::ReadFileResult::Missing: {
      // A data-model project in the root is the common reason: the study was
      // meant to be read from its documents.
      const std::string document = JoinPath(context.mRoot, context.mStudyId + ".json");
      const std::string project = JoinPath(context.mRoot, "project.json");
      // Either document is enough for the hint, and the message names the study's own document
      // when both exist. The hint comes before the binary case, so it is given for both formats.
      if (platform::IsRegularFile(document) || platform::IsRegularFile(project)) {
        Refuse(path, "study file not found " + Bracketed(path) + ": the folder holds a data-model project " +
                         Bracketed(platform::IsRegularFile(document) ? document : project) +
                         "; run it without -e (--tovrane_dm)");
        return false;
      }
      if (binary) break;  // an empty message, which does not parse
      Refuse(path, "study file not found " + Bracketed(path));
      return false;
    }
    case platform::ReadFileResult::Failed:
      if (binary) break;
      Refuse(path, "study file not found " + Bracketed(path));
      return false;
  }
  if (binary) {
    // A missing or unreadable binary study fails as one that does not parse.
    if (read != platform::ReadFileResult::Read || !study.ParseFromString(text)) {
      std::cerr << kBinaryParseFailure << std::endl;
      return false;
    }
    return true;
  }
  std::string reason;
  if (!StudyFromJson(text, study, reason)) {
    Refuse(path, "study file cannot be read: " + reason + " " + Bracketed(path));
    return false;
  }
  return true;
}

vtkSmartPointer<vtkDataSet> ReadRegionGeometry(RegionFileCache& cache, const std::string& path,
                                               const RegionFileReader& reader, std::string& failure) {
  const auto it = cache.find(path);
  // A hit leaves the failure text as it was, so the caller has to pass it in empty.
  if (it != cache.end()) return it->second;
  vtkSmartPointer<vtkDataSet> data = reader(path, failure);
  // Only successful reads are kept: a refused file is read again for the next region naming it,
  // which gives that region its own failure text. The key is the path as written, so two spellings
  // of one file make two entries.
  if (data) cache.emplace(path, data);
  return data;
}

bool LoadTovraneDataModel(RunContext& context, ITovrane* facade) {
  return LoadTovraneDataModel(context, facade, [](const std::string& path, std::string& failure) {
    // Only the shape is used from a region file, so its textures are not decoded.
    return ReadObrentisGeometryFile(path, &failure, TextureDecoding::Skip);
  });
}

bool LoadTovraneDataModel(RunContext& context, ITovrane* facade, const RegionFileReader& reader) {
  tdm::Study study;
  bool result = false;
  // A null facade or an empty root gives false without a report line from here.
  if (facade && !context.mRoot.empty()) {
    result = ReadTovraneStudy(context, context.mProtobuf, study);
    // Apply runs only on a study that was read and parsed, and its result replaces that of the
    // reading.
    if (result) result = StudyApplier(context, study, reader).Apply(*facade);
  }
  // Comes after the checks and does not depend on their result, so a refused study can be
  // inspected too. The message is dumped as parsed, since Apply has only a const reference to it.
  // An exception out of Apply, such as a stop request, skips the dump.
  if (context.mStudyDump) DumpStudy(context, study);
  if (result) Report("info", "load", context.mRoot, kLoadedMessage);
  return result;
}
