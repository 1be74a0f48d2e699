/*
 * Compares buffers before copying, so setting equal bytes keeps the modification time.
 */
#include "geometryio/vtkExtDataObject.h"

#include <vtkObjectFactory.h>

vtkStandardNewMacro(vtkExtDataObject);

void vtkExtDataObject::SetData(const std::vector<char>& data) {
  if (data == mData) return;
  mData = data;
  Modified();
}
