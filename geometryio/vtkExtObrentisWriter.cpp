/*
 * Turns a vtkPointSet into a sequence of protobuf records in one container file. RequestData
 * checks the input, picks a payload filter and queues tasks on a WriteContext: the mesh
 * description, its nodes, its elements, the field, cell and point arrays, then the textures. Large
 * content goes through SliceWriter, which cuts it into records of limited size, one for each call
 * of a Step. The mesh and array records give their object a reference number with NewRef, and the
 * content records look it up with GetRef, so a description has to come before its content.
 */
#include "geometryio/vtkExtObrentisWriter.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <utf8.h>
#include <vtkAbstractArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStringArray.h>

#include "Obrentis/ProtoFile/ProtoFile.h"
#include "Obrentis/ProtoFile/ZipWriteStream.h"
#include "appbase/PathUtils.h"
#include "json/JsonNode.h"
#include "geometryio/ObrentisPayloadFilters.h"
#include "geometryio/ObrentisRunEncoder.h"
#include "geometryio/vtkExtImageWriter.h"
#include "platform/FileSystem.h"
#include "obrentis.pb.h"

vtkStandardNewMacro(vtkExtObrentisWriter);

namespace {

using hlvn::ProtoFile::WriteContext;

const char* const kExtension = ".obrentis";
const char* const kCompressionKey = "compression";
const char* const kSnappyName = "snappy";
// Names the zlib payload filter in the metadata. It is independent of ZipContainer, which puts the
// whole file into a zip archive.
const char* const kZlibName = "zip";
// Content records are written under these names, while EmitRecord takes the name from the message
// descriptor. Renaming a message in the schema therefore means changing its constant here too.
const char* const kNodeDataName = "Obrentis.NodeData";
const char* const kElementDataName = "Obrentis.ElementData";
const char* const kValueDataName = "Obrentis.ValueData";
const char* const kStringDataName = "Obrentis.StringData";
// Records are cut near this encoded size.
constexpr double kSliceLimit = 3145728.0;
// A run that is measured at 0.99 of the limit or more, from about 3114271 bytes on, counts as
// full; a smaller one goes on filling.
constexpr double kSliceFill = 0.99;

// WriteScalar casts these numbers straight to Obrentis::Scalar::ParentType, so they have to stay
// equal to the schema's values.
enum ParentType { kParentField = 0, kParentCell = 1, kParentNode = 2 };

// Element type of a VTK cell type: the same number where the schema has it, else 0 ("UNKOWN").
int ToElementType(int vtkCellType) {
  // Type 5 gives 5, whereas 0, 17 to 20, 35 and anything above 36 give 0. Storable refuses an
  // input with such a cell before a file is begun.
  if ((vtkCellType >= 1 && vtkCellType <= 16) || (vtkCellType >= 21 && vtkCellType <= 34) || vtkCellType == 36)
    return vtkCellType;
  return 0;
}

// Scalar value type of a VTK data type; 0 (UNKNOWN) for types the schema lacks.
int ToValueType(int vtkDataType) {
  switch (vtkDataType) {
    case VTK_CHAR: return Obrentis::Scalar::CHAR;
    case VTK_SIGNED_CHAR: return Obrentis::Scalar::SIGNED_CHAR;
    // These types pass through with VTK's own number, so the schema has to use the same numbers.
    // ScalarRecords depends on it when it compares the result with Scalar::STRING. A type not
    // listed, such as VTK_LONG_LONG, becomes UNKNOWN and its array is left out.
    case VTK_UNSIGNED_CHAR: case VTK_SHORT: case VTK_UNSIGNED_SHORT: case VTK_INT:
    case VTK_UNSIGNED_INT: case VTK_LONG: case VTK_UNSIGNED_LONG: case VTK_FLOAT:
    case VTK_DOUBLE: case VTK_ID_TYPE: case VTK_STRING:
      return vtkDataType;
    default: return Obrentis::Scalar::UNKNOWN;
  }
}

// For messages that fit in one record. The payload filter works on the serialized bytes, so it has
// to run between serializing and writing.
template <class Message>
void EmitRecord(WriteContext& context, const Message& message) {
  std::string bytes;
  message.SerializeToString(&bytes);
  context.FilterPayload(bytes);
  context.WriteRecord(Message::descriptor()->full_name(), bytes);
}

// StringData runs through the generated class, with the encoder's interface.
class StringRun {
 public:
  // The reference is set once, by SliceWriter's constructor. ClearItems empties only the data
  // field, so the reference carries over into each later record of the same array.
  void SetRef(std::uint32_t ref) { mMessage.set_ref(ref); }
  void SetOffset(std::uint64_t offset) { mMessage.set_offset(offset); }
  // Cleared strings stay allocated and are refilled by the next record.
  void ClearItems() { mMessage.mutable_data()->Clear(); }
  std::size_t ByteSizeLong() const { return mMessage.ByteSizeLong(); }
  void SerializeToString(std::string* out) const { mMessage.SerializeToString(out); }
  Obrentis::StringData& Message() { return mMessage; }

