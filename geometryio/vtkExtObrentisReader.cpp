#include "geometryio/vtkExtObrentisReader.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>

#include "Obrentis/ProtoFile/ProtoFile.h"
#include "Obrentis/ProtoFile/ZipReadStream.h"
#include "appbase/PathUtils.h"
#include "json/JsonNode.h"
#include "json/JsonText.h"
#include "geometryio/ObrentisPayloadFilters.h"
#include "geometryio/ObrentisRunDecoder.h"
#include "geometryio/vtkExtImageReader.h"
#include "obrentis.pb.h"
#include "platform/FileSystem.h"

vtkStandardNewMacro(vtkExtObrentisReader);

namespace {

using hlvn::ProtoFile::ReadContext;

const char* const kUnknownMeshType = "Unknown mesh type";
const char* const kCellIdMismatch = "Cell id mismatch";
const char* const kCompressionKey = "compression";
const char* const kSnappyName = "snappy";
const char* const kZlibName = "zip";
const char* const kTextureKeyPrefix = "texture-";
const char* const kNodeDataName = "Obrentis.NodeData";
const char* const kElementDataName = "Obrentis.ElementData";
const char* const kValueDataName = "Obrentis.ValueData";

// Storage is sized from the Mesh and Scalar records up to this many items at
// first and grows with the content that arrives, so that a damaged count
// cannot allocate more than the file brings.
constexpr std::uint64_t kInitialItems = 1u << 20;
// A tuple has to fit into one record.
constexpr std::uint64_t kMaxComponents = (64u << 20) / 8;

// The fewest bytes of record payload that carry one declared item: a node
// (an item's field tag and length, then three 8-byte doubles), an element or
// a string (field tag and length), a value of a numeric array (8 bytes). A
// count that the file's bytes cannot carry is refused before anything is
// allocated for it, so that storage stays in proportion to the file.
constexpr std::uint64_t kNodeBytes = 2 + 3 * 8;
constexpr std::uint64_t kElementBytes = 2;
constexpr std::uint64_t kStringBytes = 2;
constexpr std::uint64_t kNumberBytes = 8;
// How many bytes one byte of a compressed stream can become at most: deflate
// (zlib records, the zip archive's entry) and snappy records.
constexpr std::uint64_t kDeflateExpansion = 1032;
constexpr std::uint64_t kSnappyExpansion = 22;
// The most bytes the entry of a zipped geometry file may expand to; checked
// against the size the entry declares before anything is inflated.
constexpr std::uint64_t kMaxZipEntryBytes = 1ull << 30;

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Why a read ran out of memory; the file's content cannot cause this any more
// than its bytes allow, but the machine may still be short.
const char* const kOutOfMemory = "geometry file needs more memory than is available";

enum ParentType { kParentField = 0, kParentCell = 1, kParentNode = 2 };

// VTK cell type of an element type; -1 for 0 ("UNKOWN") and numbers the schema lacks.
int ToVtkCellType(int elementType) {
  if ((elementType >= 1 && elementType <= 16) || (elementType >= 21 && elementType <= 34) || elementType == 36)
    return elementType;
  return -1;
}

// VTK data type of a scalar value type; -1 for UNKNOWN and numbers the schema lacks.
int ToVtkDataType(int valueType) {
  if (valueType == Obrentis::Scalar::CHAR) return VTK_CHAR;
  if (valueType == Obrentis::Scalar::SIGNED_CHAR) return VTK_SIGNED_CHAR;
  if (valueType >= 3 && valueType <= 13) return valueType;
  return -1;
}

// Node count a cell of a VTK type must have: exact for fixed cells, a
// minimum for the variable ones (negative).
int RequiredNodes(int vtkType) {
  switch (vtkType) {
    case VTK_VERTEX: return 1;
    case VTK_POLY_VERTEX: return -1;
    case VTK_LINE: return 2;
    case VTK_POLY_LINE: return -2;
    case VTK_TRIANGLE: return 3;
    case VTK_TRIANGLE_STRIP: return -3;
    case VTK_POLYGON: return -3;
    case VTK_PIXEL: case VTK_QUAD: case VTK_TETRA: return 4;
    case VTK_VOXEL: case VTK_HEXAHEDRON: return 8;
    case VTK_WEDGE: return 6;
    case VTK_PYRAMID: return 5;
    case VTK_PENTAGONAL_PRISM: return 10;
    case VTK_HEXAGONAL_PRISM: return 12;
    case VTK_QUADRATIC_EDGE: return 3;
    case VTK_QUADRATIC_TRIANGLE: return 6;
    case VTK_QUADRATIC_QUAD: return 8;
    case VTK_QUADRATIC_POLYGON: return -6;
    case VTK_QUADRATIC_TETRA: return 10;
    case VTK_QUADRATIC_HEXAHEDRON: return 20;
    case VTK_QUADRATIC_WEDGE: return 15;
    case VTK_QUADRATIC_PYRAMID: return 13;
    case VTK_BIQUADRATIC_QUAD: return 9;
    case VTK_TRIQUADRATIC_HEXAHEDRON: return 27;
    case VTK_QUADRATIC_LINEAR_QUAD: return 6;
    case VTK_QUADRATIC_LINEAR_WEDGE: return 12;
    case VTK_BIQUADRATIC_QUADRATIC_WEDGE: return 18;
    case VTK_BIQUADRATIC_QUADRATIC_HEXAHEDRON: return 24;
    case VTK_BIQUADRATIC_TRIANGLE: return 7;
    default: return 0;
  }
}

// Cell types a poly data stores (vertices, lines, polygons, strips).
bool SurfaceCellType(int vtkType) {
  switch (vtkType) {
    case VTK_VERTEX: case VTK_POLY_VERTEX: case VTK_LINE: case VTK_POLY_LINE: case VTK_TRIANGLE:
    case VTK_TRIANGLE_STRIP: case VTK_POLYGON: case VTK_QUAD:
      return true;
    default:
      return false;
  }
}

// Index ranges that content records have set, merged as they arrive.
class Coverage {
 public:
  void Add(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    auto it = mRuns.upper_bound(begin);
    if (it != mRuns.begin()) {
      auto before = std::prev(it);
      if (before->second >= begin) {
        begin = before->first;
        end = std::max(end, before->second);
        it = mRuns.erase(before);
      }
    }
    while (it != mRuns.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = mRuns.erase(it);
    }
    mRuns.emplace(begin, end);
  }
  bool Covers(std::uint64_t count) const {
    if (count == 0) return mRuns.empty();
    return mRuns.size() == 1 && mRuns.begin()->first == 0 && mRuns.begin()->second == count;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> mRuns;
};

// An object that a Mesh or Scalar record entered under its number.
struct ReadObject {
  enum class Kind { Mesh, Numbers, Strings, Skipped };
  Kind mKind = Kind::Skipped;
  // Meshes.
  vtkSmartPointer<vtkPointSet> mData;
  vtkPoints* mPoints = nullptr;
  std::uint64_t mNodes = 0;
  std::uint64_t mElements = 0;
  // Arrays: count is tuples for numbers, values for strings.
  vtkSmartPointer<vtkAbstractArray> mArray;
  ReadObject* mOwner = nullptr;
  int mParent = 0;
  std::uint64_t mCount = 0;
  std::uint64_t mComponents = 1;
  // Items stored so far (points, tuples or values).
  std::uint64_t mStored = 0;
  Coverage mSet;
};

bool FitsRun(std::uint64_t offset, std::uint64_t size, std::uint64_t count) {
  return offset <= count && size <= count - offset;
}

// The state of one read: the objects built, the outputs, the textures.
class ReadJob {
 public:
  // fileBytes: the payload bytes the container can deliver at most (the
  // file's size, times the expansion of a zip archive).
  ReadJob(std::string fileName, std::uint64_t fileBytes, std::uint64_t payloadBytes, bool decodeTextures)
      : mFileName(std::move(fileName)),
        mFileBytes(fileBytes),
        mPayloadBytes(payloadBytes),
        mDecodeTextures(decodeTextures) {}

