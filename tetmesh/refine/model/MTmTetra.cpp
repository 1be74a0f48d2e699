#include "tetmesh/refine/model/MTmTetra.h"

#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmRecordPool.h"
#include "tetmesh/refine/model/MTmReleaser.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"

namespace {

#ifdef __SSE2__
// TriangleNormal of the triangles (a, b, c) into m and (d, e, f) into n, the
// two side by side in the lanes of one set of vector operations: the same
// products, sums, square root and divisions in the same order, each lane
// rounded as the scalar operation is, so the normals are the same to the
// bit. Tetras are made by the million, and four square roots and twelve
// divisions each keep the divider busy; paired, they take half its turns.
void TwoTriangleNormals(const double* a, const double* b, const double* c, const double* d, const double* e,
                        const double* f, double* m, double* n) {
  auto lanes = [](const double* x, const double* y, int i) { return _mm_set_pd(y[i], x[i]); };
  const __m128d ux = _mm_sub_pd(lanes(b, e, 0), lanes(a, d, 0));
  const __m128d uy = _mm_sub_pd(lanes(b, e, 1), lanes(a, d, 1));
  const __m128d uz = _mm_sub_pd(lanes(b, e, 2), lanes(a, d, 2));
  const __m128d vx = _mm_sub_pd(lanes(c, f, 0), lanes(a, d, 0));
  const __m128d vy = _mm_sub_pd(lanes(c, f, 1), lanes(a, d, 1));
  const __m128d vz = _mm_sub_pd(lanes(c, f, 2), lanes(a, d, 2));
  __m128d nx = _mm_sub_pd(_mm_mul_pd(uy, vz), _mm_mul_pd(uz, vy));
  __m128d ny = _mm_sub_pd(_mm_mul_pd(uz, vx), _mm_mul_pd(ux, vz));
  __m128d nz = _mm_sub_pd(_mm_mul_pd(ux, vy), _mm_mul_pd(uy, vx));
  const __m128d length =
      _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, nx), _mm_mul_pd(ny, ny)), _mm_mul_pd(nz, nz)));
  // A lane whose length is not positive keeps its cross product.
  const __m128d positive = _mm_cmpgt_pd(length, _mm_setzero_pd());
  auto unit = [&](__m128d x) {
    return _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(x, length)), _mm_andnot_pd(positive, x));
  };
  nx = unit(nx);
  ny = unit(ny);
  nz = unit(nz);
  _mm_storel_pd(m, nx);
  _mm_storel_pd(m + 1, ny);
  _mm_storel_pd(m + 2, nz);
  _mm_storeh_pd(n, nx);
  _mm_storeh_pd(n + 1, ny);
  _mm_storeh_pd(n + 2, nz);
}
#endif

}  // namespace

void* MTmTetra::operator new(std::size_t size) { return MTmTakeRecord<MTmTetra>(size); }

void MTmTetra::operator delete(void* block, std::size_t size) { MTmGiveRecord<MTmTetra>(block, size); }

std::size_t MTmTetra::PooledCount() {
  MTmWaitForRelease();
  return MTmPoolOf<MTmTetra>().Taken();
}

const int MTmTetra::kFaceNodes[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};

MTmTetra::MTmTetra(int id_, MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3) : id(id_), nodes{n0, n1, n2, n3} {
  for (MTmNode* node : nodes) {
    if (node) node->tetras.insert(this);
  }
}

MTmTetra::MTmTetra(Newest, int id_, MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3)
    : id(id_), nodes{n0, n1, n2, n3} {
  for (MTmNode* node : nodes) {
    if (node) node->tetras.AppendNewest(this);
  }
}

MTmTetra::~MTmTetra() {
  // The neighbours and the four balls lie elsewhere in memory: their loads
  // are started together before the walks below.
  for (const MTmTetra* neighbour : neighbours) __builtin_prefetch(neighbour);
  for (const MTmNode* node : nodes) {
    if (node) node->tetras.Prefetch();
  }
  for (MTmTetra* neighbour : neighbours) {
    if (!neighbour) continue;
    for (MTmTetra*& back : neighbour->neighbours) {
      if (back == this) {
        back = nullptr;
        neighbour->NoteChangeAtNodes();
      }
    }
  }
  for (MTmNode* node : nodes) {
    if (node) node->RemoveTetra(this);
  }
}