 private:
  Obrentis::StringData mMessage;
};

// Cuts a builder's items into records of about kSliceLimit encoded bytes.
// Each call of Next fills one record and emits it; the estimate of a run is
// checked against the exact size only when it crosses the limit, and the
// ratio learnt there scales the following estimates.
template <class Run>
class SliceWriter {
 public:
  SliceWriter(std::string name, std::uint32_t ref, vtkIdType count) : mName(std::move(name)), mCount(count) {
    mRun.SetRef(ref);
  }

  // Fills items from the next one on with add(run, i), which returns the
  // per-item estimate; emits one record. True while items remain.
  template <class AddItem>
  bool Next(WriteContext& context, AddItem& add) {
    // The item is added before the size is looked at and is not split, so a record can go over the
    // limit by part of its last item.
    for (vtkIdType i = mNext; i < mCount; ++i) {
      const double perItem = add(mRun, i);
      // The last item closes the run whatever its size, so a short remainder still gets its
      // record.
      if (i + 1 >= mCount) {
        Emit(context, i);
        return false;
      }
      // perItem is the latest estimate and is applied to the whole run, which lets a builder raise
      // it when it meets a larger item. In the first run i - mStart is one less than the number of
      // items held.
      const auto estimate = static_cast<std::uint64_t>(perItem * static_cast<double>(i - mStart));
      if (static_cast<double>(estimate) * mRatio < kSliceLimit) continue;
      const double measured = static_cast<double>(mRun.ByteSizeLong());
      // Example with nodes at 56 bytes each: the estimate first reaches 3145728 at i = 56174. If
      // the run then measures 1572864 bytes, the ratio becomes 0.5 and the next exact measurement
      // waits until i = 112348. This keeps ByteSizeLong, which may have to go over the whole run,
      // from being called for each item.
      if (measured < kSliceLimit && measured / kSliceLimit < kSliceFill) {
        mRatio = measured / kSliceLimit;
        continue;
      }
      Emit(context, i);
      return true;
    }
    return false;
  }

 private:
  void Emit(WriteContext& context, vtkIdType last) {
    mRun.SerializeToString(&mBytes);
    context.FilterPayload(mBytes);
    context.WriteRecord(mName, mBytes);
    mRun.ClearItems();
    // The offset is the index of the next record's first item: after a record that ends with item
    // 99 it is 100.
    mRun.SetOffset(static_cast<std::uint64_t>(last + 1));
    mNext = last + 1;
    // Set to the last written item, not the next one, so that i - mStart counts the items of the
    // new run: its first item, last + 1, gives 1.
    mStart = last;
    mRatio = 1.0;
  }