  // Installs the decompression that the metadata names; compressed records
  // can bring more payload than the file has bytes.
  void ReadMetadata(ReadContext& context, const std::string& text) {
    JsonNodeRef root;
    try {
      root = JsonParseDocument(JsonStripText(text));
    } catch (const std::invalid_argument&) {
      return;
    }
    if (!root || root->Type() != JsonType::Object) return;
    for (std::size_t i = 0; i < root->Size(); ++i) {
      JsonNode* member = root->At(i);
      if (member == nullptr || member->Name() != kCompressionKey || member->Type() != JsonType::String) continue;
      if (member->Text() == kSnappyName) {
        hlvn::ProtoFile::SetPayloadFilter(context, &SnappyUncompressPayload);
        mExpansion = kSnappyExpansion;
      }
      if (member->Text() == kZlibName) {
        hlvn::ProtoFile::SetPayloadFilter(context, &ZlibUncompressPayload);
        mExpansion = kDeflateExpansion;
      }
    }
  }

  void Register(ReadContext& context) {
    auto& registry = context.Registry();
    registry.Register<Obrentis::Mesh>([this](ReadContext& c, Obrentis::Mesh& m) { ReadMesh(c, m); });
    // The run records are read in place, item by item (ObrentisRunDecoder).
    registry.Add(kNodeDataName, [this](ReadContext& c, const std::string& p) { ReadNodeData(c, p); });
    registry.Add(kElementDataName, [this](ReadContext& c, const std::string& p) { ReadElementData(c, p); });
    registry.Register<Obrentis::Scalar>([this](ReadContext& c, Obrentis::Scalar& m) { ReadScalar(c, m); });
    registry.Register<Obrentis::StringData>(
        [this](ReadContext& c, Obrentis::StringData& m) { ReadStringData(c, m); });
    registry.Add(kValueDataName, [this](ReadContext& c, const std::string& p) { ReadValueData(c, p); });
    registry.Register<Obrentis::Texture>([this](ReadContext& c, Obrentis::Texture& m) { ReadTexture(c, m); });
  }

