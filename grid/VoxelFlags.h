#pragma once
// The flag byte of a voxel, as the voxelisers write it and the solvers, the
// level-set passes and the optimisation model read it. Bit 0x80 marks a solid
// voxel, bit 0x40 a voxel touched by the surface; the marker byte 0x88 names
// the region a fill started from.
#include <cstdint>

namespace VoxelFlags {
constexpr std::uint8_t kOpposite = 1;      // the region opposite the marker region
constexpr std::uint8_t kMarker = 0x88;     // the marker region
constexpr std::uint8_t kSurface = 0xC0;    // touched by the rasterised surface
constexpr std::uint8_t kSurfaceNearMarker = 0xC4;
constexpr std::uint8_t kPeelMark = 0x60;   // transient: surface voxel chosen for peeling
constexpr std::uint8_t kSolidBit = 0x80;
constexpr std::uint8_t kSurfaceBit = 0x40;
constexpr bool InMarkerRegion(std::uint8_t b) { return (b & kMarker) == kMarker; }
constexpr bool IsSolid(std::uint8_t b) { return (b & kSolidBit) != 0; }
constexpr bool IsSurface(std::uint8_t b) { return (b & kSurfaceBit) != 0; }
}  // namespace VoxelFlags
