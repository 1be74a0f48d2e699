#pragma once
// Operations on level-set fields that the milling rules use.
class GridField;

// Removes one-voxel sheets from a level set before its surface is extracted;
// changes the field's values in place.
void RemoveThinSheets(GridField& field);