  bool Failed() const { return mFailed; }
  const std::string& Failure() const { return mFailure; }
  ReadObject* Surface() const { return mSurface; }
  ReadObject* Volume() const { return mVolume; }
  std::map<std::string, vtkSmartPointer<vtkImageData>>& Textures() { return mTextures; }
  std::map<std::string, std::string>& TextureNames() { return mTextureNames; }

  // Refuses the file for want of memory (storage that could not be had).
  void OutOfMemory(ReadContext& context) { Refuse(context, kOutOfMemory); }

  // Every output mesh got all its points and cells, and every array on it
  // all its values, in the sizes its records announced; point and cell
  // arrays fit their mesh.
  bool Consistent() const {
    for (const ReadObject* mesh : {mSurface, mVolume}) {
      if (mesh == nullptr) continue;
      if (static_cast<std::uint64_t>(mesh->mData->GetNumberOfCells()) != mesh->mElements) return false;
      if (!mesh->mSet.Covers(mesh->mNodes) || mesh->mStored != mesh->mNodes) return false;
    }
    for (const ReadObject* array : mArrays) {
      if (array->mOwner != mSurface && array->mOwner != mVolume) continue;
      if (!array->mSet.Covers(array->mCount) || array->mStored != array->mCount) return false;
      const std::uint64_t tuples =
          array->mKind == ReadObject::Kind::Strings ? array->mCount / array->mComponents : array->mCount;
      // An attribute array has a tuple per point or cell; an empty one is kept as written.
      if (array->mParent == kParentNode && tuples != 0 && tuples != array->mOwner->mNodes) return false;
      if (array->mParent == kParentCell && tuples != 0 && tuples != array->mOwner->mElements) return false;
    }
    return true;
  }

 private:
  void Fail(ReadContext& context) {
    mFailed = true;
    context.MarkDamaged();
  }

  // A failure with its reason: a declared size over its limit, a refused image.
  void Refuse(ReadContext& context, const std::string& reason) {
    if (mFailure.empty()) mFailure = reason;
    Fail(context);
  }

  // False, with the file refused, when a declared count exceeds its limit.
  bool Within(ReadContext& context, const char* what, std::uint64_t count, std::uint64_t limit) {
    if (count <= limit) return true;
    Refuse(context, std::string("geometry file declares ") + std::to_string(count) + " " + what +
                        ", more than the limit of " + std::to_string(limit));
    return false;
  }

  // False, with the file refused, when the file's bytes cannot carry count
  // items of bytesPerItem bytes each.
  bool Carried(ReadContext& context, const char* what, std::uint64_t count, std::uint64_t bytesPerItem) {
    const std::uint64_t payload = SaturatingProduct(mPayloadBytes, mExpansion);
    if (count <= payload / bytesPerItem) return true;
    Refuse(context, std::string("geometry file declares ") + std::to_string(count) + " " + what + ", more than its " +
                        std::to_string(mFileBytes) + " bytes can hold");
    return false;
  }