  std::string mName;
  Run mRun;
  std::string mBytes;
  vtkIdType mCount;
  vtkIdType mNext = 0;
  vtkIdType mStart = 0;
  double mRatio = 1.0;
};

// One step of a builder: emits one record; true while records remain.
using Step = std::function<bool(WriteContext&)>;

// An empty Step means that there is nothing to write, and callers test for it. The slicer is held
// by a shared pointer because std::function copies its target, and the copies must share one
// position. The lambda is mutable so that add can keep its own state, such as a running maximum.
template <class Run, class AddItem>
Step MakeSlicer(const char* name, std::uint32_t ref, vtkIdType count, AddItem add) {
  if (count <= 0) return Step();
  auto slicer = std::make_shared<SliceWriter<Run>>(name, ref, count);
  return [slicer, add](WriteContext& c) mutable { return slicer->Next(c, add); };
}

// Queues a builder as one task that is called again for each record, so
// that its records stay together in the file's order of tasks. The builder
// is made on the first call, after the records before it have numbered
// their objects.
void AddBuilderTask(WriteContext& context, std::function<Step(WriteContext&)> make) {
  // Shared so that the Step made at index 0 is still there, with its progress, on the later calls,
  // even if the task itself is copied. An empty Step ends the task without a record.
  auto step = std::make_shared<Step>();
  context.AddTask([step, make](WriteContext& c, std::int32_t index, bool& more) {
    if (index == 0) *step = make(c);
    more = *step ? (*step)(c) : false;
  });
}

// Has to run before the node and element builders, which ask for the reference that NewRef gives
// the input here. Any point set that is not a vtkPolyData is described as a volume.
void WriteMeshRecord(WriteContext& context, vtkPointSet* input) {
  Obrentis::Mesh mesh;
  mesh.set_type(vtkPolyData::SafeDownCast(input) != nullptr ? Obrentis::Mesh::SURFACE : Obrentis::Mesh::VOLUME);
  mesh.set_nodes(static_cast<std::uint64_t>(input->GetNumberOfPoints()));
  mesh.set_elements(static_cast<std::uint64_t>(input->GetNumberOfCells()));
  mesh.set_ref(context.NewRef(input));
  EmitRecord(context, mesh);
}

Step NodeDataRecords(WriteContext& context, vtkPointSet* input) {
  vtkPoints* points = input->GetPoints();
  if (points == nullptr) return Step();
  return MakeSlicer<ObrentisRunEncoder>(kNodeDataName, context.GetRef(input), points->GetNumberOfPoints(),
                                        [points](ObrentisRunEncoder& run, vtkIdType i) {
                                          double x[3];
                                          points->GetPoint(i, x);
                                          run.AddTuple(x, 3);
                                          return 56.0;
                                        });
}

Step ElementDataRecords(WriteContext& context, vtkPointSet* input) {
  // The point ids are handed to AddCell as a plain pointer, so a build with a narrower vtkIdType
  // has to stop here.
  static_assert(std::is_same_v<vtkIdType, long long>, "cell nodes are encoded as 64-bit ids");
  auto ids = vtkSmartPointer<vtkIdList>::New();
  double largest = 64.0;
  vtkPolyData* poly = vtkPolyData::SafeDownCast(input);
  return MakeSlicer<ObrentisRunEncoder>(
      kElementDataName, context.GetRef(input), input->GetNumberOfCells(),
      [input, poly, ids, largest](ObrentisRunEncoder& run, vtkIdType i) mutable {
        vtkIdType count = 0;
        const vtkIdType* pts = nullptr;
        if (poly != nullptr) {
          poly->GetCellPoints(i, count, pts);
        } else {
          input->GetCellPoints(i, ids);
          count = ids->GetNumberOfIds();
          pts = ids->GetPointer(0);
        }
        run.AddCell(static_cast<std::uint32_t>(ToElementType(input->GetCellType(i))), pts,
                    static_cast<std::size_t>(count));
        // A running maximum of eight bytes for each point id plus eight more. A triangle gives 32
        // and leaves the estimate at 64, while a polygon with 20 points raises it to 168 for all
        // later items.
        largest = std::max(largest, 8.0 * static_cast<double>(count + 1));
        return largest;
      });
}

Step ValueDataRecords(WriteContext& context, vtkDataArray* array) {
  const int components = array->GetNumberOfComponents();
  std::vector<double> tuple(static_cast<std::size_t>(components));
  // Eight bytes for each component plus 32 for the tuple: three components give 56, the same
  // estimate as for a node.
  const double perItem = 8.0 * (components + 4);
  return MakeSlicer<ObrentisRunEncoder>(kValueDataName, context.GetRef(array), array->GetNumberOfTuples(),
                                        [array, tuple, perItem](ObrentisRunEncoder& run, vtkIdType i) mutable {
                                          array->GetTuple(i, tuple.data());
                                          run.AddTuple(tuple.data(), tuple.size());
                                          return perItem;
                                        });
}

Step StringDataRecords(WriteContext& context, vtkStringArray* array) {
  double longest = 288.0;
  return MakeSlicer<StringRun>(kStringDataName, context.GetRef(array), array->GetNumberOfValues(),
                               [array, longest](StringRun& run, vtkIdType i) mutable {
                                 const std::string& value = array->GetValue(i);
                                 run.Message().add_data(value);
                                 // One long string raises the estimate for the whole run, so the
                                 // exact size is measured earlier; the ratio learnt there then
                                 // corrects the estimate.
                                 longest = std::max(longest, static_cast<double>(value.size()));
                                 return longest;
                               });
}

// The arrays of one attribute set in index order: each written array's
// Scalar record, followed at once by its content records. Arrays without a
// name or of a type the schema lacks are left out without a reference number.
class ScalarRecords {
 public:
  ScalarRecords(vtkFieldData* data, int parent) : mData(data), mParent(parent) {}