void MTmTetra::UpdateGeometry() {
  double signedVolume = 0.0;
  const double q = TetraQualityAndVolume(nodes[0]->position, nodes[1]->position, nodes[2]->position,
                                         nodes[3]->position, &signedVolume);
  SetGeometry(q, signedVolume);
}

void MTmTetra::SetGeometry(double tetraQuality, double signedVolume) {
  quality = tetraQuality;
  if (signedVolume < 0.0) {
    std::swap(nodes[0], nodes[1]);
    std::swap(neighbours[0], neighbours[1]);
    NoteChangeAtNodes();
    signedVolume = -signedVolume;
  }
  volume = signedVolume;
#ifdef __SSE2__
  const double* p[4] = {nodes[0]->position, nodes[1]->position, nodes[2]->position, nodes[3]->position};
  for (int k = 0; k < 4; k += 2) {
    const int* f = kFaceNodes[k];
    const int* g = kFaceNodes[k + 1];
    TwoTriangleNormals(p[f[0]], p[f[1]], p[f[2]], p[g[0]], p[g[1]], p[g[2]], faceNormals[k], faceNormals[k + 1]);
  }
#else
  for (int k = 0; k < 4; ++k) {
    TriangleNormal(nodes[kFaceNodes[k][0]]->position, nodes[kFaceNodes[k][1]]->position,
                   nodes[kFaceNodes[k][2]]->position, faceNormals[k]);
  }
#endif
}

bool MTmTetra::HoldsAll(MTmNode* const face[3]) const {
  return NodeIndex(face[0]) >= 0 && NodeIndex(face[1]) >= 0 && NodeIndex(face[2]) >= 0;
}

void MTmTetra::DropStaleLinkBack(MTmTetra* other) {
  for (int j = 0; j < 4; ++j) {
    if (other->neighbours[j] != this) continue;
    MTmNode* const face[3] = {other->nodes[kFaceNodes[j][0]], other->nodes[kFaceNodes[j][1]],
                              other->nodes[kFaceNodes[j][2]]};
    if (!HoldsAll(face)) {
      other->neighbours[j] = nullptr;
      other->NoteChangeAtNodes();
    }
  }
}

void MTmTetra::LinkNeighbours(bool verify) {
  for (int k = 0; k < 4; ++k) {
    MTmTetra* const recorded = neighbours[k];
    if (recorded) {
      MTmNode* const face[3] = {nodes[(k + 1) % 4], nodes[(k + 2) % 4], nodes[(k + 3) % 4]};
      if (!verify || recorded->HoldsAll(face)) continue;
    }
    MTmTetra* const found = FindFaceHolder(k);
    if (recorded && recorded != found) {
      neighbours[k] = nullptr;
      NoteChangeAtNodes();
      DropStaleLinkBack(recorded);
    }
    if (found) LinkFaceTo(k, found);
  }
}

MTmTetra* MTmTetra::FindFaceHolder(int k) const {
  MTmNode* const face[3] = {nodes[(k + 1) % 4], nodes[(k + 2) % 4], nodes[(k + 3) % 4]};
  // Every tetra holding the face lies in the ball of each of its nodes, so
  // the smallest ball gives the same first one in id order.
  const MTmNode* smallest = face[0];
  for (const MTmNode* node : {face[1], face[2]})
    if (node->tetras.size() < smallest->tetras.size()) smallest = node;
  for (MTmTetra* candidate : smallest->tetras) {
    if (candidate != this && candidate->NodeIndex(face[0]) >= 0 && candidate->NodeIndex(face[1]) >= 0 &&
        candidate->NodeIndex(face[2]) >= 0)
      return candidate;
  }
  return nullptr;
}

void MTmTetra::LinkFaceTo(int k, MTmTetra* other) {
  MTmNode* const face[3] = {nodes[(k + 1) % 4], nodes[(k + 2) % 4], nodes[(k + 3) % 4]};
  if (neighbours[k] != other) {
    neighbours[k] = other;
    NoteChangeAtNodes();
  }
  for (int j = 0; j < 4; ++j) {
    MTmNode* node = other->nodes[j];
    if (node != face[0] && node != face[1] && node != face[2]) {
      if (other->neighbours[j] != this) {
        other->neighbours[j] = this;
        other->NoteChangeAtNodes();
      }
      break;
    }
  }
}

