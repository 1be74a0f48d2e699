#pragma once

// Scope object that the guarded entries of the mesh library's table construct on
// their stack for the duration of the call. It carries no state; constructing and
// destroying it has no effect beyond its own lifetime.
class vtkDisableExtFactory {
 public:
  vtkDisableExtFactory() = default;
  vtkDisableExtFactory(const vtkDisableExtFactory&) = delete;
  vtkDisableExtFactory& operator=(const vtkDisableExtFactory&) = delete;
  virtual ~vtkDisableExtFactory() = default;
};
