#include "MeshCommon/extraction/TetMeshContext.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "MeshCommon/core/HeapIterm.h"
#include "MeshCommon/core/IndexedHeap.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/predicates/InSphere.h"
#include "MeshCommon/predicates/Orient3D.h"

namespace {

// Corner indices of the faces, in the listed order of each face.
constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
constexpr int kListEnd = 0x7FFFFFFF;

// The 32-bit linear congruential generator of the insertion order.
class OrderRandom {
 public:
  explicit OrderRandom(std::uint32_t seed) : mState(seed) {}
  int Next() {
    mState = mState * 214013u + 2531011u;
    return static_cast<int>((mState >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t mState;
};

// The face whose signed volume towards a point is the smallest (the first of
// equal ones). The volumes have exact signs: zero means the point lies on the
// face's plane.
int SmallestVolume(const double vol[4]) {
  int k = 0;
  for (int m = 1; m < 4; ++m)
    if (vol[m] < vol[k]) k = m;
  return k;
}

// Corners of the walk volumes: V0 = (P; v3, v1, v2), V1 = (P; v0, v3, v2), V2 =
// (P; v0, v1, v3), V3 = (P; v0, v2, v1), each positive when P lies on the
// record's side of the face opposite corner k.
constexpr int kWalkCorners[4][3] = {{3, 1, 2}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

// Bound on the tetrahedra the fallback search visits around the walk's end
// before it scans every tetrahedron.
constexpr std::size_t kSearchAroundLimit = 4096;

}  // namespace

// ---- TetraStore ----

bool TetraStore::AddBlock(int count) {
  if (count <= 0) return true;
  std::unique_ptr<int[]> block(new (std::nothrow) int[static_cast<std::size_t>(count) * kRecordSize]);
  if (!block) return false;
  int* r = block.get();
  for (int i = 0; i < count; ++i, r += kRecordSize) {
    for (int k = 0; k < 4; ++k) r[k] = 0;
    for (int k = 4; k < 8; ++k) r[k] = -1;
    mSlots.push_back(r);
  }
  if (mBlocks.empty()) {
    mFirstBlock = block.get();
    mFirstBlockCount = count;
  }
  mBlocks.push_back(std::move(block));
  mMarks.resize(mSlots.size(), 0);
  mSlotCount = static_cast<int>(mSlots.size());
  return true;
}

bool TetraStore::Init(int count, int step) {
  Release();
  mStep = step;
  try {
    mSlots.reserve(static_cast<std::size_t>(std::max(count, 0)));
    return AddBlock(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TetraStore::Grow(int needed) {
  const int add = needed - mSlotCount < mStep ? mStep : needed - mSlotCount + 1;
  try {
    return AddBlock(std::max(add, 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TetraStore::Release() {
  mSlots.clear();
  mBlocks.clear();
  mMarks.clear();
  mFirstBlock = nullptr;
  mFirstBlockCount = 0;
  mHighestUsed = -1;
  mSlotCount = 0;
}

int TetFaceIndex(const int* record, int a, int b, int c) {
  for (int k = 0; k < 4; ++k) {
    const int v = record[k];
    // Face k is the one without corner k: the three given corners must be the
    // other three.
    if (v != a && v != b && v != c) {
      int found = 0;
      for (int m = 0; m < 4; ++m) {
        if (m == k) continue;
        const int w = record[m];
        if (w == a || w == b || w == c) ++found;
      }
      return found == 3 ? k : -1;
    }
  }
  return -1;
}

// ---- TetMeshContext ----

TetMeshContext::TetMeshContext() {
  mCavityTets.reserve(25);
  mCavityFaces.reserve(150);
}

TetMeshContext::~TetMeshContext() {
  // The output mesh shares the input mesh's locator; each releases its share.
  mOutput.Clear();
  mHull.Clear();
  mInput.Clear();
  mStore.Release();
}

double TetMeshContext::SetKeepAll(bool keepAll) {
  mKeepAll = keepAll ? 1 : 0;
  mRadiusFactor = keepAll ? 25.0 : 2.5;
  return mRadiusFactor;
}

const MPoint* TetMeshContext::Pos(int point) const { return mInput.Point(point); }

void TetMeshContext::SetSurface(int triangleCount, const int* triangles, int pointCount, const double* points) {
  mInput.Clear();
  mInput.mTolerance = mTolerance;
  if (pointCount <= 0 || points == nullptr) return;
  if (triangles == nullptr) triangleCount = 0;
  mInput.BuildFromTriangles(triangleCount, triangles, pointCount, points);
  mInput.UpdateFromLocator();
}

void TetMeshContext::RandomOrder(int n, std::vector<int>& order) {
  order.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  OrderRandom random(static_cast<std::uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    const int j = random.Next() % (i + 1);
    order[i] = order[j];
    order[j] = i;
  }
}

void TetMeshContext::InsertAllPoints() {
  mPointCount = mInput.mPointCount;
  mOrder.clear();
  mOrder.reserve(static_cast<std::size_t>(mPointCount));
  mParents.assign(static_cast<std::size_t>(mPointCount), -1);
  mFreeSlots.clear();
  mCoincidentPoints = 0;
  mInsideHullPoints = 0;
  mSearchStamp = 0;
  mSearchMarks.clear();
  CreateEnclosingOctahedron();
  OrderPointsBySurface();
  if (!mKeepAll) RandomOrder(mPointCount, mOrder);
  InitStartGrid();
  mStamp = 1;
  for (std::size_t position = 0; position < mOrder.size(); ++position) {
    mStamp += 2;
    const int point = mOrder[position];
    InsertPoint(point);
    if (mIncident[point] >= 0) RecordStart(point);
  }
}

void TetMeshContext::InitStartGrid() {
  mStartLevels.clear();
  const double* b = mInput.mBounds;
  if (mPointCount < 64 || !(b[3] >= b[0]) || !(b[4] >= b[1]) || !(b[5] >= b[2])) return;
  // About two points per cell of the finest level, cells of equal size along the
  // box's sides.
  const double ext[3] = {std::max(b[3] - b[0], 1e-300), std::max(b[4] - b[1], 1e-300), std::max(b[5] - b[2], 1e-300)};
  const double side = std::cbrt(ext[0] * ext[1] * ext[2] * 2.0 / mPointCount);
  int dims[3];
  for (int a = 0; a < 3; ++a) {
    dims[a] = std::max(1, std::min(1024, static_cast<int>(ext[a] / side)));
    mStartOrigin[a] = b[a];
  }
  for (;;) {
    StartLevel level;
    for (int a = 0; a < 3; ++a) {
      level.dims[a] = dims[a];
      level.scale[a] = dims[a] / ext[a];
    }
    level.cells.assign(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2], -1);
    mStartLevels.push_back(std::move(level));
    if (dims[0] * dims[1] * dims[2] <= 8) break;
    for (int& d : dims) d = std::max(1, d / 2);
  }
}

void TetMeshContext::RecordStart(int point) {
  const MPoint& p = *Pos(point);
  for (StartLevel& level : mStartLevels) level.cells[CellOf(level, p)] = point;
}

int TetMeshContext::CellOf(const StartLevel& level, const MPoint& p) const {
  const double c[3] = {p.x, p.y, p.z};
  int i[3];
  for (int a = 0; a < 3; ++a) {
    const double g = (c[a] - mStartOrigin[a]) * level.scale[a];
    i[a] = g < 0.0 ? 0 : g >= level.dims[a] ? level.dims[a] - 1 : static_cast<int>(g);
  }
  return i[0] + level.dims[0] * (i[1] + level.dims[1] * i[2]);
}

int TetMeshContext::HintedStart(const MPoint& p) const {
  for (const StartLevel& level : mStartLevels) {
    const int q = level.cells[CellOf(level, p)];
    if (q < 0) continue;
    const int t = mIncident[q];
    if (t >= 0 && mStore.Record(t)[0] >= 0) return t;
  }
  return -1;
}

void TetMeshContext::CreateEnclosingOctahedron() {
  const double* b = mInput.mBounds;
  const MPoint lo(b[0], b[1], b[2]), hi(b[3], b[4], b[5]);
  const MPoint c((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
  const double radius = (hi - lo).Length() * mRadiusFactor;
  const int mode = mOrderMode & 7;
  ChooseInsertionOrder(mode, c);
  if (mKeepAll && (mode == kOrderRandom || mode == kOrderFarthest || mode == kOrderInput)) {
    PutFaceExtremesFirst(lo, hi, c);
  }
  int corners[6];
  InsertOctahedronCorners(c, radius, corners);
  BuildStartTetrahedra(corners);
}

void TetMeshContext::ChooseInsertionOrder(int mode, const MPoint& c) {
  const int n = mPointCount;
  if (mode == kOrderRandom) {
    RandomOrder(n, mOrder);
  } else if (mode == kOrderFarthest) {
    IndexedHeap<HeapIterm> heap(100);
    for (int i = 0; i < n; ++i) heap.Insert(Pos(i)->DistanceToPoint(&c), i);
    mOrder.clear();
    double key;
    int index;
    while (heap.Pop(&key, &index)) mOrder.push_back(index);
  } else if (mode == kOrderInput) {
    mOrder.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) mOrder[i] = i;
  }
}

void TetMeshContext::PutFaceExtremesFirst(const MPoint& lo, const MPoint& hi, const MPoint& c) {
  // The extreme points of the six faces of the bounds go first, so that the hull
  // of the first points covers most of the later ones.
  const double ext = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const double f = 0.01 * ext;
  const MPoint centres[6] = {MPoint(lo.x, c.y, c.z), MPoint(hi.x, c.y, c.z), MPoint(c.x, lo.y, c.z),
                             MPoint(c.x, hi.y, c.z), MPoint(c.x, c.y, lo.z), MPoint(c.x, c.y, hi.z)};
  double best[6];
  int where[6];
  for (int s = 0; s < 6; ++s) {
    best[s] = f * 1000.0;
    where[s] = -1;
  }
  const double loA[3] = {lo.x, lo.y, lo.z}, hiA[3] = {hi.x, hi.y, hi.z};
  for (std::size_t pos = 0; pos < mOrder.size(); ++pos) {
    const MPoint* p = Pos(mOrder[pos]);
    const double pa[3] = {p->x, p->y, p->z};
    for (int a = 0; a < 3; ++a) {
      int side = -1;
      if (pa[a] < loA[a] + f) {
        side = 2 * a;
      } else if (pa[a] > hiA[a] - f) {
        side = 2 * a + 1;
      }
      if (side < 0) continue;
      const double d = p->Distance(&centres[side]);
      if (d < best[side]) {
        best[side] = d;
        where[side] = static_cast<int>(pos);
      }
    }
  }
  for (int s = 0; s < 6; ++s)
    if (where[s] > 0 && s < static_cast<int>(mOrder.size())) std::swap(mOrder[where[s]], mOrder[s]);
}

void TetMeshContext::InsertOctahedronCorners(const MPoint& c, double radius, int corners[6]) {
  PointLocator* locator = mInput.GetLocator();
  if (locator == nullptr) {
    const double box[6] = {c.x, c.y, c.z, c.x, c.y, c.z};
    mInput.ResetLocator(box, 6);
    locator = mInput.GetLocator();
  }
  corners[0] = locator->InsertUniquePointClamped(c.x - radius, c.y, c.z);
  corners[1] = locator->InsertUniquePointClamped(c.x + radius, c.y, c.z);
  corners[2] = locator->InsertUniquePointClamped(c.x, c.y - radius, c.z);
  corners[3] = locator->InsertUniquePointClamped(c.x, c.y + radius, c.z);
  corners[4] = locator->InsertUniquePointClamped(c.x, c.y, c.z - radius);
  corners[5] = locator->InsertUniquePointClamped(c.x, c.y, c.z + radius);
  mInput.UpdateFromLocator();
}

void TetMeshContext::BuildStartTetrahedra(const int corners[6]) {
  const int n = mPointCount;
  const int xlo = corners[0], xhi = corners[1], ylo = corners[2], yhi = corners[3], zlo = corners[4], zhi = corners[5];
  // The store reports exhausted memory as false; it ends the extraction as
  // any other allocation failure does.
  if (!mStore.Init(5 * n, std::max(n, 1))) throw std::bad_alloc();
  if (mStore.GetSlotCount() < 4) mStore.Grow(4);
  const std::size_t marks = static_cast<std::size_t>(mInput.mPointCount) + 1;
  mPointMarks.assign(marks, 0);
  mPointCounts.assign(marks, 0);
  mListStart.assign(marks, 0);
  mIncident.assign(marks, -1);

  // Four tetrahedra around the zlo-zhi axis, one per quarter of the equator.
  const int start[4][4] = {{zlo, zhi, xlo, ylo}, {zlo, zhi, ylo, xhi}, {zlo, zhi, xhi, yhi}, {zlo, zhi, yhi, xlo}};
  for (int t = 0; t < 4; ++t) {
    int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k) r[k] = start[t][k];
    for (int k = 4; k < 8; ++k) r[k] = -1;
    for (int k = 0; k < 4; ++k) mIncident[r[k]] = t;
  }
  for (int t = 0; t < 4; ++t) {
    const int u = (t + 1) % 4;
    int* rt = mStore.Record(t);
    int* ru = mStore.Record(u);
    // The face shared around the zlo-zhi axis: zlo, zhi and the corner both have.
    const int shared = rt[3];
    const int kt = TetFaceIndex(rt, zlo, zhi, shared);
    const int ku = TetFaceIndex(ru, zlo, zhi, shared);
    if (kt >= 0 && ku >= 0) {
      rt[4 + kt] = u;
      ru[4 + ku] = t;
    }
  }
  mStore.mHighestUsed = 3;
  mLastTet = 3;
}

void TetMeshContext::OrderPointsBySurface() {
  mInput.BuildLinks(0);
  const int n = mPointCount;
  auto forNeighbours = [&](int p, auto fn) { mInput.ForEachLink(mInput.mNeighbourLinks, p, fn); };
  if ((mOrderMode & 7) == kOrderSurface) {
    mOrder.clear();
    for (int i = 0; i < n; ++i) {
      if (mParents[i] >= 0) continue;
      if (mParents[i] == -2) continue;
      std::size_t head = mOrder.size();
      mOrder.push_back(i);
      mParents[i] = n + 1;
      while (head < mOrder.size()) {
        const int q = mOrder[head++];
        forNeighbours(q, [&](int w) {
          if (w < n && mParents[w] < 0) {
            mParents[w] = q;
            mOrder.push_back(w);
          }
        });
      }
      mParents[i] = -2;
    }
  } else {
    for (int p : mOrder) {
      if (mParents[p] == -1) mParents[p] = -2;
      forNeighbours(p, [&](int w) {
        if (w < n && mParents[w] == -1) mParents[w] = p;
      });
    }
  }
}

void TetMeshContext::InsertPoint(int point) {
  const int faces = FindCavity(point);
  if (faces <= 0) return;
  const int kept = static_cast<int>(mCavityTets.size());
  mNewSlots.resize(static_cast<std::size_t>(faces));
  for (int j = 0; j < faces; ++j) {
    int slot;
    if (j < kept) {
      slot = mCavityTets[j];
    } else if (!mFreeSlots.empty()) {
      slot = mFreeSlots.back();
      mFreeSlots.pop_back();
    } else {
      slot = mStore.mHighestUsed + 1;
    }
    if (slot >= mStore.GetSlotCount() && !mStore.Grow(slot + 1)) return;
    mStore.mHighestUsed = std::max(mStore.mHighestUsed, slot);
    mNewSlots[j] = slot;
    const int* f = &mCavityFaces[3 * static_cast<std::size_t>(j)];
    int* r = mStore.Record(slot);
    r[0] = f[0];
    r[1] = f[1];
    r[2] = f[2];
    r[3] = point;
    r[4] = r[5] = r[6] = -1;
    mIncident[f[0]] = mIncident[f[1]] = mIncident[f[2]] = slot;
    const int o = mOutsideNeighbours[j];
    if (o >= 0) {
      int* ro = mStore.Record(o);
      const int k = TetFaceIndex(ro, f[0], f[1], f[2]);
      if (k >= 0) ro[4 + k] = slot;
      r[7] = o;
    } else {
      r[7] = -1;
    }
  }
  mIncident[point] = mNewSlots[faces - 1];
  mLastTet = mNewSlots[faces - 1];
  for (int j = 0; j < faces; ++j) {
    int* r = mStore.Record(mNewSlots[j]);
    for (int k = 0; k < 3; ++k) {
      const int m = mPartnerEdges[3 * static_cast<std::size_t>(j) + k];
      if (m < 0) continue;
      const int q = mFacePartners[3 * static_cast<std::size_t>(j) + k];
      r[4 + k] = mNewSlots[q];
      mStore.Record(mNewSlots[q])[4 + m] = mNewSlots[j];
    }
  }
  for (int j = faces; j < kept; ++j) {
    mStore.Record(mCavityTets[j])[0] = -1;
    mFreeSlots.push_back(mCavityTets[j]);
  }
}

int TetMeshContext::FindCavity(int point) {
  mCavityTets.clear();
  mCavityFaces.clear();
  mOutsideNeighbours.clear();
  const MPoint p = *Pos(point);
  const int start = WalkStart(point, p);
  LocatePoint(p, start, mCavityTets);
  // A point the walk missed (it came back to a tetrahedron it had visited, or
  // found no conflict next to a face) is searched around the walk's end, then
  // among all tetrahedra, so that only a point equal to an inserted one stays
  // out of the tetrahedralisation.
  if (mCavityTets.empty() && !SearchAround(p, mLastVisited, mCavityTets)) SearchAllTetrahedra(p, mCavityTets);
  if (mCavityTets.empty()) return 0;

  const int s = ++mStamp;
  std::vector<int>& marks = mStore.mMarks;
  for (int t : mCavityTets) {
    if (mKeepAll && IsInputTetrahedron(t)) {
      ++mInsideHullPoints;
      return 0;
    }
    marks[t] = s + 1;
  }
  const std::size_t located = mCavityTets.size();
  GrowCavity(p, s);
  CollectCavityFaces(s);
  if (!MakeCavityStarShaped(p, s, located)) {
    // Leave the tetrahedralisation as it was: the marks of this point go stale
    // with the next stamp.
    mCavityTets.clear();
    return 0;
  }
  LinkCavityFaces();
  return static_cast<int>(mOutsideNeighbours.size());
}

int TetMeshContext::WalkStart(int point, const MPoint& p) {
  // Start next to the nearest earlier point on the parent chain.
  int start = -1;
  if (point < static_cast<int>(mParents.size())) {
    int q = mParents[point];
    int steps = 0;
    while (q >= 0 && q < mPointCount && steps++ <= mPointCount) {
      const int t = mIncident[q];
      // A slot that was freed since (v0 = -1) is no place to start from.
      if (t >= 0 && mStore.Record(t)[0] >= 0) {
        start = t;
        break;
      }
      q = mParents[q];
    }
    mParents[point] = q;
  }
  // Without a parent next to it, the walk starts at the tetrahedron of the last
  // point inserted nearby, else at the last tetrahedron made; where it starts
  // only changes how long the walk is.
  if (start < 0) start = HintedStart(p);
  if (start < 0) start = mLastTet;
  return start;
}

void TetMeshContext::GrowCavity(const MPoint& p, int s) {
  // Neighbours whose circumsphere holds p join the cavity (mark s + 1); the
  // others are marked s as tested.
  std::vector<int>& marks = mStore.mMarks;
  for (std::size_t i = 0; i < mCavityTets.size(); ++i) {
    const int* r = mStore.Record(mCavityTets[i]);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u < 0 || marks[u] >= s) continue;
      if (InSphere(p, u)) {
        mCavityTets.push_back(u);
        marks[u] = s + 1;
      } else {
        marks[u] = s;
      }
    }
  }
}

void TetMeshContext::CollectCavityFaces(int s) {
  // The cavity's boundary faces with the tetrahedra outside them; a neighbour
  // enclosed by the cavity on all four faces joins it instead.
  std::vector<int>& marks = mStore.mMarks;
  mFaceOwners.clear();
  for (std::size_t i = 0; i < mCavityTets.size(); ++i) {
    const int t = mCavityTets[i];
    for (int k = 0; k < 4; ++k) {
      const int* r = mStore.Record(t);
      const int u = r[4 + k];
      if (u >= 0) {
        if (marks[u] >= s + 1) continue;
        const int* ru = mStore.Record(u);
        bool enclosed = true;
        for (int m = 0; m < 4; ++m) {
          const int w = ru[4 + m];
          if (w < 0 || marks[w] < s + 1) {
            enclosed = false;
            break;
          }
        }
        // A tetrahedron taken out to make the cavity star-shaped stays out.
        if (enclosed && !mRemovedTets.empty() &&
            std::find(mRemovedTets.begin(), mRemovedTets.end(), u) != mRemovedTets.end()) {
          enclosed = false;
        }
        if (enclosed) {
          mCavityTets.push_back(u);
          marks[u] = s + 1;
          continue;
        }
      }
      mCavityFaces.push_back(r[kFaceCorners[k][0]]);
      mCavityFaces.push_back(r[kFaceCorners[k][1]]);
      mCavityFaces.push_back(r[kFaceCorners[k][2]]);
      mOutsideNeighbours.push_back(u);
      mFaceOwners.push_back(t);
    }
  }
}

bool TetMeshContext::FaceSeesPoint(const int* face, const MPoint& p) const {
  // (a, b, c, P) is positive when P lies on the side the face's normal points to.
  return Orient3D(&Pos(face[1])->x, &Pos(face[0])->x, &Pos(face[2])->x, &p.x) > 0.0;
}

bool TetMeshContext::MakeCavityStarShaped(const MPoint& p, int s, std::size_t located) {
  std::vector<int>& marks = mStore.mMarks;
  mRemovedTets.clear();
  // Each round changes the cavity at faces that do not see p and collects the
  // faces anew. A tetrahedron joins at most once and leaves at most once, so the
  // rounds end.
  for (;;) {
    bool changed = false;
    const std::size_t faces = mOutsideNeighbours.size();
    for (std::size_t j = 0; j < faces; ++j) {
      if (FaceSeesPoint(&mCavityFaces[3 * j], p)) continue;
      const int o = mOutsideNeighbours[j];
      const int t = mFaceOwners[j];
      // Another failing face of this round may have changed either side already.
      if (marks[t] < s + 1 || (o >= 0 && marks[o] >= s + 1)) continue;
      const auto inside = std::find(mCavityTets.begin(), mCavityTets.end(), t);
      const bool isLocated = static_cast<std::size_t>(inside - mCavityTets.begin()) < located;
      const bool wasRemoved =
          o >= 0 && std::find(mRemovedTets.begin(), mRemovedTets.end(), o) != mRemovedTets.end();
      if (o >= 0 && !wasRemoved && (isLocated || InSphereValue(p, o) >= 0.0)) {
        mCavityTets.push_back(o);
        marks[o] = s + 1;
      } else if (!isLocated) {
        mCavityTets.erase(inside);
        marks[t] = s;
        mRemovedTets.push_back(t);
      } else {
        return false;
      }
      changed = true;
    }
    if (!changed) return true;
    mCavityFaces.clear();
    mOutsideNeighbours.clear();
    CollectCavityFaces(s);
  }
}

void TetMeshContext::FaceVolumes(const MPoint& p, const int* r, double vol[4]) const {
  // TetraVolume (P; x, y, z) has the sign of det[x - P; y - P; z - P], which is
  // the orientation of (x, y, z, P); its value where the filter is certain is six
  // times the double-precision volume.
  const double* c[4] = {&Pos(r[0])->x, &Pos(r[1])->x, &Pos(r[2])->x, &Pos(r[3])->x};
  for (int k = 0; k < 4; ++k) vol[k] = Orient3D(c[kWalkCorners[k][0]], c[kWalkCorners[k][1]], c[kWalkCorners[k][2]], &p.x);
}

void TetMeshContext::AppendConflicts(const MPoint& p, int slot, int face, std::vector<int>& list) const {
  const int u = mStore.Record(slot)[4 + face];
  if (u >= 0 && InSphere(p, u)) list.push_back(u);
  if (InSphere(p, slot)) list.push_back(slot);
}

int TetMeshContext::LocatePoint(const MPoint& p, int start, std::vector<int>& list) {
  const int w = mStamp;
  std::vector<int>& marks = mStore.mMarks;
  int visited = 0;
  int t = start;
  mLastVisited = start;
  while (t >= 0 && t < mStore.GetSlotCount()) {
    if (marks[t] >= w) return visited;
    marks[t] = w;
    ++visited;
    mLastVisited = t;
    const int* r = mStore.Record(t);
    if (r[0] < 0) return visited;
    double vol[4];
    FaceVolumes(p, r, vol);
    const int k = SmallestVolume(vol);
    if (vol[k] > 0.0) {
      list.push_back(t);
      return visited;
    }
    // On the face's plane (within the closed tetrahedron), or outside the
    // octahedron.
    const int u = r[4 + k];
    if (u < 0 || vol[k] == 0.0) {
      AppendConflicts(p, t, k, list);
      return visited;
    }
    t = u;
  }
  return visited;
}

bool TetMeshContext::HoldsPoint(const MPoint& p, int slot, std::vector<int>& list) {
  const int* r = mStore.Record(slot);
  if (r[0] < 0) return false;
  double vol[4];
  FaceVolumes(p, r, vol);
  if (vol[SmallestVolume(vol)] < 0.0) return false;
  // p lies in the closed tetrahedron: strictly inside its circumsphere unless it
  // is one of the corners.
  for (int k = 0; k < 4; ++k) {
    const MPoint* c = Pos(r[k]);
    if (c->x == p.x && c->y == p.y && c->z == p.z) {
      ++mCoincidentPoints;
      return true;
    }
  }
  if (InSphere(p, slot)) {
    list.push_back(slot);
    return true;
  }
  return false;
}

bool TetMeshContext::SearchAround(const MPoint& p, int from, std::vector<int>& list) {
  if (from < 0 || from > mStore.mHighestUsed || mStore.Record(from)[0] < 0) return false;
  if (mSearchMarks.size() < static_cast<std::size_t>(mStore.GetSlotCount())) {
    mSearchMarks.resize(static_cast<std::size_t>(mStore.GetSlotCount()), 0);
  }
  const int mark = ++mSearchStamp;
  // Breadth first over face neighbours, nearest tetrahedra first.
  mSearchQueue.assign(1, from);
  mSearchMarks[from] = mark;
  for (std::size_t head = 0; head < mSearchQueue.size() && head < kSearchAroundLimit; ++head) {
    const int t = mSearchQueue[head];
    if (HoldsPoint(p, t, list)) return true;
    const int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u < 0 || mSearchMarks[u] == mark || mStore.Record(u)[0] < 0) continue;
      mSearchMarks[u] = mark;
      mSearchQueue.push_back(u);
    }
  }
  return false;
}

void TetMeshContext::SearchAllTetrahedra(const MPoint& p, std::vector<int>& list) {
  for (int t = 0; t <= mStore.mHighestUsed; ++t)
    if (HoldsPoint(p, t, list)) return;
}

double TetMeshContext::InSphereValue(const MPoint& p, int slot) const {
  // The records are stored with TetraVolume (v0; v1, v2, v3) > 0, which is the
  // negative orientation of the predicates: v0 and v1 swap places.
  const int* r = mStore.Record(slot);
  return ::InSphere(&Pos(r[1])->x, &Pos(r[0])->x, &Pos(r[2])->x, &Pos(r[3])->x, &p.x);
}

bool TetMeshContext::InSphere(const MPoint& p, int slot) const { return InSphereValue(p, slot) > 0.0; }

void TetMeshContext::LinkCavityFaces() {
  const int faces = static_cast<int>(mOutsideNeighbours.size());
  mFacePartners.assign(3 * static_cast<std::size_t>(faces), -1);
  mPartnerEdges.assign(3 * static_cast<std::size_t>(faces), -1);
  const int stamp = mStamp;
  mCorners.clear();
  for (int v : mCavityFaces) {
    if (mPointMarks[v] != stamp) {
      mPointMarks[v] = stamp;
      mPointCounts[v] = 0;
      mCorners.push_back(v);
    }
    ++mPointCounts[v];
  }
  int total = 0;
  for (int v : mCorners) {
    mListStart[v] = total;
    total += mPointCounts[v] + 1;
    mPointCounts[v] = 0;
  }
  mFaceLists.assign(static_cast<std::size_t>(total), kListEnd);
  for (int f = 0; f < faces; ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = mCavityFaces[3 * static_cast<std::size_t>(f) + c];
      mFaceLists[mListStart[v] + mPointCounts[v]++] = f;
    }
  static constexpr int kEdge[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (int f = 0; f < faces; ++f) {
    const int* fv = &mCavityFaces[3 * static_cast<std::size_t>(f)];
    for (int e = 0; e < 3; ++e) {
      if (mFacePartners[3 * static_cast<std::size_t>(f) + e] != -1) continue;
      const int first = fv[kEdge[e][0]], second = fv[kEdge[e][1]];
      for (int i = mListStart[first]; mFaceLists[i] != kListEnd; ++i) {
        const int g = mFaceLists[i];
        if (g == f) continue;
        const int* gv = &mCavityFaces[3 * static_cast<std::size_t>(g)];
        if (gv[0] != second && gv[1] != second && gv[2] != second) continue;
        int m = 0;
        while (m < 3 && (gv[m] == first || gv[m] == second)) ++m;
        if (m == 3) continue;
        mFacePartners[3 * static_cast<std::size_t>(f) + e] = g;
        mPartnerEdges[3 * static_cast<std::size_t>(f) + e] = m;
        mFacePartners[3 * static_cast<std::size_t>(g) + m] = f;
        break;
      }
    }
  }
}

bool TetMeshContext::IsInputTetrahedron(int slot) const {
  const int* r = mStore.Record(slot);
  return r[0] >= 0 && r[0] < mPointCount && r[1] < mPointCount && r[2] < mPointCount && r[3] < mPointCount;
}

int TetMeshContext::CountMissingPoints() const {
  int missing = 0;
  for (int i = 0; i < mPointCount && i < static_cast<int>(mIncident.size()); ++i)
    if (mIncident[i] < 0) ++missing;
  return missing;
}

int TetMeshContext::CountFailedPoints() const {
  return std::max(0, CountMissingPoints() - mCoincidentPoints - mInsideHullPoints);
}