  // The object entered under ref when it is of the kind asked for.
  ReadObject* Find(ReadContext& context, std::uint32_t ref) {
    const auto found = context.Objects().find(ref);
    if (ref == 0 || found == context.Objects().end()) return nullptr;
    return static_cast<ReadObject*>(found->second);
  }

  bool Enter(ReadContext& context, std::uint32_t ref, ReadObject* object) {
    if (ref == 0) return false;
    return context.Objects().emplace(ref, object).second;
  }

  void ReadMesh(ReadContext& context, const Obrentis::Mesh& record) {
    if (record.type() != Obrentis::Mesh::SURFACE && record.type() != Obrentis::Mesh::VOLUME)
      throw std::runtime_error(kUnknownMeshType);
    if (!Within(context, "nodes", record.nodes(), vtkExtObrentisReader::kMaxMeshItems) ||
        !Within(context, "elements", record.elements(), vtkExtObrentisReader::kMaxMeshItems) ||
        !Carried(context, "nodes", record.nodes(), kNodeBytes) ||
        !Carried(context, "elements", record.elements(), kElementBytes))
      return;
    ReadObject& mesh = mObjects.emplace_back();
    if (!Enter(context, record.ref(), &mesh)) return Fail(context);
    mesh.mKind = ReadObject::Kind::Mesh;
    mesh.mNodes = record.nodes();
    mesh.mElements = record.elements();
    const auto cells = static_cast<vtkIdType>(std::min(mesh.mElements, kInitialItems));
    if (record.type() == Obrentis::Mesh::SURFACE) {
      auto poly = vtkSmartPointer<vtkPolyData>::New();
      // Surfaces are mostly polygons: room for triangles, other kinds grow.
      poly->AllocateExact(1, 1, 1, 2, cells, 3 * cells, 1, 3);
      mesh.mData = poly;
      mSurface = &mesh;
    } else {
      auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
      grid->AllocateEstimate(cells, 4);
      mesh.mData = grid;
      mVolume = &mesh;
    }
    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    mesh.mStored = std::min(mesh.mNodes, kInitialItems);
    points->SetNumberOfPoints(static_cast<vtkIdType>(mesh.mStored));
    mesh.mData->SetPoints(points);
    mesh.mPoints = points;
    if (static_cast<std::uint64_t>(points->GetNumberOfPoints()) != mesh.mStored) return OutOfMemory(context);
  }

  void ReadNodeData(ReadContext& context, const std::string& payload) {
    ObrentisRunDecoder run;
    if (!run.Open(payload)) return Fail(context);
    ReadObject* mesh = Find(context, run.Ref());
    const std::uint64_t offset = run.Offset();
    const auto size = static_cast<std::uint64_t>(run.Items());
    if (mesh == nullptr || mesh->mKind != ReadObject::Kind::Mesh || !FitsRun(offset, size, mesh->mNodes))
      return Fail(context);
    if (!Grow(*mesh, offset + size, mesh->mNodes)) return OutOfMemory(context);
    // The points are single precision, made by ReadMesh.
    float* xyz = static_cast<vtkFloatArray*>(mesh->mPoints->GetData())->GetPointer(0) + 3 * offset;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    for (; run.NextItem(begin, end); xyz += 3) {
      if (!ObrentisRunDecoder::DecodeTuple(begin, end, mValues) || mValues.size() != 3) return Fail(context);
      xyz[0] = static_cast<float>(mValues[0]);
      xyz[1] = static_cast<float>(mValues[1]);
      xyz[2] = static_cast<float>(mValues[2]);
    }
    mesh->mSet.Add(offset, offset + size);
    mesh->mPoints->Modified();
  }

