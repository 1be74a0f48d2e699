/*
 * Overwrites component 0 of a named point array, triangle by triangle, on a deep copy of the
 * input. Array name and function must both be set before an update, otherwise RequestData returns
 * 0.
 */
#include "export/debug/vtkNormalizeScalar.h"

#include <algorithm>
#include <cmath>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkNormalizeScalar);

void vtkNormalizeScalar::SetArrayName(const std::string& name) {
  if (name == mArrayName) return;
  mArrayName = name;
  Modified();
}

void vtkNormalizeScalar::SetFunction(Function function) {
  // Two std::function values cannot be compared, so every call marks the filter modified, unlike
  // SetArrayName.
  mFunction = std::move(function);
  Modified();
}

int vtkNormalizeScalar::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                    vtkInformationVector* outputVector) {
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  if (mArrayName.empty() || !mFunction || !input || !output) return 0;
  output->DeepCopy(input);
  vtkDataArray* values = output->GetPointData()->GetArray(mArrayName.c_str());
  if (!values) return 0;
  const vtkIdType cellCount = output->GetNumberOfCells();
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < cellCount; ++c) {
    output->GetCellPoints(c, ids);
    // Cells without exactly three points keep their values.
    if (ids->GetNumberOfIds() != 3) continue;
    const vtkIdType p0 = ids->GetId(0), p1 = ids->GetId(1), p2 = ids->GetId(2);
    const double x =
        mFunction(values->GetComponent(p0, 0), values->GetComponent(p1, 0), values->GetComponent(p2, 0));
    // Shared corners take the last write: with RoundedMaximum, corners 1, 2, 3 become 3, 3, 3; a
    // next triangle sharing two of them with a third at 9 raises those to 9.
    values->SetComponent(p0, 0, x);
    values->SetComponent(p1, 0, x);
    values->SetComponent(p2, 0, x);
  }
  return 1;
}

double RoundedMaximum(double a, double b, double c) { return std::round(std::max({a, b, c})); }

double ConstantMinusOne(double, double, double) { return -1.0; }
