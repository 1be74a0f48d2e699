#pragma once
// Gives the three corners of every triangle one value of a point array: the
// function of the three current values. Later triangles see the values that
// earlier ones wrote. The input's arrays are not touched.
#include <functional>
#include <string>

#include <vtkPolyDataAlgorithm.h>

class vtkNormalizeScalar : public vtkPolyDataAlgorithm {
 public:
  using Function = std::function<double(double, double, double)>;

  static vtkNormalizeScalar* New();
  vtkTypeMacro(vtkNormalizeScalar, vtkPolyDataAlgorithm);

  void SetArrayName(const std::string& name);
  void SetFunction(Function function);

 protected:
  vtkNormalizeScalar() = default;
  ~vtkNormalizeScalar() override = default;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

 private:
  vtkNormalizeScalar(const vtkNormalizeScalar&) = delete;
  void operator=(const vtkNormalizeScalar&) = delete;

  std::string mArrayName;
  Function mFunction;
};

// Round half away from zero of the largest of the three.
double RoundedMaximum(double a, double b, double c);
// Always -1.
double ConstantMinusOne(double a, double b, double c);