  void ReadElementData(ReadContext& context, const std::string& payload) {
    ObrentisRunDecoder run;
    if (!run.Open(payload)) return Fail(context);
    ReadObject* mesh = Find(context, run.Ref());
    if (mesh == nullptr || mesh->mKind != ReadObject::Kind::Mesh) return Fail(context);
    auto* poly = vtkPolyData::SafeDownCast(mesh->mData);
    auto* grid = vtkUnstructuredGrid::SafeDownCast(mesh->mData);
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    std::int32_t elementType = 0;
    for (std::uint64_t j = 0; run.NextItem(begin, end); ++j) {
      if (!ObrentisRunDecoder::DecodeCell(begin, end, elementType, mNodes)) return Fail(context);
      const int type = ToVtkCellType(elementType);
      if (type < 0) continue;  // no cell: the next one will not get its number
      if (static_cast<std::uint64_t>(mesh->mData->GetNumberOfCells()) >= mesh->mElements) return Fail(context);
      const int required = RequiredNodes(type);
      const auto count = static_cast<int>(std::min<std::size_t>(mNodes.size(), std::numeric_limits<int>::max()));
      if ((required > 0 && count != required) || (required < 0 && count < -required)) return Fail(context);
      mIds.resize(mNodes.size());
      for (std::size_t k = 0; k < mNodes.size(); ++k) {
        if (mNodes[k] >= mesh->mNodes) return Fail(context);
        mIds[k] = static_cast<vtkIdType>(mNodes[k]);
      }
      vtkIdType id = -1;
      if (poly != nullptr) {
        if (SurfaceCellType(type)) id = poly->InsertNextCell(type, count, mIds.data());
      } else {
        id = grid->InsertNextCell(type, count, mIds.data());
      }
      if (id < 0 || static_cast<std::uint64_t>(id) != run.Offset() + j) throw std::runtime_error(kCellIdMismatch);
    }
  }

  void ReadScalar(ReadContext& context, const Obrentis::Scalar& record) {
    ReadObject* owner = mSurface != nullptr ? mSurface : mVolume;
    if (owner == nullptr) return Fail(context);
    vtkFieldData* target = nullptr;
    switch (record.parent()) {
      case kParentField: target = owner->mData->GetFieldData(); break;
      case kParentCell: target = owner->mData->GetCellData(); break;
      case kParentNode: target = owner->mData->GetPointData(); break;
      default: return Fail(context);
    }
    ReadObject& array = mObjects.emplace_back();
    if (!Enter(context, record.ref(), &array)) return Fail(context);
    const int type = ToVtkDataType(record.type());
    if (type < 0) return;  // an array type this reader does not know: its content is passed over
    const std::uint64_t components = record.components();
    if (components == 0 || components > kMaxComponents || record.tuples() > record.values() ||
        record.values() / components != record.tuples() || record.values() % components != 0)
      return Fail(context);
    if (record.name().empty() || target->GetAbstractArray(record.name().c_str()) != nullptr)
      return Fail(context);
    if (!Within(context, "array values", record.values(), vtkExtObrentisReader::kMaxArrayValues) ||
        !Carried(context, "array values", record.values(), type == VTK_STRING ? kStringBytes : kNumberBytes))
      return;
    vtkSmartPointer<vtkAbstractArray> created;
    if (type == VTK_STRING) {
      created = vtkSmartPointer<vtkStringArray>::New();
      array.mKind = ReadObject::Kind::Strings;
      array.mCount = record.values();
    } else {
      created = vtkSmartPointer<vtkAbstractArray>::Take(vtkDataArray::CreateDataArray(type));
      if (created == nullptr) return;
      array.mKind = ReadObject::Kind::Numbers;
      array.mCount = record.tuples();
    }
    array.mArray = created;
    array.mOwner = owner;
    array.mParent = record.parent();
    array.mComponents = components;
    created->SetNumberOfComponents(static_cast<int>(components));
    created->SetName(record.name().c_str());
    if (!Grow(array, std::min(array.mCount, std::max<std::uint64_t>(1, kInitialItems / components)), array.mCount))
      return OutOfMemory(context);
    target->AddArray(created);
    mArrays.push_back(&array);
  }

  void ReadValueData(ReadContext& context, const std::string& payload) {
    ObrentisRunDecoder run;
    if (!run.Open(payload)) return Fail(context);
    ReadObject* array = Find(context, run.Ref());
    if (array != nullptr && array->mKind == ReadObject::Kind::Skipped) return;
    const std::uint64_t offset = run.Offset();
    const auto size = static_cast<std::uint64_t>(run.Items());
    if (array == nullptr || array->mKind != ReadObject::Kind::Numbers || !FitsRun(offset, size, array->mCount))
      return Fail(context);
    if (!Grow(*array, offset + size, array->mCount)) return OutOfMemory(context);
    auto* numbers = static_cast<vtkDataArray*>(array->mArray.Get());
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    for (vtkIdType index = static_cast<vtkIdType>(offset); run.NextItem(begin, end); ++index) {
      if (!ObrentisRunDecoder::DecodeTuple(begin, end, mValues) || mValues.size() != array->mComponents)
        return Fail(context);
      numbers->SetTuple(index, mValues.data());
    }
    array->mSet.Add(offset, offset + size);
    numbers->Modified();
  }