  // Each call writes at most one record. With array a needing two content records, then an unnamed
  // array, then b needing one, five calls write Scalar a, two records of a, Scalar b and one
  // record of b; the unnamed array is passed over in the fourth call.
  bool operator()(WriteContext& context) {
    if (mContent) {
      // Dropping the finished Step makes the next call move on to the following array.
      if (!mContent(context)) mContent = Step();
      return static_cast<bool>(mContent) || Remaining();
    }
    while (Remaining()) {
      vtkAbstractArray* array = mData->GetAbstractArray(mNext++);
      if (array == nullptr || array->GetName() == nullptr || array->GetName()[0] == '\0') continue;
      const int type = ToValueType(array->GetDataType());
      if (type == Obrentis::Scalar::UNKNOWN) continue;
      WriteScalar(context, array, type);
      if (type == Obrentis::Scalar::STRING) {
        if (auto* strings = vtkStringArray::SafeDownCast(array)) mContent = StringDataRecords(context, strings);
      } else if (auto* numbers = vtkDataArray::SafeDownCast(array)) {
        mContent = ValueDataRecords(context, numbers);
      }
      break;
    }
    // An array without values leaves mContent empty, so its Scalar record stands alone. True can
    // also be returned when only arrays to be left out remain; the next call then writes nothing
    // and returns false.
    return static_cast<bool>(mContent) || Remaining();
  }

 private:
  bool Remaining() const { return mData != nullptr && mNext < mData->GetNumberOfArrays(); }

  void WriteScalar(WriteContext& context, vtkAbstractArray* array, int type) {
    const int components = array->GetNumberOfComponents();
    // GetMaxId is the index of the last value, not of the last tuple: ten tuples of three
    // components give 29, hence 30 values and 10 tuples. An empty array has -1 and gives 0.
    const auto values = static_cast<std::uint64_t>(array->GetMaxId() + 1);
    Obrentis::Scalar scalar;
    scalar.set_name(array->GetName());
    scalar.set_parent(static_cast<Obrentis::Scalar::ParentType>(mParent));
    scalar.set_type(static_cast<Obrentis::Scalar::ValueType>(type));
    scalar.set_values(values);
    scalar.set_tuples(components > 0 ? values / static_cast<std::uint64_t>(components) : 0);
    scalar.set_components(static_cast<std::uint64_t>(components));
    scalar.set_ref(context.NewRef(array));
    EmitRecord(context, scalar);
  }

  vtkFieldData* mData;
  int mParent;
  int mNext = 0;
  Step mContent;
};

void WriteTextureRecords(WriteContext& context,
                         const std::vector<std::pair<long long, vtkSmartPointer<vtkImageData>>>& textures,
                         const std::string& base) {
  for (const auto& [id, image] : textures) {
    if (image == nullptr) continue;
    // With base "out/shape" and id 7 the image goes to "out/shape.7.png" and the record keeps only
    // "shape.7.png". The id alone tells the images apart, so it has to be unique among the
    // textures.
    const std::string path = base + "." + std::to_string(id) + ".png";
    vtkNew<vtkExtImageWriter> imageWriter;
    imageWriter->SetInputData(image);
    imageWriter->SetFileName(path);
    imageWriter->Update();
    // An image that did not reach the disk gets no record, so the container does not name a file
    // that is absent.
    if (!FileExists(path)) continue;
    const std::string normal = ToBackslashPath(path, true);
    const std::string::size_type slash = normal.find_last_of("/\\");
    Obrentis::Texture texture;
    texture.set_id(static_cast<std::uint64_t>(id));
    texture.set_name(slash == std::string::npos ? normal : normal.substr(slash + 1));
    EmitRecord(context, texture);
  }
}

// A data set this writer would store in a form that cannot be read back:
// cells of a type outside the schema, or text that is not UTF-8.
bool Storable(vtkPointSet* input) {
  for (vtkIdType i = 0; i < input->GetNumberOfCells(); ++i) {
    if (ToElementType(input->GetCellType(i)) == 0) return false;
  }
  for (vtkFieldData* data : {input->GetFieldData(), static_cast<vtkFieldData*>(input->GetCellData()),
                             static_cast<vtkFieldData*>(input->GetPointData())}) {
    for (int index = 0; data != nullptr && index < data->GetNumberOfArrays(); ++index) {
      vtkAbstractArray* array = data->GetAbstractArray(index);
      // ScalarRecords leaves out arrays without a name, so their content cannot spoil the file and
      // is not checked.
      if (array == nullptr || array->GetName() == nullptr) continue;
      const std::string name(array->GetName());
      if (!utf8::is_valid(name.begin(), name.end())) return false;
      auto* strings = vtkStringArray::SafeDownCast(array);
      if (strings == nullptr || ToValueType(array->GetDataType()) == 0) continue;
      for (vtkIdType k = 0; k < strings->GetNumberOfValues(); ++k) {
        const std::string& value = strings->GetValue(k);
        if (!utf8::is_valid(value.begin(), value.end())) return false;
      }
    }
  }
  return true;
}

}  // namespace

