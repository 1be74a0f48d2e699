/*
 * Formats the geometry, load, constraint, objective and material calls it receives as text, so
 * that a test can compare a whole import with a list of strings. Region calls go through Region,
 * which keeps the surface beside the line; calls that name a region for a load or constraint go
 * through Log, which answers from the names AddKeepInGeometry has entered. Keep-in regions must
 * therefore be fed before the loads and constraints on them, or those calls return false. Running
 * an iteration and setting a single objective value throw, while several tuning setters do nothing
 * and leave no line.
 */
#pragma once
// A facade double that records every call of the study import as one text
// line, with the surfaces it was handed, and answers like the real facade: a
// feature resolution of 0 or a safety factor below 1 is refused, and so is a
// load or constraint on a region that was not fed as a keep-in region.
#include <vtkPolyData.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "appbase/ITovrane.h"
#include "appbase/TranslatedStudy.h"

// Nothing here clears the lists or the held names: a second import through the same object appends
// to the first one's lines and still finds its regions held.
class RecordingTovrane : public ITovrane {
 public:
  std::vector<std::string> calls;
  // surfaces[k] belongs to the k-th region line, not to calls[k], because calls also holds the
  // lines of loads, objectives and the like. A null surface takes its slot too.
  std::vector<vtkPolyData*> surfaces;  // of the region calls, in call order
  // References to those surfaces, held as the real facade holds its regions.
  std::vector<vtkSmartPointer<vtkPolyData>> heldSurfaces;

  // Keep-out and seed names do not enter mHeld, so a load on a region fed only this way is
  // answered with false.
  void AddKeepOutGeometry(const std::string& region, vtkPolyData* surface) override {
    Region("KeepOut " + region, surface);
  }
  void AddSeedGeometry(const std::string& region, vtkPolyData* surface) override { Region("Seed " + region, surface); }
  void AddKeepInGeometry(const std::string& region, vtkPolyData* surface, bool isKeepIn) override {
    // The name is entered whatever isKeepIn says. After "KeepIn bolt false" a load on bolt still
    // returns true; the flag shows in the line alone.
    mHeld.insert(region);
    Region("KeepIn " + region + (isKeepIn ? " true" : " false"), surface);
  }