  void ReadStringData(ReadContext& context, const Obrentis::StringData& record) {
    ReadObject* array = Find(context, record.ref());
    if (array != nullptr && array->mKind == ReadObject::Kind::Skipped) return;
    const auto size = static_cast<std::uint64_t>(record.data_size());
    if (array == nullptr || array->mKind != ReadObject::Kind::Strings || !FitsRun(record.offset(), size, array->mCount))
      return Fail(context);
    if (!Grow(*array, record.offset() + size, array->mCount)) return OutOfMemory(context);
    auto* strings = static_cast<vtkStringArray*>(array->mArray.Get());
    for (int j = 0; j < record.data_size(); ++j)
      strings->SetValue(static_cast<vtkIdType>(record.offset() + j), record.data(j));
    array->mSet.Add(record.offset(), record.offset() + size);
    strings->DataChanged();
  }

  void ReadTexture(ReadContext& context, const Obrentis::Texture& record) {
    const std::string& name = record.name();
    // The image must lie beside the file: no folders, no way up.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
      return;
    const std::string path = JoinPath(ParentFolder(mFileName, false), name);
    const std::string key = kTextureKeyPrefix + std::to_string(record.id());
    mTextureNames.emplace(key, name);
    // Skipped images are not looked at at all, not even for their existence.
    if (!mDecodeTextures || mTextures.count(key) != 0 || !FileExists(path)) return;
    vtkNew<vtkExtImageReader> reader;
    reader->SetFileName(path);
    // An image that is no regular file or too large refuses the whole file: a
    // texture that silently went missing would look like a complete read.
    if (!reader->CheckFile()) return Refuse(context, reader->GetFailure());
    reader->Update();
    mTextures.emplace(key, vtkImageData::SafeDownCast(reader->GetOutputDataObject(0)));
  }

  // Makes room for needed items (at most count): at least double the room.
  // False when the storage could not be had (VTK reports that and keeps the
  // old size, which the items must then not be written past).
  bool Grow(ReadObject& object, std::uint64_t needed, std::uint64_t count) {
    if (needed <= object.mStored) return true;
    const std::uint64_t size = std::min(count, std::max(needed, 2 * object.mStored));
    std::uint64_t have = 0;
    if (object.mKind == ReadObject::Kind::Mesh) {
      object.mPoints->SetNumberOfPoints(static_cast<vtkIdType>(size));
      have = static_cast<std::uint64_t>(object.mPoints->GetNumberOfPoints());
    } else if (object.mKind == ReadObject::Kind::Strings) {
      auto* strings = static_cast<vtkStringArray*>(object.mArray.Get());
      const std::uint64_t tuples = (size + object.mComponents - 1) / object.mComponents;
      strings->Resize(static_cast<vtkIdType>(tuples));
      strings->SetNumberOfValues(static_cast<vtkIdType>(size));
      have = static_cast<std::uint64_t>(strings->GetNumberOfValues());
    } else {
      auto* numbers = static_cast<vtkDataArray*>(object.mArray.Get());
      numbers->SetNumberOfTuples(static_cast<vtkIdType>(size));
      have = static_cast<std::uint64_t>(numbers->GetNumberOfTuples());
    }
    if (have != size) return false;
    object.mStored = size;
    return true;
  }