vtkExtObrentisWriter::vtkExtObrentisWriter() = default;

vtkExtObrentisWriter::~vtkExtObrentisWriter() { SetFileName(nullptr); }

// A null image is accepted here and passed over when the textures are written. Modified makes the
// next Update run the writer again, even if the input has not changed.
void vtkExtObrentisWriter::AddTexture(long long id, vtkImageData* image) {
  Textures.emplace_back(id, image);
  Modified();
}

void vtkExtObrentisWriter::ClearTextures() {
  if (Textures.empty()) return;
  Textures.clear();
  Modified();
}

int vtkExtObrentisWriter::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                      vtkInformationVector* outputVector) {
  vtkDataSet* inputSet = vtkDataSet::GetData(inputVector[0], 0);
  vtkDataSet* output = vtkDataSet::GetData(outputVector, 0);
  if (inputSet == nullptr) return 0;
  // The input is passed on before the checks below, so the output is filled even when the writer
  // then returns 0.
  if (output != nullptr) output->ShallowCopy(inputSet);
  vtkPointSet* input = vtkPointSet::SafeDownCast(inputSet);
  if (input == nullptr || FileName == nullptr || FileName[0] == '\0' || !Storable(input)) return 0;

  const std::string base = StripExtension(FileName);
  const std::string path = base + kExtension;

  WriteContext context;
  JsonNodeRef metadata(JsonType::Object);
  if (CompressionMode == CompressionSnappy) {
    metadata->AddString(kCompressionKey, kSnappyName);
    hlvn::ProtoFile::SetPayloadFilter(context, &SnappyCompressPayload);
  } else if (CompressionMode == CompressionZlib) {
    metadata->AddString(kCompressionKey, kZlibName);
    hlvn::ProtoFile::SetPayloadFilter(context, &ZlibCompressPayload);
  }
  // Without compression the metadata is an object without the compression key, and no payload
  // filter is set.
  context.SetMetadata(metadata->WriteFormatted());

  // Covers the message types that the tasks below emit, including those written by name through
  // SliceWriter.
  auto& registry = context.Registry();
  registry.Register<Obrentis::Mesh>({});
  registry.Register<Obrentis::ElementData>({});
  registry.Register<Obrentis::NodeData>({});
  registry.Register<Obrentis::Scalar>({});
  registry.Register<Obrentis::ValueData>({});
  registry.Register<Obrentis::StringData>({});
  registry.Register<Obrentis::Texture>({});

  // The tasks hold the input as a raw pointer and refer to the local context, so they have to
  // finish before RequestData returns.
  context.AddTask([input](WriteContext& c) { WriteMeshRecord(c, input); });
  AddBuilderTask(context, [input](WriteContext& c) { return NodeDataRecords(c, input); });
  AddBuilderTask(context, [input](WriteContext& c) { return ElementDataRecords(c, input); });
  const std::pair<vtkFieldData*, int> attributeSets[] = {{input->GetFieldData(), kParentField},
                                                         {input->GetCellData(), kParentCell},
                                                         {input->GetPointData(), kParentNode}};
  for (const auto& [data, parent] : attributeSets) {
    // The init captures are needed because C++17 does not let a lambda capture structured bindings
    // by name.
    AddBuilderTask(context, [data = data, parent = parent](WriteContext&) { return Step(ScalarRecords(data, parent)); });
  }
  // The copy holds its own references to the images for as long as the task exists.
  const auto textures = Textures;
  context.AddTask([textures, base](WriteContext& c) { WriteTextureRecords(c, textures, base); });

  const bool zip = ZipContainer == 1;
  // The container is written under the temporary name that ReplaceFile supplies, while the texture
  // names come from base, so the temporary name does not get into the records.
  const bool written = platform::ReplaceFile(path, [&context, zip](const std::string& temporary) {
    if (!zip) return hlvn::ProtoFile::WriteFile(temporary, context);
    hlvn::ProtoFile::ZipWriteStream stream;
    return hlvn::ProtoFile::WriteFile(temporary, context, &stream);
  });
  return written ? 1 : 0;
}
