#pragma once
// Loading a study in the solver's own study format ("Study.json" or, in the
// binary mode, "dataModel.tovrane" in the project root, with one geometry file
// per region) and feeding it into the optimiser facade.
#include <vtkSmartPointer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class ITovrane;
class RunContext;
class vtkDataSet;

namespace TovraneDataModel {
class Study;
}

// Limits of a study. The study file's size is checked before it is read and
// parsed; the counts and text lengths after parsing, before any region file is
// read or anything is handed to the optimiser. Each refusal is one study line.
namespace studylimits {
// Largest study file, "Study.json" or "dataModel.tovrane" (64 MiB).
inline constexpr std::uint64_t kMaxStudyFileBytes = 64ull << 20;
// Largest number of load cases, each solved in every iteration.
inline constexpr int kMaxLoadCases = 1000;
// Largest number of loads, and of constraints, in one load case.
inline constexpr int kMaxItemsPerLoadCase = 1000;
// Largest number of regions of one kind (boundary-condition, seed, exclusion).
inline constexpr int kMaxRegionsPerKind = 1000;
// Longest text (identifier, file name, material name) in bytes.
inline constexpr std::size_t kMaxTextBytes = 4096;
}  // namespace studylimits

// Reads one region file; null when it yields no data set, with failure set
// when the reader refused the file for one of its limits.
using RegionFileReader =
    std::function<vtkSmartPointer<vtkDataSet>(const std::string& path, std::string& failure)>;
// Region files read during one load, by joined path; a file is read once.
using RegionFileCache = std::map<std::string, vtkSmartPointer<vtkDataSet>>;

// Reads the study and its regions, checks them and feeds the facade; true
// when the study was read and applied. Every refusal is reported as one line
// naming the item at fault, before any facade call. With the study-dump option
// the study is written back to "studyDump.json" whatever the result.
[[nodiscard]] bool LoadTovraneDataModel(RunContext& context, ITovrane* facade);
// The same with the region files read by `reader` (the geometry file reader
// in the default form).
[[nodiscard]] bool LoadTovraneDataModel(RunContext& context, ITovrane* facade, const RegionFileReader& reader);

// Reads "dataModel.tovrane" (binary) or "Study.json" from the root.
[[nodiscard]] bool ReadTovraneStudy(const RunContext& context, bool binary, TovraneDataModel::Study& study);
// Parses the JSON form; on failure `reason` holds the converter's reason.
[[nodiscard]] bool StudyFromJson(const std::string& text, TovraneDataModel::Study& study, std::string& reason);
[[nodiscard]] bool StudyFromJson(const std::string& text, TovraneDataModel::Study& study);
// The cached surface of the path, or the reader's result (cached when not
// null; failure as the reader gives it).
vtkSmartPointer<vtkDataSet> ReadRegionGeometry(RegionFileCache& cache, const std::string& path,
                                               const RegionFileReader& reader, std::string& failure);
