#pragma once

// Item of IndexedHeap: a key and the index it belongs to. The comparison is the
// item's one virtual operation: true when this item belongs above the other. A
// plain HeapIterm puts the greatest key on top.
class HeapIterm {
 public:
  HeapIterm() = default;
  HeapIterm(double key_, int index_) : key(key_), index(index_) {}
  HeapIterm(const HeapIterm&) = default;
  HeapIterm& operator=(const HeapIterm&) = default;

  virtual bool Precedes(const HeapIterm& other) const { return KeyPrecedes(key, other.key); }
  // The same order on bare keys, for containers that store keys apart.
  static bool KeyPrecedes(double a, double b) { return a > b; }

  double key = 0.0;
  int index = 0;
};

// Item that puts the smallest key on top.
class AscendingHeapIterm final : public HeapIterm {
 public:
  AscendingHeapIterm() = default;
  AscendingHeapIterm(double key_, int index_) : HeapIterm(key_, index_) {}

  bool Precedes(const HeapIterm& other) const override { return KeyPrecedes(key, other.key); }
  static bool KeyPrecedes(double a, double b) { return a < b; }
};