  std::string mFileName;
  std::uint64_t mFileBytes = 0;
  std::uint64_t mPayloadBytes = 0;
  std::uint64_t mExpansion = 1;
  bool mDecodeTextures = true;
  bool mFailed = false;
  std::string mFailure;
  std::deque<ReadObject> mObjects;
  std::vector<ReadObject*> mArrays;
  ReadObject* mSurface = nullptr;
  ReadObject* mVolume = nullptr;
  std::map<std::string, vtkSmartPointer<vtkImageData>> mTextures;
  std::map<std::string, std::string> mTextureNames;
  // Scratch of the run records, reused from item to item.
  std::vector<double> mValues;
  std::vector<std::uint64_t> mNodes;
  std::vector<vtkIdType> mIds;
};

// A file that begins with "PK" is a zip archive.
bool IsZipFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char start[8] = {};
  if (!file.read(start, sizeof start) && file.gcount() < 2) return false;
  return start[0] == 'P' && start[1] == 'K';
}

// Active attributes from the array names; a role without its array is unset.
void RestoreRoles(vtkDataSetAttributes* attributes) {
  static const std::pair<const char*, int> roles[] = {
      {"Normals", vtkDataSetAttributes::NORMALS}, {"TCoords", vtkDataSetAttributes::TCOORDS},
      {"Vectors", vtkDataSetAttributes::VECTORS}, {"Tensors", vtkDataSetAttributes::TENSORS},
      {"Colors", vtkDataSetAttributes::SCALARS},  {"GlobalIds", vtkDataSetAttributes::GLOBALIDS}};
  for (const auto& [name, role] : roles) {
    int index = -1;
    for (int i = 0; i < attributes->GetNumberOfArrays(); ++i) {
      vtkDataArray* array = attributes->GetArray(i);
      if (array != nullptr && array->GetName() != nullptr && std::string(array->GetName()) == name) {
        index = i;
        break;
      }
    }
    attributes->SetActiveAttribute(index, role);
  }
}

}  // namespace

vtkExtObrentisReader::vtkExtObrentisReader() = default;

vtkExtObrentisReader::~vtkExtObrentisReader() { SetFileName(nullptr); }

vtkPolyData* vtkExtObrentisReader::GetOutputSurface() { return mOutputSurface; }

vtkUnstructuredGrid* vtkExtObrentisReader::GetOutputVolume() { return mOutputVolume; }

vtkPointSet* vtkExtObrentisReader::GetOutput() {
  if (mOutputSurface != nullptr) return mOutputSurface;
  return mOutputVolume;
}

int vtkExtObrentisReader::Read() {
  mOutputSurface = nullptr;
  mOutputVolume = nullptr;
  TextureImages.clear();
  TextureNames.clear();
  Failure.clear();
  if (FileName == nullptr || FileName[0] == '\0') return 0;
  const std::string fileName(FileName);
  // A pipe or a device would never end (or never begin): regular files only.
  const std::optional<std::uint64_t> fileBytes = platform::RegularFileSize(fileName);
  if (!fileBytes) {
    Failure = "geometry file is not a regular file [" + fileName + "]";
    return 0;
  }

  const bool zipped = IsZipFile(fileName);
  ReadJob job(fileName, *fileBytes, SaturatingProduct(*fileBytes, zipped ? kDeflateExpansion : 1),
              !SkipTextureImages);
  bool read = false;
  try {
    ReadContext context;
    context.SetMetadataHandler([&job](ReadContext& c, const std::string& text) { job.ReadMetadata(c, text); });
    job.Register(context);
    hlvn::ProtoFile::ZipReadStream zip;
    zip.SetExpansionLimits(kMaxZipEntryBytes, kDeflateExpansion);
    read = hlvn::ProtoFile::ReadFile(fileName, context, zipped ? &zip : nullptr);
    if (!zip.Refusal().empty()) {
      Failure = "geometry file's " + zip.Refusal();
      return 0;
    }
  } catch (const std::bad_alloc&) {
    // Counts are checked against the file's bytes before storage is made for
    // them; should the machine still be short, the file is refused all the same.
    Failure = kOutOfMemory;
    return 0;
  }
  Failure = job.Failure();
  if (!read || job.Failed() || (job.Surface() == nullptr && job.Volume() == nullptr) || !job.Consistent())
    return 0;

  if (job.Surface() != nullptr) mOutputSurface = vtkPolyData::SafeDownCast(job.Surface()->mData);
  if (job.Volume() != nullptr) mOutputVolume = vtkUnstructuredGrid::SafeDownCast(job.Volume()->mData);
  vtkPointSet* output = GetOutput();
  RestoreRoles(output->GetCellData());
  RestoreRoles(output->GetPointData());
  TextureImages = job.Textures();
  TextureNames = job.TextureNames();
  return 1;
}
