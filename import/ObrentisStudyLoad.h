#pragma once
// Loading a study from the project's data-model documents and checking the
// data-model version it was written with.
#include <memory>
#include <string>

namespace ObrentisDataModel {
class SolverStudy;
}

// Loads the study with the identifier, and every object it refers to, from the
// project folder (separated "<id>.json" documents or one "project.json").
// Never returns an empty handle: an identifier that fails the strict check
// throws "ERROR(1069)", a refused load "ERROR(1043)" with the framework's status
// and messages. Reports the study's version on success.
std::shared_ptr<ObrentisDataModel::SolverStudy> LoadObrentisStudy(const std::string& root,
                                                                  const std::string& studyId);

// Reports "Study version [<text>]" and warns once when the study's major
// (WARNING(0001)) or else minor (WARNING(0002)) version differs from the
// library's. Never throws for a version difference.
void CheckStudyVersion(const ObrentisDataModel::SolverStudy& study);