  bool AddVolumeConstraint(int c, const std::string& r, const DofFlags& dof) override {
    return Log("VolumeConstraint", c, r, Dof(dof));
  }
  // With c = 2, region "r", flags 1, 0, 1 and faces {4, 9} the line is "FacesConstraint 2 r dof
  // 101 faces [4,9]". The list helper brings its own leading space, so none follows "faces" here.
  bool AddFacesConstraint(int c, const std::string& r, const DofFlags& dof, const std::vector<int>& faces) override {
    return Log("FacesConstraint", c, r, Dof(dof) + " faces" + Ints(faces));
  }
  bool AddPointConstraint(int c, const std::string& r, const DofFlags& dof, const Vec3& p) override {
    return Log("PointConstraint", c, r, Dof(dof) + " at" + V(p));
  }
  bool AddPinConstraint(int c, const std::string& r, const DofFlags& dof, const Vec3& a, const Vec3& b,
                        double radius) override {
    return Log("PinConstraint", c, r, Dof(dof) + " axis" + V(a) + V(b) + " r " + D(radius));
  }
  // The coordinates are logged as the flat list they arrive in, not grouped into points.
  bool AddLineConstraint(int c, const std::string& r, const DofFlags& dof, const std::vector<double>& pts) override {
    return Log("LineConstraint", c, r, Dof(dof) + " points" + Ds(pts));
  }
  bool SetAdditiveConstraints(const Vec3& dir, double angle, double thickness) override {
    calls.push_back("Additive" + V(dir) + " " + D(angle) + " " + D(thickness));
    return true;
  }
  bool SetMillingConstraints(bool enabled, int type, bool smoothed, double tip, double head, double length,
                             const std::vector<Vec3>& directions) override {
    std::string text = "Milling " + std::to_string(enabled) + " " + std::to_string(type) + " " +
                       std::to_string(smoothed) + " " + D(tip) + " " + D(head) + " " + D(length) + " directions";
    // V starts with a space, so two directions read " (0,0,1) (1,0,0)"; with an empty list the
    // line ends at "directions".
    for (const Vec3& d : directions) text += V(d);
    calls.push_back(text);
    return true;
  }
  bool SetDieCastingConstraints(double draft, const Vec3& open, double maxT, double minT, int eject,
                                int scheme) override {
    calls.push_back("DieCasting " + D(draft) + V(open) + " " + D(maxT) + " " + D(minT) + " " + std::to_string(eject) +
                    " " + std::to_string(scheme));
    return true;
  }
  bool AddFacesMomentLoad(int c, const std::string& r, const Vec3& axis, double m,
                          const std::vector<int>& faces) override {
    return Log("FacesMomentLoad", c, r, V(axis) + " " + D(m) + " faces" + Ints(faces));
  }
  bool AddAxisMomentLoad(int c, const std::string& r, const Vec3& moment, const Vec3& a, const Vec3& b,
                         double radius) override {
    return Log("AxisMomentLoad", c, r, V(moment) + " axis" + V(a) + V(b) + " r " + D(radius));
  }
  bool AddVolumeLoad(int c, const std::string& r, const Vec3& f) override { return Log("VolumeLoad", c, r, V(f)); }
  bool AddFacesLoad(int c, const std::string& r, const Vec3& f, const std::vector<int>& faces) override {
    return Log("FacesLoad", c, r, V(f) + " faces" + Ints(faces));
  }
  bool AddPointLoad(int c, const std::string& r, const Vec3& f, const Vec3& p) override {
    return Log("PointLoad", c, r, V(f) + " at" + V(p));
  }
  bool AddPinLoad(int c, const std::string& r, const Vec3& f, const Vec3& a, const Vec3& b, double radius,
                  const std::vector<int>& faces) override {
    return Log("PinLoad", c, r, V(f) + " axis" + V(a) + V(b) + " r " + D(radius) + " faces" + Ints(faces));
  }
  bool AddPressureLoad(int c, const std::string& r, double p, const std::vector<int>& faces) override {
    return Log("PressureLoad", c, r, D(p) + " faces" + Ints(faces));
  }
  bool AddLineLoad(int c, const std::string& r, const Vec3& f, const std::vector<double>& pts) override {
    return Log("LineLoad", c, r, V(f) + " points" + Ds(pts));
  }
  // No region is named, so this bypasses Log and cannot be refused.
  bool AddBodyForceLoad(int c, const Vec3& a) override {
    calls.push_back("BodyForceLoad " + std::to_string(c) + V(a));
    return true;
  }
  void AddSymmetryPlane(const Vec3& n, double d) override { calls.push_back("Symmetry" + V(n) + " " + D(d)); }

  // The line is recorded before the answer is worked out, so a refused objective still shows in
  // calls. A safety factor of exactly 1 passes, 0.99 does not; a negative resolution or a NaN in
  // either value fails the comparison as well.
  bool SetMinimizeMassObjective(double sf, double res) override {
    calls.push_back("MinimizeMass " + D(sf) + " " + D(res));
    return sf >= 1 && res > 0;
  }
  bool SetMassTargetObjective(double pct, double sf, double res) override {
    calls.push_back("MassTarget " + D(pct) + " " + D(sf) + " " + D(res));
    return sf >= 1 && res > 0;
  }
  bool SetMaximizeStiffnessObjective(double pct, double sf, double res, double mass) override {
    calls.push_back("MaximizeStiffness " + D(pct) + " " + D(sf) + " " + D(res) + " " + D(mass));
    return sf >= 1 && res > 0;
  }
  void SetMaterial(const std::string& name, double rho, double e, double nu, double strength) override {
    calls.push_back("Material " + name + " " + D(rho) + " " + D(e) + " " + D(nu) + " " + D(strength));
  }

