#pragma once
// The geometric side of a data-model study's translation: the geometries are
// read from their payload files into surfaces, the designations give each one
// its region kind (keep-in, keep-out or seed), and the attribute assignments
// resolve the geometry references of loads and constraints into datums.
#include <cstdint>
#include <string>

#include "appbase/TranslatedStudy.h"

namespace ObrentisDataModel {
class SolverStudySimulation;
}

// Reads every geometry's payload into `geometries` under its identifier, with
// no region kind yet; the first geometry of a repeated identifier stays.
// Throws tovrane::RunError: 1020 when the payload is missing or cannot be read,
// 1049 when it holds no surface.
void LoadGeometries(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Gives each designated geometry the region kind of its last designation.
// Throws tovrane::RunError (1021-1024).
void TranslateDesignations(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Resolves every geometry reference of every attribute assignment into a
// datum under the attribute's identifier: a body, faces (with a cylinder's
// axis and radius), a point or edge segments. Throws tovrane::RunError (1028-1033).
void TranslateAttributes(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Sets the region kind of a loaded geometry; throws tovrane::RunError (1022)
// for an identifier that no geometry carries.
void AddDesignatedGeometry(TranslatedStudy& record, const std::string& geometryId, std::int32_t regionKind);

// Refuses a surface whose faces are not numbered without gaps from the
// smallest number or whose face spans more than one body. Throws
// tovrane::RunError (1049-1055, 1057).
void CheckGeometries(TranslatedStudy& record);

// Rounds the coordinates of point and line datums and refuses one that lies
// far outside the geometries' bounds. Throws tovrane::RunError (1058).
void CheckDatums(TranslatedStudy& record);
