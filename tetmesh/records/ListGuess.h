#pragma once
// The guess of the order in which a walk over one of a model's lists meets
// its records, kept from the walk before, so that records a stretch ahead
// can be fetched early.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// guess: the order met by the last walk; met: the order the walk under way
// meets, which becomes the guess when it ends.
template <class Record>
struct ListGuess {
  std::vector<Record*> guess, met;
  // Empties met for a walk expected to meet about count records. A list
  // that outgrew met's room would copy it over and over as the walk goes
  // (each copy into pages not yet touched): the room is taken at once,
  // with a quarter more for the growth of the list before later walks, and
  // at least twice the room before, so that a growing list is given new
  // room as seldom as by the copies.
  void StartMet(std::size_t count) {
    met.clear();
    if (met.capacity() < count) met.reserve(std::max(count + count / 4, 2 * met.capacity()));
  }
};

// One guess per thread and record type, for the model walked last: a walk
// over another model starts without one.
template <class Record>
ListGuess<Record>& ListGuessOf(const TetMesherModel* model) {
  thread_local const TetMesherModel* owner = nullptr;
  thread_local ListGuess<Record> g;
  if (owner != model) {
    owner = model;
    g.guess.clear();
  }
  return g;
}

// Follows a walk through its guess. Records made since the last walk are not
// in the guess and removed ones leave gaps in it: the walk finds its place
// again by looking a short way ahead. A pass often removes a stretch of
// records made together, longer than that look: after one record without a
// place, two, four and so on, and then every kFarEvery, the cursor looks
// kFar ahead instead, so that it is not lost for the rest of the list, while
// a long run of records made since costs only a few such looks.
template <class Record>
class ListGuessCursor {
 public:
  explicit ListGuessCursor(const std::vector<Record*>& guess) : guess_(guess) {}

  // Told each record the walk meets, in list order: returns the record ahead
  // places past r's place in the guess, to be fetched (never read: it may
  // be stale), or null when r has no place or the guess ends sooner.
  Record* Meet(const Record* r, std::size_t ahead) {
    constexpr std::size_t kWindow = 16, kFar = 4096, kFarEvery = 256;
    if (j_ < guess_.size() && guess_[j_] != r) {
      ++misses_;
      const bool far = (misses_ & (misses_ - 1)) == 0 || misses_ % kFarEvery == 0;
      const std::size_t end = std::min(guess_.size(), j_ + (far ? kFar : kWindow));
      for (std::size_t k = j_ + 1; k < end; ++k)
        if (guess_[k] == r) {
          j_ = k;
          break;
        }
    }
    if (j_ < guess_.size() && guess_[j_] == r) {
      misses_ = 0;
      ++j_;
      if (j_ + ahead < guess_.size()) return guess_[j_ + ahead];
    }
    return nullptr;
  }

 private:
  const std::vector<Record*>& guess_;
  std::size_t j_ = 0;       // the place in the guess of the record expected next
  std::size_t misses_ = 0;  // records in a row not at their expected place
};

}  // namespace tetmesher