  // Returned by reference, so the text has to be a member that outlives the call; nothing writes
  // to it and it stays empty.
  const std::string& GetRunLog() override { return mLog; }
  void SetGravity(bool on, const Vec3& g) override { calls.push_back(std::string("Gravity ") + (on ? "on" : "off") + V(g)); }
  bool IsCuttingMode() override { return false; }
  bool HasAdditiveConstraints() override { return false; }
  bool StartAdditiveSmoothing(double) override { return Unexpected("StartAdditiveSmoothing"); }
  int GetIterationLimit() override { return 0; }
  void SetIterationLimit(int) override {}
  void SetConvergenceTolerance(double) override {}
  void SetMaxReductionPerIteration(double) override {}
  void SetMaxSolverThreads(std::uint64_t) override {}
  // Of the limit setters in this group only this one leaves a line, so a test can check the voxel
  // count but not the iteration limit or the thread count.
  void SetMaxVoxelCount(std::uint64_t count) override { calls.push_back("MaxVoxelCount " + std::to_string(count)); }
  // Just the iteration and the voxel size go into the line; a difference in the other restart
  // values does not show.
  void RestoreFromOutcome(const TranslatedRestart& restart) override {
    calls.push_back("RestoreFromOutcome " + std::to_string(restart.iteration) + " " + D(restart.voxelSize));
  }
  bool RunIteration(int, bool, int*, IterationState*, VoxelDataCallback, const std::string&, InitialShapeCallback,
                    int) override {
    return Unexpected("RunIteration");
  }
  void EnableAutomaticRefinement() override {}
  void WriteNastranDeck(vtkSmartPointer<vtkPolyData>, const std::string&) override {}
  void SetFeatureResolution(double) override { Unexpected("SetFeatureResolution"); }
  void SetSafetyFactor(double) override { Unexpected("SetSafetyFactor"); }
  void SetTargetReductionPercent(double) override { Unexpected("SetTargetReductionPercent"); }
  void SetModelSetting(int) override {}
  void CollectOutputPolyData(vtkCollection**) override {}

 private:
  // Default stream format: six significant digits and no trailing zeros. 0.002 gives "0.002" and
  // 1234567 gives "1.23457e+06", so expected lines must be written that way, and values that
  // differ only after the sixth digit look the same.
  static std::string D(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  static std::string V(const Vec3& v) { return " (" + D(v[0]) + "," + D(v[1]) + "," + D(v[2]) + ")"; }
  // An empty list still prints as " []", so a missing list and an empty one cannot be mixed up in
  // a line.
  static std::string Ds(const std::vector<double>& v) {
    std::string s = " [";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + D(v[i]);
    return s + "]";
  }
  static std::string Ints(const std::vector<int>& v) {
    std::string s = " [";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  }
  static std::string Dof(const DofFlags& d) {
    return "dof " + std::to_string(d[0]) + std::to_string(d[1]) + std::to_string(d[2]);
  }
  bool Log(const std::string& what, int c, const std::string& r, const std::string& rest) {
    // rfind with position 0 looks at the first character only. A rest that begins with V's own
    // space gets no second one, while "dof 101" or a plain number gets the separator here.
    calls.push_back(what + " " + std::to_string(c) + " " + r + (rest.rfind(' ', 0) == 0 ? "" : " ") + rest);
    // The answer depends on the region name alone, and the line stays recorded even when it is
    // false.
    return mHeld.count(r) > 0;
  }
  void Region(const std::string& text, vtkPolyData* surface) {
    calls.push_back(text);
    surfaces.push_back(surface);
    // The smart pointer takes a reference, which keeps the raw pointer in surfaces valid after the
    // import has dropped its own.
    heldSurfaces.emplace_back(surface);
  }
  // Declared bool so that an override can return the call directly; it throws every time and never
  // yields a value.
  static bool Unexpected(const char* name) { throw std::logic_error(std::string("unexpected facade call ") + name); }

  std::string mLog;
  std::set<std::string> mHeld;  // regions fed as keep-in regions
};
