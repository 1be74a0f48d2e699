#pragma once
// Constants shared by the mesh library's passes.

// The library's value of pi for degree conversions and angle limits. It is
// truncated on purpose: the topology, smoothing and decimation passes keep
// the results they were tuned with.
constexpr double kLibraryPi = 3.1415926;
// cos 45 degrees.
constexpr double kCos45 = 0.7071067811865476;