int MTmTetra::NeighbourIndex(const MTmTetra* t) const {
  for (int k = 0; k < 4; ++k) {
    if (neighbours[k] == t) return k;
  }
  return -1;
}

MTmSurfaceTriangle* MTmTetra::MakeSurfaceTriangle(int k, int triangleId) {
  if (k < 0 || k > 3) return nullptr;
  MTmNode* a = nodes[kFaceNodes[k][0]];
  MTmNode* b = nodes[kFaceNodes[k][1]];
  MTmNode* c = nodes[kFaceNodes[k][2]];
  const double inward[3] = {-faceNormals[k][0], -faceNormals[k][1], -faceNormals[k][2]};
  auto* triangle = new MTmSurfaceTriangle(triangleId, b, a, c, inward);
  triangle->owner = this;
  return triangle;
}

void MTmTetra::NoteChangeAtNodes() {
  for (MTmNode* node : nodes) {
    if (node) node->tetras.NoteChange();
  }
}

bool MTmTetra::ReplaceNode(MTmNode* oldNode, MTmNode* newNode) {
  const int slot = NodeIndex(oldNode);
  if (slot < 0) return false;
  nodes[slot] = newNode;
  UpdateGeometry();
  LinkNeighbours(true);
  oldNode->RemoveTetra(this);
  newNode->tetras.insert(this);
  // The other nodes keep the tetra, whose nodes changed.
  NoteChangeAtNodes();
  return true;
}

namespace {

// The dot products of the six pairs of face normals, (0,1), (0,2), (0,3),
// (1,2), (1,3), (2,3), each normal loaded once.
[[gnu::always_inline]] inline void PairDots(const double (*n)[3], double v[6]) {
  auto dot = [](const double* u, const double* w) { return u[0] * w[0] + u[1] * w[1] + u[2] * w[2]; };
  v[0] = dot(n[0], n[1]);
  v[1] = dot(n[0], n[2]);
  v[2] = dot(n[0], n[3]);
  v[3] = dot(n[1], n[2]);
  v[4] = dot(n[1], n[3]);
  v[5] = dot(n[2], n[3]);
}

// The largest of -1 and the six values, a not-a-number passed over: what a
// scan from -1 that replaces only on a strictly greater value ends with.
// Written as selections, so that it compiles to max instructions and not to
// branches on values that vary from tetra to tetra.
[[gnu::always_inline]] inline double LargestPairDot(const double v[6]) {
  double best = -1.0;
  for (int i = 0; i < 6; ++i) best = v[i] > best ? v[i] : best;
  return best;
}

}  // namespace

void MTmTetra::LargestDihedral(double& dot, int pair[4]) const {
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double v[6];
  PairDots(faceNormals, v);
  const double best = LargestPairDot(v);
  // The scan keeps the first pair that reaches the largest value; none when
  // no value exceeds -1.
  int at = -1;
  if (best > -1.0) {
    for (int i = 0; i < 6 && at < 0; ++i) at = v[i] == best ? i : -1;
  }
  dot = best;
  pair[0] = -1;
  pair[1] = -1;
  pair[2] = at < 0 ? -1 : kPairs[at][0];
  pair[3] = at < 0 ? -1 : kPairs[at][1];
}

double MTmTetra::DihedralMeasure() const {
  double v[6];
  PairDots(faceNormals, v);
  const double best = LargestPairDot(v);
  return best > 0.0 ? best : 0.0;
}

double MTmTetra::MinNodeSize() const {
  double smallest = 1e200;
  bool found = false;
  for (const MTmNode* node : nodes) {
    double step = node->spacing;
    if (!node->rays.empty() && node->rays.front() && node->rays.front()->spacing >= 0.0) {
      step = node->rays.front()->spacing;
    }
    if (step > 0.0 && step < smallest) {
      smallest = step;
      found = true;
    }
  }
  return found ? smallest : -1.0;
}
