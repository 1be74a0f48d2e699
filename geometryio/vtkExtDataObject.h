#pragma once
// A VTK object that carries raw bytes, so that a text (the model dump) can
// travel in a data-file bundle beside VTK data sets.
#include <vector>

#include <vtkObject.h>

class vtkExtDataObject : public vtkObject {
 public:
  static vtkExtDataObject* New();
  vtkTypeMacro(vtkExtDataObject, vtkObject);

  // Replaces the bytes; marks the object modified only when they differ.
  void SetData(const std::vector<char>& data);
  const std::vector<char>& GetData() const { return mData; }

 protected:
  vtkExtDataObject() = default;
  ~vtkExtDataObject() override = default;

 private:
  vtkExtDataObject(const vtkExtDataObject&) = delete;
  void operator=(const vtkExtDataObject&) = delete;

  std::vector<char> mData;
};
